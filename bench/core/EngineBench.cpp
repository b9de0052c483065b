// One engine frame with many live nodes in the per-type passes: the walk's cost per node.
#include "engine/main/Engine.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
// The engine's types without its start (no system file, no workers), count nodes of the type.
void RunFrames(benchmark::State& state, const char16_t* typeName)
{
    RegisterEngineNodeTypes();
    CHandle parent = CreateNode(CName(u"Group"), CName(u"Bench"), GetRootNode());
    std::vector<CHandle> nodes;
    nodes.reserve(static_cast<size_t>(state.range(0)));
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        std::u16string name = u"N" + std::u16string(std::to_string(i).begin(), std::to_string(i).end());
        nodes.push_back(CreateNode(CName(typeName), CName(name.c_str(), static_cast<int32_t>(name.size())), parent));
    }
    EngineFrame(); // the first frame partitions the new instance lists
    for (auto _ : state)
        EngineFrame();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    nodes.clear();
    parent.Release();
    UnregisterEngineNodeTypes();
    DestroyAllNodeTypes();
    DestroyRootNode();
}

void BM_EngineFrameTimeNodes(benchmark::State& state)
{
    RunFrames(state, u"Time");
}

void BM_EngineFrameInputNodes(benchmark::State& state)
{
    RunFrames(state, u"Input");
}
}

BENCHMARK(BM_EngineFrameTimeNodes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineFrameInputNodes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
