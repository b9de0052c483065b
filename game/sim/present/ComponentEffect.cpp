#include "game/sim/present/ComponentEffect.h"

#include "engine/core/Node.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityBase.h"
#include "game/entity/GameMessages.h"

#include <algorithm>

namespace
{
/// The step walk's copy of the active list, shared by every effect component: stopping an
/// effect may destroy instances (and so change the list being walked).
std::vector<uint16_t>& EffectWalkScratch()
{
    static std::vector<uint16_t> s_Scratch;
    return s_Scratch;
}

const std::vector<CHandle>& NoEffectNodes()
{
    static const std::vector<CHandle> s_None;
    return s_None;
}

/// Whether an effect node still plays: alive and not disabled.
bool IsEffectNodePlaying(const CHandle& handle)
{
    CNode* node = handle.As<CNode>();
    return handle.IsAlive() && node != nullptr && node->GetStateIndex() != kStateDisabled;
}
} // namespace

CComponentEffect::CComponentEffect() : CComponent(u"Component:Effect", kComponentKindEffect) {}

CComponentEffect::~CComponentEffect() = default;

void CComponentEffect::SetOwner(CNode* node)
{
    CComponent::SetOwner(node);
    m_Values.SetOwner(GetOwnerEntity());
}

void CComponentEffect::SizeRows()
{
    CEntity* owner = GetOwnerEntity();
    m_Nodes.clear();
    m_Nodes.resize(owner != nullptr ? owner->GetCountLimit() : 0);
}

void CComponentEffect::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
        m_Values.OnEvent(code, payload);
        m_Active.clear();
        m_Cursor = -1;
        SizeRows();
        break;
    case kGameMessageRead:
        // The playing nodes are not saved: after a load nothing plays.
        m_Values.OnEvent(code, payload);
        m_Active.clear();
        m_Cursor = -1;
        SizeRows();
        break;
    case kGameMessageClear:
        for (size_t id = 0; id < m_Nodes.size(); ++id)
            for (const CHandle& node : m_Nodes[id])
                DisableEffectNode(node);
        m_Values.OnEvent(code, payload);
        m_Active.clear();
        m_Cursor = -1;
        m_Nodes.clear();
        break;
    case kGameMessageWrite:
        m_Values.OnEvent(code, payload);
        break;
    case kGameMessageStep:
        StepActive();
        break;
    default:
        break;
    }
}

bool CComponentEffect::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    if (code == kInstanceMessageDestroyed)
        StopEffects(id);
    return true;
}

CHandle CComponentEffect::PlayEffect(uint16_t id, const CName& name, bool flags, float duration)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return CHandle();
    CNode* definition = owner->FindDefinition(id, CName(u"Effect"), name, GetNullHandle(), kSelectionRandom);
    return PlayEffectDefinition(id, definition, flags, duration);
}

CHandle CComponentEffect::PlayEffectDefinition(uint16_t, CNode*, bool, float)
{
    // Playback (pools, sounds) comes with the effect definitions; until then nothing plays.
    return CHandle();
}

void CComponentEffect::DisableEffectNode(const CHandle& handle)
{
    CNode* node = handle.As<CNode>();
    if (handle.IsAlive() && node != nullptr && node->GetStateIndex() != kStateDisabled)
        node->SetState(kStateDisabled);
}

void CComponentEffect::StopEffects(uint16_t id)
{
    if (id < m_Nodes.size())
    {
        // Disabling may run handlers that add effects: the list is taken out first.
        std::vector<CHandle> nodes = std::move(m_Nodes[id]);
        m_Nodes[id].clear();
        for (const CHandle& node : nodes)
            DisableEffectNode(node);
    }
    RemoveActive(id);
}

void CComponentEffect::AddEffectNode(uint16_t id, const CHandle& node)
{
    if (id >= m_Nodes.size() || !node.IsAlive())
        return;
    m_Nodes[id].push_back(node);
    AddActive(id);
}

const std::vector<CHandle>& CComponentEffect::GetEffectNodes(uint16_t id) const
{
    return id < m_Nodes.size() ? m_Nodes[id] : NoEffectNodes();
}

void CComponentEffect::AddActive(uint16_t id)
{
    const auto at = std::lower_bound(m_Active.begin(), m_Active.end(), id);
    if (at == m_Active.end() || *at != id)
        m_Active.insert(at, id);
}

void CComponentEffect::RemoveActive(uint16_t id)
{
    const auto at = std::lower_bound(m_Active.begin(), m_Active.end(), id);
    if (at != m_Active.end() && *at == id)
        m_Active.erase(at);
    // An instance still ahead of the cursor in the walk's copy is skipped by its own check.
}

void CComponentEffect::StepActive()
{
    if (m_Active.empty() || m_Cursor >= 0)
        return;
    std::vector<uint16_t>& scratch = EffectWalkScratch();
    // A nested walk (a handler stepping another entity) keeps its own copy.
    std::vector<uint16_t> own;
    std::vector<uint16_t>& copy = scratch.empty() ? scratch : own;
    copy = m_Active;
    for (m_Cursor = 0; static_cast<size_t>(m_Cursor) < copy.size(); ++m_Cursor)
    {
        const uint16_t id = copy[static_cast<size_t>(m_Cursor)];
        if (!std::binary_search(m_Active.begin(), m_Active.end(), id) || id >= m_Nodes.size())
            continue;
        std::vector<CHandle>& nodes = m_Nodes[id];
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                                   [](const CHandle& node) { return !IsEffectNodePlaying(node); }),
                    nodes.end());
        if (nodes.empty())
            RemoveActive(id);
    }
    m_Cursor = -1;
    copy.clear();
}

CComponentEffect* GetEntityEffect(CEntityBase& entity)
{
    return dynamic_cast<CComponentEffect*>(entity.GetComponentOfKind(kComponentKindEffect));
}

void CComponentEffect::UpdateInstance(uint16_t) {}
