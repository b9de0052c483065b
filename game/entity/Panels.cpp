// Panels: binding panels to instances, the pool panels, the single panels, the change callbacks
// and the tooltips. Every message handler may destroy nodes or instances, or bind and unbind
// panels, so loops walk copies of their lists (or go on after the item last visited) and hold
// handles, never raw pointers, across a message.
#include "game/entity/Panels.h"

#include "engine/core/NodePath.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/StringFormat.h"
#include "engine/core/NodeType.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/nodes/value/Set.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/MessageLoop.h"

#include <algorithm>
#include <typeinfo>

namespace
{
// While this is null, FillPortraitPanels reads the UI group from the instance's own entity. Once
// set, the source picks the entity whose UI group counts, and a null answer drops the instance
// from the list.
PanelListingSource g_ListingSource = nullptr;

/// The "UIGroup" option that keeps an entity out of the lists.
constexpr uint32_t kUiGroupUnlisted = 3;
/// The kind of `Component:Portrait`.
constexpr uint32_t kComponentKindPortrait = 48;

// Null passes through, so the result of a failed lookup can be handed in unchecked; a missing
// child also gives null.
CNode* ChildNode(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The handle a change callback's word holds (0: none).
uint32_t WordHandle(void* word)
{
    // The word is narrowed to 32 bits. SetPanelHandle and SetPanelCallback write it from 32-bit
    // handles, so nothing is lost on a 64-bit platform.
    const auto value = reinterpret_cast<uintptr_t>(word);
    return value == 0 ? kNoInstanceHandle : static_cast<uint32_t>(value);
}

CComponentPropertyGroup* PropertyGroupOf(CEntity& entity)
{
    // Asked at every refresh: an exact class test, where a cast would search the hierarchy.
    CComponent* component = entity.GetComponentOfKind(kComponentKindPropertyGroup);
    // The exact type match is what makes the static_cast valid; an object of a derived class would
    // yield null here.
    return component != nullptr && typeid(*component) == typeid(CComponentPropertyGroup)
               ? static_cast<CComponentPropertyGroup*>(component)
               : nullptr;
}

/// Walks an instance's sheets in list order while the messages sent for them may bind and
/// unbind others: after each sheet the walk goes on from the first sheet ordered after it in the
/// list as it is then, so no sheet is visited twice and the list is never copied. The group is
/// asked for again at each step, as a handler may take it away.
template <class TVisit>
void ForEachSheet(CEntity& entity, uint16_t id, TVisit&& visit)
{
    // Tested before each step, because the visit of the previous sheet may have destroyed the
    // entity.
    CEntityLoopGuard guard(&entity);
    CHandle current;
    while (guard.alive)
    {
        // Group and list are fetched anew on each round: the visit may have removed the group or
        // reallocated the vector, so a reference from the round before could dangle.
        CComponentPropertyGroup* group = PropertyGroupOf(entity);
        if (group == nullptr)
            return;
        const std::vector<CHandle>& sheets = group->GetSheets(id);
        size_t next = 0;
        if (!current.IsNull())
        {
            // Relies on the list being sorted by handle. With sheets A, B, C and B just visited,
            // the bound finds B at index 1 and steps on to C. Had the visit removed B, the bound
            // would land on C itself, and no step is taken. A sheet inserted before B in the
            // meantime is left out of this walk.
            next = LowerBoundHandle(sheets, current);
            if (next < sheets.size() && sheets[next] == current)
                ++next;
        }
        if (next >= sheets.size())
            return;
        // Stored even when the node behind it is dead, so that the walk moves past stale entries
        // instead of finding the same one again.
        current = sheets[next];
        if (CNode* node = current.As<CNode>())
            visit(node);
    }
}

/// The `Value` reference of a Path node, or the target reference of a Reference node.
CPropertyReference* TargetProperty(CNode* node)
{
    if (node == nullptr)
        return nullptr;
    // A Reference node answers with its own target property, even if it also has a property named
    // Value.
    if (auto* reference = dynamic_cast<CReference*>(node))
        return &reference->ReferenceNodeProperty();
    CProperty* value = node->FindProperty(CName(u"Value")).As<CProperty>();
    // The type tag is checked first because the static_cast below does no check of its own.
    if (value != nullptr && value->GetType() == ValueTypeReference)
        return static_cast<CPropertyReference*>(value);
    return nullptr;
}

/// The node a Reference or Path node points at now; the null holder when none.
CHandle TargetOf(CNode* node)
{
    // A null node is fine: the cast gives null, TargetProperty gives null, and the empty holder is
    // returned.
    if (auto* reference = dynamic_cast<CReference*>(node))
        return reference->GetReferencedTarget();
    CPropertyReference* property = TargetProperty(node);
    if (property == nullptr)
        return CHandle();
    property->Pull();
    return property->GetTargetNode();
}

/// The default view a template's panels show: its "AssetParent" (a clone pool's) target.
CHandle DefaultViewOf(CNode* templateNode)
{
    if (templateNode == nullptr)
        return CHandle();
    // A template without this property, or with one that is no reference, has no default view.
    // BindEntityPanel then leaves the Main reference as it is.
    CProperty* property = templateNode->FindProperty(CName(u"AssetParent")).As<CProperty>();
    if (property == nullptr || property->GetType() != ValueTypeReference)
        return CHandle();
    auto* reference = static_cast<CPropertyReference*>(property);
    reference->Pull();
    return reference->GetTargetNode();
}

bool IsUiControl(const CNode* node)
{
    const CNodeType* type = node->GetNodeType();
    if (type == nullptr)
        return false;
    const CName& name = type->GetName();
    // Matches the type "Ui" itself and names such as "Ui:Button", but not "UiButton", whose third
    // character is no colon. The test for length 2 comes first so that text[2] is read only when
    // it belongs to the name.
    return name.length >= 2 && name.text[0] == u'U' && name.text[1] == u'i' &&
           (name.length == 2 || name.text[2] == u':');
}

/// 56 to 59 for a sheet: through the entity, except 58 to one instance, which the entity's
/// default handling answers at once; bound panels are refreshed through the components.
void SendPanelMessage(CEntity& entity, uint16_t id, uint32_t code, CNode* sheet)
{
    const MessageWord word = MessageWordOf(sheet);
    if (code != kInstanceMessageFillPanel || id == kNoInstanceId)
    {
        CEntity::Send(entity, id, code, kNoInstanceHandle, word);
        return;
    }
    entity.ForEachComponent(
        false, [&](CComponent& component) { return component.OnInstanceMessage(id, code, kNoInstanceHandle, word); });
}

/// The same message to one component only.
void SendComponentPanelMessage(CComponent& component, uint16_t id, uint32_t code, CNode* sheet)
{
    // Without an instance the message goes out as a plain event that carries the sheet pointer
    // itself; with one, the sheet travels as a message word.
    if (id == kNoInstanceId)
        component.OnEvent(code, sheet);
    else
        component.OnInstanceMessage(id, code, kNoInstanceHandle, MessageWordOf(sheet));
}

/// A component's message to every sheet of the instance's list, walking a copy.
void SendToComponentSheets(CComponent& component, uint16_t id, uint32_t code)
{
    // A component without an owner has no sheet lists to walk, so nothing is sent.
    CEntity* owner = component.GetOwnerEntity();
    if (owner != nullptr)
        ForEachSheet(*owner, id, [&](CNode* sheet) { SendComponentPanelMessage(component, id, code, sheet); });
}

/// The panel that a "Main" reference node belongs to.
struct CMainSearch
{
    // Panels are gathered first and unbound afterwards: unbinding clears their Main references,
    // which would change the links while ForEachLinkingNode is still walking them.
    std::vector<CHandle> panels;
};

void CollectMainPanel(CNode* linking, void* userData)
{
    // Other nodes may reference the same view for other purposes; only a link named Main marks its
    // parent as a panel showing that view.
    if (linking->GetNameText() != u"Main")
        return;
    if (CNode* panel = linking->GetParent())
        static_cast<CMainSearch*>(userData)->panels.push_back(panel->GetHandle());
}

/// Lists the sheet for the instance, resets and enables it, and has send fill it (56). Any step
/// may destroy the sheet: each is taken only while it lives.
template <class TSend>
void BindSheet(CEntity& entity, uint16_t id, CNode* sheet, TSend send)
{
    const CHandle keep(sheet->GetHandle());
    // Listed before the fill, so that a refresh sent by a handler during the fill already reaches
    // this sheet. A binding to the entity as a whole (no instance id) is not listed here.
    if (id != kNoInstanceId)
        if (CComponentPropertyGroup* group = PropertyGroupOf(entity))
            group->Insert(id, keep);
    // Must come before the fill, or it would switch off the children that the handlers have just
    // enabled.
    ResetPanelChildren(sheet, kPanelResetDepth);
    if (!keep.IsAlive())
        return;
    sheet->SetState(kStateEnabled);
    // The raw pointer is used again only after the handle has been tested, as enabling the sheet
    // may have destroyed it.
    if (keep.IsAlive())
        send(sheet);
}

/// Takes the sheet off the instance's list, has send tell the unbinding (57) and disables it.
template <class TSend>
void UnbindSheet(CEntity& entity, uint16_t id, CNode* sheet, TSend send)
{
    const CHandle keep(sheet->GetHandle());
    // Removed before 57 is sent, so that a refresh triggered by a handler no longer reaches a
    // sheet that is being given up.
    if (id != kNoInstanceId)
        if (CComponentPropertyGroup* group = PropertyGroupOf(entity))
            group->Remove(id, keep);
    send(sheet);
    // Looked up again because the handlers of 57 may have destroyed the sheet.
    if (CNode* node = keep.As<CNode>())
        node->SetState(kStateDisabled);
}

/// Binds the sheet for one component: 56 goes to the component alone.
void BindComponentPanel(CComponent& component, CEntity& entity, uint16_t id, CNode* sheet)
{
    BindSheet(entity, id, sheet,
              [&](CNode* node) { SendComponentPanelMessage(component, id, kInstanceMessageFillUi, node); });
}

// Sends 57 to this component alone, while the sheet still leaves the entity's list as in any other
// unbinding. Pairs with BindComponentPanel.
void UnbindComponentPanel(CComponent& component, CEntity& entity, uint16_t id, CNode* sheet)
{
    UnbindSheet(entity, id, sheet,
                [&](CNode* node) { SendComponentPanelMessage(component, id, kInstanceMessagePanelUnbound, node); });
}

void SetTooltipSwitch(const char16_t* branch)
{
    // Kept across calls to avoid a path search per tooltip. The search runs again once the node
    // has died, and on each call as long as it is not found.
    static CHandle kept;
    if (!kept.IsAlive())
        kept = FindNodeFrom(CName(kTooltipStatePath), false, GetRootNode());
    if (auto* state = dynamic_cast<CSwitchEvent*>(kept.As<CNode>()))
    {
        // The branch must be named before ApplySelection, which acts on the selection made here.
        state->SetSelectionNameForEvent(branch);
        state->ApplySelection();
    }
}
}

// ---- Panel fields -----------------------------------------------------------------------------

uint32_t GetPanelHandle(const CNode& panel)
{
    // The data word of the change callback doubles as the panel's instance handle. A word of 0, as
    // in a panel whose callback was cleared, reads as no instance.
    const auto word = reinterpret_cast<uintptr_t>(panel.GetChangeCallbackData());
    return word == 0 ? kNoInstanceHandle : static_cast<uint32_t>(word);
}

void SetPanelHandle(CNode& panel, uint32_t handle)
{
    // No instance is stored as 0, the value GetPanelHandle turns back into kNoInstanceHandle.
    const uintptr_t word = handle == kNoInstanceHandle ? 0 : handle;
    // The callback is passed back unchanged, so only the data word is replaced.
    panel.SetChangeCallback(panel.GetChangeCallback(), reinterpret_cast<void*>(word));
}

// On failure id is kNoInstanceId, but that value alone does not mean failure: a handle naming the
// entity as a whole resolves to the entity with the same id. Callers that need a real instance
// must test both, as FillPortraitPanels does.
CEntity* ResolvePanelInstance(uint32_t handle, uint16_t& id)
{
    id = kNoInstanceId;
    // Both spellings of none are refused: 0 comes from empty data words, kNoInstanceHandle from
    // the converted ones.
    if (handle == kNoInstanceHandle || handle == 0)
        return nullptr;
    CEntity* entity = ResolveInstanceEntity(handle);
    if (entity == nullptr)
        return nullptr;
    const uint16_t instance = HandleInstanceId(handle);
    // The entity may outlive the instance, so a handle kept by a panel can go stale while the
    // entity still resolves.
    if (instance != kNoInstanceId && !entity->IsInstanceLive(instance))
        return nullptr;
    id = instance;
    return entity;
}

// Disables the nodes below the given one, not the node itself. The depth counts levels: 1 reaches
// the direct children, 2 their children as well, and 0 does nothing.
void ResetPanelChildren(CNode* node, int32_t depth)
{
    if (node == nullptr || depth <= 0)
        return;
    const std::vector<CHandle> children = node->GetChildren();
    for (const CHandle& handle : children)
    {
        CNode* child = handle.As<CNode>();
        if (child == nullptr)
            continue;
        child->SetState(kStateDisabled);
        // Liveness is tested first, since disabling may have destroyed the child and the casts
        // after it would read freed memory. Pools and Ui controls are disabled themselves, but
        // what lies inside them keeps its state.
        if (!handle.IsAlive() || dynamic_cast<CGroupClone*>(child) != nullptr || IsUiControl(child))
            continue;
        ResetPanelChildren(child, depth - 1);
    }
}

// ---- Binding ----------------------------------------------------------------------------------

void CEntity::BindPanel(CEntity& entity, uint16_t id, const CHandle& sheet)
{
    // A dead handle binds nothing and sends no message.
    if (CNode* node = sheet.As<CNode>())
        BindSheet(entity, id, node, [&](CNode* bound) { SendPanelMessage(entity, id, kInstanceMessageFillUi, bound); });
}

void CEntity::UnbindPanel(CEntity& entity, uint16_t id, const CHandle& sheet)
{
    if (CNode* node = sheet.As<CNode>())
        UnbindSheet(entity, id, node,
                    [&](CNode* bound) { SendPanelMessage(entity, id, kInstanceMessagePanelUnbound, bound); });
}

// Sends 58 to the sheets listed for this id. They are neither reset nor enabled, so their present
// state stays and only the content is filled again.
void CEntity::RefreshPanels(CEntity& entity, uint16_t id)
{
    ForEachSheet(entity, id, [&](CNode* sheet) { SendPanelMessage(entity, id, kInstanceMessageFillPanel, sheet); });
}

void CComponent::RefreshPanels(uint16_t id)
{
    SendToComponentSheets(*this, id, kInstanceMessageFillPanel);
}

void CComponent::RefreshAllPanels()
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    // The ids are copied, so instances that a handler adds during the loop are not visited.
    const std::vector<uint16_t> ids = owner->GetUsedIds();
    for (uint16_t id : ids)
        SendToComponentSheets(*this, id, kInstanceMessageFillPanel);
}

