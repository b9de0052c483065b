// The entity action panels: a panel opens for the selection and closes on a right click or the
// disable toggle, the header picks its tab by type-name prefixes unless the panel follows the area
// or building tools, "Group" makes work groups up to the entity's limit (the limit tip's localized
// text shown as it stands) and keeps the new one pending until a double-click selects it or it
// dies, and the blueprint buttons hand an area or a building to the local tools.
#include "game/play/ActionPanels.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/ui/Control.h"
#include "engine/ui/Ui.h"
#include "game/app/Services.h"
#include "game/app/StateGame.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/play/StatePlay.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/world/Map.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
CNode* MakePanelTestEntity(const char16_t* name)
{
    return new CEntity(name);
}

// A ready local map, so that the building tool the blueprint buttons lead to stays entered.
CHandle g_PanelMap;
CEntityMap* PanelMapSource(uint32_t kind)
{
    return kind == kLocationKindLocal ? g_PanelMap.As<CEntityMap>() : nullptr;
}

class ActionPanelsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterEngineNodeTypes();
        RegisterUiControlTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
        for (const char16_t* type : {u"Entity:Human:Alive", u"Entity:Work:Gather", u"Entity:Area:Storage",
                                     u"Entity:Construction:House", u"Entity:Vegetal:Tree"})
            RegisterNodeType(type, u"", &MakePanelTestEntity, true);
        ClearEntityTypeTable();
        ResetServiceNodeLookups();
        m_Root = GetRootNode();
        m_Play = Make(u"State:Game:Play", u"Play");
        m_Local = Make(u"State:Game:Play:Local", u"Play/Local");
        m_Human = Entity(u"Entity:Human:Alive", u"Human", 8);
        m_Work = Entity(u"Entity:Work:Gather", u"Work", 2);
        m_Area = Entity(u"Entity:Area:Storage", u"Storage", 8);
        m_House = Entity(u"Entity:Construction:House", u"House", 8);
        m_Tree = Entity(u"Entity:Vegetal:Tree", u"Tree", 8);

        for (const char16_t* panel : {u"Group", u"Craft", u"Gather", u"Hunt", u"Farm", u"Store", u"Blueprint"})
            Make(u"Group", (std::u16string(u"Tarvion/GUI/WindowSelect/Property/") + panel).c_str());
        m_Tab = Make(u"Ui:Switch", u"Tarvion/GUI/WindowSelect/Main/0_Header/Tab");
        Make(u"Group", u"Tarvion/GUI/WindowSelect/Main/0_Header/A").As<CNode>()->SetState(kStateDisabled);
        Make(u"Ui:Button", u"Tarvion/GUI/WindowSelect/Main/0_Header/A/a");
        Make(u"Group:Clone", u"Tarvion/GUI/WindowSelect/Main/0_Header/B");
        Make(u"String", u"Tarvion/GUI/WindowSelect/Main/0_Header/B/Label");
        Make(u"Ui:Button", u"Tarvion/GUI/WindowSelect/Main/0_Header/B/b");
        Make(u"Group", u"Tarvion/GUI/WindowSelect/Main/0_Header/C");
        Make(u"Ui:Button", u"Tarvion/GUI/WindowSelect/Main/0_Header/C/c");
        m_Action = Make(u"Switch", u"Tarvion/GUI/WindowSelect/Sequence/Action");
        Make(u"Group", u"Tarvion/GUI/WindowSelect/Sequence/Action/Show");
        Make(u"Group", u"Tarvion/GUI/WindowSelect/Sequence/Action/Hide");
        RegisterNodeType(u"Entity:Local", u"", [](const char16_t* name) -> CNode* { return new CEntityLocal(name); }, true);
        g_PanelMap = Make(u"Entity:Local", u"PanelMap");
        SetLocationMapSource(&PanelMapSource);
        SetPlayToolHooks(&EntityActionToolTakeDown, &EntityActionToolSetUp);
    }

    void TearDown() override
    {
        Play()->UserModeProperty().SetIndex(kUserModeNone);
        SetPlayToolHooks(nullptr, nullptr);
        SetLocationMapSource(nullptr);
        g_PanelMap.Release();
        SetPendingNewGroup(kNoInstanceHandle);
        ResetServiceNodeLookups();
        ClearStateTable();
        m_Play.Release();
        m_Local.Release();
        m_Tab.Release();
        m_Action.Release();
        for (CHandle* entity : {&m_Human, &m_Work, &m_Area, &m_House, &m_Tree})
            entity->Release();
        m_Root.Release();
        DestroyEngineTree();
        ClearEntityTypeTable();
    }

    CHandle Make(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        node.As<CNode>()->SetOwnReady(true);
        return node;
    }
    CHandle Entity(const char16_t* type, const char16_t* name, uint32_t limit)
    {
        CHandle node = Make(type, name);
        auto* entity = node.As<CEntity>();
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(limit);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return node;
    }
    uint32_t NewInstance(const CHandle& entity)
    {
        auto* e = entity.As<CEntity>();
        return e->GetInstanceHandle(e->CreateInstance(kNoInstanceHandle, 0));
    }
    CStateGamePlay* Play() { return m_Play.As<CStateGamePlay>(); }
    uint32_t Mode() { return Play()->UserModeProperty().GetIndex(); }
    void SetMode(uint32_t mode) { Play()->UserModeProperty().SetIndex(mode); }
    uint32_t PanelState(const char16_t* panel)
    {
        const std::u16string path = std::u16string(u"/Tarvion/GUI/WindowSelect/Property/") + panel;
        return FindNodeAtPath(path.c_str()).As<CNode>()->GetStateIndex();
    }
    std::u16string Tab() { return m_Tab.As<CUiSwitch>()->ValueProperty().Get(); }
    std::u16string Animation() { return m_Action.As<CSwitch>()->CursorProperty().Get(); }
    CUiButton* Button(const char16_t* path) { return Make(u"Ui:Button", path).As<CUiButton>(); }

    CHandle m_Root, m_Play, m_Local, m_Tab, m_Action;
    CHandle m_Human, m_Work, m_Area, m_House, m_Tree;
};
} // namespace

