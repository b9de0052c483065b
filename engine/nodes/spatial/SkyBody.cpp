/*
 * Computes where the Sun, the Moon and five planets stand for an observer on the turning Earth,
 * and orients linked transforms to match. Each input change runs the whole computation again: the
 * Earth's place on its orbit and its daily spin give an observer matrix, whose inverse carries
 * positions around the Sun into the observer's space. Each body is then reduced to a pure
 * direction in that space. The Sun comes before the Moon because the eclipse value compares their
 * two directions. The colatitude is the only derived value kept between runs.
 */
#include "engine/nodes/spatial/SkyBody.h"

#include "engine/nodes/transform/Tx.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kSkyBodySavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Outputs are results of Compute, so unlike the inputs they are neither flagged as saved nor as
// accepting values.
constexpr uint32_t kOutputFlags = PropertyFlagCopied;

// The Earth row is the Earth-Moon barycentre with a = 1, no inclination and a mean longitude of 0:
// the sky's year starts at an equinox and its plane is the Earth's own.
constexpr COrbitElements kEarthElements = {1.0f,       0.0f,       0.01673163f, -0.00003661f, 0.0f,          0.0f,
                                           0.0f,       35999.375f, 102.93006f,  0.3179526f,   -5.11260389f, -0.24123856f};

// The Moon's disc starts to cover the Sun when their directions are within about 6.28 degrees
// (cosine 165.6655 / 166.6655) and covers it fully when they coincide.
constexpr float kEclipseScale = 166.6655f;
// Scale and offset differ by exactly 1, so coinciding directions give 1. At half the limiting
// angle, about 3.14 degrees, the cosine 0.9985 gives about 0.75.
constexpr float kEclipseOffset = 165.6655f;

// 200 pi: the sky turns once per day, so DayCountPerYear + 1 times per year (the extra turn is the
// year's own), 100 years per century.
constexpr float kTurnsPerCentury = 628.31854f;

