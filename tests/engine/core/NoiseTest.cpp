/*
 * Checks seeded gradient noise by comparing octave sums with sums built from single octaves, not
 * with stored numbers. Sum1 turns the output parameter of the one-axis form into a return value,
 * and the two- and three-axis forms are compared with it. The comparisons are exact, so the
 * reference calls are built to meet the same rounding as the sum under test.
 */
#include "engine/core/Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
float Sum1(double x, double frequency, double lacunarity, double persistence, int32_t count, int32_t seed)
{
    // Starts from a non-zero value, so a function that added to the output, or left it alone when
    // there are no octaves, would fail the zero checks.
    float out = 123.0f;
    SumGradientNoiseOctaves1(out, x, frequency, lacunarity, persistence, count, seed);
    return out;
}

TEST(NoiseTest, NoOctavesGiveZero)
{
    for (int32_t count : {0, -1, std::numeric_limits<int32_t>::min()})
    {
        EXPECT_EQ(Sum1(0.37, 1.0, 2.0, 0.5, count, 7), 0.0f) << count;
        F32X2 two{5.0f, 5.0f};
        SumGradientNoiseOctaves2(two, 0.37, 1.0, 2.0, 0.5, count, 7);
        EXPECT_EQ(two.x, 0.0f);
        EXPECT_EQ(two.y, 0.0f);
    }
}

TEST(NoiseTest, NoiseIsZeroOnTheLatticeAndVariesBetween)
{
    // Gradient noise vanishes at whole-number positions.
    EXPECT_EQ(Sum1(3.0, 1.0, 2.0, 0.5, 1, 11), 0.0f);
    // 1.5 x 2.0 = 3.0: the position reaches the lattice only once the frequency is applied.
    EXPECT_EQ(Sum1(1.5, 2.0, 2.0, 0.5, 1, 11), 0.0f);
    const float a = Sum1(0.37, 1.0, 2.0, 0.5, 1, 11);
    EXPECT_NE(a, 0.0f);
    EXPECT_LE(std::fabs(a), 1.5f);
    EXPECT_NE(a, Sum1(0.37, 1.0, 2.0, 0.5, 1, 12)) << "the seed selects the noise";
    EXPECT_EQ(a, Sum1(0.37, 1.0, 2.0, 0.5, 1, 11)) << "the same inputs give the same sum";
}

TEST(NoiseTest, EachOctaveUsesTheNextSeedTheScaledPositionAndAmplitude)
{
    // Values that are exact in binary, so that x x frequency x lacunarity has no rounding either way.
    const double x = 1.3125, frequency = 2.0, lacunarity = 2.0, persistence = 0.5;
    // Octave i uses seed 40 + i and weight 0.5^i. After the frequency the positions are 2.625,
    // 5.25 and 10.5, with weights 1, 0.5 and 0.25.
    const int32_t seed = 40;
    const float first = Sum1(x, frequency, lacunarity, persistence, 1, seed);
    const float second = Sum1(x * lacunarity, frequency, lacunarity, persistence, 1, seed + 1);
    const float third = Sum1(x * lacunarity * lacunarity, frequency, lacunarity, persistence, 1, seed + 2);
    EXPECT_EQ(Sum1(x, frequency, lacunarity, persistence, 2, seed), first + 0.5f * second);
    EXPECT_EQ(Sum1(x, frequency, lacunarity, persistence, 3, seed), first + 0.5f * second + 0.25f * third);
}

TEST(NoiseTest, LargePositionsFoldIntoTheThirtyBitRange)
{
    const double k = 1073741824.0; // 2^30
    struct Case
    {
        double x;
        double folded;
    };
    const Case cases[] = {
        {k + 0.25, 0.5 - k},   // 2 fmod(p, 2^30) - 2^30
        {-(k + 0.25), k - 0.5}, // 2 fmod(p, 2^30) + 2^30
        {3.0 * k + 0.375, 0.75 - k},
    };
    for (const Case& c : cases)
    {
        const float folded = Sum1(c.folded, 1.0, 2.0, 0.5, 1, 3);
        // Rules out a match that holds only because both samples vanish.
        EXPECT_NE(folded, 0.0f);
        EXPECT_EQ(Sum1(c.x, 1.0, 2.0, 0.5, 1, 3), folded) << c.x;
    }
}

TEST(NoiseTest, TwoAndThreeAxisFormsShareTheFirstAxisSum)
{
    F32X2 two{};
    SumGradientNoiseOctaves2(two, 0.61, 1.5, 2.0, 0.5, 4, 9);
    F32X3 three{};
    SumGradientNoiseOctaves3(three, 0.61, 1.5, 2.0, 0.5, 4, 9);
    EXPECT_EQ(two.x, Sum1(0.61, 1.5, 2.0, 0.5, 4, 9));
    EXPECT_NE(two.x, two.y) << "the second output samples another axis";
    EXPECT_EQ(three.x, two.x);
    EXPECT_EQ(three.y, two.y);
    EXPECT_NE(three.z, three.y);
}

TEST(NoiseTest, NonFinitePositionsAddNothing)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Sum1(nan, 1.0, 2.0, 0.5, 3, 1), 0.0f);
    EXPECT_EQ(Sum1(inf, 1.0, 2.0, 0.5, 3, 1), 0.0f);
    // A finite x with an infinite frequency still gives an infinite position.
    EXPECT_EQ(Sum1(0.37, -inf, 2.0, 0.5, 3, 1), 0.0f);
    // The position overflows after the first octave: only that octave counts.
    EXPECT_EQ(Sum1(0.37, 1.0, inf, 0.5, 3, 1), Sum1(0.37, 1.0, inf, 0.5, 1, 1));
}

TEST(NoiseTest, OctaveSeedsWrapAtTheTopOfTheRange)
{
    const int32_t top = std::numeric_limits<int32_t>::max();
    // The second octave's seed is the maximum plus one, which wraps to the minimum. Doubling 0.37
    // adds no rounding, so the positions match exactly.
    const float wrapped = Sum1(0.37 * 2.0, 1.0, 2.0, 0.5, 1, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(Sum1(0.37, 1.0, 2.0, 0.5, 2, top), Sum1(0.37, 1.0, 2.0, 0.5, 1, top) + 0.5f * wrapped);
}
}