TEST_F(ActionPanelsTest, APanelOpensForTheSelectionAndClosesOnARightClickOrTheDisableToggle)
{
    const uint32_t person = NewInstance(m_Human);
    Play()->SetSelection(person);
    SetMode(kUserModeSelection);

    SetMode(kUserModeCraft);
    EXPECT_EQ(PanelState(u"Craft"), kStateEnabled);
    EXPECT_EQ(PanelState(u"Store"), kStateDisabled);
    EXPECT_EQ(Animation(), u"Show");
    // The first enabled group by its first five letters (a `Group:Clone` too), its first button.
    EXPECT_EQ(Tab(), u"b");

    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_EQ(Mode(), kUserModeSelection);
    EXPECT_EQ(PanelState(u"Craft"), kStateDisabled);
    EXPECT_EQ(Animation(), u"Hide");

    // Following the building tool, the header keeps the tab it had.
    m_Tab.As<CUiSwitch>()->ValueProperty().Set(u"kept");
    SetMode(kUserModeBuild);
    SetMode(kUserModeGather);
    EXPECT_EQ(PanelState(u"Gather"), kStateEnabled);
    EXPECT_EQ(Tab(), u"kept");
    // Left for nothing in between, the building tool no longer counts.
    SetMode(kUserModeBuild);
    SetMode(kUserModeNone);
    SetMode(kUserModeGather);
    EXPECT_EQ(Tab(), u"b");

    // Only a button that toggles to "Enable" closes the panel.
    CUiButton* toggle = Button(u"Tarvion/GUI/WindowSelect/Property/Gather/Disable");
    SendEvent(u"User:Entity:Disable", m_Tab.As<CNode>(), nullptr);
    EXPECT_EQ(Mode(), kUserModeGather);
    toggle->ToggleEventProperty().GetStoredIndex() = 1;
    SendEvent(u"User:Entity:Disable", toggle, nullptr);
    EXPECT_EQ(Mode(), kUserModeSelection);

    // A closed panel hears nothing more.
    SetMode(kUserModeDrag);
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_EQ(Mode(), kUserModeDrag);
}

