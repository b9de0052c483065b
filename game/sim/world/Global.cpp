/*
 * Turns the game clock into the planet's calendar and passes the result to sky nodes, sea level,
 * saved games and listeners. Messages enter through OnEvent, which lets the components react first
 * and then runs the entity's own handler. Minute and day messages store new calendar indices and
 * mark them pending, and the next step notifies the property listeners. Property changes come back
 * through OnPropertyChanged, which turns the sky or refreshes derived planet values. Since a
 * notification or broadcast may end the entity, handlers take a handle to it first and test that
 * handle before going on.
 */
#include "game/sim/world/Global.h"

#include "engine/core/Convert.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/files/Stream.h"
#include "engine/nodes/animation/Animator.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "game/entity/StreamForms.h"
#include "game/sim/faction/Achievements.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// The order must match EDayTime, because the computed indices are used directly. Saved games store
// the index as a byte, so reordering the entries would change what an existing save means. The
// closing null marks the end, as the property receives the array without a count.
const char16_t* const g_DayTimeOptions[9] = {u"Dawn",    u"Morning",  u"Midday",    u"Afternoon", u"Dusk",
                                             u"Evening", u"Midnight", u"Latenight", nullptr};
const char16_t* const g_MonthOptions[13] = {u"January", u"February", u"March",     u"April",   u"May",
                                            u"June",    u"July",     u"August",    u"September", u"October",
                                            u"November", u"December", nullptr};
const char16_t* const g_SeasonOptions[5] = {u"Winter", u"Spring", u"Summer", u"Autumn", nullptr};

namespace
{
GameCalendarSource g_CalendarSource = nullptr;
GlobalMessageShower g_MessageShower = nullptr;

constexpr uint32_t kMonthsPerYear = 12;
/// The game-loading state: a saved game's calendar is no turn of a month or season.
constexpr int32_t kGameLoadStateId = 10;
/// The menu state, on whose entry the planet is rebuilt.
constexpr int32_t kMenuStateId = 2;
/// R16, one 16-bit channel.
constexpr uint32_t kPixelFormatR16 = 2;

// Properties with these flags lack the saved flag. Year, sea level, time of day, month and season
// travel in the game record written by OnEvent instead, and Size is derived from GlobalArea.
constexpr uint32_t kGlobalFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
constexpr uint32_t kSavedFlags = kGlobalFlags | PropertyFlagSaved;

/// floor(f x factor) for a fraction in 0..1; a broken fraction (NaN, negative) reads as 0.
uint32_t FloorOfFraction(float fraction, float factor, uint32_t last)
{
    // Written as a negated comparison so that NaN, which fails every ordered comparison, also
    // takes this branch.
    if (!(fraction > 0.0f))
        return 0;
    // The fraction is capped before the cast, so a large value cannot overflow the integer
    // conversion. The outer cap covers a fraction of 1 with a whole factor: 1.0 x 12 gives 12,
    // which becomes 11.
    return std::min(static_cast<uint32_t>(std::min(fraction, 1.0f) * factor), last);
}

/// The interpolation both sky tables share: entry i and i + 1 at t in 0..count-1.
float InterpolateTable(const float* table, uint32_t last, float t)
{
    // NaN fails this test too and reads the first entry, so it never reaches the integer cast
    // below.
    if (!(t > 0.0f))
        return table[0];
    t = std::min(t, static_cast<float>(last));
    const uint32_t i = std::min(static_cast<uint32_t>(t), last);
    const float w = t - std::floor(t);
    // At the last entry there is no neighbour to blend with, so the entry is returned as it is.
    // Otherwise t = 1.5 in the day table gives i = 1 and w = 0.5, hence -90 + 0.5 x -90 = -135.
    return i >= last ? table[last] : table[i] + w * (table[i + 1] - table[i]);
}

/// A node's F32 property by name, converted; false when it has none or it does not convert.
bool ReadNodeF32(CNode* node, const char16_t* name, float& value)
{
    CProperty* property = node != nullptr ? node->FindProperty(CName(name)).As<CProperty>() : nullptr;
    return property != nullptr && ConvertValue(&value, ValueTypeF32, property->GetValue(), property->GetType());
}

bool WriteNodeF32(CNode* node, const char16_t* name, float value)
{
    CProperty* property = node != nullptr ? node->FindProperty(CName(name)).As<CProperty>() : nullptr;
    // Stricter than ReadNodeF32: a property of another type is refused here, while reading
    // converts it.
    if (property == nullptr || property->GetType() != ValueTypeF32)
        return false;
    // Taken before the write, so that the node is fetched again afterwards and not reached through
    // a pointer which the write's listeners may have left stale.
    CHandle hold(node->GetHandle());
    property->SetF32(value);
    // An animator evaluates when its Cursor changes: one whose Cursor already stood there may
    // never have evaluated, and its Value would not be the curve's.
    if (auto* animator = dynamic_cast<CAnimator*>(hold.As<CNode>()))
        animator->Evaluate();
    return true;
}

/// The year achievements: progress towards the next step, an unlock on reaching it.
void ReportYearAchievements(uint32_t year)
{
    // The steps must stay in ascending order, because the loop acts on the first one not yet
    // passed. Year 5 unlocks QZ_YEARS_1; year 7 skips 1 and 5 and reports 7 of 10 towards
    // QZ_YEARS_2; from year 51 on nothing is reported.
    struct CStep
    {
        uint32_t year;
        const char* achievement;
    };
    static constexpr CStep kSteps[] = {{1, "QZ_YEARS_0"},  {5, "QZ_YEARS_1"},  {10, "QZ_YEARS_2"},
                                       {20, "QZ_YEARS_3"}, {50, "QZ_YEARS_4"}};
    for (const CStep& step : kSteps)
    {
        if (year > step.year)
            continue;
        if (year == step.year)
            UnlockAchievement(step.achievement);
        else
            UpdateAchievementProgress("QZ_YEARS", step.achievement, year, step.year);
        return;
    }
}
} // namespace

