#include "game/play/ActionPanels.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/ui/Control.h"
#include "engine/ui/Ui.h"
#include "game/app/Services.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Panels.h"
#include "game/play/PlayInterface.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/GroupSlot.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"

#include <cmath>
#include <initializer_list>
#include <string_view>

namespace
{
constexpr const char16_t* kPanelRoot = u"/Tarvion/GUI/WindowSelect/Property";
constexpr const char16_t* kPanelHeader = u"/Tarvion/GUI/WindowSelect/Main/0_Header";
constexpr const char16_t* kPanelSequence = u"/Tarvion/GUI/WindowSelect/Sequence";
constexpr const char16_t* kEntityActions = u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode";
/// The button of the "Blueprint" panel that copies the selection itself.
constexpr const char16_t* kBlueprintCopy = u"Copy";
constexpr const char16_t* kServiceMarkerPool = u"/Tarvion/Entity/Local/UI3D/Service/Pool";
constexpr const char16_t* kGroupLimitTip = u"/Tarvion/Localization/InGameTip/WarningGroupCountLimit";

// Pick events (Tx:Pick "Event") and the button toggle that disables an entity.
constexpr uint32_t kPanelPickDoubleClick = 8;
constexpr uint32_t kPanelToggleEnable = 1;

/// What the open panel holds: the events it listens to and the instance its sheet is bound to.
struct CPanelState
{
    uint32_t mode = kUserModeNone;
    bool subscribed = false;
    bool groupEvents = false;
    bool blueprintEvents = false;
    CHandle panel;
    uint32_t bound = kNoInstanceHandle;
};
CPanelState g_Panel;
/// The mode last left and the mode it was left for: the play state gives its hooks no mode None,
/// so a mode left for None must not count as the one the next panel follows.
uint32_t g_LastLeftMode = kUserModeNone;
uint32_t g_LastLeftTowards = kUserModeNone;
uint32_t g_PendingGroup = kNoInstanceHandle;

const char16_t* PanelName(uint32_t mode)
{
    switch (mode)
    {
    case kUserModeGroup:
        return u"Group";
    case kUserModeCraft:
        return u"Craft";
    case kUserModeGather:
        return u"Gather";
    case kUserModeHunt:
        return u"Hunt";
    case kUserModeFarm:
        return u"Farm";
    case kUserModeStore:
        return u"Store";
    case kUserModeBlueprint:
        return u"Blueprint";
    default:
        return nullptr;
    }
}

CStateGamePlay* PanelPlay()
{
    return GetStateGamePlayNode().As<CStateGamePlay>();
}

uint32_t PanelSelection()
{
    CStateGamePlay* play = PanelPlay();
    return play != nullptr ? play->GetSelection() : kNoInstanceHandle;
}

void SetPanelUserMode(uint32_t mode)
{
    if (CStateGamePlay* play = PanelPlay())
        play->UserModeProperty().SetIndex(mode);
}

uint32_t PanelRestingMode()
{
    return PanelSelection() != kNoInstanceHandle ? kUserModeSelection : kUserModeNone;
}

CNode* PanelChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The "Cursor" of the panel animation's "Action" switch.
void SetPanelAnimation(const char16_t* cursor)
{
    auto* action = dynamic_cast<CSwitch*>(PanelChild(FindNodeAtPath(kPanelSequence).As<CNode>(), u"Action"));
    if (action != nullptr)
        action->CursorProperty().Set(cursor);
}

bool TypeNameStarts(CNode* node, std::u16string_view prefix)
{
    CNodeType* type = node != nullptr ? node->GetNodeType() : nullptr;
    if (type == nullptr || type->GetName().text == nullptr)
        return false;
    return std::u16string_view(type->GetName().text).substr(0, prefix.size()) == prefix;
}

/// The header's tab follows the first enabled group of buttons: only the first five and nine
/// characters of the type names are compared, so that `Group:Clone` and every `Ui:Button...`
/// type count as well.
void SelectHeaderTab()
{
    CNode* header = FindNodeAtPath(kPanelHeader).As<CNode>();
    if (header == nullptr)
        return;
    auto* tab = dynamic_cast<CUiSwitch*>(PanelChild(header, u"Tab"));
    if (tab == nullptr)
        return;
    const std::vector<CHandle> children = header->GetChildren();
    for (const CHandle& handle : children)
    {
        CNode* group = handle.As<CNode>();
        if (!TypeNameStarts(group, u"Group") || group->GetStateIndex() != kStateEnabled)
            continue;
        for (const CHandle& inner : group->GetChildren())
        {
            CNode* button = inner.As<CNode>();
            if (TypeNameStarts(button, u"Ui:Button"))
            {
                tab->ValueProperty().Set(button->GetNameText());
                return;
            }
        }
    }
}

/// Whether the selected instance's entity has a use for the action mode's panel.
bool ActionSuits(CEntity& entity, std::u16string_view mode)
{
    const uint32_t kind = entity.GetKind();
    if (mode == u"Group" || mode == u"ActionMigrate")
        return kind == kEntityKindFaction && static_cast<CEntity*>(FindPlayerFaction()) == &entity;
    if (mode == u"Craft")
        return kind == kEntityKindWork && entity.TypeNameStartsWith(u"Entity:Work:Craft");
    if (mode == u"Gather")
        return kind == kEntityKindWork && entity.TypeNameStartsWith(u"Entity:Work:Gather");
    if (mode == u"Hunt")
        return kind == kEntityKindWork && entity.TypeNameStartsWith(u"Entity:Work:Hunt");
    if (mode == u"Farm")
        // The crop is the farm's own choice; its farmers only work it.
        return kind == kEntityKindArea && entity.TypeNameStartsWith(u"Entity:Area:Farm");
    if (mode == u"Store")
        // A stockpile keeps its stock itself; a building through its storage component.
        return (kind == kEntityKindArea && entity.TypeNameStartsWith(u"Entity:Area:Storage")) ||
               (kind == kEntityKindConstruction && entity.GetComponent(kComponentCategoryStorage) != nullptr);
    if (mode == u"Blueprint")
        // A building site is laid out by the building it is for: it is no pattern of its own.
        return kind == kEntityKindConstruction ||
               (kind == kEntityKindArea && !entity.TypeNameStartsWith(u"Entity:Area:Build"));
    return false;
}

/// The "Blueprint" panel's copy button carries the selection, so that "User:Blueprint" from it
/// takes the selected area or building as the pattern; for other kinds it stays hidden.
void BindBlueprintCopy(CNode* panel, uint32_t selection, CEntity* entity)
{
    CNode* copy = PanelChild(panel, kBlueprintCopy);
    if (copy == nullptr)
        return;
    const bool offered = entity != nullptr && ActionSuits(*entity, u"Blueprint");
    SetPanelHandle(*copy, offered ? selection : kNoInstanceHandle);
    copy->SetState(offered ? kStateEnabled : kStateDisabled);
}

/// "DriedBerries" as "Dried berries": a definition's name read as words.
std::u16string DefinitionWords(const std::u16string& name)
{
    std::u16string words;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const char16_t c = name[i];
        const bool upper = c >= u'A' && c <= u'Z';
        if (upper && i > 0)
            words += u' ';
        words += upper && i > 0 ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    return words;
}

/// The rows of the panel's lists (work kinds, resources, species): a row whose kind has no noun of
/// its own is called by the kind's definition, so that no button goes without a caption. Rows sit
/// a few levels down; the walk goes no deeper than the panels' lists do.
void NameUnnamedRows(CNode* node, int32_t depth)
{
    if (node == nullptr || depth <= 0)
        return;
    for (const CHandle& child : std::vector<CHandle>(node->GetChildren()))
    {
        CNode* row = child.As<CNode>();
        if (row == nullptr || row->GetStateIndex() == kStateDisabled)
            continue;
        auto* noun = dynamic_cast<CString*>(PanelChild(PanelChild(row, u"Property"), u"Noun"));
        const uint32_t handle = GetPanelHandle(*row);
        if (noun != nullptr && handle != kNoInstanceHandle)
        {
            if (noun->ValueProperty().Get().empty())
                if (CEntity* kind = ResolveInstanceEntity(handle))
                    noun->ValueProperty().Set(DefinitionWords(kind->GetDefinitionName()));
            continue;
        }
        NameUnnamedRows(row, depth - 1);
    }
}

/// The lists a panel's instance fills (a work group's "Create/<panel>/...", a farm's
/// "Farm/Selection/Pool"), not the boxes around them, which binding the sheet switched off: they
/// show while the list does.
void ShowFilledLists(CNode* panel, std::initializer_list<const char16_t*> boxes)
{
    std::vector<CNode*> chain;
    CNode* node = panel;
    for (const char16_t* box : boxes)
    {
        node = PanelChild(node, box);
        if (node == nullptr)
            return;
        chain.push_back(node);
    }
    bool filled = false;
    for (const CHandle& child : node->GetChildren())
        if (CNode* list = child.As<CNode>(); list != nullptr && list->GetStateIndex() == kStateEnabled)
            filled = true;
    if (!filled)
        return;
    for (CNode* box : chain)
        box->SetState(kStateEnabled);
}

void Subscribe(const char16_t* name)
{
    RegisterEventHandler(name, &OnEntityActionEvent, &g_Panel, nullptr, nullptr);
}

void Unsubscribe(const char16_t* name)
{
    UnregisterEventHandler(name, &OnEntityActionEvent, &g_Panel, nullptr, nullptr);
}

void OnPendingGroupDestroyed(uint32_t code, uint32_t dying, uint32_t, uintptr_t)
{
    if (code == 61 && dying == g_PendingGroup)
        g_PendingGroup = kNoInstanceHandle;
}

void WatchPending(uint32_t handle, bool watch)
{
    if (!IsInstanceHandle(handle))
        return;
    CEntity* entity = ResolveInstanceEntity(handle);
    if (entity == nullptr)
        return;
    if (watch)
        entity->AddDestroyWatch(HandleInstanceId(handle), &OnPendingGroupDestroyed, 0);
    else
        entity->RemoveDestroyWatch(HandleInstanceId(handle), &OnPendingGroupDestroyed, 0);
}

CNode* PanelEventTrigger(CEventPayload* event)
{
    const CObject* from = event->GetTarget() != nullptr ? event->GetTarget() : event->GetSource();
    return dynamic_cast<CNode*>(const_cast<CObject*>(from));
}

void CreateGroupFrom(CNode* button)
{
    uint32_t owner = kNoInstanceHandle;
    CNode* node = button;
    for (int depth = 0; node != nullptr && depth < 256 && owner == kNoInstanceHandle; ++depth)
    {
        owner = GetPanelHandle(*node);
        node = node->GetParent();
    }
    if (owner == kNoInstanceHandle)
        return;
    CEntity* entity = ResolveInstanceEntity(owner);
    if (entity == nullptr)
        return;
    const uint16_t id = entity->CreateInstance(kNoInstanceHandle, MessageWord{});
    if (id == kNoInstanceId)
    {
        // Localized text from the data (and its mods): an argument, never the format.
        auto* text = FindNodeAtPath(kGroupLimitTip).As<CString>();
        ShowTip(u"", u"%ls", text != nullptr ? text->ValueProperty().Get().c_str() : u"");
        return;
    }
    if (auto* link = dynamic_cast<CComponentGroupLink*>(entity->GetComponentOfKind(kComponentKindOwner)))
        link->SetGroup(id, PanelSelection());
    SetPendingNewGroup(entity->GetInstanceHandle(id));
}

/// "User:Blueprint": the entity of the instance bound to the button becomes the pattern of the
/// area or building tool.
void TakeBlueprint(CNode* button)
{
    // Pool panels keep the handle on the clone the button sits in; the walk goes no higher, so
    // that the panel's own binding (the selection) is never taken for the button's.
    uint32_t handle = GetPanelHandle(*button);
    if (CNode* holder = button->GetParent(); handle == kNoInstanceHandle && holder != nullptr)
        handle = GetPanelHandle(*holder);
    SetPanelUserMode(kUserModeNone);
    if (handle == kNoInstanceHandle)
        return;
    CEntity* entity = ResolveInstanceEntity(handle);
    auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayView>();
    if (entity == nullptr || local == nullptr)
        return;
    if (entity->GetKind() == kEntityKindArea)
    {
        AssignNodeHandle(local->AreaTemplateNode(), entity);
        SetPanelUserMode(kUserModeAreaCreation);
    }
    else if (entity->GetKind() == kEntityKindConstruction)
    {
        AssignNodeHandle(local->BlueprintNode(), entity);
        SetPanelUserMode(kUserModeBuild);
    }
}
}