void CComponent::SendNameToPanels(uint16_t id)
{
    // Sends 56 to sheets that are bound already, without the listing, reset and enabling that
    // BindSheet does.
    SendToComponentSheets(*this, id, kInstanceMessageFillUi);
}

void CComponent::SendClearToPanels(uint16_t id)
{
    // Sends 57 only: the sheets stay listed and keep their state, unlike in UnbindSheet, so later
    // refreshes still reach them.
    SendToComponentSheets(*this, id, kInstanceMessagePanelUnbound);
}

// ---- Pool panels ------------------------------------------------------------------------------

CHandle BindEntityPanel(CEntity& entity, uint16_t id, CNode* templateNode, const CHandle& panel, const CHandle& set,
                        const CHandle& mainTarget)
{
    CNode* node = panel.As<CNode>();
    if (node == nullptr)
        return CHandle();
    const CHandle keep(panel);
    const uint32_t handle = entity.GetInstanceHandle(id);
    // Stored before any message goes out, so that handlers can read from the panel which instance
    // it belongs to.
    SetPanelHandle(*node, handle);
    CNode* sheet = ChildNode(node, u"Property");
    if (sheet != nullptr && templateNode != nullptr)
    {
        // The sheet takes over the pool's tag and sort key, which lets the handlers that fill it
        // tell which pool it came from.
        sheet->SetTag(templateNode->GetTag());
        sheet->SetSortKey(templateNode->GetSortKey());
    }
    // On this path the Main target and the set stay as they were bound first; new values passed in
    // are ignored. A paused panel counts as shown too and stays paused.
    if (node->GetStateIndex() != kStateDisabled)
    {
        // Shown already: the instance fills it again, but is not told of a new binding.
        if (sheet != nullptr)
            SendPanelMessage(entity, id, kInstanceMessageFillPanel, sheet);
        return keep;
    }
    CNode* main = ChildNode(node, u"Main");
    if (CPropertyReference* reference = TargetProperty(main))
    {
        // The caller's target wins over the template's default. If neither is alive, the reference
        // keeps what it held.
        CHandle target = mainTarget.IsAlive() ? mainTarget : DefaultViewOf(templateNode);
        if (target.IsAlive())
            reference->SetNode(target);
    }
    if (!keep.IsAlive())
        return CHandle();
    if (sheet != nullptr)
    {
        const CHandle sheetHandle(sheet->GetHandle());
        // Attached before the binding, so that handlers filling the sheet can already find the set
        // through GetPanelSet.
        SetPanelSet(sheet, set);
        CEntity::BindPanel(entity, id, sheetHandle);
        if (!keep.IsAlive())
            return CHandle();
    }
    // Done after the fill, so the panel's subtree is added in the state the handlers left it.
    if (auto* members = dynamic_cast<CSet*>(set.As<CNode>()))
        members->AddSubtree(keep);
    node = keep.As<CNode>();
    if (node == nullptr)
        return CHandle();
    if (CNode* mainNode = ChildNode(node, u"Main"))
        mainNode->SetTag(static_cast<int32_t>(handle));
    // Enabled last, once the panel is filled. This is also the state tested above, so until here
    // another bind of the same panel takes the full path.
    node->SetState(kStateEnabled);
    return keep;
}

