// State:Exit and State:Menu: the menu's id from its place, the autosave only when leaving
// through the in-game menu with autosaving on, and the clearing of the world on "State:Begin".
#include "game/app/StateExit.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/GameMessages.h"
#include "game/app/StateGame.h"
#include "game/app/StateGameCreate.h"
#include "game/platform/StateMenu.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Filled by RecordSave, which is a free function with no fixture to write to. The list keeps every
// name, so a second autosave would show as a second entry.
std::vector<std::u16string> g_Saved;
std::vector<std::u16string> g_Trace;
int g_Successes = 0;

void RecordSave(const CHandle&, const char16_t* name)
{
    g_Saved.push_back(name);
}

bool CountSuccess(CEventPayload*, void*)
{
    ++g_Successes;
    return true;
}

class CTraceEntity : public CNode, public CGameEntityHandler
{
public:
    using CNode::CNode;
    // Writes the code as two digits, so message 3 from A reads "A:03" and 25 reads "A:25". Codes
    // from 100 up would not come out as digits.
    void OnEntityEvent(uint32_t code, void*) override
    {
        g_Trace.push_back(GetNameText() + u":" + std::u16string(1, static_cast<char16_t>(u'0' + code / 10)) +
                          std::u16string(1, static_cast<char16_t>(u'0' + code % 10)));
    }
};

class StateExitTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        g_Saved.clear();
        g_Trace.clear();
        g_Successes = 0;
        // The types must be registered before MakeState runs, because it uses the result of
        // FindNodeType at once.
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterNodeType(u"String", u"", FindEngineNodeFactory(u"String"), false);
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterStateMenuType();
        RegisterStateExitType();
        RegisterEventHandler(kStateSuccessEvent, &CountSuccess, nullptr, nullptr, nullptr);
        SetSavedGameServices({nullptr, &RecordSave});
        m_Root = GetRootNode();
        m_Game = MakeState(u"State:Game", u"Game", m_Root);
        // The in-game menu goes into this group below State:Game, while the main menu hangs from
        // the root. That difference in place is all that separates the two.
        m_GameStates = CreateNode(CName(u"Group"), CName(u"State"), m_Game);
        m_InGameMenu = MakeState(u"State:Menu", u"Menu", m_GameStates);
        m_MainMenu = MakeState(u"State:Menu", u"MainMenu", m_Root);
        m_Exit = MakeState(u"State:Exit", u"Exit", m_Root);
    }

    void TearDown() override
    {
        UnregisterEventHandler(kStateSuccessEvent, &CountSuccess, nullptr, nullptr, nullptr);
        for (CHandle& entity : m_Entities)
            DeleteNode(entity);
        m_Entities.clear();
        ClearGameEntities();
        ClearStateTable();
        ResetAutosaveSettingLookup();
        SetSavedGameServices({});
        // The fixture's members are destroyed only after TearDown, so the handles are let go here,
        // before the engine tree is taken down.
        m_Game.Release();
        m_GameStates.Release();
        m_InGameMenu.Release();
        m_MainMenu.Release();
        m_Exit.Release();
        m_Root.Release();
        DestroyEngineTree();
    }

    CHandle MakeState(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetOwnReady(true);
        node.As<CNode>()->SetParent(parent);
        return node;
    }

    // Creates the setting as a String node and writes its Value as text. The static cast relies on
    // the String type having a text property of that name.
    void SetAutosave(const char16_t* text)
    {
        CHandle node =
            CreateNodeAtPath(CName(u"String"), CName(u"/Tarvion/User/Configuration/Input/Autosave"), m_Root);
        static_cast<CPropertyString*>(node.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())->Set(text);
    }

    void AddEntity(const char16_t* name)
    {
        // Nothing here deletes the raw pointer. The node is removed through the handle kept in
        // m_Entities, which TearDown walks.
        CTraceEntity* entity = new CTraceEntity(name);
        m_Entities.push_back(entity->GetHandle());
        RegisterGameEntity(entity->GetHandle(), entity);
    }

    CHandle m_Root;
    CHandle m_Game;
    CHandle m_GameStates;
    CHandle m_InGameMenu;
    CHandle m_MainMenu;
    CHandle m_Exit;
    std::vector<CHandle> m_Entities;
};
}

