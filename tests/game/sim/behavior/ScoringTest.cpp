// The scoring of goals and tasks: equal scores, the favoured current goal, priority 0, the
// worker's looks at other groups and other tasks with the random table's values, the area,
// workplace, same-kind and job-value factors, the current goal's validity and the workplace's
// worker count.
#include "tests/game/sim/behavior/ActorTestSupport.h"

#include <cfloat>

TEST_F(ActorTest, EqualScoresRunTheFirstInsertedFirstAndPriorityZeroNever)
{
    NewGame();
    const uint16_t row = Person();
    const uint32_t first = GoalFor(m_Hunger, row, 2.0f);
    const uint32_t second = GoalFor(m_Sleep, row, 2.0f);
    const uint32_t never = GoalFor(m_Sleep, row, 0.0f);
    std::vector<uint32_t> order;
    m_Hunger->onStep = [&](uint16_t id, CEntity&, uint16_t) -> uint8_t {
        order.push_back(m_Hunger->GetInstanceHandle(id));
        return kBehaviorStatusNotPossible;
    };
    m_Sleep->onStep = [&](uint16_t id, CEntity&, uint16_t) -> uint8_t {
        order.push_back(m_Sleep->GetInstanceHandle(id));
        return kBehaviorStatusNotPossible;
    };
    m_Actor.Think(row);
    // The set lists the newer goal first (equal keys), so it is collected, and runs, first.
    EXPECT_EQ(order, (std::vector<uint32_t>{second, first}));
    (void)never;
}

TEST_F(ActorTest, GoalScoresFavourTheCurrentGoal)
{
    NewGame();
    const uint16_t row = Person();
    const uint32_t current = GoalFor(m_Hunger, row, 3.0f);
    GoalFor(m_Sleep, row, 5.0f);
    // The hunger runs once (the sleep answers 3): it becomes the current goal.
    m_Hunger->onStep = [](uint16_t, CEntity&, uint16_t) -> uint8_t { return kBehaviorStatusRunning; };
    m_Actor.Think(row);
    ASSERT_EQ(m_Actor.GetStoredGoal(row), current);
    CollectGoals(*m_People, row, *m_People, row, current);
    // The test goals weigh nothing of their own: the scores are the priorities.
    EXPECT_EQ(GetCandidateScores(), (std::vector<float>{5.0f, 6.0f}));
    EXPECT_EQ(GetCandidateGoals().back(), current);
    ReleaseCandidates(*m_People, row);
}

namespace
{
/// A worker, two work groups each offering one task, and an area.
class ScoringTest : public ActorTest
{
protected:
    void SetUp() override
    {
        ActorTest::SetUp();
        m_Builders = Make(u"Entity:Work:Build", u"Work/Build");
        m_Gatherers = Make(u"Entity:Work:Gather", u"Work/Gather");
        m_Farms = Make(u"Entity:Area:Farm", u"Area/Farm");
        m_Build = MakeAs<CTestTask>(u"Entity:Task:Build", u"Task/Build");
        m_Gather = MakeAs<CTestTask>(u"Entity:Task:Gather", u"Task/Gather");
        Attach(m_BuildSet, m_Builders);
        Attach(m_GatherSet, m_Gatherers);
        Attach(m_FarmSet, m_Farms);
        Attach(m_WorkLink, m_People);
        Attach(m_Members, m_People);
        NewGame();
        m_Worker = Person();
        m_Builder = m_Builders->CreateInstance(kNoInstanceHandle, 0);
        m_Gatherer = m_Gatherers->CreateInstance(kNoInstanceHandle, 0);
        m_Farm = m_Farms->CreateInstance(kNoInstanceHandle, 0);
    }

    uint32_t TaskOf(CTestTask* tasks, CEntity& owner, uint16_t ownerId, float priority)
    {
        const uint16_t id = tasks->CreateFor(owner, ownerId, 0);
        tasks->priority[id] = priority;
        return tasks->GetInstanceHandle(id);
    }
    /// The score the worker gives the offering instance's tasks now (0 when none was scored).
    float ScoreOf(CEntity& offering, uint16_t id)
    {
        const bool found = SeekTaskForWorker(*m_People, m_Worker, offering, id);
        const float score = found && !GetCandidateScores().empty() ? GetCandidateScores().back() : 0.0f;
        ReleaseCandidates(*m_People, m_Worker);
        return score;
    }
    void Draws(std::vector<float> values)
    {
        ActorTestRandomValues() = std::move(values);
        ActorTestRandomCursor() = 0;
    }

    CProbeEntity* m_Builders = nullptr;
    CProbeEntity* m_Gatherers = nullptr;
    CProbeEntity* m_Farms = nullptr;
    CTestTask* m_Build = nullptr;
    CTestTask* m_Gather = nullptr;
    CTestTaskSet m_BuildSet;
    CTestTaskSet m_GatherSet;
    CTestTaskSet m_FarmSet;
    CTestGroupLink m_WorkLink{kComponentKindWorkLink};
    CTestGroupLink m_OwnerLink{kComponentKindOwnerLink};
    CTestMembers m_Members;
    uint16_t m_Worker = 0;
    uint16_t m_Builder = 0;
    uint16_t m_Gatherer = 0;
    uint16_t m_Farm = 0;
};
} // namespace

