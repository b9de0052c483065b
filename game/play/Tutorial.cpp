/*
 * Runs a guided tutorial as a table-driven sequence of numbered steps. SetGuidedStep stores the
 * number, holds back play inputs and calls RunStep, which finds the row in g_Steps, resolves the
 * node to frame, plays the voice and lets one ShowStep function set up the window and register the
 * awaited event. OnGuidedEvent receives that event and looks up the next number in g_Transitions.
 * Steps that wait for the game itself repeat by posting a delayed event that leads back to them.
 * EndGuidedTutorial drops the registrations and gives the inputs back. The step number, the last
 * voice and the cached nodes are shared at file scope.
 */
#include "game/play/Tutorial.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/ui/Ui.h"
#include "game/app/State.h"
#include "game/entity/ComponentSet.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Panels.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <string>

namespace
{
// 0 means that no tutorial is running. EndGuidedTutorial tests this before it touches the game
// speed.
int32_t g_GuidedStep = 0;
// The path of the voice file last started. A polling step passes through PlayGuidedVoice again on
// each round, and this comparison keeps the voice from restarting.
std::u16string g_LastGuidedVoice;

/// A node at a fixed path, kept once found; looked up again while it does not resolve or died,
/// so that data loaded later (or a new tree) is found.
class CGuidedNode
{
public:
    // Stores just the pointer and looks nothing up, so these objects can be built at program start
    // before a node tree exists. The path must therefore outlive the object, as a string literal
    // does.
    explicit CGuidedNode(const char16_t* path) : m_Path(path) {}
    CNode* Get()
    {
        if (!m_Node.IsAlive())
            m_Node = FindNodeAtPath(m_Path);
        return m_Node.As<CNode>();
    }
    void Forget() { m_Node = CHandle(); }

private:
    const char16_t* m_Path;
    CHandle m_Node;
};

CGuidedNode g_Window(kGuidedWindowPath);
CGuidedNode g_WindowPick(u"/Tarvion/GUI/TutorialGuided/Main/Pick");
CGuidedNode g_Caption(u"/Tarvion/GUI/TutorialGuided/Property/Caption");
CGuidedNode g_TargetArea(u"/Tarvion/GUI/TutorialGuided/Property/TargetArea");
CGuidedNode g_Event(u"/Tarvion/GUI/TutorialGuided/Property/Event");
CGuidedNode g_Accept(u"/Tarvion/GUI/TutorialGuided/Property/Accept");
CGuidedNode g_Audio(u"/Tarvion/GUI/TutorialGuided/Audio");
CGuidedNode g_Sound(u"/Tarvion/GUI/TutorialGuided/Audio/Sound");
CGuidedNode g_TerrainPick(u"/Tarvion/Entity/Local/Terrain/Shape/Terrain:Pick");
CGuidedNode g_Pick2D(u"/Tarvion/Layer/Pick2D");
CGuidedNode g_RightButton(u"/Tarvion/Input/MouseButtonRight/Event");
CGuidedNode g_LanguageSetting(u"/Tarvion/User/Configuration/Input/Language");
/// The play state's inputs that the tutorial holds back, in the order the end gives them back.
CGuidedNode g_AssignToGroup(u"/Tarvion/State/Game/State/Play/Input/AsignToGroup");
CGuidedNode g_FactionGroupList(u"/Tarvion/State/Game/State/Play/Input/FactionGroupList");
CGuidedNode g_QuickBuild(u"/Tarvion/State/Game/State/Play/Input/QuickBuild");
CGuidedNode g_SwitchMap(u"/Tarvion/State/Game/State/Play/Input/SwitchMap");
CGuidedNode g_Time(u"/Tarvion/State/Game/State/Play/Input/Time");
CGuidedNode g_ToggleInterface(u"/Tarvion/State/Game/State/Play/Input/ToggleInterface");
CGuidedNode g_NextPrev(u"/Tarvion/State/Game/State/Play/Input/NextPrevBackFordward");

// ResetGuidedTutorialForTesting walks this list, so a new CGuidedNode has to be added here or it
// keeps its old handle across a reset.
CGuidedNode* const g_KeptNodes[] = {&g_Window,          &g_WindowPick, &g_Caption,       &g_TargetArea,
                                    &g_Event,           &g_Accept,     &g_Audio,         &g_Sound,
                                    &g_TerrainPick,     &g_Pick2D,     &g_RightButton,   &g_LanguageSetting,
                                    &g_AssignToGroup,   &g_FactionGroupList, &g_QuickBuild, &g_SwitchMap,
                                    &g_Time,            &g_ToggleInterface,  &g_NextPrev};

// A node that cannot be found is passed over silently, so a step still runs when part of the
// window or of the input tree is absent.
void SetNodeState(CGuidedNode& kept, uint32_t state)
{
    if (CNode* node = kept.Get())
        node->SetState(state);
}

CStateGamePlay* Play()
{
    return GetStateGamePlayNode().As<CStateGamePlay>();
}

/// Points a node that refers to another (a `Reference`, or a value node whose `Value` is a
/// reference) at the target; a null target leaves it pointing at nothing.
void PointAt(CGuidedNode& kept, CNode* target)
{
    CNode* holder = kept.Get();
    if (holder == nullptr)
        return;
    // An empty handle is written for a null target on purpose: returning early instead would leave
    // the caption or the frame on the previous step's node.
    const CHandle handle = target != nullptr ? CHandle(target->GetHandle()) : CHandle();
    if (auto* reference = dynamic_cast<CReference*>(holder))
    {
        reference->ReferenceNodeProperty().SetNode(handle);
        return;
    }
    // Holders that are not a CReference are written through their Value property. The type check
    // makes the static_cast below valid; a Value of another type is left unchanged.
    CProperty* value = holder->FindProperty(CName(u"Value")).As<CProperty>();
    if (value != nullptr && value->GetType() == ValueTypeReference)
        static_cast<CPropertyReference*>(value)->SetNode(handle);
}

void SetTextValue(CGuidedNode& kept, const char16_t* text)
{
    CNode* node = kept.Get();
    CProperty* value = node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    if (value == nullptr)
        return;
    // Null text is written as an empty string in both branches. A string property is set directly,
    // while other types parse the text.
    if (value->GetType() == ValueTypeString)
        static_cast<CPropertyString*>(value)->Set(text != nullptr ? text : u"");
    else
        value->SetFromString(text != nullptr ? text : u"");
}

void Register(const char16_t* event)
{
    // Registration and removal must pass the same handler and the same three nulls, because
    // Unregister and the loop in EndGuidedTutorial name the handler by exactly these arguments.
    RegisterEventHandler(event, &OnGuidedEvent, nullptr, nullptr, nullptr);
}

void Unregister(const char16_t* event)
{
    UnregisterEventHandler(event, &OnGuidedEvent, nullptr, nullptr, nullptr);
}

void RegisterAndPost(const char16_t* event, double delay)
{
    // The handler is registered before the event is posted, so that even a post with delay 0 finds
    // it in place.
    Register(event);
    PostEvent(event, delay);
}

/// The pick states every mode sets first: the terrain, the 2D layer, the window.
void SetPicks(uint32_t terrain, uint32_t layer, uint32_t window)
{
    SetNodeState(g_TerrainPick, terrain);
    SetNodeState(g_Pick2D, layer);
    SetNodeState(g_WindowPick, window);
}

// ---- The steps ---------------------------------------------------------------------------------

enum EGuidedMode : uint8_t
{
    // Show maps each mode to one ShowStep function. The check mode and the two wait modes register
    // no event, so a row that uses them moves on through a poll in RunStep or through another call
    // of SetGuidedStep.
    kModeWaitEvent,
    kModeCheck,
    kModeAccept,
    kModeTarget,
    kModeMessage,
    kModeWaitLocked,
    kModeWaitUnlocked,
};

/// Where a step's target comes from.
enum EGuidedTarget : uint8_t
{
    kTargetNone,
    /// The node at `path`.
    kTargetPath,
    /// `Main` of the pool entry at `index` of the pool at `path`.
    kTargetEntry,
    /// `Main` of the entry of the pool at `path` that shows the entity at `entity`; without one
    /// the step shows nothing (`strict`) or frames nothing.
    kTargetEntity,
    /// `Main` of the entry of the pool at `path` that shows the player's people.
    kTargetFaction,
};

// One step as data. The target decides which fields are read: path for each kind but kTargetNone,
// entity for kTargetEntity, index for kTargetEntry, and strict for the two searches by instance.
struct CGuidedStepRow
{
    // Must be unique, because FindStepRow returns the first match. The numbers have gaps, such as
    // 6 and 15, and a number without a row shows nothing.
    int32_t step;
    // Serves twice: as the path of the text below the window's Localization node and as the middle
    // part of the voice file's path. Renaming a step means renaming both.
    const char16_t* name;
    EGuidedMode mode;
    EGuidedTarget target;
    const char16_t* path;
    const char16_t* entity;
    uint32_t index;
    bool strict;
    // The event registered while the step is shown. Except for Mouse:Button:Right and
    // Guided:Continue, which OnGuidedEvent handles itself, it needs an entry in g_Transitions, or
    // the tutorial stops at this step.
    const char16_t* event;
};

constexpr const char16_t* kWindowActions = u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/";
constexpr const char16_t* kFactionPortraits = u"/Tarvion/Entity/Region/Human/List/Faction/Pool/Portrait";
// Steps 18, 42 and 49 take entries 0, 1 and 2 of this pool by position, so they rely on the
// gathering, hunting and crafting entries standing in that order.
constexpr const char16_t* kWorkPool = u"/Tarvion/GUI/WindowEntity/Tab/TabGroup/Group/WorkPool";
constexpr const char16_t* kServicePool = u"/Tarvion/GUI/WindowEntity/Tab/TabBuilding/Group/Area/Pool/Service";
constexpr const char16_t* kStoragePool = u"/Tarvion/GUI/WindowEntity/Tab/TabBuilding/Group/Area/Pool/Storage";

// Written out whole rather than built from kWindowActions, so that each row reads as the path it
// looks up.
const CGuidedStepRow g_Steps[] = {
    {1, u"Welcome", kModeMessage, kTargetNone, nullptr, nullptr, 0, false, u"Guided:Welcome"},
    {2, u"Region/00_Camera", kModeMessage, kTargetNone, nullptr, nullptr, 0, false, u"Guided:RegionCamera"},
    {3, u"Migration/00_Welcome", kModeMessage, kTargetNone, nullptr, nullptr, 0, false, u"Guided:Migration"},
    {4, u"Migration/01_Start", kModeTarget, kTargetPath,
     u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/ActionMigrate/Migrate/Main", nullptr, 0, false,
     u"Guided:MigrationStart"},
    {5, u"Migration/02_Place", kModeCheck, kTargetNone, nullptr, nullptr, 0, false, nullptr},
    {7, u"Migration/03_Wait", kModeWaitLocked, kTargetNone, nullptr, nullptr, 0, false, nullptr},
    {9, u"Deploy", kModeWaitUnlocked, kTargetNone, nullptr, nullptr, 0, false, nullptr},
    {10, u"Build/00_Blueprint", kModeTarget, kTargetPath,
     u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Blueprint/Blueprint/Main", nullptr, 0, false,
     u"Guided:FireplaceBlueprint"},
    {11, u"Build/01_Tab", kModeTarget, kTargetPath, u"/Tarvion/GUI/WindowSelect/Main/0_Header/03_Service/Service/Main",
     nullptr, 0, false, u"Guided:FireplaceServiceTab"},
    {12, u"Build/02_Select", kModeTarget, kTargetEntity,
     u"/Tarvion/GUI/WindowSelect/Property/Blueprint/Create/Build/Construction/Pool/Service",
     u"/Tarvion/Entity/Local/Building/List/FirePlaceSmall/Entity", 0, true, u"Guided:FireplaceChoose"},
    {13, u"Build/03_Check", kModeCheck, kTargetNone, nullptr, nullptr, 0, false, nullptr},
    {14, u"Build/04_Exit", kModeWaitEvent, kTargetNone, nullptr, nullptr, 0, false, u"Mouse:Button:Right"},
    {16, u"Group/00_Group", kModeTarget, kTargetPath, u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Group/Group/Main",
     nullptr, 0, false, u"Guided:GatherGroup"},
    {17, u"Group/01_Gather", kModeTarget, kTargetPath,
     u"/Tarvion/GUI/WindowSelect/Property/Group/Create/Work/Pool/Gather/Main", nullptr, 0, false, u"Guided:Gather"},
    {18, u"Group/02_Select", kModeTarget, kTargetEntry, kWorkPool, nullptr, 0, false, u"Guided:GatherChoose"},
    {19, u"Group/03_Task", kModeTarget, kTargetPath,
     u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Gather/Gather/Main", nullptr, 0, false, u"Guided:GatherTask"},
    {20, u"Group/04_Stick", kModeTarget, kTargetEntity,
     u"/Tarvion/GUI/WindowSelect/Property/Gather/Create/Gather/Pool/Material",
     u"/Tarvion/Entity/Local/Resource/List/Stick/Entity", 0, false, u"Guided:GatherStick"},
    {21, u"Group/05_TaskCheck", kModeAccept, kTargetPath,
     u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabResume/8_TaskList", nullptr, 0, false,
     u"Guided:GatherTaskCheck"},
    {24, u"Group/06_TaskLimit", kModeAccept, kTargetEntry, u"/Tarvion/GUI/WindowEntity/Tab/TabResume/Task/Pool", nullptr,
     0, false, u"Guided:GatherTaskLimit"},
    {25, u"Group/07_Member", kModeAccept, kTargetPath,
     u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabResume/3_Member", nullptr, 0, false,
     u"Guided:GatherMember"},
    {26, u"Group/07_Priority", kModeAccept, kTargetPath, u"/Tarvion/GUI/WindowEntity/Window/Main/2_Actions/1_Priority",
     nullptr, 0, false, u"Guided:GatherPriority"},
    {27, u"Group/08_MindSelection", kModeAccept, kTargetPath,
     u"/Tarvion/GUI/WindowEntity/Window/Main/0_Header/99_Portrait", nullptr, 0, false, u"Guided:MindSelection"},
    {28, u"Storage/00_Blueprint", kModeTarget, kTargetPath,
     u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Blueprint/Blueprint/Main", nullptr, 0, false,
     u"Guided:StorageBlueprint"},
    {29, u"Storage/01_Tab", kModeTarget, kTargetPath, u"/Tarvion/GUI/WindowSelect/Main/0_Header/01_Storage/Storage/Main",
     nullptr, 0, false, u"Guided:StorageTab"},
    {30, u"Storage/02_Select", kModeTarget, kTargetEntity,
     u"/Tarvion/GUI/WindowSelect/Property/Blueprint/Create/Build/Construction/Pool/Storage",
     u"/Tarvion/Entity/Local/Area/List/Storage/Entity", 0, true, u"Guided:StorageChoose"},
    {31, u"Storage/03_Check", kModeCheck, kTargetNone, nullptr, nullptr, 0, false, nullptr},
    {32, u"Storage/04_Exit", kModeWaitEvent, kTargetNone, nullptr, nullptr, 0, false, u"Mouse:Button:Right"},
    {34, u"Storage/06_Select", kModeTarget, kTargetEntry, kStoragePool, nullptr, 0, false, u"Guided:StorageSelect"},
    {35, u"Storage/07_Resource", kModeTarget, kTargetPath,
     u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Store/Store/Main", nullptr, 0, false,
     u"Guided:StorageResource"},
    {36, u"Storage/08_Stick", kModeTarget, kTargetEntity,
     u"/Tarvion/GUI/WindowSelect/Property/Store/Storage/Selection/Pool/Material",
     u"/Tarvion/Entity/Local/Resource/List/Stick/Entity", 0, true, u"Guided:StorageStick"},
    {38, u"Storage/10_Modes", kModeAccept, kTargetPath,
     u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabResume/6_Storage/0_Header/1_Action/1_Lock", nullptr, 0,
     false, u"Guided:StorageModes"},
    {39, u"ToFaction", kModeTarget, kTargetFaction, kFactionPortraits, nullptr, 0, false, u"Guided:ReturnToFaction0"},
    {40, u"Hunt/00_Group", kModeTarget, kTargetPath, u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Group/Group/Main",
     nullptr, 0, false, u"Guided:HuntGroup"},
    {41, u"Hunt/01_Hunt", kModeTarget, kTargetPath, u"/Tarvion/GUI/WindowSelect/Property/Group/Create/Work/Pool/Hunt/Main",
     nullptr, 0, false, u"Guided:Hunt"},
    {42, u"Hunt/02_Select", kModeTarget, kTargetEntry, kWorkPool, nullptr, 1, false, u"Guided:HuntChoose"},
    {43, u"Hunt/03_Task", kModeTarget, kTargetPath, u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Hunt/Hunt/Main",
     nullptr, 0, false, u"Guided:HuntTask"},
    {44, u"Hunt/04_TargetA", kModeTarget, kTargetEntity,
     u"/Tarvion/GUI/WindowSelect/Property/Hunt/Create/Hunt/Species/Pool",
     u"/Tarvion/Entity/Local/Animal/List/Boar/Entity", 0, true, u"Guided:HuntTargetA"},
    {46, u"ToFactionSimple", kModeTarget, kTargetFaction, kFactionPortraits, nullptr, 0, false,
     u"Guided:ReturnToFaction1"},
    {47, u"Craft/00_Group", kModeTarget, kTargetPath, u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Group/Group/Main",
     nullptr, 0, false, u"Guided:CraftGroup"},
    {48, u"Craft/01_Craft", kModeTarget, kTargetPath,
     u"/Tarvion/GUI/WindowSelect/Property/Group/Create/Work/Pool/Craft/Main", nullptr, 0, false, u"Guided:Craft"},
    {49, u"Craft/02_Choose", kModeTarget, kTargetEntry, kWorkPool, nullptr, 2, false, u"Guided:CraftChoose"},
    {50, u"Craft/03_Task", kModeTarget, kTargetPath, u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Craft/Craft/Main",
     nullptr, 0, false, u"Guided:CraftTask"},
    {51, u"Craft/04_StickFine", kModeTarget, kTargetEntity,
     u"/Tarvion/GUI/WindowSelect/Property/Craft/Create/Craft/Pool/Material",
     u"/Tarvion/Entity/Local/Resource/List/StickFine/Entity", 0, false, u"Guided:CraftStickFine"},
    {52, u"Craft/03_Tab", kModeTarget, kTargetPath, u"/Tarvion/GUI/WindowSelect/Main/0_Header/09_Tool/Tool/Main", nullptr,
     0, false, u"Guided:CraftTabTool"},
    {53, u"Craft/04_Spear", kModeTarget, kTargetEntity, u"/Tarvion/GUI/WindowSelect/Property/Craft/Create/Craft/Pool/Tool",
     u"/Tarvion/Entity/Local/Resource/Tool/List/Spear/List/SpearWooden/Entity", 0, false, u"Guided:CraftSpear"},
    {55, u"ToFactionSimple", kModeTarget, kTargetFaction, kFactionPortraits, nullptr, 0, false,
     u"Guided:ReturnToFaction2"},
    {56, u"ContinueSuggestion0", kModeMessage, kTargetNone, nullptr, nullptr, 0, false, u"Guided:ContinueSuggestion0"},
    {57, u"ContinueSuggestion1", kModeMessage, kTargetNone, nullptr, nullptr, 0, false, u"Guided:ContinueSuggestion1"},
    {58, u"Continue", kModeAccept, kTargetPath,
     u"/Tarvion/GUI/Toolbarr/Top/Main/Right/1_Content/0_Help/Holder/0_Tutorial/Button/Main", nullptr, 0, false,
     u"Guided:Continue"},
};

/// The events that set a step: the awaited events of the table, and the polls' own.
struct CGuidedTransition
{
    const char16_t* event;
    int32_t step;
};
// Each entry gives the step that follows an event, not the step that waits for it. The order shown
// can thus differ from the numbers: step 1 waits for Guided:Welcome, which leads to 3, then
// Guided:Migration leads to 2 and Guided:RegionCamera to 4. In the same way 24 is followed by 26,
// 25 and 27.
const CGuidedTransition g_Transitions[] = {
    {u"Guided:Welcome", 3},           {u"Guided:Migration", 2},          {u"Guided:RegionCamera", 4},
    {u"Guided:MigrationStart", 5},    {u"Guided:Deploy", 9},             {u"Guided:FireplaceBlueprint", 11},
    {u"Guided:FireplaceServiceTab", 12}, {u"Guided:FireplaceChoose", 13}, {u"Guided:FireplaceCheck", 14},
    {u"Guided:GatherGroup", 17},      {u"Guided:Gather", 18},            {u"Guided:GatherChoose", 19},
    {u"Guided:GatherTask", 20},       {u"Guided:GatherStick", 21},       {u"Guided:GatherTaskCheck", 24},
    {u"Guided:GatherTaskLimit", 26},  {u"Guided:GatherPriority", 25},    {u"Guided:GatherMember", 27},
    {u"Guided:MindSelection", 28},    {u"Guided:StorageBlueprint", 29},  {u"Guided:StorageTab", 30},
    {u"Guided:StorageChoose", 31},    {u"Guided:StorageCheck", 32},      {u"Guided:StorageBlueprintClose", 34},
    {u"Guided:StorageSelect", 35},    {u"Guided:StorageResource", 36},   {u"Guided:StorageStick", 38},
    {u"Guided:StorageModes", 39},     {u"Guided:ReturnToFaction0", 40},  {u"Guided:HuntGroup", 41},
    {u"Guided:Hunt", 42},             {u"Guided:HuntChoose", 43},        {u"Guided:HuntTask", 44},
    {u"Guided:HuntTargetA", 46},      {u"Guided:ReturnToFaction1", 47},  {u"Guided:CraftGroup", 48},
    {u"Guided:Craft", 49},            {u"Guided:CraftChoose", 50},       {u"Guided:CraftTask", 51},
    {u"Guided:CraftStickFine", 52},   {u"Guided:CraftTabTool", 53},      {u"Guided:CraftSpear", 55},
    {u"Guided:ReturnToFaction2", 56}, {u"Guided:ContinueSuggestion0", 57}, {u"Guided:ContinueSuggestion1", 58},
};

// Null for a number without a row; RunStep then returns before it changes the window.
const CGuidedStepRow* FindStepRow(int32_t step)
{
    for (const CGuidedStepRow& row : g_Steps)
        if (row.step == step)
            return &row;
    return nullptr;
}

CNode* FindAt(const char16_t* path)
{
    return path != nullptr ? FindNodeAtPath(path).As<CNode>() : nullptr;
}

CNode* UnderNode(CNode* node, const char16_t* child)
{
    return node != nullptr ? node->FindChild(CName(child)).As<CNode>() : nullptr;
}

// An index past the end gives null, which UnderNode passes on, so lookups can be chained without a
// check at each link.
CNode* ChildAt(CNode* node, uint32_t index)
{
    return node != nullptr && index < node->GetChildCount() ? node->GetChild(index).As<CNode>() : nullptr;
}

/// The step's text: "Localization/" + name below the window. The texts are read after the
/// languages, so the window's "Localization" may be a `Reference` to them; it is followed here
/// whatever the window's state (a path lookup stops at a reference that is off, as everything
/// below the window is between tutorials).
CNode* FindStepText(const char16_t* name)
{
    CNode* texts = UnderNode(g_Window.Get(), u"Localization");
    if (auto* reference = dynamic_cast<CReference*>(texts))
        texts = reference->GetReferencedTarget().As<CNode>();
    // Without the texts the result is null, and the caption is then pointed at nothing instead of
    // keeping the last step's text.
    if (texts == nullptr)
        return nullptr;
    return FindNodeFrom(CName(name), true, texts->GetHandle()).As<CNode>();
}

/// Links that read through the window's references (the caption's text) resolved to nothing
/// while the window was off; once it is on they find what the references point at.
void ResolveWindowLinks()
{
    // Just these two are handled because they are the nodes that PointAt redirects. One that is
    // not a CReference is skipped.
    for (CGuidedNode* kept : {&g_Caption, &g_TargetArea})
        if (auto* reference = dynamic_cast<CReference*>(kept->Get()))
            reference->ResolvePassingLinks();
}

/// The handle of the entity whose node lies at the path (the whole entity); -1 when none.
uint32_t EntityHandleAt(const char16_t* path)
{
    auto* entity = dynamic_cast<CEntityBase*>(FindAt(path));
    if (entity == nullptr || entity->GetEntityTypeId() == kNoEntityTypeId)
        return kNoInstanceHandle;
    // The handle joins the type with the "no instance" id, so it stands for the kind of thing,
    // such as the small fireplace, and not for one that has been built. The selection pools are
    // searched for this form.
    return MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId);
}

// Instance 0 of the player's faction is the tribe. The poll in PlayerHasGoal and the selection
// both rely on that index.
uint32_t PlayerPeopleHandle()
{
    CEntityFaction* faction = FindPlayerFaction();
    return faction != nullptr ? faction->GetInstanceHandle(0) : kNoInstanceHandle;
}

void SelectPlayerFaction()
{
    // Without a player faction the handle is kNoInstanceHandle, so this call then clears the
    // selection just as ClearSelection does.
    if (CStateGamePlay* play = Play())
        play->SetSelection(PlayerPeopleHandle());
}

void ClearSelection()
{
    if (CStateGamePlay* play = Play())
        play->SetSelection(kNoInstanceHandle);
}

/// The number of active entries of a `Group:Clone` pool; 0 without one.
uint32_t ActiveEntries(const char16_t* path)
{
    // A pool that is absent or of another type counts as empty, so PollPlaced simply asks again
    // later.
    auto* pool = dynamic_cast<CGroupClone*>(FindAt(path));
    return pool != nullptr ? pool->ActiveCountProperty().Get() : 0;
}

// ---- The polls ---------------------------------------------------------------------------------

/// Whether the player's people hold a goal (the migration placed on the region map).
bool PlayerHasGoal()
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->IsInstanceLive(0))
        return false;
    auto* goals = dynamic_cast<CComponentSet*>(faction->GetComponentOfKind(kComponentKindGoalSet));
    // The row count is tested before entry 0 is read, so a goal set without rows answers false
    // instead of being indexed.
    return goals != nullptr && goals->GetRowCount() > 0 && !goals->GetEntries(0).empty();
}