void SetGameCalendarSource(GameCalendarSource source)
{
    g_CalendarSource = source;
}

bool QueryGameCalendar(CGameCalendar& calendar)
{
    // Cleared first, so a caller that ignores the result, as HandleCreate does, works with zeros
    // when no source is installed.
    calendar = {};
    return g_CalendarSource != nullptr && g_CalendarSource(calendar);
}

void SetGlobalMessageShower(GlobalMessageShower shower)
{
    g_MessageShower = shower;
}

uint32_t MonthOfYearFraction(float yearFraction)
{
    return FloorOfFraction(yearFraction, 11.99999f, kMonthsPerYear - 1);
}

uint32_t CreationMonthOfYearFraction(float yearFraction)
{
    // The whole factor puts a boundary in the month it opens: 0.25 gives 3 (April), where
    // MonthOfYearFraction still gives 2 (March).
    return FloorOfFraction(yearFraction, 12.0f, kMonthsPerYear - 1);
}

uint32_t SeasonOfYearFraction(float yearFraction)
{
    // The factor just under 4 keeps a fraction of 1 in autumn, and exactly 0.25 still counts as
    // winter.
    return FloorOfFraction(yearFraction, 3.999999f, kSeasonAutumn);
}

uint32_t DayTimeOfDayFraction(float dayFraction)
{
    return FloorOfFraction(dayFraction, 7.999999f, kDayTimeLatenight);
}

float SkyDayAngle(float dayFraction)
{
    static constexpr float kDay[5] = {0.0f, -90.0f, -180.0f, -270.0f, -360.0f};
    // The day is scaled to the table's four intervals, so 0.375 becomes t = 1.5 and yields -135
    // degrees.
    return InterpolateTable(kDay, 4, dayFraction * 4.0f);
}

float SkySeasonAngle(float yearFraction)
{
    static constexpr float kYear[9] = {23.0f, 11.5f, 0.0f, -11.5f, -23.0f, -11.5f, 0.0f, 11.5f, 23.0f};
    // The nine entries stand an eighth of a year apart. A fraction of 0.3 becomes t = 2.4, between
    // 0 and -11.5, and yields -4.6 degrees.
    return InterpolateTable(kYear, 8, yearFraction * 8.0f);
}

// ---- The entity -------------------------------------------------------------------------------

