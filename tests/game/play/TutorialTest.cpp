// The guided tutorial over a window made of the nodes it drives: the chain of steps from the
// welcome to the closing pointer with each step's text, mode, frame and awaited event; the polls
// that repeat a step (speaking once) or go back; the voice's file name and the language codes it
// refuses; steps without work, stray events, the end and the play state's start and end.
#include "game/play/Tutorial.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/Reference.h"
#include "engine/files/Stream.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/ui/Localization.h"
#include "engine/ui/Ui.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/play/StatePlay.h"
#include "tests/support/EngineReset.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The fake time in microseconds. Only SetUp resets it and only Pass moves it on, so a delay runs
// out exactly when a test says so.
int64_t g_Now = 0;
int64_t FakeClock()
{
    return g_Now;
}

/// A stand-in for `Sound:File` with only the property the tutorial writes: the real one needs an
/// audio device, which these tests do without.
class CFileHolder : public CNode
{
public:
    // m_File is a member of this class and is destroyed before the base class destructor runs, so
    // the destructor takes it off the node's property list first. Otherwise the node would still
    // list a property that is gone.
    explicit CFileHolder(const char16_t* name) : CNode(name), m_File(u"File", u"", 0) { AddProperty(&m_File); }
    ~CFileHolder() override { RemovePropertiesDownTo(&m_File); }
    CPropertyString m_File;
};

// Written without a leading slash, as Make takes paths from the root; At puts the slash in front
// when it looks a node up.
constexpr const char16_t* kWindow = u"Tarvion/GUI/TutorialGuided";

/// The names every step of the chain shows (the text nodes the window holds).
const char16_t* const g_Names[] = {
    u"Welcome", u"Region/00_Camera", u"Migration/00_Welcome", u"Migration/01_Start", u"Migration/02_Place",
    u"Migration/03_Wait", u"Deploy", u"Build/00_Blueprint", u"Build/01_Tab", u"Build/02_Select", u"Build/03_Check",
    u"Build/04_Exit", u"Group/00_Group", u"Group/01_Gather", u"Group/02_Select", u"Group/03_Task", u"Group/04_Stick",
    u"Group/05_TaskCheck", u"Group/06_TaskLimit", u"Group/07_Priority", u"Group/07_Member",
    u"Group/08_MindSelection", u"Storage/00_Blueprint", u"Storage/01_Tab", u"Storage/02_Select",
    u"Storage/03_Check", u"Storage/04_Exit", u"Storage/06_Select", u"Storage/07_Resource", u"Storage/08_Stick",
    u"Storage/10_Modes", u"ToFaction", u"Hunt/00_Group", u"Hunt/01_Hunt", u"Hunt/02_Select", u"Hunt/03_Task",
    u"Hunt/04_TargetA", u"ToFactionSimple", u"Craft/00_Group", u"Craft/01_Craft", u"Craft/02_Choose",
    u"Craft/03_Task", u"Craft/04_StickFine", u"Craft/03_Tab", u"Craft/04_Spear", u"ContinueSuggestion0",
    u"ContinueSuggestion1", u"Continue"};

/// Pools whose entries show an entity, and the entity each must show.
struct CSearchedPool
{
    // Both paths start at the root without a slash, so the same string serves Make, MakeEntity and
    // At.
    const char16_t* pool;
    const char16_t* entity;
};
// The chain test picks these by index: 0 for step 12, 1 for step 20, 2 for step 30, 3 for step 36,
// 4 for step 44, 5 for step 51 and 6 for step 53. A new entry in the middle would shift the rows.
// The Stick entity stands here twice, at 1 and 3.
const CSearchedPool g_Searched[] = {
    {u"Tarvion/GUI/WindowSelect/Property/Blueprint/Create/Build/Construction/Pool/Service",
     u"Tarvion/Entity/Local/Building/List/FirePlaceSmall/Entity"},
    {u"Tarvion/GUI/WindowSelect/Property/Gather/Create/Gather/Pool/Material", u"Tarvion/Entity/Local/Resource/List/Stick/Entity"},
    {u"Tarvion/GUI/WindowSelect/Property/Blueprint/Create/Build/Construction/Pool/Storage",
     u"Tarvion/Entity/Local/Area/List/Storage/Entity"},
    {u"Tarvion/GUI/WindowSelect/Property/Store/Storage/Selection/Pool/Material",
     u"Tarvion/Entity/Local/Resource/List/Stick/Entity"},
    {u"Tarvion/GUI/WindowSelect/Property/Hunt/Create/Hunt/Species/Pool", u"Tarvion/Entity/Local/Animal/List/Boar/Entity"},
    {u"Tarvion/GUI/WindowSelect/Property/Craft/Create/Craft/Pool/Material",
     u"Tarvion/Entity/Local/Resource/List/StickFine/Entity"},
    {u"Tarvion/GUI/WindowSelect/Property/Craft/Create/Craft/Pool/Tool",
     u"Tarvion/Entity/Local/Resource/Tool/List/Spear/List/SpearWooden/Entity"},
};

// The chain uses three entries of this one pool: "0" for gathering in step 18, "1" for hunting in
// step 42 and "2" for crafting in step 49.
constexpr const char16_t* kWorkPool = u"Tarvion/GUI/WindowEntity/Tab/TabGroup/Group/WorkPool";
constexpr const char16_t* kTaskPool = u"Tarvion/GUI/WindowEntity/Tab/TabResume/Task/Pool";
// The active count of this clone group is what the fireplace poll of step 13 waits for: at 1 the
// step goes on to 14.
constexpr const char16_t* kServiceArea = u"Tarvion/GUI/WindowEntity/Tab/TabBuilding/Group/Area/Pool/Service";
// Used in two ways: the active count lets step 31 go on, while step 34 needs the entry "0" itself
// with its view.
constexpr const char16_t* kStorageArea = u"Tarvion/GUI/WindowEntity/Tab/TabBuilding/Group/Area/Pool/Storage";

