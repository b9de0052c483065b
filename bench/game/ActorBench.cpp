// What actors cost. A game minute of thinking for 1,000 and 10,000 rows, each holding three
// goals whose priorities differ by row, the best of which keeps one behaviour running on the row's
// stack, against a hand loop that does the same work on plain arrays: the three scores sorted into
// a candidate list, the best goal's behaviour compared with the stack's entry and its key, the
// behaviour asked again. And the frame-step pass over 10,000 looping animations against a hand
// loop that advances four channels an instance.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/render/skeleton/AnimationSkinning.h"
#include "engine/render/skeleton/SkeletonTexture.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/present/ComponentAnimation.h"
#include "game/sim/work/Work.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{
/// A game minute as the clock sends it: the minute, then its simulation step, over which the
/// actors spread their thinks.
void BenchMinute()
{
    BroadcastEntityEvent(kGameMessageMinute, nullptr);
    float step = 1.0f;
    BroadcastEntityEvent(kGameMessageStep, &step);
}

/// Three goals a row; the score of goal g for row r (the base weight times a priority that
/// depends on both, so that the best goal differs between rows).
constexpr uint32_t kBenchGoals = 3;
float BenchPriority(uint32_t goal, uint16_t row)
{
    return 0.1f + 0.25f * static_cast<float>((row * 7u + goal * 3u) % 4u);
}

/// A behaviour that keeps running while it is asked for.
class CBenchBehavior final : public CBehavior
{
public:
    explicit CBenchBehavior(const char16_t* name) : CBehavior(name, 16) {}
    BehaviorStatus Update(uint16_t, CEntity*, uint16_t) override { return kBehaviorStatusRunning; }
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }
};

/// One of the three goals: its step asks for the behaviour under the goal's own key.
class CBenchGoal final : public CGoal
{
public:
    explicit CBenchGoal(const char16_t* name) : CGoal(name) {}
    float ScoreWorker(uint16_t, CEntity&, uint16_t row) override { return BenchPriority(goal, row); }
    uint8_t Step(uint16_t, CEntity& actor, uint16_t row) override
    {
        CComponentActor* component = FindActor(&actor);
        const uint16_t id = component->FindOrCreateBehavior(row, *behavior, goal + 1);
        if (id == kNoInstanceId)
            return kBehaviorStatusNotPossible;
        return component->RunBehavior(row, *behavior, id, goal + 1);
    }
    uint32_t goal = 0;
    CBenchBehavior* behavior = nullptr;
};

CNode* MakeBenchPeople(const char16_t* name)
{
    return new CEntity(name);
}
CNode* MakeBenchGoal(const char16_t* name)
{
    return new CBenchGoal(name);
}
CNode* MakeBenchBehavior(const char16_t* name)
{
    return new CBenchBehavior(name);
}

void RegisterBenchTypes()
{
    static bool registered = false;
    if (registered)
        return;
    RegisterBaseNodeTypes();
    RegisterNodeType(u"Entity:Human:Alive", u"", &MakeBenchPeople, true);
    RegisterNodeType(u"Entity:Need:Nutrition", u"", &MakeBenchGoal, true);
    RegisterNodeType(u"Entity:Need:Sleep", u"", &MakeBenchGoal, true);
    RegisterNodeType(u"Entity:Need:Stamina", u"", &MakeBenchGoal, true);
    RegisterNodeType(u"Entity:Behavior:Bench", u"", &MakeBenchBehavior, true);
    registered = true;
}

