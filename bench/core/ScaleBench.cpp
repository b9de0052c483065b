// How the node tree scales: each case runs at 1,000, 10,000, 100,000 and 1,000,000 nodes and
// asks Google Benchmark to fit the growth (the "_BigO" and "_RMS" lines), which should read N or
// NlgN. Times are per iteration; items_per_second is nodes per second. The engine's own types
// are used (Time, Input), registered without the engine start (no system file, no workers).
#include "bench/support/Pairs.h"
#include "engine/main/Engine.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeMemory.h"
#include "engine/core/NodeType.h"
#include "engine/core/StringTable.h"
#include "engine/nodes/spatial/TxArray.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

namespace
{
/// count interned names "s0000000"... in a fixed shuffled order.
std::vector<CName> ShuffledNames(size_t count)
{
    std::vector<CName> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "s%07zu", i);
        names.push_back(InternNameFromString(std::u16string(buffer, buffer + std::char_traits<char>::length(buffer))));
    }
    std::mt19937 random(20240601);
    std::shuffle(names.begin(), names.end(), random);
    return names;
}

void EnsureEngineTypes()
{
    if (!FindNodeType(CName(u"Time")).IsAlive())
        RegisterEngineNodeTypes();
}

/// The types registered anew, untimed, before each case: a type's instance list keeps an entry
/// for every node it ever held until the type goes, so without this a case would pay for the
/// lists the cases before it left behind (the first shutdown case tore down the entries of some
/// million earlier nodes, and its fit read nothing).
void FreshEngineTypes()
{
    // The untimed first rounds below touch the memory the timed round then reuses: the pool keeps
    // it rather than giving it back to the system in between (a fresh page is a page fault, dear
    // on a virtual machine, and a million nodes are gigabytes of them).
    SetNodeMemorySpareBlocks(UINT32_MAX);
    // ...and so does the heap: freed memory stays in the process (no trim), and the large arrays
    // (a million children, a type's instance list) come from the heap rather than from mappings
    // of their own that are given back and faulted in anew on every growth.
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    UnregisterEngineNodeTypes();
    DestroyAllNodeTypes();
    DestroyRootNode();
    RegisterEngineNodeTypes();
}

CNodeType* TypeNamed(const char16_t* name)
{
    return FindNodeType(CName(name)).As<CNodeType>();
}

/// count nodes of the type in a tree of fan-out 10 under top (breadth first, so every level
/// but the last is full); names repeat across parents, as they do in real trees.
void BuildTree(CNodeType* type, const CHandle& top, size_t count, const std::vector<CName>& names)
{
    std::vector<CHandle> parents{top};
    size_t made = 0;
    for (size_t p = 0; made < count; ++p)
    {
        for (size_t i = 0; i < 10 && made < count; ++i, ++made)
        {
            CHandle child = type->CreateNode(names[i]);
            child.As<CNode>()->SetParent(parents[p]);
            parents.push_back(std::move(child));
        }
    }
}

