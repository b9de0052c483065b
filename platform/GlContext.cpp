#include "platform/GlContext.h"

#include "platform/Gl.h"

#include <SDL.h>

#include <cstring>
#include <dlfcn.h>
#include <link.h>

GlContextHandle CreateGlContext(WindowHandle window, int major, int minor, std::string& error)
{
    SDL_Window* sdl = static_cast<SDL_Window*>(GetPlatformWindowNative(window));
    if (sdl == nullptr)
    {
        error = "no window";
        return nullptr;
    }
    // Colour, depth and buffering stay at SDL's defaults, which every window of ours was made
    // with, so the one context fits them all.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major > 0 ? major : 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, major > 0 ? minor : 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, major > 0 ? SDL_GL_CONTEXT_PROFILE_COMPATIBILITY : 0);
    SDL_GLContext context = SDL_GL_CreateContext(sdl);
    if (context == nullptr)
        error = SDL_GetError();
    return context;
}

void DestroyGlContext(GlContextHandle context)
{
    if (context != nullptr)
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

bool MakeGlContextCurrent(GlContextHandle context, WindowHandle window)
{
    SDL_Window* sdl = static_cast<SDL_Window*>(GetPlatformWindowNative(window));
    return SDL_GL_MakeCurrent(sdl, static_cast<SDL_GLContext>(context)) == 0;
}

void SwapGlWindow(WindowHandle window)
{
    if (SDL_Window* sdl = static_cast<SDL_Window*>(GetPlatformWindowNative(window)))
        SDL_GL_SwapWindow(sdl);
}

bool SetGlSwapInterval(int interval)
{
    return SDL_GL_SetSwapInterval(interval) == 0;
}

int GetGlSwapInterval()
{
    return SDL_GL_GetSwapInterval();
}

bool LoadGlEntryPoints(std::string& error)
{
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    // GLEW's probing may leave an error behind on some drivers; it is not the caller's.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    if (result != GLEW_OK)
    {
        error = reinterpret_cast<const char*>(glewGetErrorString(result));
        return false;
    }
    return true;
}

// GLEW's GLX half holds these once glewInit has run; its header is not included because it
// brings Xlib's macros (None, Bool, Status) into every file of the unity batch.
extern "C"
{
extern GLboolean __GLXEW_MESA_query_renderer;
extern int (*__glewXQueryCurrentRendererIntegerMESA)(int attribute, unsigned int* value);
}

bool QueryGlVideoMemoryMB(uint32_t& megabytes)
{
    constexpr int kGlxRendererVideoMemory = 0x8187;
    megabytes = 0;
    unsigned int value = 0;
    if (!__GLXEW_MESA_query_renderer || __glewXQueryCurrentRendererIntegerMESA == nullptr ||
        !__glewXQueryCurrentRendererIntegerMESA(kGlxRendererVideoMemory, &value))
        return false;
    megabytes = value;
    return value != 0;
}

namespace
{
int PinModule(dl_phdr_info* info, size_t, void*)
{
    const char* name = info->dlpi_name;
    if (name == nullptr || name[0] == 0)
        return 0;
    // Modules with thread-local storage stay too: one unloaded leaves a stale dynamic TLS entry
    // that the leak checker's walk over the threads faults on at exit.
    if (info->dlpi_tls_modid != 0 || std::strstr(name, "/dri/") != nullptr ||
        std::strstr(name, "libLLVM") != nullptr || std::strstr(name, "libgallium") != nullptr)
        dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}
} // namespace

void PinGlDriverModules()
{
    dl_iterate_phdr(PinModule, nullptr);
}
