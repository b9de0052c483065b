// The gather service: when a source can be gathered (stock, production season), how it rates a
// gatherer by what the gatherer carries, and how many gatherers it takes by its size.
#include "game/sim/service/ServiceGather.h"

#include "tests/game/sim/service/GatherTestSupport.h"

namespace
{
using ServiceGatherTest = GatherTest;
} // namespace

// Two bushes, one holding 5 units and one empty, separate the stock rule from the season rule.
TEST_F(ServiceGatherTest, ASourceServesWhileItHoldsGoodsAndOutsideItsSeasonWhenAskedTo)
{
    m_Production.SetOwner(m_Bushes);
    m_Production.OnEvent(kGameMessageCreate, nullptr);
    m_Production.DurationProperty().Set(3); // January to March: the test's calendar is in January
    const uint16_t bush = Bush(12.5f, 12.5f, 5.0f);
    const uint16_t empty = Bush(20.5f, 12.5f, 0.0f);
    EXPECT_FALSE(m_Service.HasBaseUsability());
    EXPECT_TRUE(m_Service.SwitchProperty().Get()) << "GatherOnProduction is on by default";
    EXPECT_TRUE(m_Service.IsUsable(bush)) << "in season, gathered on production";
    EXPECT_FALSE(m_Service.IsUsable(empty));
    EXPECT_FALSE(m_Service.IsUsable(kNoInstanceId));

    // With the switch off, the same bush with the same 5 units is refused, so the season alone
    // decides here and stock does not.
    m_Service.SwitchProperty().SetBool(false);
    EXPECT_FALSE(m_Service.IsUsable(bush)) << "kept for its season's yield";
    // A duration of 0 leaves no month in season, so the bush serves again although the switch is
    // still off.
    m_Production.DurationProperty().Set(0);
    EXPECT_TRUE(m_Service.IsUsable(bush)) << "out of season";
}

// The score with empty hands is the yardstick: carrying the same goods multiplies it by 1.5, other
// goods by 0.5.
TEST_F(ServiceGatherTest, TheScoreFavoursAGathererWhoCarriesTheSameGoods)
{
    const uint16_t bush = Bush(12.5f, 12.5f, 5.0f);
    const uint16_t person = Worker();
    const float alone = m_Service.GetScore(bush, *m_People, person);
    EXPECT_GT(alone, 1.25f - 1e-6f);
    m_Carried.Add(person, m_Berries, 1.0f);
    EXPECT_FLOAT_EQ(m_Service.GetScore(bush, *m_People, person), 1.5f * alone);
    // The unit of berries is taken off first, so that stone is all the person carries when the
    // next score is read.
    m_Carried.DecreaseAmount(person, 1.0f);
    m_Carried.Add(person, m_Stone, 1.0f);
    EXPECT_FLOAT_EQ(m_Service.GetScore(bush, *m_People, person), 0.5f * alone);
}

TEST_F(ServiceGatherTest, ASourceTakesThreeGatherersPerUnitOfRadiusAndAlwaysOne)
{
    // Three places per unit of radius with the fraction dropped: 1.5 x 3 = 4.5 gives 4. A result
    // below one is raised to 1 (0.2 x 3 = 0.6), and 200 x 3 = 600 stops at 255, the most a uint8_t
    // holds.
    const struct
    {
        float radius;
        uint8_t places;
    } rows[] = {{0.2f, 1}, {0.0f, 1}, {1.5f, 4}, {1.0f, 3}, {200.0f, 255}};
    const uint16_t bush = Bush(12.5f, 12.5f, 5.0f);
    for (const auto& row : rows)
    {
        m_Bushes->location.RadiusProperty().Set(row.radius);
        EXPECT_EQ(m_Service.GetPlaceCapacity(bush), row.places) << row.radius;
    }
    m_Bushes->location.RadiusProperty().Set(1.5f);
    // Room is checked before each gatherer is added, so the fourth must still find a place and
    // only a fifth is turned away.
    for (int taken = 0; taken < 4; ++taken)
    {
        EXPECT_TRUE(m_Service.HasFreePlace(bush));
        m_Service.AddOccupant(bush);
    }
    EXPECT_FALSE(m_Service.HasFreePlace(bush));
}
