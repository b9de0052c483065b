#include "game/sim/service/ServiceHunt.h"

bool GetHeldHuntRange(CEntity&, uint16_t, float& nearRange, float& farRange)
{
    nearRange = farRange = 0.0f;
    return false;
}
