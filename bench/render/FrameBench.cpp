// The render module's frame with nothing to do: 1,000 `Material:Render` nodes and 200 unmarked
// generators, no window. Against it, a hand loop over the same instance lists that reads each
// node's state, mark and `MaskFactor` and copies a 336-byte record per material. Run under a
// display (xvfb-run). The counters give the GL calls of one frame: buffer uploads (the material
// records) and everything else counted here (framebuffer binds, draws, dispatches). Each case
// makes the scene under a group of its own and destroys it when done, so neither depends on what
// ran before it in the program.
#include "bench/support/BenchRender.h"
#include "bench/support/Pairs.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/MaterialRecords.h"
#include "engine/render/SystemRender.h"
#include "engine/render/generators/TextureGenerator.h"
#include "engine/render/scene/MaterialRender.h"
#include "platform/Gl.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
uint64_t g_Uploads = 0;
uint64_t g_Other = 0;
PFNGLBUFFERSUBDATAPROC g_BufferSubData;
PFNGLINVALIDATEBUFFERSUBDATAPROC g_InvalidateBufferSubData;
PFNGLBINDFRAMEBUFFERPROC g_BindFramebuffer;
PFNGLDISPATCHCOMPUTEPROC g_DispatchCompute;
PFNGLBUFFERSTORAGEPROC g_BufferStorage;

void GLAPIENTRY CountBufferSubData(GLenum t, GLintptr o, GLsizeiptr s, const void* d)
{
    ++g_Uploads;
    g_BufferSubData(t, o, s, d);
}
void GLAPIENTRY CountInvalidate(GLuint b, GLintptr o, GLsizeiptr s)
{
    ++g_Uploads;
    g_InvalidateBufferSubData(b, o, s);
}
void GLAPIENTRY CountBufferStorage(GLenum t, GLsizeiptr s, const void* d, GLbitfield f)
{
    ++g_Uploads;
    g_BufferStorage(t, s, d, f);
}
void GLAPIENTRY CountBindFramebuffer(GLenum t, GLuint f)
{
    ++g_Other;
    g_BindFramebuffer(t, f);
}
void GLAPIENTRY CountDispatch(GLuint x, GLuint y, GLuint z)
{
    ++g_Other;
    g_DispatchCompute(x, y, z);
}

/// The module's frame counts these GL calls while it runs.
class CCountedCalls
{
public:
    CCountedCalls()
    {
        g_BufferSubData = glBufferSubData;
        g_InvalidateBufferSubData = glInvalidateBufferSubData;
        g_BindFramebuffer = glBindFramebuffer;
        g_DispatchCompute = glDispatchCompute;
        g_BufferStorage = glBufferStorage;
        glBufferSubData = CountBufferSubData;
        glInvalidateBufferSubData = CountInvalidate;
        glBindFramebuffer = CountBindFramebuffer;
        glDispatchCompute = CountDispatch;
        glBufferStorage = CountBufferStorage;
    }
    ~CCountedCalls()
    {
        glBufferSubData = g_BufferSubData;
        glInvalidateBufferSubData = g_InvalidateBufferSubData;
        glBindFramebuffer = g_BindFramebuffer;
        glDispatchCompute = g_DispatchCompute;
        glBufferStorage = g_BufferStorage;
    }
};

/// The materials and generators under one group, destroyed with it; the render module stays.
class CScene
{
public:
    CScene()
    {
        qor_bench::RequireShaders();
        RegisterEngineNodeTypes();
        render = CreateNode(CName(u"System:Render"), CName(u"Render"), GetRootNode());
        qor_bench::RequireOrExit(render.IsAlive() && IsRenderDeviceRunning(),
                                 "a render device (no display? run under xvfb-run)");
        group = CreateNode(CName(u"Group"), CName(u"FrameBench"), GetRootNode());
        qor_bench::RequireOrExit(group.IsAlive(), "the Group node type");
        for (int i = 0; i < 1000; ++i)
            CreateNode(CName(u"Material:Render"),
                       CName((u"M" + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + (i / 26) % 26) +
                              std::u16string(1, u'a' + i / 676))
                                 .c_str()),
                       group);
        const char16_t* kinds[4] = {u"Function:Texture2", u"Normal:Texture2", u"AO:Texture2", u"Erode:Texture2"};
        for (int i = 0; i < 200; ++i)
            CreateNode(CName(kinds[i % 4]),
                       CName((u"G" + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + i / 26)).c_str()),
                       group);
        // The first frame packs every record and runs what starts once.
        Render()->Update();
    }
    ~CScene()
    {
        if (CNode* node = group.As<CNode>())
            node->Destroy();
        // The module lets go of the destroyed materials.
        Render()->Update();
    }
    CSystemRender* Render() { return render.As<CSystemRender>(); }

    CHandle render;
    CHandle group;
};

void FrameWithNothingChanged(benchmark::State& state)
{
    CScene scene;
    CSystemRender* render = scene.Render();
    CCountedCalls counted;
    g_Uploads = 0;
    g_Other = 0;
    uint64_t frames = 0;
    for (auto _ : state)
    {
        render->Update();
        ++frames;
    }
    state.counters["UploadCallsPerFrame"] = static_cast<double>(g_Uploads) / static_cast<double>(frames);
    state.counters["OtherCountedCallsPerFrame"] = static_cast<double>(g_Other) / static_cast<double>(frames);
    state.counters["Packed"] = static_cast<double>(render->MaterialRecords().size());
}

void HandLoopOverTheSameLists(benchmark::State& state)
{
    CScene scene;
    const CNodeType* materials = FindNodeType(CName(u"Material:Render")).As<CNodeType>();
    std::vector<const CNodeType*> generators;
    for (const char16_t* name : {u"Function:Texture2", u"Normal:Texture2", u"AO:Texture2", u"Erode:Texture2"})
        generators.push_back(FindNodeType(CName(name)).As<CNodeType>());
    std::vector<uint8_t> records(kMaterialRecordBytes * 1000);
    uint8_t source[kMaterialRecordBytes] = {};
    for (auto _ : state)
    {
        uint32_t marked = 0;
        for (const CNodeType* type : generators)
            for (const CHandle& handle : type->GetInstances())
            {
                CNode* node = handle.As<CNode>();
                marked += node != nullptr && node->GetStateGlobalIndex() == kStateEnabled && node->IsMarked();
            }
        uint8_t* next = records.data();
        for (const CHandle& handle : materials->GetInstances())
        {
            auto* node = dynamic_cast<CMaterialRender*>(handle.As<CNode>());
            if (node == nullptr || node->IsDisabledGlobally() || !(node->MaskFactorProperty().Get() > 0.0f))
                continue;
            std::memcpy(next, source, kMaterialRecordBytes);
            next += kMaterialRecordBytes;
        }
        benchmark::DoNotOptimize(marked);
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK(FrameWithNothingChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(HandLoopOverTheSameLists)->Unit(benchmark::kMicrosecond);
QOR_BENCH_PAIR("Render module frame, 1,000 materials and 200 generators", "FrameWithNothingChanged",
               "HandLoopOverTheSameLists", 3.0);
