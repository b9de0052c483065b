// The disband behaviour: the removal per update (2 over the share, by fitness and the material's
// weight, at most the stage's rest and what the load can take back), the share carried back, the
// emptying and the putting down that come first, and the end that destroys the construction with
// its successor.
#include "tests/game/sim/work/DisbandTestSupport.h"

namespace
{
class DisbandTest : public DisbandTestBase
{
protected:
    /// A disband instance of the person on the hut, in the given step state; the hut is asked to go.
    uint16_t Disbanding(uint16_t person, uint16_t hut, uint8_t state)
    {
        m_Huts->disband.RequestDisband(hut);
        const uint16_t id = m_Disband->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        m_Disband->SetService(id, HutHandle(hut));
        m_Disband->SetStepState(id, state);
        return id;
    }
    BehaviorStatus Update(uint16_t id, uint16_t person) { return m_Disband->Update(id, m_People, person); }
    float Carried(uint16_t person) { return m_Carried.GetAmount(person); }
};

TEST_F(DisbandTest, EachUpdateRemovesEightUnitsAndTheLoadGetsAQuarterUntilTheHutIsGone)
{
    const uint16_t hut = Hut(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    const uint16_t id = Disbanding(person, hut, kBehaviorStepEnabled);
    ASSERT_NE(id, kNoInstanceId);
    ASSERT_EQ(m_Disband->GetStoredService(id), HutHandle(hut));
    // Share 0.25, Fitness 1, weight 1, no scale, Speed 0: 8 a time, the rest of a stage at its end,
    // stage after stage from the last.
    const float levels[] = {12.0f / 20.0f, 10.0f / 20.0f, 2.0f / 20.0f, 0.0f};
    const float carried[] = {2.0f, 2.5f, 4.5f, 5.0f};
    for (size_t step = 0; step < 3; ++step)
    {
        SCOPED_TRACE(step);
        EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
        EXPECT_NEAR(Level(hut), levels[step], 1e-5f);
        EXPECT_NEAR(Carried(person), carried[step], 1e-5f);
        EXPECT_EQ(m_Carried.GetStoredResource(person), m_Logs);
    }
    // The last removal empties it: the hut goes at once and the behaviour is done.
    EXPECT_EQ(Update(id, person), kBehaviorStatusDone);
    EXPECT_FALSE(m_Huts->IsInstanceLive(hut));
    EXPECT_NEAR(Carried(person), carried[3], 1e-5f);
    EXPECT_EQ(m_Huts->storage.GetOccupants(hut), 0u);
}

TEST_F(DisbandTest, TheRemovalFollowsShareFitnessWeightScaleAndSpeed)
{
    struct Case
    {
        const char* what;
        float fitness;
        uint32_t speed;
        float share;
        float weight;
        float scale;
        float remaining;
        float removal;
    };
    const Case cases[] = {
        {"the plain case", 1.0f, 0, 0.25f, 1.0f, 0.0f, 10.0f, -8.0f},
        {"half a share takes half as long", 1.0f, 0, 0.5f, 1.0f, 0.0f, 10.0f, -4.0f},
        {"a tired worker", 0.5f, 0, 0.25f, 1.0f, 0.0f, 10.0f, -4.0f},
        {"heavy material", 1.0f, 0, 0.25f, 4.0f, 0.0f, 10.0f, -2.0f},
        {"a stage without material", 1.0f, 0, 0.25f, 0.0f, 0.0f, 10.0f, -8.0f / 60.0f},
        {"a constitution scale of 2", 1.0f, 0, 0.25f, 1.0f, 2.0f, 10.0f, -4.0f},
        {"speed 2 triples it", 1.0f, 2, 0.25f, 1.0f, 0.0f, 30.0f, -24.0f},
        {"never past the stage", 1.0f, 0, 0.25f, 1.0f, 0.0f, 3.0f, -3.0f},
        {"nothing left", 1.0f, 0, 0.25f, 1.0f, 0.0f, 0.0f, 0.0f},
        {"a share of 0 removes as a share of 1", 1.0f, 0, 0.0f, 1.0f, 0.0f, 10.0f, -2.0f},
        {"an unfit worker removes nothing", 0.0f, 0, 0.25f, 1.0f, 0.0f, 10.0f, 0.0f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        EXPECT_NEAR(ComputeDisbandRemoval(test.fitness, test.speed, test.share, test.weight, test.scale,
                                          test.remaining),
                    test.removal, 1e-5f);
    }
}

TEST_F(DisbandTest, OnlyWhatTheLoadCanTakeBackLeavesTheHut)
{
    const uint16_t hut = Hut(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    // 20 units fit; with 19.5 carried the share of 8 (2 units) has room for 0.5: 2 units leave.
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Logs, 19.5f), 19.5f);
    const uint16_t id = Disbanding(person, hut, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_NEAR(Level(hut), 18.0f / 20.0f, 1e-5f) << "the rest stays in the hut";
    EXPECT_NEAR(Carried(person), 20.0f, 1e-4f);

    // Full now: the load is put down before more is taken (no drop kind here: it fails).
    CHandle drop = m_Drop->GetHandle();
    DeleteNode(drop);
    m_Drop = nullptr;
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Disband->GetStepState(id), kBehaviorStepDropLoad);
    EXPECT_NEAR(Level(hut), 18.0f / 20.0f, 1e-5f);

    // A worker with no load at all takes nothing apart.
    const uint16_t bare = Person(11.5f, 10.5f);
    m_Carried.StorageWeightProperty().Set(0.0f);
    const uint16_t other = Disbanding(bare, hut, kBehaviorStepEnabled);
    EXPECT_EQ(Update(other, bare), kBehaviorStatusNotPossible);
    EXPECT_NEAR(Level(hut), 18.0f / 20.0f, 1e-5f);
}

TEST_F(DisbandTest, WhatComesFirstStoredGoodsThenSomethingElseCarried)
{
    const uint16_t hut = Hut(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    // The hut's goods are taken out before anything is removed: with no emptying kind it fails.
    ASSERT_FLOAT_EQ(m_Huts->storage.Add(hut, m_Stone, 3.0f), 3.0f);
    const uint16_t id = Disbanding(person, hut, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_FLOAT_EQ(Level(hut), 1.0f);
    RegisterNodeType(u"Entity:Behavior:Empty", u"", &CreateBehaviorNode<CEntityBehaviorEmpty>, true);
    auto* empty = MakeEntity<CEntityBehaviorEmpty>(u"Entity:Behavior:Empty", u"Behavior/Empty", 16);
    const uint16_t again = Disbanding(person, hut, kBehaviorStepEnabled);
    // With one, the emptying runs in the disbanding's place until the goods are out.
    EXPECT_EQ(Update(again, person), kBehaviorStatusRunning);
    EXPECT_EQ(empty->GetInstanceCount(), 1u);
    EXPECT_FLOAT_EQ(Level(hut), 1.0f);
    EXPECT_FLOAT_EQ(Carried(person), 0.0f);
    m_Huts->storage.DecreaseAmount(hut, 3.0f);

    // Stone in the hands, Log in the stage: the stone is put down first (no drop kind: it fails).
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Stone, 2.0f), 2.0f);
    CHandle drop = m_Drop->GetHandle();
    DeleteNode(drop);
    m_Drop = nullptr;
    const uint16_t third = Disbanding(person, hut, kBehaviorStepEnabled);
    EXPECT_EQ(Update(third, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Disband->GetStepState(third), kBehaviorStepDropLoad);
    EXPECT_FLOAT_EQ(Level(hut), 1.0f);
    EXPECT_FLOAT_EQ(Carried(person), 2.0f);
}

TEST_F(DisbandTest, TheFirstUpdateAtTheSiteOnlyStartsAndAWithdrawnRequestReleasesTheWorker)
{
    const uint16_t hut = Hut(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    const uint16_t id = Disbanding(person, hut, kBehaviorStepEnable);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_Disband->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_FLOAT_EQ(Level(hut), 1.0f);
    EXPECT_EQ(m_Huts->disband.GetOccupants(hut), 1u);

    m_Huts->disband.CancelDisband(hut);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Disband->GetStoredService(id), kNoInstanceHandle);
    EXPECT_EQ(m_Huts->disband.GetOccupants(hut), 0u);
    EXPECT_FLOAT_EQ(Level(hut), 1.0f);
    // A state the behaviour does not know is refused.
    const uint16_t odd = Disbanding(person, hut, kBehaviorStepGather);
    EXPECT_EQ(Update(odd, person), kBehaviorStatusFailed);
}

TEST_F(DisbandTest, AHutWithNothingToRemoveGoesAtOnceAndLeavesItsSuccessor)
{
    auto* ruins = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Ruin/Entity", 8);
    m_Huts->OnInstanceDestroyProperty().SetNode(ruins->GetHandle());
    SetStages({});
    const uint16_t hut = Hut(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    const uint16_t id = Disbanding(person, hut, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusDone);
    EXPECT_FALSE(m_Huts->IsInstanceLive(hut));
    EXPECT_EQ(ruins->GetInstanceCount(), 1u);
    EXPECT_FLOAT_EQ(Carried(person), 0.0f);
}
} // namespace