TEST_F(ActionPanelsTest, NewGroupsStayWithinTheLimitAndThePendingOneIsSelectedOrForgotten)
{
    Make(u"Group", u"Tarvion/GUI/Tip");
    Make(u"String", u"Tarvion/GUI/Tip/Property/Accept");
    CHandle caption = Make(u"String", u"Tarvion/GUI/Tip/Property/Caption");
    // A localized text from a mod may hold anything: it is shown as it stands.
    Make(u"String", u"Tarvion/Localization/InGameTip/WarningGroupCountLimit")
        .As<CString>()
        ->ValueProperty()
        .Set(u"%s groups at most %d%n");
    CUiButton* create = Button(u"Tarvion/GUI/WindowSelect/Property/Group/Create");
    auto* works = m_Work.As<CEntity>();
    SetPanelHandle(*create, works->GetInstanceHandle(kNoInstanceId));
    auto* pick = Make(u"Tx:Pick", u"Tarvion/GUI/WindowSelect/Property/Group/Pick").As<CTxPick>();
    pick->EventProperty().GetStoredIndex() = 8; // DBLClick
    pick->ButtonProperty().Set(1);

    Play()->SetSelection(NewInstance(m_Human));
    SetMode(kUserModeGroup);
    SendEvent(u"User:Group:Create", create, nullptr);
    const uint32_t first = works->GetInstanceHandle(0);
    EXPECT_EQ(GetPendingNewGroup(), first);

    // A double-click selects the pending group and forgets it (selecting closes the panel).
    SendEvent(u"User:Group:Create", pick, nullptr);
    EXPECT_EQ(Play()->GetSelection(), first);
    EXPECT_EQ(GetPendingNewGroup(), kNoInstanceHandle);
    EXPECT_NE(Mode(), kUserModeGroup);
    EXPECT_EQ(PanelState(u"Group"), kStateDisabled);

    SetMode(kUserModeGroup);
    SendEvent(u"User:Group:Create", create, nullptr);
    const uint32_t second = works->GetInstanceHandle(1);
    EXPECT_EQ(GetPendingNewGroup(), second);
    // The limit of two: only the tip.
    SendEvent(u"User:Group:Create", create, nullptr);
    EXPECT_EQ(works->GetInstanceCount(), 2u);
    EXPECT_EQ(GetPendingNewGroup(), second);
    EXPECT_EQ(caption.As<CString>()->ValueProperty().Get(), u"%s groups at most %d%n");

    // The pending group dies: forgotten, so that a new group on its id is never taken for it.
    works->DestroyInstance(1, nullptr, nullptr);
    EXPECT_EQ(GetPendingNewGroup(), kNoInstanceHandle);
    EXPECT_EQ(works->CreateInstance(kNoInstanceHandle, 0), 1u);
    SendEvent(u"User:Group:Create", pick, nullptr);
    EXPECT_EQ(Play()->GetSelection(), first);
}

TEST_F(ActionPanelsTest, BlueprintButtonsHandAreasAndBuildingsToTheLocalTools)
{
    // Entering "Blueprint": nothing selected gives None, a local map not ready gives Selection.
    SetMode(kUserModeBlueprint);
    EXPECT_EQ(Mode(), kUserModeNone);
    Play()->SetSelection(NewInstance(m_Human));
    SetMode(kUserModeBlueprint);
    EXPECT_EQ(Mode(), kUserModeSelection);

    RegisterEventHandler(u"User:Blueprint", &OnEntityActionEvent, this, nullptr, nullptr);
    auto* local = m_Local.As<CStateGamePlayView>();
    // The panel itself is bound to the selection, which no button takes for its own.
    SetPanelHandle(*FindNodeAtPath(u"/Tarvion/GUI/WindowSelect/Property/Blueprint").As<CNode>(), NewInstance(m_House));
    const struct
    {
        CHandle* entity;
        bool onClone;
        uint32_t mode;
    } cases[] = {{&m_Area, false, kUserModeAreaCreation},
                 {&m_House, true, kUserModeBuild},
                 {&m_Tree, false, kUserModeNone},
                 {nullptr, true, kUserModeNone}};
    int row = 0;
    for (const auto& c : cases)
    {
        SetMode(kUserModeSelection);
        // A button of its own, or one inside a pool clone bound to the instance.
        const std::u16string clone =
            u"Tarvion/GUI/WindowSelect/Property/Blueprint/Pool/C" + std::u16string(1, char16_t(u'0' + row));
        CNode* holder = Make(u"Group", clone.c_str()).As<CNode>();
        CUiButton* button = Button((clone + u"/Pick").c_str());
        if (c.entity != nullptr)
            SetPanelHandle(c.onClone ? *holder : *static_cast<CNode*>(button), NewInstance(*c.entity));
        SendEvent(u"User:Blueprint", button, nullptr);
        EXPECT_EQ(Mode(), c.mode) << row;
        // The building tool lets its blueprint go when it is left: look while it is up.
        if (c.mode == kUserModeBuild)
            EXPECT_EQ(local->BlueprintNode().As<CNode>(), m_House.As<CNode>());
        ++row;
    }
    EXPECT_EQ(local->AreaTemplateNode().As<CNode>(), m_Area.As<CNode>());
    // Only buttons count.
    SetMode(kUserModeSelection);
    SendEvent(u"User:Blueprint", m_Tab.As<CNode>(), nullptr);
    EXPECT_EQ(Mode(), kUserModeSelection);
    UnregisterEventHandler(u"User:Blueprint", &OnEntityActionEvent, this, nullptr, nullptr);
}

