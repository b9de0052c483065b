/*
 * Opens, refreshes and closes the play screen's windows by looking GUI nodes up by path and
 * binding their sheets to the selected instance, or to instance 0 of the player faction. `g_Tab`
 * names the entity window's tab, and binding and unbinding both derive the tab sheet from it and
 * from the selection of that moment. An unbind therefore has to run before either changes: the
 * play state closes the window while the old selection still stands and opens it once the new one
 * is stored. The faction windows share one open and one close routine, called with different
 * paths.
 */
#include "game/play/PlayWindows.h"

#include "game/app/State.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/logic/Switch.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityText.h"
#include "game/play/ActionPanels.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/service/ComponentKinds.h"

namespace
{
// Tab whose sheet is bound while the entity window is open. With the window open, assign it after
// UnbindEntityWindowTab, which finds the old sheet by this name.
std::u16string g_Tab = kDefaultEntityTab;

const char16_t* const g_HistoryEvents[] = {u"User:Selection:Back", u"User:Selection:Fordward"};

CNode* WinNodeAt(const char16_t* path)
{
    return FindNodeAtPath(path).As<CNode>();
}

/// The descendant at a relative path of child names ("a/b").
CNode* WinUnder(CNode* node, std::u16string_view path)
{
    // For "Window/Property" the first pass finds "Window" and leaves "Property", the second has no
    // slash, takes the whole rest and empties the path. A missing child ends the walk with null;
    // an empty path returns the start node.
    while (node != nullptr && !path.empty())
    {
        const size_t slash = path.find(u'/');
        const std::u16string name(path.substr(0, slash));
        node = node->FindChild(CName(name.c_str())).As<CNode>();
        path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
    }
    return node;
}

CStateGamePlay* WinPlay()
{
    return GetStateGamePlayNode().As<CStateGamePlay>();
}

uint32_t WinSelection()
{
    CStateGamePlay* play = WinPlay();
    return play != nullptr ? play->GetSelection() : kNoInstanceHandle;
}

CEntity* WinEntityOf(uint32_t handle)
{
    return handle != kNoInstanceHandle ? ResolveInstanceEntity(handle) : nullptr;
}

CNode* EntityWindow()
{
    return WinNodeAt(kEntityWindowPath);
}

CNode* EntityWindowProperty()
{
    return WinUnder(EntityWindow(), u"Window/Property");
}

CSwitch* TabSwitch()
{
    return dynamic_cast<CSwitch*>(WinUnder(EntityWindow(), u"Tab"));
}

void WinSetBool(CNode* node, bool on)
{
    if (node == nullptr)
        return;
    CProperty* value = node->FindProperty(CName(u"Value")).As<CProperty>();
    if (value != nullptr && value->GetType() == ValueTypeBool)
        value->SetBool(on);
}

void WinBind(uint32_t handle, CNode* sheet, bool bind)
{
    // A null handle, a dead entity or a missing sheet makes this a no-op, so callers pass lookups
    // on unchecked. Unbinding needs the same handle and sheet as the binding did.
    CEntity* entity = WinEntityOf(handle);
    if (entity == nullptr || sheet == nullptr)
        return;
    if (bind)
        CEntity::BindPanel(*entity, HandleInstanceId(handle), sheet->GetHandle());
    else
        CEntity::UnbindPanel(*entity, HandleInstanceId(handle), sheet->GetHandle());
}

bool HistoryEventCallback(CEventPayload* event, void*)
{
    if (event == nullptr || event->GetName() == nullptr)
        return false;
    return OnSelectionHistoryEvent(event, event->GetName());
}

void HearHistoryEvents(bool hear)
{
    // Registered at most once whatever happened since (a window destroyed while open, an engine
    // restarted under it): any earlier record goes first.
    for (const char16_t* name : g_HistoryEvents)
    {
        UnregisterEventHandler(name, &HistoryEventCallback, nullptr, nullptr, nullptr);
        if (hear)
            RegisterEventHandler(name, &HistoryEventCallback, nullptr, nullptr, nullptr);
    }
}

void OnTabNodeChanged(const CHandle&, void*)
{
    OnEntityWindowTabChanged();
}

void RememberCurrentTab()
{
    if (CStateGamePlay* play = WinPlay())
        play->RememberTab(play->GetSelection(), g_Tab);
}

void ShowTabCursor()
{
    // Callers set `g_Tab` first. Should the switch report this change, OnEntityWindowTabChanged
    // finds the cursor equal to `g_Tab` and returns instead of binding twice.
    if (CSwitch* tab = TabSwitch(); tab != nullptr && tab->CursorProperty().Get() != g_Tab)
        tab->CursorProperty().Set(g_Tab);
}

// ---- The faction windows ----------------------------------------------------------------------

bool WinIsOpen(const char16_t* path)
{
    CNode* window = WinNodeAt(path);
    return window != nullptr && window->GetStateGlobalIndex() != kStateDisabled;
}

void BindFaction(CNode* window, bool bind)
{
    CEntity* faction = FindPlayerFaction();
    CNode* sheet = WinUnder(window, u"Main/Property");
    if (faction == nullptr || sheet == nullptr)
        return;
    if (bind)
        CEntity::BindPanel(*faction, 0, sheet->GetHandle());
    else
        CEntity::UnbindPanel(*faction, 0, sheet->GetHandle());
}

void OpenFactionWindow(const char16_t* path)
{
    CNode* window = WinNodeAt(path);
    if (window == nullptr)
        return;
    // Enabling may run handlers that destroy the window, so the sheet is looked up under it only
    // while the handle still lives.
    const CHandle hold(window->GetHandle());
    window->SetState(kStateEnabled);
    if (hold.IsAlive())
        BindFaction(window, true);
}

void CloseFactionWindow(const char16_t* path)
{
    if (!WinIsOpen(path))
        return;
    CNode* window = WinNodeAt(path);
    const CHandle hold(window->GetHandle());
    // Unbound while the sheet can still be found under the window. The window's own state is read
    // again afterwards, since the open test above used the global one.
    BindFaction(window, false);
    if (hold.IsAlive() && window->GetStateIndex() != kStateDisabled)
        window->SetState(kStateDisabled);
}

constexpr const char16_t* kGroupWindow = u"/Tarvion/GUI/WindowGroup";
constexpr const char16_t* kKnowledgeWindow = u"/Tarvion/GUI/WindowKnowledge";
constexpr const char16_t* kResourceWindow = u"/Tarvion/GUI/WindowResource";
} // namespace