CEntityGlobal::CEntityGlobal(const char16_t* name)
    : CEntityBase(name), m_DayPercent(u"DayPercent", -FLT_MAX, FLT_MAX, 0.0f, kGlobalFlags),
      m_YearPercent(u"YearPercent", -FLT_MAX, FLT_MAX, 0.0f, kGlobalFlags),
      m_DayTime(u"DayTime", kDayTimeDawn, g_DayTimeOptions, kGlobalFlags),
      m_Month(u"Month", 0, g_MonthOptions, kGlobalFlags), m_Season(u"Season", 0, g_SeasonOptions, kGlobalFlags),
      m_Year(u"Year", 0, UINT32_MAX, 0, kGlobalFlags),
      m_TerrainHeight(u"TerrainHeight", u"/Tarvion/Entity/Global/Entity/Shape/Heightmap/Heightmap", u"Texture2",
                      kSavedFlags, 0),
      m_Radius(u"Radius", -FLT_MAX, FLT_MAX, 6371.0f, kSavedFlags),
      m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X2{90.0f, 60.0f}, kGlobalFlags),
      m_GlobalArea(u"GlobalArea", -FLT_MAX, FLT_MAX, F32X4{-30.0f, 10.0f, 60.0f, 70.0f}, kSavedFlags),
      m_SeaLevel(u"SeaLevel", -FLT_MAX, FLT_MAX, 10.0f, kGlobalFlags)
{
    AddProperties({&m_DayPercent, &m_YearPercent, &m_DayTime, &m_Month, &m_Season, &m_Year, &m_TerrainHeight,
                   &m_Radius, &m_Size, &m_GlobalArea, &m_SeaLevel});
    // OnPropertyChanged refreshes these values on a change, so the defaults need their own first
    // calculation. A radius of 6371 km gives a circumference of about 40030 km and about 0.009
    // degrees of latitude per km.
    m_Circumference = m_Radius.Get() * 6.2831855f;
    m_LatitudeDegreesPerKm = 360.0f / m_Circumference;
    const F32X4 area = m_GlobalArea.Get();
    // The default area from (-30, 10) to (60, 70) gives 90 by 60 degrees. It goes straight into
    // the stored value, without a notification during construction.
    m_Size.GetStored() = F32X2{area.z - area.x, area.w - area.y};
}

CEntityGlobal::~CEntityGlobal()
{
    // The components let go of their owner while they and the entity still exist. The properties
    // then leave the base's list, starting from the first one this class added, because members
    // are destroyed before the base's destructor runs.
    DetachEmbedded();
    RemovePropertiesDownTo(&m_DayPercent);
}

void CEntityGlobal::OnCreate()
{
    // A repeated creation starts from detached components, so the base's reset does not run with
    // them still joined.
    DetachEmbedded();
    CEntityBase::OnCreate();
    // The weather's SetOwner carries its four properties onto this node.
    m_Landmark.SetOwner(this);
    m_Hydrology.SetOwner(this);
    m_Weather.SetOwner(this);
    m_Attached = true;
}

void CEntityGlobal::Destroy()
{
    DetachEmbedded();
    CEntityBase::Destroy();
}

void CEntityGlobal::DetachEmbedded()
{
    // Destroy and the destructor both come here, and the flag makes the second call do nothing. It
    // is cleared before the owners are, so a nested call returns at once.
    if (!m_Attached)
        return;
    m_Attached = false;
    m_Landmark.SetOwner(nullptr);
    m_Hydrology.SetOwner(nullptr);
    m_Weather.SetOwner(nullptr);
}

float CEntityGlobal::LongitudeDegreesPerKm(float latitude) const
{
    // A circle of latitude shrinks with the cosine, so a kilometre spans more degrees further
    // north or south: at 60 degrees the result is twice that at the equator. The constant converts
    // degrees to radians.
    return 360.0f / (std::cos(latitude * 0.017453292f) * m_Circumference);
}

