// Milking and slaughter as their workers run them: the milker goes straight to the animal only
// with room for more milk of his own, makes the animal stand beside him and lets it go when he
// ends, draws at most 1/15 a think (and only what fits); the slaughterer follows faster the nearer
// the animal is, strikes within reach and stands by until the animal's death ends the job.
#include "tests/game/sim/work/MilkTestSupport.h"

#include <cmath>

namespace
{
class MilkTest : public MilkTestBase
{
protected:
    /// A milking instance of the person on the goat, in the given step state.
    uint16_t Milking(uint16_t person, uint16_t goat, uint8_t state)
    {
        const uint16_t id = m_MilkBehavior->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        m_MilkBehavior->SetService(id, GoatHandle(goat));
        m_MilkBehavior->SetStepState(id, state);
        return id;
    }
    uint16_t Slaughtering(uint16_t person, uint16_t goat, uint8_t state)
    {
        const uint16_t id = m_SlaughterBehavior->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        m_SlaughterBehavior->SetService(id, GoatHandle(goat));
        m_SlaughterBehavior->SetStepState(id, state);
        return id;
    }
    BehaviorStatus Milk(uint16_t id, uint16_t person) { return m_MilkBehavior->Update(id, Alive(), person); }
    BehaviorStatus Slaughter(uint16_t id, uint16_t person)
    {
        return m_SlaughterBehavior->Update(id, Alive(), person);
    }
};

TEST_F(MilkTest, AMilkerGoesStraightToTheAnimalOnlyWithRoomForMoreMilk)
{
    struct Case
    {
        const char* what;
        CEntityResource* carried;
        float amount;
        uint8_t next;
    };
    // The load holds 2 units of milk.
    const Case cases[] = {
        {"nothing carried", nullptr, 0.0f, kBehaviorStepDropLoad},
        {"some milk", m_MilkResource, 0.5f, kBehaviorStepMove},
        {"a full load of milk", m_MilkResource, 2.0f, kBehaviorStepDropLoad},
        {"something else", m_Knife, 0.5f, kBehaviorStepDropLoad},
    };
    const uint16_t goat = Goat(10, 10, 4.0f, 2, 3.0f);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const uint16_t person = Person(12.5f, 10.5f);
        if (test.carried != nullptr)
            ASSERT_FLOAT_EQ(Load().Add(person, test.carried, test.amount), test.amount);
        const uint16_t id = Milking(person, goat, kBehaviorStepTodo);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(Milk(id, person), kBehaviorStatusRunning);
        EXPECT_EQ(m_MilkBehavior->GetStepState(id), test.next);
        m_MilkBehavior->DestroyInstance(id, nullptr, nullptr);
        Alive()->DestroyInstance(person, nullptr, nullptr);
    }
}

TEST_F(MilkTest, ADrawTakesAtMostAFifteenthAndOnlyWhatTheLoadReceives)
{
    struct Case
    {
        const char* what;
        float inAnimal;
        float carried;
        float taken;
        BehaviorStatus status;
        uint8_t next;
        uint32_t speed = 0;
    };
    // A full load stays in the hands: without the drop kind the trip to a store cannot start.
    CHandle drop = FindBehaviorEntity<CEntityBehaviorDropLoad>()->GetHandle();
    DeleteNode(drop);
    const Case cases[] = {
        {"a full animal", 3.0f, 0.0f, 1.0f / 15.0f, kBehaviorStatusRunning, kBehaviorStepEnabled},
        {"the last drops", 0.05f, 0.0f, 0.05f, kBehaviorStatusDone, kBehaviorStepEnabled},
        {"a nearly full load", 3.0f, 1.98f, 0.02f, kBehaviorStatusRunning, kBehaviorStepDropLoad},
        {"at Speed 2, three times as much", 3.0f, 0.0f, 0.2f, kBehaviorStatusRunning, kBehaviorStepEnabled, 2},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        Game()->SpeedProperty().Set(test.speed);
        const uint16_t goat = Goat(10, 10, 4.0f, 2, test.inAnimal);
        const uint16_t person = Person(11.5f, 10.5f);
        if (test.carried > 0.0f)
            Load().Add(person, m_MilkResource, test.carried);
        const uint16_t id = Milking(person, goat, kBehaviorStepEnabled);
        ASSERT_NE(id, kNoInstanceId);
        const BehaviorStatus status = Milk(id, person);
        if (test.next == kBehaviorStepDropLoad)
            EXPECT_EQ(m_MilkBehavior->GetStepState(id), kBehaviorStepDropLoad);
        else
            EXPECT_EQ(status, test.status);
        EXPECT_NEAR(Load().GetAmount(person) - test.carried, test.taken, 1e-5f);
        EXPECT_NEAR(test.inAnimal - m_Milk->GetAmount(goat), test.taken, 1e-5f) << "the animal loses what was drawn";
        EXPECT_EQ(Load().GetStoredResource(person), m_MilkResource);
        m_MilkBehavior->DestroyInstance(id, nullptr, nullptr);
        Alive()->DestroyInstance(person, nullptr, nullptr);
        m_Goats->DestroyInstance(goat, nullptr, nullptr);
    }
}

