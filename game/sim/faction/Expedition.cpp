#include "game/sim/faction/Expedition.h"

float IsMemberEligibleForTask(CTask&, uint16_t, CEntity&, uint16_t)
{
    return 1.0f;
}