// Held back while a step is up and given back at the end. The order matters to the tests: index 0
// is the right mouse button, which steps 14 and 32 switch on again, and index 3 is checked at each
// row of the chain.
const char16_t* const g_HeldInputs[] = {
    u"Tarvion/Input/MouseButtonRight/Event",
    u"Tarvion/State/Game/State/Play/Input/AsignToGroup",
    u"Tarvion/State/Game/State/Play/Input/FactionGroupList",
    u"Tarvion/State/Game/State/Play/Input/QuickBuild",
    u"Tarvion/State/Game/State/Play/Input/SwitchMap",
    u"Tarvion/State/Game/State/Play/Input/Time",
    u"Tarvion/State/Game/State/Play/Input/ToggleInterface",
    u"Tarvion/State/Game/State/Play/Input/NextPrevBackFordward",
};

// Builds a fresh node tree for each test with just the paths the tutorial looks up, and drives it
// through SetGuidedStep, SendEvent and the fake clock. The tests judge the tutorial by the states,
// references and strings it leaves on these nodes.
class TutorialTest : public testing::Test
{
protected:
    // The order counts: node types are registered before the first Make, the root is taken before
    // any path is made, and the language is set last because it needs both the language node and
    // the setting.
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        // The play state and its two child states must be registered before their nodes are made
        // further down, since Make creates nodes by type name.
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
        RegisterNodeType(u"State:Game:Play:Region", u"", &CreateStateGamePlayRegionNode, true);
        // These types keep the engine's own factories, so the link, clone group and time nodes
        // behave here as they do in the engine.
        for (const char16_t* type : {u"Time", u"Bool", u"String", u"Group:Clone", u"Link"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        RegisterNodeType(u"Reference", u"", &CreateReferenceNode, true);
        RegisterNodeType(u"Tx:Pick", u"", &CreateTxPickNode, true);
        RegisterNodeType(u"Language", u"", [](const char16_t* name) -> CNode* { return new CLanguage(name); }, true);
        // The holder takes the real type's name. The voice test removes this registration again to
        // see what happens without a sound type.
        RegisterNodeType(u"Sound:File", u"", [](const char16_t* name) -> CNode* { return new CFileHolder(name); }, true);
        RegisterNodeType(u"Entity:Test", u"", [](const char16_t* name) -> CNode* { return new CEntity(name); }, true);
        ClearEntityTypeTable();
        // The tutorial keeps its state outside the node tree, so a new tree alone would not clear
        // the step or the last voice. It is reset here and again in TearDown.
        ResetGuidedTutorialForTesting();
        g_Now = 0;
        SetEventClockSource(&FakeClock);
        // Delays count from the last pump: start the fake clock's count there.
        CancelEvents(nullptr);
        PumpEvents();
        m_Root = GetRootNode();

        Make(u"State:Game", u"Tarvion/State/Game");
        Make(u"State:Game:Play", u"Tarvion/State/Game/State/Play");
        for (const char16_t* name : {u"Time", u"TimeClamped", u"TimeReal"})
            Make(u"Time", (std::u16string(u"Tarvion/State/Game/State/Play/") + name).c_str());
        Make(u"State:Game:Play:Local", u"Tarvion/State/Game/State/Play/State/Local");
        Make(u"State:Game:Play:Region", u"Tarvion/State/Game/State/Play/State/Region");

        const std::u16string window(kWindow);
        // The window starts Disabled, so finding it Enabled later proves that a step opened it.
        Make(u"Group", kWindow)->SetState(kStateDisabled);
        Make(u"Tx:Pick", (window + u"/Main/Pick").c_str());
        Make(u"Reference", (window + u"/Property/Caption").c_str());
        Make(u"Reference", (window + u"/Property/TargetArea").c_str());
        Make(u"String", (window + u"/Property/Event").c_str());
        Make(u"String", (window + u"/Property/Accept").c_str());
        Make(u"Sound:File", (window + u"/Audio/Sound").c_str());
        // The texts live apart, read after the languages; the window reaches them through a
        // reference, as its data does.
        for (const char16_t* name : g_Names)
            Make(u"String", (std::u16string(u"Tarvion/Localization/TutorialGuided/") + name).c_str())
                ->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(std::u16string(u"Text of ") + name);
        // The cast is unchecked and relies on the type "Reference" having been registered with the
        // factory for CReference above.
        auto* texts = static_cast<CReference*>(Make(u"Reference", (window + u"/Localization").c_str()));
        texts->ReferenceNodeProperty().SetLinkText(u"/Tarvion/Localization/TutorialGuided");
        // The window shows the caption's text through the reference the tutorial points.
        Make(u"String", (window + u"/Shown").c_str());
        // The link copies the Value of whatever node Caption points to into Shown. That lets the
        // chain test check that the text really arrives, and not only that the reference points to
        // the right node.
        CNode* show = Make(u"Link", (window + u"/ShowCaption").c_str());
        show->FindProperty(CName(u"Source")).As<CProperty>()->SetFromString(u"../Property/Caption.Value");
        show->FindProperty(CName(u"Target")).As<CProperty>()->SetFromString(u"'../Shown.Value'");
        for (const char16_t* input : g_HeldInputs)
            Make(u"Group", input);
        Make(u"Group", u"Tarvion/Entity/Local/Terrain/Shape/Terrain:Pick");
        Make(u"Group", u"Tarvion/Layer/Pick2D");
        Make(u"String", u"Tarvion/User/Configuration/Input/Language");
        Make(u"Language", u"Tarvion/Language/List/en/Definition");
        // Must come after the two nodes above, because SetLanguage writes to both without checking
        // that they exist.
        SetLanguage(u"en");
    }

    // Ends the tutorial while its nodes still exist, then takes the fake clock away and drops
    // waiting events. The handles held by the fixture are let go before the tree they point into
    // is destroyed.
    void TearDown() override
    {
        EndGuidedTutorial();
        SetEventClockSource(nullptr);
        CancelEvents(nullptr);
        ResetGuidedTutorialForTesting();
        ClearStateTable();
        m_Nodes.clear();
        m_Root.Release();
        DestroyEngineTree();
        ClearEntityTypeTable();
    }

    // Creates a node of the type at the path, marks it ready and stores its handle until TearDown.
    // It returns null if no node came out, and most callers use the result at once, so the type
    // has to be registered beforehand.
    CNode* Make(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        if (CNode* made = node.As<CNode>())
            made->SetOwnReady(true);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }

    // Gives null for a path with no node, which the chain test uses to see whether an entity was
    // already made.
    static CNode* At(const std::u16string& path) { return FindNodeAtPath((u"/" + path).c_str()).As<CNode>(); }
    // An empty child leaves a path that ends in a slash, which finds the window itself;
    // WindowState(u"") reads the window's state that way.
    static CNode* WindowNode(const char16_t* child) { return At(std::u16string(kWindow) + u"/" + child); }
    static CStateGamePlay* Play() { return GetStateGamePlayNode().As<CStateGamePlay>(); }
    // A missing node gives 99, which is none of the states the tests expect, so a comparison fails
    // with a message and no null pointer is followed.
    static uint32_t State(CNode* node) { return node != nullptr ? node->GetStateIndex() : 99; }
    static uint32_t WindowState(const char16_t* child) { return State(WindowNode(child)); }
    static CNode* Text(const char16_t* name) { return At(std::u16string(u"Tarvion/Localization/TutorialGuided/") + name); }
    // The child must exist and be a reference node, as nothing is checked here. The result is null
    // when the reference points at nothing, which the steps returning to the faction expect.
    static CNode* Referenced(const char16_t* child)
    {
        return static_cast<CReference*>(WindowNode(child))->ReferenceNodeProperty().GetTargetNode().As<CNode>();
    }
    // Gives an empty string both for a null node and for a node without a Value property.
    static std::u16string Value(CNode* node)
    {
        std::u16string text;
        if (CProperty* value = node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr)
            value->GetAsString(text);
        return text;
    }
    // Reads what the tutorial last wrote to the sound node. Tests that ask whether a line was
    // spoken again empty this property first and then see whether it was filled.
    static std::u16string SoundFile()
    {
        return static_cast<CFileHolder*>(WindowNode(u"Audio/Sound"))->m_File.Get();
    }

    // Changes the code inside the one language node, whose path keeps its "en" whatever the code
    // is. It also writes the setting again, so calling it repairs a setting that a test has
    // emptied.
    void SetLanguage(const char16_t* iso)
    {
        auto* language = dynamic_cast<CLanguage*>(At(u"Tarvion/Language/List/en/Definition"));
        language->IsoProperty().Set(iso);
        At(u"Tarvion/User/Configuration/Input/Language")->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(
            u"/Tarvion/Language/List/en/Definition");
    }

    /// Delivers what is due after the seconds pass.
    static void Pass(double seconds)
    {
        // The extra microsecond carries the clock just past a delay of the same length: Pass(0.2)
        // adds 200001, and Pass(0.0) still adds 1. There is one pump per call, so an answer posted
        // by a poll may need a further Pass to arrive.
        g_Now += static_cast<int64_t>(seconds * 1e6) + 1;
        PumpEvents();
    }

    /// A pool entry bound to the handle, Enabled with an Enabled `Main`, or as the flags say.
    CNode* MakeEntry(const std::u16string& pool, const char16_t* name, uint32_t handle, bool enabled = true,
                     bool mainEnabled = true)
    {
        // The entry and its `Main` view are switched separately, because a search must refuse an
        // entry when either one is off.
        CNode* entry = Make(u"Group", (pool + u"/" + name).c_str());
        CNode* main = Make(u"Group", (pool + u"/" + name + u"/Main").c_str());
        entry->SetState(enabled ? kStateEnabled : kStateDisabled);
        main->SetState(mainEnabled ? kStateEnabled : kStateDisabled);
        // Without a handle the entry stays unbound and takes its instance from the nearest bound
        // ancestor, if there is one.
        if (handle != kNoInstanceHandle)
            SetPanelHandle(*entry, handle);
        return entry;
    }

    uint32_t MakeEntity(const char16_t* path)
    {
        auto* entity = dynamic_cast<CEntityBase*>(Make(u"Entity:Test", path));
        // The handle combines the entity's type with no instance id, so it names the kind of
        // thing, such as any stick, and not one particular object.
        return MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId);
    }

