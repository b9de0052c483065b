#include "game/sim/world/Global.h"

#include "engine/core/Node.h"
#include "engine/core/NodePath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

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
      m_DayTime(u"DayTime", kDayTimeDawn, g_DayTimeOptions, PropertyFlagCopied),
      m_Radius(u"Radius", -FLT_MAX, FLT_MAX, 6371.0f, PropertyFlagCopied | PropertyFlagSaved | PropertyFlagAcceptsValues),
      m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X2{90.0f, 60.0f}, PropertyFlagCopied),
      m_GlobalArea(u"GlobalArea", -FLT_MAX, FLT_MAX, F32X4{-30.0f, 10.0f, 60.0f, 70.0f},
                   PropertyFlagCopied | PropertyFlagSaved | PropertyFlagAcceptsValues),
      m_SeaLevel(u"SeaLevel", -FLT_MAX, FLT_MAX, 10.0f, PropertyFlagCopied)
{
    AddProperties({&m_YearPercent, &m_Month, &m_DayTime, &m_Radius, &m_Size, &m_GlobalArea, &m_SeaLevel});
    m_Circumference = m_Radius.Get() * 6.2831855f;
    m_LatitudeDegreesPerKm = 360.0f / m_Circumference;
}

float CEntityGlobal::LongitudeDegreesPerKm(float latitude) const
{
    return 360.0f / (std::cos(latitude * 0.017453292f) * m_Circumference);
}

float CEntityGlobal::DistanceKm(float longitude1, float latitude1, float longitude2, float latitude2)
{
    constexpr float kRadians = 0.017453292f;
    const float dLat = (latitude2 - latitude1) * kRadians * 0.5f;
    const float dLon = (longitude2 - longitude1) * kRadians * 0.5f;
    const float a = std::sin(dLat) * std::sin(dLat) +
                    std::cos(latitude1 * kRadians) * std::cos(latitude2 * kRadians) * std::sin(dLon) * std::sin(dLon);
    return 2.0f * std::atan2(std::sqrt(a), std::sqrt(std::max(1.0f - a, 0.0f))) * m_Radius.Get();
}

std::u16string CEntityGlobal::LoadHeightLayers()
{
    CName path(u"../Heightmap");
    const CHandle folder = FindNode(this, path, false);
    return m_Layers.Load(folder.As<CNode>());
}

namespace
{
CNode* FindCatalogueRoot(const char16_t* path)
{
    CName name(path);
    return FindNode(GetRootNode().As<CNode>(), name, false).As<CNode>();
}
}

void CEntityGlobal::BuildLandmarkCatalogue()
{
    m_Catalogues.BuildLandmarks(FindCatalogueRoot(u"/Tarvion/Entity/Global/Landmark"));
}

void CEntityGlobal::BuildLakeCatalogue()
{
    m_Catalogues.BuildLakes(FindCatalogueRoot(u"/Tarvion/Entity/Global/Lake"));
}

void CEntityGlobal::BuildRiverCatalogue()
{
    m_Catalogues.BuildRivers(FindCatalogueRoot(u"/Tarvion/Entity/Global/River"));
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
