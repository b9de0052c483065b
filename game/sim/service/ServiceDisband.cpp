#include "game/sim/service/ServiceDisband.h"

#include "game/entity/GameMessages.h"
#include "game/sim/creature/Constitution.h"

CComponentDisband::CComponentDisband()
    : CComponentService(u"Disband", kComponentKindDisband, GetComponentKindCategory(kComponentKindDisband))
{
    ScaleProperty().Set(kDefaultDisbandShare);
}

CComponentDisband::~CComponentDisband() = default;

void CComponentDisband::OnEvent(uint32_t code, void* payload)
{
    // A read starts from clear flags: they come back with the instances' 42.
    if (code == kGameMessageCreate || code == kGameMessageRead)
    {
        CEntity* owner = GetOwnerEntity();
        m_Flags.assign(owner != nullptr ? owner->GetCountLimit() : 0u, 0);
    }
    else if (code == kGameMessageClear)
        m_Flags.clear();
    CComponentService::OnEvent(code, payload);
}

bool CComponentDisband::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
    case kInstanceMessageDestroyed:
    case kInstanceMessageDisbandWithdrawn:
        SetFlag(id, false);
        break;
    case kInstanceMessageLoaded:
        // Only a disband request puts a constitution in the removing state, and withdrawing it
        // takes it out again: the saved state tells which instances were asked to go.
        if (auto* constitution = FindComponentAs<CComponentConstitution>(GetOwnerEntity(), kComponentKindConstitution))
            SetFlag(id, constitution->GetState(id) == kConstitutionRemoving);
        break;
    default:
        break;
    }
    return CComponentService::OnInstanceMessage(id, code, argument, second);
}

bool CComponentDisband::IsUsable(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    return owner != nullptr && owner->IsInstanceLive(id) && IsDisbandRequested(id);
}

bool CComponentDisband::IsDisbandRequested(uint16_t id) const
{
    return id < m_Flags.size() && m_Flags[id] != 0;
}

void CComponentDisband::RequestDisband(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    if (id != kNoInstanceId)
    {
        if (!owner->IsInstanceLive(id) || id >= m_Flags.size() || m_Flags[id] != 0)
            return;
        m_Flags[id] = 1;
    }
    CEntity::Send(*owner, id, kInstanceMessageDisband, kNoInstanceHandle, 0);
}

void CComponentDisband::CancelDisband(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !IsDisbandRequested(id) || !owner->IsInstanceLive(id))
        return;
    m_Flags[id] = 0;
    CEntity::Send(*owner, id, kInstanceMessageDisbandWithdrawn, kNoInstanceHandle, 0);
}

float CComponentDisband::GetDisbandShare() const
{
    return const_cast<CComponentDisband*>(this)->GetScale();
}

void CComponentDisband::SetFlag(uint16_t id, bool on)
{
    if (id < m_Flags.size())
        m_Flags[id] = on ? 1 : 0;
}
