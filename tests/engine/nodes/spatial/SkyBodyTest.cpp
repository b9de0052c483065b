// The sky node: the Sun's height for latitudes, tilts and times of year, the daily turn, the
// Moon's band and eclipses, the star field, and which references it writes.
#include "engine/nodes/spatial/SkyBody.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/Tx.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kSkyBodyPi = 3.14159265358979323846;
// Time is counted in years, so this is one day of a 365-day year.
constexpr float kDay = 1.0f / 365.0f;

double SinDegrees(double degrees)
{
    return std::sin(degrees * kSkyBodyPi / 180);
}

class SkyBodyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Tx", u"Transform", FindEngineNodeFactory(u"Tx"), true);
        RegisterNodeType(u"SkyBody", u"", FindEngineNodeFactory(u"SkyBody"), true);
        m_Sky = CreateNode(CName(u"SkyBody"), CName(u"Sky"), GetRootNode());
        sky = dynamic_cast<CSkyBody*>(m_Sky.Get());
        ASSERT_NE(sky, nullptr);
    }
    // The sky's handle and those of the attached bodies go before the tree is destroyed; the
    // pointers that Body returned must not be used afterwards.
    void TearDown() override
    {
        m_Sky = CHandle();
        m_Bodies.clear();
        DestroyEngineTree();
    }
    // Creates a transform and links it to one of the sky's references. Tests attach just the
    // bodies they look at. The handle kept in m_Bodies goes with the raw pointer that is returned.
    CTx* Body(const char16_t* name, CPropertyReference& reference)
    {
        CHandle node = CreateNode(CName(u"Tx"), CName(name), GetRootNode());
        m_Bodies.push_back(node);
        reference.SetNode(node);
        return dynamic_cast<CTx*>(node.Get());
    }
    void Observe(float latitude, float inclination)
    {
        sky->LatitudeProperty().Set(latitude);
        sky->InclinationProperty().Set(inclination);
    }
    // Setting Time and then reading the output makes the sky compute for that moment. The result
    // is the sine of the Sun's altitude: 1 at the zenith, 0 on the horizon and negative below it.
    float SunAt(float years)
    {
        sky->TimeProperty().Set(years);
        return sky->HorizonSunProperty().Get();
    }
    /// The highest and lowest Sun over the span, in steps.
    std::pair<float, float> SunRange(float from, float span, int steps)
    {
        // Both start values lie outside the possible -1 to 1, so the first sample replaces them.
        float high = -2.0f, low = 2.0f;
        for (int i = 0; i <= steps; ++i)
        {
            // The loop includes i = steps, so both ends of the span are sampled: 96 steps give 97
            // samples.
            const float h = SunAt(from + span * static_cast<float>(i) / static_cast<float>(steps));
            high = std::max(high, h);
            low = std::min(low, h);
        }
        return {high, low};
    }

    CHandle m_Sky;
    std::vector<CHandle> m_Bodies;
    CSkyBody* sky = nullptr;
};

// The colatitude is 90 degrees less the latitude: 30 degrees north gives 60, or pi / 3. The first
// check runs before any latitude is set, so the value must already be right after construction.
TEST_F(SkyBodyTest, ColatitudeIsAQuarterTurnFromConstruction)
{
    EXPECT_NEAR(sky->GetColatitude(), kSkyBodyPi / 2, 1e-6);
    sky->LatitudeProperty().Set(30.0f);
    EXPECT_NEAR(sky->GetColatitude(), kSkyBodyPi / 3, 1e-6);
}

// At the pole the horizon coincides with the equator's plane, and without tilt the Sun never
// leaves that plane. The tolerance of 0.003 is about 0.17 degrees.
TEST_F(SkyBodyTest, UntiltedPoleKeepsTheSunOnTheHorizon)
{
    Observe(90.0f, 0.0f);
    for (float years : {0.0f, 0.13f, 0.25f, 0.5f, 0.77f, 3.4f, 61.0f})
        EXPECT_NEAR(SunAt(years), 0.0f, 0.003f) << years;
}

// At the pole the daily turn does not change the Sun's height, so the year's extremes are the tilt
// itself: sin 23.5 = 0.399. That is why 200 samples over the whole year are enough.
TEST_F(SkyBodyTest, PoleSeesTheTiltOverAYear)
{
    Observe(90.0f, 23.5f);
    const auto [high, low] = SunRange(0.0f, 1.0f, 200);
    EXPECT_NEAR(high, SinDegrees(23.5), 0.01);
    EXPECT_NEAR(low, -SinDegrees(23.5), 0.01);
}

TEST_F(SkyBodyTest, EquinoxSunPassesTheZenithAtTheEquator)
{
    // The sky's year starts at an equinox: the Earth's mean longitude is 0 there.
    Observe(0.0f, 23.5f);
    // The samples are a quarter of an hour apart, so noon is missed by at most 7.5 minutes or
    // about 1.9 degrees. The cosine of that is 0.9995, well above the limit of 0.995.
    const auto [high, low] = SunRange(0.0f, kDay, 96);
    EXPECT_GT(high, 0.995f);
    EXPECT_LT(low, -0.995f);
}

