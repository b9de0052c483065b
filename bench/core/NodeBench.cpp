// Node tree costs: making and destroying many nodes, per-type walks, property access and path
// lookups in a large tree. Figures are per node (items_per_second) unless said otherwise.
#include "engine/core/Node.h"
#include "engine/core/NodeMemory.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/StringTable.h"
#include "engine/main/Engine.h"

#include "bench/support/Pairs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>
#include <malloc.h>
#include <string>
#include <vector>

namespace
{
constexpr int kNodeCount = 100000;

/// Grows the list to count names made by format from their index, interned once.
const std::vector<CName>& GrowNames(std::vector<CName>& names, size_t count, const char* format)
{
    while (names.size() < count)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, format, names.size());
        names.push_back(InternNameFromString(std::u16string(buffer, buffer + std::char_traits<char>::length(buffer))));
    }
    return names;
}

/// Names in sorted order, interned once, so that children arrive in name order as they mostly do.
const std::vector<CName>& Names(size_t count)
{
    static std::vector<CName> names;
    return GrowNames(names, count, "n%06zu");
}

CNodeType* GroupType()
{
    static bool registered = false;
    if (!registered)
    {
        RegisterBaseNodeTypes();
        registered = true;
    }
    return FindNodeType(CName(u"Group")).As<CNodeType>();
}

/// A tree of the given fan-out and depth under parent; answers the number of nodes made.
size_t BuildTree(CNodeType* type, const CHandle& parent, int fanOut, int depth)
{
    if (depth == 0)
        return 0;
    const std::vector<CName>& names = Names(static_cast<size_t>(fanOut));
    size_t made = 0;
    for (int i = 0; i < fanOut; ++i)
    {
        CHandle child = type->CreateNode(names[static_cast<size_t>(i)]);
        child.As<CNode>()->SetParent(parent);
        made += 1 + BuildTree(type, child, fanOut, depth - 1);
    }
    return made;
}

void BM_CreateAndDestroyUnderOneParent(benchmark::State& state)
{
    CNodeType* type = GroupType();
    const std::vector<CName>& names = Names(kNodeCount);
    for (auto _ : state)
    {
        CHandle parent = type->CreateNode(CName(u"flat"));
        parent.As<CNode>()->SetParent(GetRootNode());
        for (int i = 0; i < kNodeCount; ++i)
        {
            CHandle child = type->CreateNode(names[static_cast<size_t>(i)]);
            child.As<CNode>()->SetParent(parent);
        }
        DeleteNode(parent);
        type->Partition(); // dead entries are reused from the front again
    }
    state.SetItemsProcessed(state.iterations() * kNodeCount);
}
BENCHMARK(BM_CreateAndDestroyUnderOneParent)->Unit(benchmark::kMillisecond);

void BM_CreateAndDestroyTree(benchmark::State& state)
{
    CNodeType* type = GroupType();
    size_t made = 0;
    for (auto _ : state)
    {
        CHandle top = type->CreateNode(CName(u"tree"));
        top.As<CNode>()->SetParent(GetRootNode());
        made = BuildTree(type, top, 10, 5); // 111,110 nodes, five levels below the top
        DeleteNode(top);
        type->Partition();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * made));
}
BENCHMARK(BM_CreateAndDestroyTree)->Unit(benchmark::kMillisecond);

/// 100,000 live Group nodes in one flat list, a tenth of them Disabled.
struct CLiveNodes
{
    CLiveNodes()
    {
        CNodeType* type = GroupType();
        parent = type->CreateNode(CName(u"live"));
        parent.As<CNode>()->SetParent(GetRootNode());
        const std::vector<CName>& names = Names(kNodeCount);
        for (int i = 0; i < kNodeCount; ++i)
        {
            CHandle child = type->CreateNode(names[static_cast<size_t>(i)]);
            child.As<CNode>()->SetParent(parent);
            if (i % 10 == 0)
                child.As<CNode>()->SetState(kStateDisabled);
        }
        type->Partition();
    }
    CHandle parent;
};

CLiveNodes& LiveNodes()
{
    static CLiveNodes* nodes = new CLiveNodes();
    return *nodes;
}

