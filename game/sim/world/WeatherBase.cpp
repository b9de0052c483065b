/*
 * Keeps a map's temperature, its category, the sea-level temperature and the zero-degree height as
 * properties on the owning node. Events drive it: create sets start values, read and write carry a
 * 16-byte record, and a frame announces values that were stored without notice. A change of
 * temperature comes back through OnPropertyChanged, which compares it with the previous one and
 * may switch the category. The planet variant runs the base event first, then works out its
 * sea-level temperature on minute events, for a later frame event to announce.
 */
#include "game/sim/world/WeatherBase.h"

#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/Climate.h"
#include "game/sim/world/Global.h"

#include <cfloat>
#include <utility>

const char16_t* const g_TemperatureDiscreteOptions[4] = {u"Cold", u"Warm", u"Hot", nullptr};

CComponentWeather::CComponentWeather(const char16_t* typeName)
    : CComponent(typeName, kComponentKindWeather),
      m_Temperature(u"Temperature", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_TemperatureDiscrete(u"TemperatureDiscrete", kTemperatureWarm, g_TemperatureDiscreteOptions,
                            PropertyFlagCopied | PropertyFlagSaved | PropertyFlagAcceptsValues),
      m_TemperatureSeaLevel(u"TemperatureSeaLevel", -FLT_MAX, FLT_MAX, 0.0f,
                            PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_ZeroDegreeHeight(u"ZeroDegreeHeight", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues)
{
    // The destructor and SetOwner repeat this list: a property added here belongs in each of those
    // lists too.
    AddComponentProperties({&m_Temperature, &m_TemperatureDiscrete, &m_TemperatureSeaLevel, &m_ZeroDegreeHeight});
}

CComponentWeather::~CComponentWeather()
{
    ReleaseProperties({&m_Temperature, &m_TemperatureDiscrete, &m_TemperatureSeaLevel, &m_ZeroDegreeHeight});
}

bool CComponentWeather::OnPropertyChanged(CProperty* property)
{
    if (property != &m_Temperature)
        return false;
    const float t = m_Temperature.Get();
    const uint32_t current = m_TemperatureDiscrete.GetIndex();
    // The direction of the step picks the pair of thresholds, and an unchanged value counts as
    // rising. A rise from 24 to 26 gives Hot, and a fall back to 24 matches neither falling test,
    // so Hot stays; a fall to 19 gives Warm.
    uint32_t category = current;
    // Two thresholds a side: a temperature that hovers at a border keeps its category.
    if (t - m_PreviousTemperature < 0.0f)
    {
        if (t < 10.0f)
            category = kTemperatureCold;
        else if (t < 20.0f)
            category = kTemperatureWarm;
    }
    else
    {
        if (t > 25.0f)
            category = kTemperatureHot;
        else if (t > 15.0f)
            category = kTemperatureWarm;
    }
    // Stored even when the category stays, so the next step is measured from this value, not from
    // the last switch.
    m_PreviousTemperature = t;
    if (category != current)
        m_TemperatureDiscrete.SetIndex(category);
    return true;
}

void CComponentWeather::SetOwner(CNode* node)
{
    LeaveOwnerWith(node, {&m_Temperature, &m_TemperatureDiscrete, &m_TemperatureSeaLevel, &m_ZeroDegreeHeight});
    CComponent::SetOwner(node);
    // JoinOwnerWith takes no node, so it must follow the base call that sets the new owner.
    JoinOwnerWith({&m_Temperature, &m_TemperatureDiscrete, &m_TemperatureSeaLevel, &m_ZeroDegreeHeight});
}

void CComponentWeather::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
        // From 15, a first temperature of 5 gives Cold, 12 stays Warm and 30 gives Hot.
        m_PreviousTemperature = 15.0f;
        m_TemperatureDiscrete.SetIndex(kTemperatureWarm);
        m_TemperatureSeaLevel.Set(0.0f);
        break;
    case kGameMessageRead:
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        float temperature = 0.0f, seaLevel = 0.0f, zero = 0.0f;
        uint32_t discrete = 0;
        // Read into locals first: a short record or a missing reader leaves the four properties as
        // they were.
        if (reader == nullptr || !ReadStreamBytes(*reader, &temperature, sizeof(float)) ||
            !ReadStreamU32(*reader, discrete) || !ReadStreamBytes(*reader, &seaLevel, sizeof(float)) ||
            !ReadStreamBytes(*reader, &zero, sizeof(float)))
        {
            FailStreamForm(u"weather record cut short");
            return;
        }
        // The category is derived from what was read: the comparison must not re-sort it.
        m_PreviousTemperature = temperature;
        // Goes before the category, so that the index from the record overrides whatever this
        // change makes OnPropertyChanged pick.
        m_Temperature.Set(temperature);
        // An unknown category reads as the default.
        m_TemperatureDiscrete.SetIndex(discrete <= kTemperatureHot ? discrete : kTemperatureWarm);
        m_TemperatureSeaLevel.Set(seaLevel);
        m_ZeroDegreeHeight.Set(zero);
        break;
    }
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            const float temperature = m_Temperature.Get(), seaLevel = m_TemperatureSeaLevel.Get(),
                        zero = m_ZeroDegreeHeight.Get();
            // Order and widths must match the read case above, since nothing in the record marks
            // its fields.
            WriteStreamBytes(*writer, &temperature, sizeof(float));
            WriteStreamU32(*writer, m_TemperatureDiscrete.GetIndex());
            WriteStreamBytes(*writer, &seaLevel, sizeof(float));
            WriteStreamBytes(*writer, &zero, sizeof(float));
        }
        break;
    case kGameMessageFrame:
        // The variants store these quietly; their listeners follow once a frame.
        m_Temperature.NotifyChanged();
        m_TemperatureSeaLevel.NotifyChanged();
        m_ZeroDegreeHeight.NotifyChanged();
        break;
    default:
        break;
    }
}

CComponentWeatherGlobal::CComponentWeatherGlobal() : CComponentWeather(u"Component:Weather:Global")
{
    // Not computed at this scale: neither saved nor copied with the node.
    m_ZeroDegreeHeight.SetFlags(0);
}

void CComponentWeatherGlobal::OnEvent(uint32_t code, void* payload)
{
    CComponentWeather::OnEvent(code, payload);
    if (code == kGameMessageRead || code == kGameMessageCreate || code == kGameMessageClear)
        m_Read = code == kGameMessageRead;
    if (code != kGameMessageMinute)
        return;
    CEntityGlobal* global = GetEntityGlobal();
    // The minute the planet replays after a load is no minute of the game: the value read stands
    // (worked out again, it would take the year's progress from whatever ran before the load).
    const bool read = std::exchange(m_Read, false);
    // The mark is spent on the first minute either way, so at most one minute is skipped after a
    // read.
    if (read && global != nullptr && global->IsReplayingLoad())
        return;
    CGameCalendar calendar;
    QueryGameCalendar(calendar);
    const float yearPercent = global != nullptr ? global->YearPercentProperty().Get() : calendar.yearFraction;
    m_TemperatureSeaLevel.GetStored() = GetEquatorialTemperature() +
                                        EvaluateHistoricalTemperatureCurve(calendar.yearHistory) +
                                        EvaluateSeasonTemperatureCurve(yearPercent);
}
