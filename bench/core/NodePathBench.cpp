// FindNode on a five-step path in a tree of about 100,000 nodes (ten children per node, five
// levels: 111,110 nodes), absolute and relative, and through a Reference node. Each step is one
// binary search among ten siblings, so the cost should be a few hundred nanoseconds at most and
// should not grow with the tree. The yardstick is the same walk done by hand with FindChild, which
// shows what the path parsing and the Reference test add.
#include "bench/support/Pairs.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/Reference.h"
#include "engine/core/StringTable.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
constexpr int kBranching = 10;
constexpr int kLevels = 5;

// The tree is built once, under /PathBench, and kept for every run.
CNode* BenchTree()
{
    static CNode* top = [] {
        RegisterBaseNodeTypes();
        RegisterReferenceNodeTypes();
        CHandle made = CreateNode(CName(u"Group"), CName(u"PathBench"), GetRootNode());
        std::vector<CHandle> level{made};
        for (int depth = 0; depth < kLevels; ++depth)
        {
            std::vector<CHandle> next;
            next.reserve(level.size() * kBranching);
            for (const CHandle& parent : level)
                for (int i = 0; i < kBranching; ++i)
                {
                    const std::u16string name{u'N', static_cast<char16_t>(u'0' + i)};
                    next.push_back(CreateNode(CName(u"Group"), InternNameFromString(name), parent));
                }
            level.swap(next);
        }
        // A Reference beside the tree that shows its first branch.
        CHandle ref = CreateNode(CName(u"Reference"), CName(u"Ref"), GetRootNode());
        ref.As<CReference>()->ReferenceNodeProperty().SetLinkText(u"/PathBench/N3");
        return made.As<CNode>();
    }();
    return top;
}

void BM_FindNodeAbsolute(benchmark::State& state)
{
    CNode* top = BenchTree();
    const CName path(u"/PathBench/N3/N7/N1/N5/N9");
    for (auto _ : state)
    {
        CName view = path;
        benchmark::DoNotOptimize(FindNode(top, view, false).Get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FindNodeRelative(benchmark::State& state)
{
    CNode* top = BenchTree();
    const CName path(u"N3/N7/N1/N5/N9");
    for (auto _ : state)
    {
        CName view = path;
        benchmark::DoNotOptimize(FindNode(top, view, false).Get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FindNodeThroughReference(benchmark::State& state)
{
    BenchTree();
    const CName path(u"/Ref/N7/N1/N5/N9");
    for (auto _ : state)
    {
        CName view = path;
        benchmark::DoNotOptimize(FindNode(nullptr, view, false).Get());
    }
    state.SetItemsProcessed(state.iterations());
}

// The same five binary searches without the path: the floor for FindNode.
void BM_FindChildByHand(benchmark::State& state)
{
    CNode* top = BenchTree();
    const CName names[] = {InternName(u"N3"), InternName(u"N7"), InternName(u"N1"), InternName(u"N5"),
                           InternName(u"N9")};
    for (auto _ : state)
    {
        CNode* node = top;
        for (const CName& name : names)
            node = node->FindChild(name).As<CNode>();
        benchmark::DoNotOptimize(node);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FindNodeAbsolute);
BENCHMARK(BM_FindNodeRelative);
BENCHMARK(BM_FindNodeThroughReference);
BENCHMARK(BM_FindChildByHand);
QOR_BENCH_PAIR("FindNode, five steps", "BM_FindNodeAbsolute", "BM_FindChildByHand", qor_bench::kNoAim);
}