// Called at the end of step 5, with three outcomes. A goal moves on to step 7. In the Migrate
// mode, Guided:MigrationStart is posted with delay 1.0 and leads back to step 5 for another look.
// Outside that mode, Guided:Migration leads back to step 2, from which the player is taken through
// step 4 again.
void PollMigration()
{
    if (PlayerHasGoal())
    {
        // Dropped before moving on, because a late Guided:MigrationStart would otherwise set step
        // 5 again.
        Unregister(u"Guided:MigrationStart");
        SetGuidedStep(7);
        return;
    }
    CStateGamePlay* play = Play();
    if (play != nullptr && play->UserModeProperty().GetIndex() == kUserModeMigrate)
    {
        RegisterAndPost(u"Guided:MigrationStart", 1.0);
        return;
    }
    Unregister(u"Guided:MigrationStart");
    RegisterAndPost(u"Guided:Migration", 1.0);
}

/// Whether the first person of the living is on the map (the tribe deployed).
bool FirstPersonOnMap()
{
    const auto* living = FindNodeType(CName(u"Entity:Human:Alive")).As<CNodeType>();
    if (living == nullptr)
        return false;
    for (const CHandle& handle : living->GetInstances())
    {
        auto* entity = dynamic_cast<CEntity*>(handle.As<CNode>());
        if (entity == nullptr || entity->IsDisabledGlobally())
            continue;
        auto* location = dynamic_cast<CComponentLocation*>(entity->GetComponent(kComponentCategoryLocation));
        // The first live, enabled entity decides alone: its instance 0 is tested and later
        // entities are not looked at. An entity without a location component therefore answers
        // false.
        return location != nullptr && entity->IsInstanceLive(0) && location->IsOnMap(0);
    }
    return false;
}

