/*
 * Turns a body's orbital elements and a time into a position in space, and drives one linked
 * transform with it. The elements of a chosen planet are copied from a constant table into the
 * node's own properties, and the position is later computed from those properties, not from the
 * table. A time change starts the work: the node gathers its elements, converts years to
 * centuries, reduces that time, solves Kepler's equation and writes the result to the transform.
 * The free functions hold no state, so code outside the node can call them with elements of its
 * own.
 */
#include "engine/nodes/spatial/Orbit.h"

#include "engine/nodes/transform/Tx.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kOrbitSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// The order has to match both EPlanet and the rows of kPlanetElements, because one index is used
// for all three. The constructor passes no count, so the closing null marks the end.
const char16_t* const kPlanetOptions[] = {u"Custom",  u"Mercury", u"Venus",   u"Earth", u"Mars", u"Jupiter",
                                          u"Saturn",  u"Uranus",  u"Neptune", u"Pluto", u"Moon", nullptr};

// JPL's approximate elements for 3000 BC to 3000 AD (without the extra mean-anomaly terms of the
// outer planets). "Earth" is the Earth-Moon barycentre with a fixed at 1 AU.
const COrbitElements kPlanetElements[COrbit::kPlanetCount] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0.38709843f, 0.0f, 0.20563661f, 0.00002123f, 7.00559432f, -0.00590158f, 252.25166724f, 149472.67486623f,
     77.45771895f, 0.15940013f, 48.33961819f, -0.12214182f},
    {0.72332102f, -0.00000026f, 0.00676399f, -0.00005107f, 3.39777545f, 0.00043494f, 181.97970850f,
     58517.81560260f, 131.76755713f, 0.05679648f, 76.67261496f, -0.27274174f},
    {1.0f, 0.0f, 0.01673163f, -0.00003661f, -0.00054346f, -0.01337178f, 100.46691572f, 35999.37306329f,
     102.93005885f, 0.31795260f, -5.11260389f, -0.24123856f},
    {1.52371243f, 0.00000097f, 0.09336511f, 0.00009149f, 1.85181869f, -0.00724757f, -4.56813164f, 19140.29934243f,
     -23.91744784f, 0.45223625f, 49.71320984f, -0.26852431f},
    {5.20248019f, -0.00002864f, 0.04853590f, 0.00018026f, 1.29861416f, -0.00322699f, 34.33479152f, 3034.90371757f,
     14.27495244f, 0.18199196f, 100.29282654f, 0.13024619f},
    {9.54149883f, -0.00003065f, 0.05550825f, -0.00032044f, 2.49424102f, 0.00451969f, 50.07571329f, 1222.11494724f,
     92.86136063f, 0.54179478f, 113.63998702f, -0.25015002f},
    {19.18797948f, -0.00020455f, 0.04685740f, -0.00001550f, 0.77298127f, -0.00180155f, 314.20276625f,
     428.49512595f, 172.43404441f, 0.09266985f, 73.96250215f, 0.05739699f},
    {30.06952752f, 0.00006447f, 0.00895439f, 0.00000818f, 1.77005520f, 0.00022400f, 304.22289287f, 218.46515314f,
     46.68158724f, 0.01009938f, 131.78635853f, -0.00606302f},
    {39.48686035f, 0.00449751f, 0.24885238f, 0.00006016f, 17.14104260f, 0.00000501f, 238.96535011f, 145.18042903f,
     224.09702598f, -0.00968827f, 110.30167986f, -0.00809981f},
    kMoonElements,
};
} // namespace

// An index past the table answers the "Custom" row. Its zeros put KeplerPosition at the origin for
// any finite time.
const COrbitElements& GetOrbitPlanetElements(uint32_t planet)
{
    return kPlanetElements[planet < COrbit::kPlanetCount ? planet : 0];
}

