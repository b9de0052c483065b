// The fish behaviour: the catch chance, goods in the way put down first, what one catch moves,
// a full load carried away, the end when the spot runs out, and states outside the machine.
#include "tests/game/sim/service/FishTestSupport.h"

#include <cmath>

namespace
{
class FishBehaviorTest : public FishTest
{
protected:
    /// The worker's idle choice starts it at the spot at each think; the first think starts the
    /// short wait and keeps running. The instance on the worker's stack.
    uint16_t StartOn(uint16_t person, uint16_t spot)
    {
        const uint32_t handle = SpotHandle(spot);
        m_Actor.idle = [this, handle](uint16_t row) { return m_Fish->Start(*m_People, row, handle); };
        m_Actor.Think(person);
        EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
        const std::vector<uint32_t>& stack = m_Actor.GetStack(person);
        return stack.empty() ? kNoInstanceId : HandleInstanceId(stack.front());
    }
};
} // namespace

TEST_F(FishBehaviorTest, TheCatchChanceFollowsSpeedSkillToolAndKnowledge)
{
    const struct
    {
        uint32_t speed;
        float skill, tool, knowledge;
        double chance;
    } rows[] = {
        {0, 1.0f, 0.0f, 0.0f, 0.05},   // the plain chance
        {0, 1.0f, 0.0f, 1.0f, 0.1125}, // full knowledge: x 2.25
        {0, 1.0f, 1.0f, 1.0f, 0.225},  // and a tool of strength 1: x 2
        {1, 1.0f, 0.0f, 0.0f, 0.10},   // Speed 1 doubles it
        {0, 2.0f, 0.0f, 0.5f, 0.15},   // half the knowledge: x 1.5
        {0, 0.0f, 1.0f, 1.0f, 0.0},    // no skill, no fish
    };
    for (const auto& row : rows)
        EXPECT_NEAR(GetFishCatchChance(row.speed, row.skill, row.tool, row.knowledge), row.chance, 1e-12)
            << row.speed << " " << row.skill << " " << row.tool << " " << row.knowledge;
    // Any knowledge at all lifts the factor to about 1.25; none leaves it at 1.
    EXPECT_NEAR(GetFishCatchChance(0, 1.0f, 0.0f, 1e-4f), 0.0625, 1e-6);
}

TEST_F(FishBehaviorTest, OneCatchMovesExactlyOneFishOutAndALittleMoreIn)
{
    const uint16_t spot = Spot(12.5f, 12.5f, 20.0f);
    const uint16_t person = Worker(1.0f);
    const uint16_t id = StartOn(person, spot);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(m_FishService.GetOccupants(spot), 1u);
    EXPECT_EQ(m_Fish->GetStepState(id), kBehaviorStepPickTool) << "nothing in hand: straight to the tool";
    // No walk back (0.5), then a bite (0.01): a fisher without the knowledge component learns
    // nothing and draws nothing for it. Every later search misses.
    Draws({0.5f, 0.01f});
    m_Actor.Think(person);
    EXPECT_EQ(m_SpotStock.GetAmount(spot), 19.0f);
    EXPECT_EQ(m_Carried.GetStoredResource(person), m_FishResource);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 1.001f);
    EXPECT_EQ(m_Fish->GetStepState(id), kBehaviorStepEnable) << "back to searching";
    uint32_t single = 0;
    EXPECT_EQ(m_Fish->GetTarget(id, single), SpotHandle(spot));
    EXPECT_EQ(single, 1u);
}

TEST_F(FishBehaviorTest, AWorkerCarryingBerriesPutsThemDownBeforeFishing)
{
    const uint16_t pile = Pile(11, 11, m_Berries, 10.0f);
    const uint16_t spot = Spot(12.5f, 12.5f, 20.0f);
    const uint16_t person = Worker(1.0f);
    m_Carried.Add(person, m_Berries, 2.0f);
    const uint16_t id = StartOn(person, spot);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(m_Fish->GetStepState(id), kBehaviorStepDropLoad);
    Draws({0.5f, 0.01f});
    m_Actor.Think(person);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 12.0f);
    EXPECT_EQ(m_Carried.GetStoredResource(person), m_FishResource) << "the berries are not taken for fish";
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 1.001f);
    EXPECT_EQ(m_SpotStock.GetAmount(spot), 19.0f);
}

TEST_F(FishBehaviorTest, TheCatchThatFillsTheLoadIsCarriedAway)
{
    const uint16_t pile = Pile(11, 11, m_FishResource, 1.0f);
    const uint16_t spot = Spot(12.5f, 12.5f, 20.0f);
    const uint16_t person = Worker(1.0f);
    m_Carried.Add(person, m_FishResource, 19.5f);
    const float capacity = m_Carried.GetUnitCapacity(person);
    ASSERT_FLOAT_EQ(capacity, 20.0f);
    const uint16_t id = StartOn(person, spot);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(m_Fish->GetStepState(id), kBehaviorStepPickTool) << "room for one more";
    Draws({0.5f, 0.01f});
    m_Actor.Think(person);
    EXPECT_EQ(m_SpotStock.GetAmount(spot), 19.0f) << "the spot gives exactly one fish";
    // The full load went onto the pile, and the fisher went back to fishing.
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 1.0f + capacity);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f);
    EXPECT_EQ(m_Fish->GetStepState(id), kBehaviorStepEnable);
}