namespace
{
/// UnbindEntityPanel with the instance resolved by the caller (null entity: none).
void UnbindPoolPanel(const CHandle& panel, CEntity* entity, uint16_t id)
{
    CNode* node = panel.As<CNode>();
    if (node == nullptr)
        return;
    const CHandle keep(panel);
    // The view is let go before the instance hears of the unbinding.
    if (CPropertyReference* reference = TargetProperty(ChildNode(node, u"Main")))
        reference->Clear();
    if (!keep.IsAlive())
        return;
    CNode* sheet = ChildNode(node, u"Property");
    // The handle is taken now because the sheet is needed again for its set, after messages that
    // may destroy it.
    const CHandle sheetHandle = sheet != nullptr ? sheet->GetHandle() : CHandle();
    // With the instance gone there is nobody to tell, but the steps below still clear and disable
    // the panel, so it can be bound again.
    if (entity != nullptr && sheet != nullptr)
        CEntity::UnbindPanel(*entity, id, sheetHandle);
    node = keep.As<CNode>();
    if (node == nullptr)
        return;
    // Cleared only after 57, whose handlers may still need to read whose panel this was.
    SetPanelHandle(*node, kNoInstanceHandle);
    node->SetState(kStateDisabled);
    if (!keep.IsAlive())
        return;
    // Reads the set and clears the sheet's reference in one go. A sheet that has died gives an
    // empty handle, and the cast then skips the removal.
    const CHandle set = GetPanelSet(sheetHandle.As<CNode>(), true);
    if (auto* members = dynamic_cast<CSet*>(set.As<CNode>()))
        members->RemoveSubtree(keep);
}
}

