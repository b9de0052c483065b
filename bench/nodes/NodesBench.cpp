// Value, logic, timing and animation nodes against hand-written yardsticks on the same data, so
// that each figure reads as a ratio on one machine:
// - a frame of timer -> animator -> link chains against a loop doing wrap, key search, blend
//   and store;
// - a set taking in and giving back a subtree against std::set insert and erase of the same
//   node pointers;
// - a clone pool refreshed by tag against a loop over std::unordered_map.
#include "bench/support/Pairs.h"
#include "engine/core/ChangeStamp.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/animation/Animator.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/time/Timer.h"
#include "engine/nodes/value/Set.h"
#include "engine/nodes/value/ValueNode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr int kChains = 1000;
/// The keys of every animator (uniform timing), as a node file would give them.
const std::vector<float> kKeys = {0.0f, 10.0f, 4.0f, 12.0f, 2.0f};

std::u16string Numbered(const char16_t* stem, int64_t i)
{
    const std::string digits = std::to_string(i);
    return stem + std::u16string(digits.begin(), digits.end());
}

CHandle Make(const char16_t* type, const std::u16string& name, const CHandle& parent)
{
    return CreateNode(CName(type), CName(name.c_str(), static_cast<int32_t>(name.size())), parent);
}

/// The base types and the engine node types, registered once for the whole run.
void RegisterTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterBaseNodeTypes();
    for (const char16_t* name :
         {u"Time", u"Timer:Loop", u"F32:Animator", u"Animation:F32", u"F32", u"Set", u"Tx", u"Clone", u"Group:Clone"})
        RegisterNodeType(name, u"", FindEngineNodeFactory(name), true);
    RegisterNodeType(u"Tx:Clone", u"", FindEngineNodeFactory(u"Tx:Clone"), true, FindNodeType(CName(u"Clone")));
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    InstallNodesPassSteps();
}

/// "/System/Time", made once; every timer resolves its `Time` to it.
CTime* SystemTime()
{
    static CHandle time;
    if (!time.IsAlive())
    {
        CHandle system = Make(u"Group", u"System", GetRootNode());
        time = Make(u"Time", u"Time", system);
    }
    return time.As<CTime>();
}

// ---- Timer -> animator -> link ------------------------------------------------------------------

/// Durations spread so that the timers wrap at different frames.
float DurationOf(int i)
{
    return 1.0f + static_cast<float>(i % 7) * 0.25f;
}

/// count enabled `Timer:Loop`s, each holding an `F32:Animator` whose `Link` writes the `Value`
/// of an `F32` node beside it, under a new group "/Chains".
struct CChains
{
    CHandle group;
    std::vector<CTimerLoop*> timers;
    std::vector<CHandle> held;

    explicit CChains(int64_t count)
    {
        group = Make(u"Group", u"Chains", GetRootNode());
        for (int i = 0; i < count; ++i)
        {
            const std::u16string target = Numbered(u"Target", i);
            held.push_back(Make(u"F32", target, group));
            CHandle timer = Make(u"Timer:Loop", Numbered(u"Timer", i), group);
            CTimerLoop* loop = timer.As<CTimerLoop>();
            loop->DurationProperty().Set(DurationOf(i));
            CHandle animator = Make(u"F32:Animator", u"Animator", timer);
            CF32Animator* a = animator.As<CF32Animator>();
            a->DataProperty().Set(kKeys);
            const std::u16string link = u"/Chains/" + target + u".Value";
            const char16_t* links[] = {link.c_str()};
            a->LinkProperty().SetLinkTexts(links, 1);
            loop->SetState(kStateEnabled);
            timers.push_back(loop);
            held.push_back(timer);
        }
    }
    ~CChains()
    {
        timers.clear();
        held.clear();
        DeleteNode(group);
    }
};

