#pragma once
// The sub-states of `State:Game` that bring a game into being before play starts:
// `State:Game:Create` (id 9) builds a new world, `State:Game:Load` (id 10) reads a saved game
// and remembers on which map it was played, `State:Game:LocalCreate` (id 12) shows the progress
// of the local map's creation, and `State:Game:LocalSimulate` (id 13) runs fifty years of
// history, one year a frame, before the player takes over. Each answers "State:Begin" with the
// game messages of its phase and "State:Success" or "State:Fail". Main thread only.
#include "game/app/State.h"

#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>
#include <string>

/// The saved-game services of the entity framework; each may be null until it exists (a load
/// then fails and a save is only logged).
struct CSavedGameServices
{
    /// Reads "Save.game" of the saved-game folder (messages 3, 4, 1 and 5); false, logged, on failure.
    bool (*loadSavedGame)(const std::u16string& folder) = nullptr;
    /// Writes a new saved game under the name.
    void (*saveGame)(const CHandle& node, const char16_t* name) = nullptr;
};
void SetSavedGameServices(const CSavedGameServices& services);
/// Through the services: false (logged) when no loader is installed.
bool LoadSavedGame(const std::u16string& folder);
/// Through the services: logged when no writer is installed.
void SaveGame(const CHandle& node, const char16_t* name);

/// The live global entity (the first live node of type `Entity:Global`), or the null holder.
CHandle FindGlobalEntity();

/// `State:Game:Create`: a new world.
class CStateGameCreate : public CState
{
public:
    explicit CStateGameCreate(const char16_t* name);
    ~CStateGameCreate() override;

    int32_t GetStateId() override { return kStateIdGameCreate; }
    /// Base handling, then on "State:Begin": message 3 (entities last to first), message 1,
    /// "State:Success". A global entity that is not ready is logged only.
    void OnEvent(CEventPayload* event, const char16_t* name) override;
    /// Message 2 (creation finished), then leaves.
    void Leave(const CHandle& next) override;
};

/// `State:Game:Load`: a saved game.
class CStateGameLoad : public CState
{
public:
    /// The options of `GameState`: the map the saved game was played on.
    enum EGameState : uint32_t
    {
        kGameStateRegion = 0,
        kGameStateLocal = 1,
        kGameStateCount = 2
    };

    explicit CStateGameLoad(const char16_t* name);
    ~CStateGameLoad() override;

    int32_t GetStateId() override { return kStateIdGameLoad; }
    /// Base handling, then on "State:Begin" loads `GameFile`: "State:Success" or "State:Fail".
    void OnEvent(CEventPayload* event, const char16_t* name) override;
    /// 6 writes and 4 reads the 4-byte `GameState` index in the saved game.
    void OnGameMessage(uint32_t code, void* argument) override;

    CPropertyString& GameFileProperty() { return m_GameFile; }
    CPropertyEnumeration& GameStateProperty() { return m_GameState; }

private:
    /// The play sub-state active when the save was asked for (through the exit and the
    /// in-game menu), or the null holder.
    CHandle FindSavingPlayState();

    CPropertyString m_GameFile;
    CPropertyEnumeration m_GameState;
};

/// `State:Game:LocalCreate`: the progress of the local map's creation (the data watches it).
class CStateGameLocalCreate : public CState
{
public:
    explicit CStateGameLocalCreate(const char16_t* name);
    ~CStateGameLocalCreate() override;

    int32_t GetStateId() override { return kStateIdGameLocalCreate; }
    /// Seconds of real time a local map may take to be made, unless a node file says otherwise.
    static constexpr float kDefaultTimeOut = 300.0f;

    /// Progress 0, the time-out's clock started, then enters.
    void Enter(const CHandle& previous) override;
    /// The per-frame step while active: Progress + 0.02 while below 1; above 1 it becomes 1.
    /// The local map does the work on this state's game messages 25 and 24 and answers
    /// "State:Success" itself; once `TimeOut` seconds have passed since the state was entered
    /// (a generation file that never touches its terrain) the failure is logged, the game
    /// message box shown and "State:Fail" posted, once.
    void Update();

    CPropertyF32& ProgressProperty() { return m_Progress; }
    CPropertyF32& TimeOutProperty() { return m_TimeOut; }
    /// Whether the time-out ended this creation.
    bool HasTimedOut() const { return m_TimedOut; }

private:
    CPropertyF32 m_Progress;
    CPropertyF32 m_TimeOut;
    uint64_t m_EnteredMicroseconds = 0;
    bool m_TimedOut = false;
};

/// `State:Game:LocalSimulate`: fifty years of history, one a frame.
class CStateGameLocalSimulate : public CState
{
public:
    /// Years simulated in full before the final, partial one.
    static constexpr int32_t kYears = 50;

    explicit CStateGameLocalSimulate(const char16_t* name);
    ~CStateGameLocalSimulate() override;

    int32_t GetStateId() override { return kStateIdGameLocalSimulate; }
    /// Progress 0, enters, then idles (year counter -1).
    void Enter(const CHandle& previous) override;
    /// Base handling, then on "State:Begin": year 0, Progress 0, message 16.
    void OnEvent(CEventPayload* event, const char16_t* name) override;

    /// The per-frame step: one simulated year (messages 19 to 22); in the year after the last
    /// full one, the periods up to the global entity's `Month`, then message 17 and
    /// "State:Success". Idle while the year counter is -1.
    void Update();

    CPropertyF32& ProgressProperty() { return m_Progress; }
    /// -1 while idle, else the number of years simulated so far.
    int32_t GetYear() const { return m_Year; }

private:
    /// Ends the pre-simulation: idle, YearPercent from the calendar, message 17, "State:Success".
    void Finish();

    CPropertyF32 m_Progress;
    int32_t m_Year = -1;
    uint32_t m_Season = 0;
    uint32_t m_Period = 0;
};

/// The single-instance factories: each keeps one node and answers it while it lives.
CNode* CreateStateGameCreateNode(const char16_t* name);
CNode* CreateStateGameLoadNode(const char16_t* name);
CNode* CreateStateGameLocalCreateNode(const char16_t* name);
CNode* CreateStateGameLocalSimulateNode(const char16_t* name);
const CHandle& GetStateGameCreateNode();
const CHandle& GetStateGameLoadNode();
const CHandle& GetStateGameLocalCreateNode();
const CHandle& GetStateGameLocalSimulateNode();
/// Registers the four types (after `State:Game`).
void RegisterStateGameCreateTypes();
void UnregisterStateGameCreateTypes();
