// The people's actor: the labour window and fitness under "LaborAge", the leave thoughts, the
// faction found through the link or the memberships, letting go of a work group, the order of
// the idle choice, and the work group following the task worked on.
#include "game/sim/behavior/ActorHuman.h"

#include "game/app/SavedGame.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Stamina.h"
#include "tests/game/sim/creature/AgeTestSupport.h"
#include "tests/game/sim/work/WorkTestSupport.h"
#include "tests/support/EntityRecord.h"

namespace
{
/// The age scale of the fixture's people: g is measured in 60 years.
constexpr float kActorHumanTestAgeScale = 60.0f;
/// The middle of the working years for the stages 3, 15 and 45: 0.45 x 60 + 1.35.
constexpr float kActorHumanTestMiddle = 28.35f;

/// A local-map location that reports every row placed.
class CHumanTestPlacement final : public CComponent, public CInstancePlacement
{
public:
    CHumanTestPlacement() : CComponent(u"Location", 22, 20) {}
    bool IsPlaced(uint16_t) const override { return true; }
    uint32_t GetContainer(uint16_t) const override { return kNoInstanceHandle; }
};

/// A task's behaviour: it runs for as long as it is asked.
class CHumanTestWork final : public CBehavior
{
public:
    explicit CHumanTestWork(const char16_t* name) : CBehavior(name, 16) {}
    BehaviorStatus Update(uint16_t, CEntity*, uint16_t) override { return kBehaviorStatusRunning; }
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }
};

/// A goal that keeps its worker at the work behaviour and then answers what the test sets.
class CHumanTestTask final : public CGoal
{
public:
    explicit CHumanTestTask(const char16_t* name) : CGoal(name) {}
    float ScoreWorker(uint16_t, CEntity&, uint16_t) override { return 1.0f; }
    uint8_t Step(uint16_t, CEntity& actor, uint16_t row) override
    {
        CComponentActor* component = FindActor(&actor);
        const uint16_t id = component->FindOrCreateBehavior(row, *work, 3);
        const BehaviorStatus status = component->RunBehavior(row, *work, id, 3);
        return status != kBehaviorStatusRunning ? uint8_t(status) : answer;
    }
    CBehavior* work = nullptr;
    uint8_t answer = kBehaviorStatusRunning;
};

class ActorHumanTest : public AgeWorldTest
{
protected:
    void SetUp() override
    {
        AgeWorldTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Behavior:Stamina", u"", &CreateBehaviorNode<CEntityBehaviorStamina>, true);
        RegisterNodeType(u"Entity:Behavior:Sequence:Loop", u"", &CreateBehaviorNode<CEntityBehaviorSequenceLoop>, true);
        RegisterNodeType(u"Entity:Behavior:Meet", u"", &CreateBehaviorNode<CEntityBehaviorMeet>, true);
        RegisterNodeType(u"Entity:Behavior:Wander", u"", &CreateBehaviorNode<CEntityBehaviorWander>, true);
        RegisterNodeType(u"Entity:Behavior:TestWork", u"", &CreateNewNode<CHumanTestWork>, true);
        RegisterNodeType(u"Entity:Need:Sleep", u"", &CreateNewNode<CHumanTestTask>, true);
        RegisterNodeType(u"Entity:Work:Gather", u"", &CreateNewNode<CEntityWorkGather>, true);
        RegisterNodeType(u"Entity:Task:Gather", u"", &CreateNewNode<TAnyTargetTask<CEntityTaskGather>>, true);
        for (const auto& [type, path] : {std::pair{u"Entity:Behavior:Stamina", u"Behavior/Stamina"},
                                         std::pair{u"Entity:Behavior:Sequence:Loop", u"Behavior/Loop"},
                                         std::pair{u"Entity:Behavior:Meet", u"Behavior/Meet"},
                                         std::pair{u"Entity:Behavior:Wander", u"Behavior/Wander"},
                                         std::pair{u"Entity:Behavior:TestWork", u"Behavior/Work"}})
            Entity<CEntity>(type, path)->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Work = dynamic_cast<CBehavior*>(Def(u"Entity:Behavior:TestWork", u"Behavior/Work"));

        m_LeaveSick = Thought(u"Thought", u"LeaveSick");
        m_LeaveAge = Thought(u"Thought", u"LeaveAge");
        m_LaborAge = Thought(u"Policy", u"LaborAge");

        m_Faction = Entity<CEntityFaction>(u"Entity:Faction", u"Faction");
        Start(*m_Faction, {&m_FactionTraits});
        ASSERT_TRUE(m_Faction->IsInstanceLive(0)) << "a new game makes the player's people";

        m_People = Entity<CEntity>(u"Entity:Human:Alive", u"Human/Alive");
        m_People->CountLimitProperty().Set(8);
        m_Age.ScaleProperty().Set(kActorHumanTestAgeScale);
        m_Age.AgeStageProperty().Set(F32X3{3.0f, 15.0f, 45.0f});
        Start(*m_People, {&m_Placement, &m_Traits, &m_Actor, &m_Stamina, &m_Fitness, &m_Will, &m_Age, &m_Goals,
                          &m_FactionLink, &m_Members, &m_WorkLink});
        m_Task = Entity<CHumanTestTask>(u"Entity:Need:Sleep", u"Need/Sleep");
        m_Task->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Task->work = m_Work;
    }

