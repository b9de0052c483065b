// The expedition goal's trip: jobs kept at the smaller limit (and a full task entity ending the
// step), "MemberLack", the stay at the target (far, near, and near for a game hour), a disbanded
// party turning home and being removed there, the stays in the saved record, and a party whose
// walks are refused giving up rather than searching for good.
#include "tests/game/sim/work/ExpeditionTestSupport.h"

#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/faction/FactionAI.h"

#include "tests/support/VectorWriter.h"

#include <cstring>

namespace
{
class TripTest : public ExpeditionTest
{
protected:
    uint16_t Goal(uint16_t party, uint8_t state)
    {
        const uint16_t goal = m_RaidGoals->GetOrCreateFor(*m_Raiders, party, kNoInstanceHandle);
        if (goal != kNoInstanceId)
            m_RaidGoals->SetStepState(goal, state);
        return goal;
    }
    uint32_t Listed(uint16_t party) { return m_RaidGoals->CountTripTasks(*m_Raiders, party, false); }
};
} // namespace

TEST_F(TripTest, JobsFollowTheSmallerLimitMemberLackFollowsTheFilledJobsAndAFullTaskEntityEndsTheStep)
{
    const uint16_t party = Party(*m_Raiders);
    ASSERT_NE(party, kNoInstanceId);
    const uint16_t goal = Goal(party, 0);
    ASSERT_NE(goal, kNoInstanceId);
    CEntityTrait* lack = Trait(u"MemberLack");
    ASSERT_EQ(m_Raiders->GetGroupWork().GetJobLimit(), 21u);

    m_Raiders->GetGroupWork().SetJobCount(party, 4);
    EXPECT_EQ(m_RaidGoals->Step(goal, *m_Raiders, party), 0);
    EXPECT_EQ(m_RaidGoals->GetStepState(goal), 17);
    EXPECT_EQ(Listed(party), 4u);
    EXPECT_TRUE(HasTrait(m_RaidGoals, goal, lack)) << "no job filled";

    m_Raiders->GetTaskSet().SetBooked(party, 3);
    m_RaidGoals->Step(goal, *m_Raiders, party);
    EXPECT_TRUE(HasTrait(m_RaidGoals, goal, lack));
    m_Raiders->GetTaskSet().SetBooked(party, 4);
    m_RaidGoals->Step(goal, *m_Raiders, party);
    EXPECT_FALSE(HasTrait(m_RaidGoals, goal, lack));
    EXPECT_EQ(m_RaidGoals->GetStepState(goal), 17) << "the jobs' workers are not ready yet";

    // 30 asked, JobLimit 21 allowed, and the task entity holds only 16: the step still ends.
    m_Raiders->GetGroupWork().SetJobCount(party, 30);
    EXPECT_EQ(m_RaidGoals->Step(goal, *m_Raiders, party), 0);
    EXPECT_EQ(Listed(party), 16u);
    m_Raiders->GetGroupWork().SetJobCount(party, 2);
    m_RaidGoals->Step(goal, *m_Raiders, party);
    EXPECT_EQ(Listed(party), 2u);

    // Every worker ready: the party packs up and sets out.
    for (uint32_t i = 0; i < m_Raiders->GetTaskSet().GetJobCount(party); ++i)
        m_RaidTasks->SetGoalState(HandleInstanceId(m_Raiders->GetTaskSet().GetJob(party, i)), 17);
    m_RaidGoals->Step(goal, *m_Raiders, party);
    EXPECT_NE(m_RaidGoals->GetStepState(goal), 17);
    EXPECT_EQ(m_Raiders->GetRegionLocation().GetContainer(party), kNoInstanceHandle) << "the party left home";
}

TEST_F(TripTest, APartyFarFromItsTargetActsAtOnceANearOneAfterAGameHour)
{
    const uint16_t party = Party(*m_Raiders);
    ASSERT_NE(party, kNoInstanceId);
    m_Raiders->GetRegionLocation().SetContainer(party, kNoInstanceHandle);
    m_Raiders->GetRegionLocation().SetPosition(party, 12.5f, 12.5f, 0.0f, 0.0f);
    ASSERT_NE(m_RaidTasks->CreateFor(*m_Raiders, party, kNoInstanceHandle), kNoInstanceId);
    CComponentLocationMove& there = m_Others->GetLocation();

    // Ten cells off: "Arrive", the arrival, and home.
    there.SetPosition(m_OtherPeople, 22.5f, 12.5f, 0.0f, 0.0f);
    const uint16_t goal = Goal(party, 5);
    EXPECT_EQ(m_RaidGoals->Step(goal, *m_Raiders, party), 0);
    EXPECT_EQ(m_RaidGoals->GetStepState(goal), 6);

    // Two cells off with a job listed: the party stays while its members act ...
    there.SetPosition(m_OtherPeople, 14.5f, 12.5f, 0.0f, 0.0f);
    m_RaidGoals->SetStepState(goal, 5);
    m_RaidGoals->SetStayMinutes(goal, 0.0f);
    for (int minute = 0; minute < 59; ++minute)
        m_RaidGoals->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_RaidGoals->Step(goal, *m_Raiders, party), 0);
    EXPECT_EQ(m_RaidGoals->GetStepState(goal), 5);
    // ... and after a game hour there acts and turns home as from farther off.
    m_RaidGoals->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_RaidGoals->GetStayMinutes(goal), 60.0f);
    m_RaidGoals->Step(goal, *m_Raiders, party);
    EXPECT_EQ(m_RaidGoals->GetStepState(goal), 6);

    // The stays come back with the save.
    CVectorWriter writer;
    m_RaidGoals->OnEvent(kGameMessageWrite, &writer, kNoInstanceHandle);
    m_RaidGoals->SetStayMinutes(goal, 3.0f);
    SetSavedGameReadVersion(kExpeditionStayVersion);
    CMemoryReader reader(writer.data.data(), writer.data.size());
    m_RaidGoals->OnEvent(kGameMessageRead, &reader, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_RaidGoals->GetStayMinutes(goal), 60.0f);
    // An older save has no stays: every party starts its stay anew.
    SetSavedGameReadVersion(kExpeditionStayVersion - 1);
    CMemoryReader older(writer.data.data(), writer.data.size());
    m_RaidGoals->OnEvent(kGameMessageRead, &older, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_RaidGoals->GetStayMinutes(goal), 0.0f);
    SetSavedGameReadVersion(0);
}