F32X3 SkyBodyCross(const F32X3& a, const F32X3& b)
{
    return F32X3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The epsilon keeps a zero vector (a body at the observer) finite.
F32X3 Normalised(const F32X3& v)
{
    const float scale = 1.0f / (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + FLT_EPSILON);
    return F32X3{v.x * scale, v.y * scale, v.z * scale};
}

float Dot(const F32X3& a, const F32X3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Matrices here act on row vectors, so the translation is the fourth row, elements 12 to 14.
// DirectionFrame reads a body's position from the same place.
F32X4X4 Translation(const F32X3& t)
{
    F32X4X4 out = IdentityMatrix4x4();
    out.m[12] = t.x;
    out.m[13] = t.y;
    out.m[14] = t.z;
    return out;
}

F32X3 ZRow(const F32X4X4& m)
{
    return F32X3{m.m[8], m.m[9], m.m[10]};
}

// Bodies are written into transforms only: a reference to any other kind of node is passed over.
CTx* LiveTx(CPropertyReference& reference)
{
    return dynamic_cast<CTx*>(reference.GetTargetNode().As<CNode>());
}
} // namespace

// The body's position after `view` is the direction from the observer, who sits at the origin. Two
// cross products build the other axes from the placed Y row: forward (0, 0, 1) with up (0, 1, 0)
// gives right (-1, 0, 0) and a Y row of (0, -1, 0), so the Y row points away from up while the
// frame stays right-handed.
void DirectionFrame(F32X4X4& out, const F32X4X4& body, const F32X4X4& view)
{
    F32X4X4 placed;
    MultiplyMatrix4x4(placed, body, view);
    const F32X3 forward = Normalised(F32X3{placed.m[12], placed.m[13], placed.m[14]});
    const F32X3 up{placed.m[4], placed.m[5], placed.m[6]};
    const F32X3 right = Normalised(SkyBodyCross(forward, up));
    const F32X3 other = Normalised(SkyBodyCross(forward, right));
    out = F32X4X4{{right.x, right.y, right.z, 0.0f, other.x, other.y, other.z, 0.0f, forward.x, forward.y, forward.z,
                   0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
}

// The row order has to match EBody. The Earth uses this file's own record rather than the "Earth"
// of the `Orbit` node, and an index past the table answers the Earth too. The rows are copied
// once, on the first call.
const COrbitElements& CSkyBody::GetElements(uint32_t body)
{
    static const COrbitElements table[kBodyCount] = {
        kEarthElements,
        GetOrbitPlanetElements(COrbit::kPlanetMercury),
        GetOrbitPlanetElements(COrbit::kPlanetVenus),
        GetOrbitPlanetElements(COrbit::kPlanetMars),
        GetOrbitPlanetElements(COrbit::kPlanetJupiter),
        GetOrbitPlanetElements(COrbit::kPlanetSaturn),
        kMoonElements,
    };
    return table[body < kBodyCount ? body : kBodyEarth];
}

CSkyBody::CSkyBody(const char16_t* name)
    : CNode(name), m_TimeProperty(u"Time", -FLT_MAX, FLT_MAX, 0.0f, kSkyBodySavedFlags),
      m_DayCountPerYearProperty(u"DayCountPerYear", 0u, 4294967295u, 365u, kSkyBodySavedFlags),
      m_InclinationProperty(u"Inclination", 0.0f, 180.0f, 23.5f, kSkyBodySavedFlags),
      m_LatitudeProperty(u"Latitude", -90.0f, 90.0f, 0.0f, kSkyBodySavedFlags),
      m_OrientationProperty(u"Orientation", -FLT_MAX, FLT_MAX, 0.0f, kSkyBodySavedFlags),
      m_StarfieldProperty(u"Starfield", u"", u"", kSkyBodySavedFlags, 0),
      m_SunProperty(u"Sun", u"", u"", kSkyBodySavedFlags, 0), m_MoonProperty(u"Moon", u"", u"", kSkyBodySavedFlags, 0),
      m_PlanetProperties{{u"Mercury", u"", u"", kSkyBodySavedFlags, 0},
                         {u"Venus", u"", u"", kSkyBodySavedFlags, 0},
                         {u"Mars", u"", u"", kSkyBodySavedFlags, 0},
                         {u"Jupiter", u"", u"", kSkyBodySavedFlags, 0},
                         {u"Saturn", u"", u"", kSkyBodySavedFlags, 0}},
      m_HorizonSunProperty(u"HorizonSun", -FLT_MAX, FLT_MAX, 0.0f, kOutputFlags),
      m_HorizonMoonProperty(u"HorizonMoon", -FLT_MAX, FLT_MAX, 0.0f, kOutputFlags),
      m_EclipseSunProperty(u"EclipseSun", -FLT_MAX, FLT_MAX, 0.0f, kOutputFlags), m_Colatitude(DegreesToRadians(90.0f))
{
    AddProperties({&m_TimeProperty, &m_DayCountPerYearProperty, &m_InclinationProperty, &m_LatitudeProperty,
                   &m_OrientationProperty, &m_StarfieldProperty, &m_SunProperty, &m_MoonProperty,
                   &m_PlanetProperties[0], &m_PlanetProperties[1], &m_PlanetProperties[2], &m_PlanetProperties[3],
                   &m_PlanetProperties[4], &m_HorizonSunProperty, &m_HorizonMoonProperty, &m_EclipseSunProperty});
}

CSkyBody::~CSkyBody()
{
    RemovePropertiesDownTo(&m_TimeProperty);
}

void CSkyBody::OnPropertyChanged(CProperty* property)
{
    if (property == &m_TimeProperty || property == &m_DayCountPerYearProperty ||
        property == &m_InclinationProperty || property == &m_OrientationProperty)
    {
        Compute();
        return;
    }
    if (property == &m_LatitudeProperty)
    {
        // Compute reads the stored angle, not `Latitude`, so this has to come first. A latitude of
        // 50 gives 40 degrees, about 0.698 radians. It is updated even while the node is disabled,
        // which keeps it right for the later catch-up.
        m_Colatitude = DegreesToRadians(90.0f - m_LatitudeProperty.Get());
        Compute();
        return;
    }
    // Compute does nothing while the node is disabled, so inputs changed in that time are applied
    // here, when the state ends.
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled)
        Compute();
    CNode::OnPropertyChanged(property);
}

void CSkyBody::Compute()
{
    if (IsDisabledGlobally())
        return;

    const float centuries = m_TimeProperty.Get() * 0.01f;
    F32X3 earth;
    KeplerPosition(earth, GetElements(kBodyEarth), centuries);

    // With 365 days, one year (0.01 centuries) gives 366 full turns in radians. The day count
    // becomes a float before 1 is added, as the largest unsigned count would wrap to 0. A whole
    // century holds a whole number of turns, so reducing the time doesn't shift the angle.
    const float spin = (static_cast<float>(m_DayCountPerYearProperty.Get()) + 1.0f) * kTurnsPerCentury *
                       ReduceOrbitTime(centuries, GetElements(kBodyEarth).a);

    F32X4X4 earthFrame = IdentityMatrix4x4();
    EulerToMatrix(earthFrame, DegreesToRadians(m_InclinationProperty.Get()), spin, m_Colatitude);
    F32X4X4 orientation = IdentityMatrix4x4();
    EulerToMatrix(orientation, 0.0f, DegreesToRadians(m_OrientationProperty.Get()), 0.0f);

    // Observer space to the Sun's: turn the observer, then the Earth, then move to the Earth.
    F32X4X4 observer;
    MultiplyMatrix4x4(observer, orientation, earthFrame);
    MultiplyMatrix4x4(observer, observer, Translation(earth));
    F32X4X4 view;
    InvertMatrix4(view, observer);

    // The star field gets the inverse of the Earth's rotation alone. Without the Earth's position
    // in it, the stars don't shift as the Earth moves along its orbit.
    if (CTx* starfield = LiveTx(m_StarfieldProperty))
    {
        F32X4X4 sphere;
        InvertMatrix4(sphere, earthFrame);
        starfield->TxLocalProperty().Set(sphere);
    }

    F32X4X4 sun;
    // The Sun is the origin of the orbits, so its body matrix is the identity. The frame is built
    // even without a linked Sun, because `HorizonSun` and the eclipse need its direction.
    DirectionFrame(sun, IdentityMatrix4x4(), view);
    if (CTx* sunTx = LiveTx(m_SunProperty))
        sunTx->TxLocalProperty().Set(sun);
    const F32X3 sunDirection = Normalised(ZRow(sun));
    // The Y component of a unit direction is the sine of its angle above the observer's XZ plane:
    // 0 in the plane, 0.5 at 30 degrees and negative below it.
    m_HorizonSunProperty.Set(sunDirection.y);

    // `HorizonMoon` and `EclipseSun` are set only in this branch, so they keep their last values
    // while no live Moon transform is linked.
    if (CTx* moonTx = LiveTx(m_MoonProperty))
    {
        F32X3 moon;
        KeplerPosition(moon, GetElements(kBodyMoon), centuries);
        F32X4X4 frame;
        // The Moon's elements describe its path around the Earth, so the Earth's position is added
        // to place it relative to the Sun like the other bodies.
        DirectionFrame(frame, Translation(F32X3{earth.x + moon.x, earth.y + moon.y, earth.z + moon.z}), view);
        moonTx->TxLocalProperty().Set(frame);
        const F32X3 moonDirection = Normalised(ZRow(frame));
        m_HorizonMoonProperty.Set(moonDirection.y);
        // Beyond the limiting angle the line falls below 0, down to about -332 for opposite
        // directions, so it is cut off at 0.
        m_EclipseSunProperty.Set(std::max(0.0f, Dot(sunDirection, moonDirection) * kEclipseScale - kEclipseOffset));
    }

    for (uint32_t i = 0; i < 5; ++i)
    {
        CTx* planetTx = LiveTx(m_PlanetProperties[i]);
        // Skipping before the orbit is solved saves that work for planets nobody linked.
        if (planetTx == nullptr)
            continue;
        F32X3 planet;
        // Adding the loop index works because m_PlanetProperties and the rows from kBodyMercury on
        // list the planets in the same order. A planet added to one has to be added to the other.
        KeplerPosition(planet, GetElements(kBodyMercury + i), centuries);
        F32X4X4 frame;
        DirectionFrame(frame, Translation(planet), view);
        planetTx->TxLocalProperty().Set(frame);
    }
}
