// Raids: who may join and how the raiders score, the party's share of its job limit (also with
// a limit of 0), the raider's steps as the trip moves on, and the attack: the loot, the people's
// offer and fear, and the raider's wounds.
#include "tests/game/sim/work/ExpeditionTestSupport.h"

#include <cmath>

namespace
{
class RaidTest : public ExpeditionTest
{
protected:
    void SetUp() override
    {
        ExpeditionTest::SetUp();
        m_PeopleTraits.SetOwner(m_People);
        m_PeopleTraits.OnEvent(kGameMessageCreate, nullptr);
    }
    void TearDown() override
    {
        m_PeopleTraits.SetOwner(nullptr);
        ExpeditionTest::TearDown();
    }
    /// A raid job of a party at home whose weapons lie within reach.
    uint16_t Job(uint16_t party)
    {
        const uint16_t job = m_RaidTasks->CreateFor(*m_Raiders, party, kNoInstanceHandle);
        if (job != kNoInstanceId)
            SetTraitValue(m_RaidTasks, job, Trait(u"ToolAvailable"), 1.0f, kToolAvailableKey);
        return job;
    }
    CComponentTrait m_PeopleTraits;
};
} // namespace

TEST_F(RaidTest, EligibleRaidersScoreByFitnessAndOthersNotAtAll)
{
    const uint16_t party = Party(*m_Raiders);
    ASSERT_NE(party, kNoInstanceId);
    const uint16_t job = Job(party);
    ASSERT_NE(job, kNoInstanceId);
    // The people share one fitness scale: each is scored right after it is set.
    const uint16_t fit = Worker(1.0f, 1.0f);
    EXPECT_FLOAT_EQ(m_RaidTasks->ScoreWorker(job, *m_People, fit), 20.0f);
    const uint16_t weak = Worker(1.0f, 0.5f);
    EXPECT_FLOAT_EQ(m_RaidTasks->ScoreWorker(job, *m_People, weak), 15.0f);

    // The leader stays home, unless already in the party.
    SetTraitValue(m_People, weak, Trait(u"Leader"), 1.0f, kNoInstanceHandle);
    EXPECT_EQ(IsMemberEligibleForTask(*m_RaidTasks, job, *m_People, weak), 0.0f);
    m_People->location.SetContainer(weak, m_Raiders->GetInstanceHandle(party));
    EXPECT_EQ(IsMemberEligibleForTask(*m_RaidTasks, job, *m_People, weak), 1.0f);

    // Someone inside another place is not on the map.
    const uint16_t inside = Worker();
    m_People->location.SetContainer(inside, m_Others->GetInstanceHandle(m_OtherPeople));
    EXPECT_EQ(m_RaidTasks->ScoreWorker(job, *m_People, inside), 0.0f);

    // No weapon within reach and none in hand: nobody.
    RemoveTrait(m_RaidTasks, job, Trait(u"ToolAvailable"), kNoInstanceHandle);
    EXPECT_EQ(m_RaidTasks->ScoreWorker(job, *m_People, fit), 0.0f);
    // A party away from home takes no one from the map.
    SetTraitValue(m_RaidTasks, job, Trait(u"ToolAvailable"), 1.0f, kToolAvailableKey);
    m_Raiders->GetRegionLocation().SetContainer(party, kNoInstanceHandle);
    EXPECT_EQ(m_RaidTasks->ScoreWorker(job, *m_People, fit), 0.0f);
}

TEST(RaidShareTest, ThePartysShareOfItsJobLimitIsCappedAndZeroWithoutALimit)
{
    struct
    {
        uint32_t booked;
        uint32_t limit;
        float share;
    } const cases[] = {{4, 4, 1.0f}, {0, 4, 0.0f}, {2, 4, 0.5f}, {8, 4, 1.0f}, {5, 0, 0.0f}, {0, 0, 0.0f}};
    for (const auto& c : cases)
    {
        const float p = GetPartyShare(c.booked, c.limit);
        EXPECT_FLOAT_EQ(p, c.share) << c.booked << " of " << c.limit;
        EXPECT_TRUE(std::isfinite((2.0f - p) * p));
    }
}