TEST_F(SkyBodyTest, SolsticeSunStandsOverOneTropic)
{
    // A quarter year on, the noon Sun is overhead on one tropic and 47 degrees lower on the other.
    Observe(23.5f, 23.5f);
    const float north = SunRange(0.25f, kDay, 96).first;
    Observe(-23.5f, 23.5f);
    const float south = SunRange(0.25f, kDay, 96).first;
    // Taking the larger and the smaller of the two keeps the test independent of which hemisphere
    // has its summer at this point of the year.
    EXPECT_GT(std::max(north, south), 0.995f);
    EXPECT_NEAR(std::min(north, south), SinDegrees(90 - 47), 0.02);
}

TEST_F(SkyBodyTest, MidLatitudeNoonFollowsTheSeasons)
{
    Observe(50.0f, 23.5f);
    // Noon altitude is 90 - 50 plus or minus the tilt: 63.5 degrees in summer and 16.5 in winter.
    // The maximum and minimum again leave open which solstice comes first.
    const float summer = std::max(SunRange(0.25f, kDay, 96).first, SunRange(0.75f, kDay, 96).first);
    const float winter = std::min(SunRange(0.25f, kDay, 96).first, SunRange(0.75f, kDay, 96).first);
    EXPECT_NEAR(summer, SinDegrees(63.5), 0.02);
    EXPECT_NEAR(winter, SinDegrees(16.5), 0.02);
}

TEST_F(SkyBodyTest, DayCountSetsTheTurnsPerYear)
{
    Observe(0.0f, 0.0f);
    // Sampled over one year and one day: each extra day per year is one more sunrise.
    auto count = [this](uint32_t days) {
        sky->DayCountPerYearProperty().Set(days);
        int rises = 0;
        float previous = SunAt(0.001f);
        // Half-hour samples over 366/365 of a year. At 365 days per year that is 366 turns, at 366
        // it is about 367.003, hence one more sunrise.
        for (int i = 1; i <= 366 * 48; ++i)
        {
            const float h = SunAt(0.001f + static_cast<float>(i) / (365.0f * 48.0f));
            // Adds 1 when the Sun was below the horizon and is now on or above it, so a sample of
            // exactly 0 counts once.
            rises += previous < 0.0f && h >= 0.0f;
            previous = h;
        }
        return rises;
    };
    const int normal = count(365);
    const int leap = count(366);
    EXPECT_EQ(leap, normal + 1);
}

TEST_F(SkyBodyTest, TimesACenturyApartGiveTheSameSky)
{
    CTx* sun = Body(u"Sun", sky->SunProperty());
    Observe(35.0f, 23.5f);
    for (float years : {50.0f, 62.5f})
    {
        sky->TimeProperty().Set(years);
        // Taken as a copy, because the next Time rewrites the matrix in place of which a reference
        // would show the new values.
        const F32X4X4 first = sun->TxLocalProperty().Get();
        const float height = sky->HorizonSunProperty().Get();
        sky->TimeProperty().Set(years + 100.0f);
        // Exact equality is intended. All four times are exact in float, so taking off whole
        // centuries leaves identical input for the rest of the calculation.
        EXPECT_EQ(sky->HorizonSunProperty().Get(), height);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(sun->TxLocalProperty().Get().m[i], first.m[i]);
    }
}

TEST_F(SkyBodyTest, BodiesGetUnitFramesFacingThem)
{
    CTx* sun = Body(u"Sun", sky->SunProperty());
    CTx* mars = Body(u"Mars", sky->PlanetProperty(2));
    Observe(40.0f, 23.5f);
    sky->TimeProperty().Set(0.37f);
    for (CTx* body : {sun, mars})
    {
        const F32X4X4& m = body->TxLocalProperty().Get();
        // Each of the first three rows of four floats is an axis: unit length, with 0 in the
        // fourth place.
        for (int row = 0; row < 3; ++row)
        {
            const float* r = &m.m[4 * row];
            EXPECT_NEAR(r[0] * r[0] + r[1] * r[1] + r[2] * r[2], 1.0f, 1e-4f);
            EXPECT_EQ(r[3], 0.0f);
        }
        EXPECT_EQ(m.m[12], 0.0f);
        EXPECT_EQ(m.m[15], 1.0f);
        // The Z row is the body's direction, orthogonal to the other two.
        EXPECT_NEAR(m.m[0] * m.m[8] + m.m[1] * m.m[9] + m.m[2] * m.m[10], 0.0f, 1e-4f);
    }
    // Element 9 is the y part of the Z row. As y points up, it is the height of the Sun's
    // direction and must agree with the published horizon value.
    EXPECT_NEAR(sun->TxLocalProperty().Get().m[9], sky->HorizonSunProperty().Get(), 1e-5f);
}

// With the observer at the pole and no tilt, the stars turn about the vertical. The Y row must
// stay (0, 1, 0) at any time, so an arbitrary one is used.
TEST_F(SkyBodyTest, StarfieldTurnsAboutTheZenithAtThePole)
{
    CTx* stars = Body(u"Stars", sky->StarfieldProperty());
    Observe(90.0f, 0.0f);
    sky->TimeProperty().Set(0.1234f);
    const F32X4X4& m = stars->TxLocalProperty().Get();
    EXPECT_NEAR(m.m[4], 0.0f, 1e-3f);
    EXPECT_NEAR(m.m[5], 1.0f, 1e-3f);
    EXPECT_NEAR(m.m[6], 0.0f, 1e-3f);
}

