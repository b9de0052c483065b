#include "game/sim/behavior/Pray.h"

BehaviorStatus StartPrayIdle(CEntityBehaviorPray&, CEntity&, uint16_t)
{
    return kBehaviorStatusNotPossible;
}
