/*
 * Keeps the running game's clock, calendar, settings and random numbers, and passes time on to the
 * rest of the game as messages. AdvanceClock turns a frame's game minutes into counted minutes,
 * hours, days and years, plus simulation steps of at most one minute. StartNewGame sets up a fresh
 * calendar and ReadRecord restores a saved one, taking the fields in the order in which
 * WriteRecord put them. Chances come from a table filled from Seed, so seed and cursor together
 * fix the draws that follow. Function hooks installed by the factory and the registration connect
 * this state to the simulation.
 */
#include "game/app/StateGame.h"

#include "engine/core/Convert.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/Random.h"
#include "engine/files/Stream.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/app/HistoryYear.h"
#include "game/app/SavedGameFolder.h"
#include "game/app/Services.h"
#include "game/entity/Definition.h"
#include "game/entity/GameMessages.h"
#include "game/sim/faction/InfoPost.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/world/World.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// Optional callbacks of the surrounding program. Every use tests its pointer first, so a service
// that is not set is skipped.
CStateGameServices g_Services;
CHandle g_StateGameNode;

constexpr uint32_t kMinutesPerHour = 60;
constexpr uint32_t kHoursPerDay = 24;
constexpr uint32_t kMinutesPerDay = kMinutesPerHour * kHoursPerDay;
/// A new game starts two hours into the first day of its season.
constexpr uint32_t kStartMinuteOfSeason = 120;
constexpr uint32_t kSeasonCount = 4;

