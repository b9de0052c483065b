#pragma once
// Who may join a raiding or trading party. Main thread only.
#include "game/entity/Entity.h"

#include <cstdint>

class CTask;

/// 1 when the human may work the party's task instance, else 0: a member of the party stays
/// eligible; anyone else must stand on the player's people's ground, hold the task's tool when it
/// needs one, be adult, and be neither pregnant, a baby nor the leader.
float IsMemberEligibleForTask(CTask& task, uint16_t taskId, CEntity& human, uint16_t humanRow);