/// rows people with an actor and a goal set, three goal entities with one goal a row, and the
/// behaviour they run; each row has thought once, so that its stack holds its best goal's
/// behaviour.
class CThinkWorld
{
public:
    explicit CThinkWorld(uint32_t rows) : m_Rows(rows)
    {
        RegisterBenchTypes();
        SetGameRandomSource([] { return 0.5f; });
        people = Make<CEntity>(u"Entity:Human:Alive", u"People", rows);
        actor.SetOwner(people);
        goals.SetOwner(people);
        behavior = Make<CBenchBehavior>(u"Entity:Behavior:Bench", u"Bench", rows);
        const char16_t* types[kBenchGoals] = {u"Entity:Need:Nutrition", u"Entity:Need:Sleep", u"Entity:Need:Stamina"};
        const char16_t* names[kBenchGoals] = {u"Hunger", u"Tiredness", u"Weariness"};
        for (uint32_t g = 0; g < kBenchGoals; ++g)
        {
            needs[g] = Make<CBenchGoal>(types[g], names[g], rows);
            needs[g]->goal = g;
            needs[g]->behavior = behavior;
        }
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        for (uint32_t r = 0; r < rows; ++r)
        {
            const uint16_t row = people->CreateInstance(kNoInstanceHandle, 0);
            for (CBenchGoal* need : needs)
                need->CreateFor(*people, row, 0);
        }
        // The first minute fills the stacks.
        BenchMinute();
    }
    ~CThinkWorld()
    {
        ReleaseCandidates(*people, 0);
        goals.SetOwner(nullptr);
        actor.SetOwner(nullptr);
        for (auto it = m_Nodes.rbegin(); it != m_Nodes.rend(); ++it)
            DeleteNode(*it);
        ClearEntityTypeTable();
        SetGameRandomSource(nullptr);
    }

    CEntity* people = nullptr;
    CComponentActor actor;
    CComponentGoalSet goals;
    CBenchBehavior* behavior = nullptr;
    std::array<CBenchGoal*, kBenchGoals> needs{};

private:
    template <class T>
    T* Make(const char16_t* type, const char16_t* name, uint32_t rows)
    {
        CHandle node = CreateNode(CName(type), CName(name), GetRootNode());
        m_Nodes.push_back(node);
        auto* entity = dynamic_cast<T*>(node.As<CNode>());
        entity->CountLimitProperty().Set(rows);
        entity->SetState(kStateEnabled);
        return entity;
    }

    uint32_t m_Rows;
    std::vector<CHandle> m_Nodes;
};

void ActorThinkMinute(benchmark::State& state)
{
    const uint32_t rows = static_cast<uint32_t>(state.range(0));
    CThinkWorld world(rows);
    if (world.actor.GetStack(world.people->GetUsedIds().front()).size() != 1)
    {
        state.SkipWithError("the first minute left no behaviour on the stack");
        return;
    }
    for (auto _ : state)
        BenchMinute();
    state.SetItemsProcessed(state.iterations() * rows);
}

