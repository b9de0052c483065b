#pragma once
// Game messages: the numbered notifications through which the states and the entities do their
// work (game creation, saving, loading, the clock's minutes and steps, state changes). Each goes
// first to the 20 state slots in slot order, then to every registered entity in list order;
// message 3 (clear) goes to the entities in reverse order, so that what was registered last is
// cleared first. Main thread only.
#include "engine/core/Object.h"

#include <cstdint>
#include <vector>

/// Game-message codes and what their argument points at.
enum EGameMessage : uint32_t
{
    kGameMessageCreate = 1,            ///< a new game is made
    kGameMessageCreated = 2,           ///< game creation finished
    kGameMessageClear = 3,             ///< the running game is cleared
    kGameMessageRead = 4,              ///< argument: CStreamReader* of the saved game
    kGameMessageLoaded = 5,            ///< after a saved game was read
    kGameMessageWrite = 6,             ///< argument: CStreamWriter* of the saved game
    kGameMessageFrame = 7,             ///< argument: float* game minutes of the frame
    kGameMessageStep = 8,              ///< argument: float* step length (at most 1 minute)
    kGameMessageMinute = 9,
    kGameMessageHour = 10,
    kGameMessageDay = 11,
    kGameMessageYear = 14,
    kGameMessagePreSimulationBegin = 16,
    kGameMessagePreSimulationEnd = 17,
    kGameMessagePreSimulatedDay = 19,
    kGameMessagePreSimulatedPeriod = 20,
    kGameMessagePreSimulatedSeason = 21,
    kGameMessagePreSimulatedYear = 22,
    kGameMessageStateEntered = 23,     ///< argument: CState* that was entered
    kGameMessageStateLeft = 24,        ///< argument: CState* that was left
    kGameMessageStateBegin = 25,       ///< argument: CState* that begins its work
};

/// What an entity implements to hear game messages (its per-type event operation).
class CGameEntityHandler
{
public:
    virtual void OnEntityEvent(uint32_t code, void* argument) = 0;

protected:
    ~CGameEntityHandler() = default;
};

/// One entry of the registered-entity list; an emptied entry is skipped.
struct CGameEntityEntry
{
    CHandle node;
    /// Valid while the node lives (the entity node itself, seen through its handler interface).
    CGameEntityHandler* handler = nullptr;
};

/// Hands a message to the live states of the 20 state slots in slot order. The states live above
/// the entity framework (game/app); their state table hands its sender over when it first holds
/// a state, so that until then a message reaches the entities only.
using GameStateMessageSender = void (*)(uint32_t code, void* argument);
void SetGameStateMessageSender(GameStateMessageSender sender);

/// Sends a message to the live states of the 20 slots (slot order), then to the live registered
/// entities (list order; reverse for message 3). Entities registered while it runs first hear
/// the next message.
void SendGameMessage(uint32_t code, void* argument);

/// Appends an entity to the list (the entity framework keeps the list in its own order).
void RegisterGameEntity(const CHandle& node, CGameEntityHandler* handler);
/// Empties the entity's entry; the list keeps its length so that a broadcast running now keeps
/// its place. Answers whether the entity was listed.
bool UnregisterGameEntity(const CHandle& node);
/// Drops emptied entries and entries of dead nodes; not while a broadcast runs (answers false then).
bool CompactGameEntities();
/// The list itself, for the entity framework's ordering; not to be changed during a broadcast.
std::vector<CGameEntityEntry>& GetRegisteredGameEntities();
/// Empties the list (shutdown, tests).
void ClearGameEntities();