void UnbindEntityPanel(const CHandle& panel)
{
    CNode* node = panel.As<CNode>();
    if (node == nullptr)
        return;
    uint16_t id = kNoInstanceId;
    // A stale handle gives a null entity, which UnbindPoolPanel accepts.
    CEntity* entity = ResolvePanelInstance(GetPanelHandle(*node), id);
    UnbindPoolPanel(panel, entity, id);
}

void UnbindEntityPanelOf(const CHandle& panel, CEntity& entity, uint16_t id)
{
    // Uses the caller's entity and id instead of the handle stored in the panel, so 57 is sent
    // even if that handle would no longer resolve.
    UnbindPoolPanel(panel, &entity, id);
}

CHandle CEntity::BindPoolPanelAt(CEntity& entity, uint16_t id, CGroupClone* pool, int32_t tag, const CHandle& set,
                                 const CHandle& main)
{
    if (pool == nullptr)
        return CHandle();
    const CHandle panel = pool->AcquireByTag(tag);
    // The pool also serves as the template that supplies tag, sort key and default view. If the
    // panel it hands out is shown already, it is only refreshed.
    return BindEntityPanel(entity, id, pool, panel, set, main);
}

CHandle CEntity::BindPoolPanelNamed(CEntity& entity, uint16_t id, CGroupClone* pool, const CName& name,
                                    const CHandle& set, const CHandle& main)
{
    if (pool == nullptr)
        return CHandle();
    const CHandle panel = pool->AcquireByName(name);
    return BindEntityPanel(entity, id, pool, panel, set, main);
}