/// The yardstick: per row the three scores sorted into a candidate list, each candidate linked to
/// the row on its goal's link list and unlinked at the end, the best one's behaviour and key put
/// on the plan and compared with the row's stack entry (the same, so it stays), asked again, and
/// the plan's keys committed to the row's key stack: the think's own steps on plain arrays.
void HandThinkMinute(benchmark::State& state)
{
    const uint32_t rows = static_cast<uint32_t>(state.range(0));
    CThinkWorld world(rows);
    CBenchBehavior& behavior = *world.behavior;
    std::vector<uint32_t> stack(rows);
    std::vector<uint64_t> keys(rows);
    std::vector<uint16_t> ids(world.people->GetUsedIds().begin(), world.people->GetUsedIds().end());
    for (uint16_t row : ids)
    {
        stack[row] = world.actor.GetStack(row).front();
        keys[row] = world.actor.GetKeyStack(row).front();
    }
    // Each goal row's watchers, as the entities keep them: the row's own link (its current goal)
    // is there already.
    std::array<std::vector<std::vector<uint32_t>>, kBenchGoals> links;
    for (auto& goalLinks : links)
        goalLinks.resize(rows);
    for (uint16_t row : ids)
        links[world.actor.GetKeyStack(row).front() - 1][row].push_back(world.people->GetInstanceHandle(row));
    std::array<float, kBenchGoals> scores{};
    std::array<uint32_t, kBenchGoals> order{};
    std::vector<uint32_t> pathHandles;
    std::vector<uint64_t> pathKeys;
    uint32_t kept = 0;
    for (auto _ : state)
    {
        for (uint16_t row : ids)
        {
            const uint32_t watcher = world.people->GetInstanceHandle(row);
            uint32_t count = 0;
            for (uint32_t g = 0; g < kBenchGoals; ++g)
            {
                const float score = kGoalBaseWeight + BenchPriority(g, row);
                uint32_t at = count;
                while (at > 0 && scores[at - 1] >= score)
                {
                    scores[at] = scores[at - 1];
                    order[at] = order[at - 1];
                    --at;
                }
                scores[at] = score;
                order[at] = g;
                ++count;
                std::vector<uint32_t>& list = links[g][row];
                list.insert(std::upper_bound(list.begin(), list.end(), watcher), watcher);
            }
            const uint64_t key = order[count - 1] + 1;
            const uint16_t id = HandleInstanceId(stack[row]);
            if (keys[row] == key && ResolveInstanceEntity(stack[row]) == &behavior)
            {
                pathHandles.push_back(stack[row]);
                pathKeys.push_back(key);
                behavior.Update(id, world.people, row);
                ++kept;
            }
            if (!pathHandles.empty() && pathHandles.back() == stack[row] && pathKeys.back() == keys[row])
                keys[row] = pathKeys.back();
            pathHandles.clear();
            pathKeys.clear();
            for (uint32_t c = 0; c < count; ++c)
            {
                std::vector<uint32_t>& list = links[order[c]][row];
                const auto at = std::lower_bound(list.begin(), list.end(), watcher);
                if (at != list.end() && *at == watcher)
                    list.erase(at);
            }
        }
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(ActorThinkMinute)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(HandThinkMinute)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
QOR_BENCH_PAIR("Actor think minute, 1,000 rows of three goals", "ActorThinkMinute/1000", "HandThinkMinute/1000", 3.0);
QOR_BENCH_PAIR("Actor think minute, 10,000 rows of three goals", "ActorThinkMinute/10000", "HandThinkMinute/10000",
               3.0);

// ---- The frame-step pass ----------------------------------------------------------------------

constexpr uint32_t kLoopRows = 10000;
/// A frame's step at a game minute a second and 60 frames a second.
constexpr float kFrameStep = 1.0f / 60.0f;

/// A goal that plays the looped "Stand" on its row.
class CBenchPlayGoal final : public CGoal
{
public:
    explicit CBenchPlayGoal(const char16_t* name) : CGoal(name) {}
    float ScoreWorker(uint16_t, CEntity&, uint16_t) override { return 1.0f; }
    uint8_t Step(uint16_t, CEntity& actor, uint16_t row) override
    {
        return CBehaviorAnimation::Play(*loop, actor, row, CName(u"Stand"), kNoInstanceHandle, CName(u""), FLT_MAX);
    }
    CEntityBehaviorAnimationLoop* loop = nullptr;
};

CNode* MakeBenchPlayGoal(const char16_t* name)
{
    return new CBenchPlayGoal(name);
}
CNode* MakeBenchLoop(const char16_t* name)
{
    return new CEntityBehaviorAnimationLoop(name);
}
CNode* MakeBenchSkeleton(const char16_t* name)
{
    return new CSkeletonTexture(name);
}
CNode* MakeBenchAnimation(const char16_t* name)
{
    return new CAnimationSkinningImage(name);
}

/// 10,000 people under "/Tarvion/Entity" with an actor, a goal set and the animation component,
/// each playing the looped "Stand" (a one-bone take of the definitions beside them, so long that
/// no cycle ends while the pass is measured) after one think.
class CLoopWorld
{
public:
    CLoopWorld()
    {
        RegisterBenchTypes();
        static bool registered = false;
        if (!registered)
        {
            RegisterNodeType(u"Entity:Need:Rest", u"", &MakeBenchPlayGoal, true);
            RegisterNodeType(u"Entity:Behavior:Animation:Loop", u"", &MakeBenchLoop, true);
            RegisterNodeType(u"Skeleton:Texture", u"", &MakeBenchSkeleton, true);
            RegisterNodeType(u"Animation:Skinning:Image", u"", &MakeBenchAnimation, true);
            registered = true;
        }
        SetGameRandomSource([] { return 0.5f; });
        m_Root = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/Entity"), GetRootNode());
        CNode* root = m_Root.As<CNode>();
        people = Make<CEntity>(u"Entity:Human:Alive", u"People");
        actor.SetOwner(people);
        goals.SetOwner(people);
        animation.SetOwner(people);
        loop = Make<CEntityBehaviorAnimationLoop>(u"Entity:Behavior:Animation:Loop", u"Loop");
        auto* goal = Make<CBenchPlayGoal>(u"Entity:Need:Rest", u"Rest");
        goal->loop = loop;
        auto* skeleton = CreateNodeAtPath(CName(u"Skeleton:Texture"), CName(u"Skeleton"), m_Root).As<CSkeletonTexture>();
        skeleton->BoneCountProperty().Set(1);
        auto* stand =
            CreateNodeAtPath(CName(u"Animation:Skinning:Image"), CName(u"Animation/Stand"), m_Root).As<CAnimationSkinning>();
        stand->SizeProperty().Set(U32X2{2, 2});
        stand->DurationProperty().Set(1.0e6f);
        stand->SetOwnReady(true);
        stand->SkeletonProperty().SetNode(skeleton->GetHandle());
        stand->RegisterWithSkeleton();
        static_cast<void>(root);
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        for (uint32_t r = 0; r < kLoopRows; ++r)
        {
            const uint16_t row = people->CreateInstance(kNoInstanceHandle, 0);
            goal->CreateFor(*people, row, 0);
        }
        BenchMinute();
        // The first steps take the animations in.
        for (int frame = 0; frame < 4; ++frame)
            Step();
    }
    ~CLoopWorld()
    {
        ReleaseCandidates(*people, 0);
        animation.SetOwner(nullptr);
        goals.SetOwner(nullptr);
        actor.SetOwner(nullptr);
        for (auto it = m_Nodes.rbegin(); it != m_Nodes.rend(); ++it)
            DeleteNode(*it);
        DeleteNode(m_Root);
        ClearEntityTypeTable();
        SetGameRandomSource(nullptr);
    }
    void Step()
    {
        float step = kFrameStep;
        loop->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    }

    CEntity* people = nullptr;
    CComponentActor actor;
    CComponentGoalSet goals;
    CComponentAnimation animation;
    CEntityBehaviorAnimationLoop* loop = nullptr;

private:
    template <class T>
    T* Make(const char16_t* type, const char16_t* name)
    {
        CHandle node = CreateNode(CName(type), CName(name), m_Root);
        m_Nodes.push_back(node);
        auto* entity = dynamic_cast<T*>(node.As<CNode>());
        entity->CountLimitProperty().Set(kLoopRows);
        entity->SetState(kStateEnabled);
        return entity;
    }

    CHandle m_Root;
    std::vector<CHandle> m_Nodes;
};

void AnimationLoopFrameStep(benchmark::State& state)
{
    CLoopWorld world;
    if (world.loop->GetActiveList().size() != kLoopRows)
    {
        state.SkipWithError("not every row plays its loop");
        return;
    }
    for (auto _ : state)
        world.Step();
    state.SetItemsProcessed(state.iterations() * kLoopRows);
}

/// The yardstick: four channels an instance on plain arrays, each used channel advanced by the
/// step times its rate with wrap-around, the fading channel's weight raised.
void HandChannelStep(benchmark::State& state)
{
    struct SChannels
    {
        std::array<uint32_t, 4> ids;
        std::array<float, 4> times;
        std::array<float, 4> weights;
    };
    std::vector<SChannels> rows(kLoopRows, SChannels{{0, ~0u, ~0u, ~0u}, {0, 0, 0, 0}, {1, 0, 0, 0}});
    const std::vector<float> rates = {1.0e-6f};
    for (auto _ : state)
    {
        for (SChannels& row : rows)
            for (uint32_t c = 0; c < 4; ++c)
            {
                if (row.ids[c] == ~0u)
                    break;
                const float t = row.times[c] + kFrameStep * rates[row.ids[c]];
                row.times[c] = t - std::floor(t);
                if (c > 0)
                    row.weights[c] = std::min(row.weights[c] + kFrameStep * 3.0f, 1.0f);
            }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kLoopRows);
}

BENCHMARK(AnimationLoopFrameStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(HandChannelStep)->Unit(benchmark::kMicrosecond);
QOR_BENCH_PAIR("Frame-step pass, 10,000 looping animations", "AnimationLoopFrameStep", "HandChannelStep", 2.0);
} // namespace