    CEntityTrait* Thought(const char16_t* category, const std::u16string& name)
    {
        auto* trait = Entity<CEntityTrait>(u"Entity:Trait", std::u16string(category) + u"/List/" + name + u"/Entity");
        Def(u"Group:File", std::u16string(category) + u"/List/" + name);
        return trait;
    }

    /// A person of the faction at that age, fitness and will, rested.
    uint16_t Person(float age, float fitness, float will, bool ofFaction = true)
    {
        const uint16_t id = m_People->CreateInstance(kNoInstanceHandle, 0);
        m_Age.SetAgeLevel(id, age / kActorHumanTestAgeScale);
        m_Fitness.AddLevel(id, fitness - m_Fitness.GetLevel(id));
        m_Will.AddLevel(id, will - m_Will.GetLevel(id));
        m_Stamina.SetLevel(id, 1.0f);
        if (ofFaction)
            m_FactionLink.SetGroup(id, m_Faction->GetInstanceHandle(0));
        return id;
    }
    void SetLaborAge(float value) { SetTraitValue(m_Faction, 0, m_LaborAge, value, kNoInstanceHandle); }

    CEntityTrait* m_LeaveSick = nullptr;
    CEntityTrait* m_LeaveAge = nullptr;
    CEntityTrait* m_LaborAge = nullptr;
    CEntityFaction* m_Faction = nullptr;
    CComponentTrait m_FactionTraits;
    CEntity* m_People = nullptr;
    CBehavior* m_Work = nullptr;
    CHumanTestPlacement m_Placement;
    CComponentTrait m_Traits;
    CComponentActorHuman m_Actor;
    CComponentStamina m_Stamina;
    CComponentFitness m_Fitness;
    CComponentWill m_Will;
    CComponentAge m_Age;
    CComponentGoalSet m_Goals;
    CHumanTestTask* m_Task = nullptr;
    CComponentFactionLink m_FactionLink;
    CComponentMember m_Members;
    CComponentWork m_WorkLink;
};
} // namespace

TEST_F(ActorHumanTest, LaborAgeWidensTheWorkingYearsAndLowersTheFitnessAsked)
{
    struct Case
    {
        float laborAge;
        float years;
        float fitness;
        bool inWindow;
        bool fit;
    };
    // LaborAge 0: half a window of 0.2 x 60 = 12 years, fitness above 0.8; LaborAge 1: 30 years
    // and above 0.5.
    const Case cases[] = {
        {0.0f, 11.9f, 0.81f, true, true},   {0.0f, -11.9f, 0.81f, true, true}, {0.0f, 12.1f, 0.81f, false, true},
        {0.0f, -12.1f, 0.81f, false, true}, {0.0f, 0.0f, 0.79f, true, false},  {1.0f, 29.9f, 0.51f, true, true},
        {1.0f, 30.1f, 0.51f, false, true},  {1.0f, 0.0f, 0.49f, true, false},
    };
    for (const Case& c : cases)
    {
        SetLaborAge(c.laborAge);
        const uint16_t id = Person(kActorHumanTestMiddle + c.years, c.fitness, c.fitness);
        const CLaborCheck check = m_Actor.EvaluateLabor(id);
        EXPECT_EQ(check.faction, m_Faction->GetInstanceHandle(0));
        EXPECT_NEAR(check.m, 0.4f + 0.6f * c.laborAge, 1e-6f);
        EXPECT_EQ(check.inWindow, c.inWindow) << c.laborAge << " " << c.years;
        EXPECT_EQ(check.fit, c.fit) << c.laborAge << " " << c.fitness;
        m_People->DestroyInstance(id, nullptr, nullptr);
    }
}