bool IsEntityActionMode(uint32_t mode)
{
    return PanelName(mode) != nullptr;
}

void EnterEntityActionMode(uint32_t mode, uint32_t previous)
{
    const char16_t* name = PanelName(mode);
    if (name == nullptr)
        return;
    // One panel at a time: a panel still open (its leave missed) closes first, so that no
    // subscription is made twice.
    if (g_Panel.subscribed)
        LeaveEntityActionMode(g_Panel.mode);
    CNode* root = FindNodeAtPath(kPanelRoot).As<CNode>();
    if (root != nullptr)
    {
        const std::vector<CHandle> children = root->GetChildren();
        for (const CHandle& child : children)
        {
            if (CNode* node = child.As<CNode>())
                node->SetState(kStateDisabled);
        }
    }
    const uint32_t selection = PanelSelection();
    uint16_t id = kNoInstanceId;
    CEntity* entity = selection != kNoInstanceHandle ? ResolvePanelInstance(selection, id) : nullptr;

    g_Panel.mode = mode;
    Subscribe(u"Mouse:Button:Right");
    Subscribe(u"User:Entity:Disable");
    g_Panel.subscribed = true;

    if (mode == kUserModeGroup)
    {
        Subscribe(u"User:Group:Create");
        g_Panel.groupEvents = true;
    }
    else if (mode == kUserModeBlueprint)
    {
        if (selection == kNoInstanceHandle)
        {
            SetPanelUserMode(kUserModeNone);
            return;
        }
        CEntityLocal* map = GetEntityLocal();
        if (map == nullptr || !map->IsMapReady())
        {
            SetPanelUserMode(kUserModeSelection);
            return;
        }
        if (CNode* local = GetStateGamePlayLocalNode().As<CNode>())
            local->SetState(kStateEnabled);
        Subscribe(u"User:Blueprint");
        g_Panel.blueprintEvents = true;
    }
    // A panel is made for an instance: without one (or when the instance died) it stays closed.
    CNode* panel = PanelChild(root, name);
    if (panel == nullptr || entity == nullptr)
        return;
    g_Panel.panel = panel->GetHandle();
    g_Panel.bound = selection;
    CEntity::BindPanel(*entity, id, g_Panel.panel);
    if (mode == kUserModeBlueprint)
        BindBlueprintCopy(g_Panel.panel.As<CNode>(), selection, entity);
    if (mode == kUserModeCraft || mode == kUserModeGather || mode == kUserModeHunt)
        ShowFilledLists(g_Panel.panel.As<CNode>(), {u"Create", name});
    else if (mode == kUserModeFarm)
        ShowFilledLists(g_Panel.panel.As<CNode>(), {u"Farm", u"Selection"});
    NameUnnamedRows(g_Panel.panel.As<CNode>(), 6);
    if (previous != kUserModeAreaCreation && previous != kUserModeBuild)
        SelectHeaderTab();
    SetPanelAnimation(u"Show");
}