const std::u16string& GetEntityWindowTab()
{
    return g_Tab;
}

bool IsEntityWindowOpen()
{
    return WinIsOpen(kEntityWindowPath);
}

void OpenEntityWindow()
{
    const uint32_t selection = WinSelection();
    CEntity* entity = WinEntityOf(selection);
    CNode* window = EntityWindow();
    if (entity == nullptr || window == nullptr)
        return;
    // Binding can run handlers too, so the handle guards the window across the steps below.
    const CHandle hold(window->GetHandle());
    HearHistoryEvents(true);
    CNode* property = EntityWindowProperty();
    WinBind(selection, property, true);
    if (!hold.IsAlive())
        return;
    // The arrows step between instances of one entity, so with a single used id they are not
    // enabled here.
    if (entity->GetUsedIds().size() > 1)
    {
        if (CNode* nextPrev = WinUnder(property, u"NextPrev"))
            nextPrev->SetState(kStateEnabled);
    }
    // The pointer leads into the play state's tab list, which a later RememberTab may move; the
    // name is copied at once.
    const std::u16string* remembered = WinPlay() != nullptr ? WinPlay()->FindRememberedTab(entity->GetKind()) : nullptr;
    g_Tab = remembered != nullptr ? *remembered : std::u16string(kDefaultEntityTab);
    BindEntityWindowTab();
    if (CSwitch* tab = TabSwitch())
    {
        // The sheet is already bound for `g_Tab` at this point, so moving the cursor below causes
        // no second binding through the callback.
        tab->SetChangeCallback(&OnTabNodeChanged, nullptr);
        ShowTabCursor();
        tab->SetState(kStateEnabled);
    }
    if (entity->GetComponent(kComponentCategoryLocation) != nullptr)
    {
        if (CNode* focus = WinUnder(property, u"Focus"))
        {
            // The toggle starts lit when the camera already follows this very selection.
            WinSetBool(focus, WinPlay() != nullptr && WinPlay()->GetFocused() == selection);
            focus->SetState(kStateEnabled);
        }
    }
    ShowEntityActions(selection);
    // Enabled last, so the window comes up with its sheets, tab and actions already in place.
    if (hold.IsAlive())
        window->SetState(kStateEnabled);
}

