#pragma once
// The game's node types: the game states, the entity, behaviour, task and component kinds, and
// three game-level engine types. They are registered once after the engine has started and the
// game module node exists, and unregistered once after the main loop (components first, states
// last, so that the states outlive every entity); the Steam layer lives as long as they do.
// Main thread only.
#include "engine/core/Object.h"

#include <cstdint>

/// Starts the Steam layer, schedules the publication of the game's version into
/// "/Tarvion/Property/Version" and registers the 191 game types. Answers true.
bool RegisterGameTypes(const CHandle& gameModule);
/// Unregisters every game type (destroying its nodes) and shuts the Steam layer down.
void UnregisterGameTypes();

/// Handler of the event "Version": writes the version into "/Tarvion/Property/Version" once the
/// game's node files have made it, else tries again a second later.
bool OnVersionEvent(class CEventPayload* event, void* userData);

/// The version text published into the node tree.
inline constexpr const char16_t* kGameVersionText = u"1.0.3.19";

/// The game's type names in registration order, and their count (191).
const char16_t* GetGameNodeTypeName(uint32_t index);
uint32_t CountGameNodeTypes();
/// The unregistration order's names, and their count (191).
const char16_t* GetGameUnregistrationName(uint32_t index);
uint32_t CountGameUnregistrationNames();