TEST_F(TripTest, APartyDisbandedOnTheWayTurnsHomeUnpacksAndIsRemovedThere)
{
    const uint16_t party = Party(*m_Raiders);
    ASSERT_NE(party, kNoInstanceId);
    m_Raiders->GetRegionLocation().SetContainer(party, kNoInstanceHandle);
    m_Raiders->GetRegionLocation().SetPosition(party, 12.5f, 12.5f, 0.0f, 0.0f);
    const uint16_t goal = RunTrip(*m_Raiders, *m_RaidGoals, party, 2);
    ASSERT_NE(goal, kNoInstanceId);
    m_Raiders->GetDisband().RequestDisband(party);
    ASSERT_TRUE(m_Raiders->GetDisband().IsRequested(party));

    // Back home within a step or two (the stay at the target answers running once).
    uint8_t status = 0;
    for (int step = 0; step < 3 && status == 0; ++step)
        status = m_RaidGoals->Step(goal, *m_Raiders, party);
    EXPECT_EQ(status, 2) << "the trip is over";
    EXPECT_TRUE(!m_Raiders->IsInstanceLive(party) || m_Raiders->GetActor().IsDeathPending(party))
        << "removed at home, its death kept for its actor's think";
    EXPECT_EQ(Listed(party), 0u) << "the jobs were withdrawn";

    // A party without a target never gathers: it goes home and ends.
    const uint16_t lost = Party(*m_Raiders);
    ASSERT_NE(lost, kNoInstanceId);
    m_Raiders->SetTarget(lost, kNoInstanceHandle);
    const uint16_t lostGoal = Goal(lost, 0);
    EXPECT_EQ(m_RaidGoals->Step(lostGoal, *m_Raiders, lost), 2);
    EXPECT_EQ(Listed(lost), 0u);
}

// Without routes every walk is refused, as toward a people across water: the party turns home
// after its first refusal, with one line saying so, and the refusal on the way home counts as
// home. Before, the follow searched again at every step and the party stayed in state 2 for good.
TEST_F(TripTest, APartyWhoseWalkIsRefusedGivesUpTheTripAndCountsAsHome)
{
    RegisterNodeType(u"Entity:Behavior:Follow", u"", &CreateBehaviorNode<CEntityBehaviorFollow>, true);
    RegisterNodeType(u"Entity:Behavior:Goto", u"", &CreateBehaviorNode<CEntityBehaviorGoto>, true);
    ASSERT_NE(MakeEntity<CEntityBehaviorFollow>(u"Entity:Behavior:Follow", u"Behavior/Follow", 16), nullptr);
    ASSERT_NE(MakeEntity<CEntityBehaviorGoto>(u"Entity:Behavior:Goto", u"Behavior/Goto", 16), nullptr);
    const uint16_t party = Party(*m_Raiders);
    ASSERT_NE(party, kNoInstanceId);
    m_Raiders->GetRegionLocation().SetContainer(party, kNoInstanceHandle);
    m_Raiders->GetRegionLocation().SetPosition(party, 12.5f, 12.5f, 0.0f, 0.0f);
    m_Others->GetLocation().SetPosition(m_OtherPeople, 22.5f, 12.5f, 0.0f, 0.0f);
    ASSERT_NE(m_RaidTasks->CreateFor(*m_Raiders, party, kNoInstanceHandle), kNoInstanceId);
    const uint16_t goal = RunTrip(*m_Raiders, *m_RaidGoals, party, 2);
    ASSERT_NE(goal, kNoInstanceId);

    // The actor's thinks step the goal, as in play: each finds its follow again on the stack.
    for (int think = 0; think < 8 && m_RaidGoals->GetStepState(goal) != 7; ++think)
        m_Raiders->GetActor().Think(party);
    ASSERT_TRUE(m_RaidGoals->IsInstanceLive(goal));
    EXPECT_EQ(m_RaidGoals->GetStepState(goal), 7) << "the party gave up and counts as home";
    EXPECT_EQ(Listed(party), 0u) << "the jobs were withdrawn";
    EXPECT_EQ(m_Raiders->GetRegionLocation().GetContainer(party), m_Faction->GetInstanceHandle(0))
        << "taken into the player's people";
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(kLogInfo, u"finds no way to its target"), 1u);
    EXPECT_LE(m_Log.Count(kLogInfo, u"finds no way home"), 1u);
}
