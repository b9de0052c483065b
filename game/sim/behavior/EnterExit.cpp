#include "game/sim/behavior/EnterExit.h"

CEntityBehaviorEnter::CEntityBehaviorEnter(const char16_t* name) : CBehaviorService(name, 512) {}

uint32_t CEntityBehaviorEnter::GetTarget(uint16_t id, uint32_t& single)
{
    return CBehavior::GetTarget(id, single);
}

BehaviorStatus CEntityBehaviorEnter::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorEnter::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

CEntityBehaviorExit::CEntityBehaviorExit(const char16_t* name) : CBehaviorService(name, 512) {}

BehaviorStatus CEntityBehaviorExit::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorExit::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

BehaviorStatus StartEnterBehavior(CBehavior&, CEntity&, uint16_t, uint32_t)
{
    return kBehaviorStatusNotPossible;
}

BehaviorStatus StartExitBehavior(CBehavior&, CEntity&, uint16_t)
{
    return kBehaviorStatusNotPossible;
}
