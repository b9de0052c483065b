#include "game/sim/faction/City.h"

CEntityCity::CEntityCity(const char16_t* name) : CEntity(name, kCityCountLimit)
{
}

CEntityCity::~CEntityCity()
{
    Detach();
}

std::vector<CComponent*> CEntityCity::GetEmbedded()
{
    return {&m_Location, &m_Container, &m_Tx, &m_PropertyGroup, &m_Portrait};
}

void CEntityCity::Attach()
{
    Detach();
    AttachEmbeddedComponents(*this, GetEmbedded(), m_Attached);
}

void CEntityCity::Detach()
{
    // The attachment order puts the location first; it leaves first too, the portrait and the
    // panels last.
    for (CComponent* component : m_Attached)
        if (component->GetOwner() == this)
            component->SetOwner(nullptr);
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityCity::OnCreate()
{
    CEntity::OnCreate();
    Attach();
}

void CEntityCity::Destroy()
{
    Detach();
    CEntity::Destroy();
}

bool CEntityCity::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // A refusal by a component already stopped the message in the default handling; the city
    // keeps the instance all the same.
    CEntity::OnInstanceMessage(id, code, argument, second);
    return true;
}