/// The chains of a frame as the frame runs them: the time node steps, then the "Timer:Loop"
/// pass walks the timers (the frame runs the timer passes before "Time"; the order changes
/// only which frame's delta a timer sees).
void BM_TimerAnimatorLinkChains(benchmark::State& state)
{
    RegisterTypes();
    CTime* time = SystemTime();
    CChains chains(state.range(0));
    for (auto _ : state)
    {
        time->Step(kFrameSeconds);
        UpdateAllTimerLoop();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/// The same chains with each timer's update called one after another, without the pass's walk.
void BM_TimerAnimatorLinkChainsDirect(benchmark::State& state)
{
    RegisterTypes();
    CTime* time = SystemTime();
    CChains chains(state.range(0));
    for (auto _ : state)
    {
        time->Step(kFrameSeconds);
        for (CTimerLoop* timer : chains.timers)
            timer->Update();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/// The same chains by hand: wrap the position, find the key pair, blend, store.
void BM_TimerAnimatorLinkChainsByHand(benchmark::State& state)
{
    struct Chain
    {
        double position = 0.0;
        float duration = 1.0f;
    };
    std::vector<Chain> chains(static_cast<size_t>(state.range(0)));
    for (int i = 0; i < state.range(0); ++i)
        chains[static_cast<size_t>(i)].duration = DurationOf(i);
    std::vector<float> times(kKeys.size());
    for (size_t k = 0; k < times.size(); ++k)
        times[k] = static_cast<float>(k) / static_cast<float>(times.size() - 1);
    std::vector<float> targets(chains.size(), 0.0f);
    for (auto _ : state)
    {
        for (size_t i = 0; i < chains.size(); ++i)
        {
            Chain& chain = chains[i];
            chain.position += kFrameSeconds / chain.duration;
            chain.position -= std::floor(chain.position);
            const float cursor = static_cast<float>(chain.position);
            const size_t upper =
                static_cast<size_t>(std::upper_bound(times.begin(), times.end(), cursor) - times.begin());
            const size_t j = std::min(std::max<size_t>(upper, 1), times.size() - 1);
            const size_t k = j - 1;
            const float fraction = (cursor - times[k]) / (times[j] - times[k]);
            targets[i] = kKeys[k] + (kKeys[j] - kKeys[k]) * fraction;
        }
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- Sets ---------------------------------------------------------------------------------------

/// A tree of about count nodes below a new group: a root, then branches of 100 leaves.
CHandle MakeTree(int64_t count)
{
    CHandle root = Make(u"Group", u"Tree", GetRootNode());
    int64_t made = 1;
    for (int64_t b = 0; made < count; ++b)
    {
        CHandle branch = Make(u"Group", Numbered(u"B", b), root);
        ++made;
        for (int64_t i = 0; i < 100 && made < count; ++i, ++made)
            Make(u"Group", Numbered(u"L", i), branch);
    }
    return root;
}

void CollectPointers(CNode* node, std::vector<CNode*>& out)
{
    out.push_back(node);
    for (const CHandle& child : node->GetChildren())
        CollectPointers(child.As<CNode>(), out);
}

/// A set (no type filter, outside the tree) takes the whole subtree in, then gives it back.
void BM_SetAddAndRemoveSubtree(benchmark::State& state)
{
    RegisterTypes();
    CHandle tree = MakeTree(state.range(0));
    CHandle setNode = Make(u"Set", u"BenchSet", GetRootNode());
    CSet* set = setNode.As<CSet>();
    for (auto _ : state)
    {
        set->AddSubtree(tree);
        set->RemoveSubtree(tree);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    DeleteNode(setNode);
    DeleteNode(tree);
}

/// The same nodes' pointers into and out of a std::set, in walk order.
void BM_SetAddAndRemoveSubtreeStdSet(benchmark::State& state)
{
    RegisterTypes();
    CHandle tree = MakeTree(state.range(0));
    std::vector<CNode*> nodes;
    CollectPointers(tree.As<CNode>(), nodes);
    std::set<CNode*> set;
    for (auto _ : state)
    {
        for (CNode* node : nodes)
            set.insert(node);
        for (CNode* node : nodes)
            set.erase(node);
        benchmark::DoNotOptimize(set.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    DeleteNode(tree);
}

// ---- Clone pools --------------------------------------------------------------------------------

/// Ids of the rows a panel shows, not in pool order.
std::vector<int32_t> RowIds(int64_t rows)
{
    std::vector<int32_t> ids;
    for (int64_t i = 0; i < rows; ++i)
        ids.push_back(static_cast<int32_t>((i * 7919) % 100003));
    return ids;
}

/// One refresh as a panel makes it: a stamp, a clone acquired by tag and enabled per row, and
/// the untouched clones freed. The pool has shown these rows before, so each row finds its clone.
void BM_ClonePoolRefreshByTag(benchmark::State& state)
{
    RegisterTypes();
    CHandle poolNode = Make(u"Group:Clone", u"Pool", GetRootNode());
    CGroupClone* pool = poolNode.As<CGroupClone>();
    const std::vector<int32_t> ids = RowIds(state.range(0));
    auto refresh = [&] {
        const uint64_t stamp = NextChangeStamp();
        for (int32_t id : ids)
        {
            CNode* row = pool->AcquireByTag(id).As<CNode>();
            if (row->GetStateIndex() == kStateDisabled)
                row->SetState(kStateEnabled);
        }
        pool->DisableUntouched(stamp);
    };
    refresh();
    for (auto _ : state)
        refresh();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    DeleteNode(poolNode);
}

/// The same refresh by hand: rows found through a std::unordered_map by id, a touch stamp and
/// an in-use flag per row, and a pass freeing the rows not touched.
void BM_ClonePoolRefreshByTagByHand(benchmark::State& state)
{
    struct Row
    {
        uint64_t touched = 0;
        bool inUse = false;
    };
    const std::vector<int32_t> ids = RowIds(state.range(0));
    std::vector<Row> rows;
    rows.reserve(ids.size());
    std::unordered_map<int32_t, size_t> byId;
    uint64_t counter = 0;
    auto refresh = [&] {
        const uint64_t stamp = ++counter;
        for (int32_t id : ids)
        {
            auto found = byId.find(id);
            if (found == byId.end())
            {
                rows.emplace_back();
                found = byId.emplace(id, rows.size() - 1).first;
            }
            Row& row = rows[found->second];
            row.touched = ++counter;
            row.inUse = true;
        }
        for (Row& row : rows)
            if (row.inUse && row.touched < stamp)
                row.inUse = false;
    };
    refresh();
    for (auto _ : state)
    {
        refresh();
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
} // namespace

// 1,000 chains outgrow the caches; 100 fit, which shows the work apart from the memory misses.
BENCHMARK(BM_TimerAnimatorLinkChains)->Arg(kChains)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerAnimatorLinkChainsDirect)->Arg(kChains)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerAnimatorLinkChainsByHand)->Arg(kChains)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetAddAndRemoveSubtree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetAddAndRemoveSubtreeStdSet)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClonePoolRefreshByTag)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClonePoolRefreshByTagByHand)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);
QOR_BENCH_PAIR("Timer chains", "BM_TimerAnimatorLinkChains/1000", "BM_TimerAnimatorLinkChainsByHand/1000", 30.0);
QOR_BENCH_PAIR("Set taking in and giving back 10,000 nodes", "BM_SetAddAndRemoveSubtree/10000",
               "BM_SetAddAndRemoveSubtreeStdSet/10000", 10.0);
QOR_BENCH_PAIR("Clone pool refresh of 2,000 rows by tag", "BM_ClonePoolRefreshByTag/2000",
               "BM_ClonePoolRefreshByTagByHand/2000", 40.0);
