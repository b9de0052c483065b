#pragma once
// `State:Game` (id 7): the composite state under which every running game lives. It holds the
// settings of the current game, the calendar and a table of pre-drawn random numbers, writes
// and reads them in the saved game, and runs the game clock: the play state hands it the game
// minutes of each frame, and the clock turns them into the game messages 14 (year), 11 (day),
// 10 (hour), 9 (minute), 8 (simulation step, at most one minute) and 7 (frame).
//
// Calendar: 60 minutes an hour, 24 hours a day, a year of 864 - 288 x Speed hours (Speed 0..2:
// 36, 24 or 12 days), a season a quarter of a year.
#include "game/app/State.h"

#include "engine/core/PropertyValue.h"

#include <array>
#include <cstdint>

class CStreamReader;
class CStreamWriter;

/// Services of other subsystems that State:Game calls; each may be null until its subsystem exists.
struct CStateGameServices
{
    /// The global entity's hourly sea-level update.
    void (*applySeaLevel)() = nullptr;
    /// Runs a localization script node with one number argument (the whole years of YearHistory).
    void (*runLocalizationScript)(const CHandle& script, int32_t argument) = nullptr;
    /// The platform's one achievements switch: off for Sandbox, else on again unless an enabled
    /// mod carries node files (modsBlockAchievements; null: none does).
    void (*suspendAchievements)() = nullptr;
    void (*resumeAchievements)() = nullptr;
    bool (*modsBlockAchievements)() = nullptr;
};
void SetStateGameServices(const CStateGameServices& services);
const CStateGameServices& GetStateGameServices();

/// Number of entries of the random table.
inline constexpr uint32_t kRandomTableSize = 65536;
/// Size of the calendar record in a saved game.
inline constexpr uint32_t kStateGameRecordSize = 62;
/// The highest Speed: a year of 864 - 288 x Speed hours must stay longer than zero.
inline constexpr uint32_t kMaxGameSpeed = 2;

/// The program's 32-bit integer hash (Jenkins' six-step hash without its first step).
uint32_t HashGameSeed(uint32_t a);

/// Minutes of a year and of a season for a Speed (clamped to 0..2).
uint32_t GetYearMinutes(uint32_t speed);
uint32_t GetSeasonMinutes(uint32_t speed);

/// The node type `State:Game`.
class CStateGame : public CState
{
public:
    explicit CStateGame(const char16_t* name);
    ~CStateGame() override;

    void OnPropertyChanged(CProperty* property) override;
    int32_t GetStateId() override { return kStateIdGame; }
    /// 1 starts a new calendar, 2 and 5 set the achievements flag, 4 reads and 6 writes the record.
    void OnGameMessage(uint32_t code, void* argument) override;
    /// State:Game sends no messages 23 and 24 and does not subscribe to "State:Begin".
    void Enter(const CHandle& previous) override;
    void Leave(const CHandle& next) override;

    /// Once per frame from the play state: the game minutes that passed (0 or more).
    void AdvanceClock(double minutes);

    /// Message 1: a new calendar and start year from the configuration, a new seed: the one
    /// asked for with AskNewGameSeed, else one from the clock. The table and the shared generator
    /// start afresh from it, so that whatever the creation draws depends on the seed alone.
    void StartNewGame();
    /// Part of a new game: `YearHistoryStart` := the year the configuration's
    /// "YearHistoryStart" places in `YearHistoryRange` (a fraction, clamped to 0..1 with a log
    /// line); left as it is while the configuration has no such setting.
    void ApplyStartYearSetting();
    /// The seed the next new game takes (once) in place of one from the clock.
    void AskNewGameSeed(uint32_t seed);
    /// Message 6: the 62-byte record; false (logged) when the writer took fewer bytes.
    bool WriteRecord(CStreamWriter* writer);
    /// Message 4: reads the record, correcting out-of-range values with a log line each; false
    /// (logged, nothing changed) on a short read.
    bool ReadRecord(CStreamReader* reader);
    /// The next number of the random table (the cursor advances and wraps).
    float DrawRandom();