TEST_F(ActorHumanTest, TheOldAndTheYoungWantToLeaveForTheirAgeAndTheUnfitForTheirHealth)
{
    SetLaborAge(0.0f);
    struct Case
    {
        const char* what;
        float years;
        float fitness;
        float sick;
        float age;
    };
    const Case cases[] = {
        {"fit and of age", 0.0f, 0.9f, 0.0f, 0.0f},
        {"unfit and of age", 0.0f, 0.5f, 1.0f, 0.0f},
        {"too old, however unfit", 20.0f, 0.1f, 0.0f, 0.75f},
        {"too young", -20.0f, 0.9f, 0.0f, 0.25f},
    };
    for (const Case& c : cases)
    {
        const uint16_t id = Person(kActorHumanTestMiddle + c.years, c.fitness, c.fitness);
        // Thoughts left from before are rewritten, whatever their key.
        SetTraitValue(m_People, id, m_LeaveSick, 0.5f, 7);
        SetTraitValue(m_People, id, m_LeaveAge, 0.5f, 7);
        m_Actor.CheckLabor(id);
        EXPECT_FLOAT_EQ(GetTraitValue(m_People, id, m_LeaveSick), c.sick) << c.what;
        EXPECT_FLOAT_EQ(GetTraitValue(m_People, id, m_LeaveAge), c.age) << c.what;
        if (c.sick == 0.0f)
        {
            EXPECT_FALSE(HasTrait(m_People, id, m_LeaveSick)) << c.what;
        }
        m_People->DestroyInstance(id, nullptr, nullptr);
    }
}

TEST_F(ActorHumanTest, APersonWithoutAFactionNeitherWorksNorWantsToLeaveAndOneIsFoundThroughTheMemberships)
{
    const uint16_t id = Person(kActorHumanTestMiddle + 25.0f, 0.1f, 0.1f, false);
    m_Actor.CheckLabor(id);
    EXPECT_EQ(m_Actor.EvaluateLabor(id).faction, kNoInstanceHandle);
    EXPECT_FALSE(HasTrait(m_People, id, m_LeaveAge));
    EXPECT_FALSE(HasTrait(m_People, id, m_LeaveSick));

    // Joined as the people's groups join members, so that their end lets the person go.
    m_Faction->GetGroup().AddMember(0, m_People->GetInstanceHandle(id));
    m_Actor.CheckLabor(id);
    EXPECT_EQ(m_Actor.EvaluateLabor(id).faction, m_Faction->GetInstanceHandle(0));
    EXPECT_FLOAT_EQ(GetTraitValue(m_People, id, m_LeaveAge), 0.75f);

    // The people's end takes them off the lists.
    m_Faction->DestroyInstance(0, nullptr, nullptr);
    EXPECT_TRUE(m_Members.GetGroups(id)->empty());
    EXPECT_EQ(m_FactionLink.GetGroup(id), kNoInstanceHandle);
}

TEST_F(ActorHumanTest, WorkingTimeFollowsTheDaylightAndThePolicy)
{
    EXPECT_FALSE(CEntityFaction::IsLaborTime(0.65f, 0.0f));
    EXPECT_TRUE(CEntityFaction::IsLaborTime(0.66f, 0.0f));
    EXPECT_TRUE(CEntityFaction::IsLaborTime(0.11f, 1.0f));
    EXPECT_FALSE(CEntityFaction::IsLaborTime(0.09f, 1.0f));
    // No local map: no daylight, no working time.
    m_Faction->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_FALSE(m_Faction->GetLaborTime());
}

TEST_F(ActorHumanTest, AnIdlePersonRestsWhenTiredMeetsOthersAndWandersWhenBusyBelow)
{
    const uint16_t id = Person(kActorHumanTestMiddle, 0.9f, 0.9f);

    // Tired: the rest in place comes before anything else that runs.
    m_Stamina.SetLevel(id, 0.1f);
    m_Actor.Think(id);
    EXPECT_EQ(m_Actor.GetLastIdleStep(), 2u);
    ASSERT_FALSE(m_Actor.GetStack(id).empty());
    EXPECT_NE(dynamic_cast<CEntityBehaviorStamina*>(ResolveInstanceEntity(m_Actor.GetStack(id).front())), nullptr);

    // Rested, with an empty stack: everything before meeting is tried, pray too since the person
    // stands on the map, but no speech without Charisma.
    const uint16_t other = Person(kActorHumanTestMiddle, 0.9f, 0.9f);
    m_Actor.Think(other);
    const uint32_t tried = m_Actor.GetIdleStepsTried();
    for (const uint32_t step : {2u, 5u, 6u, 8u})
        EXPECT_NE(tried & (1u << step), 0u) << step;
    EXPECT_EQ(tried & (1u << 7), 0u);

    // A task's behaviour still runs at the bottom of the stack while its goal gives up: the
    // person wanders rather than meets.
    const uint16_t busy = Person(kActorHumanTestMiddle, 0.9f, 0.9f);
    ASSERT_NE(HandleInstanceId(CTask::GetOrCreateFor(*m_Task, *m_People, busy, 0)), kNoInstanceId);
    m_Actor.Think(busy);
    ASSERT_FALSE(m_Actor.GetStack(busy).empty());
    EXPECT_EQ(ResolveInstanceEntity(m_Actor.GetStack(busy).front()), m_Work);
    m_Task->answer = kBehaviorStatusNotPossible;
    m_Actor.Think(busy);
    EXPECT_EQ(m_Actor.GetIdleStepsTried() & (1u << 8), 0u);
    EXPECT_NE(m_Actor.GetIdleStepsTried() & (1u << 9), 0u);
}