    CHandle m_Root;
    // Handles of all nodes made through Make, emptied in TearDown before the tree goes.
    std::vector<CHandle> m_Nodes;
};
}

// Walks the chain from a table: for each row it checks the window as the step left it, sends the
// row's event or lets the poll run, and expects the row's next step. All nodes are made first,
// since the rows look their targets up while the table is built.
TEST_F(TutorialTest, TheChainLeadsFromTheWelcomeToTheHelpButton)
{
    // The fixed targets, the searched entries and the pools' entries the steps point at.
    const char16_t* const targets[] = {
        u"Tarvion/GUI/WindowEntity/Window/Action/UserMode/ActionMigrate/Migrate/Main",
        u"Tarvion/GUI/WindowEntity/Window/Action/UserMode/Blueprint/Blueprint/Main",
        u"Tarvion/GUI/WindowSelect/Main/0_Header/03_Service/Service/Main",
        u"Tarvion/GUI/WindowEntity/Window/Action/UserMode/Group/Group/Main",
        u"Tarvion/GUI/WindowSelect/Property/Group/Create/Work/Pool/Gather/Main",
        u"Tarvion/GUI/WindowEntity/Window/Action/UserMode/Gather/Gather/Main",
        u"Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabResume/8_TaskList",
        u"Tarvion/GUI/WindowEntity/Window/Main/2_Actions/1_Priority",
        u"Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabResume/3_Member",
        u"Tarvion/GUI/WindowEntity/Window/Main/0_Header/99_Portrait",
        u"Tarvion/GUI/WindowSelect/Main/0_Header/01_Storage/Storage/Main",
        u"Tarvion/GUI/WindowEntity/Window/Action/UserMode/Store/Store/Main",
        u"Tarvion/GUI/WindowEntity/Window/Main/3_Content/Tab/TabResume/6_Storage/0_Header/1_Action/1_Lock",
        u"Tarvion/GUI/WindowSelect/Property/Group/Create/Work/Pool/Hunt/Main",
        u"Tarvion/GUI/WindowEntity/Window/Action/UserMode/Hunt/Hunt/Main",
        u"Tarvion/GUI/WindowSelect/Property/Group/Create/Work/Pool/Craft/Main",
        u"Tarvion/GUI/WindowEntity/Window/Action/UserMode/Craft/Craft/Main",
        u"Tarvion/GUI/WindowSelect/Main/0_Header/09_Tool/Tool/Main",
        u"Tarvion/GUI/Toolbarr/Top/Main/Right/1_Content/0_Help/Holder/0_Tutorial/Button/Main"};
    for (const char16_t* target : targets)
        Make(u"Group", target);
    for (const CSearchedPool& searched : g_Searched)
    {
        // The Stick entity serves two pools. The second time round it already exists, so its
        // handle is worked out from the node there instead of making the entity again.
        const uint32_t handle = At(searched.entity) != nullptr
                                    ? MakeInstanceHandle(dynamic_cast<CEntityBase*>(At(searched.entity))->GetEntityTypeId(),
                                                         kNoInstanceId)
                                    : MakeEntity(searched.entity);
        // Another entity's entry first: the search passes it.
        MakeEntry(searched.pool, u"0", handle + 0x10000);
        // The matching entry is always "1", so the rows expect the view of "1" in the searched
        // pools; a tutorial that simply took the first entry would frame "0" and fail.
        MakeEntry(searched.pool, u"1", handle);
    }
    // These entries carry no instance, as steps 18, 42 and 49 choose them by position.
    for (const char16_t* name : {u"0", u"1", u"2"})
        MakeEntry(kWorkPool, name, kNoInstanceHandle);
    MakeEntry(kTaskPool, u"0", kNoInstanceHandle);
    // Step 24 frames this node deep inside the first task's entry, not the entry's view.
    Make(u"Group", (std::u16string(kTaskPool) + u"/0/Main/Limit/Conf").c_str());
    MakeEntry(kStorageArea, u"0", kNoInstanceHandle);
    Make(u"Group:Clone", kServiceArea);
    auto* storagePool = dynamic_cast<CGroupClone*>(Make(u"Group:Clone", kStorageArea));
    // With one active entry in each area, the polls of steps 13 and 31 succeed the first time they
    // are asked, so a single Pass(0.0) moves the chain on.
    dynamic_cast<CGroupClone*>(At(kServiceArea))->ActiveCountProperty().Set(1);
    storagePool->ActiveCountProperty().Set(1);

    // Steps that point into a pool frame the entry's `Main` view, not the entry node itself.
    auto entryMain = [&](const std::u16string& pool, const char16_t* entry) { return At(pool + u"/" + entry + u"/Main"); };
    // One step as the window should show it, and the step that its event leads to.
    struct CRow
    {
        int32_t step;
        const char16_t* name;
        char mode; // M message, T target, A accept, C check, E wait for an event, L wait (locked)
        // Null where nothing is framed. For a 'T' row it means that the frame is switched on but
        // points at nothing.
        CNode* target;
        // Null for the checking steps, which move on by their own poll and not by an event from
        // outside.
        const char16_t* event;
        // The value 0 stands for the end of the tutorial.
        int32_t next;
    };
    // The rows follow the order of play, not the numbers: 1, 3, 2, 4 and later 24, 26, 25, 27.
    // Each row's next is the step of the row below, except after step 4, where the loop jumps from
    // 5 to 10.
    const CRow rows[] = {
        {1, u"Welcome", 'M', nullptr, u"Guided:Welcome", 3},
        {3, u"Migration/00_Welcome", 'M', nullptr, u"Guided:Migration", 2},
        {2, u"Region/00_Camera", 'M', nullptr, u"Guided:RegionCamera", 4},
        {4, u"Migration/01_Start", 'T', At(targets[0]), u"Guided:MigrationStart", 5},
        // The migration poll is the region map's; the local map's deploy sets 8, which goes on to 9.
        {10, u"Build/00_Blueprint", 'T', At(targets[1]), u"Guided:FireplaceBlueprint", 11},
        {11, u"Build/01_Tab", 'T', At(targets[2]), u"Guided:FireplaceServiceTab", 12},
        {12, u"Build/02_Select", 'T', entryMain(g_Searched[0].pool, u"1"), u"Guided:FireplaceChoose", 13},
        {13, u"Build/03_Check", 'C', nullptr, nullptr, 14},
        {14, u"Build/04_Exit", 'E', nullptr, u"Mouse:Button:Right", 16},
        {16, u"Group/00_Group", 'T', At(targets[3]), u"Guided:GatherGroup", 17},
        {17, u"Group/01_Gather", 'T', At(targets[4]), u"Guided:Gather", 18},
        {18, u"Group/02_Select", 'T', entryMain(kWorkPool, u"0"), u"Guided:GatherChoose", 19},
        {19, u"Group/03_Task", 'T', At(targets[5]), u"Guided:GatherTask", 20},
        {20, u"Group/04_Stick", 'T', entryMain(g_Searched[1].pool, u"1"), u"Guided:GatherStick", 21},
        {21, u"Group/05_TaskCheck", 'A', At(targets[6]), u"Guided:GatherTaskCheck", 24},
        {24, u"Group/06_TaskLimit", 'A', At(std::u16string(kTaskPool) + u"/0/Main/Limit/Conf"),
         u"Guided:GatherTaskLimit", 26},
        {26, u"Group/07_Priority", 'A', At(targets[7]), u"Guided:GatherPriority", 25},
        {25, u"Group/07_Member", 'A', At(targets[8]), u"Guided:GatherMember", 27},
        {27, u"Group/08_MindSelection", 'A', At(targets[9]), u"Guided:MindSelection", 28},
        {28, u"Storage/00_Blueprint", 'T', At(targets[1]), u"Guided:StorageBlueprint", 29},
        {29, u"Storage/01_Tab", 'T', At(targets[10]), u"Guided:StorageTab", 30},
        {30, u"Storage/02_Select", 'T', entryMain(g_Searched[2].pool, u"1"), u"Guided:StorageChoose", 31},
        {31, u"Storage/03_Check", 'C', nullptr, nullptr, 32},
        {32, u"Storage/04_Exit", 'E', nullptr, u"Mouse:Button:Right", 34},
        {34, u"Storage/06_Select", 'T', entryMain(kStorageArea, u"0"), u"Guided:StorageSelect", 35},
        {35, u"Storage/07_Resource", 'T', At(targets[11]), u"Guided:StorageResource", 36},
        {36, u"Storage/08_Stick", 'T', entryMain(g_Searched[3].pool, u"1"), u"Guided:StorageStick", 38},
        {38, u"Storage/10_Modes", 'A', At(targets[12]), u"Guided:StorageModes", 39},
        // No people here: the return to the faction frames nothing but still waits.
        {39, u"ToFaction", 'T', nullptr, u"Guided:ReturnToFaction0", 40},
        {40, u"Hunt/00_Group", 'T', At(targets[3]), u"Guided:HuntGroup", 41},
        {41, u"Hunt/01_Hunt", 'T', At(targets[13]), u"Guided:Hunt", 42},
        {42, u"Hunt/02_Select", 'T', entryMain(kWorkPool, u"1"), u"Guided:HuntChoose", 43},
        {43, u"Hunt/03_Task", 'T', At(targets[14]), u"Guided:HuntTask", 44},
        {44, u"Hunt/04_TargetA", 'T', entryMain(g_Searched[4].pool, u"1"), u"Guided:HuntTargetA", 46},
        {46, u"ToFactionSimple", 'T', nullptr, u"Guided:ReturnToFaction1", 47},
        {47, u"Craft/00_Group", 'T', At(targets[3]), u"Guided:CraftGroup", 48},
        {48, u"Craft/01_Craft", 'T', At(targets[15]), u"Guided:Craft", 49},
        {49, u"Craft/02_Choose", 'T', entryMain(kWorkPool, u"2"), u"Guided:CraftChoose", 50},
        {50, u"Craft/03_Task", 'T', At(targets[16]), u"Guided:CraftTask", 51},
        {51, u"Craft/04_StickFine", 'T', entryMain(g_Searched[5].pool, u"1"), u"Guided:CraftStickFine", 52},
        {52, u"Craft/03_Tab", 'T', At(targets[17]), u"Guided:CraftTabTool", 53},
        {53, u"Craft/04_Spear", 'T', entryMain(g_Searched[6].pool, u"1"), u"Guided:CraftSpear", 55},
        {55, u"ToFactionSimple", 'T', nullptr, u"Guided:ReturnToFaction2", 56},
        {56, u"ContinueSuggestion0", 'M', nullptr, u"Guided:ContinueSuggestion0", 57},
        {57, u"ContinueSuggestion1", 'M', nullptr, u"Guided:ContinueSuggestion1", 58},
        {58, u"Continue", 'A', At(targets[18]), u"Guided:Continue", 0},
    };

    Play()->TutorialGuidedProperty().SetBool(true);
    Play()->WikiProperty().SetBool(true);
    // Fast is neither the pause expected at step 10 nor the Normal expected at the end, so both
    // checks can only pass if the tutorial changed the speed.
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedFast);
    auto* pick = dynamic_cast<CTxPick*>(WindowNode(u"Main/Pick"));
    // A value other than 0, so that the release in step 2 can be seen.
    pick->ButtonProperty().Set(3);
    SetGuidedStep(1);
    for (const CRow& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "step " << row.step);
        // Row 4 ended in step 5, whose poll needs the region map, so the loop sets the next steps
        // by hand.
        if (row.step == 10)
        {
            // The region map's part ends in the local map's deploy.
            SetGuidedStep(8);
            // Step 8 passes straight on to 9 within the same call. Step 9 would wait for people on
            // the map, and there are none, so step 10 is set directly.
            EXPECT_EQ(GetGuidedStep(), 9);
            SetGuidedStep(10);
            EXPECT_EQ(Play()->TimeSpeedProperty().GetIndex(), kTimeSpeedPaused);
        }
        // Stops the test here, because once the chain has left the table every later row would
        // fail as well.
        ASSERT_EQ(GetGuidedStep(), row.step);
        EXPECT_EQ(WindowState(u""), kStateEnabled);
        // The wiki was opened before step 1, so this shows that the tutorial closed it and kept it
        // closed.
        EXPECT_FALSE(Play()->WikiProperty().Get());
        EXPECT_EQ(Referenced(u"Property/Caption"), Text(row.name));
        // Compares the text that came through the link, where the check above compares the node
        // pointed to. Each text holds its own step name, so a stale one is noticed.
        EXPECT_EQ(Value(WindowNode(u"Shown")), Value(Text(row.name)));
        EXPECT_EQ(SoundFile(), std::u16string(u"Audio/") + row.name + u".en.wav");
        // Messages and accept steps both wait on the Accept string; they differ in that only an
        // accept step frames a target. Target steps wait on the Event string, and the other modes
        // use neither.
        const bool accept = row.mode == 'A' || row.mode == 'M';
        EXPECT_EQ(WindowState(u"Property/Accept"), accept ? kStateEnabled : kStateDisabled);
        EXPECT_EQ(WindowState(u"Property/Event"), row.mode == 'T' ? kStateEnabled : kStateDisabled);
        if (accept)
        {
            EXPECT_EQ(Value(WindowNode(u"Property/Accept")), row.event);
        }
        if (row.mode == 'T')
        {
            EXPECT_EQ(Value(WindowNode(u"Property/Event")), row.event);
        }
        const bool framed = row.mode == 'A' || row.mode == 'T';
        EXPECT_EQ(WindowState(u"Property/TargetArea"), framed ? kStateEnabled : kStateDisabled);
        if (framed)
        {
            // For steps 39, 46 and 55 both sides are null, although the frame is Enabled.
            EXPECT_EQ(Referenced(u"Property/TargetArea"), row.target);
        }
        // The right button is held back like the other inputs and comes on only for the steps that
        // wait for it, 14 and 32.
        EXPECT_EQ(State(At(u"Tarvion/Input/MouseButtonRight/Event")), row.mode == 'E' ? kStateEnabled : kStateDisabled);
        EXPECT_EQ(State(At(g_HeldInputs[3])), kStateDisabled);
        // Step 2 makes the window's pick let go of the pointer.
        if (row.step <= 3)
        {
            // The rows reach steps 1, 3 and 2 in that order, so the button should read 3, 3 and
            // then 0.
            EXPECT_EQ(pick->ButtonProperty().Get(), row.step == 2 ? 0 : 3);
        }
        if (row.event != nullptr)
            SendEvent(row.event, nullptr, nullptr);
        else
            Pass(0.0); // the polls post their answer
        EXPECT_EQ(GetGuidedStep(), row.next);
    }
    // Finished: the wiki opens at the tutorial's page and everything held back comes back.
    EXPECT_TRUE(Play()->WikiProperty().Get());
    EXPECT_EQ(Play()->WikiPageProperty().Get(), u"19");
    EXPECT_FALSE(Play()->TutorialGuidedProperty().Get());
    // The end sets Normal and does not go back to the Fast speed from before the start.
    EXPECT_EQ(Play()->TimeSpeedProperty().GetIndex(), kTimeSpeedNormal);
    EXPECT_EQ(WindowState(u""), kStateDisabled);
    for (const char16_t* input : g_HeldInputs)
        EXPECT_EQ(State(At(input)), kStateEnabled);
    EXPECT_EQ(State(At(u"Tarvion/Layer/Pick2D")), kStateEnabled);
    // Nothing is registered any more: the welcome's event does nothing.
    SendEvent(u"Guided:Welcome", nullptr, nullptr);
    EXPECT_EQ(GetGuidedStep(), 0);
}