void UnbindPoolPanels(CNode* poolOfPools)
{
    if (poolOfPools == nullptr)
        return;
    // Two levels are walked: the children of this node are items, and the children of each item
    // are the panels. Items and pools keep their own state.
    const std::vector<CHandle> items = poolOfPools->GetChildren();
    for (const CHandle& item : items)
    {
        CNode* itemNode = item.As<CNode>();
        if (itemNode == nullptr)
            continue;
        const std::vector<CHandle> panels = itemNode->GetChildren();
        for (const CHandle& panel : panels)
        {
            CNode* node = panel.As<CNode>();
            // Disabled panels are taken as unbound; the state is read here, just before use,
            // because unbinding an earlier panel may have changed it.
            if (node != nullptr && node->GetStateIndex() != kStateDisabled)
                UnbindEntityPanel(panel);
        }
    }
}

// Returns true if a panel was kept, in which case the pool stays enabled. Otherwise the pool is
// disabled and false comes back, as it does for a null pool.
bool UnbindPoolPanelsFrom(CNode* pool, uint64_t stamp)
{
    if (pool == nullptr)
        return false;
    const CHandle keep(pool->GetHandle());
    bool kept = false;
    const std::vector<CHandle> panels = pool->GetChildren();
    for (const CHandle& panel : panels)
    {
        CNode* node = panel.As<CNode>();
        if (node == nullptr || node->GetStateIndex() == kStateDisabled)
            continue;
        // With stamp 100, a panel touched at 99 is unbound and one touched at 100 is kept. A stamp
        // of 0 switches the test off, so the shown panels are unbound whatever their stamp.
        if (stamp != 0 && node->GetTouchStamp() >= stamp)
        {
            kept = true;
            continue;
        }
        UnbindEntityPanel(panel);
    }
    if (kept)
        return true;
    if (CNode* node = keep.As<CNode>())
        node->SetState(kStateDisabled);
    return false;
}

void SetPanelListingSource(PanelListingSource source)
{
    g_ListingSource = source;
}