// ---- Service markers ---------------------------------------------------------------------------

#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/transform/Tx.h"
#include "game/sim/faction/GroupSlot.h"
#include "game/sim/work/Construction.h"
#include "tests/game/sim/location/LocationTestSupport.h"

namespace
{
class ServiceMarkersTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CEntityConstructionBuilding>, true);
        m_Halls = MakeEntity<CEntityConstructionBuilding>(u"Entity:Construction:Building", u"Hall/Entity", 8);
        m_Posts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Post/Entity", 8);
        m_Posts->location.SizeProperty().Set(U32X2{1, 1});
        MakeNode(u"Group:File", u"Ui/Service");
        MakeNode(u"Tx", u"Ui/Service/Main");
        MakeNode(u"Group", u"Ui/Service/Property/Blocked");
        MakeNode(u"Group", u"Ui/Service/Property/Required");
        m_Pool = dynamic_cast<CGroupClone*>(MakeNode(u"Group:Clone", u"Tarvion/Entity/Local/UI3D/Service/Pool"));
        m_Pool->AssetProperty().SetLinkText(u"/Ui/Service");
    }
    /// A service place of the hall: its state, its offset along the render frame's z (the map's
    /// x) and what it serves.
    CTx* Place(const std::u16string& name, uint32_t state, float z, CNode* target)
    {
        const std::u16string path = u"Tarvion/Entity/Hall/Slot/" + name;
        auto* tx = dynamic_cast<CTx*>(MakeNode(u"Tx", path));
        tx->PositionProperty().Set(F32X3{0.0f, 0.0f, z});
        tx->SetState(state);
        dynamic_cast<CReference*>(MakeNode(u"Reference", path + u"/V0"))
            ->ReferenceNodeProperty()
            .SetNode(target->GetHandle());
        return tx;
    }
    CNode* Marker(int32_t tag) { return m_Pool->FindByTag(tag).As<CNode>(); }
    static uint32_t Shown(CNode* marker, const char16_t* part)
    {
        return marker->FindChild(CName(u"Property")).As<CNode>()->FindChild(CName(part)).As<CNode>()->GetStateIndex();
    }

    CEntityConstructionBuilding* m_Halls = nullptr;
    CFootprintEntity* m_Posts = nullptr;
    CGroupClone* m_Pool = nullptr;
};
} // namespace

TEST_F(ServiceMarkersTest, EachLiveServicePlaceShowsAMarkerBlockedWhereItCannotStand)
{
    Place(u"A_Front", kStateEnabled, 3.0f, m_Posts);
    CTx* back = Place(u"B_Back", kStatePaused, -9.0f, m_Posts);
    Place(u"C_Off", kStateDisabled, 5.0f, m_Posts);
    Place(u"D_Nothing", kStateEnabled, 6.0f, MakeNode(u"Group", u"Tarvion/NotAnEntity"));
    // Markers are tagged by the place's index among its siblings, which stand in name order. The
    // back place falls outside the playable square.

    F32X4X4 placement{};
    placement.m[0] = placement.m[5] = placement.m[10] = placement.m[15] = 1.0f;
    placement.m[14] = 10.5f; // map x
    placement.m[12] = 10.5f; // map y
    ShowServiceMarkers(*m_Halls, placement);

    CNode* front = Marker(0);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Shown(front, u"Required"), kStateEnabled);
    EXPECT_EQ(Shown(front, u"Blocked"), kStateDisabled);
    EXPECT_FLOAT_EQ(front->FindChild(CName(u"Main")).As<CTx>()->TxLocalProperty().Get().m[14], 13.5f);
    CNode* rear = Marker(1);
    ASSERT_NE(rear, nullptr);
    EXPECT_EQ(Shown(rear, u"Required"), kStateDisabled); // a paused place is optional
    EXPECT_EQ(Shown(rear, u"Blocked"), kStateEnabled);
    EXPECT_EQ(Marker(2), nullptr);
    EXPECT_EQ(Marker(3), nullptr);

    // A place gone since: its marker hides; the preview's end hides them all.
    back->SetState(kStateDisabled);
    ShowServiceMarkers(*m_Halls, placement);
    EXPECT_EQ(rear->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(front->GetStateIndex(), kStateEnabled);
    HideServiceMarkers();
    EXPECT_EQ(front->GetStateIndex(), kStateDisabled);
}
