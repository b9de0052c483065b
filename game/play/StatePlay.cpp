/*
 * Runs the play state, which ties together the tool mode, the selection with its history, game
 * speed, camera following, the saved play record and the per-frame work. Events reach OnEvent and
 * change properties or the selection; property changes come back through OnPropertyChanged, which
 * takes the old tool down and sets the new one up or applies a speed. UpdateGamePlay calls Update
 * once the state is active, and that refreshes marks and cameras before it advances the clock.
 * Callbacks may destroy the state or change its mode midway, so the methods hold a handle to
 * themselves and test it after such calls.
 */
#include "game/play/StatePlay.h"

#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/files/Stream.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/time/Time.h"
#include "engine/ui/Control.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Ui.h"
#include "game/app/StateExit.h"
#include "game/app/StateGame.h"
#include "game/app/StateGameCreate.h"
#include "game/entity/EntityText.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Instancer.h"
#include "game/entity/Panels.h"
#include "game/play/BuildTools.h"
#include "game/play/CameraRadial.h"
#include "game/play/DebugTools.h"
#include "game/play/LocalMapMarks.h"
#include "game/play/NotificationPlay.h"
#include "game/play/PlayInterface.h"
#include "game/play/PlayWindows.h"
#include "game/play/StatePlayRegion.h"
#include "game/play/Tutorial.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/faction/Group.h"
#include "game/sim/present/Component3D.h"
#include "engine/render/mesh/MeshOverlay.h"
#include "engine/render/scene/Camera.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
// Handles of the single play, win and lose nodes, filled by the Create functions below. Readers
// cast them with As and cope with null, as a node may not exist.
CHandle g_Play;
CHandle g_PlayWin;
CHandle g_PlayLose;

// Extra factor on the calendar minutes of a frame, on top of the speed's own scale; 0 halts the
// calendar.
double g_ClockScale = 1.0;
// Elapsed game minute at which the calendar halts, unless it is kNoPlayClockStop.
uint64_t g_ClockStop = kNoPlayClockStop;

/// Past the stop's whole minute by this much, so that the clock's running sum of fractions,
/// rounded differently from the difference taken here, still completes the last minute.
constexpr double kStopOvershoot = 1e-6;

const char16_t* const g_LayerOptions[] = {u"None", u"Debug",     u"Block", u"Building", u"Area",
                                          u"Group", u"Selection", nullptr};
}

namespace
{
/// The selection as the layers below the play state reach it (-1 without a play state).
void SetPlaySelection(uint32_t handle)
{
    if (auto* play = GetStateGamePlayNode().As<CStateGamePlay>())
        play->SetSelection(handle);
}

uint32_t GetPlaySelection()
{
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    return play != nullptr ? play->GetSelection() : kNoInstanceHandle;
}

/// The selection's destroy watch: a selected instance that dies hands the selection to its
/// successor (a building site that became a building), or leaves the history.
void OnSelectedDestroyed(uint32_t code, uint32_t dying, uint32_t successor, uintptr_t)
{
    // A successor that is no single instance counts as none, so the selection is then dropped
    // instead of passed on.
    if (auto* play = GetStateGamePlayNode().As<CStateGamePlay>())
        play->OnHistoryInstanceMessage(code, dying, IsInstanceHandle(successor) ? successor : kNoInstanceHandle);
}
}

