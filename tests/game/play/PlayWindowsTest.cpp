// The entity window follows the selection: the tab last shown for an entity kind comes back with
// it (a tab the menu does not offer falls back to the first), the history arrows say where the
// history can step, and their events step it; the faction windows open bound to the tribe.
#include "game/play/PlayWindows.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/logic/Switch.h"
#include "game/app/StateGame.h"
#include "game/entity/EntityTypeTable.h"
#include "game/play/StatePlay.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Makes the same plain CEntity for both registered entity types. It has no location component,
// which is why the window offers no focus toggle for it.
CNode* MakePlainEntity(const char16_t* name)
{
    return new CEntity(name);
}

// Has no leading slash because Make takes paths relative to the root; At puts the slash in front
// for its absolute look-up.
constexpr const char16_t* kEntityWindow = u"Tarvion/GUI/WindowEntity";

// Builds by hand the few window nodes that the code reads or writes, then two entities of
// different kinds. Tests drive the window through the play state's selection and read the result
// back from the nodes.
class PlayWindowsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        for (const char16_t* type : {u"Bool", u"Switch"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &MakePlainEntity, true);
        RegisterNodeType(u"Entity:Construction:House", u"", &MakePlainEntity, true);
        // The type table outlives a single test, so it is emptied here and again in TearDown;
        // types entered by one test must not reach the next.
        ClearEntityTypeTable();
        m_Root = GetRootNode();
        Make(u"State:Game:Play", u"Tarvion/State/Game/State/Play");
        // The groups come first because Back and Fordward are placed below SelectionHistory.
        // "Fordward" is the spelling used by both the node and its event, and the two must stay
        // alike.
        for (const char16_t* path : {u"Window/Property/NextPrev", u"Window/Property/SelectionHistory"})
            Make(u"Group", (std::u16string(kEntityWindow) + u"/" + path).c_str());
        for (const char16_t* path : {u"Window/Property/Focus", u"Window/Property/SelectionHistory/Back",
                                     u"Window/Property/SelectionHistory/Fordward"})
            Make(u"Bool", (std::u16string(kEntityWindow) + u"/" + path).c_str());
        Make(u"Switch", (std::u16string(kEntityWindow) + u"/Tab").c_str());
        // Every tab name exists twice: as a page below the Tab switch and as an entry of the
        // window's menu. The state of the menu entry tells whether the tab is offered. TabResume
        // is made first and so is the one fallen back to.
        for (const char16_t* tab : {u"TabResume", u"TabBuilding", u"TabCitizen"})
        {
            Make(u"Group", (std::u16string(kEntityWindow) + u"/Tab/" + tab).c_str());
            Make(u"Group", (std::u16string(kEntityWindow) + u"/Window/Main/3_Content/2_Menu/Tab/" + tab).c_str());
        }
        // Starts closed, so that a test can see the selection open it.
        Window()->SetState(kStateDisabled);
        // Three people against one house: the arrows to the next and previous instance are shown
        // only for the kind with more than one.
        human = MakeEntity(u"Entity:Human:Alive", u"Human", 3);
        house = MakeEntity(u"Entity:Construction:House", u"House", 1);
    }

    // The window is reset and closed while its nodes still exist. Then the state table and the
    // handles are let go, and only after them is the tree destroyed.
    void TearDown() override
    {
        ResetEntityWindow();
        CloseEntityWindow();
        ClearStateTable();
        m_Nodes.clear();
        m_Root.Release();
        DestroyEngineTree();
        ClearEntityTypeTable();
    }

    CNode* Make(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }

    /// An enabled entity with its instances' handles.
    std::vector<uint32_t> MakeEntity(const char16_t* type, const char16_t* name, int count)
    {
        // The entity is enabled and receives the create message before any instance is made. The
        // handles come back in creation order, so human[0] is the first person.
        auto* entity = dynamic_cast<CEntity*>(Make(type, (std::u16string(u"Tarvion/Entity/") + name).c_str()));
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        std::vector<uint32_t> handles;
        for (int i = 0; i < count; ++i)
            handles.push_back(entity->GetInstanceHandle(entity->CreateInstance(kNoInstanceHandle, 0)));
        return handles;
    }

    static CStateGamePlay* Play() { return GetStateGamePlayNode().As<CStateGamePlay>(); }
    static CNode* Window() { return FindNodeAtPath(u"/Tarvion/GUI/WindowEntity").As<CNode>(); }
    static CNode* At(const char16_t* relative)
    {
        return FindNodeAtPath((std::u16string(u"/") + kEntityWindow + u"/" + relative).c_str()).As<CNode>();
    }
    // Also false when the node has no bool property called Value, so an expected true proves that
    // the property is there as well.
    static bool BoolAt(const char16_t* relative)
    {
        auto* value = dynamic_cast<CPropertyBool*>(At(relative)->FindProperty(CName(u"Value")).As<CProperty>());
        return value != nullptr && value->Get();
    }
    static CSwitch* Tab() { return dynamic_cast<CSwitch*>(At(u"Tab")); }

    CHandle m_Root;
    std::vector<CHandle> m_Nodes;
    std::vector<uint32_t> human;
    std::vector<uint32_t> house;
};
}

