#pragma once
// `Component:Weather:Local` (kind 95), embedded in the local map: what the simulation reads of
// the local weather. Until the climate model runs it, its values are constants the map's node
// file sets ("Humidity", "HumidityRange", "TemperatureRange", "Precipitation",
// "PrecipitationCover"); the local weather value of a place follows from them, its height and
// the season. Its properties stand on the `Entity:Local` node. Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"

#include <cfloat>
#include <cstdint>

class CEntityLocal;

/// "PrecipitationType" options.
extern const char16_t* const g_PrecipitationTypeOptions[4];


class CComponentWeatherLocal : public CComponent
{
public:
    CComponentWeatherLocal();

    /// 6 writes and 4 reads the weather record.
    void OnEvent(uint32_t code, void* payload) override;

    /// The local weather value (a humidity, 0 to 1) at a cell and height; a height of FLT_MAX
    /// takes the cell's ground. Seasonal: highest a quarter into the year's second quarter.
    float EvaluateLocalWeatherValue(int32_t column, int32_t row, float height = FLT_MAX);
    /// The temperatures at the lowest and the highest ground.
    F32X2 GetTemperatureRange() { return m_TemperatureRange.Get(); }

    CPropertyF32& HumidityProperty() { return m_Humidity; }
    CPropertyF32X2& HumidityRangeProperty() { return m_HumidityRange; }
    CPropertyF32X2& TemperatureRangeProperty() { return m_TemperatureRange; }
    CPropertyF32X2& TemperatureAvgRangeProperty() { return m_TemperatureAvgRange; }
    CPropertyF32& CoverageProperty() { return m_Coverage; }
    CPropertyF32& PrecipitationProperty() { return m_Precipitation; }
    CPropertyEnumeration& PrecipitationTypeProperty() { return m_PrecipitationType; }
    CPropertyF32X2& PrecipitationCoverProperty() { return m_PrecipitationCover; }

private:
    CPropertyF32 m_Humidity;
    CPropertyF32X2 m_HumidityRange;
    CPropertyF32X2 m_TemperatureRange;
    CPropertyF32X2 m_TemperatureAvgRange;
    CPropertyF32 m_Coverage;
    CPropertyF32 m_Precipitation;
    CPropertyEnumeration m_PrecipitationType;
    CPropertyF32X2 m_PrecipitationCover;
    /// The place's base temperature, saved with the map.
    float m_BaseTemperature = 0.0f;
};

/// The seasonal factor of the local weather value at a year fraction: 0.75, 1.15, 0.55 and 0.90
/// at 0.125, 0.375, 0.625 and 0.875, linear between, round the turn of the year.
float EvaluateSeasonHumidityFactor(float yearFraction);
