/*
 * Shows an instance, or the entity as a whole, as a portrait on a panel. Create and read events
 * look up one pool for each layout. A UI fill binds an item from those pools into the panel's
 * holder children and then fills the panel's own "Portrait" child, while a panel fill does only
 * the second step. The colour and the texture of each layer come from definitions at the time of
 * filling, so nothing is stored per instance. Nodes can disappear during these calls, which is why
 * handles are tested again between steps.
 */
#include "game/sim/creature/ComponentPortrait.h"

#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityText.h"
#include "game/sim/creature/InstanceUtil.h"

namespace
{
constexpr uint32_t kPortraitComponentKind = 48;
constexpr uint32_t kFactionLinkKind = 46;
constexpr int32_t kTraitFamily = 5;

struct CLayout
{
    const char16_t* templateName;
    const char16_t* holderName;
};
// The order of GetTemplate's layouts.
constexpr CLayout kLayouts[CComponentPortrait::kLayoutCount] = {
    {u"Portrait", u"PortraitHolder"},
    {u"PortraitExtended", u"PortraitExtendedHolder"},
    {u"PortraitCompact", u"PortraitCompactHolder"},
};

CNode* Child(CNode& node, const char16_t* name)
{
    return node.FindChild(CName(name)).As<CNode>();
}
}

CComponentPortrait::CComponentPortrait() : CComponent(u"Component:Portrait", kPortraitComponentKind) {}

CGroupClone* CComponentPortrait::GetPortraitPool()
{
    // Index 0 is the plain "Portrait" layout. Null when its template was not found or no longer
    // exists.
    return m_Templates[0].As<CGroupClone>();
}

void CComponentPortrait::FindTemplates()
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    for (uint32_t layout = 0; layout < kLayoutCount; ++layout)
    {
        // Templates still alive are kept, so a read after a create looks up only those that are
        // missing or gone.
        if (m_Templates[layout].IsAlive())
            continue;
        CNode* found = owner->FindDefinition(kNoInstanceId, CName(u"Pool"), CName(kLayouts[layout].templateName),
                                             GetDefinitionType(u"Group:Clone"), kSelectionRandom);
        // An empty handle makes BindLayouts skip this layout until a later create or read event
        // finds a template.
        m_Templates[layout] = found != nullptr ? found->GetHandle() : CHandle();
    }
}

void CComponentPortrait::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageRead:
        FindTemplates();
        break;
    // These instance message codes also arrive as entity events. The payload becomes the message's
    // second word, so the same handling runs with kNoInstanceId in place of an id.
    case kInstanceMessageFillUi:
    case kInstanceMessagePanelUnbound:
    case kInstanceMessageFillPanel:
        // The entity as a whole shows a portrait too (in lists of entities).
        OnInstanceMessage(kNoInstanceId, code, kNoInstanceHandle, MessageWordOf(payload));
        break;
    default:
        break;
    }
}

// The result goes to FindDefinition as its selection argument, so it is either a fraction taken
// from the panel or the stable selection constant.
float CComponentPortrait::GetFraction(CNode& panel)
{
    CEntity* owner = GetOwnerEntity();
    // Trait-like entities show the variant their value on the panel reaches; everything else a
    // variant that stays with the instance.
    if (owner != nullptr && owner->GetFamily() == kTraitFamily)
        return owner->GetTextFraction(panel);
    return kSelectionStable;
}

void CComponentPortrait::BindLayouts(uint16_t id, CNode& panel)
{
    // Used below without a null test: the caller must have made sure that there is an owner, as
    // the UI fill branch does.
    CEntity* owner = GetOwnerEntity();
    const CHandle keep(panel.GetHandle());
    for (uint32_t layout = 0; layout < kLayoutCount && keep.IsAlive(); ++layout)
    {
        CGroupClone* pool = m_Templates[layout].As<CGroupClone>();
        CNode* holder = Child(panel, kLayouts[layout].holderName);
        // A layout needs both its pool and its holder. Panels may offer just some of the holders,
        // and the others are passed over.
        if (pool == nullptr || holder == nullptr)
            continue;
        const CHandle holderHandle(holder->GetHandle());
        const CHandle item =
            CEntity::BindPoolPanelAt(*owner, id, pool, static_cast<int32_t>(owner->GetInstanceHandle(id)),
                                     GetPanelSet(&panel, false), holderHandle);
        // Item and holder are each resolved again from their handles, since either may be gone
        // once the binding returns.
        if (CNode* node = item.As<CNode>())
            node->SetState(kStateEnabled);
        if (CNode* node = holderHandle.As<CNode>())
            node->SetState(kStateEnabled);
    }
    if (!keep.IsAlive())
        return;
    // Only a panel with a "Portrait" child of its own passes the instance on: the node "Main"
    // beside it, found through the parent, gets the instance handle as its tag.
    if (Child(panel, u"Portrait") != nullptr)
        if (CNode* parent = panel.GetParent())
            if (CNode* main = Child(*parent, u"Main"))
                main->SetTag(static_cast<int32_t>(owner->GetInstanceHandle(id)));
    if (CNode* tooltip = Child(panel, u"Tooltip"))
        SetPanelCallback(*owner, id, tooltip->GetHandle(), &EntityTooltipCallback);
}