void PollDeploy()
{
    // Removed before the test, so that moving on to step 10 leaves no registration behind that
    // could pull the tutorial back to step 9. When nobody is on the map yet, it is registered
    // again below.
    Unregister(u"Guided:Deploy");
    if (FirstPersonOnMap())
    {
        SetGuidedStep(10);
        return;
    }
    RegisterAndPost(u"Guided:Deploy", 1.0);
}

/// The fireplace and storage polls: a placed building shows in its pool.
void PollPlaced(const char16_t* pool, const char16_t* done, const char16_t* again, float delay)
{
    // Step 13, for example, posts Guided:FireplaceCheck with delay 0 once the service pool has an
    // active entry, which leads to step 14. Until then it posts Guided:FireplaceChoose with delay
    // 0.2, which leads to step 13 again. Both events must be in g_Transitions, and the second must
    // map to the polling step itself.
    if (ActiveEntries(pool) != 0)
        RegisterAndPost(done, 0.0);
    else
        RegisterAndPost(again, static_cast<double>(delay));
}

// ---- Showing a step ----------------------------------------------------------------------------

/// The target of a row; strict searches that find nothing answer false (the step shows nothing).
bool ResolveTarget(const CGuidedStepRow& row, CNode*& target)
{
    target = nullptr;
    switch (row.target)
    {
    case kTargetNone:
        return true;
    case kTargetPath:
        // A path that finds nothing still answers true with a null target: the text and the event
        // are shown, but nothing is framed.
        target = FindAt(row.path);
        return true;
    case kTargetEntry:
        target = UnderNode(ChildAt(FindAt(row.path), row.index), u"Main");
        // The task limit's control sits inside the entry.
        if (row.step == 24)
            target = UnderNode(UnderNode(target, u"Limit"), u"Conf");
        return true;
    case kTargetEntity:
    case kTargetFaction:
    {
        // The faction search looks for one particular instance, while the entity search looks for
        // a whole type. Both give kNoInstanceHandle when the object is absent, and the pool is
        // then not searched.
        const uint32_t handle =
            row.target == kTargetFaction ? PlayerPeopleHandle() : EntityHandleAt(row.entity);
        CHandle entry;
        const bool found = handle != kNoInstanceHandle && FindPoolEntryOfInstance(FindAt(row.path), handle, entry);
        // An entry that does not show the instance is no place to point the player at.
        if (found)
            target = UnderNode(entry.As<CNode>(), u"Main");
        // With strict set, a miss makes RunStep return before the voice, the text and the event
        // registration. Without it, the step is shown with no frame.
        return found || !row.strict;
    }
    }
    return true;
}

