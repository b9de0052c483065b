#include "game/sim/behavior/Chop.h"

#include "game/sim/work/TaskChop.h"

CEntityBehaviorChop::CEntityBehaviorChop(const char16_t* name) : CBehaviorService(name, 512), m_Effects(this) {}

void CEntityBehaviorChop::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CBehaviorService::OnEvent(code, payload, argument);
}

bool CEntityBehaviorChop::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CBehaviorService::OnInstanceMessage(id, code, argument, second);
}

uint32_t CEntityBehaviorChop::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

BehaviorStatus CEntityBehaviorChop::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorChop::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

void CEntityBehaviorChop::Step(uint16_t, CEntity*, uint16_t) {}

void CEntityBehaviorChop::StepFalling(float) {}

bool CEntityBehaviorChop::StepFallingInstance(uint16_t, float)
{
    return false;
}

CEntity* CEntityBehaviorChop::FindStumpSuccessor(CEntity&)
{
    return nullptr;
}

uint32_t StartChopForTask(CEntityTaskChop&, uint16_t, CEntity&, uint16_t)
{
    return kBehaviorStatusNotPossible;
}