TEST_F(RaidTest, TheRaiderWaitsWithThePartyTravelsAndAttacksOnceAtTheTarget)
{
    const uint16_t party = Party(*m_Raiders);
    ASSERT_NE(party, kNoInstanceId);
    const uint16_t early = Job(party);
    const uint16_t raider = Worker();
    // Without a goal the party runs no trip.
    EXPECT_EQ(m_RaidTasks->Step(early, *m_People, raider), kBehaviorStatusFailed);
    // The goal's first step trims the jobs to the party's job count (0); the job comes after.
    const uint16_t goal = RunTrip(*m_Raiders, *m_RaidGoals, party, 17);
    ASSERT_NE(goal, kNoInstanceId);
    ASSERT_EQ(m_Raiders->GetActor().GetCurrentGoal(party), m_RaidGoals->GetInstanceHandle(goal));
    const uint16_t job = Job(party);
    ASSERT_NE(job, kNoInstanceId);

    EXPECT_EQ(m_RaidTasks->Step(job, *m_People, raider), kBehaviorStatusRunning);
    EXPECT_EQ(m_RaidTasks->GetGoalState(job), 9);
    // Nothing to put down, and no weapon to be had: the raid fails before the party leaves.
    EXPECT_EQ(m_RaidTasks->Step(job, *m_People, raider), kBehaviorStatusFailed);
    EXPECT_EQ(m_RaidTasks->GetGoalState(job), 11);

    // Armed and waiting while the party gathers; travelling once it left.
    m_RaidTasks->SetGoalState(job, 17);
    EXPECT_EQ(m_RaidTasks->Step(job, *m_People, raider), kBehaviorStatusRunning);
    EXPECT_EQ(m_RaidTasks->GetGoalState(job), 17);
    m_RaidGoals->SetStepState(goal, 2);
    EXPECT_EQ(m_RaidTasks->Step(job, *m_People, raider), kBehaviorStatusRunning);
    EXPECT_EQ(m_RaidTasks->GetGoalState(job), 2);

    // At the target: a draw above 1 % keeps the raider waiting, one at most 1 % attacks.
    m_RaidGoals->SetStepState(goal, 5);
    Pair().SetTradePair(m_OtherPeople, Key(m_Flint), 0.0f, Key(m_Logs), 0.5f);
    Draws({0.02f});
    EXPECT_EQ(m_RaidTasks->Step(job, *m_People, raider), kBehaviorStatusRunning);
    EXPECT_EQ(m_RaidTasks->GetGoalState(job), 2);
    Draws({0.01f, 0.0f});
    EXPECT_EQ(m_RaidTasks->Step(job, *m_People, raider), kBehaviorStatusDone);
    EXPECT_EQ(m_RaidTasks->GetGoalState(job), 7);
    EXPECT_EQ(m_Carried.GetStoredResource(raider), m_Flint);
    EXPECT_GT(m_Carried.GetAmount(raider), 0.0f);

    // A reset keeps the travelling and attacking states only.
    for (const auto& [state, kept] : {std::pair<uint8_t, uint8_t>{2, 2}, {5, 5}, {17, 0}, {7, 0}, {11, 0}})
    {
        m_RaidTasks->SetGoalState(job, state);
        m_RaidTasks->ResetGoalState(job);
        EXPECT_EQ(m_RaidTasks->GetGoalState(job), kept) << int(state);
    }

    // The target gone: nothing to raid.
    m_RaidTasks->SetGoalState(job, 2);
    m_Raiders->SetTarget(party, kNoInstanceHandle);
    EXPECT_EQ(m_RaidTasks->Step(job, *m_People, raider), kBehaviorStatusNotPossible);
}

TEST_F(RaidTest, TheAttackTakesAShareOfTheOfferFrightensThePeopleAndMayWound)
{
    const float v = PeopleSeed();
    CEntityTrait* fear = Trait(u"Fear");
    CEntityTrait* wounded = Trait(u"Wounded");
    // Offer level 0: the raider fills its free room (20 weight of Flint at 0.1 is 200) and the
    // level stays 0. A strong raider is unhurt.
    Pair().SetTradePair(m_OtherPeople, Key(m_Flint), 0.0f, Key(m_Logs), 0.5f);
    const uint16_t strong = Worker(1.0f, 1.0f);
    Draws({0.0f});
    m_RaidTasks->Attack(*m_People, strong, People());
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(strong), 200.0f);
    EXPECT_EQ(Pair().GetOfferLevel(m_OtherPeople), 0.0f);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Others, m_OtherPeople, fear), (1.1f - v) * 0.5f);
    EXPECT_FALSE(HasTrait(m_People, strong, wounded));

    // Offer level 1: the least share, 1 % of the room; the level stays at 1. A raider of little
    // skill is wounded by the second draw.
    Pair().SetOfferLevel(m_OtherPeople, 1.0f);
    const uint16_t clumsy = Worker(0.05f, 1.0f);
    Draws({0.9f, 0.25f});
    m_RaidTasks->Attack(*m_People, clumsy, People());
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(clumsy), 2.0f);
    EXPECT_EQ(Pair().GetOfferLevel(m_OtherPeople), 1.0f);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Others, m_OtherPeople, fear), (1.1f - v) * 1.0f);
    EXPECT_FLOAT_EQ(GetTraitValue(m_People, clumsy, wounded), 0.25f);

    // A middling offer rises by (1.25 - v) o^3.
    Pair().SetOfferLevel(m_OtherPeople, 0.5f);
    m_RaidTasks->Attack(*m_People, Worker(), People());
    EXPECT_FLOAT_EQ(Pair().GetOfferLevel(m_OtherPeople), 0.5f + (1.25f - v) * 0.125f);
}

TEST_F(RaidTest, ARaidsArrivalMakesThePeopleDrawANewPair)
{
    const uint16_t party = Party(*m_Raiders);
    ASSERT_NE(party, kNoInstanceId);
    Pair().SetTradePair(m_OtherPeople, Key(m_Flint), 1.0f, Key(m_Logs), 0.5f);
    Draws({0.0f, 0.0f});
    m_RaidGoals->OnArrival(0, *m_Raiders, party);
    EXPECT_EQ(Pair().GetOffered(m_OtherPeople), Key(m_Logs)) << "a level of 1 is always renewed";
    EXPECT_FLOAT_EQ(Pair().GetOfferLevel(m_OtherPeople), 0.75f);
}