void LeaveEntityActionMode(uint32_t mode)
{
    if (!IsEntityActionMode(mode))
        return;
    if (g_Panel.subscribed)
    {
        Unsubscribe(u"Mouse:Button:Right");
        Unsubscribe(u"User:Entity:Disable");
    }
    if (g_Panel.groupEvents)
        Unsubscribe(u"User:Group:Create");
    if (g_Panel.blueprintEvents)
        Unsubscribe(u"User:Blueprint");
    const CHandle panel = g_Panel.panel;
    const uint32_t bound = g_Panel.bound;
    g_Panel = CPanelState{};
    uint16_t id = kNoInstanceId;
    CEntity* entity = bound != kNoInstanceHandle ? ResolvePanelInstance(bound, id) : nullptr;
    if (CNode* copy = PanelChild(panel.As<CNode>(), kBlueprintCopy))
        SetPanelHandle(*copy, kNoInstanceHandle);
    if (entity != nullptr && panel.IsAlive())
        CEntity::UnbindPanel(*entity, id, panel);
    else if (CNode* node = panel.As<CNode>())
        node->SetState(kStateDisabled);
    SetPanelAnimation(u"Hide");
}

void EntityActionToolTakeDown(uint32_t mode)
{
    CStateGamePlay* play = PanelPlay();
    g_LastLeftMode = mode;
    g_LastLeftTowards = play != nullptr ? play->UserModeProperty().GetIndex() : kUserModeNone;
    LeaveEntityActionMode(mode);
}

