#include "game/sim/faction/Culture.h"

CComponentCulture::CComponentCulture() : CComponent(u"Culture", 40) {}

void CComponentCulture::SetOwner(CNode* node)
{
    CComponent::SetOwner(node);
    m_Cultures.SetOwner(GetOwnerEntity());
}

CEntityCulture::~CEntityCulture()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityCulture::OnCreate()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntityTrait::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Distribution}, m_Attached);
}

void CEntityCulture::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CEntityTrait::Destroy();
}

void CComponentCulture::OnEvent(uint32_t code, void* payload)
{
    m_Cultures.OnEvent(code, payload);
}

bool CComponentCulture::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    if (code == kInstanceMessageCreated || code == kInstanceMessageDestroyed)
        m_Cultures.Set(id, kNoInstanceHandle);
    return true;
}

void CComponentCulture::SetCulture(uint16_t id, CEntityBase* culture)
{
    m_Cultures.Set(id, culture != nullptr ? MakeInstanceHandle(culture->GetEntityTypeId(), kNoInstanceId)
                                          : kNoInstanceHandle);
}
