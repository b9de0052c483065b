// One 640 x 360 frame of post effects, against a yardstick in the same run. Run under a display
// (xvfb-run) with LIBGL_ALWAYS_SOFTWARE=1.
// PostLensFxaaGrade: the lens layer (bloom over five levels, Reinhard tone with eye adaptation,
// lens distortion and vignette), FXAA and colour correction (balance and temperature) run once
// over a 640 x 360 HDR view, against CopyTexturePass640x360: one CopyTexturePass of the same size,
// the unit the frame is counted in (the frame's time / the copy's time).
#include "bench/support/Pairs.h"
#include "bench/support/BenchRender.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/Window.h"
#include "engine/render/view/Layer.h"
#include "platform/Gl.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
struct SPostScene
{
    bool ready = false;
    CWindow* window = nullptr;
    CLayer* layers[3] = {};
};

SPostScene& PostScene()
{
    static SPostScene scene = [] {
        SPostScene s;
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // The render module keeps the lens layer's exposure texture: the frame needs one. It
        // starts the device and registers the render types; another benchmark of this program
        // may have done either already.
        if (!GetRenderModuleHandle().IsAlive() && !IsRenderDeviceRunning())
        {
            if (FindNodeType(CName(u"System:Render")).IsNull())
                RegisterEngineNodeTypes();
            CreateNode(CName(u"System:Render"), CName(u"PostRender"), GetRootNode());
        }
        qor_bench::RequireRenderDevice();
        if (FindNodeType(CName(u"Layer:Lens")).IsNull())
            RegisterRenderNodeTypes();
        const CHandle top = CreateNode(CName(u"Group"), CName(u"PostBench"), GetRootNode());
        auto make = [&](const char16_t* type, const char16_t* name,
                        std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties) {
            CNode* node = CreateNode(CName(type), CName(name), top).As<CNode>();
            for (const auto& [property, text] : properties)
                node->GetProperty(property).As<CProperty>()->SetFromString(text);
            return node;
        };
        make(u"Tx:Camera3", u"Eye", {});
        s.layers[0] = static_cast<CLayer*>(make(u"Layer:Lens", u"Lens",
                                                {{u"Bloom", u"0.5,0.8"},
                                                 {u"ToneOperator", u"Reinhard"},
                                                 {u"LensDistortion", u"0.1,0"},
                                                 {u"Vignette", u"0.3,0.8"}}));
        s.layers[1] = static_cast<CLayer*>(make(u"Layer:AA", u"AA", {{u"Operator", u"FXAA"}}));
        s.layers[2] = static_cast<CLayer*>(
            make(u"Layer:ColorCorrection", u"Grade", {{u"BalanceHSVC", u"1,1.2,1,1"}, {u"ColorTemperature", u"0.35"}}));
        s.window = static_cast<CWindow*>(make(u"Window", u"PostWindow",
                                              {{u"Size", u"640,360"},
                                               {u"Mode", u"Desktop"},
                                               {u"Camera3", u"../Eye"},
                                               {u"Layer", u"'../Lens','../AA','../Grade'"}}));
        s.window->Update();
        s.ready = s.window->GetWindowHandle() != nullptr;
        if (s.ready)
        {
            // Targets made, programs compiled, the context current.
            s.window->Render(0);
            s.window->Render(0);
            glFinish();
        }
        return s;
    }();
    return scene;
}

void PostLensFxaaGrade(benchmark::State& state)
{
    SPostScene& scene = PostScene();
    if (!scene.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    const CHandle view = scene.window->GetHandle();
    for (auto _ : state)
    {
        for (CLayer* layer : scene.layers)
            layer->Render(view);
        glFinish();
    }
}
BENCHMARK(PostLensFxaaGrade)->Unit(benchmark::kMillisecond);

void CopyTexturePass640x360(benchmark::State& state)
{
    SPostScene& scene = PostScene();
    if (!scene.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    CGpuTexture* color = scene.window->GetColorTarget();
    CGpuTexture* copy = scene.window->GetColorCopyTarget();
    for (auto _ : state)
    {
        CopyTexturePass(*copy, *color, 0.0f, nullptr, 0, 0);
        glFinish();
    }
}
BENCHMARK(CopyTexturePass640x360)->Unit(benchmark::kMillisecond);
// The copy is the unit of the frame, not the same work: the ratio counts the frame in copies.
QOR_BENCH_PAIR("Post frame in copy passes", "PostLensFxaaGrade", "CopyTexturePass640x360", qor_bench::kNoAim);
} // namespace
