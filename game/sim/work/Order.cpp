// Orders: the limit, the share, the visitor over the order instances and the limit controls.
#include "game/sim/work/Work.h"

#include "game/sim/work/Distribute.h"

COrder::COrder(const char16_t* name, uint32_t defaultCountLimit)
    : CTaskKeyed(name, defaultCountLimit), m_Visitor(*this)
{}

COrder::~COrder()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void COrder::OnCreate()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CTaskKeyed::OnCreate();
    AttachEmbeddedComponents(*this, {&m_OwnSet}, m_Attached);
}

void COrder::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CTaskKeyed::Destroy();
}

uint8_t COrder::GetWorkerLimit(uint16_t id)
{
    return GetShare(id);
}

uint32_t COrder::UpdateOrder(uint16_t)
{
    return 0;
}

uint8_t COrder::OrderShare(uint16_t)
{
    return 0;
}

uint32_t COrder::UpdateOrderAndDistribute(uint16_t)
{
    return 0;
}

uint32_t COrder::GetLimit(uint16_t row) const
{
    return row < m_Limit.size() ? m_Limit[row] : 0u;
}

bool COrder::SetLimit(uint16_t row, uint32_t limit)
{
    if (row >= m_Limit.size())
        return false;
    m_Limit[row] = limit;
    return true;
}

void COrder::VisitInstance(uint16_t) {}

void COrder::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CTaskKeyed::OnEvent(code, payload, argument);
}

bool COrder::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CTaskKeyed::OnInstanceMessage(id, code, argument, second);
}

void COrder::GetDebugText(uint16_t id, std::u16string& text)
{
    CTaskKeyed::GetDebugText(id, text);
}

CEntityTrait* COrder::LimitTrait()
{
    return nullptr;
}

CEntityTrait* COrder::ProblemTrait()
{
    return nullptr;
}

const std::vector<CTask*>& CEntityOrderCraft::GetTaskTypes()
{
    return KeptTaskTypes<CEntityTaskCraft>(m_Types);
}

const std::vector<CTask*>& CEntityOrderFish::GetTaskTypes()
{
    return KeptTaskTypes<CEntityTaskFish>(m_Types);
}