void Show(const CGuidedStepRow& row, CNode* target)
{
    // May be null; each ShowStep function passes it to PointAt, which then empties the caption.
    CNode* text = FindStepText(row.name);
    switch (row.mode)
    {
    case kModeWaitEvent:
        ShowStepWaitEvent(text, row.event);
        break;
    case kModeCheck:
        ShowStepCheck(text);
        break;
    case kModeAccept:
        ShowStepAccept(text, target, row.event);
        break;
    case kModeTarget:
        ShowStepTarget(text, target, row.event);
        break;
    case kModeMessage:
        ShowStepMessage(text, row.event);
        break;
    case kModeWaitLocked:
        ShowStepWait(text, true);
        break;
    case kModeWaitUnlocked:
        ShowStepWait(text, false);
        break;
    }
}

/// The step's own work: what comes before the voice, the voice, the window, what comes after.
void RunStep(int32_t step)
{
    // Step 8 has no row and only forwards to 9, so it must be caught before the lookup below,
    // which would end the call.
    if (step == 8)
    {
        SetGuidedStep(9);
        return;
    }
    const CGuidedStepRow* row = FindStepRow(step);
    if (row == nullptr)
        return;
    CStateGamePlay* play = Play();
    switch (step)
    {
    case 3:
        SelectPlayerFaction();
        // The play state is fetched again after the selection has changed instead of keeping a
        // pointer across that call.
        if (CStateGamePlay* again = Play())
            again->FocusOn(PlayerPeopleHandle());
        break;
    case 7:
        ClearSelection();
        break;
    case 10:
        // Time stays paused for the building lessons that follow, and the Time input is held back
        // with the others. EndGuidedTutorial sets normal speed again.
        if (play != nullptr)
            play->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
        SelectPlayerFaction();
        break;
    case 11:
        SelectPlayerFaction();
        break;
    case 34:
        // The step waits for the storage's entry to be drawn.
        if (UnderNode(ChildAt(FindAt(kStoragePool), 0), u"Main") == nullptr)
        {
            // This event leads back to step 34, so the step repeats with a delay of 0.2 until the
            // first storage entry has a Main node. Returning here leaves the window's contents as
            // the step before set them, and the voice does not start early.
            RegisterAndPost(u"Guided:StorageBlueprintClose", static_cast<double>(0.2f));
            return;
        }
        break;
    default:
        break;
    }
    CNode* target = nullptr;
    // Must come before the voice and Show, so that a failed strict search starts neither.
    if (!ResolveTarget(*row, target))
        return;
    PlayGuidedVoice(row->name);
    Show(*row, target);
    // This part has to follow Show. It overrides states that the ShowStep function has just set,
    // and the polls may set another step from here, whose window must not be overwritten by this
    // one.
    switch (step)
    {
    case 2:
        if (auto* pick = dynamic_cast<CTxPick*>(g_WindowPick.Get()))
            pick->OnLoose(0);
        break;
    case 5:
        PollMigration();
        break;
    case 9:
        // ShowStepWait has just enabled the 2D layer's pick for this step, so turning it off works
        // only after Show.
        SetNodeState(g_Pick2D, kStateDisabled);
        ClearSelection();
        PollDeploy();
        break;
    case 13:
        // A poll can end this step at once: if a service entry is already active, the event for
        // step 14 is posted without delay.
        PollPlaced(kServicePool, u"Guided:FireplaceCheck", u"Guided:FireplaceChoose", 0.2f);
        break;
    case 14:
    case 32:
        // SetGuidedStep has just disabled this node along with the other held inputs. Steps 14 and
        // 32 wait for the right mouse button, so it alone is given back.
        SetNodeState(g_RightButton, kStateEnabled);
        break;
    case 31:
        PollPlaced(kStoragePool, u"Guided:StorageCheck", u"Guided:StorageChoose", 0.1f);
        break;
    default:
        break;
    }
}