void BM_WalkTypeClean(benchmark::State& state)
{
    LiveNodes();
    CNodeType* type = GroupType();
    uint64_t visited = 0;
    for (auto _ : state)
    {
        type->ForEachActiveInstance([&](CNode* node) { visited += node->GetTag() != 0; });
    }
    benchmark::DoNotOptimize(visited);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * type->GetInstances().size()));
}
BENCHMARK(BM_WalkTypeClean)->Unit(benchmark::kMicrosecond);

void BM_WalkTypeAfterDirtyPartition(benchmark::State& state)
{
    LiveNodes();
    CNodeType* type = GroupType();
    uint64_t visited = 0;
    for (auto _ : state)
    {
        type->MarkDirty();
        type->ForEachActiveInstance([&](CNode* node) { visited += node->GetTag() != 0; });
    }
    benchmark::DoNotOptimize(visited);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * type->GetInstances().size()));
}
BENCHMARK(BM_WalkTypeAfterDirtyPartition)->Unit(benchmark::kMicrosecond);

void BM_PropertyRead(benchmark::State& state)
{
    CHandle node = GroupType()->CreateNode(CName(u"reader"));
    node.As<CNode>()->SetParent(GetRootNode());
    CNode* n = node.As<CNode>();
    uint64_t sum = 0;
    for (auto _ : state)
    {
        sum += n->GetStateGlobalIndex();
        sum += n->DebugProperty().Get();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    DeleteNode(node);
}
BENCHMARK(BM_PropertyRead);

void BM_PropertyWrite(benchmark::State& state)
{
    CHandle node = GroupType()->CreateNode(CName(u"writer"));
    node.As<CNode>()->SetParent(GetRootNode());
    CNode* n = node.As<CNode>();
    bool value = false;
    for (auto _ : state)
    {
        value = !value;
        n->DebugProperty().SetBool(value); // owner callback, stamp, listener test
    }
    state.SetItemsProcessed(state.iterations());
    DeleteNode(node);
}
BENCHMARK(BM_PropertyWrite);

void BM_StateChangeOverSubtree(benchmark::State& state)
{
    // Disabling and enabling a parent runs StateGlobal down 1,000 children.
    CNodeType* type = GroupType();
    CHandle parent = type->CreateNode(CName(u"states"));
    parent.As<CNode>()->SetParent(GetRootNode());
    const std::vector<CName>& names = Names(1000);
    for (int i = 0; i < 1000; ++i)
        type->CreateNode(names[static_cast<size_t>(i)]).As<CNode>()->SetParent(parent);
    for (auto _ : state)
    {
        parent.As<CNode>()->SetState(kStateDisabled);
        parent.As<CNode>()->SetState(kStateEnabled);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
    DeleteNode(parent);
}
BENCHMARK(BM_StateChangeOverSubtree)->Unit(benchmark::kMicrosecond);

void BM_FindNodeFiveLevels(benchmark::State& state)
{
    // A 111,110-node tree (fan-out 10, five levels); one lookup per iteration.
    static CHandle top;
    if (!top.IsAlive())
    {
        CNodeType* type = GroupType();
        top = type->CreateNode(CName(u"find"));
        top.As<CNode>()->SetParent(GetRootNode());
        BuildTree(type, top, 10, 5);
    }
    const std::u16string text = u"/find/n000003/n000007/n000001/n000004/n000009";
    CNode* root = GetRootNode().As<CNode>();
    for (auto _ : state)
    {
        CName path(text.data(), static_cast<int32_t>(text.size()));
        benchmark::DoNotOptimize(FindNode(root, path, false).Get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindNodeFiveLevels);

// ---- Many `Input` nodes under one parent ------------------------------------------------------
// An `Input` is a heavier child than a Group: twelve properties and a "Control" handler of its
// own, which every one of them registers with the event registry, so the cost of a flat list
// shows wherever siblings, handlers or properties are kept in per-parent or per-name lists.

/// Names in name order at any count up to ten million ("i0000000", ...).
const std::vector<CName>& InputNames(size_t count)
{
    static std::vector<CName> names;
    return GrowNames(names, count, "i%07zu");
}

CNodeType* InputType()
{
    static CNodeType* type = [] {
        RegisterEngineNodeTypes();
        return FindNodeType(CName(u"Input")).As<CNodeType>();
    }();
    return type;
}

/// A parent under the root with count `Input` children made one by one, in name order.
CHandle MakeInputs(const char16_t* parentName, size_t count)
{
    CNodeType* type = InputType();
    const std::vector<CName>& names = InputNames(count);
    CHandle parent = GroupType()->CreateNode(CName(parentName));
    parent.As<CNode>()->SetParent(GetRootNode());
    for (size_t i = 0; i < count; ++i)
        type->CreateNode(names[i]).As<CNode>()->SetParent(parent);
    return parent;
}

/// Keeps freed node and heap memory in the process, so that a timed round reuses what an untimed
/// one touched: the first touch of fresh pages (a fault each, and large pages cleared and
/// compacted by the kernel) costs what the system's memory state says, not what the engine does,
/// and only the big cases would pay it.
void KeepMemory()
{
    SetNodeMemorySpareBlocks(UINT32_MAX);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

/// Tears down a parent made by MakeInputs and lets the types drop the dead nodes' entries.
void DestroyInputs(CHandle& parent)
{
    DeleteNode(parent);
    InputType()->Partition();
    GroupType()->Partition();
}

/// Making count `Input` nodes under one parent; an untimed round first, then the timed ones,
/// whose teardown is not timed.
void BM_CreateInputsUnderOneParent(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    KeepMemory();
    InputNames(count);
    CHandle warm = MakeInputs(u"inputs", count);
    DestroyInputs(warm);
    for (auto _ : state)
    {
        CHandle parent = MakeInputs(u"inputs", count);
        state.PauseTiming();
        DestroyInputs(parent);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CreateInputsUnderOneParent)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// A million nodes take seconds a round: one round each, the same case.
BENCHMARK(BM_CreateInputsUnderOneParent)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
// Linear is the ideal: a hundred times the nodes should cost a hundred times the time.
QOR_BENCH_PAIR("Input nodes under one parent, 1M against 10k (linear)",
               "BM_CreateInputsUnderOneParent/1000000/iterations:1", "BM_CreateInputsUnderOneParent/10000",
               100.0 * 1.5);

constexpr size_t kDestroyedInputs = 100000;

/// Destroying a parent of 100,000 `Input` children: DeleteNode of the parent alone. Making them
/// is not timed.
void BM_DestroyInputParent(benchmark::State& state)
{
    KeepMemory();
    InputNames(kDestroyedInputs);
    CHandle warm = MakeInputs(u"doomed", kDestroyedInputs);
    DestroyInputs(warm);
    for (auto _ : state)
    {
        state.PauseTiming();
        CHandle parent = MakeInputs(u"doomed", kDestroyedInputs);
        state.ResumeTiming();
        DeleteNode(parent);
        state.PauseTiming();
        InputType()->Partition();
        GroupType()->Partition();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDestroyedInputs));
}
BENCHMARK(BM_DestroyInputParent)->Unit(benchmark::kMillisecond);

/// The yardstick: the same tree torn down by hand, each child deleted on its own, last to first
/// (the order the parent's teardown takes), then the empty parent.
void BM_DestroyInputChildrenOneByOne(benchmark::State& state)
{
    KeepMemory();
    InputNames(kDestroyedInputs);
    CHandle warm = MakeInputs(u"doomed", kDestroyedInputs);
    DestroyInputs(warm);
    std::vector<CHandle> children;
    for (auto _ : state)
    {
        state.PauseTiming();
        CHandle parent = MakeInputs(u"doomed", kDestroyedInputs);
        children = parent.As<CNode>()->GetChildren();
        state.ResumeTiming();
        while (!children.empty())
        {
            DeleteNode(children.back());
            children.pop_back();
        }
        DeleteNode(parent);
        state.PauseTiming();
        InputType()->Partition();
        GroupType()->Partition();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDestroyedInputs));
}
BENCHMARK(BM_DestroyInputChildrenOneByOne)->Unit(benchmark::kMillisecond);
QOR_BENCH_PAIR("Destroying a parent of 100k Input nodes", "BM_DestroyInputParent", "BM_DestroyInputChildrenOneByOne",
               1.0);
} // namespace
