/*
 * Brings up and holds the program's OpenGL context, along with a small window of its own that
 * gives the context a home when no other window is in use. StartRenderDevice creates both, lets
 * JudgeGpu accept or refuse the driver, sets the state the caches assume and records limits and
 * extensions in g_Device, which the getters then read. Later, MakeContextCurrent moves the context
 * between windows, and the vertical sync functions act on whichever window is current.
 * ForgetCurrentWindow has to hear of a window before it goes, and DestroyRenderDevice takes
 * everything down in the reverse direction.
 */
#include "engine/render/Device.h"

#include "engine/core/Log.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceInternal.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "platform/Dialog.h"
#include "platform/Gl.h"
#include "platform/GlContext.h"
#include "platform/ImageWrite.h"
#include "platform/Utf.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
// ---- Device ----------------------------------------------------------------------------------------

struct SDevice
{
    bool running = false;
    WindowHandle window = nullptr;
    GlContextHandle context = nullptr;
    // The window the context was last bound to; null after that window was forgotten with no home
    // to return to, or while no device runs.
    WindowHandle current = nullptr;
    // Makes the next MakeContextCurrent bind even if the window matches `current`.
    bool forceCurrent = true;
    uint32_t vendor = kGpuVendorOther;
    std::u16string vendorText;
    std::u16string rendererText;
    std::u16string versionText;
    uint32_t glsl = 450;
    uint32_t framebuffer = 0;
    uint32_t vertexArray = 0;
    int32_t maxSamples = 1;
    int32_t maxUniformBlock = 0;
    int32_t maxArrayLayers = 0;
    uint64_t memoryBytes = 0;
    std::vector<std::string> extensions;
    // Vertical sync state last requested per window, filled on the first SetSwapInterval for that
    // window.
    std::map<WindowHandle, bool> vsync;
    bool swapRefusalLogged = false;
};
SDevice g_Device;

