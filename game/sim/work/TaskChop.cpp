#include "game/sim/work/TaskChop.h"

#include <algorithm>
#include <cmath>

bool CEntityTaskChop::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    return CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}

float CEntityTaskChop::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    return CTaskTarget::ScoreWorker(id, worker, workerRow);
}

uint8_t CEntityTaskChop::Step(uint16_t, CEntity&, uint16_t)
{
    return 3;
}

const std::vector<CTask*>& CEntityWorkChop::GetChopTaskEntities()
{
    return m_TaskTypes;
}

bool CEntityWorkChop::UpdateChopOrder(uint16_t)
{
    return false;
}

void CEntityWorkChop::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CWorkLocal::OnEvent(code, payload, argument);
}

bool CEntityWorkChop::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CWorkLocal::OnInstanceMessage(id, code, argument, second);
}

uint32_t CEntityWorkChop::GetLogKey()
{
    return 0xFFFFFFFFu;
}

float CEntityAreaChop::GetAreaRadius(uint16_t id)
{
    return std::max(1.0f, 0.2f * std::sqrt(static_cast<float>(GetLocation().GetCellList(id).Size())));
}

bool CEntityAreaChop::AddCell(uint16_t id, const GridCell& cell)
{
    return CArea::AddCell(id, cell);
}

bool CEntityAreaChop::RemoveCell(uint16_t id, const GridCell& cell)
{
    return CArea::RemoveCell(id, cell);
}

bool CEntityAreaChop::UpdateInstance(uint16_t id)
{
    return OnCellsChanged(id);
}

bool CEntityAreaChop::OnCellsChanged(uint16_t id)
{
    return CArea::UpdateInstance(id);
}

void CEntityAreaChop::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CArea::OnEvent(code, payload, argument);
}
