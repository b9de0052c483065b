#include "game/entity/Entity.h"

CEntity::CEntity(const char16_t* name) : CNode(name)
{
}

CEntity::~CEntity()
{
    Unlist();
}

void CEntity::OnCreate()
{
    CNode::OnCreate();
    if (!m_Listed)
    {
        RegisterGameEntity(GetHandle(), this);
        m_Listed = true;
    }
}

void CEntity::Destroy()
{
    Unlist();
    CNode::Destroy();
}

void CEntity::OnEntityEvent(uint32_t, void*)
{
}

void CEntity::Unlist()
{
    if (!m_Listed)
        return;
    m_Listed = false;
    UnregisterGameEntity(GetHandle());
}