TEST_F(PlayWindowsTest, TheWindowOpensOnTheSelectionWithTheTabLastShownForItsKind)
{
    Play()->SetSelection(human[0]);
    EXPECT_TRUE(IsEntityWindowOpen());
    EXPECT_EQ(GetEntityWindowTab(), u"TabResume"); // a kind never seen
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeSelection);
    // Three people: the like-instance arrows show; no location: no focus toggle.
    EXPECT_EQ(At(u"Window/Property/NextPrev")->GetStateIndex(), kStateEnabled);
    // No exact state is demanded, only that the toggle is not enabled.
    EXPECT_NE(At(u"Window/Property/Focus")->GetStateIndex(), kStateEnabled);

    // Setting the tab in code must also move the switch's cursor; the opposite direction, from the
    // cursor to the window, is checked with the house below.
    SetEntityWindowTab(u"TabCitizen");
    EXPECT_EQ(Tab()->CursorProperty().Get(), u"TabCitizen");
    // The house is of another kind, so the tab remembered for people does not apply and it starts
    // on the first one.
    Play()->SetSelection(house[0]);
    EXPECT_EQ(GetEntityWindowTab(), u"TabResume");
    EXPECT_EQ(At(u"Window/Property/NextPrev")->GetStateIndex(), kStateDisabled); // one house: left alone
    // A tab chosen on screen is followed through the switch's change callback.
    Tab()->CursorProperty().Set(u"TabBuilding");
    EXPECT_EQ(GetEntityWindowTab(), u"TabBuilding");

    // This is a different person from the one TabCitizen was set for; the tab comes back because
    // it is remembered by kind, not by instance.
    Play()->SetSelection(human[1]);
    EXPECT_EQ(GetEntityWindowTab(), u"TabCitizen");
    Play()->SetSelection(house[0]);
    EXPECT_EQ(GetEntityWindowTab(), u"TabBuilding");

    // A tab the menu does not offer for this selection falls back on the next frame.
    At(u"Window/Main/3_Content/2_Menu/Tab/TabBuilding")->SetState(kStateDisabled);
    // Disabling the menu entry does nothing by itself; this update notices it. The fallback is
    // written to the switch too, so the page on screen and the window's tab stay the same.
    UpdateEntityWindow();
    EXPECT_EQ(GetEntityWindowTab(), u"TabResume");
    EXPECT_EQ(Tab()->CursorProperty().Get(), u"TabResume");

    // Clearing the selection closes the window and also ends the selection mode that opening it
    // had set.
    Play()->SetSelection(kNoInstanceHandle);
    EXPECT_FALSE(IsEntityWindowOpen());
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeNone);
}

TEST_F(PlayWindowsTest, TheHistoryArrowsShowWhereTheHistoryCanStepAndTheirEventsStepIt)
{
    // False means the event was not handled, which differs from the true returned later at the
    // start of the history, where there is a selection but no step to take.
    EXPECT_FALSE(OnSelectionHistoryEvent(nullptr, u"User:Selection:Back")); // nothing selected
    Play()->SetSelection(human[0]);
    Play()->SetSelection(human[1]);
    // The arrow values are written by this update, not by the selection itself, so it has to run
    // before they are read. With the second of two entries current, only Back is possible.
    UpdateEntityWindow();
    EXPECT_TRUE(BoolAt(u"Window/Property/SelectionHistory/Back"));
    EXPECT_FALSE(BoolAt(u"Window/Property/SelectionHistory/Fordward"));

    // The window hears the events while it is open.
    EXPECT_NE(FindListenedEventName(u"User:Selection:Back"), nullptr);
    EXPECT_TRUE(OnSelectionHistoryEvent(nullptr, u"User:Selection:Back"));
    EXPECT_EQ(Play()->GetSelection(), human[0]);
    EXPECT_TRUE(IsEntityWindowOpen());
    // After the step the current entry is the first of two, so the two arrows change places.
    UpdateEntityWindow();
    EXPECT_FALSE(BoolAt(u"Window/Property/SelectionHistory/Back"));
    EXPECT_TRUE(BoolAt(u"Window/Property/SelectionHistory/Fordward"));
    EXPECT_TRUE(OnSelectionHistoryEvent(nullptr, u"User:Selection:Back")); // at the start: handled, no step
    EXPECT_EQ(Play()->GetSelection(), human[0]);
    EXPECT_TRUE(OnSelectionHistoryEvent(nullptr, u"User:Selection:Fordward"));
    EXPECT_EQ(Play()->GetSelection(), human[1]);

    // Closing the window must also end its listening, or the history events would still reach a
    // window that is not shown.
    Play()->SetSelection(kNoInstanceHandle);
    EXPECT_EQ(FindListenedEventName(u"User:Selection:Back"), nullptr);
}

TEST_F(PlayWindowsTest, FactionWindowsOpenAndCloseOnlyOnce)
{
    // Only the group window is made. The knowledge and resource windows stay absent on purpose,
    // for the calls at the end.
    CNode* group = Make(u"Group", u"Tarvion/GUI/WindowGroup");
    Make(u"Group", u"Tarvion/GUI/WindowGroup/Main/Property");
    group->SetState(kStateDisabled);
    CloseGroupWindow(); // closed already: nothing
    EXPECT_FALSE(IsGroupWindowOpen());
    OpenGroupWindow();
    EXPECT_TRUE(IsGroupWindowOpen());
    CloseGroupWindow();
    EXPECT_FALSE(IsGroupWindowOpen());
    // Missing windows are skipped.
    OpenKnowledgeWindow();
    EXPECT_FALSE(IsKnowledgeWindowOpen());
    CloseResourceWindow();
    EXPECT_FALSE(IsResourceWindowOpen());
}
