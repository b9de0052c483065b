// Stripping: the strip service's score, and the strip behaviour's cuts (scaled by the cutting
// tool, the part's weight, the constitution's value, the game's speed and the worker, never more
// than the stage or the load holds), the hunter who cuts with the weapon in hand, the tool put
// out of sight for work by hand and shown again at the end, and the last cut that leaves the
// carcass's remains in its place.
#include "tests/game/sim/behavior/CropTestSupport.h"

namespace
{
class StripBehaviorTest : public CropTestBase
{
protected:
    /// A strip instance of the person on the carcass, in the given step state.
    uint16_t Stripping(uint16_t person, uint16_t carcass, uint8_t state)
    {
        const uint16_t id = m_Strip->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        m_Strip->SetService(id, m_Dead->GetInstanceHandle(carcass));
        m_Strip->SetStepState(id, state);
        return id;
    }
    BehaviorStatus Update(uint16_t id, uint16_t person) { return m_Strip->Update(id, m_People, person); }
    float Remaining(uint16_t carcass) { return m_Dead->GetConstitution().GetRemainingAmount(carcass); }
};

TEST_F(StripBehaviorTest, ACuttingToolInHandDoublesTheWorkersShareOfTheScore)
{
    const uint16_t carcass = Carcass(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    CComponentStrip& strip = m_Dead->GetStrip();
    EXPECT_TRUE(strip.IsUsable(carcass));
    const float service = strip.CComponentService::GetScore(carcass, *m_People, person);
    // Skill and Fitness count 1 for a worker without them.
    EXPECT_FLOAT_EQ(strip.GetScore(carcass, *m_People, person), 1.0f + 2.0f * service) << "empty hands";
    m_Hands.SetStoredResource(person, m_Spear);
    EXPECT_FLOAT_EQ(strip.GetScore(carcass, *m_People, person), 1.0f + 2.0f * service) << "a spear has no edge";
    m_Hands.SetStoredResource(person, m_Knife);
    EXPECT_FLOAT_EQ(strip.GetScore(carcass, *m_People, person), 2.0f + 2.0f * service)
        << "a knife counts even at value 0";
}

TEST_F(StripBehaviorTest, ACutTakesItsShareOfTheStageIntoTheLoad)
{
    struct Case
    {
        const char* what;
        float tool;
        float value;
        float progress;
        float remaining;
        float taken;
    };
    // The carcass is 4 Meat (weight 2) and 1 Hide (weight 1), taken from the hide down. Speed 0,
    // Fitness and Skill 1: (V + 1) x 0.1 / weight, divided by a constitution value that is not 0.
    const Case cases[] = {
        {"the hide by hand", 0.0f, 0.0f, 1.0f, 1.0f, 0.1f},
        {"meat with a knife of 1, value 1", 1.0f, 1.0f, 0.8f, 4.0f, 0.1f},
        {"meat by hand, value 2", 0.0f, 2.0f, 0.8f, 4.0f, 0.025f},
        {"the last of the hide", 1.0f, 0.0f, 0.802f, 0.01f, 0.01f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        m_KnifeEdge.ScaleProperty().Set(test.tool);
        m_Dead->GetConstitution().ScaleProperty().Set(test.value);
        const uint16_t carcass = Carcass(10, 10);
        const uint16_t person = Person(9.5f, 10.5f);
        m_Hands.SetStoredResource(person, test.tool > 0.0f ? m_Knife : nullptr);
        m_Dead->GetConstitution().SetProgress(carcass, test.progress);
        ASSERT_NEAR(Remaining(carcass), test.remaining, 1e-4f);
        const uint16_t id = Stripping(person, carcass, kBehaviorStepEnabled);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
        EXPECT_NEAR(m_Carried.GetAmount(person), test.taken, 1e-5f);
        if (test.remaining > test.taken)
            EXPECT_NEAR(Remaining(carcass), test.remaining - test.taken, 1e-4f);
        else
            EXPECT_EQ(m_Dead->GetConstitution().GetStageResource(carcass), m_Meat) << "the hide is gone";
        m_Strip->DestroyInstance(id, nullptr, nullptr);
        m_People->DestroyInstance(person, nullptr, nullptr);
        m_Dead->DestroyInstance(carcass, nullptr, nullptr);
    }
}

TEST_F(StripBehaviorTest, ACutTakesFromTheCarcassOnlyWhatTheLoadReceives)
{
    const uint16_t carcass = Carcass(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    // 20 units fit; with 19.95 of hide carried, a cut of 0.1 has room for 0.05 only.
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Hide, 19.95f), 19.95f);
    const float before = Remaining(carcass);
    const uint16_t id = Stripping(person, carcass, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_NEAR(before - Remaining(carcass), 0.05f, 1e-4f) << "the hide that did not fit stays on the carcass";
    EXPECT_NEAR(m_Carried.GetAmount(person), 20.0f, 1e-4f);
    // The full load must go down first; without a drop kind the work ends.
    CHandle drop = m_Drop->GetHandle();
    DeleteNode(drop);
    m_Drop = nullptr;
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Strip->GetStepState(id), kBehaviorStepDropLoad);
    EXPECT_NEAR(before - Remaining(carcass), 0.05f, 1e-4f);
}

TEST_F(StripBehaviorTest, AHunterCutsWithTheWeaponInHandAndItsHiddenUntilTheWorkEnds)
{
    const uint16_t carcass = Carcass(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    ASSERT_FLOAT_EQ(m_Hands.Add(person, m_Spear, 1.0f), 1.0f);
    m_Hands.ShowTool(person, true);
    // No cutting tool is fetched: the walk is next, which this world cannot start.
    const uint16_t id = Stripping(person, carcass, kBehaviorStepTodo);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Strip->GetStepState(id), kBehaviorStepMove);
    EXPECT_EQ(m_Hands.GetStoredResource(person), m_Spear);

    // At the carcass: the spear has no edge, so the work is by hand and the spear goes out of
    // sight; the first cut is only the blood puddle.
    m_Strip->SetStepState(id, kBehaviorStepEnable);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_Strip->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f);
    EXPECT_FALSE(m_Hands.IsToolShown(person));
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_NEAR(m_Carried.GetAmount(person), 0.1f, 1e-5f) << "by hand: (0 + 1) x 0.1 of the hide";
    m_Strip->DestroyInstance(id, nullptr, nullptr);
    EXPECT_TRUE(m_Hands.IsToolShown(person));

    // A worker with a tool that neither hunts nor cuts seeks a cutting tool, finds none here and
    // puts the tool it holds away.
    const uint16_t reaper = Person(9.5f, 11.5f);
    ASSERT_FLOAT_EQ(m_Hands.Add(reaper, m_Sickle, 1.0f), 1.0f);
    const uint16_t other = Stripping(reaper, carcass, kBehaviorStepTodo);
    EXPECT_EQ(Update(other, reaper), kBehaviorStatusNotPossible) << "the walk";
    EXPECT_EQ(m_Hands.GetStoredResource(reaper), nullptr);
    EXPECT_EQ(m_Strip->GetStepState(other), kBehaviorStepMove);
}

TEST_F(StripBehaviorTest, TheLastCutLeavesTheRemainsInTheCarcasssPlace)
{
    const uint16_t carcass = Carcass(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    // 0.05 of meat (weight 2) is left: one cut by hand.
    m_Dead->GetConstitution().SetProgress(carcass, 0.01f);
    ASSERT_NEAR(Remaining(carcass), 0.05f, 1e-4f);
    const uint16_t id = Stripping(person, carcass, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusDone);
    EXPECT_NEAR(m_Carried.GetAmount(person), 0.05f, 1e-5f);
    EXPECT_EQ(m_Carried.GetStoredResource(person), m_Meat);
    EXPECT_FALSE(m_Dead->IsInstanceLive(carcass));
    ASSERT_EQ(m_Skeletons->GetInstanceCount(), 1u);
    const uint16_t remains = m_Skeletons->GetUsedIds().front();
    EXPECT_FLOAT_EQ(m_Skeletons->GetLocation().GetPosition(remains).x, 10.5f);
    EXPECT_EQ(m_Strip->GetStoredService(id), kNoInstanceHandle);
}
TEST_F(StripBehaviorTest, AWorkerFarOffHurriesToTheCarcass)
{
    const uint16_t carcass = Carcass(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    const uint32_t target = m_Dead->GetInstanceHandle(carcass);
    for (const auto& [distance, speed] : {std::pair{400.0f, 0u}, {500.0f, 0u}, {600.0f, 1u}})
    {
        m_People->location.SetPosition(person, 10.5f + distance, 10.5f, 0.0f, 0.0f);
        EXPECT_EQ(CEntityBehaviorStrip::GetWalkSpeedClass(*m_People, person, target), speed) << distance;
    }
}

} // namespace