namespace
{
// The position of a name is its mode number, so the order has to match the kUserMode constants.
// The assertion below compares the length with its closing null, not the order.
const char16_t* const g_UserModeOptions[] = {
    u"None",        u"Drag",        u"Selection",   u"Migrate",    u"ActionGather", u"ActionGatherFood",
    u"ActionCrop",  u"ActionChop",  u"ActionClear", u"ActionFish", u"ActionHunt",   u"ActionAssign",
    u"ActionDisbandConstruction",   u"Deploy",      u"Group",      u"Craft",        u"Gather",
    u"Hunt",        u"Fish",        u"Farm",        u"Store",      u"Blueprint",    u"AreaCreation",
    u"AreaEdition", u"Build",       u"Cinematic",   u"DebugLocal", nullptr};
const char16_t* const g_PlacementOptions[] = {u"Default", u"Stream", u"Circle", u"StreamFlip", u"CircleFlip", nullptr};
const char16_t* const g_AreaModeOptions[] = {u"None", u"Gather", u"Farm", u"Storage", nullptr};
const char16_t* const g_AreaEditionOptions[] = {u"Poly", u"Circle", u"Square", u"Brush", nullptr};
const char16_t* const g_CinematicOptions[] = {u"None", u"Migration", nullptr};
const char16_t* const g_TimeSpeedOptions[] = {u"Paused", u"Normal", u"Fast", u"Ultra", u"UltraFast", u"Night", nullptr};
static_assert(sizeof g_UserModeOptions / sizeof g_UserModeOptions[0] == kUserModeCount + 1);
static_assert(sizeof g_TimeSpeedOptions / sizeof g_TimeSpeedOptions[0] == kTimeSpeedCount + 1);

// Multipliers by speed number. Paused is 0.001 and not 0, so time nodes crawl on; the calendar is
// stopped separately in UpdateClock.
constexpr double g_TimeScales[kTimeSpeedCount] = {0.001, 1.0, 3.0, 6.0, 12.0, 72.0};

/// What the 23 subscriptions listen to, in the order they are made.
const char16_t* const g_PlayEvents[] = {
    u"Key:Ctrl",           u"Key:Alt",
    u"Game:Local:Destroy", u"Game:Win",
    u"Game:Lose",          u"Time:Paused",
    u"Time:Normal",        u"Mouse:Button:Right",
    u"Entity:Pick",        u"User:Selection:Focus",
    u"User:Selection:Prev", u"User:Selection:Next",
    u"User:Map:Switch",    u"User:Window:Group",
    u"User:Crop",          u"User:Chop",
    u"User:Clear",         u"User:BuildInGroup",
    u"User:FactionGroupList", u"User:WindowResource",
    u"User:WindowKnowledge", u"User:WindowGroup",
    u"User:Stockpile"};
static_assert(sizeof g_PlayEvents / sizeof g_PlayEvents[0] == 23);

/// The area type the toolbar's stockpile button draws.
constexpr const char16_t* kStockpileAreaPath = u"/Tarvion/Entity/Local/Area/Storage/Entity";

constexpr const char16_t* kMainProperty = u"/Tarvion/GUI/Property/Main";
constexpr const char16_t* kToolbarProperty = u"/Tarvion/GUI/Toolbarr/Faction/Center/Property";
constexpr const char16_t* kWikiPageUnits = u"00";
/// Units of `WikiPage` the record keeps: 15 and a terminator fill its 32 bytes.
constexpr size_t kWikiPageMaxUnits = 15;

/// The three play windows: the Bool under the main property sheet that says whether it is open,
/// the window, its drag node (position) and where a new game puts it.
struct CPlayWindow
{
    const char16_t* flag;
    const char16_t* window;
    const char16_t* drag;
    F32X2 start;
};
const CPlayWindow g_ResourceWindow{u"WindowResource", u"/Tarvion/GUI/WindowResource",
                                   u"/Tarvion/GUI/WindowResource/Main/Main/Drag", {0.8403f, 0.1733f}};
const CPlayWindow g_KnowledgeWindow{u"WindowKnowledge", u"/Tarvion/GUI/WindowKnowledge",
                                    u"/Tarvion/GUI/WindowKnowledge/Main/Main/Drag", {0.8403f, 0.3367f}};
const CPlayWindow g_GroupWindow{u"WindowGroup", u"/Tarvion/GUI/WindowGroup",
                                u"/Tarvion/GUI/WindowGroup/Main/Main/Drag", {0.8403f, 0.5156f}};

const char16_t* const g_BuildingIcons[] = {
    u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabBuilding/0_Housing/0_Header/2_Action/0_Icon/Mode",
    u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabBuilding/1_Storage/0_Header/2_Action/0_Icon/Mode",
    u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabBuilding/2_Production/0_Header/2_Action/0_Icon/Mode",
    u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabBuilding/3_Service/0_Header/2_Action/0_Icon/Mode",
    u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabBuilding/4_Defense/0_Header/2_Action/0_Icon/Mode",
    u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabBuilding/5_Decoration/0_Header/2_Action/0_Icon/Mode",
    u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabBuilding/5_Religion/0_Header/2_Action/0_Icon/Mode"};

struct CPlayToolHooks
{
    PlayToolHook takeDown = nullptr;
    PlayToolHook setUp = nullptr;
};
// The first g_ToolHookCount slots are in use, without gaps and in the order added, which is also
// the order they are called in.
std::array<CPlayToolHooks, kPlayToolHookSlots> g_ToolHooks{};
uint32_t g_ToolHookCount = 0;
// Instance under the pointer. Write it through SetHoveredInstance, which moves the destroy watch
// along with it.
uint32_t g_Hovered = kNoInstanceHandle;

// Pointer events of inputs and pick transforms (g_PointerEventOptions).
constexpr uint32_t kPointerPress = 1;
constexpr uint32_t kPointerRelease = 2;
constexpr uint32_t kPointerEnter = 3;
constexpr uint32_t kPointerLeave = 5;
constexpr uint32_t kPointerClick = 7;
constexpr uint32_t kPointerDoubleClick = 8;
// `Status` of inputs and picks: the pointer is over it.
constexpr uint32_t kPickStatusOver = 2;
// Ui:Button's ControlEvent and ToggleEvent.
constexpr uint32_t kButtonClick = 3;
constexpr uint32_t kToggleEnable = 1;

CProperty* FindValue(CNode* node, const char16_t* name = u"Value")
{
    // Null in gives null out, here and in FindUnder, so lookups can be nested without a test at
    // each level.
    return node != nullptr ? node->FindProperty(CName(name)).As<CProperty>() : nullptr;
}

CNode* FindUnder(CNode* node, const char16_t* child)
{
    return node != nullptr ? node->FindChild(CName(child)).As<CNode>() : nullptr;
}

CNode* MainProperty()
{
    static CKeptNode s_Node(kMainProperty);
    return s_Node.Get();
}

bool ReadBoolNode(CNode* node)
{
    CProperty* value = FindValue(node);
    // The type is tested before the static_cast: GUI files decide what kind of property `Value`
    // is, and another type reads as false.
    return value != nullptr && value->GetType() == ValueTypeBool && static_cast<CPropertyBool*>(value)->Get();
}

void WriteBoolNode(CNode* node, bool on)
{
    if (CProperty* value = FindValue(node); value != nullptr && value->GetType() == ValueTypeBool)
        value->SetBool(on);
}

F32X2 ReadPosition(const char16_t* path)
{
    CProperty* value = FindValue(FindNodeAtPath(path).As<CNode>());
    // A missing node or another type reads as (0, 0); WriteRecord then stores that position for
    // the window.
    if (value == nullptr || value->GetType() != ValueTypeF32X2)
        return F32X2{0.0f, 0.0f};
    return static_cast<CPropertyF32X2*>(value)->Get();
}

void WritePosition(const char16_t* path, F32X2 position)
{
    CProperty* value = FindValue(FindNodeAtPath(path).As<CNode>());
    if (value != nullptr && value->GetType() == ValueTypeF32X2)
        value->SetF32X2(position.x, position.y);
}

CEntity* PlayerFactionEntity()
{
    return FindPlayerFaction();
}

/// The player faction's handle (instance 0), -1 without a faction entity.
uint32_t PlayerFactionHandle()
{
    CEntity* faction = PlayerFactionEntity();
    return faction != nullptr ? faction->GetInstanceHandle(0) : kNoInstanceHandle;
}

void BindToFaction(CNode* sheet, bool bind)
{
    // Instance 0 stands for the player's people. Without a faction or a sheet, binding and
    // unbinding both do nothing.
    CEntity* faction = PlayerFactionEntity();
    if (faction == nullptr || sheet == nullptr)
        return;
    if (bind)
        CEntity::BindPanel(*faction, 0, sheet->GetHandle());
    else
        CEntity::UnbindPanel(*faction, 0, sheet->GetHandle());
}

CNode* WindowFlag(const CPlayWindow& window)
{
    return FindUnder(MainProperty(), window.flag);
}

bool IsLocalMapReady()
{
    CEntityLocal* local = GetEntityLocal();
    return local != nullptr && local->IsMapReady();
}

void EnableState(const CHandle& state)
{
    if (CNode* node = state.As<CNode>())
        node->SetState(kStateEnabled);
}

bool IsStateEnabled(const CHandle& state)
{
    CNode* node = state.As<CNode>();
    return node != nullptr && node->GetStateIndex() == kStateEnabled;
}

/// The node an event came from: the slot in which controls and event nodes put themselves.
CNode* EventTrigger(CEventPayload* event)
{
    const CObject* from = event->GetTarget() != nullptr ? event->GetTarget() : event->GetSource();
    return dynamic_cast<CNode*>(const_cast<CObject*>(from));
}

CUiButton* AsButton(CNode* node)
{
    return dynamic_cast<CUiButton*>(node);
}

bool IsClickedButton(CNode* node)
{
    CUiButton* button = AsButton(node);
    return button != nullptr && button->ControlEventProperty().GetIndex() == kButtonClick;
}

/// The input behind an event: the trigger itself, or the input that holds its event node.
CInput* AsInput(CNode* node)
{
    if (auto* input = dynamic_cast<CInput*>(node))
        return input;
    return node != nullptr ? dynamic_cast<CInput*>(node->GetParent()) : nullptr;
}

bool IsInputEvent(CNode* node, uint32_t happening)
{
    CInput* input = AsInput(node);
    return input != nullptr && input->EventProperty().GetIndex() == happening;
}

CEntity* EntityOf(uint32_t handle)
{
    return handle != kNoInstanceHandle ? ResolveInstanceEntity(handle) : nullptr;
}

uint32_t EntityKindOf(uint32_t handle)
{
    CEntity* entity = EntityOf(handle);
    return entity != nullptr ? entity->GetKind() : UINT32_MAX;
}

/// The first instance handle bound to the node or to one of its ancestors, nearest first.
uint32_t FindBoundHandle(CNode* node)
{
    // The depth limit ends the walk after 256 nodes with no handle found.
    for (int depth = 0; node != nullptr && depth < 256; ++depth)
    {
        const uint32_t handle = GetPanelHandle(*node);
        if (handle != kNoInstanceHandle)
            return handle;
        node = node->GetParent();
    }
    return kNoInstanceHandle;
}

bool EventIs(std::u16string_view name, const char16_t* text)
{
    return name == text;
}
}

double GetTimeSpeedScale(uint32_t speed)
{
    // Speeds above the table's end use the night scale, 72.
    return g_TimeScales[std::min<uint32_t>(speed, kTimeSpeedNight)];
}

bool AddPlayToolHooks(PlayToolHook takeDown, PlayToolHook setUp)
{
    // True means that nothing is left to do: the pair is empty, already there, or was added. False
    // means that the slots are full. Since duplicates are refused, installing the tools repeatedly
    // is harmless.
    if (takeDown == nullptr && setUp == nullptr)
        return true;
    for (uint32_t i = 0; i < g_ToolHookCount; ++i)
    {
        if (g_ToolHooks[i].takeDown == takeDown && g_ToolHooks[i].setUp == setUp)
            return true;
    }
    if (g_ToolHookCount == kPlayToolHookSlots)
        return false;
    g_ToolHooks[g_ToolHookCount++] = CPlayToolHooks{takeDown, setUp};
    return true;
}

void RemovePlayToolHooks(PlayToolHook takeDown, PlayToolHook setUp)
{
    for (uint32_t i = 0; i < g_ToolHookCount; ++i)
    {
        if (g_ToolHooks[i].takeDown != takeDown || g_ToolHooks[i].setUp != setUp)
            continue;
        // Closes the gap and keeps the call order: removing B from A, B, C gives A, C and an
        // emptied third slot.
        std::copy(g_ToolHooks.begin() + i + 1, g_ToolHooks.begin() + g_ToolHookCount, g_ToolHooks.begin() + i);
        g_ToolHooks[--g_ToolHookCount] = CPlayToolHooks{};
        return;
    }
}

void SetPlayToolHooks(PlayToolHook takeDown, PlayToolHook setUp)
{
    // Replaces the whole set, so pairs added earlier are gone afterwards.
    g_ToolHooks.fill(CPlayToolHooks{});
    g_ToolHookCount = 0;
    AddPlayToolHooks(takeDown, setUp);
}

namespace
{
void OnHoveredDestroyed(uint32_t code, uint32_t dying, uint32_t, uintptr_t)
{
    // The dying instance is compared with the hovered one, as a message about a handle hovered
    // earlier must not clear the new one.
    if (code == kInstanceMessageWatchedDestroyed && dying == g_Hovered)
        SetHoveredInstance(kNoInstanceHandle);
}

void WatchHovered(uint32_t handle, bool watch)
{
    CEntity* entity = handle != kNoInstanceHandle ? ResolveInstanceEntity(handle) : nullptr;
    // A handle that names a whole entity has no instance id to watch.
    if (entity == nullptr || !IsInstanceHandle(handle))
        return;
    if (watch)
        entity->AddDestroyWatch(HandleInstanceId(handle), &OnHoveredDestroyed, 0);
    else
        entity->RemoveDestroyWatch(HandleInstanceId(handle), &OnHoveredDestroyed, 0);
}
}

uint32_t GetHoveredInstance()
{
    return g_Hovered;
}

void SetHoveredInstance(uint32_t handle)
{
    if (handle == g_Hovered)
        return;
    // The old handle's id may be handed to a new instance once it dies: forget it then.
    WatchHovered(g_Hovered, false);
    g_Hovered = handle;
    WatchHovered(g_Hovered, true);
}

CellList& GetPlayCellSet()
{
    if (auto* play = GetStateGamePlayNode().As<CStateGamePlay>())
        return play->GetCellSet();
    // Callers hold a reference, so without a play state they get this spare list. It is shared by
    // such callers and keeps what they put in.
    static CellList s_Spare;
    return s_Spare;
}

std::vector<GridCell>& GetPlayBrushCells()
{
    if (auto* play = GetStateGamePlayNode().As<CStateGamePlay>())
        return play->GetBrushCells();
    static std::vector<GridCell> s_Spare;
    return s_Spare;
}

bool IsFastNightTime()
{
    CEntityGlobal* global = GetEntityGlobal();
    // Strictly above 0.7 of the day, so 0.7 itself is still day, and the night ends when the day
    // fraction starts again from 0.
    return global != nullptr && global->DayPercentProperty().Get() > 0.7f;
}

CStateGamePlay::CStateGamePlay(const char16_t* name)
    : CState(name), m_UserMode(u"UserMode", kUserModeNone, g_UserModeOptions, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_BlueprintMode(u"BlueprintMode", 0, g_PlacementOptions, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_BuildMode(u"BuildMode", 0, g_PlacementOptions, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_AreaMode(u"AreaMode", 0, g_AreaModeOptions, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_AreaEdition(u"AreaEdition", 0, g_AreaEditionOptions, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_CinematicMode(u"CinematicMode", 1, g_CinematicOptions, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_TimeSpeed(u"TimeSpeed", kTimeSpeedNormal, g_TimeSpeedOptions, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_TimeFastNight(u"TimeFastNight", true, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_TutorialGuided(u"TutorialGuided", false, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_Wiki(u"Wiki", false, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_WikiPage(u"WikiPage", u"", PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
{
    // `UserMode` is added first because the destructor removes properties down to it.
    AddProperties({&m_UserMode, &m_BlueprintMode, &m_BuildMode, &m_AreaMode, &m_AreaEdition, &m_CinematicMode,
                   &m_TimeSpeed, &m_TimeFastNight, &m_TutorialGuided, &m_Wiki, &m_WikiPage});
    m_RememberedSpeed = m_TimeSpeed.GetStoredIndex();
    m_FastNightActive = m_TimeFastNight.GetStored() != 0;
    std::fill(std::begin(m_History), std::end(m_History), kNoInstanceHandle);
    // The installed functions look the play state up at each call, so they keep no pointer to this
    // object and return quietly once it is gone.
    SetSelectionHook({&SetPlaySelection, &GetPlaySelection});
    SetSelectionDestroyWatch(&OnSelectedDestroyed);
    InstallNotificationHooks();
}

CStateGamePlay::~CStateGamePlay()
{
    // The handlers registered by Subscribe carry a plain pointer to this object and must be gone
    // before it is.
    Unsubscribe();
    EndBuildFromSelection();
    RemovePropertiesDownTo(&m_UserMode);
}

// ---- Events ------------------------------------------------------------------------------------

void CStateGamePlay::Subscribe()
{
    // The flag keeps the registrations single when Enter runs again without a Leave.
    if (m_EventsSubscribed)
        return;
    for (const char16_t* name : g_PlayEvents)
        RegisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
    m_EventsSubscribed = true;
}

void CStateGamePlay::Unsubscribe()
{
    if (!m_EventsSubscribed)
        return;
    for (const char16_t* name : g_PlayEvents)
        UnregisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
    m_EventsSubscribed = false;
}

void CStateGamePlay::OnEvent(CEventPayload* event, const char16_t* name)
{
    // The base class handler may destroy this state, hence the test right after it. The checks
    // below run from events that work in whatever mode, over those bound to a button or to another
    // source, to the ones that depend on the tool mode.
    const CHandle self(GetHandle());
    CState::OnEvent(event, name);
    if (!self.IsAlive() || event == nullptr || name == nullptr)
        return;
    const std::u16string_view n(name);
    CNode* source = EventTrigger(event);

    if (EventIs(n, u"Game:Local:Destroy"))
    {
        // The view moves to the region before the message goes out, so the local map is no longer
        // shown when its users let go of it.
        if (IsStateEnabled(GetStateGamePlayLocalNode()))
            EnableState(GetStateGamePlayRegionNode());
        // Every map component lets go of the local map.
        SendGameMessage(kGameMessagePlayInput, nullptr);
        return;
    }
    if (EventIs(n, u"Game:Win"))
    {
        EnableState(GetStateGamePlayWinNode());
        return;
    }
    if (EventIs(n, u"Game:Lose"))
    {
        EnableState(GetStateGamePlayLoseNode());
        return;
    }
    if (EventIs(n, u"User:BuildInGroup"))
    {
        if (!IsLocalMapReady())
            return;
        const uint32_t selection = GetSelection();
        const uint32_t faction = PlayerFactionHandle();
        // A selected work group, or the selected faction itself, stays the target; with anything
        // else selected the building goes to the player faction.
        uint32_t target = faction;
        if (selection != kNoInstanceHandle && (selection == faction || EntityKindOf(selection) == kEntityKindWork))
            target = selection;
        // Selecting passes through the None and Selection modes, so the blueprint mode is set
        // afterwards; the other way round it would be lost.
        SetSelection(target);
        if (self.IsAlive())
            SetUserMode(kUserModeBlueprint);
        return;
    }
    if (EventIs(n, u"User:FactionGroupList"))
    {
        SetSelection(PlayerFactionHandle());
        return;
    }
    if (AsButton(source) != nullptr)
    {
        // These names open or close a window when a button sent them. From another source they
        // fall through to the mode's table.
        const CPlayWindow* window = EventIs(n, u"User:WindowResource")    ? &g_ResourceWindow
                                    : EventIs(n, u"User:WindowGroup")     ? &g_GroupWindow
                                    : EventIs(n, u"User:WindowKnowledge") ? &g_KnowledgeWindow
                                                                          : nullptr;
        if (window != nullptr)
        {
            const bool open = AsButton(source)->ToggleEventProperty().GetIndex() == kToggleEnable;
            if (window == &g_ResourceWindow)
                open ? OpenResourceWindow() : CloseResourceWindow();
            else if (window == &g_GroupWindow)
                open ? OpenGroupWindow() : CloseGroupWindow();
            else
                open ? OpenKnowledgeWindow() : CloseKnowledgeWindow();
            return;
        }
    }
    if (EventIs(n, u"Time:Paused"))
    {
        // Works as a toggle. From Fast, the first event remembers Fast and sets Paused; the second
        // restores Fast and leaves Paused remembered.
        const uint32_t speed = m_TimeSpeed.GetIndex();
        if (speed == kTimeSpeedPaused)
        {
            const uint32_t resume = m_RememberedSpeed;
            m_RememberedSpeed = kTimeSpeedPaused;
            // A pause toggled off returns to a running speed, even if it remembered none.
            m_TimeSpeed.SetIndex(resume != kTimeSpeedPaused ? resume : kTimeSpeedNormal);
        }
        else
        {
            m_RememberedSpeed = speed;
            m_TimeSpeed.SetIndex(kTimeSpeedPaused);
        }
        return;
    }
    if (EventIs(n, u"Time:Normal"))
    {
        m_TimeSpeed.SetIndex(kTimeSpeedNormal);
        return;
    }
    if (EventIs(n, u"User:Stockpile"))
    {
        // The toolbar's area tool: a stockpile drawn on the local map, as the area panel's pick.
        auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayView>();
        CNode* stockpile = FindNodeAtPath(kStockpileAreaPath).As<CNode>();
        if (IsClickedButton(source) && IsLocalMapReady() && local != nullptr && stockpile != nullptr)
        {
            // The template is stored before the mode changes, because the mode change sets the
            // tool up at once.
            AssignNodeHandle(local->AreaTemplateNode(), stockpile);
            SetUserMode(kUserModeAreaCreation);
        }
        return;
    }
    if (AsButton(source) != nullptr)
    {
        // The tool buttons act on a click; other names from buttons go on to the mode's table.
        static const struct
        {
            const char16_t* name;
            uint32_t mode;
        } s_Tools[] = {{u"User:Gather", kUserModeActionGather},
                       {u"User:Gather:Food", kUserModeActionGatherFood},
                       {u"User:Crop", kUserModeActionCrop},
                       {u"User:Chop", kUserModeActionChop},
                       {u"User:Clear", kUserModeActionClear},
                       {u"User:Fish", kUserModeActionFish},
                       {u"User:Hunt", kUserModeActionHunt},
                       {u"User:Assign", kUserModeActionAssign},
                       {u"User:Disband:Construction", kUserModeActionDisbandConstruction}};
        for (const auto& tool : s_Tools)
        {
            if (EventIs(n, tool.name))
            {
                // A tool name from a button is used up here even when the happening was not a
                // click, so hovering or pressing does not reach the mode's table.
                if (IsClickedButton(source))
                    SetUserMode(tool.mode);
                return;
            }
        }
    }
    else
    {
        if (EventIs(n, u"Entity:Pick"))
        {
            OnPick(event);
            return;
        }
        if (EventIs(n, u"User:Map:Switch"))
        {
            // A running tool is put away before the map changes. None and Selection may stay, as
            // they are not tied to one map.
            const uint32_t mode = m_UserMode.GetIndex();
            if (mode != kUserModeNone && mode != kUserModeSelection)
                SetUserMode(RestingMode());
            if (!self.IsAlive())
                return;
            // From the region the local view opens once its map is ready; until then the key does
            // nothing.
            if (GetCurrentStateId() == kStateIdGamePlayLocal)
                EnableState(GetStateGamePlayRegionNode());
            else if (GetCurrentStateId() == kStateIdGamePlayRegion && IsLocalMapReady())
                EnableState(GetStateGamePlayLocalNode());
            return;
        }
        if (EventIs(n, u"User:Window:Group"))
        {
            auto* pick = dynamic_cast<CTxPick*>(source);
            // Reacts to a click with button 1 on a pick transform and turns the faction window to
            // its group tab.
            if (pick != nullptr && pick->EventProperty().GetIndex() == kPointerClick && pick->ButtonProperty().Get() == 1)
            {
                static CKeptNode s_Tab(u"/Tarvion/GUI/WindowFaction/Property/Tab");
                if (CProperty* tab = FindValue(s_Tab.Get()); tab != nullptr && tab->GetType() == ValueTypeString)
                    static_cast<CPropertyString*>(tab)->Set(u"Group");
            }
            return;
        }
    }
    OnModeEvent(event, n);
}

void CStateGamePlay::OnModeEvent(CEventPayload* event, std::u16string_view n)
{
    CNode* source = EventTrigger(event);
    const uint32_t mode = m_UserMode.GetIndex();
    // With no tool and no selection mode, the focus event selects the player's faction; other
    // events are ignored.
    if (mode == kUserModeNone)
    {
        if (EventIs(n, u"User:Selection:Focus"))
            SetSelection(PlayerFactionHandle());
        return;
    }
    // Modes that leave the selection in charge. In the remaining ones the tool owns the input, so
    // selection keys are dropped.
    const bool selecting = mode == kUserModeSelection || mode == kUserModeCraft || mode == kUserModeGather ||
                           mode == kUserModeHunt || mode == kUserModeFarm || mode == kUserModeStore ||
                           mode == kUserModeBlueprint;
    if (!selecting)
        return;
    if (EventIs(n, u"Key:Ctrl") || EventIs(n, u"Key:Alt"))
    {
        if (!IsInputEvent(source, kPointerPress))
            return;
        // Pressing Ctrl or Alt on a selected area starts editing its shape. Build sites are
        // excluded by their type name, although they have the area kind.
        const uint32_t selection = GetSelection();
        CEntity* area = EntityOf(selection);
        if (area != nullptr && IsInstanceHandle(selection) && area->GetKind() == kEntityKindArea &&
            !area->TypeNameStartsWith(u"Entity:Area:Build"))
            SetUserMode(kUserModeAreaEdition);
        return;
    }
    if (EventIs(n, u"User:Selection:Focus"))
    {
        // A key acts on its release and a button on its click, so holding a key does not repeat
        // the focus.
        if (IsInputEvent(source, kPointerRelease) || IsClickedButton(source))
            FocusOn(GetSelection());
        return;
    }
    if (EventIs(n, u"User:Selection:Next") || EventIs(n, u"User:Selection:Prev"))
    {
        // A button counts on its click; keys and other sources are taken as they come.
        if (AsButton(source) != nullptr && !IsClickedButton(source))
            return;
        CycleSelection(EventIs(n, u"User:Selection:Next"));
        return;
    }
}

void CStateGamePlay::OnPick(CEventPayload* event)
{
    CNode* source = EventTrigger(event);
    // Both stay 0 when the source is neither a pick transform nor a layout, and then no branch
    // below matches.
    uint32_t happening = 0;
    uint32_t button = 0;
    if (auto* pick = dynamic_cast<CTxPick*>(source))
    {
        happening = pick->EventProperty().GetIndex();
        button = static_cast<uint32_t>(pick->ButtonProperty().Get());
    }
    else if (auto* layout = dynamic_cast<CTxLayout*>(source))
    {
        happening = layout->PickEventProperty().GetIndex();
        button = layout->PickButtonProperty().Get();
    }
    // The pointer usually hits a part of a picture or panel, so the handle may be bound to an
    // ancestor.
    const uint32_t handle = FindBoundHandle(source);
    CEntity* entity = EntityOf(handle);
    // Handles without a living entity, without a limit on instances or without an instance id
    // cannot be selected here.
    if (entity == nullptr || entity->GetCountLimit() == 0 || !IsInstanceHandle(handle))
        return;
    if (happening == kPointerClick && button == 1)
        SetSelection(handle);
    else if (happening == kPointerDoubleClick && button == 1)
        FocusOn(handle);
    else if (happening == kPointerEnter)
        SetHoveredInstance(handle);
    else if (happening == kPointerLeave)
        SetHoveredInstance(kNoInstanceHandle);
}

// ---- Properties --------------------------------------------------------------------------------

void CStateGamePlay::OnPropertyChanged(CProperty* property)
{
    if (property == &m_UserMode)
        OnUserModeChanged();
    else if (property == &m_TimeSpeed)
        OnTimeSpeedChanged();
    else if (property == &m_TimeFastNight)
        OnTimeFastNightChanged();
    else if (property == &m_AreaEdition)
    {
        // Points and cells collected for one shape mean nothing to another, so a change of the
        // shape tool starts an empty drawing.
        m_AreaPoints[0].clear();
        m_AreaPoints[1].clear();
        m_CellSet.Clear();
        m_BrushCells.clear();
    }
    else
        CState::OnPropertyChanged(property);
}

void CStateGamePlay::OnTimeSpeedChanged()
{
    if (m_FastNightActive)
    {
        // A speed chosen at night ends fast night; its own handler then applies the speed (when
        // it is night and the state runs: else the speed is applied here).
        const CHandle self(GetHandle());
        // Taken before the property is written, because that write runs OnTimeFastNightChanged. If
        // Fast is picked at night, that handler applies Fast and this method returns; by day the
        // handler returns early and the speed is applied below.
        const bool handlerApplies = !IsDisabledGlobally() && IsFastNightTime();
        m_FastNightActive = false;
        m_TimeFastNight.SetBool(false);
        if (!self.IsAlive() || handlerApplies)
            return;
    }
    ApplyTimeSpeed(m_TimeSpeed.GetIndex());
}

void CStateGamePlay::OnTimeFastNightChanged()
{
    // By day, or with the state disabled, nothing is applied now. UpdateClock reads the property
    // again when the clock runs into the night.
    if (IsDisabledGlobally() || !IsFastNightTime())
        return;
    m_FastNightActive = m_TimeFastNight.Get();
    // The chosen speed stays in `TimeSpeed` during fast night, so it can be restored from there.
    ApplyTimeSpeed(m_FastNightActive ? kTimeSpeedNight : m_TimeSpeed.GetIndex());
}

void CStateGamePlay::ApplyTimeSpeed(uint32_t speed)
{
    const CHandle self(GetHandle());
    speed = std::min<uint32_t>(speed, kTimeSpeedNight);
    // The region map's walks are long: its speeds run a step faster.
    if (!IsLocalMapReady() && speed >= kTimeSpeedFast && speed <= kTimeSpeedUltraFast)
        ++speed;
    // The step above turns Fast (3) into Ultra (6) and UltraFast (12) into Night (72) when no
    // local map is ready. The night speed itself is outside that range and stays within the table.
    const double scale = g_TimeScales[speed];
    SetTimeChildScale(u"Time", scale);
    // This child runs at most at 1.5, and the next one at 1 unless paused. At Ultra the three
    // scales are thus 6, 1.5 and 1.
    SetTimeChildScale(u"TimeClamped", speed > kTimeSpeedNormal ? 1.5 : scale);
    SetTimeChildScale(u"TimeReal", speed == kTimeSpeedPaused ? g_TimeScales[kTimeSpeedPaused]
                                                             : g_TimeScales[kTimeSpeedNormal]);
    // Setting the scales may run handlers, so the object is tested again. Listeners hear of the
    // new speed while this state is enabled.
    if (self.IsAlive() && GetStateGlobalIndex() == kStateEnabled)
        SendGameMessage(kGameMessageSpeedChanged, nullptr);
}

void CStateGamePlay::SetTimeChildScale(const char16_t* child, double scale)
{
    if (auto* time = dynamic_cast<CTime*>(FindChild(CName(child)).As<CNode>()))
        time->ScaleProperty().Set(static_cast<float>(scale));
}

void CStateGamePlay::OnUserModeChanged()
{
    const uint32_t mode = m_UserMode.GetIndex();
    // `m_ActiveMode` is the mode whose tool is up. The property already holds the new value here,
    // so the old tool can be told only from this field.
    const uint32_t previous = m_ActiveMode;
    TakeDownTool(previous);
    // The build menu events are heard in the selection mode and in no other; both calls are
    // harmless when repeated.
    if (mode == kUserModeSelection)
        BeginBuildFromSelection();
    else
        EndBuildFromSelection();
    // Set before the set-up, which may fall back to another mode and so take this one down.
    m_ActiveMode = mode;
    SetUpTool(mode);
}

void CStateGamePlay::TakeDownTool(uint32_t mode)
{
    if (mode == kUserModeCinematic)
    {
        // Sets the migrate button's `GuiState` to 1; SetUpTool sets it to 0 when the cinematic
        // starts. A missing node or another property type is skipped.
        static CKeptNode s_Migrate(u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/ActionMigrate/Migrate");
        if (CProperty* state = FindValue(s_Migrate.Get(), u"GuiState"); state != nullptr && state->GetType() == ValueTypeEnumeration)
            static_cast<CPropertyEnumeration*>(state)->SetIndex(1);
    }
    // Leaving the build mode comes before the hooks, as entering it comes before their set-up.
    if (mode == kUserModeBuild)
        LeaveBuildMode();
    // A copy: a hook may add or remove pairs while the round runs.
    const std::array<CPlayToolHooks, kPlayToolHookSlots> hooks = g_ToolHooks;
    for (const CPlayToolHooks& pair : hooks)
    {
        if (pair.takeDown != nullptr)
            pair.takeDown(mode);
    }
}

void CStateGamePlay::SetUpToolHooks(uint32_t mode)
{
    const CHandle self(GetHandle());
    // Copied for the same reason as in TakeDownTool. Unlike there, this round can be cut short, as
    // a set-up may change the mode.
    const std::array<CPlayToolHooks, kPlayToolHookSlots> hooks = g_ToolHooks;
    for (const CPlayToolHooks& pair : hooks)
    {
        // A set-up that fell back to another mode has had that mode's round run already.
        if (!self.IsAlive() || m_ActiveMode != mode)
            return;
        if (pair.setUp != nullptr)
            pair.setUp(mode);
    }
}

void CStateGamePlay::SetUpTool(uint32_t mode)
{
    // Cases that break go on to the build step and the hooks below. Those that return have either
    // run the hooks themselves or handed over to another mode, whose own set-up has already run.
    const CHandle self(GetHandle());
    switch (mode)
    {
    case kUserModeMigrate:
        // Enabling the region state may leave this one, so the handle is tested before the hooks
        // run.
        if (GetCurrentStateId() != kStateIdGamePlayRegion)
            EnableState(GetStateGamePlayRegionNode());
        break;
    case kUserModeActionGather:
    case kUserModeActionGatherFood:
    case kUserModeActionCrop:
    case kUserModeActionChop:
    case kUserModeActionClear:
    case kUserModeActionFish:
    case kUserModeActionHunt:
        // These tools work on the local map. Without one the mode falls back, and that nested
        // change has set its own tool up when it returns.
        if (!IsLocalMapReady())
        {
            SetUserMode(RestingMode());
            return;
        }
        EnableState(GetStateGamePlayLocalNode());
        // Slows a fast game to normal speed for precise picking; a paused game stays paused.
        if (self.IsAlive() && m_TimeSpeed.GetIndex() > kTimeSpeedNormal)
            m_TimeSpeed.SetIndex(kTimeSpeedNormal);
        break;
    case kUserModeActionDisbandConstruction:
        if (!IsLocalMapReady())
        {
            // Falls back to the selection mode and not to the resting one, as the tool starts from
            // a selection.
            SetUserMode(kUserModeSelection);
            return;
        }
        EnableState(GetStateGamePlayLocalNode());
        // Lets picks act on constructions while this tool is up. The death of the selected
        // instance clears it.
        m_PickAction = true;
        break;
    case kUserModeCinematic:
    {
        static CKeptNode s_Migrate(u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/ActionMigrate/Migrate");
        if (CProperty* state = FindValue(s_Migrate.Get(), u"GuiState"); state != nullptr && state->GetType() == ValueTypeEnumeration)
            static_cast<CPropertyEnumeration*>(state)->SetIndex(0);
        SetUpToolHooks(mode);
        return;
    }
    case kUserModeNone:
    case kUserModeDrag:
    case kUserModeFish:
    case kUserModeDebugLocal:
        // These modes draw no overlay, so both map views go back to layer 0, "None".
        for (const CHandle* view : {&GetStateGamePlayLocalNode(), &GetStateGamePlayRegionNode()})
        {
            if (auto* state = view->As<CStateGamePlayView>())
                state->LayerProperty().SetIndex(0);
        }
        if (self.IsAlive())
            SetUpToolHooks(mode);
        return;
    default:
        break;
    }
    // The build mode is entered before the hooks, which may then rely on it.
    if (mode == kUserModeBuild)
        EnterBuildMode();
    if (self.IsAlive())
        SetUpToolHooks(mode);
}

// ---- Entering and leaving ----------------------------------------------------------------------

void CStateGamePlay::Enter(const CHandle& previous)
{
    const CHandle self(GetHandle());
    // Subscribed before the common part, so events raised while entering are already heard.
    Subscribe();
    EnterCommon(previous);
    if (!self.IsAlive())
        return;
    BindToFaction(MainProperty(), true);
    for (const CPlayWindow* window : {&g_ResourceWindow, &g_GroupWindow, &g_KnowledgeWindow})
    {
        // The flags under the main sheet decide which windows show. A window that is already open
        // is not opened again, which would bind its sheet twice; an unwanted one is closed, which
        // does nothing if it is closed.
        const bool wanted = ReadBoolNode(WindowFlag(*window));
        if (window == &g_ResourceWindow)
            wanted ? (IsResourceWindowOpen() ? void() : OpenResourceWindow()) : CloseResourceWindow();
        else if (window == &g_GroupWindow)
            wanted ? (IsGroupWindowOpen() ? void() : OpenGroupWindow()) : CloseGroupWindow();
        else
            wanted ? (IsKnowledgeWindowOpen() ? void() : OpenKnowledgeWindow()) : CloseKnowledgeWindow();
    }
    static CKeptNode s_Toolbar(kToolbarProperty);
    // The toolbar's sheet is bound to the faction like the main one; Leave releases both.
    BindToFaction(s_Toolbar.Get(), true);
    for (const char16_t* path : g_BuildingIcons)
    {
        if (CProperty* value = FindValue(FindNodeAtPath(path).As<CNode>()))
            value->SetFromString(u"Show");
    }
}

void CStateGamePlay::Leave(const CHandle& next)
{
    const CHandle self(GetHandle());
    // The tutorial ends first, while the interface it points at is still bound.
    EndGuidedTutorial();
    if (!self.IsAlive())
        return;
    BindToFaction(MainProperty(), false);
    static CKeptNode s_Toolbar(kToolbarProperty);
    BindToFaction(s_Toolbar.Get(), false);
    // Events stop before the tool is put away, so an event raised by the take-down is not answered
    // by a state that is being left.
    Unsubscribe();
    const uint32_t mode = m_UserMode.GetIndex();
    // A tool must not stay up over another state. Its take-down runs while this one still counts
    // as entered.
    if (mode != kUserModeNone && mode != kUserModeSelection)
        SetUserMode(RestingMode());
    if (!self.IsAlive())
        return;
    LeaveCommon(next);
}

// ---- Game messages -----------------------------------------------------------------------------

void CStateGamePlay::OnGameMessage(uint32_t code, void* argument)
{
    switch (code)
    {
    case kGameMessageCreate:
        OnNewOrLoadedGame(code, nullptr);
        break;
    case kGameMessageRead:
        OnNewOrLoadedGame(code, static_cast<CStreamReader*>(argument));
        break;
    case kGameMessageClear:
        // When the program is closing, the windows are left alone.
        if (!IsStateEnabled(GetStateTableEntry(kStateIdExit)))
        {
            CloseEntityWindow();
            CloseResourceWindow();
            CloseKnowledgeWindow();
        }
        break;
    case kGameMessageWrite:
        // A null stream writes nothing.
        if (auto* stream = static_cast<CStreamWriter*>(argument))
            WriteRecord(*stream);
        break;
    case kGameMessageHour:
        // Called once per game hour; Autosave decides whether this is the hour to save.
        Autosave();
        break;
    default:
        break;
    }
}

void CStateGamePlay::OnNewOrLoadedGame(uint32_t code, CStreamReader* reader)
{
    // Puts the state back to a fresh start for both cases: first the record or the new game's
    // defaults, then the tutorial list, then speed, mode, selection history and entity window. The
    // handle is tested between the parts, as property writes run handlers.
    const CHandle self(GetHandle());
    m_Focused = kNoInstanceHandle;
    // Cleared before the record is read, which sets them again to what was saved.
    for (const CPlayWindow* window : {&g_ResourceWindow, &g_KnowledgeWindow, &g_GroupWindow})
        WriteBoolNode(WindowFlag(*window), false);
    if (!self.IsAlive())
        return;
    if (code == kGameMessageRead)
    {
        // A short record is reported but does not stop the reset; the windows then stay closed.
        if (reader != nullptr && !ReadRecord(*reader))
            ReportSavedGameReadFailure();
        if (!self.IsAlive())
            return;
        m_TutorialGuided.SetBool(false);
        // A loaded game never goes on with a tutorial.
        EndGuidedTutorial();
    }
    else
    {
        // A new game puts the windows at their starting places; a loaded one takes them from the
        // record.
        for (const CPlayWindow* window : {&g_ResourceWindow, &g_KnowledgeWindow, &g_GroupWindow})
            WritePosition(window->drag, window->start);
        static CKeptNode s_RegionUi(u"/Tarvion/Entity/Region/UI3D/Property");
        for (const char16_t* child : {u"LocalArea", u"Path"})
        {
            if (CNode* node = FindUnder(s_RegionUi.Get(), child))
                node->SetState(kStateDisabled);
        }
        static CKeptNode s_Tutorial(u"/Tarvion/User/Configuration/Game/Tutorial");
        // The guided tutorial follows the player's configuration. Writing the property does not
        // start it; SetGuidedStep below does.
        m_TutorialGuided.SetBool(ReadBoolNode(s_Tutorial.Get()));
        m_Wiki.SetBool(false);
        m_WikiPage.Set(kWikiPageUnits);
        if (!self.IsAlive())
            return;
        if (m_TutorialGuided.Get())
            SetGuidedStep(1);
        else
            EndGuidedTutorial();
    }
    if (!self.IsAlive())
        return;

    // The list of tutorials, one clone of the index pool for each entry that has an index.
    static CKeptNode s_Pool(u"/Tarvion/GUI/Tutorial/Property/PoolIndex");
    static CKeptNode s_List(u"/Tarvion/GUI/Tutorial/List");
    if (auto* pool = dynamic_cast<CGroupClone*>(s_Pool.Get()))
    {
        // The clones of an earlier game go back to the pool before new ones are taken.
        pool->DisableAll();
        if (CNode* list = s_List.Get())
        {
            const std::vector<CHandle> children = list->GetChildren();
            // Counts the entries without an index too, so the sort number is the place in the
            // list: with entries A, B, C and no index on B, A gets 0 and C gets 2.
            int32_t i = 0;
            for (const CHandle& handle : children)
            {
                CNode* child = handle.As<CNode>();
                CNode* index = FindUnder(child, u"Index");
                if (index != nullptr)
                {
                    CNode* clone = CGroupClone::AcquireByName(pool, child->GetNameKey()).As<CNode>();
                    if (clone != nullptr)
                    {
                        std::u16string title;
                        if (CProperty* path = FindValue(index, u"Path"))
                            path->GetAsString(title);
                        if (CProperty* text = FindValue(FindUnder(FindUnder(clone, u"Property"), u"Title")))
                            text->SetFromString(title);
                        if (CProperty* sort = FindValue(clone, u"GuiLayoutSort"))
                            {
                            // The digits are plain ASCII, so widening them unit by unit gives the
                            // same number as text.
                            const std::string digits = std::to_string(i);
                            sort->SetFromString(std::u16string(digits.begin(), digits.end()));
                        }
                        clone->SetState(kStateEnabled);
                    }
                }
                ++i;
            }
        }
    }
    if (!self.IsAlive())
        return;

    m_AutosaveSeconds = 0.0;
    m_PickAction = false;
    // Set directly, so the mode change below takes down the None mode and not a tool that belonged
    // to the previous game.
    m_ActiveMode = kUserModeNone;
    // The speed goes first: changing it during fast night switches `TimeFastNight` off, and the
    // next line then turns it on again.
    m_TimeSpeed.SetIndex(kTimeSpeedPaused);
    m_TimeFastNight.SetBool(true);
    SetUserMode(kUserModeNone);
    if (!self.IsAlive())
        return;
    WriteBoolNode(FindUnder(MainProperty(), u"WindowBuild"), false);
    // The watches are released while the handles are still in the list; once it is filled with
    // empty entries they could not be found.
    for (uint32_t entry : m_History)
        Watch(entry, false);
    std::fill(std::begin(m_History), std::end(m_History), kNoInstanceHandle);
    m_HistoryIndex = 0;
    m_SelectionLocked = false;
    m_Thought.Release();
    m_ThoughtSeconds = 0.0;
    // Clears the hover with its watch, as the handle may mean another instance in the new game.
    SetHoveredInstance(kNoInstanceHandle);
    ResetEntityWindow();
}

void CStateGamePlay::Autosave()
{
    // The setting is in minutes, and 0 turns autosaving off.
    const uint32_t minutes = GetAutosaveSetting();
    if (minutes == 0)
        return;
    CEntityGlobal* global = GetEntityGlobal();
    // The counter runs in real seconds. With a setting of 10 the game is saved at the first
    // morning hour after more than 600 seconds of play, so a save falls at a calm point of the
    // day.
    if (global == nullptr || global->GetDayTime() != kDayTimeMorning ||
        !(m_AutosaveSeconds > 60.0 * static_cast<double>(minutes)))
        return;
    SaveGame(GetHandle(), kAutosaveName);
    m_AutosaveSeconds = 0.0;
}

// ---- The saved record --------------------------------------------------------------------------

void CStateGamePlay::WriteRecord(CStreamWriter& stream)
{
    // The layout is fixed: 2 flag bytes, 32 bytes of page name, then for the three windows 1 open
    // flag and two 4-byte floats each, 2 + 32 + 27 = 61 bytes in sum. ReadRecord must walk it in
    // the same order. Starting from zeros also supplies the terminator of the page name.
    uint8_t record[kPlayRecordSize] = {};
    uint8_t* at = record;
    *at++ = m_TutorialGuided.Get() ? 1 : 0;
    *at++ = m_Wiki.Get() ? 1 : 0;
    const std::u16string& page = m_WikiPage.Get();
    const size_t units = std::min(page.size(), kWikiPageMaxUnits);
    for (size_t i = 0; i < units && page[i] != 0; ++i)
    {
        // Low byte first whatever the machine's order: u"0" is stored as 0x30, 0x00. At most 15
        // units are written, so the last two bytes stay 0.
        at[i * 2] = static_cast<uint8_t>(page[i] & 0xFF);
        at[i * 2 + 1] = static_cast<uint8_t>(page[i] >> 8);
    }
    at += 32;
    for (const CPlayWindow* window : {&g_ResourceWindow, &g_KnowledgeWindow, &g_GroupWindow})
    {
        *at++ = ReadBoolNode(WindowFlag(*window)) ? 1 : 0;
        const F32X2 position = ReadPosition(window->drag);
        // Copied byte by byte, since the target address need not be aligned for a float.
        std::memcpy(at, &position.x, 4);
        std::memcpy(at + 4, &position.y, 4);
        at += 8;
    }
    stream.Write(record, sizeof record);
}

bool CStateGamePlay::ReadRecord(CStreamReader& stream)
{
    uint8_t record[kPlayRecordSize];
    size_t got = 0;
    while (got < sizeof record)
    {
        // A read may deliver less than asked for, so the loop collects until the record is full or
        // a read returns 0.
        const size_t n = stream.Read(record + got, sizeof record - got);
        if (n == 0)
            break;
        got += n;
    }
    if (got != sizeof record)
    {
        PrintLog(kLogError, u"State:Game:Play: the saved game ends inside the play record (%u of %u bytes)",
                 static_cast<uint32_t>(got), kPlayRecordSize);
        return false;
    }
    // Nothing is applied before the record is complete, so a truncated save leaves the properties
    // as they were.
    const CHandle self(GetHandle());
    const uint8_t* at = record;
    m_TutorialGuided.SetBool(*at++ != 0);
    m_Wiki.SetBool(*at++ != 0);
    std::u16string page;
    for (size_t i = 0; i < kWikiPageMaxUnits; ++i)
    {
        // Joins the bytes as WriteRecord split them. The name ends at the first zero unit or after
        // 15 units.
        const char16_t unit = static_cast<char16_t>(at[i * 2] | at[i * 2 + 1] << 8);
        if (unit == 0)
            break;
        page.push_back(unit);
    }
    at += 32;
    // The record was read in full, so the result is true even if a handler destroyed this state;
    // there is just nothing left to fill.
    if (!self.IsAlive())
        return true;
    m_WikiPage.Set(page);
    for (const CPlayWindow* window : {&g_ResourceWindow, &g_KnowledgeWindow, &g_GroupWindow})
    {
        WriteBoolNode(WindowFlag(*window), *at++ != 0);
        F32X2 position;
        std::memcpy(&position.x, at, 4);
        std::memcpy(&position.y, at + 4, 4);
        // Advanced before the finite test, so a damaged position does not shift the windows that
        // follow.
        at += 8;
        // A damaged position would throw the window off the screen for good.
        if (std::isfinite(position.x) && std::isfinite(position.y))
            WritePosition(window->drag, position);
    }
    return true;
}

// ---- Selection ---------------------------------------------------------------------------------

void CStateGamePlay::Watch(uint32_t handle, bool watch)
{
    CEntity* entity = EntityOf(handle);
    const uint16_t id = HandleInstanceId(handle);
    // Entries that are empty, dead or name a whole entity carry no watch, so callers may pass
    // history slots unchecked.
    if (entity == nullptr || id == kNoInstanceId)
        return;
    if (watch)
        entity->AddDestroyWatch(id);
    else
        entity->RemoveDestroyWatch(id);
}

void CStateGamePlay::SetSelection(uint32_t handle)
{
    // The selection is the history entry at `m_HistoryIndex`, and an empty entry there means that
    // nothing is selected. The order is: tell the old instance, drop the tool, change the history,
    // tell the new instance, enter the selection mode. Handlers may select again at several of
    // these points, and the outer call then gives way.
    const uint32_t previous = GetSelection();
    if (m_SelectionLocked || handle == previous)
        return;
    const CHandle self(GetHandle());
    if (previous != kNoInstanceHandle)
    {
        // The old selection stays in the history, and so keeps its watch.
        NotifySelection(previous, false);
        if (!self.IsAlive())
            return;
    }
    // A handler of 51 may have selected something else already.
    if (GetSelection() != previous)
        return;
    // The tool is taken down while the old selection is still stored, as its hooks may read it.
    SetUserMode(kUserModeNone);
    if (!self.IsAlive() || GetSelection() != previous)
        return;
    // With A at index 0, deselecting leaves A and an empty entry at index 1. Selecting A again
    // returns to index 0 and does not add a second A.
    if (m_History[m_HistoryIndex] == kNoInstanceHandle && m_HistoryIndex > 0 && m_History[m_HistoryIndex - 1] == handle)
    {
        // Selecting again what was deselected just before steps back onto its entry (and watch).
        --m_HistoryIndex;
    }
    else if (m_HistoryIndex == kSelectionHistorySize - 1 && m_History[m_HistoryIndex] != kNoInstanceHandle)
    {
        // The list is full: the oldest entry drops out with its watch, the others move down one
        // place and the index stays on the last slot.
        Watch(m_History[0], false);
        std::copy(std::begin(m_History) + 1, std::end(m_History), std::begin(m_History));
        m_History[m_HistoryIndex] = handle;
        Watch(handle, true);
    }
    else
    {
        // An empty current entry is overwritten, otherwise the next one is used. With A, B, C and
        // the index on A, selecting D drops C in the loop and B below it, which leaves A, D: a new
        // choice discards the forward part.
        if (m_History[m_HistoryIndex] != kNoInstanceHandle)
            ++m_HistoryIndex;
        for (uint32_t i = m_HistoryIndex + 1; i < kSelectionHistorySize; ++i)
        {
            Watch(m_History[i], false);
            m_History[i] = kNoInstanceHandle;
        }
        Watch(m_History[m_HistoryIndex], false);
        m_History[m_HistoryIndex] = handle;
        Watch(handle, true);
    }
    if (handle == kNoInstanceHandle)
        return;
    // Sent after the history holds the handle, because the entity window opens on the current
    // selection.
    NotifySelection(handle, true);
    if (!self.IsAlive() || GetSelection() != handle)
        return;
    // A mode is set at the end, since the None above would otherwise remain.
    SetUserMode(kUserModeSelection);
    if (!self.IsAlive())
        return;
    // The thought shown belonged to the old selection; UpdateThoughts picks a new one.
    m_Thought.Release();
    m_ThoughtSeconds = 0.0;
}

void CStateGamePlay::RemoveFromHistory(uint32_t handle)
{
    for (uint32_t i = 0; i < kSelectionHistorySize; ++i)
    {
        // The same handle can stand in several places, so the search goes on after a hit. The
        // index moves down with the entries behind the gap, which keeps it on the same selection.
        if (m_History[i] != handle)
            continue;
        Watch(handle, false);
        std::copy(std::begin(m_History) + i + 1, std::end(m_History), std::begin(m_History) + i);
        m_History[kSelectionHistorySize - 1] = kNoInstanceHandle;
        if (m_HistoryIndex != 0 && m_HistoryIndex >= i)
            --m_HistoryIndex;
    }
    for (uint32_t j = 1; j < kSelectionHistorySize; ++j)
    {
        // Removal can bring equal neighbours together. A, B, A with the index at 2 becomes A, A
        // after B has gone, then A alone with the index at 0; without this a step back would seem
        // to do nothing.
        while (m_History[j - 1] != kNoInstanceHandle && m_History[j - 1] == m_History[j])
        {
            Watch(m_History[j], false);
            std::copy(std::begin(m_History) + j + 1, std::end(m_History), std::begin(m_History) + j);
            m_History[kSelectionHistorySize - 1] = kNoInstanceHandle;
            if (m_HistoryIndex >= j)
                --m_HistoryIndex;
        }
    }
}

void CStateGamePlay::OnHistoryInstanceDestroyed(uint32_t dying, uint32_t successor)
{
    OnHistoryInstanceMessage(kInstanceMessageWatchedDestroyed, dying, successor);
}

void CStateGamePlay::OnHistoryInstanceMessage(uint32_t code, uint32_t handle, uint32_t successor)
{
    if (code != kInstanceMessageWatchedDestroyed || handle == kNoInstanceHandle)
        return;
    const CHandle self(GetHandle());
    if (successor == kNoInstanceHandle)
    {
        // An instance that is merely in the history is removed quietly, without touching the
        // selection or the tool.
        if (handle != GetSelection())
        {
            RemoveFromHistory(handle);
            return;
        }
        // Asked before the memberships of the dying instance are let go of.
        uint32_t group = GetGroupOf(handle);
        // An instance that is its own group dies with it and cannot be selected next.
        if (group == handle)
            group = kNoInstanceHandle;
        m_PickAction = false;
        // A dead selection goes even while a tool holds the selection, which it then finds empty.
        const bool locked = m_SelectionLocked;
        m_SelectionLocked = false;
        // Deselecting adds an empty entry after the dead one, and the removal below closes the
        // gap: A, B turns into A, B, empty and then A, empty. The free slot then takes the group.
        SetSelection(kNoInstanceHandle);
        if (self.IsAlive())
            m_SelectionLocked = locked;
        if (!self.IsAlive())
            return;
        RemoveFromHistory(handle);
        // The group may have died as well, so it is looked up as a living instance first.
        if (group != kNoInstanceHandle && ResolveLiveInstanceEntity(group) != nullptr)
            SetSelection(group);
        return;
    }
    // Something has taken the instance's place, so the camera and the history entries go over to
    // it. No messages are sent and the selection keeps its position in the history.
    if (m_Focused == handle)
        FocusOn(successor);
    for (uint32_t& entry : m_History)
    {
        if (entry != handle)
            continue;
        Watch(handle, false);
        entry = successor;
        Watch(successor, true);
    }
}

void SetInstanceSelected(uint32_t handle, bool selected)
{
    CEntity* entity = EntityOf(handle);
    if (entity == nullptr)
        return;
    CEntity::Send(*entity, HandleInstanceId(handle), selected ? kInstanceMessageSelected : kInstanceMessageDeselected,
                  handle, 0);
}

void NotifySelection(uint32_t handle, bool selected)
{
    if (handle == kNoInstanceHandle)
        return;
    // The instance hears of the change before the window does. On deselecting, the history must
    // still point at this handle, because closing the window unbinds the sheets of the current
    // selection.
    SetInstanceSelected(handle, selected);
    if (selected)
        OpenEntityWindow();
    else
        CloseEntityWindow();
}

bool CStateGamePlay::CanGoForward() const
{
    // The first test keeps the index inside the array; an empty entry ahead means that there is
    // nothing to go forward to.
    return m_HistoryIndex + 1 < kSelectionHistorySize && m_History[m_HistoryIndex + 1] != kNoInstanceHandle;
}

bool CStateGamePlay::CanGoBack() const
{
    return m_HistoryIndex != 0;
}

uint32_t CStateGamePlay::StepHistory(int32_t step)
{
    const CHandle self(GetHandle());
    // Puts a running tool away while the old entry is current. The entry is then told of its
    // deselection, the index moves by one and the new entry is told, so each message finds the
    // matching selection.
    SetUserMode(kUserModeSelection);
    if (!self.IsAlive())
        return kNoInstanceHandle;
    NotifySelection(GetSelection(), false);
    if (!self.IsAlive())
        return kNoInstanceHandle;
    // A handler above may have moved the history: step only while the step is still possible.
    if (step > 0 ? !CanGoForward() : !CanGoBack())
        return GetSelection();
    m_HistoryIndex = static_cast<uint32_t>(static_cast<int32_t>(m_HistoryIndex) + step);
    const uint32_t current = GetSelection();
    NotifySelection(current, true);
    if (!self.IsAlive())
        return current;
    // Moving through the history also brings up the map of the instance and lets the camera follow
    // it.
    FocusInstance(current);
    return current;
}

uint32_t CStateGamePlay::HistoryForward()
{
    return CanGoForward() ? StepHistory(1) : GetSelection();
}

uint32_t CStateGamePlay::HistoryBack()
{
    return CanGoBack() ? StepHistory(-1) : GetSelection();
}

uint32_t CStateGamePlay::CycleSelection(bool forward)
{
    // Steps to the next or previous like instance and focuses it. Nothing selected gives 0; a
    // selection that can no longer be found gives kNoInstanceHandle.
    const uint32_t selection = GetSelection();
    if (selection == kNoInstanceHandle)
        return 0;
    CEntity* entity = EntityOf(selection);
    if (entity == nullptr)
        return kNoInstanceHandle;
    const std::vector<uint16_t>& ids = entity->GetUsedIds();
    const uint16_t own = HandleInstanceId(selection);
    uint32_t result = kNoInstanceHandle;
    // The selection names a whole entity, so the step goes to another entity of the same node
    // type.
    if (own == kNoInstanceId)
    {
        if (ids.empty())
            return kNoInstanceHandle;
        const CNodeType* type = entity->GetNodeType();
        if (type == nullptr)
            return kNoInstanceHandle;
        // The live entities of the node type, in registry order.
        std::vector<CEntity*> like;
        // Position of the selected entity in the list; it stays SIZE_MAX if the type does not know
        // it.
        size_t at = SIZE_MAX;
        for (const CHandle& handle : type->GetInstances())
        {
            auto* base = handle.As<CEntityBase>();
            CEntity* other = base != nullptr ? base->AsInstanceEntity() : nullptr;
            if (other == nullptr)
                continue;
            if (other == entity)
                at = like.size();
            like.push_back(other);
        }
        if (at == SIZE_MAX)
            return kNoInstanceHandle;
        // Wraps at both ends: with three entities, going back from 0 gives (0 + 3 - 1) % 3 = 2.
        // Adding the size first keeps the unsigned value from going below zero.
        const size_t next = forward ? (at + 1) % like.size() : (at + like.size() - 1) % like.size();
        result = like[next]->GetInstanceHandle(kNoInstanceId);
    }
    else
    {
        // The binary search relies on the used ids being in ascending order. An id that is not
        // found means that the instance is gone.
        const auto found = std::lower_bound(ids.begin(), ids.end(), own);
        if (found == ids.end() || *found != own)
            return kNoInstanceHandle;
        const size_t count = ids.size();
        const size_t i = static_cast<size_t>(found - ids.begin());
        const auto step = [&](size_t from) { return forward ? (from + 1) % count : (from + count - 1) % count; };
        size_t next = step(i);
        auto* link = dynamic_cast<CComponentGroupLink*>(entity->GetComponent(kComponentKindWorkLink));
        const uint32_t group = link != nullptr ? link->GetGroup(own) : kNoInstanceHandle;
        // Without a group the plain neighbour is taken.
        if (group != kNoInstanceHandle)
        {
            // The like instances of a grouped instance are its fellow members.
            while (next != i)
            {
                const uint16_t id = ids[next];
                uint32_t other = link->GetStoredGroup(id);
                if (other == kNoInstanceHandle)
                    other = FindGroupOfKind(*entity, id, link->GetGroupKind());
                if (other == group)
                    break;
                next = step(next);
            }
        }
        result = entity->GetInstanceHandle(ids[next]);
    }
    const CHandle self(GetHandle());
    // Skipped inside when the result is already selected; the focus is set in both cases.
    SetSelection(result);
    if (self.IsAlive())
        FocusOn(result);
    return result;
}

uint32_t CStateGamePlay::ResolveFollowTarget(uint32_t handle) const
{
    CEntity* entity = EntityOf(handle);
    auto* location = entity != nullptr ? dynamic_cast<CComponentLocation*>(entity->GetComponent(kComponentCategoryLocation))
                                       : nullptr;
    // The fallback is the focused handle and not the argument. Callers store the focus first, so
    // both are the same.
    if (location == nullptr)
        return m_Focused;
    // The outermost container, such as a building around a person; none when the instance stands
    // on the map itself.
    const uint32_t root = IsInstanceHandle(handle) ? location->GetRootContainer(HandleInstanceId(handle)) : kNoInstanceHandle;
    if (location->GetKind() == kLocationKindRegion)
    {
        // An instance on the region map is not followed while another view is shown.
        if (!IsStateEnabled(GetStateGamePlayRegionNode()))
            return kNoInstanceHandle;
        return root != kNoInstanceHandle ? root : m_Focused;
    }
    if (root == kNoInstanceHandle)
        return m_Focused;
    if (GetCurrentStateId() == kStateIdGamePlayRegion)
    {
        // On the region map only a container that is itself on the region map can be followed.
        CEntity* container = EntityOf(root);
        auto* outer = container != nullptr
                          ? dynamic_cast<CComponentLocation*>(container->GetComponent(kComponentCategoryLocation))
                          : nullptr;
        return outer != nullptr && outer->GetKind() == kLocationKindRegion ? root : m_Focused;
    }
    // On the local map the container is followed, as what is inside it has no place of its own to
    // look at.
    return root;
}

void CStateGamePlay::RememberTab(uint32_t handle, std::u16string_view tab)
{
    CEntity* entity = EntityOf(handle);
    if (entity == nullptr)
        return;
    const uint32_t kind = entity->GetKind();
    // `m_TabKinds` and `m_TabNames` run in parallel: the same index gives the kind and its tab.
    // They must grow together.
    const auto at = std::find(m_TabKinds.begin(), m_TabKinds.end(), kind);
    if (at != m_TabKinds.end())
    {
        m_TabNames[static_cast<size_t>(at - m_TabKinds.begin())] = tab;
        return;
    }
    m_TabKinds.push_back(kind);
    m_TabNames.emplace_back(tab);
}

const std::u16string* CStateGamePlay::FindRememberedTab(uint32_t entityKind) const
{
    const auto at = std::find(m_TabKinds.begin(), m_TabKinds.end(), entityKind);
    // The pointer stays valid until the next RememberTab, which may move the strings.
    return at != m_TabKinds.end() ? &m_TabNames[static_cast<size_t>(at - m_TabKinds.begin())] : nullptr;
}

namespace
{
const char16_t* const g_BuildMenuEvents[] = {u"User:BuildFromSelected", u"User:InsertConstruction"};

bool BuildMenuCallback(CEventPayload* event, void*)
{
    // Registered without a user pointer, so the state is looked up at each event and a missing one
    // leaves the event unhandled.
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    if (play == nullptr || event == nullptr || event->GetName() == nullptr)
        return false;
    return play->OnBuildMenuEvent(event, event->GetName());
}

/// The work group of an instance: itself for the player faction or a work group.
uint32_t WorkGroupTarget(uint32_t handle)
{
    if (handle == PlayerFactionHandle() || EntityKindOf(handle) == kEntityKindWork)
        return handle;
    // Other instances belong to the work group they are a member of, if there is one.
    CEntity* entity = EntityOf(handle);
    if (entity == nullptr || !IsInstanceHandle(handle))
        return kNoInstanceHandle;
    return FindGroupOfKind(*entity, HandleInstanceId(handle), kEntityKindWork);
}
}

void CStateGamePlay::BeginBuildFromSelection()
{
    // Called at each change to the selection mode; the flag keeps the registration single.
    if (m_BuildMenuRegistered)
        return;
    for (const char16_t* name : g_BuildMenuEvents)
        RegisterEventHandler(name, &BuildMenuCallback, nullptr, nullptr, nullptr);
    m_BuildMenuRegistered = true;
}

void CStateGamePlay::EndBuildFromSelection()
{
    if (!m_BuildMenuRegistered)
        return;
    for (const char16_t* name : g_BuildMenuEvents)
        UnregisterEventHandler(name, &BuildMenuCallback, nullptr, nullptr, nullptr);
    m_BuildMenuRegistered = false;
}

bool CStateGamePlay::OnBuildMenuEvent(CEventPayload*, std::u16string_view name)
{
    // False leaves the event to others when nothing is selected; with a selection the event counts
    // as handled, even if the selected kind offers nothing to build.
    const uint32_t selection = GetSelection();
    if (selection == kNoInstanceHandle)
        return false;
    const CHandle self(GetHandle());
    if (EventIs(name, u"User:InsertConstruction"))
    {
        // May deselect when the instance has no work group. The tab and the mode are then set for
        // whatever is selected afterwards.
        SetSelection(WorkGroupTarget(selection));
        if (self.IsAlive())
        {
            RememberTab(GetSelection(), u"TabBuilding");
            SetUserMode(kUserModeActionAssign);
        }
        return true;
    }
    if (!EventIs(name, u"User:BuildFromSelected"))
        return true;
    CEntity* entity = EntityOf(selection);
    auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayView>();
    if (entity == nullptr || local == nullptr)
        return true;
    const uint32_t group = WorkGroupTarget(selection);
    CNode* blueprint = nullptr;
    CNode* areaTemplate = nullptr;
    uint32_t mode = kUserModeNone;
    // A building site is recognised by its class before the kinds are compared, and it yields the
    // type it will become and not itself. An area gives the template for another area, a finished
    // construction the blueprint for another one.
    if (auto* site = dynamic_cast<CEntityAreaBuild*>(entity))
    {
        CEntityBase* building = IsInstanceHandle(selection) ? ResolveEntityHandle(site->GetBuildingType(HandleInstanceId(selection)))
                                                            : nullptr;
        if (building == nullptr)
            return true;
        blueprint = building;
        mode = kUserModeBuild;
    }
    else if (entity->GetKind() == kEntityKindArea)
    {
        areaTemplate = entity;
        mode = kUserModeAreaCreation;
    }
    else if (entity->GetKind() == kEntityKindConstruction)
    {
        blueprint = entity;
        mode = kUserModeBuild;
    }
    else
        return true;
    // Selecting the group can run handlers that destroy the entity, which is about to become the
    // blueprint or the template.
    const CHandle hold(entity->GetHandle());
    SetSelection(group);
    if (!self.IsAlive() || !hold.IsAlive())
        return true;
    RememberTab(group, u"TabBuilding");
    if (blueprint != nullptr)
        AssignNodeHandle(local->BlueprintNode(), blueprint);
    if (areaTemplate != nullptr)
        AssignNodeHandle(local->AreaTemplateNode(), areaTemplate);
    // Comes last: the template must be in place when the tool is set up, and SetSelection would
    // have reset a mode set earlier.
    SetUserMode(mode);
    return true;
}

void CStateGamePlay::FocusOn(uint32_t handle)
{
    // Stores the handle alone. UpdateCameraTarget moves the camera in the next frame;
    // FocusInstance is the one that also changes the map.
    m_Focused = handle;
}

namespace
{
// Instances marked in the current frame, in ascending order without repeats once UpdateMarks is
// done. The comparison with the previous frame depends on that order.
std::vector<uint32_t> g_Marked;
/// The last frame's marks while this frame's are made (kept for its storage).
std::vector<uint32_t> g_MarkedBefore;
/// The play state's "Input/XRay", kept once found: the frame asks for it every time.
CHandle g_XRayInput;
/// The area cells last announced to the area mesh, the mesh and the cell list's stamp after the
/// announcement: a frame that refills the same cells into an untouched list announces nothing,
/// so the mesh is not built again for nothing.
std::vector<U32X2> g_AreaCellsShown;
CHandle g_AreaMeshShown;
uint64_t g_AreaCellsStamp = 0;

/// The entity of the last handle looked up, with its look and kind: a group's members come
/// mostly from one entity, so that each member costs no table lookup or cast of its own.
struct CMarkLookup
{
    // UINT32_MAX can never equal a handle shifted right by 16, so the first LookUp always fills
    // the record. It is made anew each frame and so keeps no entity pointer beyond it.
    uint32_t type = UINT32_MAX;
    CEntity* entity = nullptr;
    CComponent3D* look = nullptr;
    uint32_t kind = UINT32_MAX;
};

bool IsGloballyEnabled(const CHandle& state)
{
    // The global state is read, so a view under a disabled parent counts as not shown.
    CNode* node = state.As<CNode>();
    return node != nullptr && node->GetStateGlobalIndex() == kStateEnabled;
}

bool IsLocalMapActive()
{
    return IsGloballyEnabled(GetStateGamePlayLocalNode());
}

CComponent3D* Get3D(CEntity* entity)
{
    return entity != nullptr ? dynamic_cast<CComponent3D*>(entity->GetComponent(kComponentCategory3D)) : nullptr;
}

CComponentLocation* GetLocation(CEntity* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentLocation*>(entity->GetComponent(kComponentCategoryLocation))
                             : nullptr;
}

/// The `Mesh:QZCell` that draws the hovered and marked areas' cells.
CMeshQZCell* AreaMesh()
{
    static CKeptNode s_Mesh(u"/Tarvion/Entity/Local/UI3D/Area/Mesh");
    return dynamic_cast<CMeshQZCell*>(s_Mesh.Get());
}

/// An area's cells into the mesh list, each (column, row) written as (row, column): the mesh's
/// cells are (x, z) and a map point's u is world z.
void AppendAreaCells(std::vector<U32X2>& list, CEntity* entity, uint32_t handle)
{
    auto* location = dynamic_cast<CComponentLocationArea*>(GetLocation(entity));
    if (location == nullptr || !IsInstanceHandle(handle))
        return;
    const CellList& cells = location->GetCellList(HandleInstanceId(handle));
    // Reserved once for the whole area, as the list is filled again in each frame.
    list.reserve(list.size() + cells.Size());
    for (const GridCell& cell : cells)
        list.push_back(U32X2{cell.y, cell.x});
}

void LookUp(CMarkLookup& lookup, uint32_t handle)
{
    // The upper 16 bits name the entity and the lower 16 the instance, so handles of one entity
    // share this key.
    const uint32_t type = handle >> 16;
    if (type == lookup.type)
        return;
    lookup.type = type;
    lookup.entity = EntityOf(handle);
    lookup.look = Get3D(lookup.entity);
    lookup.kind = lookup.entity != nullptr ? lookup.entity->GetKind() : UINT32_MAX;
}

/// Marks one instance (display state 0) and, for an area on the shown local map, lists its cells.
void MarkInstance(CMarkLookup& lookup, uint32_t handle, std::vector<U32X2>* cells, bool localActive)
{
    if (handle == kNoInstanceHandle)
        return;
    LookUp(lookup, handle);
    if (lookup.entity == nullptr)
        return;
    // The handle joins the marks when it got a display state, because UpdateMarks later undoes
    // exactly these.
    if (lookup.look != nullptr && IsInstanceHandle(handle))
    {
        g_Marked.push_back(handle);
        lookup.look->SetState(HandleInstanceId(handle), 0);
    }
    if (cells != nullptr && localActive && lookup.kind == kEntityKindArea)
        AppendAreaCells(*cells, lookup.entity, handle);
}

/// Whether the handles rise strictly: one pass without an early way out, which the compiler
/// turns into vector compares.
bool RisesStrictly(const uint32_t* handles, size_t count)
{
    // Equal neighbours count as a fall, so repeats are found as well. No or one handle rises
    // trivially.
    uint32_t falls = 0;
    for (size_t i = 1; i < count; ++i)
        falls |= static_cast<uint32_t>(handles[i] <= handles[i - 1]);
    return falls == 0;
}

/// Marks a run of members of one entity (the lookup's) as MarkInstance does one by one: the
/// look takes their display states in one call, and with `list` the handles join the marks.
/// Returns whether the run is marked (its entity has a look).
bool MarkRun(const CMarkLookup& lookup, const uint32_t* run, const uint32_t* end, std::vector<U32X2>* cells,
             bool localActive, bool list)
{
    if (lookup.entity == nullptr)
        return false;
    if (lookup.look != nullptr)
    {
        // Left out when the caller reuses last frame's list; the display states are set in both
        // cases.
        if (list)
            g_Marked.insert(g_Marked.end(), run, end);
        lookup.look->SetStates(run, static_cast<size_t>(end - run), 0);
    }
    if (cells != nullptr && localActive && lookup.kind == kEntityKindArea)
        for (const uint32_t* handle = run; handle != end; ++handle)
            AppendAreaCells(*cells, lookup.entity, *handle);
    return lookup.look != nullptr;
}

/// Marks a group's members, a run of one entity at a time. Returns whether the marks came out
/// sorted without repeats, which a member list in order (the rule) gives.
bool MarkMembers(CMarkLookup& lookup, const std::vector<uint32_t>& members, std::vector<U32X2>* cells,
                 bool localActive)
{
    const uint32_t* at = members.data();
    const uint32_t* const end = at + members.size();
    // The last frame's marks are in order without repeats, and all instances: members the same
    // as them (a selection held still) need neither the order check nor a new list.
    const bool asBefore = !members.empty() && members == g_MarkedBefore;
    // The caller's next steps need the marks sorted, and this path keeps the members' order. The
    // slow path below returns false, which makes the caller sort.
    if (asBefore || RisesStrictly(at, members.size()))
    {
        // In order, an entity's members stand together, and its whole-entity handle (no instance
        // id, which marks nothing) can only close its run.
        bool allMarked = true;
        while (at != end)
        {
            // The largest handle of the entity: for 0x00030002 it is 0x0003FFFF. The search
            // therefore ends on the first handle of the next entity or on the whole-entity one,
            // which is then skipped.
            const uint32_t whole = (*at | 0xFFFFu);
            const uint32_t* run = at;
            at = std::lower_bound(at, end, whole);
            if (run != at)
            {
                LookUp(lookup, *run);
                allMarked &= MarkRun(lookup, run, at, cells, localActive, !asBefore);
            }
            if (at != end && *at == whole)
                ++at;
        }
        // The new list was cleared by the caller, so swapping hands last frame's handles over
        // without copying and leaves nothing to unmark.
        if (asBefore && allMarked)
            g_Marked.swap(g_MarkedBefore);
        else if (asBefore)
        {
            // An entity lost its look since: list only the runs still marked.
            for (at = members.data(); at != end;)
            {
                const uint32_t* run = at;
                at = std::lower_bound(at, end, *at | 0xFFFFu);
                LookUp(lookup, *run);
                if (lookup.entity != nullptr && lookup.look != nullptr)
                    g_Marked.insert(g_Marked.end(), run, at);
            }
        }
        return true;
    }
    while (at != end)
    {
        const uint32_t type = *at >> 16;
        const uint32_t* run = at;
        // A run ends at another entity or at a handle without an instance. In the latter case it
        // may be empty, and that one handle is stepped over so the loop moves on.
        while (at != end && *at >> 16 == type && IsInstanceHandle(*at))
            ++at;
        if (run == at)
        {
            ++at;
            continue;
        }
        LookUp(lookup, *run);
        MarkRun(lookup, run, at, cells, localActive, true);
    }
    return false;
}

bool SameCells(const std::vector<U32X2>& a, const std::vector<U32X2>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const U32X2& p, const U32X2& q) { return p.x == q.x && p.y == q.y; });
}

/// The state's "Input/XRay" input, or null. The kept one stands while it is still that child.
CInput* XRayInput(CNode* state)
{
    // The names and parents are compared again, as the kept node may have been renamed or moved
    // since; then it is searched for afresh.
    if (auto* kept = g_XRayInput.As<CInput>())
    {
        CNode* input = kept->GetParent();
        if (input != nullptr && input->GetParent() == state && kept->GetNameKey() == CName(u"XRay") &&
            input->GetNameKey() == CName(u"Input"))
            return kept;
    }
    auto* xray = dynamic_cast<CInput*>(FindUnder(FindUnder(state, u"Input"), u"XRay"));
    g_XRayInput = xray != nullptr ? xray->GetHandle() : CHandle();
    return xray;
}

const std::vector<uint32_t>* GroupMembers(CEntity* entity, uint32_t handle)
{
    // Null when the entity holds no groups or the handle names no instance. The list belongs to
    // the component, so it is read and not kept.
    auto* group = entity != nullptr ? dynamic_cast<CComponentGroup*>(entity->GetComponent(kComponentKindGroup)) : nullptr;
    return group != nullptr && IsInstanceHandle(handle) ? group->GetMembers(HandleInstanceId(handle)) : nullptr;
}

const std::vector<uint32_t>* Memberships(CEntity* entity, uint32_t handle)
{
    auto* member = entity != nullptr ? dynamic_cast<CComponentMember*>(entity->GetComponent(kComponentKindMember)) : nullptr;
    return member != nullptr && IsInstanceHandle(handle) ? member->GetGroups(HandleInstanceId(handle)) : nullptr;
}

/// The transform a map camera follows: its child "Target", or one beside it under the same view.
CTx* CameraTarget(CNode* camera)
{
    if (camera == nullptr)
        return nullptr;
    // A target of its own wins over one shared under the same view.
    if (auto* own = dynamic_cast<CTx*>(FindUnder(camera, u"Target")))
        return own;
    return dynamic_cast<CTx*>(FindUnder(camera->GetParent(), u"Target"));
}

CNode* StatePointerInput(const CHandle& state)
{
    CNode* node = state.As<CNode>();
    return FindUnder(FindUnder(node, u"Input"), u"Pointer");
}
} // namespace

const std::vector<uint32_t>& GetMarkedInstances()
{
    return g_Marked;
}

CNode* GetActivePointerInput()
{
    // The region view is asked first, here and in GetActiveMapEntity, so the two agree on which
    // map is shown.
    if (IsGloballyEnabled(GetStateGamePlayRegionNode()))
        return StatePointerInput(GetStateGamePlayRegionNode());
    if (IsGloballyEnabled(GetStateGamePlayLocalNode()))
        return StatePointerInput(GetStateGamePlayLocalNode());
    return nullptr;
}

CEntityMap* GetActiveMapEntity()
{
    if (IsGloballyEnabled(GetStateGamePlayRegionNode()))
        return GetEntityRegion();
    if (IsGloballyEnabled(GetStateGamePlayLocalNode()))
        return GetEntityLocal();
    return nullptr;
}

uint32_t GetGroupOf(uint32_t handle)
{
    CEntity* entity = EntityOf(handle);
    if (entity == nullptr || !IsInstanceHandle(handle))
        return kNoInstanceHandle;
    // A work group among the memberships wins. Failing that the faction link is used: its stored
    // group, or else a search by the link's kind.
    if (const std::vector<uint32_t>* groups = Memberships(entity, handle))
    {
        for (uint32_t group : *groups)
        {
            if (EntityKindOf(group) == kEntityKindWork)
                return group;
        }
    }
    auto* link = dynamic_cast<CComponentGroupLink*>(entity->GetComponent(kComponentKindFaction));
    if (link == nullptr)
        return kNoInstanceHandle;
    const uint32_t stored = link->GetStoredGroup(HandleInstanceId(handle));
    if (stored != kNoInstanceHandle)
        return stored;
    return FindGroupOfKind(*entity, HandleInstanceId(handle), link->GetGroupKind());
}

void CStateGamePlay::FocusInstance(uint32_t handle)
{
    CEntity* entity = EntityOf(handle);
    if (entity == nullptr)
        return;
    // The faction has no place on the local map, so one of its members stands in for it.
    if (IsLocalMapActive() && handle == PlayerFactionHandle())
    {
        // The tribe is shown by what it has built, else its areas, else its people.
        uint32_t firstOfKind[3] = {kNoInstanceHandle, kNoInstanceHandle, kNoInstanceHandle};
        // Slots 0, 1 and 2 hold the first construction, area and human in member order. A tribe
        // with two people and one area is thus shown by its area.
        if (const std::vector<uint32_t>* members = GroupMembers(entity, handle))
        {
            for (uint32_t member : *members)
            {
                const uint32_t kind = EntityKindOf(member);
                const int slot = kind == kEntityKindConstruction ? 0 : kind == kEntityKindArea ? 1 : kind == kEntityKindHuman ? 2 : -1;
                if (slot >= 0 && firstOfKind[slot] == kNoInstanceHandle)
                    firstOfKind[slot] = member;
            }
        }
        handle = kNoInstanceHandle;
        for (uint32_t first : firstOfKind)
        {
            if (first != kNoInstanceHandle)
            {
                handle = first;
                break;
            }
        }
        if (handle == kNoInstanceHandle)
        {
            // A tribe with none of these releases the camera and leaves the view as it is.
            m_Focused = kNoInstanceHandle;
            return;
        }
        entity = EntityOf(handle);
    }
    CComponentLocation* location = GetLocation(entity);
    if (location == nullptr)
        return;
    if (IsInstanceHandle(handle))
    {
        // For an instance inside another one the outer location decides which map is shown.
        const uint32_t container = location->GetRootContainer(HandleInstanceId(handle));
        if (CComponentLocation* outer = container != kNoInstanceHandle ? GetLocation(EntityOf(container)) : nullptr)
            location = outer;
    }
    const CHandle self(GetHandle());
    if (location->GetKind() == kLocationKindRegion)
        EnableState(GetStateGamePlayRegionNode());
    else if (location->GetKind() == kLocationKindLocal)
    {
        // If the local map is not ready the view stays, but the handle is still focused below.
        if (IsLocalMapReady())
            EnableState(GetStateGamePlayLocalNode());
    }
    else
        return;
    if (!self.IsAlive())
        return;
    // Stored before the call below, which falls back to the focused handle.
    m_Focused = handle;
    const uint32_t target = ResolveFollowTarget(handle);
    CComponentLocation* targetLocation = GetLocation(EntityOf(target));
    CEntityMap* map = targetLocation != nullptr ? targetLocation->GetMap() : nullptr;
    auto* camera = dynamic_cast<CTxCamera3Radial*>(map != nullptr ? map->GetCameraNode() : nullptr);
    CNode* cameraTarget = CameraTarget(camera);
    // The camera may have been pointed at another transform; it gets its own target back, which
    // UpdateCameraTarget moves. The comparison avoids a needless change notice.
    if (camera != nullptr && cameraTarget != nullptr && camera->TargetProperty().GetTargetNode() != cameraTarget->GetHandle())
        camera->TargetProperty().SetTargetNode(cameraTarget->GetHandle());
}

void CStateGamePlay::FocusMapPoint(CEntityMap* map, F32X2 point)
{
    // The followed instance is let go of, as UpdateCameraTarget would otherwise pull the camera
    // back to it in the next frame.
    m_Focused = kNoInstanceHandle;
    if (map == nullptr)
        return;
    CHandle state;
    // Maps other than the region and the local one have no view here, and a map that is not ready
    // cannot be shown.
    if (map == GetEntityRegion())
    {
        if (!map->IsMapReady())
            return;
        state = GetStateGamePlayRegionNode();
    }
    else if (map == GetEntityLocal() && map->IsMapReady())
        state = GetStateGamePlayLocalNode();
    else
        return;
    const CHandle self(GetHandle());
    // Changing the state can rebuild maps, so the map is held and tested before its camera is
    // used.
    const CHandle hold(map->GetHandle());
    EnableState(state);
    if (!self.IsAlive() || !hold.IsAlive())
        return;
    auto* camera = dynamic_cast<CTxCamera3Radial*>(map->GetCameraNode());
    CTx* target = CameraTarget(camera);
    if (camera == nullptr || target == nullptr)
        return;
    if (camera->TargetProperty().GetTargetNode() != target->GetHandle())
        camera->TargetProperty().SetTargetNode(target->GetHandle());
    // A map point is (u, v) = (world z, world x).
    if (map == GetEntityRegion())
    {
        // The region is drawn raised by its relief: the camera looks at the ground as drawn.
        target->PositionProperty().Set(RegionPointToWorld(point.y, point.x, map->SampleHeight(point.y, point.x)));
        return;
    }
    // A map position's x is the point's u (world z) and its y the v (world x): the camera looks at
    // the ground as drawn under that cell.
    target->PositionProperty().Set(map->PositionToRender(CMapPosition{point.x, point.y, map->SampleHeight(point.x, point.y)}));
}

void CStateGamePlay::UpdateMarks()
{
    // The last frame's marks are let go of once this frame's are known, and only those not
    // marked again: the display states end as if every mark had been undone first.
    g_MarkedBefore.swap(g_Marked);
    g_Marked.clear();
    CMarkLookup lookup;
    CMeshQZCell* mesh = AreaMesh();
    std::vector<U32X2>* cells = mesh != nullptr ? &mesh->CellProperty().GetStored() : nullptr;
    // Works on the mesh's stored list directly, without a notice; the announcement follows at the
    // end, if the cells differ.
    if (cells != nullptr)
        cells->clear();
    const bool localActive = IsLocalMapActive();
    const uint32_t selection = GetSelection();
    if (selection != kNoInstanceHandle)
    {
        bool inOrder = true;
        // While the XRay input is active the whole group is marked, otherwise the selection alone.
        if (CInput* xray = XRayInput(this); xray != nullptr && xray->ValueProperty().Get() != 0.0f)
        {
            CEntity* entity = EntityOf(selection);
            const std::vector<uint32_t>* members = GroupMembers(entity, selection);
            // The selection is no group itself, so the members of its first group are taken if
            // that is a work group.
            if (members == nullptr)
            {
                const std::vector<uint32_t>* groups = Memberships(entity, selection);
                if (groups != nullptr && !groups->empty() && EntityKindOf(groups->front()) == kEntityKindWork)
                    members = GroupMembers(EntityOf(groups->front()), groups->front());
            }
            if (members != nullptr)
            {
                g_Marked.reserve(members->size() + 1);
                inOrder = MarkMembers(lookup, *members, cells, localActive);
            }
        }
        // Member lists are kept in order and without repeats: sorting is then only a check.
        if (!inOrder)
        {
            std::sort(g_Marked.begin(), g_Marked.end());
            g_Marked.erase(std::unique(g_Marked.begin(), g_Marked.end()), g_Marked.end());
        }
        // The selection is appended by MarkInstance, so it is taken off again and put in its
        // sorted place, unless it is already there as a member.
        const size_t before = g_Marked.size();
        MarkInstance(lookup, selection, cells, localActive);
        if (g_Marked.size() > before)
        {
            const uint32_t own = g_Marked.back();
            g_Marked.pop_back();
            const auto at = std::lower_bound(g_Marked.begin(), g_Marked.end(), own);
            if (at == g_Marked.end() || *at != own)
                g_Marked.insert(at, own);
        }
    }
    // The same marks as the last frame's (a selection held still) leave nothing to let go of.
    if (g_MarkedBefore.size() != g_Marked.size() ||
        !std::equal(g_MarkedBefore.begin(), g_MarkedBefore.end(), g_Marked.begin()))
    {
        CMarkLookup unmark;
        auto still = g_Marked.begin();
        for (uint32_t handle : g_MarkedBefore)
        {
            // Both lists are ascending, so one walk through them finds the handles that are no
            // longer marked. With 1, 3, 5 before and 3, 7 now, 1 and 5 are let go of.
            while (still != g_Marked.end() && *still < handle)
                ++still;
            if (still != g_Marked.end() && *still == handle)
                continue;
            LookUp(unmark, handle);
            // 255 takes the mark back that display state 0 set.
            if (unmark.look != nullptr)
                unmark.look->SetState(HandleInstanceId(handle), 255);
        }
    }
    g_MarkedBefore.clear();
    // The hovered area adds its cells without joining the marks, so its display state is not
    // touched.
    if (cells != nullptr && g_Hovered != kNoInstanceHandle && localActive && EntityKindOf(g_Hovered) == kEntityKindArea)
        AppendAreaCells(*cells, EntityOf(g_Hovered), g_Hovered);
    if (mesh != nullptr)
    {
        CPropertyU32X2Vector& property = mesh->CellProperty();
        // Announced when the mesh is another one, when somebody else changed the list since, or
        // when the cells differ. The new stamp is read after the notice, which may itself advance
        // it.
        if (!(g_AreaMeshShown == mesh->GetHandle()) || property.GetChangeStamp() != g_AreaCellsStamp ||
            !SameCells(*cells, g_AreaCellsShown))
        {
            const CHandle hold(mesh->GetHandle());
            property.NotifyChanged();
            if (!hold.IsAlive())
                return;
            g_AreaMeshShown = hold;
            g_AreaCellsStamp = property.GetChangeStamp();
            g_AreaCellsShown = *cells;
        }
    }
}

void CStateGamePlay::UpdateCameraTarget()
{
    if (m_Focused == kNoInstanceHandle)
        return;
    // The focused handle may be inside a container or on a map that is not shown, so the target is
    // worked out anew each frame.
    const uint32_t target = ResolveFollowTarget(m_Focused);
    CEntity* entity = EntityOf(target);
    CComponentLocation* location = GetLocation(entity);
    if (location == nullptr || !IsInstanceHandle(target))
        return;
    CEntityMap* map = location->GetMap();
    CTx* tx = CameraTarget(map != nullptr ? map->GetCameraNode() : nullptr);
    if (tx == nullptr)
        return;
    const uint16_t id = HandleInstanceId(target);
    if (map == GetEntityRegion())
    {
        // The region is drawn raised by its relief: the camera looks at the ground as drawn.
        const PlacementRecord& at = location->GetPosition(id);
        // An instance that is not placed leaves the camera where it is.
        if (at.IsPlaced())
            tx->PositionProperty().Set(RegionPointToWorld(at.x, at.y, map->SampleHeight(at.x, at.y)));
    }
    else if (CComponent3D* look = Get3D(entity))
        tx->PositionProperty().Set(look->GetWorldPosition(id));
    else
    {
        const PlacementRecord& at = location->GetPosition(id);
        if (!at.IsPlaced())
            return;
        tx->PositionProperty().Set(map->PositionToRender(CMapPosition{at.x, at.y, at.height}));
    }
}

void CStateGamePlay::UpdateClock()
{
    const int32_t state = GetCurrentStateId();
    // The calendar stands still while the end of the game is shown.
    if (state == kStateIdGamePlayWin || state == kStateIdGamePlayLose)
        return;
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
        return;
    const double seconds = GetFrameDeltaF64();
    // Paused stops the calendar; other speeds run it at the "Time" child's scale, which follows
    // the speed (and fast night) through ApplyTimeSpeed.
    double scale = 0.0;
    if (m_TimeSpeed.GetIndex() != kTimeSpeedPaused)
    {
        auto* time = dynamic_cast<CTime*>(FindChild(CName(u"Time")).As<CNode>());
        // Without a "Time" child the table is used, which ignores the region's faster step and
        // fast night.
        scale = time != nullptr ? time->GetScaleFactor() : GetTimeSpeedScale(m_TimeSpeed.GetIndex());
    }
    const double minutes = GetPlayFrameMinutes(std::isfinite(seconds) ? seconds : 0.0, scale, game->GetElapsedMinutes(),
                                               game->GetMinuteAccumulator());
    // Written as a negation, so a value that is not a number also counts as no time.
    if (!(minutes > 0.0))
    {
        // The calendar stands, but the frame goes on: the clock's frame message still runs, with
        // no minutes, so that what comes into view shows, the markers follow the camera, the
        // ground's masks upload and the notifications' life time runs (unless paused).
        game->AdvanceClock(0.0);
        return;
    }
    const CHandle self(GetHandle());
    game->AdvanceClock(minutes);
    // Only a running clock crosses into the night or the morning: a paused or ended game keeps
    // the speed it shows whatever the hour.
    if (!self.IsAlive() || !m_TimeFastNight.Get())
        return;
    const bool night = IsFastNightTime();
    // Morning has come: the speed in `TimeSpeed`, untouched during the night, is applied again.
    if (m_FastNightActive && !night)
    {
        m_FastNightActive = false;
        ApplyTimeSpeed(m_TimeSpeed.GetIndex());
    }
    else if (!m_FastNightActive && night)
    {
        // The flag is set before the speed is applied, so the change happens once and not in each
        // night frame.
        m_FastNightActive = true;
        ApplyTimeSpeed(kTimeSpeedNight);
    }
}

void CStateGamePlay::UpdateThoughts(double seconds)
{
    // Shows the entity window's thoughts in turn, each for kThoughtSeconds. A thought takes part
    // while its node is globally enabled; its "Main" child is what becomes visible.
    static CKeptNode s_Pool(u"/Tarvion/GUI/WindowEntity/Window/Property/Thought/Pool");
    CNode* pool = s_Pool.Get();
    if (pool == nullptr)
    {
        m_Thought.Release();
        return;
    }
    const auto shown = [](CNode* node) { return node != nullptr && node->GetStateGlobalIndex() == kStateEnabled; };
    const std::vector<CHandle> thoughts = pool->GetChildren();
    // Remembers the thought and enables its "Main" child; the loop at the end disables the others.
    const auto makeCurrent = [&](size_t i) {
        m_Thought = thoughts[i];
        if (CNode* main = FindUnder(thoughts[i].As<CNode>(), u"Main"); main != nullptr && main->GetStateIndex() != kStateEnabled)
            main->SetState(kStateEnabled);
    };
    CNode* current = m_Thought.As<CNode>();
    if (shown(current))
    {
        m_ThoughtSeconds += seconds;
        if (m_ThoughtSeconds > kThoughtSeconds)
        {
            m_Thought.Release();
            // If the current thought has left the pool, `at` reaches the size and the loop below
            // does not run.
            size_t at = 0;
            while (at < thoughts.size() && thoughts[at].As<CNode>() != current)
                ++at;
            for (size_t i = at + 1; i < thoughts.size(); ++i)
            {
                if (shown(thoughts[i].As<CNode>()))
                {
                    // The rest is carried over, so a long frame does not lengthen the cycle: with
                    // 5 seconds per thought, 5.2 would leave 0.2 for the next.
                    m_ThoughtSeconds -= kThoughtSeconds;
                    makeCurrent(i);
                    break;
                }
            }
        }
    }
    else
        m_Thought.Release();
    // Reached when none was current, when it vanished, or when the last one's time ran out. The
    // first shown thought then starts with a full period, which closes the circle.
    if (!m_Thought.IsAlive())
    {
        for (size_t i = 0; i < thoughts.size(); ++i)
        {
            if (shown(thoughts[i].As<CNode>()))
            {
                m_ThoughtSeconds = 0.0;
                makeCurrent(i);
                break;
            }
        }
    }
    for (const CHandle& handle : thoughts)
    {
        if (handle == m_Thought)
            continue;
        if (CNode* main = FindUnder(handle.As<CNode>(), u"Main"); main != nullptr && main->GetStateIndex() != kStateDisabled)
            main->SetState(kStateDisabled);
    }
}

void CStateGamePlay::Update()
{
    // The order of the frame: window, marks, camera target, cameras, frusta, clock, thoughts, then
    // the drawing data. Steps that can run handlers are followed by a test that the state still
    // exists.
    const CHandle self(GetHandle());
    double seconds = GetFrameDeltaF64();
    if (!std::isfinite(seconds) || seconds < 0.0)
        seconds = 0.0;
    // The guided tutorial's first steps show the whole screen: its window takes no pointer.
    if (m_TutorialGuided.Get() && GetGuidedStep() >= 1 && GetGuidedStep() <= 7)
    {
        // Releases the pointer from the tutorial's pick area during steps 1 to 7, so input reaches
        // the screen behind it.
        static CKeptNode s_Pick(u"/Tarvion/GUI/TutorialGuided/Main/Pick");
        if (auto* pick = dynamic_cast<CTxPick*>(s_Pick.Get()); pick != nullptr && pick->StatusProperty().GetIndex() == kPickStatusOver)
            pick->OnLoose(0);
        if (!self.IsAlive())
            return;
    }
    // With autosaving off the counter stands, so switching it on does not save at once for time
    // played before.
    if (GetAutosaveSetting() != 0)
        m_AutosaveSeconds += seconds;
    UpdateEntityWindow();
    if (!self.IsAlive())
        return;
    // The camera target is set before the camera pass, so the camera reacts in the same frame.
    UpdateMarks();
    UpdateCameraTarget();
    // The cameras move by real time, so they keep moving while the game is paused.
    RunRadialCameraPass();
    if (!self.IsAlive())
        return;
    // Follows the camera pass, so culling uses the frame's final camera positions. Either map may
    // be missing.
    for (CEntityMap* map : {static_cast<CEntityMap*>(GetEntityLocal()), static_cast<CEntityMap*>(GetEntityRegion())})
    {
        // The map's camera, or the camera under it.
        CNode* node = map != nullptr ? map->GetCameraNode() : nullptr;
        auto* camera = dynamic_cast<CTxCamera*>(node);
        if (camera == nullptr)
            camera = dynamic_cast<CTxCamera*>(FindUnder(node, u"Camera"));
        if (camera != nullptr)
            camera->UpdateFrustum();
    }
    // Comes after the frusta, because the clock's frame message lets things react to what is in
    // view.
    UpdateClock();
    if (!self.IsAlive())
        return;
    UpdateThoughts(seconds);
    // The frame's visibility pass gave the entities their slots: split them into the levels of
    // detail the renderer draws.
    RunEntityInstancerPass();
    // The entity a developer debugs marks its instances each frame.
    if (auto* debugged = GetDebuggedEntity().As<CEntityBase>())
        debugged->DrawDebug();
}

void SetPlayClockScale(double scale)
{
    // Zero, negative and non-finite values all become 0, which halts the calendar but leaves the
    // time nodes running.
    g_ClockScale = std::isfinite(scale) && scale > 0.0 ? scale : 0.0;
}

double GetPlayClockScale()
{
    return g_ClockScale;
}

void SetPlayClockStop(uint64_t elapsedMinutes)
{
    g_ClockStop = elapsedMinutes;
}

uint64_t GetPlayClockStop()
{
    return g_ClockStop;
}

double GetPlayFrameMinutes(double seconds, double timeScale, uint32_t elapsed, double accumulator)
{
    // An overflowing product or a negative frame time counts as 0 minutes, so the calendar never
    // runs backwards.
    double minutes = seconds * timeScale * g_ClockScale;
    if (!std::isfinite(minutes) || minutes < 0.0)
        minutes = 0.0;
    if (g_ClockStop == kNoPlayClockStop)
        return minutes;
    // With a stop at 100, 99 minutes elapsed and 0.75 gathered, 0.25 is left. A frame of 0.5 then
    // gives 0.250001, enough to complete minute 100; the next frame finds nothing left and gives
    // 0.
    const double left = static_cast<double>(g_ClockStop) - (static_cast<double>(elapsed) + accumulator);
    if (left <= 0.0)
        return 0.0;
    return minutes >= left ? left + kStopOvershoot : minutes;
}

CStateGamePlayView::CStateGamePlayView(const char16_t* name)
    : CState(name), m_Layer(u"Layer", 0, g_LayerOptions, PropertyFlagCopied | PropertyFlagAcceptsValues)
{
    // Layer 0 is "None"; the play state sets it for the modes without an overlay.
    AddProperty(&m_Layer);
}

CStateGamePlayView::~CStateGamePlayView()
{
    RemovePropertiesDownTo(&m_Layer);
}

CNode* CreateStateGamePlayNode(const char16_t* name)
{
    // Creation goes through the kept handle, so the getters below find the same node.
    return MakeSingleInstance<CStateGamePlay>(g_Play, name);
}

CNode* CreateStateGamePlayWinNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGamePlayWin>(g_PlayWin, name);
}

CNode* CreateStateGamePlayLoseNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGamePlayLose>(g_PlayLose, name);
}

const CHandle& GetStateGamePlayNode()
{
    // A reference to the kept handle, not to the node: it may be empty or dead, and callers test
    // the result of As.
    return g_Play;
}

const CHandle& GetStateGamePlayWinNode()
{
    return g_PlayWin;
}

const CHandle& GetStateGamePlayLoseNode()
{
    return g_PlayLose;
}

namespace
{
bool IsActive(CNode* node)
{
    // Unlike the tests for the enabled state, this accepts whatever is not globally disabled.
    return node != nullptr && !node->IsDisabledGlobally();
}
}

void UpdateGamePlay()
{
    // Does nothing before the play state exists or while it is disabled, for instance in the menu,
    // so the frame loop may call it unconditionally.
    CStateGamePlay* play = g_Play.As<CStateGamePlay>();
    if (IsActive(play))
        play->Update();
}

