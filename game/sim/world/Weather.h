#pragma once
// `Component:Weather:Local` (kind 95), embedded in the local map: every game hour the temperature
// of the place from the climate model, the humidity from latitude, height and season, and a small
// random walk of clouds (`Coverage`), precipitation, its type and the wetness and snow cover of
// the ground. Plants and fields read the humidity at a height with EvaluateLocalWeatherValue; the
// visual data follows the properties, notified every frame while the map is ready. Its
// properties stand on the `Entity:Local` node. Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/sim/world/WeatherBase.h"

#include <cfloat>
#include <cstdint>

class CEntityLocal;

/// The first saved-game version whose local weather record ends with the fixed-climate byte.
inline constexpr uint32_t kFixedClimateVersion = 181;

/// "PrecipitationType" options.
extern const char16_t* const g_PrecipitationTypeOptions[4];
enum EPrecipitationType : uint32_t
{
    kPrecipitationNone = 0,
    kPrecipitationRain = 1,
    kPrecipitationSnow = 2,
};

/// The ground's share of an hour: what falls, on what, at which temperature.
struct SWeatherGround
{
    float precipitation = 0.0f;
    uint32_t type = kPrecipitationNone;
    /// x: wetness, y: snow cover, each 0..1.
    F32X2 cover{0.0f, 0.0f};
};
/// Steps 9 and 10 of the hour at a temperature: rain from 1.5 degrees up, else snow (which
/// covers the ground at least -0.025 x T below 0); rain melts snow into wetness and wets the
/// ground; snow covers it; a dry hour dries it and thaws snow above 0.
void UpdateWeatherGround(SWeatherGround& ground, float temperature);

class CComponentWeatherLocal : public CComponentWeather
{
public:
    CComponentWeatherLocal();
    ~CComponentWeatherLocal() override;

    /// The eleven properties leave the old owner's node and join the new one's, then the base's.
    void SetOwner(CNode* node) override;
    /// After the base: 3 ends a designed climate, 1 calms the weather, 6 writes and 4 reads the
    /// record (from version kFixedClimateVersion with the fixed-climate byte), 7 notifies the
    /// hourly values while the map is ready, 10 (map ready) and 19 run the hour, 17 ends the
    /// pre-simulation, 26 takes the region's temperature and the place's base temperature.
    void OnEvent(uint32_t code, void* payload) override;

    /// The local weather value (a humidity, 0 to 1) at a cell and height; a height of FLT_MAX
    /// takes the cell's ground. Seasonal: 0.75, 1.15, 0.55, 0.90 at the quarters' middles. A
    /// flat map counts every height as its lowest.
    float EvaluateLocalWeatherValue(int32_t column, int32_t row, float height = FLT_MAX);
    /// The hourly update, its random draws in order from the game's table.
    void UpdateHour();
    /// The temperatures at the lowest and the highest ground.
    F32X2 GetTemperatureRange() { return m_TemperatureRange.Get(); }
    float GetBaseTemperature() const { return m_BaseTemperature; }
    /// A scenario's designed climate: while set, the hour and the map's readiness leave the
    /// values as they are set (no draws either). Saved with the weather; a cleared game has none.
    void SetFixedClimate(bool fixed) { m_FixedClimate = fixed; }
    bool IsFixedClimate() const { return m_FixedClimate; }
    void SetBaseTemperature(float value) { m_BaseTemperature = value; }

    CPropertyF32& HumidityProperty() { return m_Humidity; }
    CPropertyF32X2& HumidityRangeProperty() { return m_HumidityRange; }
    CPropertyF32X2& TemperatureRangeProperty() { return m_TemperatureRange; }
    CPropertyF32X2& TemperatureAvgRangeProperty() { return m_TemperatureAvgRange; }
    CPropertyF32& CoverageProperty() { return m_Coverage; }
    CPropertyF32& PrecipitationProperty() { return m_Precipitation; }
    CPropertyEnumeration& PrecipitationTypeProperty() { return m_PrecipitationType; }
    CPropertyF32X2& PrecipitationCoverProperty() { return m_PrecipitationCover; }
    CPropertyReference& LightingProperty() { return m_Lighting; }
    CPropertyReference& LightingTargetProperty() { return m_LightingTarget; }
    CPropertyReference& WindProperty() { return m_Wind; }

private:
    CEntityLocal* GetMap() const;
    void OnMapReady();
    void ReadRecord(void* payload);
    void WriteRecord(void* payload);
    /// The value node "../Weather/Property/Coverage" of the map, which the weather's data reads.
    void PushCoverage();

    CPropertyF32 m_Humidity;
    CPropertyF32X2 m_HumidityRange;
    CPropertyF32X2 m_TemperatureRange;
    CPropertyF32X2 m_TemperatureAvgRange;
    CPropertyF32 m_Coverage;
    CPropertyF32 m_Precipitation;
    CPropertyEnumeration m_PrecipitationType;
    CPropertyF32X2 m_PrecipitationCover;
    CPropertyReference m_Lighting;
    CPropertyReference m_LightingTarget;
    CPropertyReference m_Wind;
    /// The place's base temperature, set once a map is ready and saved with it.
    float m_BaseTemperature = 0.0f;
    bool m_FixedClimate = false;
};

/// The seasonal factor of the local weather value at a year fraction: 0.75, 1.15, 0.55 and 0.90
/// at 0.125, 0.375, 0.625 and 0.875, linear between, round the turn of the year.
float EvaluateSeasonHumidityFactor(float yearFraction);