// Returns how many panels were bound or refreshed. Handles that are stale, name no instance, are
// of another type, are unlisted or have no portrait pool are skipped without ending the loop.
uint32_t FillPortraitPanels(CNode* list, const CNodeType* nodeType, const std::vector<uint32_t>& handles)
{
    if (list == nullptr)
        return 0;
    const CHandle keep(list->GetHandle());
    // The list's own target becomes the Main target of each row, which is how UnbindMainPanels
    // finds the rows again later.
    const CHandle target = TargetOf(list);
    if (!target.IsAlive())
        return 0;
    // Read without clearing, since the list goes on using its set after this fill.
    const CHandle set = GetPanelSet(list, false);
    uint32_t count = 0;
    for (uint32_t handle : handles)
    {
        uint16_t id = kNoInstanceId;
        CEntity* entity = ResolvePanelInstance(handle, id);
        if (entity == nullptr || id == kNoInstanceId)
            continue;
        if (nodeType != nullptr && !entity->IsKindOf(nodeType))
            continue;
        CEntityBase* listed = g_ListingSource != nullptr ? g_ListingSource(*entity, id) : entity;
        if (listed == nullptr || listed->UiGroupProperty().GetIndex() == kUiGroupUnlisted)
            continue;
        // Copes with both a missing component and one that offers no pool: either way source is
        // null and the instance is skipped.
        auto* source = dynamic_cast<CPortraitPoolSource*>(entity->GetComponentOfKind(kComponentKindPortrait));
        CGroupClone* pool = source != nullptr ? source->GetPortraitPool() : nullptr;
        if (pool == nullptr)
            continue;
        const CHandle row = pool->AcquireByName(CName(u""));
        const CHandle bound = BindEntityPanel(*entity, id, pool, row, set, target);
        if (CNode* node = bound.As<CNode>())
        {
            // BindEntityPanel leaves a panel that was already shown in its old state, so a paused
            // row is enabled here.
            node->SetState(kStateEnabled);
            ++count;
        }
        // Filling a row may destroy the list; the rows bound so far are still counted.
        if (!keep.IsAlive())
            return count;
    }
    // With no rows the list's state is left alone, not disabled; ResetPanelValue is the function
    // that disables such a node.
    if (count != 0)
        list->SetState(kStateEnabled);
    return count;
}

void UnbindMainPanels(CNode* node)
{
    if (node == nullptr)
        return;
    CMainSearch search;
    node->ForEachLinkingNode(nullptr, &CollectMainPanel, &search);
    for (const CHandle& panel : search.panels)
    {
        CNode* panelNode = panel.As<CNode>();
        // A panel that is disabled or carries no instance handle is passed over, so nodes that
        // merely have a Main child are left alone.
        if (panelNode != nullptr && panelNode->GetStateIndex() != kStateDisabled &&
            GetPanelHandle(*panelNode) != kNoInstanceHandle)
            UnbindEntityPanel(panel);
    }
}

void ResetPanelValue(CNode* node)
{
    if (node == nullptr)
        return;
    const CHandle keep(node->GetHandle());
    node->SetState(kStateDisabled);
    if (!keep.IsAlive())
        return;
    // Finds the panels through the view this node points at, which undoes the rows
    // FillPortraitPanels bound for the same target.
    const CHandle target = TargetOf(node);
    UnbindMainPanels(target.As<CNode>());
}

CProperty* GetPanelNodeValue(CNode* node)
{
    // The properties every node has come first: Name, Type, State and the rest.
    constexpr size_t kNodeOwnProperties = 6;
    // The first value of a node's own sits at index 6, so a node with exactly six properties has
    // none and gives null.
    if (node == nullptr || node->GetPropertyCount() <= kNodeOwnProperties)
        return nullptr;
    return node->GetPropertyAt(kNodeOwnProperties).As<CProperty>();
}

void SetPanelNodeInteger(CNode* node, int32_t value)
{
    CProperty* property = GetPanelNodeValue(node);
    if (property == nullptr)
        return;
    switch (property->GetType())
    {
    case ValueTypeS32:
        static_cast<CPropertyS32*>(property)->Set(value);
        break;
    case ValueTypeU32:
        // Negative values are clamped: -5 is stored as 0 instead of wrapping round to 4294967291.
        static_cast<CPropertyU32*>(property)->Set(static_cast<uint32_t>(std::max(value, 0)));
        break;
    case ValueTypeF32:
        // A float holds whole numbers exactly up to 16777216; beyond that the value may be
        // rounded.
        static_cast<CPropertyF32*>(property)->Set(static_cast<float>(value));
        break;
    default:
    {
        // Other types are set from decimal text, so 42 arrives as "42" and the property does its
        // own conversion.
        std::u16string text;
        FormatString(text, 16, u"%i", value);
        property->SetFromString(text);
        break;
    }
    }
}

// ---- Single panels ----------------------------------------------------------------------------

void CEntity::ShowInPanel(CEntity* entity, uint16_t id, const CHandle& panel, const CHandle& set)
{
    CNode* node = panel.As<CNode>();
    if (node == nullptr)
        return;
    // A single panel keeps its instance handle in the tag, not in the callback word as pool panels
    // do. Showing the same instance again only refreshes it; the set passed in is then ignored,
    // and without an instance id nothing is sent.
    if (entity != nullptr && node->GetStateIndex() != kStateDisabled &&
        static_cast<uint32_t>(node->GetTag()) == entity->GetInstanceHandle(id))
    {
        if (id != kNoInstanceId)
            RefreshPanels(*entity, id);
        return;
    }
    const CHandle keep(panel);
    // The former instance gets its 57 before the new one gets its 56, so the two never fill the
    // panel at once. The panel may be destroyed on the way, hence the new lookup.
    UnbindPanelNode(keep);
    node = keep.As<CNode>();
    if (node == nullptr)
        return;
    SetPanelSet(node, set);
    if (entity == nullptr)
    {
        // With nothing to show, the panel ends up paused rather than disabled.
        node->SetState(kStatePaused);
        return;
    }
    // Set before the binding, so handlers can read the handle during the fill. The panel node is
    // itself the sheet here; there is no Property child in between.
    node->SetTag(static_cast<int32_t>(entity->GetInstanceHandle(id)));
    BindPanel(*entity, id, keep);
}

