#pragma once
// Who may join a raiding or trading party. Main thread only.
#include "game/entity/Entity.h"

#include <cstdint>

class CTask;
class CEntityTrait;

/// 1 when the human may work the party's task instance, else 0: a member of the party stays
/// eligible; anyone else must be in the party's container or stand on the map while the party
/// stands in the player's people, hold the task's tool when it needs one, be adult (a human
/// without an age counts as one), and be neither pregnant, a baby nor the leader.
float IsMemberEligibleForTask(CTask& task, uint16_t taskId, CEntity& human, uint16_t humanRow);

/// A trait of the category "Trait" looked up by name once and kept for the run (again once the
/// kept one is gone); null when no trait defines the name.
CEntityTrait* FindKeptTrait(CHandle& kept, const char16_t* name);
