// The animal actor's idle choice.
#include "game/sim/behavior/ActorAnimal.h"

bool CComponentActorAnimal::ChooseIdle(uint16_t)
{
    m_LastIdleStep = 0;
    return true;
}
