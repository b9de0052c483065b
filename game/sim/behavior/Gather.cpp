#include "game/sim/behavior/Gather.h"

CEntityBehaviorGather::CEntityBehaviorGather(const char16_t* name) : CBehaviorService(name, 512) {}

CEntityBehaviorGather::~CEntityBehaviorGather() = default;

void CEntityBehaviorGather::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CBehaviorService::OnEvent(code, payload, argument);
}

uint32_t CEntityBehaviorGather::GetTarget(uint16_t, uint32_t& single)
{
    single = 0;
    return kNoInstanceHandle;
}

BehaviorStatus CEntityBehaviorGather::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorGather::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

uint32_t CEntityBehaviorGather::StartFor(CEntity&, uint16_t, uint32_t)
{
    return 0xFF03u;
}

float CEntityBehaviorGather::GetTargetAmount(uint16_t id) const
{
    return id < m_TargetAmounts.size() ? m_TargetAmounts[id] : kGatherNoTarget;
}

void CEntityBehaviorGather::SetTargetAmount(uint16_t id, float amount)
{
    if (id < m_TargetAmounts.size())
        m_TargetAmounts[id] = amount;
}

bool GatherSourceFilter(CEntity&, uint32_t)
{
    return false;
}

float GatherSourceScore(CEntity&, uint16_t, uint32_t)
{
    return 0.0f;
}