// Subtracts the whole multiples of the semi-major axis value, so the result keeps the sign of the
// input and stays below that value in size. For a = 0.38709843 and one century the quotient is
// about 2.58, two multiples are dropped and about 0.2258 remains.
float ReduceOrbitTime(float centuries, float semimajorAxis)
{
    // A time that is not a number would poison every angle; the epoch is the defined answer.
    if (!std::isfinite(centuries))
        return 0.0f;
    const float quotient = centuries / semimajorAxis;
    // A semi-major axis of 0 ends up here, since the division gives infinity or NaN. The time then
    // passes through unreduced.
    if (!std::isfinite(quotient))
        return centuries;
    // Truncation toward zero keeps times before the epoch continuous through it, where an
    // unsigned count of periods would be meaningless.
    return centuries - std::trunc(quotient) * semimajorAxis;
}

// Works in three stages: bring the elements to the reduced time, solve for the eccentric anomaly,
// then rotate the point from the orbit's plane into the reference frame. The result has the unit
// of the semi-major axis.
void KeplerPosition(F32X3& out, const COrbitElements& elements, float centuries)
{
    const float t = ReduceOrbitTime(centuries, elements.a);
    const float a = elements.a + elements.aRate * t;
    const float e = elements.e + elements.eRate * t;
    const float inclination = DegreesToRadians(elements.inclination + elements.inclinationRate * t);
    // The fast-growing product is folded to -180..180 before the start value is added, so the
    // addition doesn't lose digits to a large number. For "Earth" at t = 0.5 the product is about
    // 17999.69 degrees, which folds to -0.31 and gives a mean longitude of about 100.15.
    const float meanLongitude = DegreesToRadians(
        std::remainder(std::remainder(elements.meanLongitudeRate * t, 360.0f) + elements.meanLongitude, 360.0f));
    const float perihelion = DegreesToRadians(elements.perihelion + elements.perihelionRate * t);
    const float node = DegreesToRadians(elements.ascendingNode + elements.ascendingNodeRate * t);

    // Both longitudes include the angle of the node, so differences give the angles within the
    // orbit. At t = 0 "Earth" has a mean anomaly of 100.47 - 102.93 = -2.46 degrees and an
    // argument of 102.93 + 5.11 = 108.04 degrees.
    const float meanAnomaly = meanLongitude - perihelion;
    const float argument = perihelion - node;

    // Kepler's equation, E - e sin E = M, has no closed solution for E, so Newton's method refines
    // a guess. M itself is a close start when the eccentricity is small, and exact for a circle.
    float anomaly = meanAnomaly;
    // The cap guarantees an end when rounding or a large eccentricity keeps the steps from falling
    // below the 1e-7 radian limit.
    for (int i = 0; i < 999; ++i)
    {
        const float step = (anomaly - e * std::sin(anomaly) - meanAnomaly) / (1.0f - e * std::cos(anomaly));
        // e = 1 can zero the derivative; stop at the last finite estimate rather than spread NaN.
        if (!std::isfinite(step))
            break;
        anomaly -= step;
        if (std::fabs(step) < 1e-7f)
            break;
    }

    // Coordinates in the orbit's plane are measured from the focus, not the centre, hence the
    // subtraction of e. At E = 0 the body is at perihelion, at distance a(1 - e).
    const float px = a * (std::cos(anomaly) - e);
    // Open orbits (e >= 1) have no ellipse; their minor axis collapses to 0 instead of NaN.
    const double minor = std::sqrt(std::max(0.0, 1.0 - static_cast<double>(e) * static_cast<double>(e)));
    const float py = a * static_cast<float>(minor) * std::sin(anomaly);

    // Turns the perihelion away from the x axis by its argument, so that x then runs along the
    // line the node angle is applied to.
    const float x = std::cos(argument) * px - std::sin(argument) * py;
    const float y = std::sin(argument) * px + std::cos(argument) * py;

    const float cosNode = std::cos(node);
    const float sinNode = std::sin(node);
    const float cosInc = std::cos(inclination);
    // The inclination lifts the x component, not y: skies and orbits were laid out with this form.
    out = F32X3{cosNode * cosInc * x - sinNode * y, std::sin(inclination) * x, sinNode * cosInc * x + cosNode * y};
}