TEST_F(FishBehaviorTest, GoodsThatFindNoPlaceAreNeverTakenForFish)
{
    const uint16_t spot = Spot(12.5f, 12.5f, 20.0f);
    const uint16_t person = Worker(1.0f);
    m_Carried.Add(person, m_Berries, 2.0f);
    // A game without a drop answers done at once and the berries stay in hand.
    for (CHandle& node : m_Nodes)
        if (node.As<CNode>() == m_Drop)
            DeleteNode(node);
    ASSERT_EQ(FindBehaviorEntity<CEntityBehaviorDropLoad>(), nullptr);
    const uint16_t id = StartOn(person, spot);
    ASSERT_NE(id, kNoInstanceId);
    Draws({0.5f, 0.01f});
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Carried.GetStoredResource(person), m_Berries);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 2.0f);
    EXPECT_EQ(m_SpotStock.GetAmount(spot), 20.0f);
    EXPECT_EQ(m_FishService.GetOccupants(spot), 0u);
}

TEST_F(FishBehaviorTest, ASpotLeftWithLessThanOneFishIsGivenUp)
{
    const uint16_t spot = Spot(12.5f, 12.5f, 1.5f);
    const uint16_t person = Worker(1.0f);
    const uint16_t id = StartOn(person, spot);
    ASSERT_NE(id, kNoInstanceId);
    Draws({0.5f, 0.01f});
    m_Actor.Think(person);
    EXPECT_FLOAT_EQ(m_SpotStock.GetAmount(spot), 0.5f);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 1.001f);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusNotPossible);
    EXPECT_TRUE(m_Actor.GetStack(person).empty());
    EXPECT_EQ(m_FishService.GetOccupants(spot), 0u);
    // Nor can a fisher start on it now.
    EXPECT_EQ(m_Fish->Start(*m_People, person, SpotHandle(spot)), kBehaviorStatusNotPossible);
}

TEST_F(FishBehaviorTest, SearchingTiresTeachesAndSendsTheTiredToRest)
{
    const uint16_t spot = Spot(12.5f, 12.5f, 20.0f);
    const uint16_t person = Worker(1.0f);
    CComponentKnowledge knowledge;
    CComponentTrait traits;
    knowledge.SetOwner(m_People);
    traits.SetOwner(m_People);
    traits.OnEvent(kGameMessageCreate, nullptr);
    const uint16_t id = StartOn(person, spot);
    ASSERT_NE(id, kNoInstanceId);
    m_Fish->SetStepState(id, kBehaviorStepEnable);
    // One search: no walk back, a lesson learnt (0.1 is below the learning chance, 0.0 meets the
    // knowledge), no bite.
    const float before = m_Stamina.GetLevel(person);
    Draws({0.5f, 0.1f, 0.0f, 0.99f});
    m_Actor.Think(person);
    EXPECT_TRUE(HasTrait(m_People, person, m_Fishing)) << "met, at 0 where no place teaches more";
    EXPECT_LT(m_Stamina.GetLevel(person), before);
    EXPECT_EQ(m_SpotStock.GetAmount(spot), 20.0f);
    // A fisher who cannot go on does not search: no fish, no lesson.
    m_Stamina.SetLevel(person, 0.05f);
    const float learnt = GetTraitValue(m_People, person, m_Fishing);
    m_Fish->SetStepState(id, kBehaviorStepEnable);
    Draws({0.5f, 0.1f, 0.01f});
    m_Actor.Think(person);
    EXPECT_EQ(m_SpotStock.GetAmount(spot), 20.0f);
    EXPECT_EQ(GetTraitValue(m_People, person, m_Fishing), learnt);
    traits.SetOwner(nullptr);
    knowledge.SetOwner(nullptr);
}

TEST_F(FishBehaviorTest, AStateOutsideTheMachineIsRefused)
{
    const uint16_t spot = Spot(12.5f, 12.5f, 20.0f);
    const uint16_t person = Worker(1.0f);
    const uint16_t id = StartOn(person, spot);
    ASSERT_NE(id, kNoInstanceId);
    for (uint8_t state :
         {uint8_t(kBehaviorStepSearch), uint8_t(kBehaviorStepDisable), uint8_t(kBehaviorStepLook), uint8_t(200)})
    {
        m_Fish->SetStepState(id, state);
        EXPECT_EQ(m_Fish->Update(id, m_People, person), kBehaviorStatusFailed) << int(state);
    }
    EXPECT_EQ(m_Fish->Update(id, nullptr, person), kBehaviorStatusNotPossible);
}