void UnbindPanelNode(const CHandle& panel)
{
    CNode* node = panel.As<CNode>();
    if (node == nullptr)
        return;
    const CHandle keep(panel);
    const auto handle = static_cast<uint32_t>(node->GetTag());
    // A tag of 0 passes this test, but ResolvePanelInstance refuses it, so no message is sent and
    // the tag just becomes -1.
    if (handle != kNoInstanceHandle)
    {
        uint16_t id = kNoInstanceId;
        if (CEntity* entity = ResolvePanelInstance(handle, id))
            CEntity::UnbindPanel(*entity, id, keep);
        node = keep.As<CNode>();
        if (node == nullptr)
            return;
        // Marks the panel as unbound, so the next ShowInPanel does not mistake it for one that
        // still shows the old instance.
        node->SetTag(-1);
    }
    // One level only: the direct children are disabled, and deeper nodes keep their state until
    // BindSheet resets them.
    ResetPanelChildren(node, 1);
    if (CNode* alive = keep.As<CNode>())
        alive->SetState(kStateDisabled);
}

// The set is remembered through a Path child named Set, created on first need. A dead or null set
// creates nothing, but clears an existing reference so that the former set is not used again.
void SetPanelSet(CNode* sheet, const CHandle& set)
{
    if (sheet == nullptr)
        return;
    CNode* child = ChildNode(sheet, u"Set");
    if (child == nullptr)
    {
        if (!set.IsAlive())
            return;
        child = CreateNode(CName(u"Path"), CName(u"Set"), sheet->GetHandle()).As<CNode>();
    }
    // Also covers a failed creation, since a null child has no target property.
    CPropertyReference* reference = TargetProperty(child);
    if (reference == nullptr)
        return;
    if (set.IsAlive())
        reference->SetNode(set);
    else
        reference->Clear();
}

CHandle GetPanelSet(CNode* sheet, bool clear)
{
    CNode* child = ChildNode(sheet, u"Set");
    if (child == nullptr)
        return CHandle();
    // The target is read before the reference is cleared, so the caller still gets the set it has
    // to clean up.
    CHandle set = TargetOf(child);
    if (clear)
        if (CPropertyReference* reference = TargetProperty(child))
            reference->Clear();
    return set;
}

// ---- Change callbacks -------------------------------------------------------------------------

bool IsPanelActive(CNode* panel)
{
    if (panel == nullptr)
        return false;
    CProperty* value = panel->FindProperty(CName(u"Value")).As<CProperty>();
    // A missing value, or one that is not a bool, counts as inactive.
    return value != nullptr && value->GetType() == ValueTypeBool && static_cast<CPropertyBool*>(value)->Get();
}

void SetPanelCallback(CEntity& entity, uint16_t id, const CHandle& panel, NodeChangeCallback callback)
{
    CNode* node = panel.As<CNode>();
    if (node == nullptr)
        return;
    const CHandle keep(panel);
    // Enabled before the callback is installed, so the new callback cannot run for this change of
    // state.
    node->SetState(kStateEnabled);
    if (CNode* alive = keep.As<CNode>())
        alive->SetChangeCallback(callback,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(entity.GetInstanceHandle(id))));
}

void ClearPanelCallback(const CHandle& panel)
{
    CNode* node = panel.As<CNode>();
    if (node == nullptr)
        return;
    const CHandle keep(panel);
    // An active panel is disabled while callback and word are still in place, so whatever the
    // change sets off can still resolve the instance. An inactive one keeps its state.
    if (IsPanelActive(node))
        node->SetState(kStateDisabled);
    if (CNode* alive = keep.As<CNode>())
        alive->SetChangeCallback(nullptr, nullptr);
}

void PanelClickCallback(const CHandle& control, void* word)
{
    CNode* node = control.As<CNode>();
    uint16_t id = kNoInstanceId;
    CEntity* entity = ResolvePanelInstance(WordHandle(word), id);
    // A click on a panel whose instance has died is dropped without a message.
    if (node == nullptr || entity == nullptr)
        return;
    CEntity::Send(*entity, id, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(node));
}

