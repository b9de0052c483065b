#pragma once
// The Keplerian orbit model shared by the sky and orbit nodes, and the `Orbit` node that moves a
// transform along one orbit.
#include "engine/core/MathUtil.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

/// Keplerian elements with their rates per Julian century: semi-major axis (AU), eccentricity,
/// inclination, mean longitude, longitude of perihelion and of the ascending node (degrees).
struct COrbitElements
{
    float a, aRate;
    float e, eRate;
    float inclination, inclinationRate;
    float meanLongitude, meanLongitudeRate;
    float perihelion, perihelionRate;
    float ascendingNode, ascendingNodeRate;
};

/// The Moon's elements: a is its distance from the Earth in AU. The perihelion pair is Pluto's and
/// the node rate stands per century as written: skies and orbits were tuned against these figures.
inline constexpr COrbitElements kMoonElements = {0.002569f,  0.0f,        0.0549f,    0.0f,
                                                 5.1454f,    0.0f,        218.31618f, 481267.875f,
                                                 224.09703f, -0.00968827f, 125.1228f,  -0.0529538083f};

/// Reduces a time in centuries modulo the semi-major axis value, as the orbit model does to keep
/// the angle products small in single precision (modulo one century for a = 1).
float ReduceOrbitTime(float centuries, float semimajorAxis);

/// The position of a body at T centuries from its elements, with the second component the height
/// above the reference plane.
void KeplerPosition(F32X3& out, const COrbitElements& elements, float centuries);

/// Node type `Orbit`: sets the `Position` of its `Tx` (AU, in the Tx's parent space) on the orbit of
/// a chosen body whenever `Time` (years) changes.
class COrbit : public CNode
{
public:
    /// Indices of `Planet`.
    enum EPlanet : uint32_t
    {
        kPlanetCustom = 0,
        kPlanetMercury,
        kPlanetVenus,
        kPlanetEarth,
        kPlanetMars,
        kPlanetJupiter,
        kPlanetSaturn,
        kPlanetUranus,
        kPlanetNeptune,
        kPlanetPluto,
        kPlanetMoon,
        kPlanetCount
    };

    explicit COrbit(const char16_t* name);
    ~COrbit() override;

    void OnPropertyChanged(CProperty* property) override;
    /// Moves the transform to the position at the current `Time`; nothing while disabled, without a
    /// live transform or for "Custom".
    void Propagate();

    CPropertyEnumeration& PlanetProperty() { return m_PlanetProperty; }
    CPropertyF32X2& SemimajorAxisProperty() { return m_SemimajorAxisProperty; }
    CPropertyF32X2& EccentricityProperty() { return m_EccentricityProperty; }
    CPropertyF32X2& InclinationProperty() { return m_InclinationProperty; }
    CPropertyF32X2& MeanLongitudeProperty() { return m_MeanLongitudeProperty; }
    CPropertyF32X2& PerihelionProperty() { return m_PerihelionProperty; }
    CPropertyF32X2& AscendingNodeProperty() { return m_AscendingNodeProperty; }
    CPropertyReference& TxProperty() { return m_TxProperty; }
    CPropertyF32& TimeProperty() { return m_TimeProperty; }

private:
    /// Writes a planet's elements into the six element properties, announcing each.
    void LoadPlanet(uint32_t planet);

    CPropertyEnumeration m_PlanetProperty;
    CPropertyF32X2 m_SemimajorAxisProperty;
    CPropertyF32X2 m_EccentricityProperty;
    CPropertyF32X2 m_InclinationProperty;
    CPropertyF32X2 m_MeanLongitudeProperty;
    CPropertyF32X2 m_PerihelionProperty;
    CPropertyF32X2 m_AscendingNodeProperty;
    CPropertyReference m_TxProperty;
    CPropertyF32 m_TimeProperty;
};

/// The elements a `Planet` index loads (index 0, "Custom", answers zeros).
const COrbitElements& GetOrbitPlanetElements(uint32_t planet);