// Follows the steps that ask again on a timer. The tests empty the sound's file name after the
// first showing, so a name found there later means that the line was spoken twice.
TEST_F(TutorialTest, PollsShowTheirStepAgainAndSpeakItOnce)
{
    // Step 5 while the player is placing the migration: asked again a second later, silently.
    SetGuidedStep(4);
    // Set before the event, because step 5 looks at the mode to decide whether the player is still
    // placing.
    Play()->UserModeProperty().SetIndex(kUserModeMigrate);
    SendEvent(u"Guided:MigrationStart", nullptr, nullptr);
    ASSERT_EQ(GetGuidedStep(), 5);
    EXPECT_EQ(SoundFile(), u"Audio/Migration/02_Place.en.wav");
    // Emptied so that the repeat one second later can be told from the first showing.
    static_cast<CFileHolder*>(WindowNode(u"Audio/Sound"))->m_File.Set(u"");
    // Half of the one-second delay: the clock stands at about 0.5 s here, and only the next Pass
    // brings the repeat.
    Pass(0.5);
    EXPECT_EQ(GetGuidedStep(), 5);
    Pass(0.5);
    EXPECT_EQ(GetGuidedStep(), 5);
    EXPECT_EQ(Referenced(u"Property/Caption"), Text(u"Migration/02_Place"));
    EXPECT_EQ(SoundFile(), u"") << "a repeated showing spoke again";

    // The player left the migrate mode without placing a goal: back to step 2 after a second,
    // and the chain goes on from there.
    Play()->UserModeProperty().SetIndex(kUserModeNone);
    Pass(1.0);
    // The return takes two passes: after the first the step is still 5, and the change to 2 comes
    // with the next one.
    EXPECT_EQ(GetGuidedStep(), 5);
    Pass(1.0);
    EXPECT_EQ(GetGuidedStep(), 2);
    SendEvent(u"Guided:RegionCamera", nullptr, nullptr);
    EXPECT_EQ(GetGuidedStep(), 4);

    // Step 9 waits for the tribe on the map; nobody is there yet.
    SetGuidedStep(9);
    // Step 9 switches off the map's own picking while the window's pick stays on.
    EXPECT_EQ(State(At(u"Tarvion/Layer/Pick2D")), kStateDisabled);
    EXPECT_EQ(WindowState(u"Main/Pick"), kStateEnabled);
    for (int second = 0; second < 3; ++second)
        Pass(1.0);
    EXPECT_EQ(GetGuidedStep(), 9);
    EXPECT_EQ(SoundFile(), u"Audio/Deploy.en.wav");

    // The fireplace poll: nothing placed, the step comes back every 0.2 s; once placed, 14.
    auto* service = dynamic_cast<CGroupClone*>(Make(u"Group:Clone", kServiceArea));
    SetGuidedStep(13);
    Pass(0.2);
    EXPECT_EQ(GetGuidedStep(), 13);
    service->ActiveCountProperty().Set(1);
    Pass(0.2);
    // The pass before lets the poll see the fireplace and post its answer; this one delivers it.
    Pass(0.0);
    EXPECT_EQ(GetGuidedStep(), 14);

    // Step 34 waits until the storage's entry is drawn, and speaks only then.
    auto* storage = dynamic_cast<CGroupClone*>(Make(u"Group:Clone", kStorageArea));
    // Counts one storage as placed but makes no entry for it. Step 31 is content with the count,
    // while step 34 has nothing to point at yet.
    storage->ActiveCountProperty().Set(1);
    SetGuidedStep(31);
    Pass(0.0);
    ASSERT_EQ(GetGuidedStep(), 32);
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    ASSERT_EQ(GetGuidedStep(), 34);
    // The step number is already 34, but the voice and the text are still those of step 32 until
    // there is an entry to frame.
    EXPECT_EQ(SoundFile(), u"Audio/Storage/04_Exit.en.wav");
    EXPECT_EQ(Referenced(u"Property/Caption"), Text(u"Storage/04_Exit"));
    // Now the entry and its view exist, so the next poll, 0.2 s later, shows step 34 in full.
    MakeEntry(kStorageArea, u"0", kNoInstanceHandle);
    Pass(0.2);
    EXPECT_EQ(GetGuidedStep(), 34);
    EXPECT_EQ(SoundFile(), u"Audio/Storage/06_Select.en.wav");
    EXPECT_EQ(Referenced(u"Property/TargetArea"), At(std::u16string(kStorageArea) + u"/0/Main"));
}