void EntityActionToolSetUp(uint32_t mode)
{
    const uint32_t previous = g_LastLeftTowards == mode ? g_LastLeftMode : kUserModeNone;
    g_LastLeftMode = kUserModeNone;
    g_LastLeftTowards = kUserModeNone;
    EnterEntityActionMode(mode, previous);
}

bool OnEntityActionEvent(CEventPayload* event, void*)
{
    if (event == nullptr)
        return true;
    const char16_t* text = event->GetName();
    const std::u16string_view name(text != nullptr ? text : u"");
    CNode* source = PanelEventTrigger(event);
    if (name == u"Mouse:Button:Right")
    {
        SetPanelUserMode(PanelRestingMode());
        return true;
    }
    if (name == u"User:Entity:Disable")
    {
        auto* button = dynamic_cast<CUiButton*>(source);
        if (button != nullptr && button->ToggleEventProperty().GetIndex() == kPanelToggleEnable)
            SetPanelUserMode(PanelRestingMode());
        return true;
    }
    if (name == u"User:Blueprint")
    {
        if (dynamic_cast<CUiButton*>(source) != nullptr)
            TakeBlueprint(source);
        return true;
    }
    if (name == u"User:Group:Create")
    {
        if (dynamic_cast<CUiButton*>(source) != nullptr)
        {
            CreateGroupFrom(source);
            return true;
        }
        auto* pick = dynamic_cast<CTxPick*>(source);
        if (pick != nullptr && pick->EventProperty().GetIndex() == kPanelPickDoubleClick &&
            pick->ButtonProperty().Get() == 1 && g_PendingGroup != kNoInstanceHandle)
        {
            const uint32_t group = g_PendingGroup;
            SetPendingNewGroup(kNoInstanceHandle);
            if (CStateGamePlay* play = PanelPlay())
                play->SetSelection(group);
        }
        return true;
    }
    return true;
}

