#include "game/sim/world/Weather.h"

#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

const char16_t* const g_PrecipitationTypeOptions[4] = {u"None", u"Rain", u"Snow", nullptr};

namespace
{
constexpr uint32_t kWeatherFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
/// Until the climate model computes them, the values a map's node file sets.
constexpr uint32_t kConstantFlags = kWeatherFlags | PropertyFlagSaved;
}

float EvaluateSeasonHumidityFactor(float yearFraction)
{
    static constexpr float kQuarterValues[4] = {0.75f, 1.15f, 0.55f, 0.90f};
    float q = (yearFraction - 0.125f) * 3.999999f;
    if (q < 0.0f)
        q += 4.0f;
    if (!(q >= 0.0f))
        q = 0.0f;
    const int32_t i = std::min(static_cast<int32_t>(std::floor(q)), 3);
    const float f = q - static_cast<float>(i);
    return (1.0f - f) * kQuarterValues[i] + f * kQuarterValues[(i + 1) % 4];
}

CComponentWeatherLocal::CComponentWeatherLocal()
    : CComponent(u"Component:Weather:Local", kComponentKindWeather),
      m_Humidity(u"Humidity", -FLT_MAX, FLT_MAX, 0.0f, kConstantFlags),
      m_HumidityRange(u"HumidityRange", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, kConstantFlags),
      m_TemperatureRange(u"TemperatureRange", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, kConstantFlags),
      m_TemperatureAvgRange(u"TemperatureAvgRange", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, kConstantFlags),
      m_Coverage(u"Coverage", 0.0f, 1.0f, 0.0f, kWeatherFlags),
      m_Precipitation(u"Precipitation", -FLT_MAX, FLT_MAX, 0.0f, kConstantFlags),
      m_PrecipitationType(u"PrecipitationType", 0, g_PrecipitationTypeOptions, kWeatherFlags),
      m_PrecipitationCover(u"PrecipitationCover", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, kConstantFlags)
{
    AddComponentProperties({&m_Humidity, &m_HumidityRange, &m_TemperatureRange, &m_TemperatureAvgRange, &m_Coverage,
                            &m_Precipitation, &m_PrecipitationType, &m_PrecipitationCover});
}

float CComponentWeatherLocal::EvaluateLocalWeatherValue(int32_t column, int32_t row, float height)
{
    CEntityLocal* map = dynamic_cast<CEntityLocal*>(GetOwner());
    float t = 0.0f;
    if (map != nullptr)
    {
        if (height == FLT_MAX)
            height = map->GetCellHeight(column, row);
        const float lo = map->GetLowestHeight(), hi = map->GetHighestHeight();
        // A flat map is all lowest ground.
        t = hi != lo ? (height - lo) / (hi - lo) : 0.0f;
    }
    const F32X2 range = m_HumidityRange.Get();
    const float v = (1.0f - t) * range.x + t * range.y;
    const CEntityGlobal* global = GetEntityGlobal();
    const float year = global != nullptr ? const_cast<CEntityGlobal*>(global)->YearPercentProperty().Get() : 0.0f;
    const float s = EvaluateSeasonHumidityFactor(year);
    return std::min(s * v + 0.1f * m_PrecipitationCover.Get().x, 1.0f);
}

void CComponentWeatherLocal::OnEvent(uint32_t code, void* payload)
{
    if (CStreamWriter* writer = GameMessageWriter(code, payload))
    {
        const F32X2 humidityRange = m_HumidityRange.Get(), temperatureRange = m_TemperatureRange.Get(),
                    averageRange = m_TemperatureAvgRange.Get(), cover = m_PrecipitationCover.Get();
        const float values[10] = {m_BaseTemperature, m_Coverage.Get(),     m_Humidity.Get(),   humidityRange.x,
                                  humidityRange.y,   temperatureRange.x,   temperatureRange.y, averageRange.x,
                                  averageRange.y,    m_Precipitation.Get()};
        WriteStreamBytes(*writer, values, sizeof(values));
        WriteStreamU32(*writer, m_PrecipitationType.GetIndex());
        WriteStreamBytes(*writer, &cover, sizeof(cover));
    }
    else if (code == kGameMessageRead)
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        float values[10] = {};
        uint32_t type = 0;
        F32X2 cover{0.0f, 0.0f};
        if (reader == nullptr || !ReadStreamBytes(*reader, values, sizeof(values)) || !ReadStreamU32(*reader, type) ||
            !ReadStreamBytes(*reader, &cover, sizeof(cover)))
        {
            FailStreamForm(u"local weather record cut short");
            return;
        }
        m_BaseTemperature = values[0];
        m_Coverage.Set(values[1]);
        m_Humidity.Set(values[2]);
        m_HumidityRange.Set(F32X2{values[3], values[4]});
        m_TemperatureRange.Set(F32X2{values[5], values[6]});
        m_TemperatureAvgRange.Set(F32X2{values[7], values[8]});
        m_Precipitation.Set(values[9]);
        // An unknown type reads as none.
        m_PrecipitationType.SetIndex(type < 3 ? type : 0);
        m_PrecipitationCover.GetStored() = cover;
    }
}