/// The inputs a step holds back.
void SetHeldInputs(uint32_t state)
{
    // EndGuidedTutorial enables the same eight nodes one by one. An input added here must be added
    // there too, or it stays off after the tutorial.
    SetNodeState(g_RightButton, state);
    SetNodeState(g_AssignToGroup, state);
    SetNodeState(g_FactionGroupList, state);
    SetNodeState(g_QuickBuild, state);
    SetNodeState(g_SwitchMap, state);
    SetNodeState(g_Time, state);
    SetNodeState(g_ToggleInterface, state);
    SetNodeState(g_NextPrev, state);
}

bool IsCodeUnit(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
           unit == u'_' || unit == u'-';
}

/// The current language's code: the setting names the `Language` node, whose `Iso` it is.
std::u16string CurrentLanguageCode()
{
    CNode* setting = g_LanguageSetting.Get();
    CProperty* value = setting != nullptr ? setting->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    std::u16string path;
    // Each missing link, from the setting to the language node to its Iso property, gives an empty
    // code, which IsGuidedVoiceCode rejects, so the tutorial goes on without a voice.
    if (value == nullptr || !value->GetAsString(path) || path.empty())
        return std::u16string();
    CNode* language = FindNodeAtPath(path.c_str()).As<CNode>();
    CProperty* iso = language != nullptr ? language->FindProperty(CName(u"Iso")).As<CProperty>() : nullptr;
    std::u16string code;
    if (iso == nullptr || !iso->GetAsString(code))
        return std::u16string();
    return code;
}
}

