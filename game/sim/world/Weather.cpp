/*
 * Runs the weather of the local map as an hourly step: humidity, temperatures, rain or snow and
 * the ground cover, then random walks for the clouds and the precipitation. The order matters,
 * because each stage reads what the one before stored, while the precipitation drawn at the end
 * acts on the ground only in the next step. Creating the map sets the base temperature that the
 * hours build on. Many results go straight into the stored values, and the frame message announces
 * them. A fixed climate switches off the computed updates and is saved with the record.
 */
#include "game/sim/world/Weather.h"

#include "engine/core/NodePath.h"
#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/Climate.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/RegionComponents.h"

#include <algorithm>
#include <cmath>

// The kPrecipitation constants serve as indexes into this list and the saved record holds the
// index, so reordering the names would change what existing saves mean.
const char16_t* const g_PrecipitationTypeOptions[4] = {u"None", u"Rain", u"Snow", nullptr};

namespace
{
constexpr uint32_t kWeatherFlags = PropertyFlagCopied;
/// The random walk's state, which node data may also push.
constexpr uint32_t kWeatherPushedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
/// What a scenario's map node file may set as its climate until the hour computes it.
constexpr uint32_t kWeatherFileFlags = kWeatherPushedFlags | PropertyFlagSaved;

/// A computed value that is not a number (a broken climate node, a flat or damaged map) counts
/// as the fallback, so that nothing downstream inherits it.
float Finite(float value, float fallback = 0.0f)
{
    // Infinity is replaced as well as NaN, for instance from a division by a zero range.
    return std::isfinite(value) ? value : fallback;
}

/// The year and day fractions of the planet, else of the game's clock.
void QueryFractions(float& year, float& day)
{
    CGameCalendar calendar;
    QueryGameCalendar(calendar);
    year = calendar.yearFraction;
    day = calendar.dayFraction;
    // When there is a planet both fractions come from it, never one from each source, so that
    // season and hour belong together.
    if (CEntityGlobal* global = GetEntityGlobal())
    {
        year = global->YearPercentProperty().Get();
        day = global->DayPercentProperty().Get();
    }
}
}

// Blends between four values that hold at the middles of the quarters: 0.125, 0.375, 0.625 and
// 0.875 of the year. At 0.25, q is about 0.5 and the factor is halfway between 0.75 and 1.15, or
// 0.95.
float EvaluateSeasonHumidityFactor(float yearFraction)
{
    static constexpr float kQuarterValues[4] = {0.75f, 1.15f, 0.55f, 0.90f};
    float q = (yearFraction - 0.125f) * 3.999999f;
    // The weeks before the first middle belong between the last value and the first: year 0 gives
    // -0.5, wrapped to 3.5, and so about 0.825.
    if (q < 0.0f)
        q += 4.0f;
    // Written as a negated test so that NaN, which fails every comparison, also ends up as 0.
    if (!(q >= 0.0f))
        q = 0.0f;
    // A tiny negative q can round to exactly 4 when wrapped. The cap keeps the index in the table,
    // and f = 1 then gives the first value, as it should at that point.
    const int32_t i = std::min(static_cast<int32_t>(std::floor(q)), 3);
    const float f = q - static_cast<float>(i);
    return (1.0f - f) * kQuarterValues[i] + f * kQuarterValues[(i + 1) % 4];
}