float CEntityGlobal::DistanceKm(float longitude1, float latitude1, float longitude2, float latitude2)
{
    constexpr float kRadians = 0.017453292f;
    const float dLat = (latitude2 - latitude1) * kRadians * 0.5f;
    const float dLon = (longitude2 - longitude1) * kRadians * 0.5f;
    const float a = std::sin(dLat) * std::sin(dLat) +
                    std::cos(latitude1 * kRadians) * std::cos(latitude2 * kRadians) * std::sin(dLon) * std::sin(dLon);
    // Rounding can push a slightly above 1 for opposite points, and the max keeps the square
    // root's argument from going negative. On the equator, 90 degrees of longitude give a = 0.5,
    // an angle of pi/2 and about 10008 km at the default radius.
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

uint32_t CEntityGlobal::GetDayTime() const
{
    return const_cast<CPropertyEnumeration&>(m_DayTime).GetIndex();
}

// ---- Sky ----------------------------------------------------------------------------------------

CTx* CEntityGlobal::SkyNode(CHandle& kept, const char16_t* path)
{
    // The search runs again once the kept node is gone, so a rebuilt sky is picked up. Each path
    // needs its own handle, since a live one is returned without looking at the path.
    if (!kept.IsAlive())
    {
        CName name(path);
        kept = FindNode(GetRootNode().As<CNode>(), name, false);
    }
    // The data may hold anything at the path; only a transform turns.
    return dynamic_cast<CTx*>(kept.As<CNode>());
}

void CEntityGlobal::OnPropertyChanged(CProperty* property)
{
    if (property == &m_DayPercent)
    {
        if (CTx* day = SkyNode(m_SkyDay, u"/Tarvion/Environment/Bearing/Latitude/Season/DaySecond"))
        {
            // The day changes just the x angle and the season just z, leaving the other axes as
            // they were. Writing the stored value sends no notification, so NotifyChanged must
            // follow.
            day->AngleProperty().GetStored().x = SkyDayAngle(m_DayPercent.Get());
            day->AngleProperty().NotifyChanged();
        }
        return;
    }
    if (property == &m_YearPercent)
    {
        if (CTx* season = SkyNode(m_SkySeason, u"/Tarvion/Environment/Bearing/Latitude/Season"))
        {
            season->AngleProperty().GetStored().z = SkySeasonAngle(m_YearPercent.Get());
            season->AngleProperty().NotifyChanged();
        }
        return;
    }
    if (property == &m_Season)
    {
        CTx* season = SkyNode(m_SkySeason, u"/Tarvion/Environment/Bearing/Latitude/Season");
        CTx* discrete = SkyNode(m_SkySeasonDiscrete, u"/Tarvion/Environment/Bearing/Latitude/SeasonDiscrete");
        // Reads the tilt last set by YearPercent. FollowCalendar and HandleStep therefore update
        // YearPercent before they let Season notify; the other order would copy an outdated tilt.
        if (season != nullptr && discrete != nullptr)
        {
            // The discrete tilt holds the moment the season began.
            discrete->AngleProperty().GetStored().z = season->AngleProperty().Get().z;
            discrete->AngleProperty().NotifyChanged();
        }
        return;
    }
    if (property == &m_GlobalArea)
    {
        const F32X4 area = m_GlobalArea.Get();
        // Uses Set, unlike the constructor, so that listeners of Size learn of the new window.
        m_Size.Set(F32X2{area.z - area.x, area.w - area.y});
        return;
    }
    if (property == &m_Radius)
    {
        m_Circumference = m_Radius.Get() * 6.2831855f;
        m_LatitudeDegreesPerKm = 360.0f / m_Circumference;
        return;
    }
    CEntityBase::OnPropertyChanged(property);
}

// ---- Sea level ----------------------------------------------------------------------------------

CNode* CEntityGlobal::SeaLevelNode()
{
    return FindChild(CName(u"SeaLevel")).As<CNode>();
}

void CEntityGlobal::ApplySeaLevel()
{
    float metres = 0.0f;
    // Without the animator the sea stays where it was.
    if (!ReadNodeF32(SeaLevelNode(), u"Value", metres) || !std::isfinite(metres))
        return;
    // Shifts the datum by 10000 m and converts to kilometres: -120 m becomes 9.88.
    m_SeaLevel.Set((metres + 10000.0f) * 0.001f);
}

void CEntityGlobal::FollowSeaLevelYear()
{
    // Moves the animator without touching SeaLevel itself, which changes when ApplySeaLevel next
    // reads the Value.
    WriteNodeF32(SeaLevelNode(), u"Cursor", static_cast<float>(m_Year.Get()));
}

float CEntityGlobal::SeaLevelAtYear(int32_t year)
{
    CNode* node = SeaLevelNode();
    float cursor = 0.0f, metres = 0.0f;
    // A missing child also fails this read, so the node is known to exist when its handle is taken
    // below.
    if (!ReadNodeF32(node, u"Cursor", cursor))
        return m_SeaLevel.Get();
    CHandle hold(node->GetHandle());
    // Writing the Cursor evaluates the animator at once, so the Value read next belongs to the
    // requested year. Listeners of the animator may notice both this move and the one back.
    WriteNodeF32(node, u"Cursor", static_cast<float>(year));
    const bool read = hold.IsAlive() && ReadNodeF32(node, u"Value", metres);
    if (hold.IsAlive())
        WriteNodeF32(node, u"Cursor", cursor);
    return read ? metres * 0.001f + 10.0f : m_SeaLevel.Get();
}

// ---- Calendar -----------------------------------------------------------------------------------

void CEntityGlobal::FollowCalendar(bool broadcast)
{
    CGameCalendar calendar;
    if (!QueryGameCalendar(calendar))
        return;
    CHandle self(GetHandle());
    m_DayPercent.Set(calendar.dayFraction);
    m_YearPercent.Set(calendar.yearFraction);
    m_DayTime.SetIndex(DayTimeOfDayFraction(calendar.dayFraction));
    const uint32_t season = SeasonOfYearFraction(calendar.yearFraction);
    // As at a game's creation: a calendar set to a month's first minute is in that month.
    const uint32_t month = CreationMonthOfYearFraction(calendar.yearFraction);
    // Both comparisons must come before the indices are set, or no turn would ever be found.
    const bool seasonTurned = season != m_Season.GetIndex();
    const bool monthTurned = month != m_Month.GetIndex();
    m_Season.SetIndex(season);
    m_Month.SetIndex(month);
    // SetIndex has already notified, so a change still waiting from an earlier minute or day must
    // not be announced again by the next step.
    m_DayTimePending = m_MonthPending = m_SeasonPending = false;
    if (!broadcast || !self.IsAlive())
        return;
    if (seasonTurned)
        BroadcastEntityEvent(kGameMessageSeason, nullptr);
    if (monthTurned && self.IsAlive())
        BroadcastEntityEvent(kGameMessagePeriod, nullptr);
}

void CEntityGlobal::HandleCreate()
{
    CGameCalendar calendar;
    QueryGameCalendar(calendar);
    CHandle self(GetHandle());
    // A new game counts its years from 0. The animator is then moved to that year before
    // ApplySeaLevel reads its Value.
    m_Year.Set(0);
    m_Season.SetIndex(SeasonOfYearFraction(calendar.yearFraction));
    m_Month.SetIndex(CreationMonthOfYearFraction(calendar.yearFraction));
    m_DayTime.SetIndex(DayTimeOfDayFraction(calendar.dayFraction));
    m_DayTimePending = m_MonthPending = m_SeasonPending = false;
    if (self.IsAlive())
        FollowSeaLevelYear();
    if (self.IsAlive())
        ApplySeaLevel();
}

void CEntityGlobal::HandleRead(CStreamReader* reader)
{
    uint32_t year = 0;
    float sea = 0.0f;
    uint8_t calendar[3] = {0, 0, 0};
    m_CalendarRead = false;
    // The order of the reads mirrors the write case in OnEvent: year, sea level, then time of day,
    // month and season. Nothing is applied until the whole record has been read, so a short one
    // leaves the properties unchanged.
    if (reader == nullptr || !ReadStreamU32(*reader, year) || !ReadStreamBytes(*reader, &sea, sizeof(sea)) ||
        !ReadStreamBytes(*reader, calendar, sizeof(calendar)))
    {
        FailStreamForm(u"global entity record cut short");
        return;
    }
    CHandle self(GetHandle());
    m_Year.Set(year);
    if (self.IsAlive())
        FollowSeaLevelYear();
    // The saved level is set after the animator has moved, and stands until ApplySeaLevel next
    // runs.
    if (self.IsAlive())
        m_SeaLevel.Set(sea);
    if (!self.IsAlive())
        return;
    // The month and season turn on the day's first minute, not when the clock crosses the
    // boundary: derived again from a clock saved later in that day they could stand a day ahead,
    // and the next day would then bring no month at all. So the game's own values are saved.
    if (calendar[0] > kDayTimeLatenight || calendar[1] >= kMonthsPerYear || calendar[2] > kSeasonAutumn)
    {
        // The year and sea level just read are kept. As m_CalendarRead stays false, the replay
        // after loading derives the other three from the clock.
        PrintLog(kLogWarning, u"Loading saved game : the planet's calendar (%u, %u, %u) is out of range; it follows the clock",
                 unsigned(calendar[0]), unsigned(calendar[1]), unsigned(calendar[2]));
        return;
    }
    m_DayTimePending = m_MonthPending = m_SeasonPending = false;
    m_DayTime.SetIndex(calendar[0]);
    if (self.IsAlive())
        m_Month.SetIndex(calendar[1]);
    if (self.IsAlive())
        m_Season.SetIndex(calendar[2]);
    m_CalendarRead = self.IsAlive();
}

void CEntityGlobal::HandleStep()
{
    CGameCalendar calendar;
    CHandle self(GetHandle());
    if (QueryGameCalendar(calendar))
    {
        // Comparing first avoids notifications while the clock stands still. The year goes ahead
        // of the season notice below, which copies the tilt it sets.
        if (calendar.yearFraction != m_YearPercent.Get())
            m_YearPercent.Set(calendar.yearFraction);
        if (self.IsAlive() && calendar.dayFraction != m_DayPercent.Get())
            m_DayPercent.Set(calendar.dayFraction);
    }
    // Changes found on a minute or a day are announced here, once per step at most.
    if (m_DayTimePending && self.IsAlive())
    {
        // Cleared before notifying, so a change that a listener causes meanwhile stays pending for
        // the next step.
        m_DayTimePending = false;
        m_DayTime.NotifyChanged();
    }
    if (m_MonthPending && self.IsAlive())
    {
        m_MonthPending = false;
        m_Month.NotifyChanged();
    }
    if (m_SeasonPending && self.IsAlive())
    {
        m_SeasonPending = false;
        m_Season.NotifyChanged();
    }
}

void CEntityGlobal::HandleMinute()
{
    CGameCalendar calendar;
    if (!QueryGameCalendar(calendar))
        return;
    if (m_ReadingSave && m_CalendarRead)
        return;
    const uint32_t n = DayTimeOfDayFraction(calendar.dayFraction);
    if (n != m_DayTime.GetIndex())
    {
        // Stored without a notification: GetDayTime returns the new value from here on, while
        // listeners hear of it at the next step.
        m_DayTime.GetStoredIndex() = n;
        m_DayTimePending = true;
    }
}

void CEntityGlobal::HandleDay()
{
    CGameCalendar calendar;
    if (!QueryGameCalendar(calendar))
        return;
    if (m_ReadingSave && m_CalendarRead)
        return;
    // A loaded calendar is no turn of a month or season, whichever state reads the save.
    const bool loading = m_ReadingSave || QueryCurrentStateId() == kGameLoadStateId;
    CHandle self(GetHandle());
    const uint32_t season = SeasonOfYearFraction(calendar.yearFraction);
    if (season != m_Season.GetIndex())
    {
        // Stored before the broadcast, so receivers that ask for the season get the new one. The
        // month is updated further down, so during this message GetMonth still returns the
        // previous value.
        m_Season.GetStoredIndex() = season;
        m_SeasonPending = true;
        if (!loading)
            BroadcastEntityEvent(kGameMessageSeason, nullptr);
        if (!self.IsAlive())
            return;
    }
    const uint32_t month = MonthOfYearFraction(calendar.yearFraction);
    if (month != m_Month.GetIndex())
    {
        m_Month.GetStoredIndex() = month;
        m_MonthPending = true;
        if (!loading)
            BroadcastEntityEvent(kGameMessagePeriod, nullptr);
    }
}

void CEntityGlobal::HandleYear()
{
    // Kept in a local so that the achievement report uses this year's number even if a listener
    // changes the property. Years reached by loading a save do not pass here and report nothing.
    const uint32_t year = m_Year.Get() + 1;
    CHandle self(GetHandle());
    m_Year.Set(year);
    if (self.IsAlive())
        FollowSeaLevelYear();
    if (self.IsAlive())
        ReportYearAchievements(year);
}

void CEntityGlobal::HandleMenuEntered()
{
    CHandle self(GetHandle());
    const std::u16string message = LoadHeightLayers();
    if (!self.IsAlive())
        return;
    if (auto* texture = dynamic_cast<CTexture2*>(m_TerrainHeight.GetTargetNode().As<CNode>()))
    {
        CHandle hold(texture->GetHandle());
        texture->PixelFormatProperty().SetIndex(kPixelFormatR16);
        U32X2 size = hold.IsAlive() ? texture->SizeProperty().Get() : U32X2{0, 0};
        // A Texture2's size is not read from node files: a texture that has none yet takes the
        // menu layer's ten texels a degree over the playable world.
        if (size.x == 0 || size.y == 0)
        {
            // The default window of 90 by 60 degrees gives 900 by 600 texels. The clamps bound the
            // result at 3600 by 1800 whatever the area holds.
            const F32X2 span = m_Size.Get();
            const float x = std::round(std::clamp(span.x, 0.0f, 360.0f) * 10.0f);
            const float y = std::round(std::clamp(span.y, 0.0f, 180.0f) * 10.0f);
            size = U32X2{static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
        }
        if (hold.IsAlive())
            texture->SizeProperty().Set(size);
        const uint64_t bytes = GetImageByteSize(kPixelFormatR16, size.x, size.y, 0);
        // The fill writes 16-bit values for width times height texels, so the buffer must be
        // exactly two bytes per texel: 900 x 600 needs 1080000. A different or zero count skips
        // the fill, which could otherwise write past the end.
        if (hold.IsAlive() && self.IsAlive() && bytes > 0 && bytes == uint64_t(size.x) * size.y * 2u)
        {
            std::vector<uint8_t>& buffer = texture->BufferProperty().GetStored();
            buffer.assign(static_cast<size_t>(bytes), 0);
            FillMenuHeightTexture(reinterpret_cast<uint16_t*>(buffer.data()), size.x, size.y, m_GlobalArea.Get());
            // Announced once the pixels are complete, so listeners do not pick up the zeroed
            // buffer.
            texture->BufferProperty().NotifyChanged();
        }
    }
    else
        PrintLog(kLogWarning, u"The planet's height texture is missing; the menu shows no relief");
    if (!message.empty())
    {
        // The lines name the layers of the files: shown as they stand, never read as a format.
        PrintLog(kLogWarning, u"%ls", message.c_str());
        if (g_MessageShower != nullptr)
            g_MessageShower(message.c_str());
    }
}

void CEntityGlobal::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CHandle self(GetHandle());
    // The components may end the entity while handling the message, hence the check before its own
    // handler runs.
    SendEventToComponents(code, payload);
    if (!self.IsAlive())
        return;
    switch (code)
    {
    case kGameMessageCreate:
        HandleCreate();
        break;
    case kGameMessageRead:
        HandleRead(GameMessageReader(code, payload));
        break;
    case kGameMessageLoaded:
    {
        // The calendar is recomputed rather than saved: minute, day, then step, as the clock
        // would run them.
        float step = 0.0f;
        // While this is set, HandleDay broadcasts no turns, and values read from the record are
        // not derived again. The nested OnEvent calls let the components hear the replay too, and
        // the step of zero length delivers pending notices.
        m_ReadingSave = true;
        OnEvent(kGameMessageMinute, nullptr, argument);
        if (self.IsAlive())
            OnEvent(kGameMessageDay, nullptr, argument);
        if (self.IsAlive())
            OnEvent(kGameMessageStep, &step, argument);
        // Both flags are reset together, so the next real minute and day follow the clock again.
        if (self.IsAlive())
            m_ReadingSave = m_CalendarRead = false;
        break;
    }
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            const float sea = m_SeaLevel.Get();
            // Indices reach at most 7, 11 and 3, so a byte holds them. HandleRead checks the same
            // limits and must change along with this layout.
            const uint8_t calendar[3] = {static_cast<uint8_t>(m_DayTime.GetIndex()),
                                         static_cast<uint8_t>(m_Month.GetIndex()),
                                         static_cast<uint8_t>(m_Season.GetIndex())};
            WriteStreamU32(*writer, m_Year.Get());
            WriteStreamBytes(*writer, &sea, sizeof(sea));
            WriteStreamBytes(*writer, calendar, sizeof(calendar));
        }
        break;
    case kGameMessageStep:
        HandleStep();
        break;
    case kGameMessageMinute:
        HandleMinute();
        break;
    case kGameMessageDay:
        HandleDay();
        break;
    case kGameMessageYear:
        HandleYear();
        break;
    case kGameMessageStateEntered:
    {
        // A state's slot is its id.
        CNode* state = static_cast<CNode*>(payload);
        // The null test matters because an empty menu slot would otherwise compare equal to a null
        // payload.
        if (state != nullptr && state == GetGameStateSlot(kMenuStateId).As<CNode>())
            HandleMenuEntered();
        break;
    }
    default:
        break;
    }
}