COrbit::COrbit(const char16_t* name)
    : CNode(name), m_PlanetProperty(u"Planet", kPlanetCustom, kPlanetOptions, kOrbitSavedFlags),
      m_SemimajorAxisProperty(u"SemimajorAxis", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kOrbitSavedFlags),
      m_EccentricityProperty(u"Eccentricity", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kOrbitSavedFlags),
      m_InclinationProperty(u"Inclination", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kOrbitSavedFlags),
      m_MeanLongitudeProperty(u"MeanLongitude", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kOrbitSavedFlags),
      m_PerihelionProperty(u"Perihelion", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kOrbitSavedFlags),
      m_AscendingNodeProperty(u"AscendingNode", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kOrbitSavedFlags),
      m_TxProperty(u"Tx", u"", u"Tx", kOrbitSavedFlags, 0),
      m_TimeProperty(u"Time", -FLT_MAX, FLT_MAX, 0.0f, kOrbitSavedFlags)
{
    AddProperties({&m_PlanetProperty, &m_SemimajorAxisProperty, &m_EccentricityProperty, &m_InclinationProperty,
                   &m_MeanLongitudeProperty, &m_PerihelionProperty, &m_AscendingNodeProperty, &m_TxProperty,
                   &m_TimeProperty});
}

COrbit::~COrbit()
{
    // Names the first property the constructor adds; if another one is ever added ahead of it,
    // this has to follow. It runs in the destructor body because the property members still exist
    // there.
    RemovePropertiesDownTo(&m_PlanetProperty);
}

// Only a `Time` change or the end of a disabled state moves the transform from here. Edits to
// single elements go to the base class and show at the next move.
void COrbit::OnPropertyChanged(CProperty* property)
{
    if (property == &m_TimeProperty)
    {
        Propagate();
        return;
    }
    if (property == &m_PlanetProperty)
    {
        // The transform stays where it is until the next Time change.
        const uint32_t planet = m_PlanetProperty.GetStoredIndex();
        // Choosing "Custom" loads nothing, so the six element properties keep the values of the
        // body chosen before.
        if (planet > kPlanetCustom && planet < kPlanetCount)
            LoadPlanet(planet);
        return;
    }
    // Time changes are ignored while the node is disabled, so the position is brought up to date
    // once when that state ends.
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled)
        Propagate();
    CNode::OnPropertyChanged(property);
}

void COrbit::LoadPlanet(uint32_t planet)
{
    // In each pair the first component is the value at the epoch and the second its rate per
    // century. OnPropertyChanged doesn't propagate for these six, so the transform isn't moved
    // along a half-loaded orbit.
    const COrbitElements& el = GetOrbitPlanetElements(planet);
    m_SemimajorAxisProperty.SetF32X2(el.a, el.aRate);
    m_EccentricityProperty.SetF32X2(el.e, el.eRate);
    m_InclinationProperty.SetF32X2(el.inclination, el.inclinationRate);
    m_MeanLongitudeProperty.SetF32X2(el.meanLongitude, el.meanLongitudeRate);
    m_PerihelionProperty.SetF32X2(el.perihelion, el.perihelionRate);
    m_AscendingNodeProperty.SetF32X2(el.ascendingNode, el.ascendingNodeRate);
}

void COrbit::Propagate()
{
    if (IsDisabledGlobally() || m_PlanetProperty.GetIndex() == kPlanetCustom)
        return;
    CTx* tx = dynamic_cast<CTx*>(m_TxProperty.GetTargetNode().As<CNode>());
    if (tx == nullptr)
        return;

    // Reading the properties instead of the table lets values edited after a planet was loaded
    // take effect.
    const F32X2 a = m_SemimajorAxisProperty.Get();
    const F32X2 e = m_EccentricityProperty.Get();
    const F32X2 inclination = m_InclinationProperty.Get();
    const F32X2 meanLongitude = m_MeanLongitudeProperty.Get();
    const F32X2 perihelion = m_PerihelionProperty.Get();
    const F32X2 node = m_AscendingNodeProperty.Get();
    const COrbitElements elements = {a.x,
                                     a.y,
                                     e.x,
                                     e.y,
                                     inclination.x,
                                     inclination.y,
                                     meanLongitude.x,
                                     meanLongitude.y,
                                     perihelion.x,
                                     perihelion.y,
                                     node.x,
                                     node.y};
    F32X3 position;
    // `Time` is in years and the element rates are per century: 25 years become 0.25.
    KeplerPosition(position, elements, m_TimeProperty.Get() * 0.01f);
    tx->PositionProperty().SetXYZ(position.x, position.y, position.z);
}