TEST_F(ScoringTest, AWorkerWithAGroupLooksAtOtherGroupsInTwoPercent)
{
    TaskOf(m_Build, *m_Builders, m_Builder, 1.0f);
    TaskOf(m_Gather, *m_Gatherers, m_Gatherer, 1.0f);
    // No group: every group is looked at, without a draw.
    Draws({});
    EXPECT_GT(ScoreOf(*m_Gatherers, m_Gatherer), 0.0f);
    EXPECT_EQ(ActorTestRandomCursor(), 0u);

    m_WorkLink.groups[m_Worker] = m_Builders->GetInstanceHandle(m_Builder);
    struct SCase
    {
        float draw;
        bool looks;
    };
    for (const SCase& c : {SCase{0.01f, true}, SCase{0.02f, true}, SCase{0.021f, false}, SCase{0.9f, false}})
    {
        Draws({c.draw});
        EXPECT_EQ(ScoreOf(*m_Gatherers, m_Gatherer) > 0.0f, c.looks) << c.draw;
        EXPECT_EQ(ActorTestRandomCursor(), 1u);
        Draws({});
        EXPECT_GT(ScoreOf(*m_Builders, m_Builder), 0.0f) << "its own group needs no draw";
        EXPECT_EQ(ActorTestRandomCursor(), 0u);
    }
}

TEST_F(ScoringTest, TaskScoresTakeTheAreaWorkplaceKindAndJobFactors)
{
    const uint32_t build = TaskOf(m_Build, *m_Builders, m_Builder, 4.0f);
    m_BuildSet.priority = 2.0f;
    // score = s + 1000 x (x x 0.1 + 1)
    const float base = 1000.0f * (2.0f * 0.1f + 1.0f);
    EXPECT_FLOAT_EQ(ScoreOf(*m_Builders, m_Builder), 4.0f + base);

    // Owned by an area: twice the task's part.
    m_FarmSet.priority = 2.0f;
    TaskOf(m_Gather, *m_Farms, m_Farm, 4.0f);
    EXPECT_FLOAT_EQ(ScoreOf(*m_Farms, m_Farm), 8.0f + base);

    // A job value a > 0 multiplies by 2 + a.
    m_Build->jobValue[HandleInstanceId(build)] = 0.5f;
    EXPECT_FLOAT_EQ(ScoreOf(*m_Builders, m_Builder), 10.0f + base);
    m_Build->jobValue.clear();

    // Priority 0 is never a candidate.
    m_Build->priority[HandleInstanceId(build)] = 0.0f;
    EXPECT_EQ(ScoreOf(*m_Builders, m_Builder), 0.0f);
}

TEST_F(ScoringTest, TheCurrentTaskIsFavouredAndOthersAreLookedAtInTwentyPercent)
{
    // A worker that runs the build task: its labour check finds it through the builders.
    struct CLaborActor : public CComponentActor
    {
        CProbeEntity* builders = nullptr;
        uint16_t builder = 0;
        void CheckLabor(uint16_t row) override { SeekTaskForWorker(*GetOwnerEntity(), row, *builders, builder); }
    };
    const uint32_t build = TaskOf(m_Build, *m_Builders, m_Builder, 4.0f);
    const uint32_t other = TaskOf(m_Gather, *m_Builders, m_Builder, 4.0f);
    m_Build->onStep = [](uint16_t, CEntity&, uint16_t) -> uint8_t { return kBehaviorStatusRunning; };
    m_Actor.SetOwner(nullptr);
    CLaborActor labor;
    labor.builders = m_Builders;
    labor.builder = m_Builder;
    labor.SetOwner(m_People);
    labor.OnEvent(kGameMessageCreate, nullptr);
    // Both score 4 + 1200; the build task went in first and runs first.
    labor.Think(m_Worker);
    EXPECT_EQ(labor.GetStoredGoal(m_Worker), build);
    EXPECT_EQ(labor.GetWorkplace(m_Worker), m_Builders->GetInstanceHandle(m_Builder))
        << "a work group is the workplace without counting workers";
    EXPECT_EQ(m_BuildSet.GetBooked(m_Builder), 0u);
    EXPECT_FALSE(m_Build->HasFreePlace(HandleInstanceId(build))) << "a worker pursues it";

    // Scoring again: the current task's x is 2.5 times; the other task needs a draw of 0.2 at
    // most, and then gets the workplace factor 1.5.
    struct SCase
    {
        float draw;
        bool otherScored;
    };
    for (const SCase& c : {SCase{0.2f, true}, SCase{0.21f, false}})
    {
        Draws({c.draw});
        EXPECT_TRUE(SeekTaskForWorker(*m_People, m_Worker, *m_Builders, m_Builder));
        const std::vector<uint32_t>& goals = GetCandidateGoals();
        const std::vector<float>& scores = GetCandidateScores();
        ASSERT_EQ(goals.size(), c.otherScored ? 2u : 1u) << c.draw;
        EXPECT_EQ(goals.back(), build);
        // Same task kind as the current goal (x 1.25), owned by the workplace (x 1.5), x x 2.5.
        EXPECT_FLOAT_EQ(scores.back(), 4.0f * 1.25f * 1.5f + 1000.0f * (2.5f * 0.1f + 1.0f));
        if (c.otherScored)
        {
            EXPECT_FLOAT_EQ(scores.front(), 4.0f * 1.5f + 1000.0f * (0.1f + 1.0f)) << HandleInstanceId(other);
        }
        EXPECT_EQ(ActorTestRandomCursor(), 1u) << "one draw, for the other task";
        ReleaseCandidates(*m_People, m_Worker);
    }
    labor.SetOwner(nullptr);
    m_Actor.SetOwner(m_People);
}