TEST_F(MilkTest, TheAnimalStandsBesideTheMilkerUntilTheMilkingEnds)
{
    const uint16_t goat = Goat(10, 10, 4.0f, 2, 3.0f);
    const uint16_t person = Person(11.5f, 10.5f);
    const uint16_t id = Milking(person, goat, kBehaviorStepEnable);
    CComponentActor& actor = m_Goats->GetActor();
    EXPECT_EQ(Milk(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(actor.GetWaitTarget(goat), m_MilkBehavior->GetInstanceHandle(id));
    const CWaitRecord record = actor.GetWaitRecord(goat);
    // The person faces along +x: the animal stands 0.55 in front of him, turned a quarter.
    EXPECT_NEAR(record.a, 11.5f - 0.55f, 1e-5f);
    EXPECT_NEAR(record.b, 10.5f, 1e-5f);
    EXPECT_EQ(record.c, FLT_MAX);
    EXPECT_NEAR(record.d, 1.5707963f, 1e-5f);
    // The animal waits at once; the milker has gone on to draw.
    ASSERT_FALSE(actor.GetStack(goat).empty());
    EXPECT_EQ(m_MilkBehavior->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_LT(m_Milk->GetAmount(goat), 3.0f);
    // The milking ends: the animal is let go.
    m_MilkBehavior->DestroyInstance(id, nullptr, nullptr);
    EXPECT_EQ(actor.GetWaitTarget(goat), kNoInstanceHandle);
}

TEST_F(MilkTest, AMilkerWhoseAnimalRanDryFailsAndLetsItGo)
{
    const uint16_t goat = Goat(10, 10, 4.0f, 2, 1.0f);
    const uint16_t person = Person(11.5f, 10.5f);
    const uint16_t id = Milking(person, goat, kBehaviorStepEnable);
    EXPECT_EQ(Milk(id, person), kBehaviorStatusRunning);
    ASSERT_EQ(m_Goats->GetActor().GetWaitTarget(goat), m_MilkBehavior->GetInstanceHandle(id));
    m_Milk->DecreaseAmount(goat, 1.0f);
    EXPECT_EQ(Milk(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_MilkBehavior->GetStoredService(id), kNoInstanceHandle);
    EXPECT_EQ(m_Goats->GetActor().GetWaitTarget(goat), kNoInstanceHandle);
    // A step state milking does not use.
    const uint16_t other = Goat(14, 10, 4.0f, 2, 1.0f);
    const uint16_t odd = Milking(person, other, kBehaviorStepGather);
    EXPECT_EQ(Milk(odd, person), kBehaviorStatusFailed);
}

TEST_F(MilkTest, TheSlaughterersSpeedClassFollowsTheDistance)
{
    const std::pair<float, uint32_t> cases[] = {{10.0f, 2}, {24.9f, 2}, {25.0f, 1}, {30.0f, 1}, {75.0f, 0},
                                                {100.0f, 0}, {199.9f, 0}, {200.0f, 1}, {500.0f, 1}};
    for (const auto& [distance, speed] : cases)
        EXPECT_EQ(SlaughterFollowSpeed(distance), speed) << distance;
}

TEST_F(MilkTest, TheBlowLandsWithinReachAndTheSlaughtererStandsByUntilTheAnimalDies)
{
    m_Goats->OnInstanceDestroyProperty().SetNode(m_Carcasses->GetHandle());
    const uint16_t goat = Goat(10, 10);
    const uint16_t person = Person(11.2f, 10.5f);
    const uint16_t id = Slaughtering(person, goat, kBehaviorStepEnabled);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(Slaughter(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_SlaughterBehavior->GetStepState(id), kBehaviorStepDone);
    EXPECT_TRUE(m_Goats->IsInstanceGone(goat)) << "the animal dies in its own time";
    EXPECT_EQ(m_Goats->GetActor().GetDeathCause(goat), u"Die");
    EXPECT_EQ(m_Goats->GetActor().GetDeathSuccessor(goat), m_Carcasses->GetInstanceHandle(kNoInstanceId));
    EXPECT_EQ(Slaughter(id, person), kBehaviorStatusRunning);
    // The death removes the service, which ends the behaviour.
    m_Goats->DestroyInstance(goat, m_Goats->GetSuccessorEntity(), nullptr);
    EXPECT_EQ(m_Carcasses->GetInstanceCount(), 1u);
    EXPECT_EQ(Slaughter(id, person), kBehaviorStatusNotPossible);
}

TEST_F(MilkTest, AnAnimalOutOfReachIsFollowedAgainAndAWorkerWithoutAKnifeGivesUp)
{
    const uint16_t goat = Goat(10, 10);
    const uint16_t person = Person(20.5f, 10.5f);
    const uint16_t id = Slaughtering(person, goat, kBehaviorStepEnabled);
    // Ten units away: back to the follow, which this world cannot start.
    EXPECT_EQ(Slaughter(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_SlaughterBehavior->GetStepState(id), kBehaviorStepMove);
    EXPECT_FALSE(m_Goats->IsInstanceGone(goat));

    // No knife to be had: the fetch fails.
    m_SlaughterBehavior->DestroyInstance(id, nullptr, nullptr);
    const uint16_t unarmed = Slaughtering(person, goat, kBehaviorStepPickTool);
    EXPECT_EQ(Slaughter(unarmed, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_SlaughterBehavior->GetStepState(unarmed), kBehaviorStepPickTool);
    // With a knife in hand and nothing carried, the worker goes after the animal.
    ASSERT_FLOAT_EQ(Alive()->GetTool().Add(person, m_Knife, 1.0f), 1.0f);
    EXPECT_EQ(Slaughter(unarmed, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_SlaughterBehavior->GetStepState(unarmed), kBehaviorStepMove);
}
} // namespace
