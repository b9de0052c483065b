#include "game/sim/creature/ComponentUI.h"

#include "engine/core/Node.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/Panels.h"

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
    CEntity* owner = GetOwnerEntity();
    if (m_Pool.IsAlive() || owner == nullptr)
        return;
    CNode* pool = owner->FindDefinition(kNoInstanceId, CName(u"Pool"), CName(u"UI"), GetDefinitionType(u"Group:Clone"),
                                        kSelectionRandom);
    m_Pool = pool != nullptr ? pool->GetHandle() : CHandle();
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
    CEntity* owner = GetOwnerEntity();
    const CHandle marker = pool->AcquireByName(CName());
    CNode* node = marker.As<CNode>();
    if (node == nullptr || owner == nullptr)
        return;
    m_Markers.Set(id, marker);
    SetPanelHandle(*node, owner->GetInstanceHandle(id));
    if (CNode* sheet = node->FindChild(CName(u"Property")).As<CNode>())
        CEntity::BindPanel(*owner, id, sheet->GetHandle());
    if (CNode* alive = marker.As<CNode>())
        alive->SetState(kStateEnabled);
}

void CComponentUI::ReturnMarker(uint16_t id)
{
    const CHandle marker = m_Markers.Get(id);
    CNode* node = marker.As<CNode>();
    if (node == nullptr)
        return;
    CEntity* owner = GetOwnerEntity();
    if (CNode* sheet = node->FindChild(CName(u"Property")).As<CNode>(); sheet != nullptr && owner != nullptr)
        CEntity::UnbindPanel(*owner, id, sheet->GetHandle());
    if (CNode* alive = marker.As<CNode>())
        SetPanelHandle(*alive, kNoInstanceHandle);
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
