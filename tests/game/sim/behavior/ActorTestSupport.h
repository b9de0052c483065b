// What the actor's tests share: a people entity with an actor and a goal set, fixture goals,
// tasks and behaviours whose answers a test sets, task sets and groups for the workers' scoring,
// the stand, wait and destroy behaviours, and a random table whose values a test lays out.
#pragma once

#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/work/Work.h"
#include "tests/game/entity/EntityTestSupport.h"

#include <functional>
#include <map>
#include <set>

/// An actor whose hooks note each row's thinks, in order.
class CTestActor final : public CComponentActor
{
public:
    bool MayPursueGoals(uint16_t row) override
    {
        thinks.push_back(row);
        if (onThink)
            onThink(row);
        return true;
    }
    bool ChooseIdle(uint16_t) override { return idle; }

    std::vector<uint16_t> thinks;
    std::function<void(uint16_t)> onThink;
    bool idle = true;
};

/// A behaviour whose update and cancel answers the test sets.
class CTestBehavior final : public CBehavior
{
public:
    explicit CTestBehavior(const char16_t* name) : CBehavior(name, 64) {}

    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t row) override
    {
        ++updates;
        return onUpdate ? onUpdate(id, actor, row) : kBehaviorStatusRunning;
    }
    bool Cancel(uint16_t id, CEntity*, uint16_t) override
    {
        ++cancels;
        return onCancel ? onCancel(id) : true;
    }

    int updates = 0;
    int cancels = 0;
    std::function<BehaviorStatus(uint16_t, CEntity*, uint16_t)> onUpdate;
    std::function<bool(uint16_t)> onCancel;
};

/// A goal (or, as TBase = CTask, a task) whose priority, step and job value the test sets.
template <class TBase>
class TTestOwned final : public TBase
{
public:
    explicit TTestOwned(const char16_t* name) : TBase(name) {}

    bool IsStillValid(uint16_t id) override { return inactive.count(id) == 0; }
    float ScoreWorker(uint16_t id, CEntity&, uint16_t) override
    {
        const auto at = priority.find(id);
        return at != priority.end() ? at->second : 0.0f;
    }
    uint8_t Step(uint16_t id, CEntity& actor, uint16_t row) override
    {
        steps.push_back(id);
        return onStep ? onStep(id, actor, row) : uint8_t(kBehaviorStatusNotPossible);
    }
    float GetJobValue(uint16_t id, CEntity&, uint16_t) override
    {
        const auto at = jobValue.find(id);
        return at != jobValue.end() ? at->second : 0.0f;
    }
    void ResetGoalState(uint16_t id) override
    {
        dropped.push_back(id);
        TBase::ResetGoalState(id);
    }

    std::map<uint16_t, float> priority;
    std::map<uint16_t, float> jobValue;
    std::vector<uint16_t> steps;
    std::vector<uint16_t> dropped;
    std::set<uint16_t> inactive;
    std::function<uint8_t(uint16_t, CEntity&, uint16_t)> onStep;
};
using CTestGoal = TTestOwned<CGoal>;
using CTestTask = TTestOwned<CTask>;

/// A task set (kind 16) whose priority and vacancy the test sets, so that the scoring can be
/// read without the priority walk and the vacancy rules (TaskSetTest covers those).
class CTestTaskSet final : public CComponentTaskSet
{
public:
    float ComputePriority(uint16_t) override { return priority; }
    bool HasVacancyFor(uint16_t, CEntity&, uint16_t) override { return vacancy; }

    float priority = 1.0f;
    bool vacancy = true;
};

/// A link component (the work link, the owner link) that answers a set group per instance.
class CTestGroupLink final : public CComponent, public CInstanceGroupLink
{
public:
    explicit CTestGroupLink(uint32_t kind) : CComponent(u"Link", kind, kind) {}
    uint32_t GetGroup(uint16_t id) const override
    {
        const auto at = groups.find(id);
        return at != groups.end() ? at->second : kNoInstanceHandle;
    }
    std::map<uint16_t, uint32_t> groups;
};

/// The membership component (kind 14): a set list of groups per instance.
class CTestMembers final : public CComponent, public CInstanceGroupList
{
public:
    CTestMembers() : CComponent(u"Member", kComponentKindMember, kComponentKindMember) {}
    const std::vector<uint32_t>* GetGroups(uint16_t id) const override
    {
        const auto at = groups.find(id);
        return at != groups.end() ? &at->second : nullptr;
    }
    std::map<uint16_t, std::vector<uint32_t>> groups;
};

template <class TNode>
CNode* CreateActorTestNode(const char16_t* name)
{
    return new TNode(name);
}

/// The values the game's random table hands out, in order (0.5 once they are used up).
inline std::vector<float>& ActorTestRandomValues()
{
    static std::vector<float> values;
    return values;
}
inline size_t& ActorTestRandomCursor()
{
    static size_t cursor = 0;
    return cursor;
}

class ActorTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        InstallStreamForms();
        RegisterNodeType(u"Entity:Behavior:Stand", u"", &CreateActorTestNode<CEntityBehaviorStand>, true);
        RegisterNodeType(u"Entity:Behavior:Wait", u"", &CreateActorTestNode<CEntityBehaviorWait>, true);
        RegisterNodeType(u"Entity:Behavior:Destroy", u"", &CreateActorTestNode<CEntityBehaviorDestroy>, true);
        RegisterNodeType(u"Entity:Behavior:TestA", u"", &CreateActorTestNode<CTestBehavior>, true);
        RegisterNodeType(u"Entity:Behavior:TestB", u"", &CreateActorTestNode<CTestBehavior>, true);
        RegisterNodeType(u"Entity:Need:Nutrition", u"", &CreateActorTestNode<CTestGoal>, true);
        RegisterNodeType(u"Entity:Need:Sleep", u"", &CreateActorTestNode<CTestGoal>, true);
        RegisterNodeType(u"Entity:Task:Build", u"", &CreateActorTestNode<CTestTask>, true);
        RegisterNodeType(u"Entity:Task:Gather", u"", &CreateActorTestNode<CTestTask>, true);
        RegisterNodeType(u"Entity:Work:Build", u"", &CreateProbe, true);
        RegisterNodeType(u"Entity:Work:Gather", u"", &CreateProbe, true);
        RegisterNodeType(u"Entity:Area:Farm", u"", &CreateProbe, true);
        ActorTestRandomValues().clear();
        ActorTestRandomCursor() = 0;
        SetGameRandomSource([] {
            const size_t at = ActorTestRandomCursor()++;
            return at < ActorTestRandomValues().size() ? ActorTestRandomValues()[at] : 0.5f;
        });

        m_People = Make(u"Entity:Human:Alive", u"People");
        m_People->CountLimitProperty().Set(16);
        m_Actor.SetOwner(m_People);
        m_Goals.SetOwner(m_People);
        m_Stand = MakeAs<CEntityBehaviorStand>(u"Entity:Behavior:Stand", u"Behavior/Stand");
        m_Wait = MakeAs<CEntityBehaviorWait>(u"Entity:Behavior:Wait", u"Behavior/Wait");
        m_Destroy = MakeAs<CEntityBehaviorDestroy>(u"Entity:Behavior:Destroy", u"Behavior/Destroy");
        m_A = MakeAs<CTestBehavior>(u"Entity:Behavior:TestA", u"Behavior/A");
        m_B = MakeAs<CTestBehavior>(u"Entity:Behavior:TestB", u"Behavior/B");
        m_Hunger = MakeAs<CTestGoal>(u"Entity:Need:Nutrition", u"Need/Nutrition");
        m_Sleep = MakeAs<CTestGoal>(u"Entity:Need:Sleep", u"Need/Sleep");
    }

    void TearDown() override
    {
        ReleaseCandidates(*m_People, 0);
        for (CComponent* component : m_Attached)
            component->SetOwner(nullptr);
        m_Goals.SetOwner(nullptr);
        m_Actor.SetOwner(nullptr);
        SetGameRandomSource(nullptr);
        EntityTest::TearDown();
    }

    template <class T>
    T* MakeAs(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Nodes.push_back(node);
        auto* entity = dynamic_cast<T*>(node.As<CNode>());
        if (entity != nullptr)
            entity->SetState(kStateEnabled);
        return entity;
    }

    /// Attaches a component for the test's length.
    void Attach(CComponent& component, CEntityBase* owner)
    {
        component.SetOwner(owner);
        m_Attached.push_back(&component);
    }

    /// Game message 1 to every entity: a new game.
    void NewGame() { BroadcastEntityEvent(kGameMessageCreate, nullptr); }
    void Minute() { BroadcastEntityEvent(kGameMessageMinute, nullptr); }
    void Step(float minutes) { BroadcastEntityEvent(kGameMessageStep, &minutes); }

    uint16_t Person() { return m_People->CreateInstance(kNoInstanceHandle, 0); }
    /// A goal of the entity for the person, with a priority.
    uint32_t GoalFor(CTestGoal* goals, uint16_t person, float priority)
    {
        const uint16_t id = goals->CreateFor(*m_People, person, 0);
        goals->priority[id] = priority;
        return goals->GetInstanceHandle(id);
    }
    /// Makes a goal's step start the behaviour under a key that the test may change.
    void StepRuns(CTestGoal* goals, CTestBehavior* behavior, uint64_t& key, uint8_t answer = kBehaviorStatusRunning)
    {
        goals->onStep = [this, behavior, &key, answer](uint16_t, CEntity&, uint16_t row) -> uint8_t {
            const uint16_t id = m_Actor.FindOrCreateBehavior(row, *behavior, key);
            if (id == kNoInstanceId)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus status = m_Actor.RunBehavior(row, *behavior, id, key);
            return status != kBehaviorStatusRunning ? uint8_t(status) : answer;
        };
    }

    CProbeEntity* m_People = nullptr;
    CTestActor m_Actor;
    CComponentGoalSet m_Goals;
    CEntityBehaviorStand* m_Stand = nullptr;
    CEntityBehaviorWait* m_Wait = nullptr;
    CEntityBehaviorDestroy* m_Destroy = nullptr;
    CTestBehavior* m_A = nullptr;
    CTestBehavior* m_B = nullptr;
    CTestGoal* m_Hunger = nullptr;
    CTestGoal* m_Sleep = nullptr;
    std::vector<CComponent*> m_Attached;
};
