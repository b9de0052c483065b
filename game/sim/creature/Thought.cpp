#include "game/sim/creature/Thought.h"

#include "engine/core/ChangeStamp.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/Entity.h"
#include "game/entity/Panels.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"

#include <string>
#include <unordered_map>

namespace
{
/// The "UIGroup" option of thoughts that are never listed.
constexpr uint32_t kThoughtHiddenGroup = 1;

/// What each thought pool shows last, by pool node.
std::unordered_map<const CNode*, CThoughtListRecord> g_ThoughtRecords;

CNode* ChildOf(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The "Pool" of the panel's "Thought" section; null when the panel has none.
CGroupClone* ThoughtPool(CNode* panel)
{
    return dynamic_cast<CGroupClone*>(ChildOf(ChildOf(panel, u"Thought"), u"Pool"));
}
} // namespace

const CThoughtListRecord* FindThoughtListRecord(const CNode& pool)
{
    auto found = g_ThoughtRecords.find(&pool);
    if (found == g_ThoughtRecords.end())
        return nullptr;
    if (found->second.pool.As<CNode>() != &pool)
    {
        g_ThoughtRecords.erase(found);
        return nullptr;
    }
    return &found->second;
}

CComponentThought::CComponentThought() : CComponent(u"Thought", kComponentKindThought)
{
    VersionProperty().Set(kThoughtVersion);
}

CComponentTrait* CComponentThought::Traits() const
{
    CEntityBase* owner = GetOwner();
    return owner != nullptr ? GetTraitComponent(owner) : nullptr;
}

void CComponentThought::ListEntry(uint16_t id, uint32_t n, CGroupClone& pool, CNode* panel)
{
    CComponentTrait* traits = Traits();
    CEntity* owner = GetOwnerEntity();
    if (traits == nullptr || owner == nullptr)
        return;
    const std::vector<CTraitEntry>& row = traits->GetRow(id);
    if (n >= row.size())
        return;
    const CTraitEntry entry = row[n];
    auto* thought = dynamic_cast<CEntityThought*>(CComponentTrait::GetTraitOf(entry));
    if (thought == nullptr || thought->UiGroupProperty().GetIndex() == kThoughtHiddenGroup)
        return;
    // The row is named after the thought's definition, the folder the entity stands in.
    CNode* definition = thought->GetParent();
    if (definition == nullptr)
        return;
    const CName name = definition->GetNameKey();
    // Not above the threshold (a value that is not a number never is): its row goes, if shown.
    if (!(entry.value > thought->UIThresholdProperty().Get()))
    {
        CNode* item = pool.FindChild(name).As<CNode>();
        if (item != nullptr && item->GetStateIndex() != kStateDisabled)
            UnbindEntityPanel(item->GetHandle());
        return;
    }
    pool.SetState(kStateEnabled);
    g_ThoughtRecords[&pool] = {pool.GetHandle(), owner->GetInstanceHandle(id), entry.key, entry.value};
    const CHandle item = pool.AcquireByName(name);
    if (!item.IsAlive())
        return;
    BindEntityPanel(*thought, kNoInstanceId, &pool, item, GetPanelSet(panel, false), CHandle());
}

bool CComponentThought::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CNode* panel = MessageNode(second);
    switch (code)
    {
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
    {
        CGroupClone* pool = ThoughtPool(panel);
        CComponentTrait* traits = Traits();
        if (pool == nullptr || traits == nullptr)
            return true;
        const CHandle keepPool(pool->GetHandle());
        const CHandle keepPanel(panel->GetHandle());
        pool->SetState(kStateEnabled);
        // Rows touched from here on stay; the others are let go at the end.
        const uint64_t stamp = NextChangeStamp();
        // Binding a row may send messages that change the entries: count them each time.
        for (uint32_t n = 0; keepPool.IsAlive() && keepPanel.IsAlive() && n < traits->GetRow(id).size(); ++n)
        {
            ListEntry(id, n, *pool, panel);
            traits = Traits();
            if (traits == nullptr)
                break;
        }
        if (keepPool.IsAlive())
            UnbindPoolPanelsFrom(pool, stamp);
        return true;
    }
    case kThoughtMessageEntry:
        if (CGroupClone* pool = ThoughtPool(panel))
            ListEntry(id, argument, *pool, panel);
        return true;
    case kInstanceMessagePanelUnbound:
        if (CGroupClone* pool = ThoughtPool(panel))
            UnbindPoolPanelsFrom(pool, 0);
        return true;
    default:
        return true;
    }
}