// Advances the ground by one step at temperature t; cover.x is the wetness and cover.y the snow.
// The type follows the temperature alone, so it is set to rain or snow even when nothing falls.
void UpdateWeatherGround(SWeatherGround& ground, float t)
{
    float& wet = ground.cover.x;
    float& snow = ground.cover.y;
    ground.type = t >= 1.5f ? kPrecipitationRain : kPrecipitationSnow;
    // Frost alone keeps a least amount of snow: at -10 degrees the cover is at least 0.25, with or
    // without precipitation.
    if (ground.type == kPrecipitationSnow && t < 0.0f)
        snow = std::max(snow, -0.025f * t);
    const float p = ground.precipitation;
    if (p > 0.0f && ground.type == kPrecipitationRain)
    {
        // Rain on snow melts it, and the melt wets the ground with the rain.
        if (snow > 0.0f)
        {
            // Rain means t is at least 1.5, so the melt is positive. With p = 0.4 and t = 10 it is
            // 0.1: the snow loses 0.1, the ground gains 0.025 from the melt and 0.06 more from the
            // rain itself.
            const float melt = p * t * 0.025f;
            snow = std::max(snow - melt, 0.0f);
            wet = std::min(wet + 0.25f * melt, 1.0f);
        }
        wet = std::min(wet + 0.15f * p, 1.0f);
    }
    else if (p > 0.0f)
        snow = std::min(snow + 0.05f * p, 1.0f);
    else
    {
        // Drying never runs slower than at 1 degree, so wet ground also dries in the cold. At 20
        // degrees it loses 0.05 a step, and a full cover is gone after about 20 dry steps.
        if (wet > 0.0f)
            wet = std::max(wet - std::max(t, 1.0f) * 0.0025f, 0.0f);
        if (snow > 0.0f && t > 0.0f)
        {
            // In dry weather the snow thaws by warmth alone, 0.0125 a step at 10 degrees, and the
            // same amount goes into the wetness after this step's drying.
            snow = std::max(snow - 0.00125f * t, 0.0f);
            wet = std::min(wet + 0.00125f * t, 1.0f);
        }
    }
}

CComponentWeatherLocal::CComponentWeatherLocal()
    : CComponentWeather(u"Component:Weather:Local"),
      m_Humidity(u"Humidity", -FLT_MAX, FLT_MAX, 0.0f, kWeatherFileFlags),
      m_HumidityRange(u"HumidityRange", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, kWeatherFileFlags),
      m_TemperatureRange(u"TemperatureRange", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, kWeatherFileFlags),
      m_TemperatureAvgRange(u"TemperatureAvgRange", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, kWeatherFlags),
      m_Coverage(u"Coverage", 0.0f, 1.0f, 0.0f, kWeatherFlags),
      m_Precipitation(u"Precipitation", -FLT_MAX, FLT_MAX, 0.0f, kWeatherFileFlags),
      m_PrecipitationType(u"PrecipitationType", kPrecipitationNone, g_PrecipitationTypeOptions, kWeatherFlags),
      m_PrecipitationCover(u"PrecipitationCover", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, kWeatherFileFlags),
      m_Lighting(u"Lighting", u"", u"", kWeatherPushedFlags, 0),
      m_LightingTarget(u"LightingTarget", u"", u"Tx", kWeatherPushedFlags, 0),
      m_Wind(u"Wind", u"", u"Wind", kWeatherPushedFlags, 0)
{
    // The same list stands in the destructor and twice in SetOwner. A new property has to be added
    // to all four, or it will not follow the component.
    AddComponentProperties({&m_Humidity, &m_HumidityRange, &m_TemperatureRange, &m_TemperatureAvgRange, &m_Coverage,
                            &m_Precipitation, &m_PrecipitationType, &m_PrecipitationCover, &m_Lighting,
                            &m_LightingTarget, &m_Wind});
}

CComponentWeatherLocal::~CComponentWeatherLocal()
{
    // Released here because the properties are members and are destroyed as soon as this body
    // ends.
    ReleaseProperties({&m_Humidity, &m_HumidityRange, &m_TemperatureRange, &m_TemperatureAvgRange, &m_Coverage,
                       &m_Precipitation, &m_PrecipitationType, &m_PrecipitationCover, &m_Lighting, &m_LightingTarget,
                       &m_Wind});
}

