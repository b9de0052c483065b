#include "game/sim/behavior/Dance.h"

BehaviorStatus StartDanceBehavior(CEntityBehaviorDance&, CEntity&, uint16_t)
{
    return kBehaviorStatusNotPossible;
}
