// The views' costs, each against a yardstick in the same run. Run under a display (xvfb-run) with
// LIBGL_ALWAYS_SOFTWARE=1.
// Layer3dFrame: one frame of a window whose Layer:3d draws 10,000 boxes into an 8 x 8 view,
// against PlainGlDepthThenColor: the same boxes drawn with one program, glUniformMatrix4fv and
// glDrawElements each, in the layer's two passes (depth with colour off, then colour where the
// depth is equal), 20,000 draws; PlainGlLoop draws them once. Each starts after one frame of the
// window (its targets made, its shaders compiled), so none times the first frame's one-off work.
// EngineHalves: 1,000,000 instance halves against _mm256_cvtps_ph (HardwareHalves).
// PackInstances: 10,000 and 100,000 instances packed over the engine's worker pool (four
// processors: three workers and the caller) against one thread.
#include "bench/support/BenchRender.h"
#include "bench/support/Pairs.h"
#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/value/Set.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Window.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/TxRender.h"
#include "platform/Gl.h"

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
constexpr int kBoxes = 10000;

/// The scene, made once: the device, the render types, a mesh, a material, 10,000 boxes in a set,
/// a Layer:3d and an 8 x 8 window.
struct SScene
{
    bool ready = false;
    CWindow* window = nullptr;
    CMesh* mesh = nullptr;
    std::vector<F32X4X4> models;
};

SScene& Scene()
{
    static SScene scene = [] {
        SScene s;
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        qor_bench::RequireRenderDevice();
        RegisterEngineNodeTypes();
        RegisterRenderNodeTypes();
        const CHandle& top = GetRootNode();
        auto make = [&](const char16_t* type, const char16_t* name, const CHandle& parent,
                        std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties) {
            CNode* node = CreateNode(CName(type), CName(name), parent).As<CNode>();
            for (const auto& [property, text] : properties)
                node->GetProperty(property).As<CProperty>()->SetFromString(text);
            return node;
        };
        s.mesh = static_cast<CMesh*>(make(u"Mesh:Box", u"Box", top, {}));
        make(u"Render:Flat", u"Solid", top, {{u"ZWrite", u"true"}});
        make(u"Tx:Camera3", u"Eye", top, {});
        CNode* set = make(u"Set", u"Boxes", top, {{u"NodeType", u"Tx:Render"}});
        for (int i = 0; i < kBoxes; ++i)
        {
            const std::u16string name = u"B" + std::filesystem::path(std::to_string(i)).u16string();
            const std::u16string at = std::filesystem::path(std::to_string((i % 100) * 0.1 - 5) + "," +
                                                            std::to_string((i / 100) * 0.1 - 5) + ",-20")
                                          .u16string();
            CNode* box = make(u"Tx:Render", name.c_str(), set->GetHandle(),
                              {{u"Mesh", u"../../Box"},
                               {u"Render", u"../../Solid"},
                               {u"Position", at.c_str()},
                               {u"Scale", u"0.05,0.05,0.05"}});
            s.models.push_back(static_cast<CTx*>(box)->TxGlobalProperty().Get());
        }
        make(u"Layer:3d", u"Scene", top, {{u"Set", u"'../Boxes'"}});
        s.window = static_cast<CWindow*>(make(u"Window", u"Window", top,
                                              {{u"Size", u"8,8"},
                                               {u"Mode", u"Desktop"},
                                               {u"HDR", u"false"},
                                               {u"Camera3", u"../Eye"},
                                               {u"Layer", u"'../Scene'"}}));
        s.window->Update();
        qor_bench::RequireOrExit(s.window->GetWindowHandle() != nullptr, "a window (no display? run under xvfb-run)");
        s.window->Render(0);
        glFinish();
        s.ready = true;
        return s;
    }();
    return scene;
}

