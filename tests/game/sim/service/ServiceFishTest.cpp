// The fish service: usable from one whole fish, one fisher at a time, and scored by the fisher's
// skill and by how full the spot is.
#include "tests/game/sim/service/FishTestSupport.h"

namespace
{
class FishServiceTest : public FishTest
{};
} // namespace

TEST_F(FishServiceTest, ASpotServesFromOneWholeFish)
{
    const struct
    {
        float units;
        bool usable;
    } rows[] = {{0.0f, false}, {0.99f, false}, {1.0f, true}, {20.0f, true}};
    for (const auto& row : rows)
    {
        const uint16_t spot = Spot(12.5f, 12.5f, row.units);
        ASSERT_NE(spot, kNoInstanceId);
        EXPECT_EQ(m_FishService.IsUsable(spot), row.usable) << row.units;
        m_Spots->DestroyInstance(spot, nullptr, nullptr);
    }
    EXPECT_FALSE(m_FishService.IsUsable(kNoInstanceId)) << "no instance, no fish";
}

TEST_F(FishServiceTest, TheScoreFollowsTheSkillAndHowFullTheSpotIs)
{
    const struct
    {
        float units, skill, factor;
    } rows[] = {
        {20.0f, 1.0f, 1.0f},   // full: the whole base score
        {10.0f, 1.0f, 0.75f},  // half full: three quarters
        {5.0f, 1.0f, 0.4375f}, // a quarter: 0.25 x 1.75
        {5.0f, 2.0f, 0.875f},  // twice the skill, twice the score
        {0.0f, 1.0f, 0.0f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.units << " fish, skill " << row.skill);
        const uint16_t spot = Spot(12.5f, 12.5f, row.units);
        const uint16_t person = Worker(row.skill);
        const float skill = m_Skill.GetEffectiveValue(person);
        ASSERT_NEAR(skill, row.skill, 1e-5f);
        const float base = m_FishService.CComponentService::GetScore(spot, *m_People, person);
        ASSERT_GT(base, 0.0f);
        EXPECT_NEAR(m_FishService.GetScore(spot, *m_People, person), base * row.factor, 1e-5f * base);
        m_People->DestroyInstance(person, nullptr, nullptr);
        m_Spots->DestroyInstance(spot, nullptr, nullptr);
    }
}

TEST_F(FishServiceTest, OneFisherAtATime)
{
    const uint16_t spot = Spot(12.5f, 12.5f, 5.0f);
    EXPECT_EQ(m_FishService.GetPlaceCapacity(spot), 1u);
    EXPECT_TRUE(m_FishService.HasFreePlace(spot));
    m_FishService.AddOccupant(spot);
    EXPECT_FALSE(m_FishService.HasFreePlace(spot));
    EXPECT_FALSE(m_FishService.Accept(spot, kNoInstanceHandle));
    m_FishService.ReleaseOccupant(spot);
    EXPECT_TRUE(m_FishService.Accept(spot, kNoInstanceHandle));
}
