#pragma once
// The sky seen by an observer on the Earth: the `SkyBody` node turns the Sun, the Moon, five
// planets and the star field to face where the observer sees them.
#include "engine/core/MathUtil.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/spatial/Orbit.h"

/// The rotation whose Z row points at the body placed by matrix `body`, seen through `view`; the
/// distance is dropped.
void DirectionFrame(F32X4X4& out, const F32X4X4& body, const F32X4X4& view);

/// Node type `SkyBody`: recomputes its body transforms and outputs whenever an input changes.
class CSkyBody : public CNode
{
public:
    /// Rows of the element table.
    enum EBody : uint32_t
    {
        kBodyEarth = 0,
        kBodyMercury,
        kBodyVenus,
        kBodyMars,
        kBodyJupiter,
        kBodySaturn,
        kBodyMoon,
        kBodyCount
    };

    explicit CSkyBody(const char16_t* name);
    ~CSkyBody() override;

    void OnPropertyChanged(CProperty* property) override;
    /// Recomputes every output and body transform; nothing while disabled.
    void Compute();

    /// The element record of a row (Earth, five planets, Moon).
    static const COrbitElements& GetElements(uint32_t body);
    /// The angle between the observer's zenith and the Earth's axis, radians.
    float GetColatitude() const { return m_Colatitude; }

    CPropertyF32& TimeProperty() { return m_TimeProperty; }
    CPropertyU32& DayCountPerYearProperty() { return m_DayCountPerYearProperty; }
    CPropertyF32& InclinationProperty() { return m_InclinationProperty; }
    CPropertyF32& LatitudeProperty() { return m_LatitudeProperty; }
    CPropertyF32& OrientationProperty() { return m_OrientationProperty; }
    CPropertyReference& StarfieldProperty() { return m_StarfieldProperty; }
    CPropertyReference& SunProperty() { return m_SunProperty; }
    CPropertyReference& MoonProperty() { return m_MoonProperty; }
    /// Mercury, Venus, Mars, Jupiter, Saturn for index 0 to 4.
    CPropertyReference& PlanetProperty(uint32_t index) { return m_PlanetProperties[index < 5 ? index : 0]; }
    CPropertyF32& HorizonSunProperty() { return m_HorizonSunProperty; }
    CPropertyF32& HorizonMoonProperty() { return m_HorizonMoonProperty; }
    CPropertyF32& EclipseSunProperty() { return m_EclipseSunProperty; }

private:
    CPropertyF32 m_TimeProperty;
    CPropertyU32 m_DayCountPerYearProperty;
    CPropertyF32 m_InclinationProperty;
    CPropertyF32 m_LatitudeProperty;
    CPropertyF32 m_OrientationProperty;
    CPropertyReference m_StarfieldProperty;
    CPropertyReference m_SunProperty;
    CPropertyReference m_MoonProperty;
    CPropertyReference m_PlanetProperties[5];
    CPropertyF32 m_HorizonSunProperty;
    CPropertyF32 m_HorizonMoonProperty;
    CPropertyF32 m_EclipseSunProperty;

    /// (90 - Latitude) in radians; follows `Latitude`.
    float m_Colatitude;
};
