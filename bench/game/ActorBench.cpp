// What actors cost. A game minute of thinking for 1,000 and 10,000 rows, each holding three
// goals whose priorities differ by row, the best of which keeps one behaviour running on the row's
// stack, against a hand loop that does the same work on plain arrays: the three scores sorted into
// a candidate list, the best goal's behaviour compared with the stack's entry and its key, the
// behaviour asked again. And the frame-step pass over 10,000 looping animations against a hand
// loop that advances four channels an instance.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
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
    float GetPriority(uint16_t, CEntity&, uint16_t row) override { return BenchPriority(goal, row); }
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
        BroadcastEntityEvent(kGameMessageMinute, nullptr);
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
        BroadcastEntityEvent(kGameMessageMinute, nullptr);
    state.SetItemsProcessed(state.iterations() * rows);
}

/// The yardstick: per row the three scores sorted into a candidate list, the best one's
/// behaviour and key compared with the row's stack entry (the same, so it stays) and asked again.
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
    std::array<float, kBenchGoals> scores{};
    std::array<uint32_t, kBenchGoals> order{};
    uint32_t kept = 0;
    for (auto _ : state)
    {
        for (uint16_t row : ids)
        {
            uint32_t count = 0;
            for (uint32_t g = 0; g < kBenchGoals; ++g)
            {
                const float score = kGoalBaseWeight * BenchPriority(g, row);
                uint32_t at = count;
                while (at > 0 && scores[at - 1] > score)
                {
                    scores[at] = scores[at - 1];
                    order[at] = order[at - 1];
                    --at;
                }
                scores[at] = score;
                order[at] = g;
                ++count;
            }
            const uint64_t key = order[count - 1] + 1;
            const uint16_t id = HandleInstanceId(stack[row]);
            if (keys[row] == key && ResolveInstanceEntity(stack[row]) == &behavior)
            {
                behavior.Update(id, world.people, row);
                ++kept;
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
} // namespace