int32_t GetGuidedStep()
{
    return g_GuidedStep;
}

const std::u16string& GetLastGuidedVoice()
{
    return g_LastGuidedVoice;
}

bool IsGuidedVoiceCode(std::u16string_view code)
{
    // An empty code is refused explicitly because the loop below would accept it. As examples,
    // "pt-BR" passes, while "../x" fails at its first dot.
    if (code.empty())
        return false;
    for (char16_t unit : code)
        if (!IsCodeUnit(unit))
            return false;
    return true;
}

void SetGuidedStep(int32_t step)
{
    // Registered at the first step and left in place by the later ones, since OnGuidedEvent
    // removes just the event it received. A tutorial entered at another step does not get this key
    // from here.
    if (step == 1)
        Register(u"Esc");
    // Stored before RunStep, because RunStep can call this function again: from 8 to 9, from 5 to
    // 7, or from 9 to 10. Storing it afterwards would overwrite the newer number with the older
    // one when the outer call resumes.
    g_GuidedStep = step;
    if (CStateGamePlay* play = Play())
        play->WikiProperty().SetBool(false);
    // Must come before RunStep, since steps 14 and 32 switch the right button on again inside it.
    SetHeldInputs(kStateDisabled);
    RunStep(step);
    // The window is enabled after its contents are set, and the links are resolved last because
    // they find their targets only while the window is on. After a nested call both lines simply
    // run a second time.
    SetNodeState(g_Window, kStateEnabled);
    ResolveWindowLinks();
}

