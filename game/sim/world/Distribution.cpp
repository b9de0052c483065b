#include "game/sim/world/Distribution.h"

#include "game/entity/EntityBase.h"
#include "game/sim/creature/Seeding.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Weather.h"
#include "game/sim/world/World.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

CComponentDistribution::CComponentDistribution()
    : CComponent(u"Component:Distribution", kComponentKindDistribution),
      m_TemperatureRange(u"TemperatureRange", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f},
                         PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_Humidity(u"Humidity", -FLT_MAX, FLT_MAX, 0.0f,
                 PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_HeightRange(u"HeightRange", -FLT_MAX, FLT_MAX, F32X4{0.0f, 0.0f, 0.0f, 0.0f},
                    PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_DensityByTribeSize(u"DensityByTribeSize", false,
                           PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
{
    AddComponentProperties({&m_TemperatureRange, &m_Humidity, &m_HeightRange, &m_DensityByTribeSize});
}

float CComponentDistribution::GetHumidityFactor(float w, float inner, float outer)
{
    const float u = m_Humidity.Get();
    if (u <= 0.0f)
        return 1.0f;
    const float a = std::fabs(w - u);
    const float near = u * inner, far = u * outer;
    if (a <= near)
        return 1.0f;
    if (a > far)
        return 0.0f;
    // Here near < a <= far, so the span is above 0.
    const float t = (a - near) / (far - near);
    return 1.0f - t * t;
}

float CComponentDistribution::GetTemperatureFactor(float temperature, float edge)
{
    const F32X2 range = m_TemperatureRange.Get();
    const float lo = range.x, hi = range.y;
    if (!(temperature >= lo && temperature <= hi))
        return 0.0f;
    const float b = (hi - lo) * edge;
    // With no edge (b 0) neither ramp can hold: inside the range is fully suitable.
    if (temperature < lo + b)
        return (temperature - lo) / b;
    if (temperature > hi - b)
        return 1.0f - (temperature - (hi - b)) / b;
    return 1.0f;
}

bool CComponentDistribution::GetClimateFactorAt(float x, float y, float edge, float& factor)
{
    CEntityLocal* map = GetEntityLocal();
    if (map == nullptr || !(x >= 0.0f) || !(y >= 0.0f) || x >= 2147483648.0f || y >= 2147483648.0f)
        return false;
    const int32_t column = static_cast<int32_t>(x);
    const int32_t row = static_cast<int32_t>(y);
    const float h = map->GetCellHeight(column, row);
    const F32X2 temperatures = map->GetWeather().GetTemperatureRange();
    const float t =
        GetClimateTemperature(h, map->GetLowestHeight(), map->GetHighestHeight(), temperatures.x, temperatures.y);
    const float w = map->GetWeather().EvaluateLocalWeatherValue(column, row, h);
    factor = GetTemperatureFactor(t, edge) * GetHumidityFactor(w, 0.0f, 1.0f);
    return true;
}

float CComponentDistribution::GetSuitability(CEntityBase* type, float x, float y, float edge)
{
    auto* distribution =
        type != nullptr ? dynamic_cast<CComponentDistribution*>(type->GetComponentOfKind(kComponentKindDistribution))
                        : nullptr;
    if (distribution == nullptr || GetEntityLocal() == nullptr)
        return 1.0f;
    float g = 0.0f;
    if (!distribution->GetClimateFactorAt(x, y, edge, g))
        return 0.0f;
    return std::isfinite(g) ? std::min(std::max(g, 0.0f), 1.0f) : 0.0f;
}