std::u16string GlText(GLenum name)
{
    // glGetString returns null on an error, for instance without a current context; that becomes
    // an empty text.
    const GLubyte* text = glGetString(name);
    return ToUtf16(text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// NVIDIA states its dedicated memory in KiB; Mesa's drivers state theirs through GLX. AMD's
// older meminfo extension tells only what is free, which is no size. Needs the extension list.
uint64_t QueryDeviceMemory()
{
    constexpr GLenum kDedicatedVideoMemoryNvx = 0x9047;
    if (HasContextExtension("GL_NVX_gpu_memory_info"))
    {
        GLint kilobytes = 0;
        glGetIntegerv(kDedicatedVideoMemoryNvx, &kilobytes);
        // Drains the error queue, so a failed query here is not blamed on a later call.
        while (glGetError() != GL_NO_ERROR)
        {
        }
        // A failed query leaves the zero in place and falls through to the next source. The cast
        // comes before the multiplication because bytes soon pass 32 bits: 8388608 KiB is
        // 8589934592 bytes.
        if (kilobytes > 0)
            return static_cast<uint64_t>(kilobytes) * 1024;
    }
    uint32_t megabytes = 0;
    if (QueryGlVideoMemoryMB(megabytes))
        return static_cast<uint64_t>(megabytes) << 20;
    // Zero stands for an unknown size.
    return 0;
}
} // namespace

uint32_t GetEngineFramebuffer()
{
    return g_Device.framebuffer;
}

// ---- Vendor and driver rules ---------------------------------------------------------------------------

namespace
{
constexpr const char16_t* kUnsupportedCaption = u"Unsupported graphics card or driver update required";
constexpr const char16_t* kUnsupportedText =
    u"Try to update your drivers. Intel and AMD R9, R7 and older graphics cards are not supported due to the lack "
    u"of some hardware features used in this game.";
constexpr const char16_t* kUpdateCaption = u"Graphics card drivers need to be updated";
constexpr const char16_t* kNvidiaPage = u"https://www.nvidia.com/Download/index.aspx";
constexpr const char16_t* kAmdPage = u"https://www.amd.com/en/support";

bool Has(const std::u16string& text, const char16_t* part)
{
    return text.find(part) != std::u16string::npos;
}
} // namespace

// Works only on its arguments and reports through the verdict: a fatal one makes StartRenderDevice
// exit, while a caption without fatal is shown and start-up goes on. The tests are ordered, and
// the first that returns decides.
SGpuVerdict JudgeGpu(const std::u16string& vendorText, const std::u16string& versionText, int glMajor, int glMinor)
{
    SGpuVerdict verdict;
    // The search is case-sensitive, and has to be: "NVIDIA Corporation" contains "ati" in small
    // letters and would otherwise count as AMD.
    if (Has(vendorText, u"ATI") || Has(vendorText, u"AMD"))
        verdict.vendor = kGpuVendorAmd;
    else if (Has(vendorText, u"NVIDIA"))
        verdict.vendor = kGpuVendorNvidia;
    else if (Has(vendorText, u"Intel"))
        verdict.vendor = kGpuVendorIntel;

    if (verdict.vendor == kGpuVendorIntel)
    {
        verdict.fatal = true;
        verdict.logLevel = 8;
        verdict.log = u"INTEL graphics cards detected";
        verdict.caption = u"INTEL graphics cards are NOT supported.";
        verdict.text = u"But if you own a dual GPU system make sure to configure other OpenGL GPU in your driver "
                       u"settings for this game.";
        return verdict;
    }
    // 4.4 fails, 4.5 and 5.0 pass. Intel has already returned above, so it gets its own message
    // whatever its version.
    if (glMajor < 4 || (glMajor == 4 && glMinor < 5))
    {
        verdict.fatal = true;
        verdict.logLevel = 8;
        verdict.log = kUnsupportedCaption;
        verdict.caption = kUnsupportedCaption;
        verdict.text = kUnsupportedText;
        return verdict;
    }
    if (verdict.vendor == kGpuVendorNvidia)
    {
        // The driver number follows the GL version at a fixed place; a shorter text has none.
        unsigned major = 0;
        unsigned minor = 0;
        // The offset counts the prefix StartRenderDevice adds: "Opengl v" is 8 characters and
        // "4.5.0 NVIDIA " is 13, so in "Opengl v4.5.0 NVIDIA 472.12" the tail is "472.12".
        // Changing that prefix means changing this number.
        if (versionText.size() > 21)
        {
            const std::string tail = ToUtf8(versionText.c_str() + 21);
            // The major number alone is enough: 472 gets the warning, 500 does not. Text that does
            // not start with a number gives no match and no warning.
            if (std::sscanf(tail.c_str(), "%u.%u", &major, &minor) >= 1 && major < 500)
            {
                verdict.logLevel = 4;
                verdict.log = u"Detected outdated NVIDIA graphics card driver";
                verdict.caption = kUpdateCaption;
                verdict.text = std::u16string(u"You may experience issues during shader compilation.\n\nPlease update "
                                              u"your drivers from ") +
                               kNvidiaPage;
            }
        }
    }
    else if (verdict.vendor == kGpuVendorAmd)
    {
        // The narrow versions must be tested before the broad ones: "Context 22.10." also contains
        // "Context 22.", so the other order would turn this refusal into a mere warning.
        if (Has(versionText, u"Context 22.10.") || Has(versionText, u"Context 22.7."))
        {
            verdict.fatal = true;
            verdict.logLevel = 8;
            verdict.log = u"Unsupported Microsoft AMD graphics card drivers, update required";
            verdict.caption = kUpdateCaption;
            verdict.text = std::u16string(u"Try to update your drivers from ") + kAmdPage +
                           u".\n\nPlease, do not update your drivers from Microsoft Update.";
        }
        else if (Has(versionText, u"Context 22.") || Has(versionText, u"Context 21."))
        {
            verdict.logLevel = 8;
            verdict.log = u"Detected outdated AMD graphics card driver";
            verdict.caption = kUpdateCaption;
            verdict.text =
                std::u16string(u"You may experience issues during gameplay.\n\nPlease update your drivers from ") +
                kAmdPage;
        }
    }
    return verdict;
}

// ---- Start-up -------------------------------------------------------------------------------------------

namespace
{
[[noreturn]] void FailDevice(const std::u16string& caption, const std::u16string& text)
{
    ShowOsMessageBox(caption.c_str(), text.c_str(), -1);
    std::exit(1);
}

// For failures that come before there is a context to judge, when no vendor text can be read.
[[noreturn]] void FailUnsupported()
{
    PrintLog(kLogError, u"%ls", kUnsupportedCaption);
    FailDevice(kUnsupportedCaption, kUnsupportedText);
}

// Puts OpenGL into the state the caches start from.
void ApplyStartState()
{
    // This only reserves a name; framebuffer 0, the window's own, is what gets bound, so the draw
    // buffer set next belongs to the window.
    glGenFramebuffers(1, &g_Device.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glDisable(GL_DITHER);
    // Rows are packed without padding. At the OpenGL default of 4, a row of three RGB pixels would
    // take 12 bytes instead of 9.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glFrontFace(GL_CCW);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    // With depth writes off here and the stencil mask at zero below, glClear leaves both buffers
    // untouched until a caller turns the masks on.
    glDepthMask(GL_FALSE);
    glEnable(GL_DEPTH_CLAMP);
    glDepthRange(-1.0, 1.0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
    glDisable(GL_STENCIL_TEST);
    glStencilMask(0);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilFunc(GL_ALWAYS, 0, 255);
    glDisable(GL_MULTISAMPLE);
    glDisable(GL_SAMPLE_SHADING);
    glDisable(GL_SAMPLE_ALPHA_TO_ONE);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glClearColor(0, 0, 0, 0);
    // A core profile cannot draw without a vertex array object bound, so one is made and bound
    // from the start.
    glGenVertexArrays(1, &g_Device.vertexArray);
    glBindVertexArray(g_Device.vertexArray);
    SetGlSwapInterval(0);
    // The pointer is null when the driver lacks the extension.
    if (glMaxShaderCompilerThreadsARB != nullptr)
        glMaxShaderCompilerThreadsARB(0xFFFFFFFFu);
    // Comes last because the calls above go straight to OpenGL, past the caches.
    ResetStateCaches();
}
} // namespace

// Returns true when the device runs, also if it was already started, and false only when the
// window system cannot be initialised. A missing window or context and a fatal verdict do not
// return at all: they show a message and end the process.
bool StartRenderDevice()
{
    if (g_Device.running)
        return true;
    if (!InitWindowSystem())
    {
        PrintLog(kLogError, u"OGL : no display, the render device is not started");
        return false;
    }
    g_Device.window = CreatePlatformWindow(u"Render:Full", 0, 0, 4, 4, nullptr);
    if (g_Device.window == nullptr)
        FailUnsupported();
    std::string error;
    g_Device.context = CreateGlContext(g_Device.window, 4, 5, error);
    const bool versionMet = g_Device.context != nullptr;
    // A driver that cannot give 4.5 still names itself through its default context, so the
    // log and the vendor rules see who refused.
    if (!versionMet)
        g_Device.context = CreateGlContext(g_Device.window, 0, 0, error);
    if (g_Device.context == nullptr)
    {
        PrintLog(kLogError, u"OGL : %hs", error.c_str());
        FailUnsupported();
    }
    PinGlDriverModules();
    if (!LoadGlEntryPoints(error))
        PrintLog(kLogError, u"OGL : %hs", error.c_str());

    g_Device.vendorText = GlText(GL_VENDOR);
    PrintLog(kLogInfo, u"OpenGL GPU vendor string : %ls", g_Device.vendorText.c_str());
    g_Device.rendererText = GlText(GL_RENDERER);
    // JudgeGpu reads the driver number at a fixed place in this text, so the shading language part
    // is appended only after the verdict.
    g_Device.versionText = u"Opengl v" + GlText(GL_VERSION);
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // The fallback context may report any version; zeros make sure the version rule in JudgeGpu
    // refuses it.
    if (!versionMet)
        major = minor = 0;
    const SGpuVerdict verdict = JudgeGpu(g_Device.vendorText, g_Device.versionText, major, minor);
    g_Device.vendor = verdict.vendor;
    if (!verdict.log.empty())
        PrintLog(verdict.logLevel, u"%ls", verdict.log.c_str());
    if (verdict.fatal)
        FailDevice(verdict.caption, verdict.text);
    if (!verdict.caption.empty())
        ShowOsMessageBox(verdict.caption.c_str(), verdict.text.c_str(), -1);
    g_Device.versionText += u" GLSL Shaders " + GlText(GL_SHADING_LANGUAGE_VERSION);
    SetPixelFormatBc7Support(g_Device.vendor == kGpuVendorNvidia);

    g_Device.glsl = 450;
    // The context is already current on the device's window, as the queries above need, so this is
    // recorded and the first MakeContextCurrent for that window costs no switch.
    g_Device.current = g_Device.window;
    g_Device.forceCurrent = false;
    ApplyStartState();
    glGetIntegerv(GL_MAX_SAMPLES, &g_Device.maxSamples);
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &g_Device.maxUniformBlock);
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &g_Device.maxArrayLayers);
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    // A second start after DestroyRenderDevice would otherwise add to the old list.
    g_Device.extensions.clear();
    // Extensions are asked for one by one because core profiles no longer offer them as a single
    // string.
    for (GLint i = 0; i < count; ++i)
        if (const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
            g_Device.extensions.emplace_back(reinterpret_cast<const char*>(name));
    g_Device.memoryBytes = QueryDeviceMemory();
    PrintLog(kLogInfo, u"GPU : %ls %ls", g_Device.vendorText.c_str(), g_Device.rendererText.c_str());
    PrintLog(kLogInfo, u"Using %ls", g_Device.versionText.c_str());
    InitDeviceDraw();
    // Errors left over from start-up are dropped, so that the first later check sees only its own.
    while (glGetError() != GL_NO_ERROR)
    {}
    // Set last, so IsRenderDeviceRunning answers true only when limits, start state and drawing
    // are set up.
    g_Device.running = true;
    return true;
}

// Does nothing unless the device runs. Vendor, texts, limits and the extension list are not
// cleared, so their getters go on giving the last device's values.
void DestroyRenderDevice()
{
    if (!g_Device.running)
        return;
    // Modules the driver or the window layer loaded since start-up are kept as well.
    PinGlDriverModules();
    // Deleting OpenGL objects needs a current context; null selects the device's own window, which
    // still exists here.
    MakeContextCurrent(nullptr);
    ReleaseReadBackBuffers();
    ReleasePooledBuffers();
    glDeleteFramebuffers(1, &g_Device.framebuffer);
    glDeleteVertexArrays(1, &g_Device.vertexArray);
    g_Device.framebuffer = 0;
    g_Device.vertexArray = 0;
    ShutdownDeviceDraw();
    // The context goes before the window it is bound to, and after the objects that live in it.
    DestroyGlContext(g_Device.context);
    DestroyPlatformWindow(g_Device.window);
    g_Device.context = nullptr;
    g_Device.window = nullptr;
    g_Device.current = nullptr;
    g_Device.forceCurrent = true;
    g_Device.vsync.clear();
    g_Device.running = false;
    // A context started later begins with fresh state, so nothing remembered from this one may
    // cause a call to be skipped.
    ResetStateCaches();
}

bool IsRenderDeviceRunning()
{
    return g_Device.running;
}

uint32_t GetGpuVendor()
{
    return g_Device.vendor;
}

uint32_t GetGlslVersion()
{
    return g_Device.glsl;
}

const std::u16string& GetGpuVendorText()
{
    return g_Device.vendorText;
}

const std::u16string& GetGpuRendererText()
{
    return g_Device.rendererText;
}

const std::u16string& GetGpuVersionText()
{
    return g_Device.versionText;
}

uint64_t GetGpuMemoryBytes()
{
    return g_Device.memoryBytes;
}

// Bytes from one element of a uniform array to the next. Under the std140 layout scalars and
// vectors are spaced 16 bytes apart; on NVIDIA the element's own size is used. For a four-byte
// type, 100 elements take 400 bytes there and 1600 elsewhere, so code that fills such arrays has
// to ask here.
uint32_t GetUniformArrayStride(uint32_t type)
{
    return g_Device.vendor == kGpuVendorNvidia ? GetVertexTypeBytes(type) : 16;
}

int32_t GetDeviceMaxSamples()
{
    return g_Device.maxSamples;
}

int32_t GetDeviceMaxUniformBlockSize()
{
    return g_Device.maxUniformBlock;
}

int32_t GetDeviceMaxArrayLayers()
{
    return g_Device.maxArrayLayers;
}

// Compares whole names, so a prefix does not match. Before StartRenderDevice has read the list the
// answer is false for every name.
bool HasContextExtension(const char* name)
{
    for (const std::string& extension : g_Device.extensions)
        if (extension == name)
            return true;
    return false;
}

WindowHandle GetDeviceWindow()
{
    return g_Device.window;
}

void MakeContextCurrent(WindowHandle window)
{
    if (g_Device.context == nullptr)
        return;
    if (window == nullptr)
        window = g_Device.window;
    // Switching the context is costly, so a repeat for the same window is skipped unless a bind is
    // forced.
    if (window != g_Device.current || g_Device.forceCurrent)
        MakeGlContextCurrent(g_Device.context, window);
    g_Device.forceCurrent = false;
    g_Device.current = window;
}

void ForgetCurrentWindow(WindowHandle window)
{
    if (g_Device.current == window)
    {
        // The context must not stay bound to a drawable that is about to go: uploads and
        // read-backs between frames (a texture made after the window closed) would then reach
        // no surface and fail quietly. It goes back to the device's own window.
        g_Device.current = nullptr;
        // When the device's own window is the one going, there is nowhere to move the context, and
        // `current` stays null.
        if (g_Device.context != nullptr && g_Device.window != nullptr && window != g_Device.window)
        {
            MakeGlContextCurrent(g_Device.context, g_Device.window);
            g_Device.current = g_Device.window;
        }
    }
    // A window system may hand the same handle to a new window, and an old entry would then make
    // SetSwapInterval skip a change that window needs.
    g_Device.vsync.erase(window);
}

void SwapWindowBuffers(WindowHandle window)
{
    SwapGlWindow(window);
}

// Acts on the current window, so MakeContextCurrent has to come first; without a current window
// the request is dropped.
void SetSwapInterval(bool on)
{
    if (g_Device.context == nullptr || g_Device.current == nullptr)
        return;
    auto found = g_Device.vsync.find(g_Device.current);
    // On the first request for a window the driver's present interval is taken as its state, so
    // asking for what is already set changes nothing.
    if (found == g_Device.vsync.end())
        found = g_Device.vsync.emplace(g_Device.current, GetGlSwapInterval() != 0).first;
    if (found->second == on)
        return;
    // The entry holds what was asked for, not what the display accepted, so a refused request is
    // not tried again on every call.
    found->second = on;
    // Adaptive first; a driver without it gets plain vertical sync.
    const bool accepted = on ? (SetGlSwapInterval(-1) || SetGlSwapInterval(1)) : SetGlSwapInterval(0);
    if (!accepted && !g_Device.swapRefusalLogged)
    {
        g_Device.swapRefusalLogged = true;
        PrintLog(kLogWarning, u"OGL : the display refuses to change the swap interval");
    }
}

bool GetSwapIntervalState()
{
    auto found = g_Device.vsync.find(g_Device.current);
    return found != g_Device.vsync.end() && found->second;
}

// Reads from whichever framebuffer and read buffer are selected, so the caller chooses those
// first. Rows arrive bottom to top, as OpenGL delivers them, four bytes a pixel without padding:
// 1920 by 1080 gives 8294400 bytes. An empty size leaves the vector empty and makes no OpenGL
// call.
void ReadBackBufferRGBA8(std::vector<uint8_t>& destination, uint32_t width, uint32_t height)
{
    destination.resize(static_cast<size_t>(width) * height * 4);
    if (destination.empty())
        return;
    // Straight to client memory, whatever pack buffer a caller left bound.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // The direct unbind bypassed the buffer cache, which has to be told, or it would go on
    // believing the earlier pack buffer is bound.
    NoteBoundGpuBuffer(kGpuBufferPack, 0);
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE,
                 destination.data());
}

bool SaveBackBufferPng(const std::string& path, uint32_t width, uint32_t height)
{
    if (!g_Device.running || width == 0 || height == 0)
        return false;
    // The caller's read framebuffer is remembered and bound again after the read, so a screenshot
    // can be taken in the middle of other work.
    GLint framebuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    std::vector<uint8_t> pixels;
    ReadBackBufferRGBA8(pixels, width, height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    NoteReadBuffer(0);
    return WritePngRgba8(path, pixels.data(), static_cast<int>(width), static_cast<int>(height), true);
}
