#pragma once
// Game messages and instance messages: the numbered notifications through which the states and
// the entities do their work. A game message goes first to the 20 game-state slots in slot
// order, then to every entity of EntityList in its order (kind, then path); message 3 (clear)
// goes to the entities last to first, so that what sorts last is cleared first. An instance
// message goes to one instance of one entity (Entity.h). Main thread only; messages are
// delivered synchronously and may nest.
#include "engine/core/Object.h"

#include <array>
#include <cstdint>
#include <vector>

class CStreamReader;
class CStreamWriter;
class CNode;

/// Game-message codes (the code of CEntityBase::OnEvent and of the states' message handler).
enum EGameMessage : uint32_t
{
    kGameMessageCreate = 1,  ///< a new game: size per-instance data to "CountLimit"
    kGameMessageCreated = 2, ///< game creation finished
    kGameMessageClear = 3,   ///< destroy every instance, empty every list
    kGameMessageRead = 4,    ///< payload: CStreamReader* of the saved game
    kGameMessageLoaded = 5,  ///< after a saved game was read (payload: the reader or null)
    kGameMessageWrite = 6,   ///< payload: CStreamWriter* of the saved game
    kGameMessageFrame = 7,   ///< payload: float* game minutes of the frame
    kGameMessageStep = 8,    ///< payload: float* step length (at most 1 minute)
    kGameMessageMinute = 9,
    kGameMessageHour = 10,
    kGameMessageDay = 11,
    kGameMessagePeriod = 12,
    kGameMessageSeason = 13,
    kGameMessageYear = 14,
    kGameMessageSpeedChanged = 15,
    kGameMessagePreSimulationBegin = 16,
    kGameMessagePreSimulationEnd = 17,
    kGameMessagePreSimulatedDay = 19,
    kGameMessagePreSimulatedPeriod = 20,
    kGameMessagePreSimulatedSeason = 21,
    kGameMessagePreSimulatedYear = 22,
    kGameMessageStateEntered = 23, ///< payload: the state node that was entered
    kGameMessageStateLeft = 24,    ///< payload: the state node that was left
    kGameMessageStateBegin = 25,   ///< payload: the state node that begins its work
    kGameMessageLocalMapCreated = 26,
    kGameMessagePlayInput = 27,
    kGameMessageFillUi = 56,           ///< payload: the UI node (CNode*) to fill
    kGameMessageWatchedDestroyed = 61, ///< payload: const uint32_t* handle of the dead instance
};

/// Instance-message codes (printable characters from "(" on; see CEntity::OnInstanceMessage).
enum EInstanceMessage : uint32_t
{
    kInstanceMessageAged = 30,
    kInstanceMessageAgeStage = 31,
    kInstanceMessageMemberAdded = 32,
    kInstanceMessageMemberRemoved = 33,
    kInstanceMessageJoinedGroup = 34,
    kInstanceMessageLeftGroup = 35,
    kInstanceMessagePutInto = 36,          ///< "$"
    kInstanceMessageTakenOut = 37,         ///< "%"
    kInstanceMessageEntered = 38,          ///< "&"
    kInstanceMessageLeft = 39,             ///< "'"
    kInstanceMessageCreated = 40,          ///< "(" argument: creator handle or -1; false refuses
    kInstanceMessageDestroyed = 41,        ///< ")" argument: successor handle or -1
    kInstanceMessageLoaded = 42,           ///< "*" second: CStreamReader* (or null)
    kInstanceMessageTakeOver = 43,         ///< "+" argument: creator or predecessor handle
    kInstanceMessageEnabled = 44,          ///< ","
    kInstanceMessageDisabled = 45,         ///< "-"
    kInstanceMessageDisband = 46,          ///< "."
    kInstanceMessageDisbandWithdrawn = 47, ///< "/"
    kInstanceMessageConstitutionLow = 48,  ///< "0"
    kInstanceMessageConstitutionFull = 49, ///< "1"
    kInstanceMessageSelected = 50,         ///< "2"
    kInstanceMessageDeselected = 51,       ///< "3"
    kInstanceMessageVisible = 52,          ///< "4"
    kInstanceMessageHidden = 53,           ///< "5"
    kInstanceMessageMarkerShown = 54,      ///< "6"
    kInstanceMessageMarkerRemoved = 55,    ///< "7"
    kInstanceMessageFillUi = 56,           ///< "8" second: the UI node
    kInstanceMessagePanelUnbound = 57,     ///< "9"
    kInstanceMessageFillPanel = 58,        ///< ":" second: the bound panel
    kInstanceMessageControlChanged = 59,   ///< ";" second: the control node
    kInstanceMessageWatchedDestroyed = 61, ///< "=" argument: dead handle, second: successor handle
};