void CComponentWeatherLocal::SetOwner(CNode* node)
{
    // The properties leave while the old owner is still set, and join only after the base class
    // has stored the new one.
    LeaveOwnerWith(node, {&m_Humidity, &m_HumidityRange, &m_TemperatureRange, &m_TemperatureAvgRange, &m_Coverage,
                          &m_Precipitation, &m_PrecipitationType, &m_PrecipitationCover, &m_Lighting,
                          &m_LightingTarget, &m_Wind});
    CComponentWeather::SetOwner(node);
    JoinOwnerWith({&m_Humidity, &m_HumidityRange, &m_TemperatureRange, &m_TemperatureAvgRange, &m_Coverage,
                   &m_Precipitation, &m_PrecipitationType, &m_PrecipitationCover, &m_Lighting, &m_LightingTarget,
                   &m_Wind});
}

CEntityLocal* CComponentWeatherLocal::GetMap() const
{
    return dynamic_cast<CEntityLocal*>(GetOwner());
}

// Finds how high the point lies between the map's lowest and highest ground, blends the humidity
// range by that, scales it by the season and adds a tenth of the wetness. With a range of (0.8,
// 0.4), a middle height, a factor of 0.95 and a wetness of 0.3 this is 0.6 x 0.95 + 0.03 = 0.6.
// Without a map the lowest ground's humidity counts.
float CComponentWeatherLocal::EvaluateLocalWeatherValue(int32_t column, int32_t row, float height)
{
    CEntityLocal* map = GetMap();
    float t = 0.0f;
    if (map != nullptr)
    {
        // FLT_MAX asks for the cell's own ground. With any other height the column and row are not
        // used, which is why UpdateHour passes 0, 0.
        if (height == FLT_MAX)
            height = map->GetCellHeight(column, row);
        const float lo = map->GetLowestHeight(), hi = map->GetHighestHeight();
        // A flat map is all lowest ground.
        t = hi != lo ? Finite((height - lo) / (hi - lo)) : 0.0f;
    }
    const F32X2 range = m_HumidityRange.Get();
    const float v = (1.0f - t) * range.x + t * range.y;
    float year = 0.0f, day = 0.0f;
    QueryFractions(year, day);
    const float s = EvaluateSeasonHumidityFactor(year);
    return Finite(std::min(s * v + 0.1f * m_PrecipitationCover.Get().x, 1.0f));
}