TEST_F(StateExitTest, MenuIdFollowsItsPlace)
{
    // Both nodes have the type State:Menu, so the id can't come from the type. The state table
    // must hold both at once, each under its own id.
    EXPECT_EQ(m_MainMenu.As<CStateMenu>()->GetStateId(), kStateIdMenu);
    EXPECT_TRUE(m_MainMenu.As<CStateMenu>()->IsTopLevel());
    EXPECT_EQ(m_InGameMenu.As<CStateMenu>()->GetStateId(), kStateIdMenuInGame);
    EXPECT_FALSE(m_InGameMenu.As<CStateMenu>()->IsTopLevel());
    EXPECT_TRUE(GetStateTableEntry(kStateIdMenu) == m_MainMenu);
    EXPECT_TRUE(GetStateTableEntry(kStateIdMenuInGame) == m_InGameMenu);
    // The type keeps no single instance: both menus are nodes of their own.
    EXPECT_FALSE(m_MainMenu == m_InGameMenu);
}

TEST_F(StateExitTest, AutosaveOnlyFromTheInGameMenuWithTheSettingOn)
{
    // The first row meets both conditions and saves. The others each break one: the setting is
    // off, the setting has no node (nullptr), or the exit comes from the main menu.
    const struct
    {
        bool fromInGameMenu;
        const char16_t* setting;
        bool saves;
    } cases[] = {
        {true, u"10", true},
        {true, u"0", false},
        {true, nullptr, false},
        {false, u"10", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fromInGameMenu << " " << (c.setting != nullptr));
        g_Saved.clear();
        ResetAutosaveSettingLookup();
        // Deleting the whole branch takes the setting of the round before with it. Otherwise the
        // nullptr row would still find the "0" written by the row above it.
        if (CNode* tarvion = FindNodeAtPath(u"/Tarvion").As<CNode>())
        {
            CHandle doomed = tarvion->GetHandle();
            DeleteNode(doomed);
        }
        if (c.setting != nullptr)
            SetAutosave(c.setting);

        const CHandle& menu = c.fromInGameMenu ? m_InGameMenu : m_MainMenu;
        // The menu is entered first so that it is the current state when the exit begins. The
        // assertion makes sure of that, since the save expectation means nothing without it.
        menu.As<CNode>()->SetState(kStateEnabled);
        ASSERT_EQ(GetCurrentStateId(), c.fromInGameMenu ? kStateIdMenuInGame : kStateIdMenu);
        m_Exit.As<CNode>()->SetState(kStateEnabled);
        EXPECT_EQ(GetCurrentStateId(), kStateIdExit);
        if (c.saves)
        {
            EXPECT_EQ(g_Saved, std::vector<std::u16string>{kAutosaveName});
        }
        else
        {
            EXPECT_TRUE(g_Saved.empty());
        }
        // All three states are left again, so the next round enters its states from disabled and
        // not from where this one stopped.
        m_Exit.As<CNode>()->SetState(kStateDisabled);
        menu.As<CNode>()->SetState(kStateDisabled);
        m_Game.As<CNode>()->SetState(kStateDisabled);
    }
}

TEST_F(StateExitTest, BeginClearsTheWorldLastEntityFirstAndSucceeds)
{
    AddEntity(u"A");
    AddEntity(u"B");
    m_MainMenu.As<CNode>()->SetState(kStateEnabled);
    m_Exit.As<CNode>()->SetState(kStateEnabled);
    // Entering the states may have sent messages of its own. Only what "State:Begin" causes should
    // be compared.
    g_Trace.clear();
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();
    // The clearing makes two passes: 25 goes to A then B, in the order of registration, and only
    // then 03 goes to B then A, in reverse.
    EXPECT_EQ(g_Trace, (std::vector<std::u16string>{u"A:25", u"B:25", u"B:03", u"A:03"}));
    // The first pump delivers the begin event. The second lets through an answer that was posted
    // while the first was being handled.
    PumpEvents();
    EXPECT_EQ(g_Successes, 1);

    // Once per "State:Begin".
    PostEvent(kStateBeginEvent, 0.0);
    // The exit state was not left and entered again, so this shows that it answers a repeated
    // begin as well: the count goes from 1 to 2.
    PumpEvents();
    PumpEvents();
    EXPECT_EQ(g_Successes, 2);
}