// Little-endian field writers and readers of the saved record.
void PutU32(uint8_t*& at, uint32_t value)
{
    // Writes the lowest byte first and moves the caller's pointer on: 0x01020304 becomes 04 03 02
    // 01, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i)
        *at++ = static_cast<uint8_t>(value >> (8 * i));
}
void PutU64(uint8_t*& at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        *at++ = static_cast<uint8_t>(value >> (8 * i));
}
void PutF32(uint8_t*& at, float value)
{
    uint32_t bits = 0;
    // Copying the bytes gives the float's bit pattern; reading it through a cast pointer would be
    // undefined behaviour.
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(at, bits);
}
void PutF64(uint8_t*& at, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutU64(at, bits);
}
uint32_t TakeU32(const uint8_t*& at)
{
    uint32_t value = 0;
    // Each byte is widened before the shift, because a plain uint8_t would become a signed int and
    // the shift by 24 could reach its sign bit.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(*at++) << (8 * i);
    return value;
}
uint64_t TakeU64(const uint8_t*& at)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(*at++) << (8 * i);
    return value;
}
float TakeF32(const uint8_t*& at)
{
    const uint32_t bits = TakeU32(at);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
double TakeF64(const uint8_t*& at)
{
    const uint64_t bits = TakeU64(at);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/// The setting node at a path, kept once found and looked up again while missing.
bool ReadSetting(CHandle& kept, const char16_t* path, uint32_t& value)
{
    if (!kept.IsAlive())
        kept = FindNodeAtPath(path);
    return ReadNodeValueU32(kept, value);
}

/// The setting node's `Value` as a float, kept as ReadSetting keeps its node.
bool ReadSettingF32(CHandle& kept, const char16_t* path, float& value)
{
    if (!kept.IsAlive())
        kept = FindNodeAtPath(path);
    CNode* holder = kept.As<CNode>();
    CProperty* property = holder != nullptr ? holder->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    // Converted into a local first, so the caller's value stays as it was when the node, its
    // property or the conversion fails.
    float converted = 0.0f;
    if (property == nullptr || !ConvertValue(&converted, ValueTypeF32, property->GetValue(), property->GetType()))
        return false;
    value = converted;
    return true;
}

// Also false for NaN, since both comparisons fail; the callers count on this to catch broken
// numbers.
bool IsUnitFraction(float value)
{
    return value >= 0.0f && value <= 1.0f;
}
}

// Replaces the whole set at once. To change a single service, take the current set, edit it and
// hand it back, as InstallWorldServices does.
void SetStateGameServices(const CStateGameServices& services)
{
    g_Services = services;
}

const CStateGameServices& GetStateGameServices()
{
    return g_Services;
}

// Spreads a clock reading over all 32 bits. The arithmetic must stay unsigned because it wraps
// around. Each step can be undone, so different inputs give different seeds.
uint32_t HashGameSeed(uint32_t a)
{
    a = (a ^ 0xC761C23Cu) ^ (a >> 19);
    a = (a + 0x165667B1u) + (a << 5);
    a = (a + 0xD3A2646Cu) ^ (a << 9);
    a = (a + 0xFD7046C5u) + (a << 3);
    a = (a ^ 0xB55A4F09u) ^ (a >> 16);
    return a;
}

// Length of a year in game minutes: 51840 (36 days) at Speed 0, 34560 (24 days) at 1 and 17280 (12
// days) at 2. The clamp keeps the result above zero, which matters because UpdateFractions divides
// by it.
uint32_t GetYearMinutes(uint32_t speed)
{
    return 51840u - 17280u * std::min(speed, kMaxGameSpeed);
}

// A quarter of GetYearMinutes at the same speed, for example 4 x 12960 = 51840 at Speed 0. The two
// formulas must be changed together, or the seasons no longer fill the year.
uint32_t GetSeasonMinutes(uint32_t speed)
{
    return 12960u - 4320u * std::min(speed, kMaxGameSpeed);
}

CStateGame::CStateGame(const char16_t* name)
    : CState(name),
      m_Seed(u"Seed", 0, UINT32_MAX, 0, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_Starvation(u"Starvation", false, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_Decay(u"Decay", false, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_LocalSize(u"LocalSize", 0, UINT32_MAX, 0, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_YearHistory(u"YearHistory", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_YearHistoryRange(u"YearHistoryRange", -INT32_MAX, INT32_MAX, S32X2{0, 0},
                         PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_YearHistoryStart(u"YearHistoryStart", -INT32_MAX, INT32_MAX, 0, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_YearHistoryFactor(u"YearHistoryFactor", 0, UINT32_MAX, 1, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_Difficulty(u"Difficulty", 0, UINT32_MAX, 0,
                   PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_Speed(u"Speed", 0, UINT32_MAX, 0, PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
{
    AddProperties({&m_Seed, &m_Starvation, &m_Decay, &m_LocalSize, &m_YearHistory, &m_YearHistoryRange,
                   &m_YearHistoryStart, &m_YearHistoryFactor, &m_Difficulty, &m_Speed});
    // Random definition picks draw from the game's table, so that they replay with the game.
    SetGameRandomSource([]() -> float {
        // Looks the node up at each draw instead of capturing this, so the hook holds no pointer
        // to a destroyed game; without a game it answers 0.
        auto* game = GetStateGameNode().As<CStateGame>();
        return game != nullptr ? game->DrawRandom() : 0.0f;
    });
}

CStateGame::~CStateGame()
{
    // Seed is the first property the constructor adds, so it marks where the removal ends. Keep it
    // first in that list.
    RemovePropertiesDownTo(&m_Seed);
}

void CStateGame::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Seed)
    {
        // The new value is pulled in before the refill, which reads the stored seed.
        m_Seed.Pull();
        RefillRandomTable();
        return;
    }
    if (property == &m_Starvation || property == &m_Decay)
        return;
    if (property == &m_YearHistory)
    {
        if (!m_YearHistoryScript.IsAlive())
            m_YearHistoryScript = FindNodeAtPath(u"/Tarvion/Localization/YearHistory");
        if (m_YearHistoryScript.IsAlive() && g_Services.runLocalizationScript != nullptr)
        {
            // The script takes a whole year, so the fraction is cut off towards zero: 1499.9
            // becomes 1499. Values beyond int32_t are held at its limits because converting them
            // would be undefined, and NaN fails the comparison with itself and leaves 0.
            const float years = m_YearHistory.Get();
            int32_t whole = 0;
            if (years >= static_cast<float>(INT32_MAX))
                whole = INT32_MAX;
            else if (years <= static_cast<float>(INT32_MIN))
                whole = INT32_MIN;
            else if (years == years)
                whole = static_cast<int32_t>(years);
            g_Services.runLocalizationScript(m_YearHistoryScript, whole);
        }
        return;
    }
    if (property == &m_Speed && m_Speed.GetStored() > kMaxGameSpeed)
    {
        // A year of 864 - 288 x Speed hours would be empty or negative from Speed 3 on.
        PrintLog(kLogWarning, u"State:Game: Speed %u is out of range (0 to %u), using %u", m_Speed.GetStored(),
                 kMaxGameSpeed, kMaxGameSpeed);
        // Setting the property announces it again; that nested call carries the corrected speed on
        // to the base, so this one stops here.
        m_Speed.Set(kMaxGameSpeed);
        return;
    }
    CState::OnPropertyChanged(property);
}

void CStateGame::OnGameMessage(uint32_t code, void* argument)
{
    switch (code)
    {
    case kGameMessageCreate:
        StartNewGame();
        break;
    case kGameMessageCreated:
    case kGameMessageLoaded:
        // Difficulty 3 suspends achievements. Any other difficulty resumes them, unless the mods
        // service says they are blocked, in which case neither callback is made. A missing mods
        // service counts as not blocking.
        if (m_Difficulty.Get() == 3)
        {
            if (g_Services.suspendAchievements != nullptr)
                g_Services.suspendAchievements();
        }
        else if (g_Services.resumeAchievements != nullptr &&
                 (g_Services.modsBlockAchievements == nullptr || !g_Services.modsBlockAchievements()))
            g_Services.resumeAchievements();
        break;
    case kGameMessageRead:
        ReadRecord(static_cast<CStreamReader*>(argument));
        break;
    case kGameMessageWrite:
        WriteRecord(static_cast<CStreamWriter*>(argument));
        break;
    default:
        break;
    }
}

// A tip belongs to the game that showed it: a new or loaded game starts without one.
void CStateGame::Enter(const CHandle&)
{
    // EnterCommon is not called here, so entering this state sends no message 23 and makes no
    // subscription to "State:Begin". Leave likewise skips LeaveCommon.
    HideTip();
}

void CStateGame::Leave(const CHandle&)
{
    HideTip();
}

// Returns 0, which AdvanceClock treats as paused, when there is no live play state or its
// TimeSpeed is missing or cannot be converted.
uint32_t CStateGame::GetPlayTimeSpeed()
{
    CNode* play = GetStateTableEntry(kStateIdGamePlay).As<CNode>();
    if (play == nullptr)
        return 0;
    CProperty* timeSpeed = play->FindProperty(CName(u"TimeSpeed")).As<CProperty>();
    // The play state's speed is an enumeration: its option index, with Paused (0) stopping the clock.
    if (timeSpeed != nullptr && timeSpeed->GetType() == ValueTypeEnumeration)
        return static_cast<CPropertyEnumeration*>(timeSpeed)->GetIndex();
    uint32_t value = 0;
    if (timeSpeed == nullptr || !ConvertValue(&value, ValueTypeU32, timeSpeed->GetValue(), timeSpeed->GetType()))
        return 0;
    return value;
}

// Takes at most one minute off remaining and announces it. With 2.5 minutes left, repeated calls
// give steps of 1, 1 and 0.5. Listeners get a pointer to the member, not a copy.
void CStateGame::SimulationStep(float& remaining)
{
    m_StepLength = std::min(remaining, 1.0f);
    remaining -= m_StepLength;
    SendGameMessage(kGameMessageStep, &m_StepLength);
}

namespace
{
// The clock's whole advance, with the frame message, is one change of the world for the
// navigation jobs: they start when it ends and are waited for before the next begins.
struct CNavigationChangeScope
{
    CNavigationChangeScope() { BeginNavigationChanges(); }
    // Being a destructor, this also runs on AdvanceClock's early returns, so a change that was
    // begun is ended on those paths too.
    ~CNavigationChangeScope() { EndNavigationChanges(); }
    // A copy would end the same change a second time.
    CNavigationChangeScope(const CNavigationChangeScope&) = delete;
    CNavigationChangeScope& operator=(const CNavigationChangeScope&) = delete;
};
} // namespace

void CStateGame::AdvanceClock(double minutes)
{
    const CNavigationChangeScope change;
    // Listeners and scripts called below may destroy this node. The handle is tested after such
    // calls, before members are touched again.
    CHandle self(GetHandle());
    // A broken time source must not stop the calendar for good (NaN) or run it backwards.
    if (!std::isfinite(minutes) || minutes < 0.0)
        minutes = 0.0;
    m_FrameMinutes = static_cast<float>(minutes);

    const uint32_t timeSpeed = GetPlayTimeSpeed();
    if (timeSpeed != 0)
    {
        // The accumulator carries the part of a minute left by earlier frames, while remaining
        // covers this frame alone. With 0.25 carried and 2.5 new minutes, it reaches 2.75: two
        // minutes are counted with a step of 1 each, the last 0.5 is stepped after the loop, and
        // 0.75 is carried on.
        m_MinuteAccumulator += minutes;
        float remaining = m_FrameMinutes;
        while (m_MinuteAccumulator >= 1.0)
        {
            ++m_ElapsedMinutes;
            ++m_Minute;
            m_MinuteAccumulator -= 1.0;
            bool dayComplete = false;
            bool hourComplete = false;
            const uint32_t speed = GetSpeed();
            if (m_Minute >= kMinutesPerHour)
            {
                m_Minute = 0;
                ++m_Hour;
                if (m_Hour >= kHoursPerDay)
                {
                    m_Hour = 0;
                    ++m_Day;
                    dayComplete = true;
                }
                // Time speeds 0 to 2 give a factor of 1, and 3 gives 2. It scales only the part of
                // the growth that depends on the game's Speed.
                const double f = std::max<double>(static_cast<double>(timeSpeed) - 1.0, 1.0);
                // History years added per game hour; the divisor is the number of hours in a
                // calendar year. At Speed 1, time speed 1 and a factor of 1 this is 1/576, so a
                // year of 576 hours adds one history year. At Speed 2 it is 1.5/288, or 1.5 per
                // year.
                const double growth = (f * speed * 0.5 + 0.5) * m_YearHistoryFactor.Get() / (864.0 - 288.0 * speed);
                m_YearHistory.Set(static_cast<float>(m_YearHistory.Get() + growth));
                if (!self.IsAlive())
                    return;
                if (g_Services.applySeaLevel != nullptr)
                    g_Services.applySeaLevel();
                hourComplete = true;
            }
            // Brought up to date before the messages, so that their listeners read the time just
            // reached.
            UpdateFractions();
            // At Speed 0 the minute after day 35, 23:59 makes day 36, and 51840/51840 gives 1. The
            // day count then starts again at 0 before the year, day, hour and minute messages go
            // out in that order.
            if (m_YearFraction >= 1.0f)
            {
                m_Day = 0;
                SendGameMessage(kGameMessageYear, nullptr);
            }
            if (dayComplete)
                SendGameMessage(kGameMessageDay, nullptr);
            if (hourComplete)
                SendGameMessage(kGameMessageHour, nullptr);
            SendGameMessage(kGameMessageMinute, nullptr);
            // One test serves all the messages above, because the lines between them read only
            // locals.
            if (!self.IsAlive())
                return;
            // The carried fraction can complete a minute when the frame has little or no time
            // left, so a counted minute may come with a step shorter than 1.
            if (remaining > 0.0f)
                SimulationStep(remaining);
            if (!self.IsAlive())
                return;
        }
        // Adds the part of a minute that UpdateFractions leaves out, so the day moves smoothly
        // between whole minutes: 6:30 plus 0.5 gives 390.5/1440, about 0.271.
        const double dayMinutes = m_Hour * kMinutesPerHour + m_Minute + m_MinuteAccumulator;
        m_DayFraction = static_cast<float>(std::min(dayMinutes / kMinutesPerDay, 1.0));
        while (remaining > 0.0f)
        {
            SimulationStep(remaining);
            if (!self.IsAlive())
                return;
        }
    }
    // Sent while paused too, and then still with the frame's minutes, although no step or calendar
    // change took place.
    SendGameMessage(kGameMessageFrame, &m_FrameMinutes);
}

// Works from whole minutes, day and hour only. The year's length depends on Speed, so the same
// date gives a different year fraction at another speed.
void CStateGame::UpdateFractions()
{
    const uint32_t dayMinutes = m_Hour * kMinutesPerHour + m_Minute;
    m_DayFraction = std::min(static_cast<float>(dayMinutes) / kMinutesPerDay, 1.0f);
    const uint32_t yearMinutes = m_Day * kMinutesPerDay + dayMinutes;
    m_YearFraction = std::min(static_cast<float>(yearMinutes) / static_cast<float>(GetYearMinutes(GetSpeed())), 1.0f);
}

// The values are stored unchecked: callers must pass an hour below 24, a minute below 60 and a day
// inside the year of the current Speed.
void CStateGame::SetCalendar(uint32_t day, uint32_t hour, uint32_t minute)
{
    m_Day = day;
    m_Hour = hour;
    m_Minute = minute;
    UpdateFractions();
}

void CStateGame::StartNewGame()
{
    m_MinuteAccumulator = 0.0;
    // The creation draws from the table at once (the player's first people): a seed asked for
    // must be in place before, and the table refilled even when the seed is the one it holds.
    m_Seed.Set(m_SeedAsked ? m_AskedSeed : HashGameSeed(static_cast<uint32_t>(GetEngineClock())));
    // A requested seed serves one game; the next one draws from the clock again unless asked anew.
    m_SeedAsked = false;
    RefillRandomTable();

    // A setting that cannot be read leaves Speed or Difficulty at its present value, while a
    // missing season counts as 0.
    uint32_t value = 0;
    if (ReadSetting(m_SpeedSetting, u"/Tarvion/User/Configuration/Game/Speed", value))
        m_Speed.Set(value);
    if (ReadSetting(m_DifficultySetting, u"/Tarvion/User/Configuration/Game/Difficulty", value))
        m_Difficulty.Set(value);
    uint32_t season = 0;
    if (!ReadSetting(m_StartSeasonSetting, u"/Tarvion/User/Configuration/Game/StartSeason", season))
        season = 0;
    if (season >= kSeasonCount)
    {
        // A later season would start the game past the end of its first year.
        PrintLog(kLogWarning, u"State:Game: start season %u is out of range (0 to 3), using 3", season);
        season = kSeasonCount - 1;
    }

    // Read after the setting was applied, because an excessive Speed has been corrected by then
    // and the season length depends on it.
    const uint32_t speed = GetSpeed();
    // At Speed 1, season 2 gives 8640 x 2 + 120 = 17400 minutes. That splits into day 12 (17280
    // minutes), hour 2 and minute 0, with a year fraction of 17400/34560, about 0.503.
    const uint32_t start = GetSeasonMinutes(speed) * season + kStartMinuteOfSeason;
    m_Day = start / kMinutesPerDay;
    m_Hour = (start - m_Day * kMinutesPerDay) / kMinutesPerHour;
    m_Minute = start - m_Day * kMinutesPerDay - m_Hour * kMinutesPerHour;
    m_DayFraction = std::min(static_cast<float>(m_Hour * kMinutesPerHour + m_Minute) / kMinutesPerDay, 1.0f);
    m_YearFraction = std::min(static_cast<float>(start) / static_cast<float>(GetYearMinutes(speed)), 1.0f);

    m_StepLength = 0.0f;
    m_FrameMinutes = 0.0f;
    m_RandomCursor = 0;
    m_ElapsedMinutes = 0;
    // Must come before the next line, which copies the start year into the running history year.
    ApplyStartYearSetting();
    m_YearHistory.Set(static_cast<float>(m_YearHistoryStart.Get()));
}

void CStateGame::ApplyStartYearSetting()
{
    float fraction = 0.0f;
    // Without a readable setting, the start year keeps its present value.
    if (!ReadSettingF32(m_YearHistoryStartSetting, u"/Tarvion/User/Configuration/Game/YearHistoryStart", fraction))
        return;
    if (!IsUnitFraction(fraction))
    {
        // The configuration is the player's file: a year outside the history would leave the
        // cultures, the climate and the sea without data for it.
        const float corrected = fraction > 1.0f ? 1.0f : 0.0f;
        PrintLog(kLogWarning,
                 u"State:Game: the start year's place %g in the history is out of range (0 to 1), using %g",
                 static_cast<double>(fraction), static_cast<double>(corrected));
        fraction = corrected;
    }
    const S32X2 range = m_YearHistoryRange.Get();
    m_YearHistoryStart.Set(StartYearOfFraction(fraction, range.x, range.y));
}

// Only remembers the seed; StartNewGame applies it. A second request before then replaces the
// first.
void CStateGame::AskNewGameSeed(uint32_t seed)
{
    m_SeedAsked = true;
    m_AskedSeed = seed;
}

void CStateGame::RefillRandomTable()
{
    // Seeding the generator afresh makes the table depend on Seed alone, not on numbers drawn
    // earlier. That is why a saved game needs only the seed and the cursor, not the table.
    SetRandomSeed(m_Seed.GetStored());
    for (float& entry : m_RandomTable)
        entry = static_cast<float>(NextRandom()) / 65535.0f;
    m_RandomCursor = 0;
}

float CStateGame::DrawRandom()
{
    const float value = m_RandomTable[m_RandomCursor];
    // Wraps at the end, so the same sequence repeats after kRandomTableSize draws.
    m_RandomCursor = (m_RandomCursor + 1) % kRandomTableSize;
    return value;
}

bool CStateGame::WriteRecord(CStreamWriter* writer)
{
    // The fields below take 62 bytes: 14 of four bytes would be 56, but here there are 13 (52),
    // one double (8) and two flags (2). kStateGameRecordSize has to match, and any change in order
    // or width must be made in ReadRecord as well.
    uint8_t record[kStateGameRecordSize];
    uint8_t* at = record;
    PutU32(at, m_Speed.Get());
    PutU32(at, m_Difficulty.Get());
    PutU32(at, m_Seed.Get());
    *at++ = m_Starvation.Get() ? 1 : 0;
    *at++ = m_Decay.Get() ? 1 : 0;
    PutU32(at, m_LocalSize.Get());
    PutF32(at, m_YearHistory.Get());
    PutU32(at, static_cast<uint32_t>(m_YearHistoryStart.Get()));
    PutU32(at, m_ElapsedMinutes);
    PutF64(at, m_MinuteAccumulator);
    PutU32(at, m_Minute);
    PutU32(at, m_Hour);
    PutU32(at, m_Day);
    PutF32(at, m_DayFraction);
    PutF32(at, m_YearFraction);
    PutU32(at, m_RandomCursor);
    if (writer == nullptr || writer->Write(record, sizeof record) != sizeof record)
    {
        PrintLog(kLogError, u"State:Game: the calendar could not be written to the saved game");
        return false;
    }
    return true;
}

bool CStateGame::ReadRecord(CStreamReader* reader)
{
    uint8_t record[kStateGameRecordSize];
    size_t got = 0;
    // A read may deliver fewer bytes than asked for, so the loop goes on until the record is full
    // or a read yields nothing. No member changes before the record is complete.
    while (reader != nullptr && got < sizeof record)
    {
        const size_t n = reader->Read(record + got, sizeof record - got);
        if (n == 0)
            break;
        got += n;
    }
    if (got != sizeof record)
    {
        PrintLog(kLogError, u"State:Game: the saved game ends inside the calendar (%u of %u bytes); calendar not changed",
                 static_cast<uint32_t>(got), kStateGameRecordSize);
        return false;
    }

    CHandle self(GetHandle());
    const uint8_t* at = record;
    // Each property is announced as soon as it is read: Speed is corrected at once, and Seed
    // rebuilds the random table before the saved cursor restores the position in it.
    m_Speed.Set(TakeU32(at));
    m_Difficulty.Set(TakeU32(at));
    m_Seed.Set(TakeU32(at));
    m_Starvation.SetBool(*at++ != 0);
    m_Decay.SetBool(*at++ != 0);
    m_LocalSize.Set(TakeU32(at));
    m_YearHistory.Set(TakeF32(at));
    m_YearHistoryStart.Set(static_cast<int32_t>(TakeU32(at)));
    // Setting YearHistory may run the localization script, so the node is tested before plain
    // members are written.
    if (!self.IsAlive())
        return false;
    m_ElapsedMinutes = TakeU32(at);
    double accumulator = TakeF64(at);
    uint32_t minute = TakeU32(at);
    uint32_t hour = TakeU32(at);
    uint32_t day = TakeU32(at);
    float dayFraction = TakeF32(at);
    float yearFraction = TakeF32(at);
    uint32_t cursor = TakeU32(at);

    // Out-of-range values would stall the clock (an endless accumulator), read outside the
    // random table or put the calendar past the end of the year.
    bool calendarCorrected = false;
    // Written as a negated range so that NaN, which fails every comparison, is replaced too.
    if (!(accumulator >= 0.0 && accumulator < 1.0))
    {
        PrintLog(kLogWarning, u"State:Game: saved minute accumulator %g is out of range, using 0", accumulator);
        accumulator = 0.0;
    }
    if (minute >= kMinutesPerHour)
    {
        PrintLog(kLogWarning, u"State:Game: saved minute %u is out of range (0 to 59), using 0", minute);
        minute = 0;
        calendarCorrected = true;
    }
    if (hour >= kHoursPerDay)
    {
        PrintLog(kLogWarning, u"State:Game: saved hour %u is out of range (0 to 23), using 0", hour);
        hour = 0;
        calendarCorrected = true;
    }
    // Uses the Speed restored above: 36, 24 or 12 days. A saved day 30 is valid at Speed 0 but
    // becomes 0 at Speed 1.
    const uint32_t daysPerYear = GetYearMinutes(GetSpeed()) / kMinutesPerDay;
    if (day >= daysPerYear)
    {
        PrintLog(kLogWarning, u"State:Game: saved day %u is out of range (0 to %u), using 0", day, daysPerYear - 1);
        day = 0;
        calendarCorrected = true;
    }
    if (cursor >= kRandomTableSize)
    {
        PrintLog(kLogWarning, u"State:Game: saved random cursor %u is out of range, using %u", cursor, cursor % kRandomTableSize);
        cursor %= kRandomTableSize;
    }

    m_MinuteAccumulator = accumulator;
    m_Minute = minute;
    m_Hour = hour;
    m_Day = day;
    // Valid saved fractions are kept as they are, since the day fraction may include part of a
    // minute that UpdateFractions would drop. After a calendar correction they no longer fit and
    // are computed again.
    if (calendarCorrected || !IsUnitFraction(dayFraction) || !IsUnitFraction(yearFraction))
    {
        if (!calendarCorrected)
            PrintLog(kLogWarning, u"State:Game: saved day or year fraction is out of range, computed from the calendar");
        UpdateFractions();
    }
    else
    {
        m_DayFraction = dayFraction;
        m_YearFraction = yearFraction;
    }
    // Restored last, because setting Seed may have refilled the table and put the cursor back to
    // 0.
    m_RandomCursor = cursor;
    return true;
}

// ---- Factory and registration -----------------------------------------------------------------

namespace
{
float DrawFromStateGame()
{
    CStateGame* game = g_StateGameNode.As<CStateGame>();
    return game != nullptr ? game->DrawRandom() : 0.0f;
}

/// A tip of the simulation: the text of a localized string node, with a button that closes it.
void ShowTipOfNode(const char16_t* textNodePath)
{
    CString* text = FindNodeAtPath(textNodePath).As<CString>();
    if (text == nullptr)
    {
        PrintLog(kLogWarning, u"Tip text %ls is missing", textNodePath);
        return;
    }
    ShowTipText(u"", text->ValueProperty().Get().c_str());
}

/// A message box of the simulation: the caption is the text of a localized string node, passed
/// as the argument of "%ls" so that a "%" in the text stays text.
void ShowMessageBoxOfNode(const char16_t* acceptEvent, const char16_t* textNodePath)
{
    CString* text = FindNodeAtPath(textNodePath).As<CString>();
    if (text == nullptr)
    {
        PrintLog(kLogWarning, u"Message box text %ls is missing", textNodePath);
        return;
    }
    ShowGameMessageBox(acceptEvent, nullptr, u"%ls", text->ValueProperty().Get().c_str());
}

// Returns false and leaves the caller's calendar untouched while there is no live game node.
bool ReadStateGameCalendar(CGameCalendar& calendar)
{
    CStateGame* game = g_StateGameNode.As<CStateGame>();
    if (game == nullptr)
        return false;
    calendar.dayFraction = game->GetDayFraction();
    calendar.yearFraction = game->GetYearFraction();
    calendar.day = game->GetDay();
    calendar.yearHistory = game->YearHistoryProperty().Get();
    calendar.hour = game->GetHour();
    return true;
}

/// The planet's discarded-layer lines: shown as they stand, never read as a format.
void ShowGlobalMessage(const char16_t* text)
{
    ShowGameMessageBox(u"", nullptr, u"%ls", text);
}

/// The world's share of the clock and of the message box.
void InstallWorldServices()
{
    // The game clock's hourly sea level is the planet's, unless another service was put there.
    CStateGameServices services = GetStateGameServices();
    // This runs at registration and again whenever the factory is called, so the test keeps a
    // service that was set in between.
    if (services.applySeaLevel == nullptr)
    {
        services.applySeaLevel = &ApplyGlobalSeaLevel;
        SetStateGameServices(services);
    }
    SetGlobalMessageShower(&ShowGlobalMessage);
    // The game-information post's code and picture come from the shell.
    CInfoPostServices post = GetInfoPostServices();
    // Only these two fields are changed; the rest of the current set is handed back as it was.
    post.authCode = &MakeAuthCode;
    post.capture = &ReadLastFramePixels;
    SetInfoPostServices(post);
}
}

// The hooks can be installed before the node exists because those that need the game look it up
// when called.
CNode* CreateStateGameNode(const char16_t* name)
{
    // The simulation below the states draws its chances through the kernel.
    SetGameRandomSource(&DrawFromStateGame);
    SetGameCalendarSource(&ReadStateGameCalendar);
    InstallWorldServices();
    SetGameTipShower(&ShowTipOfNode);
    SetGameMessageBoxShower(&ShowMessageBoxOfNode);
    return MakeSingleInstance<CStateGame>(g_StateGameNode, name);
}

const CHandle& GetStateGameNode()
{
    return g_StateGameNode;
}

void RegisterStateGameType()
{
    InstallWorldServices();
    RegisterNodeType(u"State:Game", u"", &CreateStateGameNode, true);
}

void UnregisterStateGameType()
{
    // The installed hooks stay in place; those that read the game answer 0 or false while no node
    // is alive.
    UnregisterNodeType(u"State:Game");
}