    // Calendar.
    uint32_t GetElapsedMinutes() const { return m_ElapsedMinutes; }
    double GetMinuteAccumulator() const { return m_MinuteAccumulator; }
    void SetMinuteAccumulator(double accumulator) { m_MinuteAccumulator = accumulator; }
    uint32_t GetMinute() const { return m_Minute; }
    uint32_t GetHour() const { return m_Hour; }
    uint32_t GetDay() const { return m_Day; }
    float GetDayFraction() const { return m_DayFraction; }
    float GetYearFraction() const { return m_YearFraction; }
    float GetStepLength() const { return m_StepLength; }
    float GetFrameMinutes() const { return m_FrameMinutes; }
    /// Sets minute, hour and day (tests, tools); the fractions follow.
    void SetCalendar(uint32_t day, uint32_t hour, uint32_t minute);

    const std::array<float, kRandomTableSize>& GetRandomTable() const { return m_RandomTable; }
    uint32_t GetRandomCursor() const { return m_RandomCursor; }

    /// The version of the saved game read last (0 before any); record readers compare it.
    uint32_t GetLoadedSaveVersion() const { return m_LoadedSaveVersion; }
    void SetLoadedSaveVersion(uint32_t version) { m_LoadedSaveVersion = version; }

    /// Speed as used by the calendar (never above 2).
    uint32_t GetSpeed() { return m_Speed.Get(); }

    CPropertyU32& SeedProperty() { return m_Seed; }
    CPropertyBool& StarvationProperty() { return m_Starvation; }
    CPropertyBool& DecayProperty() { return m_Decay; }
    CPropertyU32& LocalSizeProperty() { return m_LocalSize; }
    CPropertyF32& YearHistoryProperty() { return m_YearHistory; }
    CPropertyS32X2& YearHistoryRangeProperty() { return m_YearHistoryRange; }
    CPropertyS32& YearHistoryStartProperty() { return m_YearHistoryStart; }
    CPropertyU32& YearHistoryFactorProperty() { return m_YearHistoryFactor; }
    CPropertyU32& DifficultyProperty() { return m_Difficulty; }
    CPropertyU32& SpeedProperty() { return m_Speed; }

private:
    /// One simulation step of at most one minute from the remaining frame minutes; message 8.
    void SimulationStep(float& remaining);
    void RefillRandomTable();
    void UpdateFractions();
    /// The play state's TimeSpeed; 0 when there is no play state (the clock then stands still).
    uint32_t GetPlayTimeSpeed();

    CPropertyU32 m_Seed;
    CPropertyBool m_Starvation;
    CPropertyBool m_Decay;
    CPropertyU32 m_LocalSize;
    CPropertyF32 m_YearHistory;
    CPropertyS32X2 m_YearHistoryRange;
    CPropertyS32 m_YearHistoryStart;
    CPropertyU32 m_YearHistoryFactor;
    CPropertyU32 m_Difficulty;
    CPropertyU32 m_Speed;

    uint32_t m_ElapsedMinutes = 0;
    double m_MinuteAccumulator = 0.0;
    uint32_t m_Minute = 0;
    uint32_t m_Hour = 0;
    uint32_t m_Day = 0;
    float m_DayFraction = 0.0f;
    float m_YearFraction = 0.0f;
    float m_StepLength = 0.0f;
    float m_FrameMinutes = 0.0f;

    std::array<float, kRandomTableSize> m_RandomTable{};
    uint32_t m_RandomCursor = 0;
    uint32_t m_LoadedSaveVersion = 0;
    bool m_SeedAsked = false;
    uint32_t m_AskedSeed = 0;

    // Nodes looked up when first needed and kept.
    CHandle m_SpeedSetting;
    CHandle m_DifficultySetting;
    CHandle m_StartSeasonSetting;
    CHandle m_YearHistoryStartSetting;
    CHandle m_YearHistoryScript;
};

/// The factory of `State:Game`: keeps one node and answers it while it lives.
CNode* CreateStateGameNode(const char16_t* name);
/// The kept `State:Game` node (the null holder before the first or after it died).
const CHandle& GetStateGameNode();
/// Registers `State:Game` (after `State`).
void RegisterStateGameType();
void UnregisterStateGameType();
