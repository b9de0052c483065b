#pragma once
// `Component:Distribution` (kind 80): where a species or kind of thing is at home: the
// temperatures it lives between ("TemperatureRange"), the humidity it likes best ("Humidity"),
// the heights it keeps to ("HeightRange") and whether its density follows the tribe's size
// ("DensityByTribeSize"). Entities that grow on the map embed it; its properties stand on the
// entity, where node files set them. Growth and seeding weigh a place by the two factors below.
// Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>

class CEntityBase;

class CComponentDistribution : public CComponent
{
public:
    CComponentDistribution();

    /// How well a local weather value w suits: 1 within "Humidity" u x inner of u, 0 beyond
    /// u x outer, falling as a square between; 1 for any w when u is 0 or less.
    float GetHumidityFactor(float w, float inner, float outer);
    /// How well a temperature suits: 0 outside "TemperatureRange" (lo, hi), rising over the
    /// first (hi - lo) x edge of it and falling over the last, 1 between.
    float GetTemperatureFactor(float temperature, float edge);

    /// The suitability, 0 to 1, of the local map's place (x, y) for the entity type: the
    /// temperature factor there (with the edge given) times the humidity factor (inner 0, outer
    /// 1). 1 for a type without a distribution or while no local map exists; 0 for a place that
    /// is no number or lies before the map's origin.
    /// The temperature factor (with the edge) times the humidity factor at a point of the local
    /// map, unclamped; false when there is no local map or the point lies off its cells.
    bool GetClimateFactorAt(float x, float y, float edge, float& factor);
    static float GetSuitability(CEntityBase* type, float x, float y, float edge);

    CPropertyF32X2& TemperatureRangeProperty() { return m_TemperatureRange; }
    CPropertyF32& HumidityProperty() { return m_Humidity; }
    CPropertyF32X4& HeightRangeProperty() { return m_HeightRange; }
    CPropertyBool& DensityByTribeSizeProperty() { return m_DensityByTribeSize; }

private:
    CPropertyF32X2 m_TemperatureRange;
    CPropertyF32 m_Humidity;
    CPropertyF32X4 m_HeightRange;
    CPropertyBool m_DensityByTribeSize;
};
