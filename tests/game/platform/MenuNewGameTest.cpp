// The new-game page's arithmetic: the start year and its fraction, the region's frame on the map
// and the planet's height under a place.
#include "game/platform/MenuNewGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
struct SYearCase
{
    const char* name;
    float fraction;
    int32_t first, last;
    int32_t rounded, truncated;
};
} // namespace

TEST(MenuNewGameTest, StartYearsRoundHalvesAwayFromZeroWhileTheCultureTestTruncates)
{
    const SYearCase cases[] = {
        {"first year", 0.0f, -12000, 1000, -12000, -12000},
        {"last year", 1.0f, -12000, 1000, 1000, 1000},
        {"a half below zero", 0.5f, -3, 0, -2, -1},
        {"a half above zero", 0.5f, 0, 5, 3, 2},
        {"minus nine and a half", 0.25f, -10, -8, -10, -9},
        {"one-year history", 0.7f, 500, 500, 500, 500},
    };
    for (const SYearCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StartYearOfFraction(c.fraction, c.first, c.last), c.rounded);
        EXPECT_EQ(TruncatedYearOfFraction(c.fraction, c.first, c.last), c.truncated);
    }
}

TEST(MenuNewGameTest, AYearBecomesItsFractionOfTheHistoryAndAOneYearHistoryGivesZero)
{
    EXPECT_FLOAT_EQ(FractionOfStartYear(-8000, -12000, 1000), 4000.0f / 13000.0f);
    EXPECT_FLOAT_EQ(FractionOfStartYear(1000, -12000, 1000), 1.0f);
    // A single year would divide by zero: the fraction stays a number.
    const float single = FractionOfStartYear(300, 300, 300);
    EXPECT_EQ(single, 0.0f);
    EXPECT_EQ(StartYearOfFraction(FractionOfStartYear(-3000, -7000, 1000), -7000, 1000), -3000);
}

TEST(MenuNewGameTest, TheRegionFrameUsesTheLatitudeOfThePlaceAndOfTheFramesEdge)
{
    // A planet of C = 36000 km (0.01 degree a km), a window from 10 to 70 degrees north.
    const float c = 36000.0f, d = 360.0f / c;
    const U32X2 size{200, 100};
    auto degrees = [](double a) { return a * std::numbers::pi / 180.0; };
    // At the northern edge (y = 0) the place lies at the maximum latitude, at the southern at the
    // minimum; both frame sides follow the first side of the region.
    struct SEdge
    {
        float y;
        double latitude;
    } edges[] = {{0.0f, 70.0}, {1.0f, 10.0}, {0.5f, 40.0}};
    for (const SEdge& edge : edges)
    {
        SCOPED_TRACE(edge.y);
        const SRegionFrame frame = ComputeRegionFrame(edge.y, 60.0f, 10.0f, c, d, size, 15);
        EXPECT_NEAR(frame.size.x, 360.0 / (std::cos(degrees(edge.latitude)) * c) * 200.0, 1e-4);
        EXPECT_NEAR(frame.size.y, 200.0 * d, 1e-6);
        const double top = edge.latitude + 100.0 * d * 0.5;
        EXPECT_NEAR(frame.margin.x, 360.0 / (std::cos(degrees(top)) * c) * 40.0, 1e-4);
        EXPECT_NEAR(frame.margin.y, 40.0 * d, 1e-6);
    }
}

TEST(MenuNewGameTest, TheHeightUnderAPlaceBlendsFourSamplesWithRowZeroInTheSouth)
{
    // 2 x 2 samples: the southern row (row 0) low, the northern high, west and east differing.
    const std::vector<uint16_t> samples = {0, 6553, 32767, 65535};
    auto km = [](double h) { return static_cast<float>(h * 20.0 / 65535.0); };
    struct SPlace
    {
        const char* name;
        float x, y;
        float expected;
    } places[] = {
        {"south-west texel centre", 0.25f, 0.75f, km(0)},
        {"north-east texel centre", 0.75f, 0.25f, km(65535)},
        {"middle", 0.5f, 0.5f, km((0 + 6553 + 32767 + 65535) / 4.0)},
        {"beyond the north-west corner, clamped", 0.0f, 0.0f, km(32767)},
        {"beyond the south-east corner, clamped", 1.0f, 1.0f, km(6553)},
    };
    for (const SPlace& place : places)
    {
        SCOPED_TRACE(place.name);
        EXPECT_NEAR(SampleWorldHeightKm(samples.data(), samples.size(), 2, 2, place.x, place.y), place.expected,
                    1e-4);
    }
    // A map whose samples do not fill its size is no map.
    EXPECT_EQ(SampleWorldHeightKm(samples.data(), 3, 2, 2, 0.5f, 0.5f), 0.0f);
    EXPECT_EQ(SampleWorldHeightKm(samples.data(), samples.size(), 0, 2, 0.5f, 0.5f), 0.0f);
}