bool OnGuidedEvent(CEventPayload* event, void*)
{
    const char16_t* name = event != nullptr ? event->GetName() : nullptr;
    if (name == nullptr)
        return true;
    // Removed before the event is handled, because the step set below may register the same name
    // again. Guided:Deploy, for instance, leads to step 9, whose poll waits for Guided:Deploy once
    // more; removing it afterwards would stop that poll.
    Unregister(name);
    const std::u16string_view view(name);
    if (view == u"Esc")
    {
        EndGuidedTutorial();
        return true;
    }
    if (view == u"Mouse:Button:Right")
    {
        // Two steps share this event, so the current number decides: 14 goes to 16 and 32 goes to
        // 34. In another step the click changes nothing.
        if (g_GuidedStep == 14)
            SetGuidedStep(16);
        else if (g_GuidedStep == 32)
            SetGuidedStep(34);
        return true;
    }
    if (view == u"Guided:Continue")
    {
        if (CStateGamePlay* play = Play())
        {
            // The page is chosen before the wiki is shown, so it opens on that page. This event
            // has no entry in g_Transitions because it ends the tutorial instead of setting a
            // step.
            play->WikiPageProperty().Set(u"19");
            if (CStateGamePlay* again = Play())
                again->WikiProperty().SetBool(true);
        }
        EndGuidedTutorial();
        if (CStateGamePlay* play = Play())
            play->TutorialGuidedProperty().SetBool(false);
        return true;
    }
    // A name that is not in the table is ignored. Its registration is already gone by then, so it
    // does not arrive here a second time unless a step asks for it again.
    for (const CGuidedTransition& transition : g_Transitions)
    {
        if (view == transition.event)
        {
            SetGuidedStep(transition.step);
            break;
        }
    }
    return true;
}

void EndGuidedTutorial()
{
    // Every registration goes, not only those a step may leave behind: a poll's event still on
    // its way must not bring an ended tutorial back.
    while (UnregisterEventHandler(nullptr, &OnGuidedEvent, nullptr, nullptr, nullptr))
    {
    }
    // Enabled even when no tutorial is running, as are the inputs below, so calling this function
    // twice does no more than the first call.
    SetNodeState(g_Pick2D, kStateEnabled);
    // The speed is reset only after a tutorial that had begun, so a call at step 0 leaves the
    // player's chosen speed alone. The test must therefore come before g_GuidedStep is cleared.
    if (g_GuidedStep != 0)
    {
        if (CStateGamePlay* play = Play())
            play->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
    }
    g_GuidedStep = 0;
    // A tutorial started again greets again.
    g_LastGuidedVoice.clear();
    SetNodeState(g_Window, kStateDisabled);
    SetNodeState(g_TargetArea, kStateDisabled);
    SetNodeState(g_Event, kStateDisabled);
    SetNodeState(g_Accept, kStateDisabled);
    SetNodeState(g_RightButton, kStateEnabled);
    SetNodeState(g_AssignToGroup, kStateEnabled);
    SetNodeState(g_FactionGroupList, kStateEnabled);
    SetNodeState(g_QuickBuild, kStateEnabled);
    SetNodeState(g_SwitchMap, kStateEnabled);
    SetNodeState(g_Time, kStateEnabled);
    SetNodeState(g_TerrainPick, kStateEnabled);
    SetNodeState(g_ToggleInterface, kStateEnabled);
    SetNodeState(g_NextPrev, kStateEnabled);
}

