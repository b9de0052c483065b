// The orbit model and the Orbit node: circular and eccentric orbits, the inclination's lift of x,
// time reduction, published positions at J2000 and the node's Planet/Time handling.
#include "engine/nodes/spatial/Orbit.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/Tx.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double kOrbitPi = 3.14159265358979323846;

// The elements are stored as pairs of a value and its rate of change, from the semimajor axis to
// the ascending node. Here the eccentricity and all rates are 0, so the orbit is a circle that
// keeps its shape and phase at any time. Angles are in degrees.
COrbitElements Circle(float a, float inclination, float meanLongitude, float perihelion, float node)
{
    return COrbitElements{a, 0, 0, 0, inclination, 0, meanLongitude, 0, perihelion, 0, node, 0};
}

void ExpectNear(const F32X3& v, double x, double y, double z, double eps)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

struct CircleCase
{
    // The rows of the case table fill these by position, so the order of the fields must match the
    // table: size, angles in degrees, then the expected point.
    float a, inclination, meanLongitude, perihelion, node;
    double x, y, z;
};

// The rows with perihelion 37 or node -40 show that neither angle matters on a flat circle. In the
// last row an inclination of 30 degrees turns x = 3 into x = 3 cos 30 = 2.598 and a height of 3
// sin 30 = 1.5.
TEST(KeplerPositionTest, CircularOrbitsFollowTheMeanLongitude)
{
    // With e = 0 the anomaly equals the mean anomaly, so the body sits at longitude L on a circle
    // of radius a; the inclination lifts the x component (the node line's partner) out of the plane.
    const CircleCase cases[] = {
        {2, 0, 0, 0, 0, 2, 0, 0},
        {2, 0, 90, 0, 0, 0, 0, 2},
        {2, 0, 90, 37, 0, 0, 0, 2},
        {2, 0, 210, 80, -40, 2 * std::cos(210 * kOrbitPi / 180), 0, 2 * std::sin(210 * kOrbitPi / 180)},
        {1, 90, 0, 0, 0, 0, 1, 0},
        {1, 90, 90, 0, 0, 0, 0, 1},
        {3, 30, 0, 0, 0, 3 * std::cos(kOrbitPi / 6), 1.5, 0},
    };
    for (const CircleCase& c : cases)
    {
        F32X3 p;
        KeplerPosition(p, Circle(c.a, c.inclination, c.meanLongitude, c.perihelion, c.node), 0.0f);
        SCOPED_TRACE(testing::Message() << "a " << c.a << " I " << c.inclination << " L " << c.meanLongitude);
        ExpectNear(p, c.x, c.y, c.z, 1e-5);
        // Tilting and turning the orbit must not change the distance from the centre, so this
        // holds for every row.
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), c.a, 1e-5);
    }
}

TEST(KeplerPositionTest, EccentricOrbitSolvesKeplersEquation)
{
    // A double-precision reference: the radius a (1 - e cos E) with E solved to 1e-12.
    const COrbitElements& mars = GetOrbitPlanetElements(COrbit::kPlanetMars);
    for (float centuries : {0.0f, 0.13f, 0.41f, -0.27f})
    {
        // Uses the same reduced time as the model; otherwise the two would take the elements at
        // different moments and disagree for reasons unrelated to the solver.
        const double t = ReduceOrbitTime(centuries, mars.a);
        const double e = mars.e + mars.eRate * t;
        const double a = mars.a + mars.aRate * t;
        // The mean anomaly is the mean longitude less the longitude of perihelion. The remainder
        // brings it into -180 to 180 degrees before the change to radians, which keeps Newton's
        // start close to the root.
        const double m =
            std::remainder(
                mars.meanLongitude + mars.meanLongitudeRate * t - (mars.perihelion + mars.perihelionRate * t), 360.0) *
            kOrbitPi / 180;
        // Newton's method on E - e sin E = M, starting at E = M. With an eccentricity as small as
        // that of Mars it settles long before the 50 steps are done.
        double anomaly = m;
        for (int i = 0; i < 50; ++i)
            anomaly -= (anomaly - e * std::sin(anomaly) - m) / (1 - e * std::cos(anomaly));
        F32X3 p;
        KeplerPosition(p, mars, centuries);
        // Only the radius is compared: it depends on E but not on the orientation angles, so a
        // failure points at the solver and not at the rotations.
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), a * (1 - e * std::cos(anomaly)), 2e-5)
            << centuries;
    }
}