// The language code becomes part of the voice's file name, as in "Audio/Welcome." + "pt-BR" +
// ".wav". The accepted cases hold letters, a hyphen or an underscore; codes with dots, slashes, a
// backslash or a space give no voice at all.
TEST_F(TutorialTest, TheVoiceTakesOnlyAPlainLanguageCode)
{
    const struct
    {
        const char16_t* iso;
        // Null means that the code is refused and no file name may be written.
        const char16_t* file;
    } cases[] = {
        {u"en", u"Audio/Welcome.en.wav"},
        {u"pt-BR", u"Audio/Welcome.pt-BR.wav"},
        {u"zh_Hant", u"Audio/Welcome.zh_Hant.wav"},
        {u"", nullptr},
        {u"../../Save/x", nullptr},
        {u"en/..", nullptr},
        {u"e n", nullptr},
        {u"de.wav", nullptr},
        {u"\\x", nullptr},
    };
    for (const auto& c : cases)
    {
        // The difference of the two addresses is the index of the case, which is printed in place
        // of the code.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        // Without this the second case would still be in step 1 with the same line already spoken,
        // and a repeated line stays silent.
        EndGuidedTutorial();
        // Clears the name left by the case before, which a refused code would otherwise seem to
        // have produced.
        static_cast<CFileHolder*>(WindowNode(u"Audio/Sound"))->m_File.Set(u"");
        SetLanguage(c.iso);
        SetGuidedStep(1);
        EXPECT_EQ(SoundFile(), c.file != nullptr ? c.file : u"");
        EXPECT_EQ(GetLastGuidedVoice(), c.file != nullptr ? c.file : u"");
        // The window shows the step with or without its voice.
        EXPECT_EQ(Referenced(u"Property/Caption"), Text(u"Welcome"));
    }

    // Without a language setting there is no code, and without the sound type no voice at all.
    EndGuidedTutorial();
    SetLanguage(u"en");
    At(u"Tarvion/User/Configuration/Input/Language")->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(u"");
    SetGuidedStep(1);
    EXPECT_EQ(GetLastGuidedVoice(), u"");
    // Puts back the setting emptied above, which the voice calls below need for their ".en".
    SetLanguage(u"en");

    // The same name in two steps speaks twice when another line came between.
    PlayGuidedVoice(u"ToFactionSimple");
    PlayGuidedVoice(u"Hunt/00_Group");
    PlayGuidedVoice(u"ToFactionSimple");
    EXPECT_EQ(SoundFile(), u"Audio/ToFactionSimple.en.wav");
    // Empties the name so that the next call, the second in a row for the same line, can be seen
    // to write nothing.
    static_cast<CFileHolder*>(WindowNode(u"Audio/Sound"))->m_File.Set(u"");
    PlayGuidedVoice(u"ToFactionSimple");
    EXPECT_EQ(SoundFile(), u"");

    UnregisterNodeType(u"Sound:File");
    PlayGuidedVoice(u"Welcome");
    // The last voice still names the line before: a line that could not be given to a sound node
    // is not recorded as spoken.
    EXPECT_EQ(GetLastGuidedVoice(), u"Audio/ToFactionSimple.en.wav");
}

