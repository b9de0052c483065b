// Node tree costs: making and destroying many nodes, per-type walks, property access and path
// lookups in a large tree. Figures are per node (items_per_second) unless said otherwise.
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/StringTable.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr int kNodeCount = 100000;

/// Names in sorted order, interned once, so that children arrive in name order as they mostly do.
const std::vector<CName>& Names(size_t count)
{
    static std::vector<CName> names;
    while (names.size() < count)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "n%06zu", names.size());
        names.push_back(InternNameFromString(std::u16string(buffer, buffer + std::char_traits<char>::length(buffer))));
    }
    return names;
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
} // namespace
