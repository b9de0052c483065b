#include "game/sim/work/TaskGather.h"

bool CEntityTaskGather::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    return CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}

uint8_t CEntityTaskGather::Step(uint16_t, CEntity&, uint16_t)
{
    return 3;
}

bool CEntityTaskCrop::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    return CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}

const std::vector<CTask*>& CEntityOrderGather::GetTaskTypes()
{
    return m_Types;
}

CEntityWorkGather::CEntityWorkGather(const char16_t* name) : CWorkLocal(name) {}

CEntityWorkGather::~CEntityWorkGather() = default;

void CEntityWorkGather::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CWorkLocal::OnEvent(code, payload, argument);
}

bool CEntityWorkGather::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CWorkLocal::OnInstanceMessage(id, code, argument, second);
}

bool CEntityWorkGather::SetResourceSelected(uint16_t, uint32_t, bool)
{
    return false;
}

const std::vector<uint32_t>& CEntityWorkGather::GetSelection(uint16_t row)
{
    static const std::vector<uint32_t> kNone;
    return row < m_Selections.size() ? m_Selections[row] : kNone;
}

void CEntityWorkGather::RebuildGatherable()
{
}

bool CEntityWorkGather::ReadSelections(CStreamReader&)
{
    return true;
}

void CEntityWorkGather::WriteSelections(CStreamWriter&)
{
}
