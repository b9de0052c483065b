#include "engine/core/Log.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"

// ---- CComponentStorageDeliveryBase ----------------------------------------------------------------

CComponentStorageDeliveryBase::CComponentStorageDeliveryBase(const char16_t* typeName, uint32_t kind)
    : CComponentStorageSelection(typeName, kind)
{
}

void CComponentStorageDeliveryBase::OnEvent(uint32_t code, void* payload)
{
    CComponentStorageSelection::OnEvent(code, payload);
}

float CComponentStorageDeliveryBase::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    return CComponentStorageSelection::GetScore(id, requester, requesterRow);
}

void CComponentStorageDeliveryBase::ClearRequestedResource(uint16_t id)
{
    StoreRequest(id, kNoInstanceHandle);
}

void CComponentStorageDeliveryBase::SetRequestedResource(uint16_t id, uint32_t handle)
{
    StoreRequest(id, handle);
}

uint32_t CComponentStorageDeliveryBase::GetRequestedResource(uint16_t id) const
{
    return id < m_Requested.size() ? m_Requested[id] : kNoInstanceHandle;
}

void CComponentStorageDeliveryBase::RebuildStorableResources()
{
}

void CComponentStorageDeliveryBase::StoreRequest(uint16_t id, uint32_t handle)
{
    if (id < m_Requested.size())
        m_Requested[id] = handle;
}

// ---- CComponentStorageDelivery --------------------------------------------------------------------

bool CComponentStorageDelivery::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CComponentStorageDeliveryBase::OnInstanceMessage(id, code, argument, second);
}

void CComponentStorageDelivery::SetRequestedResource(uint16_t id, uint32_t handle)
{
    CComponentStorageDeliveryBase::SetRequestedResource(id, handle);
}

void CComponentStorageDelivery::UpdateSupplyTasks(uint16_t)
{
}

float CComponentStorageDelivery::DecreaseAmount(uint16_t id, float amount)
{
    return CComponentStorageDeliveryBase::DecreaseAmount(id, amount);
}

bool CComponentStorageDelivery::CanAccept(uint16_t id, CEntityResource* resource)
{
    return CComponentStorageDeliveryBase::CanAccept(id, resource);
}

bool CComponentStorageDelivery::AllowsSourceFor(uint16_t id, CEntity* taker, uint16_t takerRow)
{
    return CComponentStorageDeliveryBase::AllowsSourceFor(id, taker, takerRow);
}

// ---- CComponentStorageInventory -------------------------------------------------------------------

CComponentStorageInventory::CComponentStorageInventory() : CComponentStorageSelection(u"Storage", kComponentKindStorage)
{
}

void CComponentStorageInventory::OnEvent(uint32_t code, void* payload)
{
    CComponentStorageSelection::OnEvent(code, payload);
}

bool CComponentStorageInventory::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CComponentStorageSelection::OnInstanceMessage(id, code, argument, second);
}

float CComponentStorageInventory::GetWeightCapacity(uint16_t id, CEntityResource* resource)
{
    return CComponentStorageSelection::GetWeightCapacity(id, resource);
}

float CComponentStorageInventory::GetFillFraction(uint16_t id)
{
    return CComponentStorageSelection::GetFillFraction(id);
}

float CComponentStorageInventory::AddResource(uint16_t id, float amount, float decay)
{
    return CComponentStorageSelection::AddResource(id, amount, decay);
}

float CComponentStorageInventory::DecreaseAmount(uint16_t id, float amount)
{
    return CComponentStorageSelection::DecreaseAmount(id, amount);
}

void CComponentStorageInventory::DecayStoredGoods(uint16_t id)
{
    CComponentStorageSelection::DecayStoredGoods(id);
}

bool CComponentStorageInventory::CanAccept(uint16_t id, CEntityResource* resource)
{
    return CComponentStorageSelection::CanAccept(id, resource);
}

bool CComponentStorageInventory::AllowsSourceFor(uint16_t id, CEntity* taker, uint16_t takerRow)
{
    return CComponentStorageSelection::AllowsSourceFor(id, taker, takerRow);
}

void CComponentStorageInventory::UpdateVisual(uint16_t id)
{
    CComponentStorageSelection::UpdateVisual(id);
}

void CComponentStorageInventory::UpdateSources(uint16_t)
{
}

void CComponentStorageInventory::SetRequestedResource(uint16_t id, uint32_t handle)
{
    if (id < m_Requested.size())
        m_Requested[id] = handle;
}

void CComponentStorageInventory::ClearRequestedResource(uint16_t id)
{
    SetRequestedResource(id, kNoInstanceHandle);
}

uint32_t CComponentStorageInventory::GetRequestedResource(uint16_t id) const
{
    return id < m_Requested.size() ? m_Requested[id] : kNoInstanceHandle;
}

bool CComponentStorageInventory::SetPercent(uint16_t id, float percent)
{
    if (id >= m_Percents.size() || !std::isfinite(percent))
        return false;
    m_Percents[id] = std::clamp(percent, 0.1f, 1.0f);
    return true;
}

float CComponentStorageInventory::GetPercent(uint16_t id) const
{
    return id < m_Percents.size() ? m_Percents[id] : 1.0f;
}

void CComponentStorageInventory::SetLocked(uint16_t id, bool locked)
{
    if (id < m_Locks.size())
        m_Locks[id] = locked ? 1 : 0;
}

bool CComponentStorageInventory::IsLocked(uint16_t id) const
{
    return id < m_Locks.size() && (m_Locks[id] & 1) != 0;
}

void CComponentStorageInventory::RebuildStorableResources()
{
}

void CComponentStorageInventory::OnUsable(uint16_t)
{
}

void CComponentStorageInventory::FillInventoryPanel(uint16_t, CNode*, bool)
{
}