// Serves both showing and hiding: the panel's bool Value decides. A panel that is active but whose
// instance is gone takes the hiding path.
void ShowEntityTooltip(const CHandle& panel, uint32_t handle, const CHandle& tooltip, CComponent* component)
{
    CNode* tooltipNode = tooltip.As<CNode>();
    CNode* panelNode = panel.As<CNode>();
    if (tooltipNode == nullptr || panelNode == nullptr)
        return;
    const CHandle keepTooltip(tooltip);
    if (handle == 0)
        handle = kNoInstanceHandle;
    uint16_t id = kNoInstanceId;
    CEntity* entity = ResolvePanelInstance(handle, id);
    // A component that no longer belongs to the instance's entity fills nothing.
    if (component != nullptr && component->GetOwnerEntity() != entity)
        component = nullptr;
    CNode* sheet = ChildNode(tooltipNode, u"Property");
    const CHandle sheetHandle = sheet != nullptr ? sheet->GetHandle() : CHandle();
    if (IsPanelActive(panelNode) && entity != nullptr)
    {
        if (sheet != nullptr)
        {
            // The sheet takes handle, tag and sort key from the control around the panel, so the
            // handlers can tell what is being hovered over.
            if (CNode* control = panelNode->GetParent())
            {
                SetPanelHandle(*sheet, GetPanelHandle(*control));
                sheet->SetTag(control->GetTag());
                sheet->SetSortKey(control->GetSortKey());
            }
            // With a component, only that component fills the sheet; otherwise the whole entity is
            // asked.
            if (component != nullptr)
                BindComponentPanel(*component, *entity, id, sheet);
            else
                CEntity::BindPanel(*entity, id, sheetHandle);
        }
        tooltipNode = keepTooltip.As<CNode>();
        if (tooltipNode == nullptr)
            return;
        tooltipNode->SetState(kStateEnabled);
        if (component != nullptr)
            if (auto* set = dynamic_cast<CSet*>(GetPanelSet(sheetHandle.As<CNode>(), false).As<CNode>()))
                set->AddSubtree(keepTooltip);
        // Switched last, after the tooltip has been filled and enabled. If the fill destroyed the
        // tooltip, the function has returned and the switch is untouched.
        SetTooltipSwitch(u"Show");
        return;
    }
    // Comes before the tests for sheet and entity, so the tooltip is put away even when its
    // instance no longer exists.
    SetTooltipSwitch(u"Hide");
    if (CNode* alive = keepTooltip.As<CNode>())
        alive->SetState(kStateDisabled);
    CNode* aliveSheet = sheetHandle.As<CNode>();
    if (aliveSheet == nullptr || entity == nullptr)
        return;
    if (component != nullptr)
    {
        // Must go to the same receiver as the 56 did, so the choice between component and entity
        // mirrors the showing path.
        UnbindComponentPanel(*component, *entity, id, aliveSheet);
        if (auto* set = dynamic_cast<CSet*>(GetPanelSet(sheetHandle.As<CNode>(), false).As<CNode>()))
            set->RemoveSubtree(keepTooltip);
    }
    else
        CEntity::UnbindPanel(*entity, id, sheetHandle);
}

void EntityTooltipCallback(const CHandle& panel, void* word)
{
    const uint32_t handle = WordHandle(word);
    uint16_t id = kNoInstanceId;
    CEntity* entity = ResolvePanelInstance(handle, id);
    if (entity == nullptr || !panel.IsAlive())
        return;
    // The pick is stable: hovering over a panel must not draw from the game's random table,
    // whose order is part of the simulation.
    CNode* tooltip = entity->FindDefinition(kNoInstanceId, CName(u"Tooltip"), CName(u""), GetDefinitionType(u"Group"),
                                            kSelectionStable);
    // The definition is looked up for the entity as a whole, while the handle passed on still
    // names the single instance to show.
    if (tooltip != nullptr)
        ShowEntityTooltip(panel, handle, tooltip->GetHandle());
}

void ComponentTooltipCallback(const CHandle& panel, void* word)
{
    const uint32_t handle = WordHandle(word);
    uint16_t id = kNoInstanceId;
    CEntity* entity = ResolvePanelInstance(handle, id);
    CNode* node = panel.As<CNode>();
    if (entity == nullptr || node == nullptr)
        return;
    // The panel stands three levels below the node named after the component it shows.
    CNode* named = node->GetParent();
    // Starting from the parent as level 1, the loop runs twice, for level 1 and 2, and ends on the
    // third ancestor. It stops early when the tree is too shallow.
    for (int level = 1; level < 3 && named != nullptr; ++level)
        named = named->GetParent();
    if (named == nullptr)
        return;
    const std::u16string& typeName = named->GetNameText();
    CComponent* component = nullptr;
    for (uint32_t kind : entity->GetAttachedKinds())
    {
        CComponent* attached = entity->GetComponentOfKind(kind);
        // The node's name must equal the component's type name exactly; the first match is taken.
        if (attached != nullptr && typeName == attached->GetTypeName())
        {
            component = attached;
            break;
        }
    }
    if (component == nullptr)
        return;
    CNode* tooltip = component->FindDefinition(CName(u"Tooltip"), CName(u""), GetDefinitionType(u"Group:File"));
    // Passing the component makes it the only receiver of 56 and 57 for this tooltip.
    if (tooltip != nullptr)
        ShowEntityTooltip(panel, handle, tooltip->GetHandle(), component);
}