void ShowEntityActions(uint32_t selection)
{
    CNode* modes = FindNodeAtPath(kEntityActions).As<CNode>();
    if (modes == nullptr)
        return;
    uint16_t id = kNoInstanceId;
    CEntity* entity = ResolvePanelInstance(selection, id);
    const std::vector<CHandle> children = modes->GetChildren();
    for (const CHandle& child : children)
    {
        CNode* group = child.As<CNode>();
        if (group == nullptr)
            continue;
        const bool suits = entity != nullptr && id != kNoInstanceId && ActionSuits(*entity, group->GetNameText());
        group->SetState(suits ? kStateEnabled : kStateDisabled);
    }
}

uint32_t GetPendingNewGroup()
{
    return g_PendingGroup;
}

void SetPendingNewGroup(uint32_t handle)
{
    if (handle == g_PendingGroup)
        return;
    WatchPending(g_PendingGroup, false);
    g_PendingGroup = handle;
    WatchPending(g_PendingGroup, true);
}

// ---- Service markers ---------------------------------------------------------------------------

void ShowServiceMarkers(CNode& entityNode, const F32X4X4& placement)
{
    auto* pool = FindNodeAtPath(kServiceMarkerPool).As<CGroupClone>();
    if (pool == nullptr)
        return;
    const CHandle poolHandle(pool->GetHandle());
    const uint64_t stamp = NextChangeStamp();
    auto* entity = dynamic_cast<CEntity*>(&entityNode);
    auto* slots = entity != nullptr
                      ? dynamic_cast<CComponentGroupSlot*>(entity->GetComponentOfKind(kComponentKindGroupSlot))
                      : nullptr;
    CNode* definition = slots != nullptr ? slots->GetSlotDefinition() : nullptr;
    if (definition != nullptr)
    {
        const std::vector<CHandle> places = definition->GetChildren();
        for (size_t i = 0; i < places.size(); ++i)
        {
            auto* place = places[i].As<CTx>();
            if (place == nullptr || place->GetStateIndex() == kStateDisabled)
                continue;
            F32X4X4 m;
            MultiplyMatrix4x4(m, place->TxLocalProperty().Get(), placement);
            const float x = m.m[14], y = m.m[12];
            const float heading = m.m[5] != 0.0f ? std::atan2(m.m[8] / m.m[5], m.m[10] / m.m[5]) : 0.0f;
            const bool required = place->GetStateIndex() != kStatePaused;
            const std::vector<CHandle> services = place->GetChildren();
            for (const CHandle& reference : services)
            {
                CNode* target = CEntity::ResolveTypedNode(reference.As<CNode>(), GetNullHandle());
                auto* service = dynamic_cast<CEntity*>(target);
                if (service == nullptr || target->IsDisabledGlobally())
                    continue;
                CNode* clone = pool->AcquireByTag(static_cast<int32_t>(i)).As<CNode>();
                if (clone == nullptr)
                    continue;
                const CHandle cloneHandle(clone->GetHandle());
                if (auto* main = dynamic_cast<CTx*>(PanelChild(clone, u"Main")))
                {
                    main->TxLocalProperty().Set(m);
                }
                CComponentLocation* location = CComponentLocation::Of(service);
                const bool blocked = location != nullptr && !location->CanPlaceAt(kNoInstanceId, x, y, heading);
                CNode* property = PanelChild(clone, u"Property");
                if (CNode* node = PanelChild(property, u"Blocked"))
                    node->SetState(blocked ? kStateEnabled : kStateDisabled);
                if (CNode* node = PanelChild(property, u"Required"))
                    node->SetState(required ? kStateEnabled : kStateDisabled);
                if (cloneHandle.IsAlive())
                    clone->SetState(kStateEnabled);
                if (!poolHandle.IsAlive())
                    return;
            }
        }
    }
    pool->DisableUntouched(stamp);
}

void HideServiceMarkers()
{
    if (auto* pool = FindNodeAtPath(kServiceMarkerPool).As<CGroupClone>())
        pool->DisableAll();
}
