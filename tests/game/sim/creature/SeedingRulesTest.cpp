// The seeding rules that only compute: the chance by kind, device and age, the climate fraction
// and the height range (with the spans that would divide by 0), how far a seed falls, which
// occupant a seed may replace, and the light test's verdicts.
#include "game/sim/creature/Seeding.h"

#include "engine/render/Device.h"
#include "game/entity/EntityTypeTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST(SeedingRules, TheCalendarFollowsTheGameSpeed)
{
    EXPECT_FLOAT_EQ(GetYearMinutesForSpeed(0), 51840.0f);
    EXPECT_FLOAT_EQ(GetYearMinutesForSpeed(2), 17280.0f);
    EXPECT_FLOAT_EQ(GetPeriodMinutesForSpeed(2), 1440.0f);
    for (uint32_t speed = 0; speed <= 2; ++speed)
        EXPECT_FLOAT_EQ(GetYearMinutesForSpeed(speed), 12.0f * GetPeriodMinutesForSpeed(speed));
    // A speed beyond the calendar's range keeps the shortest year rather than none.
    EXPECT_FLOAT_EQ(GetYearMinutesForSpeed(7), 17280.0f);
}

TEST(SeedingRules, EachKindSeedsAtItsOwnRateAndTreesLessOnAmd)
{
    EXPECT_FLOAT_EQ(GetSeedKindFactor(kEntityKindGrass, false), 8.0f);
    EXPECT_FLOAT_EQ(GetSeedKindFactor(kEntityKindPlant, true), 4.0f);
    EXPECT_FLOAT_EQ(GetSeedKindFactor(kEntityKindBush, false), 2.0f);
    EXPECT_FLOAT_EQ(GetSeedKindFactor(kEntityKindTree, false), 0.45f);
    EXPECT_FLOAT_EQ(GetSeedKindFactor(kEntityKindTree, true), 1.0f);
    EXPECT_FLOAT_EQ(GetTreeSeedDeviceFactor(kGpuVendorAmd), 0.8f);
    for (uint32_t vendor : {uint32_t(kGpuVendorNvidia), uint32_t(kGpuVendorIntel), uint32_t(kGpuVendorOther), 0u})
        EXPECT_FLOAT_EQ(GetTreeSeedDeviceFactor(vendor), 1.0f) << vendor;
}

TEST(SeedingRules, AgeGatesAndScalesTheChance)
{
    struct Case
    {
        float age, young, adult, scale, expected;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 3.0f, 10.0f, 0.0f},                                   // a seed that has not sprouted
        {0.5f, 1.0f, 3.0f, 10.0f, 0.0f},                                   // younger than Young
        {1.0f, 1.0f, 3.0f, 10.0f, 0.0f},                                   // exactly Young
        {2.0f, 1.0f, 3.0f, 10.0f, 0.5f},                                   // half way to Adult
        {3.0f, 1.0f, 3.0f, 10.0f, 1.0f},                                   // Adult
        {9.0f, 1.0f, 3.0f, 10.0f, 1.0f},                                   // older
        {3.0f, 1.0f, 3.0f, 0.5f, 2.0f},                                    // a scale below 1 divides
        {3.0f, 1.0f, 3.0f, 0.0f, 1.0f},                                    // a scale of 0 leaves the chance unchanged
        {0.2f, 0.0f, 0.0f, 10.0f, 1.0f},                                   // no stages: any sprouted plant seeds fully
        {0.2f, 0.5f, 0.5f, 10.0f, 0.0f},                                   // Young = Adult: below it nothing seeds
        {0.7f, 0.5f, 0.5f, 10.0f, 1.0f}, {-1.0f, 0.0f, 0.0f, 10.0f, 0.0f}, // no age below 0 seeds
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ApplySeedAgeFactor(1.0f, c.age, c.young, c.adult, c.scale), c.expected)
            << c.age << " " << c.young << " " << c.adult << " " << c.scale;
}

TEST(SeedingRules, ClimateFractionIsZeroOnAFlatMap)
{
    EXPECT_FLOAT_EQ(GetClimateFraction(5.0f, 0.0f, 10.0f), 0.5f);
    EXPECT_FLOAT_EQ(GetClimateFraction(5.0f, 5.0f, 5.0f), 0.0f);
    EXPECT_FLOAT_EQ(GetClimateFraction(5.0f, 6.0f, 5.0f), 0.0f);
    EXPECT_FLOAT_EQ(GetClimateTemperature(10.0f, 0.0f, 10.0f, 20.0f, 4.0f), 4.0f);
    EXPECT_FLOAT_EQ(GetClimateTemperature(3.0f, 3.0f, 3.0f, 20.0f, 4.0f), 20.0f);
    EXPECT_TRUE(std::isfinite(GetClimateTemperature(3.0f, 3.0f, 3.0f, 20.0f, 4.0f)));
}