/// Whether the components hear a code last kind first (41, 53 and 55: what is torn down goes
/// in the reverse order of what was built).
inline bool IsReverseInstanceMessage(uint32_t code)
{
    return code == kInstanceMessageDestroyed || code == kInstanceMessageHidden || code == kInstanceMessageMarkerRemoved;
}

// ---- Typed payloads ---------------------------------------------------------------------------
// A game message carries one pointer whose meaning its code fixes; these read it only for the
// codes that carry that kind, so a handler never casts a payload of another code.

/// The saved game's reader for 4 and 5; null for other codes.
inline CStreamReader* GameMessageReader(uint32_t code, void* payload)
{
    return code == kGameMessageRead || code == kGameMessageLoaded ? static_cast<CStreamReader*>(payload) : nullptr;
}
/// The saved game's writer for 6; null for other codes.
inline CStreamWriter* GameMessageWriter(uint32_t code, void* payload)
{
    return code == kGameMessageWrite ? static_cast<CStreamWriter*>(payload) : nullptr;
}
/// The minutes of 7 and 8; null for other codes.
inline const float* GameMessageMinutes(uint32_t code, void* payload)
{
    return code == kGameMessageFrame || code == kGameMessageStep ? static_cast<const float*>(payload) : nullptr;
}
/// The panel (or control) node that 56 to 59 carry to a whole entity; null for other codes.
inline CNode* GameMessagePanel(uint32_t code, void* payload)
{
    return code >= kInstanceMessageFillUi && code <= kInstanceMessageControlChanged ? static_cast<CNode*>(payload)
                                                                                    : nullptr;
}
/// The dead instance's handle of 61; null for other codes.
inline const uint32_t* GameMessageDeadHandle(uint32_t code, void* payload)
{
    return code == kGameMessageWatchedDestroyed ? static_cast<const uint32_t*>(payload) : nullptr;
}

/// The second argument of an instance message: a pointer (42, 56, 58, 59) or a handle (61, and
/// the creation argument that 40 passes on to 43), in one word.
using MessageWord = uintptr_t;
inline MessageWord MessageWordOf(const void* pointer)
{
    return reinterpret_cast<MessageWord>(pointer);
}
inline CNode* MessageNode(MessageWord word)
{
    return reinterpret_cast<CNode*>(word);
}
inline CStreamReader* MessageReader(MessageWord word)
{
    return reinterpret_cast<CStreamReader*>(word);
}

// ---- The game states' side --------------------------------------------------------------------
// The states live above the entity framework (game/app); their slot table hands the kernel what
// it needs of them when it first holds a state. Until then no state hears a message, the current
// state id is -1 and the game seed is 0.

/// Hands a message to the live states of the 20 slots in slot order.
using GameStateMessageSender = void (*)(uint32_t code, void* payload);
void SetGameStateMessageSender(GameStateMessageSender sender);
/// Answers the id of the state that became current last (-1: none).
using CurrentStateIdSource = int32_t (*)();
void SetCurrentStateIdSource(CurrentStateIdSource source);
/// Answers the node of a game-state slot (0 to 19), null or dead when empty.
using GameStateSlotSource = CHandle (*)(int32_t slot);
void SetGameStateSlotSource(GameStateSlotSource source);

/// The number of game-state slots.
inline constexpr int32_t kGameStateSlotCount = 20;
/// The slot of `State:Game` and of `State:Exit`.
inline constexpr int32_t kGameStateSlotGame = 7;
inline constexpr int32_t kGameStateSlotExit = 3;

/// The id of the state that became current last, -1 when none.
int32_t QueryCurrentStateId();
/// Whether enabling and disabling entities come with game messages 1 and 3: the current id,
/// taken unsigned, is above `State:Game`'s (a state of the game is current, or none is).
bool IsGameRunningState();
/// The node of a slot (null holder when empty or unknown).
CHandle GetGameStateSlot(int32_t slot);
/// `State:Game`'s "Seed" (0 without a game state).
uint32_t GetGameSeed();
/// Draws the next value of `State:Game`'s random table (0 to 1, its cursor advances): the
/// simulation's one shared source of chance, whose cursor is saved with the game.
using GameRandomSource = float (*)();
void SetGameRandomSource(GameRandomSource source);
/// The next value of the table; 0 while no game state offers one.
float DrawGameRandom();

