#include "game/sim/behavior/Speak.h"

BehaviorStatus StartSpeakBehavior(CEntityBehaviorSpeak&, CEntity&, uint16_t)
{
    return kBehaviorStatusNotPossible;
}