void CComponentWeatherLocal::UpdateHour()
{
    CEntityLocal* map = GetMap();
    if (map == nullptr || m_FixedClimate)
        return;
    // Setting a property can run code that removes the map, and this component with it. The handle
    // is therefore tested after each Set that is followed by more work on members.
    CHandle self(map->GetHandle());
    const F32X2 place = map->GlobalLocationProperty().Get();
    const F32X3 range = map->HeightRangeProperty().Get();
    // A bad highest height falls back to the lowest, which makes the map flat instead of spoiling
    // the middle height.
    const float low = Finite(range.x), high = Finite(range.y, low);
    const float mid = low + (high - low) * 0.5f;
    float year = 0.0f, day = 0.0f;
    QueryFractions(year, day);
    CGameCalendar calendar;
    QueryGameCalendar(calendar);

    // 1-2: the humidity at the lowest, highest and middle ground.
    m_HumidityRange.GetStored() =
        F32X2{Finite(ComputeHumidity(place.x, place.y, low)), Finite(ComputeHumidity(place.x, place.y, high))};
    // Reads the humidity range stored just above and the wetness left by the previous step, so it
    // can't move ahead of the range.
    m_Humidity.Set(EvaluateLocalWeatherValue(0, 0, mid));
    if (!self.IsAlive())
        return;
    // 3-8: the temperatures, from the year's mean down to the hour's at the lowest point.
    const float lowTerm = Finite(HeightTemperatureTerm(low)), highTerm = Finite(HeightTemperatureTerm(high));
    float seaLevel = Finite(m_BaseTemperature + EvaluateHistoricalTemperatureCurve(calendar.yearHistory));
    // Stored before season and hour are added, so this range holds the year's mean; the one
    // further down holds the current values.
    m_TemperatureAvgRange.GetStored() = F32X2{seaLevel + lowTerm, seaLevel + highTerm};
    seaLevel = Finite(seaLevel + EvaluateSeasonTemperatureCurve(year) + EvaluateDayTemperatureCurve(day));
    m_TemperatureSeaLevel.GetStored() = seaLevel;
    m_Temperature.Set(RoundHalfAway(seaLevel + lowTerm));
    if (!self.IsAlive())
        return;
    m_TemperatureRange.GetStored() = F32X2{seaLevel + lowTerm, seaLevel + highTerm};
    // With 13 degrees at sea level and a rate of 6.5 the zero line is 2 above the planet's sea
    // level, and the sum is then multiplied by 1000. The region's line is stored without that
    // factor.
    const float lapse = GetTemperatureLapseRate();
    CEntityGlobal* global = GetEntityGlobal();
    const float globalSea = global != nullptr ? global->GetSeaLevel() : 10.0f;
    // Without a lapse rate the cold never climbs: the line stays at the sea.
    m_ZeroDegreeHeight.GetStored() = Finite(((lapse != 0.0f ? seaLevel / lapse : 0.0f) + globalSea) * 1000.0f);

    // 9-10: what falls and what it does to the ground.
    const float t = m_Temperature.Get();
    SWeatherGround ground{m_Precipitation.Get(), m_PrecipitationType.GetIndex(), m_PrecipitationCover.Get()};
    UpdateWeatherGround(ground, t);
    m_PrecipitationType.GetStoredIndex() = ground.type;
    m_PrecipitationCover.GetStored() = F32X2{Finite(ground.cover.x), Finite(ground.cover.y)};

    // 11-12: the clouds' walk.
    const float h = EvaluateLocalWeatherValue(0, 0, mid);
    // The walk starts from the last coverage. The humidity h was evaluated again because the
    // ground step has just changed the wetness it includes.
    float coverage = m_Coverage.Get();
    const float u1 = DrawGameRandom();
    const float u2 = DrawGameRandom();
    // Usually the clouds drift: with h = 0.6 and u2 = 0.5 they change by 0.045 - 0.07 = -0.025, so
    // humid air gathers clouds and dry air clears them. One time in twenty they jump, here to 1.25
    // x 0.6 x 0.5 = 0.375 whatever they were.
    if (u1 < 0.95f)
        coverage = std::clamp(coverage + 0.15f * h * u2 - 0.35f * (1.0f - h) * (1.0f - u2), 0.0f, 1.0f);
    else
        coverage = std::min(1.25f * h * u2, 1.0f);
    coverage = std::clamp(Finite(coverage), 0.0f, 1.0f);
    m_Coverage.GetStored() = coverage;

    // 13: the precipitation's walk, more likely over higher ground, never above the clouds.
    const float ch = coverage * h;
    // Grows from 1 at or below sea level to 2 at 2500 above it, and no further; 1000 above gives
    // 1.4.
    const float raise = 1.0f + 0.0004f * std::min(std::max(mid - Finite(map->GetSeaLevel()), 0.0f), 2500.0f);
    float p = m_Precipitation.Get();
    const float u3 = DrawGameRandom();
    // With coverage 0.5 and h = 0.6, ch is 0.3, and a raise of 1.4 gives a chance of 0.378. The
    // two further draws happen only in this branch, so an hour takes three or five numbers from
    // the game's random source.
    if (u3 < raise * 0.9f * ch)
    {
        const float u4 = DrawGameRandom();
        const float u5 = DrawGameRandom();
        // This branch can still lower p: with ch = 0.3 and u5 = 0.5 the step is about -0.071,
        // while ch = 1 and u5 = 1 add 0.135. The rare case draws a new value below the coverage.
        if (u4 < 0.95f)
            p += (-0.25f + 0.225f * ch) * (1.0f - u5) + 0.135f * ch * u5;
        else
            p = u5 * coverage;
    }
    else
        p = std::max(p - 0.15f, 0.0f);
    // The coverage is the upper limit, so a clear sky always ends the precipitation.
    m_Precipitation.GetStored() = std::min(std::max(Finite(p), 0.0f), coverage);
}

