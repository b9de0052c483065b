// The render device's caches. Run under a display (xvfb-run) with LIBGL_ALWAYS_SOFTWARE=1.
// StateReplay: a frame's state changes replayed unchanged must reach OpenGL 0 times (the entry
// points are wrapped to count). ProgramLookup: GetShaderProgram with 8 defines against an
// std::unordered_map keyed by the joined text of the same requests.
#include "bench/support/Pairs.h"
#include "bench/support/BenchRender.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Shader.h"
#include "platform/Gl.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unordered_map>

namespace
{
// Shared by the exported wrappers and the GLEW replacements, so one number covers both kinds of
// entry point.
uint64_t g_Calls = 0;

// RTLD_NEXT searches the libraries after this program, which finds libGL's function. A plain
// lookup could return the wrapper itself, which would then call itself without end.
template <class F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

// OpenGL 1.x entry points come straight from libGL: this program's own definitions count them.
#define QOR_COUNT_GL(ret, name, params, args)                                                                          \
    extern "C" ret name params                                                                                         \
    {                                                                                                                  \
        ++g_Calls;                                                                                                     \
        static auto next = Next<ret(*) params>(#name);                                                                 \
        return next args;                                                                                              \
    }
// Each use gives the parameters twice, typed for the definition and bare for the forwarded call.
// The real function is looked up on the first call and kept in a static.
QOR_COUNT_GL(void, glEnable, (GLenum c), (c))
QOR_COUNT_GL(void, glDisable, (GLenum c), (c))
QOR_COUNT_GL(void, glCullFace, (GLenum m), (m))
QOR_COUNT_GL(void, glDepthFunc, (GLenum f), (f))
QOR_COUNT_GL(void, glDepthMask, (GLboolean f), (f))
QOR_COUNT_GL(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))
QOR_COUNT_GL(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
QOR_COUNT_GL(void, glPolygonMode, (GLenum f, GLenum m), (f, m))
QOR_COUNT_GL(void, glPolygonOffset, (GLfloat f, GLfloat u), (f, u))
QOR_COUNT_GL(void, glStencilFunc, (GLenum f, GLint r, GLuint m), (f, r, m))
QOR_COUNT_GL(void, glStencilOp, (GLenum a, GLenum b, GLenum c), (a, b, c))
QOR_COUNT_GL(void, glStencilMask, (GLuint m), (m))
QOR_COUNT_GL(void, glBindTexture, (GLenum t, GLuint n), (t, n))

namespace
{
// Later entry points are GLEW's pointers: swap in counting ones.
PFNGLBLENDFUNCSEPARATEPROC g_BlendFuncSeparate;
PFNGLUSEPROGRAMPROC g_UseProgram;
PFNGLACTIVETEXTUREPROC g_ActiveTexture;
PFNGLMINSAMPLESHADINGPROC g_MinSampleShading;
// The replacements need GLAPIENTRY and the exact signature to fit GLEW's pointer types. Each
// counts and then forwards through the pointer saved by `StartDevice`.
void GLAPIENTRY CountBlend(GLenum a, GLenum b, GLenum c, GLenum d)
{
    ++g_Calls;
    g_BlendFuncSeparate(a, b, c, d);
}
void GLAPIENTRY CountUse(GLuint p)
{
    ++g_Calls;
    g_UseProgram(p);
}
void GLAPIENTRY CountActive(GLenum t)
{
    ++g_Calls;
    g_ActiveTexture(t);
}
void GLAPIENTRY CountShading(GLfloat v)
{
    ++g_Calls;
    g_MinSampleShading(v);
}

// The static initialiser runs once however many benchmarks call this. Swapping the pointers twice
// would save the counting functions as the originals and make them call themselves.
bool StartDevice()
{
    static const bool started = [] {
        // Has to be set before the device is created, as Mesa reads it when the context is set up;
        // the last argument overwrites an existing value.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        qor_bench::RequireRenderDevice();
        // The originals are saved after the device is up, when GLEW's pointers are filled in, and
        // before any of them is replaced.
        g_BlendFuncSeparate = glBlendFuncSeparate;
        g_UseProgram = glUseProgram;
        g_ActiveTexture = glActiveTexture;
        g_MinSampleShading = glMinSampleShading;
        glBlendFuncSeparate = CountBlend;
        glUseProgram = CountUse;
        glActiveTexture = CountActive;
        glMinSampleShading = CountShading;
        return true;
    }();
    return started;
}

// Passes the same values on each call, so from the second call on nothing differs from the state
// already set. Four texture units are bound, which also brings in switches of the active unit.
void ApplyFrameState(uint32_t program, const uint32_t* textures)
{
    SetBlendMode(1);
    SetDepthFunc(4);
    SetDepthWrite(true);
    SetCullMode(0);
    SetColorMask(true, true, true, false);
    SetStencilTest(3, 1);
    SetStencilOp(GL_REPLACE);
    SetStencilMask(255);
    SetWireframe(false);
    SetDepthBias(1.5f);
    SetSampleShading(0.5f);
    SetViewport(0, 0, 640, 480);
    UseProgram(program);
    for (uint32_t unit = 0; unit < 4; ++unit)
        BindTexture(unit, textures[unit]);
}

const ShaderDefines kDefines{u"SHADOW_QUALITY_MEDIUM", u"LIGHTING_GGX", u"USE_NORMAL_MAP", u"USE_HEIGHT_MAP",
                             u"USE_CAVITY", u"USE_OCCLUSION", u"INSTANCED", u"SAMPLE_COUNT 4"};
} // namespace

static void StateReplay(benchmark::State& state)
{
    if (!StartDevice())
    {
        state.SkipWithError("no display");
        return;
    }
    const uint32_t program = GetShaderProgram(u"TestColor.xml", {&kDefines});
    uint32_t textures[4];
    for (uint32_t& texture : textures)
        texture = CreateTexture2D(4, 4, 6);
    // The first pass may reach OpenGL, since it sets the state the later ones repeat. The counter
    // is reset after it, so only the replays count.
    ApplyFrameState(program, textures);
    g_Calls = 0;
    for (auto _ : state)
        ApplyFrameState(program, textures);
    // The total over all iterations, not an average: a single stray call in the whole run shows
    // up. It is read before the textures are destroyed, which keeps the clean-up out of the
    // figure.
    state.counters["gl_calls"] = static_cast<double>(g_Calls);
    for (uint32_t& texture : textures)
        DestroyTexture(texture);
}
BENCHMARK(StateReplay);

static void ProgramLookupOurs(benchmark::State& state)
{
    if (!StartDevice())
    {
        state.SkipWithError("no display");
        return;
    }
    // Requests the program once before timing, so the loop measures repeated lookups and not the
    // first build.
    GetShaderProgram(u"TestColor.xml", {&kDefines});
    for (auto _ : state)
        benchmark::DoNotOptimize(GetShaderProgram(u"TestColor.xml", {&kDefines}));
}
BENCHMARK(ProgramLookupOurs);

static void ProgramLookupJoinedText(benchmark::State& state)
{
    std::unordered_map<std::u16string, uint32_t> programs;
    auto lookUp = [&programs] {
        // The key is joined afresh for every lookup, as
        // "TestColor.xml,SHADOW_QUALITY_MEDIUM,LIGHTING_GGX" and so on, so building and hashing
        // the text are part of the measured cost.
        std::u16string key = u"TestColor.xml";
        for (const char16_t* define : kDefines)
        {
            key += u',';
            key += define;
        }
        // `emplace` leaves an existing entry alone, so one call serves both the first insertion
        // and all later lookups.
        return programs.emplace(std::move(key), 1u).first->second;
    };
    // Inserts the entry before timing starts, so every timed lookup is a hit, as on the other side
    // of the pair.
    lookUp();
    for (auto _ : state)
        benchmark::DoNotOptimize(lookUp());
}
BENCHMARK(ProgramLookupJoinedText);
// GetShaderProgram against a map keyed by the joined text of the same requests: no slower.
QOR_BENCH_PAIR("Shader program lookup", "ProgramLookupOurs", "ProgramLookupJoinedText", 1.0);