TEST_F(SkyBodyTest, MoonStaysInItsBandAndEclipsesTheSun)
{
    CTx* sun = Body(u"Sun", sky->SunProperty());
    CTx* moon = Body(u"Moon", sky->MoonProperty());
    // At the pole of an untilted Earth the horizon is the plane of the Earth's orbit, so the
    // Moon's height shows only the tilt of its own orbit: at most sin 5.1454 = 0.0897.
    Observe(90.0f, 0.0f);
    const float band = static_cast<float>(SinDegrees(5.1454));
    float highMoon = -1, lowMoon = 1, deepest = 0;
    // One sample an hour for a year covers about a dozen new Moons, enough for one to pass close
    // to the Sun.
    for (int hour = 0; hour < 365 * 24; ++hour)
    {
        sky->TimeProperty().Set(static_cast<float>(hour) / (365.0f * 24.0f));
        const float moonHeight = sky->HorizonMoonProperty().Get();
        highMoon = std::max(highMoon, moonHeight);
        lowMoon = std::min(lowMoon, moonHeight);
        const F32X4X4& s = sun->TxLocalProperty().Get();
        const F32X4X4& m = moon->TxLocalProperty().Get();
        // The Moon's row is a little short of unit length (its distance is tiny beside the
        // normalisation's epsilon), so both rows are normalised again as the sky does.
        const float cosine = (s.m[8] * m.m[8] + s.m[9] * m.m[9] + s.m[10] * m.m[10]) /
                             std::sqrt((s.m[8] * s.m[8] + s.m[9] * s.m[9] + s.m[10] * s.m[10]) *
                                       (m.m[8] * m.m[8] + m.m[9] * m.m[9] + m.m[10] * m.m[10]));
        const float eclipse = sky->EclipseSunProperty().Get();
        // About 6.28 degrees apart (a hair inside, for rounding) the Moon covers nothing.
        if (cosine < 0.99399f)
            ASSERT_EQ(eclipse, 0.0f) << hour;
        else
            ASSERT_GE(eclipse, 0.0f);
        // The loop uses ASSERT so that it stops at the first bad hour instead of reporting
        // thousands.
        ASSERT_LE(eclipse, 1.0f);
        deepest = std::max(deepest, eclipse);
    }
    EXPECT_LE(highMoon, band + 0.003f);
    EXPECT_GE(lowMoon, -band - 0.003f);
    // The Moon must also come close to both edges of the band; a Moon held in the orbital plane
    // would pass the two checks before this.
    EXPECT_GT(highMoon, band - 0.01f);
    EXPECT_LT(lowMoon, -band + 0.01f);
    // Near a node a new Moon passes within a degree or so of the Sun.
    EXPECT_GT(deepest, 0.8f);
}

TEST_F(SkyBodyTest, MoonOutputsKeepTheirValuesWithoutAMoon)
{
    Body(u"Moon", sky->MoonProperty());
    sky->TimeProperty().Set(0.2f);
    const float height = sky->HorizonMoonProperty().Get();
    const float eclipse = sky->EclipseSunProperty().Get();
    const float sunHeight = sky->HorizonSunProperty().Get();
    // With no Moon linked, its height and the eclipse are not computed and keep their last values,
    // while the changed Sun height shows that the sky itself did run.
    sky->MoonProperty().Clear();
    sky->TimeProperty().Set(0.3f);
    EXPECT_EQ(sky->HorizonMoonProperty().Get(), height);
    EXPECT_EQ(sky->EclipseSunProperty().Get(), eclipse);
    EXPECT_NE(sky->HorizonSunProperty().Get(), sunHeight);
}

TEST_F(SkyBodyTest, NonTransformTargetsAreSkipped)
{
    CHandle other = CreateNode(CName(u"SkyBody"), CName(u"Other"), GetRootNode());
    sky->SunProperty().SetNode(other);
    sky->MoonProperty().SetNode(other);
    sky->TimeProperty().Set(0.3f);
    // The Sun's height is published even though its target cannot take a matrix. The Moon's height
    // depends on a usable target and stays at its initial 0.
    EXPECT_NE(sky->HorizonSunProperty().Get(), 0.0f);
    EXPECT_EQ(sky->HorizonMoonProperty().Get(), 0.0f);
}

TEST_F(SkyBodyTest, DisabledSkyComputesWhenEnabledAgain)
{
    sky->SetState(kStateDisabled);
    sky->TimeProperty().Set(0.3f);
    EXPECT_EQ(sky->HorizonSunProperty().Get(), 0.0f);
    // Time is not set again: enabling must be enough to compute the moment that arrived while the
    // sky was disabled.
    sky->SetState(kStateEnabled);
    EXPECT_NE(sky->HorizonSunProperty().Get(), 0.0f);
}
} // namespace
