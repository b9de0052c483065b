#include "game/sim/world/Global.h"

#include <algorithm>

const char16_t* const g_DayTimeOptions[9] = {u"Dawn",    u"Morning",  u"Midday",    u"Afternoon", u"Dusk",
                                             u"Evening", u"Midnight", u"Latenight", nullptr};

namespace
{
GameCalendarSource g_CalendarSource = nullptr;

constexpr uint32_t kMonthsPerYear = 12;
constexpr uint32_t kMonthsPerSeason = 3;
}

void SetGameCalendarSource(GameCalendarSource source)
{
    g_CalendarSource = source;
}

bool QueryGameCalendar(CGameCalendar& calendar)
{
    calendar = {};
    return g_CalendarSource != nullptr && g_CalendarSource(calendar);
}

uint32_t MonthOfYearFraction(float yearFraction)
{
    // A broken fraction (NaN, negative) reads as the year's start.
    if (!(yearFraction > 0.0f))
        return 0;
    const float month = yearFraction * static_cast<float>(kMonthsPerYear);
    return month >= static_cast<float>(kMonthsPerYear - 1) ? kMonthsPerYear - 1 : static_cast<uint32_t>(month);
}

uint32_t DayTimeOfDayFraction(float dayFraction)
{
    if (!(dayFraction > 0.0f))
        return kDayTimeDawn;
    return std::min(static_cast<uint32_t>(std::min(dayFraction, 1.0f) * 7.999999f), uint32_t{kDayTimeLatenight});
}

CEntityGlobal::CEntityGlobal(const char16_t* name)
    : CEntity(name), m_YearPercent(u"YearPercent", 0.0f, 1.0f, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_Month(u"Month", 0, 11, 0, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_DayTime(u"DayTime", kDayTimeDawn, g_DayTimeOptions, PropertyFlagCopied)
{
    AddProperties({&m_YearPercent, &m_Month, &m_DayTime});
}

CEntityGlobal::~CEntityGlobal()
{
    RemovePropertiesDownTo(&m_YearPercent);
}

void CEntityGlobal::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CHandle self(GetHandle());
    CEntity::OnEvent(code, payload, argument);
    if (!self.IsAlive())
        return;
    // A new or loaded game takes the calendar as it stands: its month is no turn of a period.
    if (code == kGameMessageCreate || code == kGameMessageLoaded)
        FollowCalendar(false);
    else if (code == kGameMessageMinute)
        FollowCalendar(true);
}

void CEntityGlobal::ApplySeaLevel() {}

uint32_t CEntityGlobal::GetDayTime() const
{
    return const_cast<CPropertyEnumeration&>(m_DayTime).GetIndex();
}

void CEntityGlobal::FollowCalendar(bool broadcast)
{
    CGameCalendar calendar;
    if (!QueryGameCalendar(calendar))
        return;
    m_DayTime.SetIndex(DayTimeOfDayFraction(calendar.dayFraction));
    const uint32_t month = MonthOfYearFraction(calendar.yearFraction);
    const uint32_t previous = m_Month.Get();
    if (month == previous)
        return;
    m_Month.Set(month);
    if (!broadcast)
        return;
    CHandle self(GetHandle());
    BroadcastEntityEvent(kGameMessagePeriod, nullptr);
    if (self.IsAlive() && month / kMonthsPerSeason != previous / kMonthsPerSeason)
        BroadcastEntityEvent(kGameMessageSeason, nullptr);
}