// Sets steps out of order and sends events nobody waits for, then ends the tutorial while a poll
// is pending. The step number may change without any new content, so the checks look at the number
// and the window separately.
TEST_F(TutorialTest, StrayStepsAndEventsAndTheEnd)
{
    // A step without work: the previous content stays, the inputs are held back, nothing awaited.
    SetGuidedStep(1);
    SendEvent(u"Guided:Welcome", nullptr, nullptr);
    ASSERT_EQ(GetGuidedStep(), 3);
    // Numbers that the chain leaves out (6, 15, 33), one past its last step 58, and a negative
    // one. All are accepted as the current step, while the text stays that of step 3.
    for (int32_t step : {6, 15, 33, 59, -4})
    {
        SCOPED_TRACE(step);
        // Opened again in each round, because even a step without work has to close it.
        Play()->WikiProperty().SetBool(true);
        SetGuidedStep(step);
        EXPECT_EQ(GetGuidedStep(), step);
        EXPECT_FALSE(Play()->WikiProperty().Get());
        EXPECT_EQ(Referenced(u"Property/Caption"), Text(u"Migration/00_Welcome"));
        EXPECT_EQ(State(At(g_HeldInputs[0])), kStateDisabled);
        EXPECT_EQ(WindowState(u""), kStateEnabled);
    }

    // The right button outside steps 14 and 32 only uses its registration up.
    SetGuidedStep(14);
    // Leaves step 14 without the click, so its wait for the right button is still registered when
    // step 16 begins.
    SetGuidedStep(16);
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_EQ(GetGuidedStep(), 16);
    // The click above used that registration up, and setting step 14 again makes a new one. The
    // next click therefore moves on to 16, and the one after it does nothing.
    SetGuidedStep(14);
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_EQ(GetGuidedStep(), 16);
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_EQ(GetGuidedStep(), 16);

    // Step 12 without the fireplace's entry: no voice, the text stays, nothing is awaited.
    SetGuidedStep(11);
    // The pool for this step was not made in this test, so the search finds nothing and the window
    // keeps the content of step 11.
    SetGuidedStep(12);
    EXPECT_EQ(GetLastGuidedVoice(), u"Audio/Build/01_Tab.en.wav");
    EXPECT_EQ(Referenced(u"Property/Caption"), Text(u"Build/01_Tab"));
    SendEvent(u"Guided:FireplaceChoose", nullptr, nullptr);
    EXPECT_EQ(GetGuidedStep(), 12);

    // "Esc", registered in step 1, ends the tutorial at any step; the clock goes back to Normal,
    // and a poll still on its way shows nothing afterwards.
    SetGuidedStep(9);
    // Paused here, so that the Normal speed after "Esc" is a real change.
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    SendEvent(u"Esc", nullptr, nullptr);
    EXPECT_EQ(GetGuidedStep(), 0);
    EXPECT_EQ(Play()->TimeSpeedProperty().GetIndex(), kTimeSpeedNormal);
    EXPECT_EQ(WindowState(u""), kStateDisabled);
    for (const char16_t* child : {u"Property/TargetArea", u"Property/Event", u"Property/Accept"})
        EXPECT_EQ(WindowState(child), kStateDisabled);
    // Long enough for the poll that step 9 left behind to fall due; it must not open the window
    // again.
    Pass(1.0);
    EXPECT_EQ(GetGuidedStep(), 0);
    EXPECT_EQ(WindowState(u""), kStateDisabled);

    // Ending again leaves the clock alone; a new start greets again.
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedFast);
    // No tutorial is running now, so this call must not touch the speed, unlike the "Esc" above.
    EndGuidedTutorial();
    EXPECT_EQ(Play()->TimeSpeedProperty().GetIndex(), kTimeSpeedFast);
    SetGuidedStep(1);
    // The greeting was the first line of the previous run too; ending the tutorial lets it be
    // spoken once more.
    EXPECT_EQ(GetLastGuidedVoice(), u"Audio/Welcome.en.wav");
}