void PlayGuidedVoice(std::u16string_view name)
{
    // Without the sound node type nothing is played and nothing is remembered, so the same voice
    // can still start if the type appears later.
    if (!FindNodeType(CName(u"Sound:File")).IsAlive())
        return;
    // The code becomes part of a path: anything but a plain code (a separator, a dot) gives no voice.
    const std::u16string code = CurrentLanguageCode();
    if (!IsGuidedVoiceCode(code))
        return;
    // The parts join to Audio/, the step name, a dot, the code and .wav. Step 10 with the code
    // "en" gives "Audio/Build/00_Blueprint.en.wav".
    std::u16string file = u"Audio/";
    file.append(name);
    file += u".";
    file += code;
    file += u".wav";
    // Steps 46 and 55 share a name and so a file, yet both are spoken, because the voices played
    // between them have replaced the stored path.
    if (file == g_LastGuidedVoice)
        return;
    g_LastGuidedVoice = file;
    // The audio node is switched off while the file is exchanged and on again afterwards, so that
    // the new file starts from the change of state.
    SetNodeState(g_Audio, kStateDisabled);
    if (CNode* sound = g_Sound.Get())
    {
        if (CProperty* property = sound->FindProperty(CName(u"File")).As<CProperty>())
            property->SetFromString(file);
    }
    SetNodeState(g_Audio, kStateEnabled);
    PrintLog(kLogDebug, u"Playing AudioFile: %ls", file.c_str());
}

// ---- The presentation modes --------------------------------------------------------------------

void ShowStepWaitEvent(CNode* text, const char16_t* event)
{
    // For steps that wait for an input outside the window, so all three picks are off. The Event
    // node is not touched here: steps 14 and 32 each follow a check step, which has already turned
    // it off.
    SetPicks(kStateDisabled, kStateDisabled, kStateDisabled);
    PointAt(g_Caption, text);
    SetNodeState(g_TargetArea, kStateDisabled);
    SetNodeState(g_Accept, kStateDisabled);
    Register(event);
}

void ShowStepCheck(CNode* text)
{
    // Leaves just the terrain pickable, so the player can place the building while a poll watches
    // for it. No event is registered here.
    SetPicks(kStateEnabled, kStateDisabled, kStateDisabled);
    PointAt(g_Caption, text);
    SetNodeState(g_TargetArea, kStateDisabled);
    SetNodeState(g_Event, kStateDisabled);
    SetNodeState(g_Accept, kStateDisabled);
}

void ShowStepAccept(CNode* text, CNode* target, const char16_t* event)
{
    SetPicks(kStateEnabled, kStateEnabled, kStateEnabled);
    PointAt(g_Caption, text);
    PointAt(g_TargetArea, target);
    SetNodeState(g_TargetArea, kStateEnabled);
    SetNodeState(g_Event, kStateDisabled);
    // The Accept node receives the event's name before it is enabled, and the same name is
    // registered below; the two must match for the step to move on.
    SetTextValue(g_Accept, event);
    SetNodeState(g_Accept, kStateEnabled);
    Register(event);
}

void ShowStepTarget(CNode* text, CNode* target, const char16_t* event)
{
    SetPicks(kStateEnabled, kStateEnabled, kStateEnabled);
    PointAt(g_Caption, text);
    PointAt(g_TargetArea, target);
    SetNodeState(g_TargetArea, kStateEnabled);
    // Differs from ShowStepAccept in the node that carries the event: here it is Event, and Accept
    // is turned off, so the player continues by using the framed control and not by confirming.
    SetTextValue(g_Event, event);
    SetNodeState(g_Event, kStateEnabled);
    Register(event);
    SetNodeState(g_Accept, kStateDisabled);
}

void ShowStepMessage(CNode* text, const char16_t* event)
{
    SetPicks(kStateEnabled, kStateEnabled, kStateEnabled);
    PointAt(g_Caption, text);
    // A plain message frames nothing: the target area is turned off, so whatever the previous step
    // pointed it at does not show.
    SetNodeState(g_TargetArea, kStateDisabled);
    SetNodeState(g_Event, kStateDisabled);
    SetTextValue(g_Accept, event);
    SetNodeState(g_Accept, kStateEnabled);
    Register(event);
}

void ShowStepWait(CNode* text, bool lockWindow)
{
    // The flag affects the window's pick alone. Step 7 passes true and step 9 passes false, and
    // both leave the terrain pickable.
    SetPicks(kStateEnabled, kStateEnabled, lockWindow ? kStateDisabled : kStateEnabled);
    PointAt(g_Caption, text);
    SetNodeState(g_TargetArea, kStateDisabled);
    SetNodeState(g_Event, kStateDisabled);
    SetNodeState(g_Accept, kStateDisabled);
}

// ---- Pools and bindings ------------------------------------------------------------------------

bool FindPoolEntryOfInstance(CNode* pool, uint32_t handle, CHandle& entry)
{
    entry = CHandle();
    if (pool == nullptr)
        return false;
    // A copy: the state pulls below may run data that changes the pool.
    const std::vector<CHandle> children = pool->GetChildren();
    for (const CHandle& child : children)
    {
        // Written before the checks, so after a miss it holds the last child looked at and not an
        // empty handle. Callers must go by the returned bool, as ResolveTarget does.
        entry = child;
        CNode* node = child.As<CNode>();
        // Entries that are switched off are passed over even if they are still bound to the wanted
        // instance, and so are those whose Main is not enabled through all its parents. The
        // tutorial thus frames only what is shown.
        if (node == nullptr || node->GetStateIndex() != kStateEnabled)
            continue;
        CNode* main = UnderNode(node, u"Main");
        if (main == nullptr || main->GetStateGlobalIndex() != kStateEnabled)
            continue;
        if (GetBoundInstance(node) == handle)
            return true;
    }
    return false;
}

uint32_t GetBoundInstance(CNode* node)
{
    // Bounded: a tree is never this deep, and a broken parent chain must not hang the search.
    for (int depth = 0; node != nullptr && depth < 1024; ++depth)
    {
        // The nearest binding wins, starting with the node itself. An entry without a binding of
        // its own therefore answers with that of a panel around it.
        const uint32_t handle = GetPanelHandle(*node);
        if (handle != kNoInstanceHandle)
            return handle;
        node = node->GetParent();
    }
    return kNoInstanceHandle;
}

void ResetGuidedTutorialForTesting()
{
    // Clears just this file's own memory. Registered events and node states stay as they are, so a
    // test that needs those undone has to call EndGuidedTutorial first, while the step number
    // still tells it to reset the speed.
    g_GuidedStep = 0;
    g_LastGuidedVoice.clear();
    for (CGuidedNode* kept : g_KeptNodes)
        kept->Forget();
}
