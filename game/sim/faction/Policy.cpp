/*
 * Gives trait entries of the policy kind a panel of their own and keeps their values between 0 and
 * 1. The component holds no entries itself: it reads the rows of the owner's trait component and
 * changes them only through AddToEntry, so a clamp passes on effects like other changes. A fill
 * message walks the instance's row and sends the component an item message for each policy column;
 * ShowPolicyItem then takes a clone from the pool of the policy's definition. Without an owner
 * that has traits, nothing is clamped and no item is shown.
 */
#include "game/sim/faction/Policy.h"

#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kPolicyFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

CNode* PolicyChild(CNode* node, const char16_t* name)
{
    // A null node gives null, so lookups can be chained without a test at each step.
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The node a "Path" or "Reference" child stands for, else the child itself.
CNode* FollowedChild(CNode* node, const char16_t* name)
{
    CNode* child = PolicyChild(node, name);
    // The target is resolved on each call and may be null when the path leads to no node.
    if (auto* path = dynamic_cast<CPath*>(child))
        return path->ValueProperty().GetTargetNode().As<CNode>();
    return child;
}
}

F32X2 GetPolicyRange(CEntityTrait*)
{
    return F32X2{0.0f, 1.0f};
}

bool IsPolicyEntry(const CTraitEntry& entry)
{
    CEntityTrait* trait = CComponentTrait::GetTraitOf(entry);
    return trait != nullptr && trait->GetKind() == kEntityKindPolicy;
}

// ---- Policy entities --------------------------------------------------------------------------

CEntityPolicy::CEntityPolicy(const char16_t* name)
    : CEntityTrait(name), m_Default(u"Default", -FLT_MAX, FLT_MAX, 0.0f, kPolicyFlags),
      m_Attribute(u"Attribute", u"", kPolicyFlags), m_UIOrder(u"UIOrder", -FLT_MAX, FLT_MAX, 0.0f, kPolicyFlags)
{
    AddProperties({&m_Default, &m_Attribute, &m_UIOrder});
}

CEntityPolicy::~CEntityPolicy()
{
    // m_Default was added first, so removing down to it takes all three; it must stay first in the
    // list.
    RemovePropertiesDownTo(&m_Default);
}

bool CEntityPolicy::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The trait's own fill runs first. A panel without an F32x2 child named "Range" is left as it
    // is.
    const bool answer = CEntityTrait::OnInstanceMessage(id, code, argument, second);
    if (code == kInstanceMessageFillUi || code == kInstanceMessageFillPanel)
        if (auto* range = dynamic_cast<CF32x2*>(PolicyChild(MessageNode(second), u"Range")))
            range->ValueProperty().Set(GetPolicyRange(this));
    return answer;
}

// ---- Policy component -------------------------------------------------------------------------

CComponentPolicy::CComponentPolicy() : CComponent(u"Policy", 42) {}

void CComponentPolicy::SetOwner(CNode* node)
{
    auto* entity = dynamic_cast<CEntityBase*>(node);
    m_Traits = entity != nullptr ? GetTraitComponent(entity) : nullptr;
    CComponent::SetOwner(node);
}

void CComponentPolicy::ClampPolicies(CEntityBase& entity, uint16_t id)
{
    CComponentTrait* traits = GetTraitComponent(&entity);
    if (traits == nullptr)
        return;
    // The row is fetched anew on each pass and the entry copied, since AddToEntry can insert or
    // remove entries and move the row's storage.
    for (size_t column = 0; column < traits->GetRow(id).size(); ++column)
    {
        const CTraitEntry entry = traits->GetRow(id)[column];
        if (!IsPolicyEntry(entry))
            continue;
        const F32X2 range = GetPolicyRange(CComponentTrait::GetTraitOf(entry));
        // A value that is no number comes back as the range's low end.
        const float clamped = std::isnan(entry.value) ? range.x : std::min(std::max(entry.value, range.x), range.y);
        // Goes in as a difference: 1.3 is held to 1 and so changes by -0.3. A value in range gives
        // 0, on which AddToEntry returns at once.
        traits->AddToEntry(id, static_cast<int32_t>(column), clamped - entry.value);
    }
    if (CEntity* instances = entity.AsInstanceEntity())
        CEntity::RefreshPanels(*instances, id);
}

void CComponentPolicy::ClampPolicies(uint16_t id)
{
    if (GetOwner() != nullptr)
        ClampPolicies(*GetOwner(), id);
}

void CComponentPolicy::ShowPolicyItem(uint16_t id, int32_t column, CNode& holder)
{
    CEntity* owner = GetOwnerEntity();
    CComponentTrait* traits = owner != nullptr ? GetTraitComponent(owner) : nullptr;
    if (traits == nullptr || column < 0 || static_cast<size_t>(column) >= traits->GetRow(id).size())
        return;
    const CTraitEntry entry = traits->GetRow(id)[static_cast<size_t>(column)];
    if (!IsPolicyEntry(entry))
        return;
    // IsPolicyEntry has already resolved the handle to a trait, so the result is not null here.
    auto* policy = static_cast<CEntityTrait*>(CComponentTrait::GetTraitOf(entry));
    CNode* definition = policy->GetParent();
    auto* pool = dynamic_cast<CGroupClone*>(FollowedChild(definition, u"Pool"));
    if (pool == nullptr || definition == nullptr)
        return;
    pool->SetState(kStateEnabled);
    // Asked for by the definition's name and not by the column, which shifts when entries come and
    // go.
    const CHandle item = pool->AcquireByName(definition->GetNameKey());
    CNode* node = item.As<CNode>();
    if (node == nullptr)
        return;
    node->SetSortKey(entry.value);
    BindEntityPanel(*policy, kNoInstanceId, pool, item, holder.GetHandle(), CHandle());
    if (auto* main = dynamic_cast<CF32*>(PolicyChild(node, u"Main")))
        if (auto* order = dynamic_cast<CEntityPolicy*>(policy))
            main->ValueProperty().Set(order->GetUIOrder());
}

bool CComponentPolicy::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Only the panel messages carry a panel node in their second word: 40's holds a placement.
    const bool panelMessage = code == kInstanceMessageFillUi || code == kInstanceMessageFillPanel ||
                              code == kInstanceMessagePanelUnbound || code == kTraitMessageItem;
    if (!panelMessage)
        return true;
    CNode* panel = MessageNode(second);
    CNode* section = PolicyChild(panel, GetTypeName());
    switch (code)
    {
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
    {
        CNode* holder = FollowedChild(section, u"Holder");
        CComponentTrait* traits = GetOwner() != nullptr ? GetTraitComponent(GetOwner()) : nullptr;
        if (holder != nullptr && traits != nullptr)
            for (size_t column = 0; column < traits->GetRow(id).size(); ++column)
                if (IsPolicyEntry(traits->GetRow(id)[column]))
                    OnInstanceMessage(id, kTraitMessageItem, static_cast<uint32_t>(column), second);
        // The section is enabled even when the instance has no policy to list.
        if (section != nullptr)
            section->SetState(kStateEnabled);
        return true;
    }
    case kInstanceMessagePanelUnbound:
        ResetPanelValue(PolicyChild(section, u"Holder"));
        return true;
    case kTraitMessageItem:
        if (CNode* holder = FollowedChild(section, u"Holder"))
            ShowPolicyItem(id, static_cast<int32_t>(argument), *holder);
        return true;
    default:
        return true;
    }
}