// Prepares the climate of a newly created map: takes over the region's temperature, clears the
// precipitation and computes the base temperature from the place. That base has no season, hour or
// history in it; UpdateHour adds those, so it must be set before the call at the end.
void CComponentWeatherLocal::OnMapReady()
{
    CEntityLocal* map = GetMap();
    if (map == nullptr || m_FixedClimate)
        return;
    CHandle self(map->GetHandle());
    if (CEntityRegion* region = GetEntityRegion())
    {
        CComponentWeatherRegion& weather = region->GetWeather();
        // Kept until the pre-simulation ends, where it decides how much snow the map starts with.
        m_PreviousTemperature = Finite(weather.TemperatureProperty().Get(), m_PreviousTemperature);
        m_TemperatureDiscrete.SetIndex(weather.TemperatureDiscreteProperty().GetIndex());
        if (!self.IsAlive())
            return;
    }
    m_TemperatureSeaLevel.Set(0.0f);
    m_PrecipitationType.SetIndex(kPrecipitationNone);
    m_Precipitation.Set(0.0f);
    if (!self.IsAlive())
        return;
    const F32X2 place = map->GlobalLocationProperty().Get();
    m_BaseTemperature =
        Finite(GetEquatorialTemperature() + LatitudeTemperatureDrop(place.y) + GeoTemperatureDeviation(place.x, place.y));
    if (map->IsMapReady())
        UpdateHour();
}

// Copies the coverage into the float property Value of the map's weather node. A missing map, node
// or property, or one of another type, is passed over.
void CComponentWeatherLocal::PushCoverage()
{
    CEntityLocal* map = GetMap();
    if (map == nullptr)
        return;
    CName path(u"../Weather/Property/Coverage");
    CNode* node = FindNode(map, path, false).As<CNode>();
    if (node == nullptr)
        return;
    CProperty* value = node->FindProperty(CName(u"Value")).As<CProperty>();
    if (value != nullptr && value->GetType() == ValueTypeF32)
        static_cast<CPropertyF32*>(value)->Set(m_Coverage.Get());
}

// The fields are written as ten floats, the type, the two cover values and one byte. ReadRecord
// takes them in exactly this order, so a change here needs one there and a version test for older
// saves.
void CComponentWeatherLocal::WriteRecord(void* payload)
{
    CStreamWriter* writer = GameMessageWriter(kGameMessageWrite, payload);
    if (writer == nullptr)
        return;
    const F32X2 humidityRange = m_HumidityRange.Get(), temperatureRange = m_TemperatureRange.Get(),
                averageRange = m_TemperatureAvgRange.Get(), cover = m_PrecipitationCover.Get();
    const float values[10] = {m_BaseTemperature, m_Coverage.Get(),   m_Humidity.Get(),   humidityRange.x,
                              humidityRange.y,   temperatureRange.x, temperatureRange.y, averageRange.x,
                              averageRange.y,    m_Precipitation.Get()};
    WriteStreamBytes(*writer, values, sizeof(values));
    WriteStreamU32(*writer, m_PrecipitationType.GetIndex());
    WriteStreamBytes(*writer, &cover, sizeof(cover));
    const uint8_t fixed = m_FixedClimate ? 1 : 0;
    WriteStreamBytes(*writer, &fixed, sizeof(fixed));
}