void Finish(benchmark::State& state)
{
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Made one by one under one parent in shuffled name order, then destroyed one by one in the
// order they were made (so from all over the sorted list), then the parent.
void RunUnderOneParent(benchmark::State& state, const char16_t* typeName)
{
    FreshEngineTypes();
    CNodeType* type = TypeNamed(typeName);
    CNodeType* group = TypeNamed(u"Group");
    const size_t count = static_cast<size_t>(state.range(0));
    const std::vector<CName> names = ShuffledNames(count);
    std::vector<CHandle> nodes;
    nodes.reserve(count);
    const auto round = [&] {
        CHandle parent = group->CreateNode(CName(u"flat"));
        parent.As<CNode>()->SetParent(GetRootNode());
        for (const CName& name : names)
        {
            nodes.push_back(type->CreateNode(name));
            nodes.back().As<CNode>()->SetParent(parent);
        }
        for (CHandle& node : nodes)
            DeleteNode(node);
        nodes.clear();
        DeleteNode(parent);
    };
    // One untimed round first, the same as the timed ones: the first touch of fresh pages (a
    // page fault each, dear on a virtual machine) would otherwise be charged to the single timed
    // round of the big cases.
    bool warm = false;
    for (auto _ : state)
    {
        if (!warm)
        {
            state.PauseTiming();
            warm = true;
            round();
            // The types anew, so that their lists give back the holders of the warm round's nodes
            // and the memory those held is free for the timed round too.
            FreshEngineTypes();
            type = TypeNamed(typeName);
            group = TypeNamed(u"Group");
            state.ResumeTiming();
        }
        round();
    }
    Finish(state);
}

void BM_ScaleTimeUnderOneParent(benchmark::State& state)
{
    RunUnderOneParent(state, u"Time");
}

// Input nodes register their event handlers on creation and remove them on destruction.
void BM_ScaleInputUnderOneParent(benchmark::State& state)
{
    RunUnderOneParent(state, u"Input");
}

void BM_ScaleTimeTree(benchmark::State& state)
{
    FreshEngineTypes();
    CNodeType* type = TypeNamed(u"Time");
    const size_t count = static_cast<size_t>(state.range(0));
    const std::vector<CName> names = ShuffledNames(10);
    bool warm = false; // an untimed first round, as above
    for (auto _ : state)
    {
        if (!warm)
        {
            state.PauseTiming();
            warm = true;
            CHandle top = TypeNamed(u"Group")->CreateNode(CName(u"warm"));
            top.As<CNode>()->SetParent(GetRootNode());
            BuildTree(type, top, count, names);
            DeleteNode(top);
            FreshEngineTypes();
            type = TypeNamed(u"Time");
            state.ResumeTiming();
        }
        CHandle top = TypeNamed(u"Group")->CreateNode(CName(u"tree"));
        top.As<CNode>()->SetParent(GetRootNode());
        BuildTree(type, top, count, names);
        DeleteNode(top);
    }
    Finish(state);
}

// Only the shutdown is timed: the types are registered and the tree built with the clock paused.
void BM_ScaleEngineShutdown(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const std::vector<CName> names = ShuffledNames(10);
    FreshEngineTypes();
    for (auto _ : state)
    {
        state.PauseTiming();
        EnsureEngineTypes();
        CHandle top = TypeNamed(u"Group")->CreateNode(CName(u"tree"));
        top.As<CNode>()->SetParent(GetRootNode());
        BuildTree(TypeNamed(u"Time"), top, count, names);
        top.Release();
        state.ResumeTiming();
        EngineShutdown();
        state.PauseTiming();
        DestroyRootNode();
        state.ResumeTiming();
    }
    Finish(state);
}

// One EngineFrame over count Time nodes under one parent; the frame's fixed cost is included.
void BM_ScaleEngineFrameTime(benchmark::State& state)
{
    FreshEngineTypes();
    const size_t count = static_cast<size_t>(state.range(0));
    const std::vector<CName> names = ShuffledNames(count);
    CHandle parent = CreateNode(CName(u"Group"), CName(u"frame"), GetRootNode());
    for (const CName& name : names)
        CreateNode(CName(u"Time"), name, parent);
    EngineFrame(); // the first frame partitions the new instance lists
    for (auto _ : state)
        EngineFrame();
    Finish(state);
    DeleteNode(parent);
}
// An array's copies losing their master, then the array going: only the teardown is timed. Each
// copy holds a link to the master and one to the array, so a search per leaving link would make
// this quadratic.
void BM_ScaleArrayTeardown(benchmark::State& state)
{
    EnsureEngineTypes();
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        CHandle master = CreateNode(CName(u"Group:File"), CName(u"ArrayMaster"), GetRootNode());
        CHandle array = CreateNode(CName(u"Tx:Array"), CName(u"Array"), GetRootNode());
        array.As<CTxArray>()->ArrayNodeProperty().SetNode(master);
        array.As<CTxArray>()->ArrayResolutionProperty().Set(U32X3{64, 64, count / 4096});
        state.counters["copies"] = static_cast<double>(array.As<CNode>()->GetChildCount());
        state.ResumeTiming();
        DeleteNode(master);
        DeleteNode(array);
    }
    Finish(state);
}
} // namespace

#define QOR_SCALE(bench) \
    BENCHMARK(bench)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity()->Unit(benchmark::kMillisecond)

QOR_SCALE(BM_ScaleTimeUnderOneParent);
QOR_SCALE(BM_ScaleTimeTree);
QOR_SCALE(BM_ScaleInputUnderOneParent);
QOR_SCALE(BM_ScaleEngineShutdown);
BENCHMARK(BM_ScaleEngineFrameTime)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleArrayTeardown)->RangeMultiplier(2)->Range(4096, 65536)->Complexity()->Unit(benchmark::kMillisecond);
// Growth pairs: the 1,000,000 case against the 10,000 one. The cases should grow as N or N log N;
// the aim is the N log N ideal (100 x log 10^6 / log 10^4 = 150) with half again as headroom, and
// for the teardown (65,536 against 4,096: 16 x 16 / 12) likewise.
QOR_BENCH_PAIR("Growth, Time under one parent", "BM_ScaleTimeUnderOneParent/1000000",
               "BM_ScaleTimeUnderOneParent/10000", 225);
QOR_BENCH_PAIR("Growth, Time tree", "BM_ScaleTimeTree/1000000", "BM_ScaleTimeTree/10000", 225);
QOR_BENCH_PAIR("Growth, Input under one parent", "BM_ScaleInputUnderOneParent/1000000",
               "BM_ScaleInputUnderOneParent/10000", 225);
QOR_BENCH_PAIR("Growth, engine shutdown", "BM_ScaleEngineShutdown/1000000", "BM_ScaleEngineShutdown/10000", 225);
QOR_BENCH_PAIR("Growth, engine frame", "BM_ScaleEngineFrameTime/1000000", "BM_ScaleEngineFrameTime/10000", 225);
// The frame's cost a node at 100,000 nodes within twice its cost at 1,000: 100 x 2.
QOR_BENCH_PAIR("Growth, engine frame per node", "BM_ScaleEngineFrameTime/100000", "BM_ScaleEngineFrameTime/1000", 200);
QOR_BENCH_PAIR("Growth, array teardown", "BM_ScaleArrayTeardown/65536", "BM_ScaleArrayTeardown/4096", 32);