TEST(KeplerPositionTest, PublishedPositionsAtJ2000)
{
    // Heliocentric ecliptic positions on 2000-01-01 12:00 (x, y in the plane; the model's second
    // component is the height, its third the ecliptic y).
    F32X3 earth;
    KeplerPosition(earth, GetOrbitPlanetElements(COrbit::kPlanetEarth), 0.0f);
    ExpectNear(earth, -0.1771, 0.0, 0.9672, 0.004);
    F32X3 mars;
    KeplerPosition(mars, GetOrbitPlanetElements(COrbit::kPlanetMars), 0.0f);
    EXPECT_NEAR(mars.x, 1.3907, 0.004);
    EXPECT_NEAR(mars.z, -0.0134, 0.01);
    // The orbit of Mars is tilted by about 1.85 degrees, so at a distance of 1.39 its height
    // cannot exceed about 0.045.
    EXPECT_LT(std::fabs(mars.y), 0.05);
}

// The remainder keeps the sign of the time, so -1.25 becomes -0.25 and not 0.75. An axis of 0
// cannot divide and leaves the time as it is, and NaN becomes 0 so that it cannot spread into a
// position.
TEST(KeplerPositionTest, TimeIsReducedModuloTheSemimajorAxis)
{
    EXPECT_FLOAT_EQ(ReduceOrbitTime(1.5f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(ReduceOrbitTime(0.5f, 1.0f), 0.5f);
    // Before the epoch the reduction stays continuous through 0 instead of wrapping an unsigned count.
    EXPECT_FLOAT_EQ(ReduceOrbitTime(-0.25f, 1.0f), -0.25f);
    EXPECT_FLOAT_EQ(ReduceOrbitTime(-1.25f, 1.0f), -0.25f);
    EXPECT_FLOAT_EQ(ReduceOrbitTime(0.7f, 0.0f), 0.7f);
    EXPECT_EQ(ReduceOrbitTime(NAN, 1.0f), 0.0f);

    const COrbitElements& earth = GetOrbitPlanetElements(COrbit::kPlanetEarth);
    F32X3 a, b;
    KeplerPosition(a, earth, 0.5f);
    KeplerPosition(b, earth, 1.5f);
    // Earth's mean longitude runs about 36000 degrees in a century, so this close match needs 1.5
    // to reduce almost exactly to 0.5, which holds only while the table's semimajor axis for Earth
    // is 1.
    ExpectNear(a, b.x, b.y, b.z, 1e-6);
}

TEST(KeplerPositionTest, OpenOrbitStaysFinite)
{
    // e = 1 at perihelion zeroes Newton's derivative; the result must still be a number.
    COrbitElements open{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    F32X3 p;
    KeplerPosition(p, open, 0.0f);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    // An eccentricity above 1 makes 1 - e² negative, here -1.25, whose square root would be NaN.
    open.e = 1.5f;
    open.meanLongitude = 40;
    KeplerPosition(p, open, 0.0f);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

class OrbitTest : public testing::Test
{
protected:
    // Creates the orbit and the body side by side under the root. The orbit reaches the body only
    // through its Tx reference, set last, and the tests watch the body's position.
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Tx", u"Transform", FindEngineNodeFactory(u"Tx"), true);
        RegisterNodeType(u"Orbit", u"Calculate orbits with this.", FindEngineNodeFactory(u"Orbit"), true);
        m_Tx = CreateNode(CName(u"Tx"), CName(u"Body"), GetRootNode());
        m_Orbit = CreateNode(CName(u"Orbit"), CName(u"Orbit"), GetRootNode());
        orbit = dynamic_cast<COrbit*>(m_Orbit.Get());
        tx = dynamic_cast<CTx*>(m_Tx.Get());
        ASSERT_NE(orbit, nullptr);
        ASSERT_NE(tx, nullptr);
        orbit->TxProperty().SetNode(m_Tx);
    }
    // The handles are released before the tree is destroyed. The raw pointers orbit and tx are not
    // to be used after this.
    void TearDown() override
    {
        m_Tx = CHandle();
        m_Orbit = CHandle();
        DestroyEngineTree();
    }
    F32X3 Position() { return tx->PositionProperty().Get(); }

    CHandle m_Tx, m_Orbit;
    COrbit* orbit = nullptr;
    CTx* tx = nullptr;
};

// Choosing a planet copies its table into the element properties, with the value in x and its rate
// in y. The transform is written only when Time is set, even if it is set to 0, so the first
// position check allows no deviation.
TEST_F(OrbitTest, PlanetLoadsElementsButMovesOnlyOnTheNextTime)
{
    orbit->PlanetProperty().SetIndex(COrbit::kPlanetMars);
    const COrbitElements& mars = GetOrbitPlanetElements(COrbit::kPlanetMars);
    EXPECT_EQ(orbit->SemimajorAxisProperty().Get().x, mars.a);
    EXPECT_EQ(orbit->EccentricityProperty().Get().y, mars.eRate);
    EXPECT_EQ(orbit->InclinationProperty().Get().x, mars.inclination);
    EXPECT_EQ(orbit->MeanLongitudeProperty().Get().y, mars.meanLongitudeRate);
    EXPECT_EQ(orbit->PerihelionProperty().Get().x, mars.perihelion);
    EXPECT_EQ(orbit->AscendingNodeProperty().Get().y, mars.ascendingNodeRate);
    ExpectNear(Position(), 0, 0, 0, 0);

    orbit->TimeProperty().Set(0.0f);
    EXPECT_NEAR(Position().x, 1.3907, 0.004);

    orbit->TimeProperty().Set(40.0f);
    F32X3 expected;
    // Time is in years and the model takes centuries, so 40 becomes 0.4. The factor is written in
    // float to round as closely as possible to the node's own result.
    KeplerPosition(expected, mars, 40.0f * 0.01f);
    ExpectNear(Position(), expected.x, expected.y, expected.z, 1e-6);
}

// The switch to Custom leaves the Moon's elements in place for editing, but a later Time no longer
// writes the transform.
TEST_F(OrbitTest, CustomNeverMovesTheTransformAndKeepsItsElements)
{
    orbit->PlanetProperty().SetIndex(COrbit::kPlanetMoon);
    orbit->PlanetProperty().SetIndex(COrbit::kPlanetCustom);
    EXPECT_EQ(orbit->SemimajorAxisProperty().Get().x, kMoonElements.a);
    orbit->TimeProperty().Set(3.0f);
    ExpectNear(Position(), 0, 0, 0, 0);
}

TEST_F(OrbitTest, MoonStaysBetweenPerigeeAndApogee)
{
    orbit->PlanetProperty().SetIndex(COrbit::kPlanetMoon);
    const double perigee = kMoonElements.a * (1 - kMoonElements.e);
    const double apogee = kMoonElements.a * (1 + kMoonElements.e);
    // The span of 0.2 years is about 73 days, more than two lunar months, sampled every 3.65 days.
    // The radius a (1 - e cos E) must stay between a (1 - e) and a (1 + e) throughout.
    for (float years = 0.0f; years < 0.2f; years += 0.01f)
    {
        orbit->TimeProperty().Set(years);
        const F32X3 p = Position();
        const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        EXPECT_GE(r, perigee - 1e-6);
        EXPECT_LE(r, apogee + 1e-6);
    }
}

TEST_F(OrbitTest, DisabledOrbitWaitsAndCatchesUpWhenEnabled)
{
    orbit->PlanetProperty().SetIndex(COrbit::kPlanetEarth);
    orbit->SetState(kStateDisabled);
    orbit->TimeProperty().Set(0.0f);
    ExpectNear(Position(), 0, 0, 0, 0);
    // No new Time is set after this: enabling alone must apply the one that came in while the node
    // was disabled.
    orbit->SetState(kStateEnabled);
    ExpectNear(Position(), -0.1771, 0.0, 0.9672, 0.004);
}

TEST_F(OrbitTest, WithoutTransformNothingHappens)
{
    // With the reference cleared there is nothing to write to; both changes must pass without a
    // crash, and the former target stays at its start.
    orbit->TxProperty().Clear();
    orbit->PlanetProperty().SetIndex(COrbit::kPlanetVenus);
    orbit->TimeProperty().Set(1.0f);
    ExpectNear(Position(), 0, 0, 0, 0);
}
} // namespace