TEST_F(ScoringTest, AnAreaWorkplaceCountsItsWorkersAndATaskOutsideTheGroupsIsDropped)
{
    struct CLaborActor : public CComponentActor
    {
        CProbeEntity* farms = nullptr;
        uint16_t farm = 0;
        bool seeks = true;
        void CheckLabor(uint16_t row) override
        {
            if (seeks)
                SeekTaskForWorker(*GetOwnerEntity(), row, *farms, farm);
        }
    };
    CTestGroupLink& owners = m_OwnerLink;
    Attach(owners, m_Farms);
    const uint32_t gather = TaskOf(m_Gather, *m_Farms, m_Farm, 1.0f);
    m_Gather->onStep = [](uint16_t, CEntity&, uint16_t) -> uint8_t { return kBehaviorStatusRunning; };
    m_Actor.SetOwner(nullptr);
    CLaborActor labor;
    labor.farms = m_Farms;
    labor.farm = m_Farm;
    labor.SetOwner(m_People);
    labor.OnEvent(kGameMessageCreate, nullptr);

    // The farm belongs to the builders, and the worker too: the task stays valid.
    owners.groups[m_Farm] = m_Builders->GetInstanceHandle(m_Builder);
    m_Members.groups[m_Worker] = {m_Builders->GetInstanceHandle(m_Builder)};
    labor.Think(m_Worker);
    EXPECT_EQ(labor.GetStoredGoal(m_Worker), gather);
    EXPECT_EQ(labor.GetWorkplace(m_Worker), m_Farms->GetInstanceHandle(m_Farm));
    EXPECT_EQ(m_FarmSet.GetBooked(m_Farm), 1u);
    EXPECT_TRUE(labor.IsGoalValid(m_Worker));
    labor.Think(m_Worker);
    EXPECT_EQ(m_FarmSet.GetBooked(m_Farm), 1u) << "counted once";

    // The worker leaves the group: the goal is dropped at the next think with its count.
    m_Members.groups[m_Worker].clear();
    EXPECT_FALSE(labor.IsGoalValid(m_Worker));
    labor.seeks = false;
    labor.Think(m_Worker);
    EXPECT_EQ(labor.GetStoredGoal(m_Worker), kNoInstanceHandle);
    EXPECT_EQ(labor.GetWorkplace(m_Worker), kNoInstanceHandle);
    EXPECT_EQ(m_FarmSet.GetBooked(m_Farm), 0u);
    EXPECT_EQ(m_Gather->dropped, std::vector<uint16_t>{}) << "dropped as invalid, not handed over";
    EXPECT_TRUE(m_Gather->HasFreePlace(HandleInstanceId(gather)));
    labor.SetOwner(nullptr);
    m_Actor.SetOwner(m_People);
    m_FarmSet.SetBooked(m_Farm, 0);
}

TEST_F(ScoringTest, AnInactiveTaskIsDestroyedAndTheLoopGoesOn)
{
    const uint32_t first = TaskOf(m_Build, *m_Builders, m_Builder, 1.0f);
    const uint32_t second = TaskOf(m_Gather, *m_Builders, m_Builder, 2.0f);
    // The first task is met: scoring destroys it and still scores the second.
    m_Build->inactive.insert(HandleInstanceId(first));
    EXPECT_TRUE(SeekTaskForWorker(*m_People, m_Worker, *m_Builders, m_Builder));
    EXPECT_EQ(GetCandidateGoals(), std::vector<uint32_t>{second});
    ReleaseCandidates(*m_People, m_Worker);
    EXPECT_FALSE(m_Build->IsInstanceLive(HandleInstanceId(first)));
    m_BuildSet.vacancy = false;
    EXPECT_EQ(ScoreOf(*m_Builders, m_Builder), 0.0f) << "no vacancy, no task";
}