/// Shows the in-game tip panel with the text of a localized string node (its absolute path). The
/// application installs the panel's side; without it, or without the node, nothing is shown.
using GameTipShower = void (*)(const char16_t* textNodePath);
void SetGameTipShower(GameTipShower shower);
void ShowGameTip(const char16_t* textNodePath);
/// Shows the in-game message box whose caption is the text of a localized string node (taken as
/// an argument, never as a format) and whose accept button sends the event; no cancel button.
/// Without the application's side, or without the node, nothing is shown.
using GameMessageBoxShower = void (*)(const char16_t* acceptEvent, const char16_t* textNodePath);
void SetGameMessageBoxShower(GameMessageBoxShower shower);
void ShowGameMessageBoxOfNode(const char16_t* acceptEvent, const char16_t* textNodePath);

/// Sends a game message to each live state of the 20 slots in slot order.
void BroadcastToGameStates(uint32_t code, void* payload);
/// Sends a game message to the states, then to every entity of EntityList: last to first for 3,
/// first to last otherwise. Entities that join the list while it runs hear the next message;
/// entities that leave it are skipped from then on and never touched again.
void BroadcastEntityEvent(uint32_t code, void* payload);
/// The game states' and the clock's name for BroadcastEntityEvent.
inline void SendGameMessage(uint32_t code, void* payload)
{
    BroadcastEntityEvent(code, payload);
}

// ---- Tick switches ----------------------------------------------------------------------------
/// One switch per component kind (0 to 99), all on at start: a kind switched off does not hear
/// game messages 8 to 14.
inline constexpr uint32_t kTickSwitchCount = 100;
/// The switches, one byte per kind (1: on); read inline, since every component checks its kind
/// at every tick.
extern std::array<uint8_t, kTickSwitchCount> g_TickSwitchTable;
/// How many switches are off; while none is, a tick need not look at the kinds at all.
extern uint32_t g_TickSwitchesOff;
inline bool IsTickSwitchOn(uint32_t kind)
{
    return kind >= kTickSwitchCount || g_TickSwitchTable[kind] != 0;
}
/// Whether a game message must pass the switches: 8 to 14 while one is off.
inline bool IsTickFiltered(uint32_t code)
{
    return g_TickSwitchesOff != 0 && code >= kGameMessageStep && code <= kGameMessageYear;
}
void SetTickSwitch(uint32_t kind, bool on);
/// Switches every kind on again.
void ResetTickSwitches();

// ---- The saved game being read ----------------------------------------------------------------
/// The version of the saved game being read, set by its reader before any record is read (0 when
/// none is); entities and components compare it with their "CountLimitVersion" and "Version".
void SetSavedGameReadVersion(uint32_t version);
uint32_t GetSavedGameReadVersion();
/// A record reader that met a damaged record says so here (after logging a line naming its
/// entity); the saved-game reader clears it before reading and fails the load when it is set.
void ReportSavedGameReadFailure();
void ClearSavedGameReadFailure();
bool HasSavedGameReadFailed();

// ---- Listeners outside the entity framework -----------------------------------------------------
// Tools and tests that must hear the game messages without being entities register here; they
// hear each message after the entities, in registration order (last to first for 3).

/// What a listener implements.
class CGameEntityHandler
{
public:
    virtual void OnEntityEvent(uint32_t code, void* payload) = 0;

protected:
    ~CGameEntityHandler() = default;
};

/// One listener entry; an emptied entry is skipped.
struct CGameEntityEntry
{
    CHandle node;
    /// Valid while the node lives.
    CGameEntityHandler* handler = nullptr;
};

void RegisterGameEntity(const CHandle& node, CGameEntityHandler* handler);
/// Empties the listener's entry (the list keeps its length while a broadcast runs).
bool UnregisterGameEntity(const CHandle& node);
/// Drops emptied entries; not while a broadcast runs (answers false then).
bool CompactGameEntities();
std::vector<CGameEntityEntry>& GetRegisteredGameEntities();
/// Empties the listener list (shutdown, tests).
void ClearGameEntities();