TEST(SeedingRules, HeightRangeRisesFallsAndSkipsEmptySpans)
{
    struct Case
    {
        float height;
        F32X4 range;
        float sea;
        float expected;
    };
    const Case cases[] = {
        {2.0f, {1.0f, 3.0f, 6.0f, 8.0f}, 0.0f, 0.5f},  // rising edge
        {4.0f, {1.0f, 3.0f, 6.0f, 8.0f}, 0.0f, 1.0f},  // inside
        {7.0f, {1.0f, 3.0f, 6.0f, 8.0f}, 0.0f, 0.5f},  // falling edge
        {9.0f, {1.0f, 3.0f, 6.0f, 8.0f}, 0.0f, -0.5f}, // beyond: a chance below 0 never seeds
        {2.5f, {0.0f, 4.0f, 6.0f, 8.0f}, 2.0f, 0.25f}, // 0 counts from the sea level (2 .. 4)
        {1.5f, {-1.0f, 0.0f, 6.0f, 8.0f}, 2.0f, 0.5f}, // both from the sea level (1 .. 2)
        {2.0f, {3.0f, 3.0f, 6.0f, 8.0f}, 0.0f, 1.0f},  // rising span 0: skipped
        {7.0f, {1.0f, 3.0f, 6.0f, 6.0f}, 0.0f, 1.0f},  // falling span 0: skipped
        {7.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 1.0f},  // the default range does nothing
    };
    for (const Case& c : cases)
    {
        const float factor = GetHeightRangeFactor(c.height, c.range, c.sea);
        EXPECT_FLOAT_EQ(factor, c.expected) << c.height;
        EXPECT_TRUE(std::isfinite(factor));
    }
}

TEST(SeedingRules, MostSeedsFallNearTheNearerRadius)
{
    const F32X2 radius{0.5f, 3.0f};
    EXPECT_FLOAT_EQ(GetSeedDistance(0.0f, radius, false), 3.0f);
    EXPECT_NEAR(GetSeedDistance(0.5f, radius, false), 0.5f, 1e-6f);
    EXPECT_NEAR(GetSeedDistance(0.05f, radius, false), 0.5f + std::exp(-0.5f) * 2.5f, 1e-5f);
    EXPECT_FLOAT_EQ(GetSeedDistance(0.0f, radius, true), 3.75f);
}

TEST(SeedingRules, ASeedReplacesOnlySmallerVegetationOfAgeZero)
{
    struct Case
    {
        uint32_t owner, occupant;
        bool hasAge;
        float age;
        bool replaced;
    };
    const Case cases[] = {
        {kEntityKindPlant, kEntityKindGrass, false, 0.0f, true},
        {kEntityKindTree, kEntityKindGrass, false, 0.0f, true},
        {kEntityKindTree, kEntityKindBush, true, 0.0f, true},
        {kEntityKindTree, kEntityKindBush, true, 0.1f, false},
        {kEntityKindBush, kEntityKindBush, true, 0.0f, false},
        {kEntityKindPlant, kEntityKindTree, true, 0.0f, false},
        {kEntityKindGrass, kEntityKindGrass, false, 0.0f, false},
        {kEntityKindTree, kEntityKindObject, false, 0.0f, false},
        {kEntityKindTree, kEntityKindPile, false, 0.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MayReplaceOccupant(c.owner, c.occupant, c.hasAge, c.age), c.replaced) << c.owner << " " << c.occupant;
}

TEST(SeedingRules, LightTestVerdicts)
{
    EXPECT_TRUE(PassesLightTest(kSeedLightAny, true));
    EXPECT_TRUE(PassesLightTest(kSeedLightAny, false));
    EXPECT_FALSE(PassesLightTest(kSeedLightLight, true));
    EXPECT_TRUE(PassesLightTest(kSeedLightLight, false));
    EXPECT_TRUE(PassesLightTest(kSeedLightShadow, true));
    EXPECT_FALSE(PassesLightTest(kSeedLightShadow, false));
}
} // namespace