void CComponentPortrait::FillPortrait(uint16_t id, CNode& panel)
{
    CEntity* owner = GetOwnerEntity();
    CNode* portrait = Child(panel, u"Portrait");
    if (owner == nullptr || portrait == nullptr)
        return;
    const CHandle keep(portrait->GetHandle());
    portrait->SetState(kStateEnabled);
    // Taken once and used for the owner's colour and the texture layers alike, so they are
    // selected by the same value.
    const float fraction = GetFraction(panel);

    const CName category(u"Portrait");
    // The colour is looked for in three steps: the instance's own definition, then that of its
    // linked group, then white.
    CNode* color = owner->FindDefinition(id, category, CName(u"Color"), GetDefinitionType(u"F32x3"), fraction);
    if (color == nullptr && id != kNoInstanceId)
        if (auto* link = dynamic_cast<CInstanceGroupLink*>(owner->GetComponentOfKind(kFactionLinkKind)))
        {
            // Without a colour of its own an instance wears its faction's.
            const uint32_t group = link->GetGroup(id);
            // The group handle names both an entity and an instance in it, so the colour is looked
            // up for that one faction instance.
            if (CEntity* faction = IsInstanceHandle(group) ? ResolveInstanceEntity(group) : nullptr)
                color = faction->FindDefinition(HandleInstanceId(group), category, CName(u"Color"),
                                                GetDefinitionType(u"F32x3"), kSelectionStable);
        }
    F32X3 rgb{1.0f, 1.0f, 1.0f};
    // A failed read may have changed part of the value, so white is set again as a whole.
    if (color != nullptr && !GetUiF32X3(*color, rgb))
        rgb = F32X3{1.0f, 1.0f, 1.0f};
    if (!keep.IsAlive())
        return;
    if (CNode* target = Child(*portrait, u"Color"))
    {
        SetUiF32X3(*target, rgb);
        target->SetState(kStateEnabled);
    }

    const CHandle& stringType = FindNodeType(CName(u"String"));
    // Iterating over a copy of the child handles keeps the loop valid if the portrait's children
    // change on the way.
    const std::vector<CHandle> layers = portrait->GetChildren();
    for (const CHandle& handle : layers)
    {
        CNode* layer = handle.As<CNode>();
        if (layer == nullptr || !keep.IsAlive() || layer->GetTypeHandle().Get() != stringType.Get())
            continue;
        // The layer's own name is the key: a layer called "Hair" would get the texture defined as
        // "Hair" under "Portrait". A new layer therefore needs a definition of the same name, not
        // a change here.
        CNode* texture =
            owner->FindDefinition(id, category, layer->GetNameKey(), GetDefinitionType(u"Texture2"), fraction);
        // The lookup may have cost the layer its life, so its pointer is used again only after
        // this test.
        if (!handle.IsAlive())
            continue;
        if (texture != nullptr)
        {
            layer->SetState(kStateEnabled);
            SetUiText(*layer, texture->GetPathText());
        }
        else
        {
            // Without a texture the old path is emptied and the layer disabled, so a panel filled
            // earlier for another instance does not keep showing that picture.
            SetUiText(*layer, u"");
            layer->SetState(kStateDisabled);
        }
    }
}

void CComponentPortrait::Unbind(CNode& panel)
{
    const CHandle keep(panel.GetHandle());
    if (CNode* tooltip = Child(panel, u"Tooltip"))
        ClearPanelCallback(tooltip->GetHandle());
    if (!keep.IsAlive())
        return;
    if (CNode* holder = Child(panel, u"PortraitHolder"))
    {
        holder->SetState(kStateDisabled);
        UnbindMainPanels(holder);
    }
    // The two other holders are reset instead of being disabled and unbound. The panel is tested
    // before each one, because resetting the first may remove it.
    for (const char16_t* name : {u"PortraitExtendedHolder", u"PortraitCompactHolder"})
        if (CNode* holder = keep.IsAlive() ? Child(panel, name) : nullptr)
            ResetPanelValue(holder);
}

bool CComponentPortrait::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second)
{
    CNode* panel = MessageNode(second);
    switch (code)
    {
    // No portrait data is kept for an instance, so a new age stage needs nothing but a refresh of
    // its panels.
    case kInstanceMessageAgeStage:
        RefreshPanels(id);
        break;
    case kInstanceMessageFillUi:
        if (panel != nullptr && GetOwnerEntity() != nullptr)
        {
            const CHandle keep(panel->GetHandle());
            BindLayouts(id, *panel);
            // Binding may have removed the panel, and the filling then has nothing to work on.
            if (keep.IsAlive())
                FillPortrait(id, *panel);
        }
        break;
    case kInstanceMessageFillPanel:
        if (panel != nullptr)
            FillPortrait(id, *panel);
        break;
    case kInstanceMessagePanelUnbound:
        if (panel != nullptr)
            Unbind(*panel);
        break;
    default:
        break;
    }
    return true;
}