// Reads the whole record into locals and checks it before anything is applied, so a short or bad
// record leaves the component as it was.
void CComponentWeatherLocal::ReadRecord(void* payload)
{
    CStreamReader* reader = GameMessageReader(kGameMessageRead, payload);
    float values[10] = {};
    uint32_t type = 0;
    F32X2 cover{0.0f, 0.0f};
    // Older games were saved without the byte: their climate was never a designed one.
    uint8_t fixed = 0;
    if (reader == nullptr || !ReadStreamBytes(*reader, values, sizeof(values)) || !ReadStreamU32(*reader, type) ||
        !ReadStreamBytes(*reader, &cover, sizeof(cover)) ||
        (GetSavedGameReadVersion() >= kFixedClimateVersion && !ReadStreamBytes(*reader, &fixed, sizeof(fixed))))
    {
        FailStreamForm(u"local weather record cut short");
        return;
    }
    // A value that is not a number would spread into every later hour.
    bool finite = std::isfinite(cover.x) && std::isfinite(cover.y);
    for (float value : values)
        finite = finite && std::isfinite(value);
    if (!finite || type > kPrecipitationSnow || fixed > 1)
    {
        FailStreamForm(u"local weather record out of range");
        return;
    }
    CEntityLocal* map = GetMap();
    CHandle self(map != nullptr ? map->GetHandle() : GetNullHandle());
    // Without a map there is nothing to lose, so that counts as alive; otherwise the work stops
    // once the map has gone.
    auto alive = [&] { return map == nullptr || self.IsAlive(); };
    m_FixedClimate = fixed != 0;
    m_BaseTemperature = values[0];
    m_Coverage.Set(values[1]);
    PushCoverage();
    if (!alive())
        return;
    m_Humidity.Set(values[2]);
    m_HumidityRange.Set(F32X2{values[3], values[4]});
    m_TemperatureRange.Set(F32X2{values[5], values[6]});
    m_TemperatureAvgRange.Set(F32X2{values[7], values[8]});
    m_Precipitation.Set(values[9]);
    m_PrecipitationType.SetIndex(type);
    if (!alive())
        return;
    m_PrecipitationCover.GetStored() = cover;
}

void CComponentWeatherLocal::OnEvent(uint32_t code, void* payload)
{
    CComponentWeather::OnEvent(code, payload);
    switch (code)
    {
    case kGameMessageClear:
        // A scenario designs its climate after the game is made, and a save brings its own.
        m_FixedClimate = false;
        break;
    case kGameMessageCreate:
        // A new game starts under a clear sky on dry ground.
        m_Coverage.GetStored() = 0.0f;
        m_Precipitation.GetStored() = 0.0f;
        m_PrecipitationType.GetStoredIndex() = kPrecipitationNone;
        m_PrecipitationCover.GetStored() = F32X2{0.0f, 0.0f};
        // Stays 0 until OnMapReady computes it for the map's place.
        m_BaseTemperature = 0.0f;
        break;
    case kGameMessageRead:
        ReadRecord(payload);
        break;
    case kGameMessageWrite:
        WriteRecord(payload);
        break;
    case kGameMessageFrame:
        if (CEntityLocal* map = GetMap(); map != nullptr && map->IsMapReady())
        {
            CHandle self(map->GetHandle());
            // The hour writes most of these past their setters, so listeners learn of them here.
            // Each notification may remove the map, hence the test before touching the next
            // member.
            for (CProperty* property : std::initializer_list<CProperty*>{
                     &m_Coverage, &m_Precipitation, &m_PrecipitationCover, &m_PrecipitationType,
                     &m_TemperatureSeaLevel, &m_Temperature})
            {
                property->NotifyChanged();
                if (!self.IsAlive())
                    return;
            }
        }
        break;
    case kGameMessagePreSimulationEnd:
        if (m_FixedClimate)
            break;
        // The game starts on dry ground with snow according to the region's cold: -5 degrees gives
        // a cover of 0.5, -10 or less gives 1, and anything above freezing gives none.
        m_PrecipitationCover.GetStored() = F32X2{0.0f, std::clamp(-0.1f * m_PreviousTemperature, 0.0f, 1.0f)};
        m_Coverage.GetStored() = std::clamp(m_Humidity.Get(), 0.0f, 1.0f);
        m_Precipitation.Set(0.0f);
        break;
    case kGameMessageLocalMapCreated:
        OnMapReady();
        break;
    case kGameMessageHour:
        if (CEntityLocal* map = GetMap(); map != nullptr && map->IsMapReady())
            UpdateHour();
        break;
    case kGameMessagePreSimulatedDay:
        // A pre-simulated day takes a single step, so clouds, precipitation and ground move once
        // for the whole day and not once for each of its hours.
        UpdateHour();
        break;
    default:
        break;
    }
}