TEST_F(ActorHumanTest, TheWorkGroupFollowsTheTaskAndThoseWhoCannotWorkLeaveALocalGroup)
{
    auto* groups = Entity<CEntity>(u"Entity:Work:Gather", u"Work/Gather");
    CComponentTaskSet tasks;
    Start(*groups, {&tasks});
    auto* gathering = Entity<TAnyTargetTask<CEntityTaskGather>>(u"Entity:Task:Gather", u"Task/Gather");
    gathering->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint32_t first = groups->GetInstanceHandle(groups->CreateInstance(kNoInstanceHandle, 0));
    const uint32_t second = groups->GetInstanceHandle(groups->CreateInstance(kNoInstanceHandle, 0));
    const uint16_t task = gathering->CreateFor(*groups, HandleInstanceId(second), 0);
    ASSERT_NE(task, kNoInstanceId);

    const uint16_t id = Person(kActorHumanTestMiddle, 0.9f, 0.9f);
    m_WorkLink.SetGroup(id, first);
    // The think's goal is the second group's task: the person moves to that group.
    InsertCandidate(*m_People, id, gathering->GetInstanceHandle(task), 1.0f);
    m_Actor.UpdateWorkGroup(id);
    ReleaseCandidates(*m_People, id);
    EXPECT_EQ(m_WorkLink.GetGroup(id), second);

    // No task now: a group of the local map is kept.
    m_Actor.UpdateWorkGroup(id);
    EXPECT_EQ(m_WorkLink.GetGroup(id), second);

    // Unfit: the person leaves a group that is not out on the region map.
    m_Fitness.AddLevel(id, 0.3f - m_Fitness.GetLevel(id));
    m_Actor.CheckLabor(id);
    EXPECT_EQ(m_WorkLink.GetGroup(id), kNoInstanceHandle);

    // A group's end clears the link; a membership stands in for an unset link.
    m_WorkLink.SetGroup(id, first);
    groups->DestroyInstance(HandleInstanceId(first), nullptr, nullptr);
    EXPECT_EQ(m_WorkLink.GetStoredGroup(id), kNoInstanceHandle);
    // The stand-in is found along the first memberships: out of the people, the group is first.
    m_FactionLink.SetGroup(id, kNoInstanceHandle);
    ASSERT_TRUE(m_Members.AddGroup(id, second));
    EXPECT_EQ(m_WorkLink.GetGroup(id), second);
}

TEST_F(ActorHumanTest, MembershipsAndLinksKeepTheirGroupsThroughASaveAndADamagedRecordLoadsEmpty)
{
    const uint16_t id = Person(kActorHumanTestMiddle, 0.9f, 0.9f);
    const uint32_t faction = m_Faction->GetInstanceHandle(0);
    ASSERT_TRUE(m_Members.AddGroup(id, faction));
    InstallStreamForms();
    const std::vector<uint8_t> record = SaveEntityRecord(*m_People);
    ASSERT_TRUE(LoadEntityRecord(*m_People, record, kSavedGameVersion));
    ASSERT_NE(m_Members.GetGroups(id), nullptr);
    EXPECT_EQ(*m_Members.GetGroups(id), std::vector<uint32_t>{faction});
    EXPECT_EQ(m_FactionLink.GetStoredGroup(id), faction);

    // A list of more groups than anyone belongs to is a damaged record.
    CVectorWriter writer;
    std::vector<std::vector<uint32_t>> lists(1, std::vector<uint32_t>(300, faction));
    WriteVectorList32(writer, lists);
    m_Members.OnEvent(kGameMessageClear, nullptr);
    CMemoryReader reader(writer.data.data(), writer.data.size());
    CStreamFormReadScope scope;
    SetSavedGameReadVersion(kSavedGameVersion);
    ClearSavedGameReadFailure();
    m_Members.OnEvent(kGameMessageRead, &reader);
    EXPECT_TRUE(HasSavedGameReadFailed());
    SetSavedGameReadVersion(0);
    EXPECT_EQ(m_Log.Take(u"the saved memberships are damaged"), 1u);
    EXPECT_TRUE(m_Members.GetGroups(0)->empty());
    ClearSavedGameReadFailure();
}
