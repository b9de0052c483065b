#include "game/sim/creature/ComponentUI.h"

#include "engine/core/Node.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/Entity.h"

#include <cfloat>

CComponentUI::CComponentUI()
    : CComponent(u"Component:UI", 11),
      m_UiOffset(u"UIOffset", -FLT_MAX, FLT_MAX, 0.5f, PropertyFlagCopied | PropertyFlagSaved),
      m_UiDistanceRange(u"UIDistanceRange", 0.0f, FLT_MAX, F32X2{0.0f, 0.0f}, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_UiOffset, &m_UiDistanceRange});
}

void CComponentUI::SetOwner(CNode* node)
{
    CComponent::SetOwner(node);
    m_Markers.SetOwner(GetOwnerEntity());
}

void CComponentUI::FindPool()
{
    if (m_Pool.IsAlive())
        return;
    m_Pool.Release();
}

void CComponentUI::OnEvent(uint32_t code, void*)
{
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageRead:
        m_Markers.OnEvent(code);
        FindPool();
        break;
    case kGameMessageClear:
        m_Markers.OnEvent(code);
        break;
    default:
        break;
    }
}

void CComponentUI::TakeMarker(uint16_t id)
{
    CGroupClone* pool = m_Pool.As<CGroupClone>();
    if (pool == nullptr || id >= m_Markers.Size())
        return;
    // One marker per instance: a second 54 keeps the one it has.
    if (m_Markers.Get(id).IsAlive())
        return;
    CHandle marker = pool->AcquireByName(CName());
    CNode* node = marker.As<CNode>();
    if (node == nullptr)
        return;
    m_Markers.Set(id, marker);
    if (CEntity* owner = GetOwnerEntity())
        node->SetTag(static_cast<int32_t>(owner->GetInstanceHandle(id)));
    node->SetState(kStateEnabled);
}

void CComponentUI::ReturnMarker(uint16_t id)
{
    CHandle marker = m_Markers.Get(id);
    if (!marker.IsAlive())
        return;
    CGroupClone::Release(m_Pool.As<CGroupClone>(), marker);
    m_Markers.Set(id, CHandle());
}

bool CComponentUI::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    if (code == kInstanceMessageMarkerShown)
        TakeMarker(id);
    else if (code == kInstanceMessageMarkerRemoved || code == kInstanceMessageDestroyed)
        ReturnMarker(id);
    return m_Markers.OnInstanceMessage(id, code);
}