// An entry counts only if it is Enabled, has an Enabled `Main` view and is bound to the instance
// asked for, either itself or through an ancestor. Each entry below breaks one of these
// conditions, until "e" meets them all.
TEST_F(TutorialTest, APoolEntryIsFoundOnlyWhenShownAndBound)
{
    const std::u16string pool = u"Tarvion/GUI/Pool";
    CHandle entry;
    EXPECT_FALSE(FindPoolEntryOfInstance(nullptr, 7, entry));
    EXPECT_FALSE(FindPoolEntryOfInstance(Make(u"Group", pool.c_str()), 7, entry));
    // A null or empty pool leaves the handle as it was, which here is empty.
    EXPECT_FALSE(entry.IsAlive());

    MakeEntry(pool, u"a", 7, false, true);  // off
    MakeEntry(pool, u"b", 7, true, false);  // its view is off
    MakeEntry(pool, u"c", 8, true, true);   // another instance
    Make(u"Group", (pool + u"/d").c_str())->SetState(kStateEnabled); // no view at all
    EXPECT_FALSE(FindPoolEntryOfInstance(At(pool), 7, entry));
    // After a failed search the handle holds the last entry looked at and not an empty value, so
    // callers must go by the returned bool.
    EXPECT_EQ(entry.As<CNode>(), At(pool + u"/d"));

    // The binding may sit on an ancestor of the entry.
    SetPanelHandle(*At(pool), 9);
    EXPECT_EQ(GetBoundInstance(At(pool + u"/d/")), 9u);
    // The nearest binding wins: "c" has its own 8, which hides the 9 on the pool above it.
    EXPECT_EQ(GetBoundInstance(At(pool + u"/c/Main")), 8u);
    MakeEntry(pool, u"e", kNoInstanceHandle);
    // Both "d" and "e" take 9 from the pool, but "d" has no view, so the search passes it and
    // settles on "e".
    EXPECT_TRUE(FindPoolEntryOfInstance(At(pool), 9, entry));
    EXPECT_EQ(entry.As<CNode>(), At(pool + u"/e"));
    // With no binding on the node or above it, the answer is the value for no instance.
    EXPECT_EQ(GetBoundInstance(m_Root.As<CNode>()), kNoInstanceHandle);
}

