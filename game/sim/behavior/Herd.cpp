// Herding: finding the leader and following it.
#include "game/sim/behavior/Herd.h"

#include "game/sim/behavior/BehaviorTypes.h"

CEntityBehaviorHerd::CEntityBehaviorHerd(const char16_t* name) : CBehavior(name, 1024)
{
}

BehaviorStatus CEntityBehaviorHerd::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorHerd::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

uint32_t CEntityBehaviorHerd::SearchLeader(CEntity&, uint16_t)
{
    return kNoInstanceHandle;
}

BehaviorStatus StartHerdBehavior(CEntity&, uint16_t)
{
    return kBehaviorStatusNotPossible;
}