void CloseEntityWindow()
{
    // This test also guards against a second unbind. The selection must still be the one the
    // window was opened on, because the sheets are released by the current selection.
    if (!IsEntityWindowOpen())
        return;
    CNode* window = EntityWindow();
    const CHandle hold(window->GetHandle());
    HearHistoryEvents(false);
    // The callback goes first: a cursor change during the closing would otherwise bind a tab
    // again.
    if (CSwitch* tab = TabSwitch())
        tab->SetChangeCallback(nullptr, nullptr);
    const uint32_t selection = WinSelection();
    if (selection != kNoInstanceHandle)
        WinBind(selection, EntityWindowProperty(), false);
    // Has to precede the disabling below, as it returns early once the window counts as closed.
    UnbindEntityWindowTab();
    if (hold.IsAlive())
        window->SetState(kStateDisabled);
}

void ResetEntityWindow()
{
    g_Tab = kDefaultEntityTab;
    if (CSwitch* tab = TabSwitch())
        tab->CursorProperty().Set(g_Tab);
    if (CNode* window = EntityWindow())
        window->SetState(kStateDisabled);
}

void BindEntityWindowTab()
{
    CSwitch* tab = TabSwitch();
    WinBind(WinSelection(), tab != nullptr ? tab->FindChild(CName(g_Tab.c_str())).As<CNode>() : nullptr, true);
}

void UnbindEntityWindowTab()
{
    if (!IsEntityWindowOpen())
        return;
    CSwitch* tab = TabSwitch();
    WinBind(WinSelection(), tab != nullptr ? tab->FindChild(CName(g_Tab.c_str())).As<CNode>() : nullptr, false);
}

void SetEntityWindowTab(std::u16string_view name)
{
    if (!IsEntityWindowOpen())
        return;
    // The order matters: release the old tab's sheet under the old name, switch the name, remember
    // it for the entity kind, move the cursor, then bind the new sheet.
    UnbindEntityWindowTab();
    g_Tab = name;
    RememberCurrentTab();
    ShowTabCursor();
    BindEntityWindowTab();
}

void OnEntityWindowTabChanged()
{
    CSwitch* tab = TabSwitch();
    // A cursor equal to `g_Tab` is the echo of a change made by this code. A different one was
    // chosen on screen, and `g_Tab` follows it between the unbind and the bind.
    if (tab == nullptr || tab->CursorProperty().Get() == g_Tab)
        return;
    UnbindEntityWindowTab();
    g_Tab = tab->CursorProperty().Get();
    RememberCurrentTab();
    BindEntityWindowTab();
}

void UpdateEntityWindow()
{
    CStateGamePlay* play = WinPlay();
    if (play == nullptr || play->GetSelection() == kNoInstanceHandle)
        return;
    CNode* menu = WinNodeAt(kEntityWindowTabMenuPath);
    CNode* entry = menu != nullptr ? menu->FindChild(CName(g_Tab.c_str())).As<CNode>() : nullptr;
    // The default tab is exempt: with its own entry missing it would otherwise be set again on
    // each frame. SetEntityWindowTab also remembers the fallback for the entity kind.
    if ((entry == nullptr || entry->GetStateIndex() == kStateDisabled) && g_Tab != kDefaultEntityTab)
        SetEntityWindowTab(kDefaultEntityTab);
    CNode* history = WinUnder(EntityWindowProperty(), u"SelectionHistory");
    WinSetBool(WinUnder(history, u"Back"), play->CanGoBack());
    WinSetBool(WinUnder(history, u"Fordward"), play->CanGoForward());
}

bool OnSelectionHistoryEvent(CEventPayload*, std::u16string_view name)
{
    CStateGamePlay* play = WinPlay();
    if (play == nullptr || play->GetSelection() == kNoInstanceHandle)
        return false;
    if (name == u"User:Selection:Back")
        play->HistoryBack();
    else if (name == u"User:Selection:Fordward")
        play->HistoryForward();
    else
        return false;
    return true;
}

void OpenGroupWindow()
{
    OpenFactionWindow(kGroupWindow);
}

void CloseGroupWindow()
{
    CloseFactionWindow(kGroupWindow);
}

bool IsGroupWindowOpen()
{
    return WinIsOpen(kGroupWindow);
}

void OpenKnowledgeWindow()
{
    OpenFactionWindow(kKnowledgeWindow);
}

void CloseKnowledgeWindow()
{
    CloseFactionWindow(kKnowledgeWindow);
}

bool IsKnowledgeWindowOpen()
{
    return WinIsOpen(kKnowledgeWindow);
}

void OpenResourceWindow()
{
    OpenFactionWindow(kResourceWindow);
}

void CloseResourceWindow()
{
    CloseFactionWindow(kResourceWindow);
}

bool IsResourceWindowOpen()
{
    return WinIsOpen(kResourceWindow);
}