// Drives the tutorial through the play state's messages instead of SetGuidedStep: creating a game
// starts it if the setting is on, while reading a saved game and leaving the state both end it.
TEST_F(TutorialTest, ThePlayStateStartsItOnANewGameAndEndsItOnALoad)
{
    Make(u"Bool", u"Tarvion/User/Configuration/Game/Tutorial");
    At(u"Tarvion/User/Configuration/Game/Tutorial")->FindProperty(CName(u"Value")).As<CProperty>()->SetBool(true);
    Play()->OnGameMessage(kGameMessageCreate, nullptr);
    EXPECT_TRUE(Play()->TutorialGuidedProperty().Get());
    EXPECT_EQ(GetGuidedStep(), 1);
    EXPECT_EQ(WindowState(u""), kStateEnabled);

    // Saved while step 1 is showing. Reading it back must still end the tutorial, so a loaded game
    // does not resume at the saved step.
    CVectorWriter writer;
    Play()->OnGameMessage(kGameMessageWrite, &writer);
    // The reader works on the writer's own bytes, so the writer has to stay in place until the
    // read is done.
    CMemoryReader reader(writer.data.data(), writer.data.size());
    Play()->OnGameMessage(kGameMessageRead, &reader);
    EXPECT_EQ(GetGuidedStep(), 0);
    EXPECT_EQ(WindowState(u""), kStateDisabled);

    // With the setting off, the same message must start nothing.
    At(u"Tarvion/User/Configuration/Game/Tutorial")->FindProperty(CName(u"Value")).As<CProperty>()->SetBool(false);
    Play()->OnGameMessage(kGameMessageCreate, nullptr);
    EXPECT_EQ(GetGuidedStep(), 0);

    At(u"Tarvion/User/Configuration/Game/Tutorial")->FindProperty(CName(u"Value")).As<CProperty>()->SetBool(true);
    Play()->OnGameMessage(kGameMessageCreate, nullptr);
    // Makes sure that the tutorial runs again, or the check after leaving would pass without
    // showing anything.
    ASSERT_EQ(GetGuidedStep(), 1);
    Play()->Leave(CHandle());
    EXPECT_EQ(GetGuidedStep(), 0);
}
