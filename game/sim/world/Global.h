#pragma once
// `Entity:Global` (single): the world's calendar state as the simulation reads it: the year's
// progress, the month, the time of day ("DayTime"), and the readiness that gates what entities do
// when they are switched off. It broadcasts game events 12 (a new calendar period, one a month)
// and 13 (a new season, three months) when the game minute it hears moves into one. The calendar
// itself is State:Game's; it reaches the simulation through the source below. Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/Entity.h"

#include <cstdint>

/// What the simulation reads of the game's calendar (State:Game installs it).
struct CGameCalendar
{
    /// The day's progress, 0 to 1.
    float dayFraction = 0.0f;
    /// The year's progress, 0 to 1.
    float yearFraction = 0.0f;
    /// The game's day counter: whole days completed in the current year.
    uint32_t day = 0;
};
using GameCalendarSource = bool (*)(CGameCalendar& calendar);
/// Installs the calendar source (null: none; the global entity then keeps its values).
void SetGameCalendarSource(GameCalendarSource source);
/// The calendar now; false (and zeros) while no game state offers one.
bool QueryGameCalendar(CGameCalendar& calendar);

/// "DayTime" options: int(day fraction x 7.999999).
extern const char16_t* const g_DayTimeOptions[9];
enum EDayTime : uint32_t
{
    kDayTimeDawn = 0,
    kDayTimeMorning = 1,
    kDayTimeMidday = 2,
    kDayTimeAfternoon = 3,
    kDayTimeDusk = 4,
    kDayTimeEvening = 5,
    kDayTimeMidnight = 6,
    kDayTimeLatenight = 7,
};
/// The month (0 to 11) of a year fraction; the end of the year stays in the last month.
uint32_t MonthOfYearFraction(float yearFraction);
/// The "DayTime" index of a day fraction.
uint32_t DayTimeOfDayFraction(float dayFraction);

class CEntityGlobal : public CEntity
{
public:
    explicit CEntityGlobal(const char16_t* name);
    ~CEntityGlobal() override;

    /// 1 and 5 take the calendar's month and time of day without a broadcast (a new game, a
    /// loaded one); 9 follows the calendar and broadcasts 12 and 13 when the month or season
    /// turned. Then the entity's own handling.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;

    /// The hourly sea-level update the game clock runs; nothing until the climate exists.
    void ApplySeaLevel();
    /// Month and "DayTime" from the calendar; broadcasts 12 and 13 when asked and they turned.
    void FollowCalendar(bool broadcast);

    /// The current month, 0 to 11.
    uint32_t GetMonth() { return m_Month.Get(); }
    /// The current "DayTime" (EDayTime).
    uint32_t GetDayTime() const;

    /// The year's progress (0 to 1), set by the pre-simulation.
    CPropertyF32& YearPercentProperty() { return m_YearPercent; }
    /// The current period of the year, 0 to 11.
    CPropertyU32& MonthProperty() { return m_Month; }
    CPropertyEnumeration& DayTimeProperty() { return m_DayTime; }

private:
    CPropertyF32 m_YearPercent;
    CPropertyU32 m_Month;
    CPropertyEnumeration m_DayTime;
};

/// The live global entity, or null.
CEntityGlobal* GetEntityGlobal();