void Layer3dFrame(benchmark::State& state)
{
    SScene& scene = Scene();
    for (auto _ : state)
    {
        scene.window->Render(0);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(Layer3dFrame)->Unit(benchmark::kMillisecond);

/// The boxes drawn by hand into the window's targets with ForwardFlat: one pass of 10,000 draws,
/// or the layer's two (depth first with colour off, then colour where the depth is equal).
void PlainGl(benchmark::State& state, bool twoPasses)
{
    SScene& scene = Scene();
    scene.window->Render(0); // targets made, context current
    const std::vector<F32X3>& positions = scene.mesh->PositionProperty().Get();
    const std::vector<uint32_t>& indices = scene.mesh->IndexProperty().Get();
    static const ShaderDefines kNone;
    const uint32_t program = GetShaderProgram(u"ForwardFlat.glsl", {&kNone});
    qor_bench::RequireOrExit(program != 0, "the shader ForwardFlat.glsl");
    UseProgram(program);
    CacheVertexBuffer(positions, 0, 1);
    SetPositionStream(positions);
    CacheIndexBuffer(indices, 0, 1);
    const int32_t model = GetUniformLocation("TxModel");
    SetRenderTargetCount(1);
    SetColorTarget(0, scene.window->GetColorTarget()->Id(), 0, 0);
    SetDepthTarget(scene.window->GetSingleDepthTarget()->Id(), 0, 0);
    SetViewport(0, 0, 8, 8);
    constexpr uint32_t kLess = 2;
    constexpr uint32_t kEqual = 3;
    auto drawAll = [&] {
        for (const F32X4X4& m : scene.models)
        {
            glUniformMatrix4fv(model, 1, GL_FALSE, m.m);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, nullptr);
        }
    };
    for (auto _ : state)
    {
        DrawIndexed(indices, 1); // binds the cached index buffer once
        if (twoPasses)
        {
            SetColorMask(false, false, false, false);
            SetDepthWrite(true);
            SetDepthFunc(kLess);
            drawAll();
            SetColorMask(true, true, true, true);
            SetDepthWrite(false);
            SetDepthFunc(kEqual);
        }
        drawAll();
        glFinish();
    }
    SetDepthWrite(true);
    state.SetItemsProcessed(state.iterations() * kBoxes);
}

void PlainGlLoop(benchmark::State& state)
{
    PlainGl(state, false);
}
BENCHMARK(PlainGlLoop)->Unit(benchmark::kMillisecond);

void PlainGlDepthThenColor(benchmark::State& state)
{
    PlainGl(state, true);
}
BENCHMARK(PlainGlDepthThenColor)->Unit(benchmark::kMillisecond);
// The layer draws every opaque object twice, in its depth prepass and its shading pass: the pair's
// yardstick does the same. PlainGlLoop (one pass) is kept as the floor of a single draw each.
QOR_BENCH_PAIR("Layer:3d frame, 10,000 boxes", "Layer3dFrame", "PlainGlDepthThenColor", 3.0);

std::vector<float> Inputs()
{
    std::vector<float> values(1000000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) * 0.0137f - 5000.0f;
    return values;
}

void EngineHalves(benchmark::State& state)
{
    const std::vector<float> values = Inputs();
    std::vector<uint16_t> out(values.size());
    for (auto _ : state)
    {
        InstanceHalves(values.data(), out.data(), values.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(EngineHalves)->Unit(benchmark::kMillisecond);

__attribute__((target("f16c"))) void ConvertF16c(const std::vector<float>& values, std::vector<uint16_t>& out)
{
    for (size_t i = 0; i + 8 <= values.size(); i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[i]),
                         _mm256_cvtps_ph(_mm256_loadu_ps(&values[i]), _MM_FROUND_TO_NEAREST_INT));
}

void HardwareHalves(benchmark::State& state)
{
    if (!__builtin_cpu_supports("f16c"))
    {
        state.SkipWithError("no F16C");
        return;
    }
    const std::vector<float> values = Inputs();
    std::vector<uint16_t> out(values.size());
    for (auto _ : state)
    {
        ConvertF16c(values, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(HardwareHalves)->Unit(benchmark::kMillisecond);
// Aim: our float-to-half conversion within 2x of the hardware's.
QOR_BENCH_PAIR("Halves, engine against hardware", "EngineHalves", "HardwareHalves", 2.0);

void Pack(benchmark::State& state, bool parallel)
{
    // The pool as the engine starts it on a four-core machine, unless an engine bench of this run
    // started it already.
    if (GetWorkerPool().GetStartedCount() == 0)
        StartWorkerPool(4);
    std::vector<SInstanceSource> sources(static_cast<size_t>(state.range(0)));
    std::vector<uint32_t> order(sources.size());
    for (uint32_t i = 0; i < sources.size(); ++i)
    {
        sources[i].positionScale = F32X4{float(i), 1, 2, 1};
        sources[i].rotation = F32X4{0, 0, 0, 1};
        order[i] = i;
    }
    std::vector<std::vector<uint8_t>> blocks(kInstanceBufferCount, std::vector<uint8_t>(sources.size() * 16));
    SInstanceTargets targets;
    for (uint32_t b = 0; b < kInstanceBufferCount; ++b)
    {
        targets.blocks[b] = blocks[b].data();
        targets.stride[b] = b >= kInstanceRigidBone ? 4 : 16;
    }
    for (auto _ : state)
    {
        PackInstances(targets, sources, order.data(), static_cast<uint32_t>(order.size()), parallel);
        benchmark::DoNotOptimize(blocks[0].data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sources.size()));
}
void PackInstancesParallel(benchmark::State& state)
{
    Pack(state, true);
}
void PackInstancesOneThread(benchmark::State& state)
{
    Pack(state, false);
}
// Aim: on four cores the pool packs faster than one thread from 10,000 instances on (below a
// few thousand it packs on the caller alone, as one thread does).
BENCHMARK(PackInstancesParallel)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PackInstancesOneThread)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
