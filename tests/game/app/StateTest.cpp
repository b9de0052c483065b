// Game states: the state table and ids, entering and leaving with the messages 23 and 24,
// nested states, going back, transition names, "State:Begin", the broadcast to the entities and
// the autosave setting.
#include "game/app/State.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/logic/Link.h"
#include "game/entity/GameMessages.h"
#include "game/app/StateGame.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One list for states and entities alike, so a test can check the order between a state's Enter or
// Leave and the messages the entities hear. Entries look like "A.enter(-)" or "E:23(A)".
std::vector<std::u16string> g_Trace;
// The factory receives a name and nothing else, so the id travels through this variable. MakeState
// sets it right before creating the node.
int32_t g_NextStateId = 0;

// A null handle, or one whose node is gone, gives "-", so a trace can show that there was no
// previous state.
std::u16string NameOf(const CHandle& node)
{
    CNode* n = node.As<CNode>();
    return n != nullptr ? n->GetNameText() : u"-";
}

// For the untyped argument of a game message. The cast is unchecked, so call it only for messages
// whose argument is a state or null.
std::u16string NameOf(void* state)
{
    return state != nullptr ? static_cast<CState*>(state)->GetNameText() : u"-";
}

/// A state whose id the test chooses; traces Enter, Leave and the state messages it receives
/// when it is the observer.
class CTestState : public CState
{
public:
    // The CState constructor runs before m_Id is set, so the id counts from the end of
    // construction on. The slot is taken later, when the state is placed in the tree.
    CTestState(const char16_t* name, int32_t id) : CState(name), m_Id(id) {}
    int32_t GetStateId() override { return m_Id; }
    // Traces first and then calls the base, which does the real work and sends the messages. That
    // is why "A.enter(-)" stands before "E:23(A)" in the expected traces.
    void Enter(const CHandle& previous) override
    {
        g_Trace.push_back(GetNameText() + u".enter(" + NameOf(previous) + u")");
        CState::Enter(previous);
    }
    // The same order as in Enter, so the leave entry comes before message 24.
    void Leave(const CHandle& next) override
    {
        g_Trace.push_back(GetNameText() + u".leave(" + NameOf(next) + u")");
        CState::Leave(next);
    }
    // Records the message and does not pass it to CState, so the tests see what reached the slot
    // without any further effect.
    void OnGameMessage(uint32_t code, void* argument) override
    {
        received.push_back({code, argument});
    }

    // The argument is kept as a bare pointer and compared by address with a state; nothing here
    // owns it.
    struct Received
    {
        uint32_t code;
        void* argument;
    };
    std::vector<Received> received;

private:
    int32_t m_Id;
};

CNode* MakeTestState(const char16_t* name)
{
    return new CTestState(name, g_NextStateId);
}

/// An entity that traces the game messages it hears.
class CTestEntity : public CNode, public CGameEntityHandler
{
public:
    using CNode::CNode;
    // Writes the code as two digits, so 9 becomes "09" and 23 becomes "23"; this works for codes
    // up to 99.
    void OnEntityEvent(uint32_t code, void* argument) override
    {
        std::u16string line = GetNameText() + u":" + std::u16string(1, static_cast<char16_t>(u'0' + code / 10)) +
                              std::u16string(1, static_cast<char16_t>(u'0' + code % 10));
        // The messages in this range carry a state, so their argument can be named. For the others
        // it must not be read as one.
        if (code >= kGameMessageStateEntered && code <= kGameMessageStateBegin)
            line += u"(" + NameOf(argument) + u")";
        g_Trace.push_back(line);
    }
};

class StateTest : public testing::Test
{
protected:
    // Registers the types that Make and MakeState look up without a check. g_NextStateId needs no
    // reset because MakeState sets it before each use.
    void SetUp() override
    {
        StartEngineTest();
        g_Trace.clear();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterNodeType(u"Switch:Reference", u"", FindEngineNodeFactory(u"Switch:Reference"), false);
        RegisterNodeType(u"String", u"", FindEngineNodeFactory(u"String"), false);
        RegisterNodeType(u"Switch:Event", u"", FindEngineNodeFactory(u"Switch:Event"), false);
        RegisterNodeType(u"Link", u"", FindEngineNodeFactory(u"Link"), false);
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"State:Test", u"", &MakeTestState, true);
        m_Root = GetRootNode();
    }

    // The entity list, the state table and the autosave lookup live outside the fixture and would
    // carry over into the next test. The root handle is released by hand because the fixture
    // object still exists when the tree is destroyed.
    void TearDown() override
    {
        ClearGameEntities();
        ClearStateTable();
        ResetAutosaveSettingLookup();
        m_Root.Release();
        DestroyEngineTree();
    }

    /// A test state with the id under the parent (the root when null), Ready as if its node file
    /// had loaded (a file node is not Ready before its first load).
    CHandle MakeState(const char16_t* name, int32_t id, const CHandle& parent = CHandle())
    {
        g_NextStateId = id;
        CHandle node = FindNodeType(CName(u"State:Test")).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetOwnReady(true);
        // Placing the state is what takes the slot of its id. It stays Disabled until the test
        // enables it.
        node.As<CNode>()->SetParent(parent.IsNull() ? m_Root : parent);
        return node;
    }

    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetParent(parent);
        return node;
    }

    static CTestState* State(const CHandle& node) { return node.As<CTestState>(); }

    /// The Input text of a switch.
    static std::u16string InputOf(const CHandle& node)
    {
        CProperty* input = node.As<CNode>()->FindProperty(CName(u"Input")).As<CProperty>();
        return static_cast<CPropertyReference*>(input)->GetLink().GetText().ToString();
    }

    // Empties the trace as well, so each expectation covers just the steps since the last call.
    // Tests also call it without using the result, to drop the entries of their preparation.
    std::vector<std::u16string> TakeTrace()
    {
        std::vector<std::u16string> trace = g_Trace;
        g_Trace.clear();
        return trace;
    }

    CHandle m_Root;
};
}

// Written out as plain numbers so that a changed or inserted id fails here. The ids have gaps, 11
// and 14 are not among them, and the highest is 19, so 20 slots cover 0 to 19.
TEST_F(StateTest, StateIdsAreTheFixedNumbersOfTheTable)
{
    const struct
    {
        int32_t id;
        int32_t expected;
    } cases[] = {
        {kStateIdLoad, 0},           {kStateIdLoadShader, 1},        {kStateIdMenu, 2},
        {kStateIdExit, 3},           {kStateIdEdition, 4},           {kStateIdEditionGeneric, 5},
        {kStateIdEditionLanguage, 6}, {kStateIdGame, 7},             {kStateIdMenuInGame, 8},
        {kStateIdGameCreate, 9},     {kStateIdGameLoad, 10},         {kStateIdGameLocalCreate, 12},
        {kStateIdGameLocalSimulate, 13}, {kStateIdGamePlay, 15},     {kStateIdGamePlayLocal, 16},
        {kStateIdGamePlayRegion, 17}, {kStateIdGamePlayWin, 18},     {kStateIdGamePlayLose, 19},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.id, c.expected);
    EXPECT_EQ(kStateSlotCount, 20);
}

TEST_F(StateTest, PlacingAStateTakesTheSlotOfItsId)
{
    CHandle game = Make(u"State:Game", u"Game", m_Root);
    CHandle a = MakeState(u"A", 4);
    // 25 lies beyond the last slot, 19. The state can still be created and placed but gets no
    // entry, and looking up 25 or -1 must give a null handle.
    CHandle outside = MakeState(u"Outside", 25);
    EXPECT_TRUE(GetStateTableEntry(kStateIdGame) == game);
    EXPECT_TRUE(GetStateTableEntry(4) == a);
    EXPECT_TRUE(GetStateTableEntry(25).IsNull());
    EXPECT_TRUE(GetStateTableEntry(-1).IsNull());
    // Placing a state does not enter it; -1 means that there is no current state.
    EXPECT_EQ(GetCurrentStateId(), -1);
    // States start Disabled, and State reports Group:File as its parent type.
    EXPECT_EQ(a.As<CNode>()->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
    EXPECT_TRUE(FindNodeType(CName(u"State")).As<CNodeType>()->GetDeclaredParent() ==
                FindNodeType(CName(u"Group:File")));
    // A second State:Game from the factory is the same node.
    CHandle again = FindNodeType(CName(u"State:Game")).As<CNodeType>()->CreateNode(CName(u"Other"));
    // The second call returns the existing node and its name "Other" has no effect, so code that
    // creates a State:Game must not count on getting a fresh one.
    EXPECT_TRUE(again == game);
}

TEST_F(StateTest, EnteringBFromALeavesABeforeEnteringB)
{
    CHandle a = MakeState(u"A", 2);
    CHandle b = MakeState(u"B", 3);
    // "To" under A and "From" under B are the switches that the change of state fills: A is told
    // where it leads, and B where it was entered from.
    CHandle aTo = Make(u"Switch:Reference", u"To", a);
    CHandle bFrom = Make(u"Switch:Reference", u"From", b);
    CHandle entity = CHandle(static_cast<CNode*>(new CTestEntity(u"E"))->GetHandle());
    RegisterGameEntity(entity, static_cast<CTestEntity*>(entity.As<CNode>()));

    a.As<CNode>()->SetState(kStateEnabled);
    EXPECT_EQ(GetCurrentStateId(), 2);
    EXPECT_EQ(TakeTrace(), (std::vector<std::u16string>{u"A.enter(-)", u"E:23(A)"}));

    b.As<CNode>()->SetState(kStateEnabled);
    // A is left completely, message 24 included, before B is entered. A handler of message 23 can
    // therefore rely on the old state being gone.
    EXPECT_EQ(TakeTrace(), (std::vector<std::u16string>{u"A.leave(B)", u"E:24(A)", u"B.enter(A)", u"E:23(B)"}));
    EXPECT_EQ(GetCurrentStateId(), 3);
    EXPECT_EQ(a.As<CNode>()->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
    EXPECT_EQ(InputOf(aTo), u"B");
    EXPECT_EQ(InputOf(bFrom), u"A");
    EXPECT_EQ(State(b)->GetPreviousStateId(), 2);
    // The slots heard the messages too, in slot order: A (slot 2) before B (slot 3).
    ASSERT_GE(State(a)->received.size(), 3u);
    // Entry 0 is message 23 from A's own entry, entry 1 is message 24 for leaving A, and entry 2
    // is message 23 for B. A still hears that one after being left, because a slot receives
    // messages whether its state is entered or not.
    EXPECT_EQ(State(a)->received[1].code, kGameMessageStateLeft);
    EXPECT_EQ(State(a)->received[2].code, kGameMessageStateEntered);
    EXPECT_EQ(State(a)->received[2].argument, State(b));
    // The entity was never given a parent, so it has to be deleted by hand.
    DeleteNode(entity);
}

TEST_F(StateTest, DisablingTheCurrentLeafReturnsToItsPreviousState)
{
    CHandle a = MakeState(u"A", 2);
    CHandle b = MakeState(u"B", 3);
    a.As<CNode>()->SetState(kStateEnabled);
    b.As<CNode>()->SetState(kStateEnabled);
    TakeTrace();

    b.As<CNode>()->SetState(kStateDisabled);
    // Going back names the state itself as the next one, hence "B.leave(B)", and then enters A
    // with B as its previous state.
    EXPECT_EQ(TakeTrace(), (std::vector<std::u16string>{u"B.leave(B)", u"A.enter(B)"}));
    EXPECT_EQ(GetCurrentStateId(), 2);
    EXPECT_EQ(a.As<CNode>()->GetStateIndex(), static_cast<uint32_t>(kStateEnabled));
    // Going back uses up the link to the previous state. If it stayed, B would still name A after
    // control had returned there.
    EXPECT_TRUE(State(b)->GetPreviousState().IsNull());

    // Without a previous state, disabling the current leaf leaves no current state.
    CHandle lone = MakeState(u"Lone", 5);
    // Forgets that A is current, so that "Lone" is entered without a previous state. This also
    // empties the slots, which is why the next line sets the parent again: that puts "Lone" back
    // into slot 5.
    ClearStateTable();
    lone.As<CNode>()->SetParent(m_Root);
    lone.As<CNode>()->SetState(kStateEnabled);
    lone.As<CNode>()->SetState(kStateDisabled);
    EXPECT_EQ(GetCurrentStateId(), -1);
}

TEST_F(StateTest, EnteringANestedLeafEntersItsGroupWithTheSamePreviousState)
{
    CHandle a = MakeState(u"A", 2);
    CHandle group = MakeState(u"Game", 7);
    // A plain group between the composite state and its leaves. The search for the parent state
    // has to pass over it to reach "Game".
    CHandle inner = Make(u"Group", u"State", group);
    CHandle leaf1 = MakeState(u"Play", 15, inner);
    CHandle leaf2 = MakeState(u"Menu", 8, inner);
    CHandle aTo = Make(u"Switch:Reference", u"To", a);
    CHandle aToGame = Make(u"Group", u"Game", aTo);
    // The switches below A's "To" repeat the path of the nested states: "To" names the outer
    // state, and "To/Game/State" names the leaf inside it.
    CHandle aToGameState = Make(u"Switch:Reference", u"State", aToGame);
    EXPECT_TRUE(State(leaf1)->GetParentState() == group);
    EXPECT_TRUE(State(group)->IsComposite());

    a.As<CNode>()->SetState(kStateEnabled);
    TakeTrace();
    leaf1.As<CNode>()->SetState(kStateEnabled);
    // A is left towards the leaf "Play", not towards its group. Group and leaf are then entered
    // from the outside in, both with A as the previous state.
    EXPECT_EQ(TakeTrace(), (std::vector<std::u16string>{u"A.leave(Play)", u"Game.enter(A)", u"Play.enter(A)"}));
    EXPECT_EQ(group.As<CNode>()->GetStateIndex(), static_cast<uint32_t>(kStateEnabled));
    EXPECT_EQ(State(group)->GetPreviousStateId(), 2);
    EXPECT_EQ(GetCurrentStateId(), 15);
    // A's "To" names the chain from the outside in.
    EXPECT_EQ(InputOf(aTo), u"Game");
    EXPECT_EQ(InputOf(aToGameState), u"Play");

    // Between two leaves of one group the group stays entered.
    leaf2.As<CNode>()->SetState(kStateEnabled);
    // Both leaves share "Game", so the group appears in neither the leaving nor the entering part.
    EXPECT_EQ(TakeTrace(), (std::vector<std::u16string>{u"Play.leave(Menu)", u"Menu.enter(Play)"}));
    EXPECT_EQ(group.As<CNode>()->GetStateIndex(), static_cast<uint32_t>(kStateEnabled));

    // Leaving the group's last leaf for a state outside leaves the group.
    a.As<CNode>()->SetState(kStateEnabled);
    // Leaving runs from the inside out, leaf before group, and both name A as the next state. A in
    // turn gets the leaf "Menu" as its previous state, not the group.
    EXPECT_EQ(TakeTrace(), (std::vector<std::u16string>{u"Menu.leave(A)", u"Game.leave(A)", u"A.enter(Menu)"}));
    EXPECT_EQ(group.As<CNode>()->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
    EXPECT_EQ(GetCurrentStateId(), 2);
}

TEST_F(StateTest, StateBeginReachesOnlyTheEnteredState)
{
    CHandle a = MakeState(u"A", 2);
    CHandle b = MakeState(u"B", 3);
    a.As<CNode>()->SetState(kStateEnabled);
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();
    ASSERT_FALSE(State(a)->received.empty());
    EXPECT_EQ(State(a)->received.back().code, kGameMessageStateBegin);
    // The message carries the state that began, which lets a receiver tell whose beginning it
    // hears.
    EXPECT_EQ(State(a)->received.back().argument, State(a));

    b.As<CNode>()->SetState(kStateEnabled);
    // Drops the messages of the first half, so the count below covers only the second
    // "State:Begin".
    State(a)->received.clear();
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();
    // One message 25, from B: A's subscription ended when it was left.
    size_t begins = 0;
    // A's slot still receives message 25, but from B. If A had kept its subscription there would
    // be two of them, one with A as the argument, so both the count and the argument are checked.
    for (const auto& r : State(a)->received)
        if (r.code == kGameMessageStateBegin)
        {
            ++begins;
            EXPECT_EQ(r.argument, State(b));
        }
    EXPECT_EQ(begins, 1u);

    // A state destroyed while entered hears nothing more and nothing crashes.
    DeleteNode(b);
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();
}

// As the state files lead on: A's "Leave" switch links "State:Success" to B's State. The link the
// event selected must not push again when A is entered anew, and the next "State:Success" must
// lead on again (a second local map after a migration goes through its states as the first).
TEST_F(StateTest, AStateEnteredAgainWaitsForItsEventToLeadOnAgain)
{
    CHandle a = MakeState(u"A", 12);
    CHandle b = MakeState(u"B", 13);
    CHandle c = MakeState(u"C", 16);
    CHandle next = Make(u"String", u"Next", a);
    // This text is the value the link pushes: written into B's State it enables B, which enters
    // it.
    static_cast<CPropertyString*>(next.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())->Set(u"Enabled");
    CHandle leave = Make(u"Switch:Event", u"Leave", a);
    // The name of the link is the name of the event that selects it in the "Leave" switch.
    CHandle link = Make(u"Link", u"State:Success", leave);
    CLink* pusher = link.As<CLink>();
    // Both link texts are a node path, a dot and the name of a property.
    pusher->SourceProperty().SetLinkText(u"/A/Next.Value");
    const char16_t* const targets[] = {u"/B.State"};
    pusher->TargetProperty().SetLinkTexts(targets, 1);

    // The second pass is the one that matters: by then the link has already been selected once. If
    // that selection survived, entering A would lead on at once and the current id would be 13
    // instead of 12.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        a.As<CNode>()->SetState(kStateEnabled);
        PumpEvents();
        EXPECT_EQ(GetCurrentStateId(), 12) << "led on before its event";
        EXPECT_EQ(b.As<CNode>()->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
        PostEvent(kStateSuccessEvent, 0.0);
        PumpEvents();
        EXPECT_EQ(GetCurrentStateId(), 13);
        EXPECT_EQ(a.As<CNode>()->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
        // Moves on to a third state, so that the next pass enters A anew from somewhere other than
        // B.
        c.As<CNode>()->SetState(kStateEnabled);
        EXPECT_EQ(GetCurrentStateId(), 16);
    }
}

TEST_F(StateTest, GameMessagesGoToSlotsThenEntitiesAndClearInReverse)
{
    // The two states are placed but never entered; having a slot is enough to receive the
    // broadcast.
    CHandle s0 = MakeState(u"S0", 0);
    CHandle s9 = MakeState(u"S9", 9);
    std::vector<CHandle> entities;
    for (const char16_t* name : {u"E1", u"E2", u"E3"})
    {
        CTestEntity* entity = new CTestEntity(name);
        entities.push_back(entity->GetHandle());
        RegisterGameEntity(entity->GetHandle(), entity);
    }
    // E2 is taken off the list but stays alive, so its absence from the trace comes from
    // unregistering and not from deletion.
    UnregisterGameEntity(entities[1]);

    SendGameMessage(kGameMessageMinute, nullptr);
    EXPECT_EQ(TakeTrace(), (std::vector<std::u16string>{u"E1:09", u"E3:09"}));
    EXPECT_EQ(State(s0)->received.size(), 1u);
    EXPECT_EQ(State(s9)->received.size(), 1u);

    // Clearing runs backwards through the entities, so the last one registered hears it first: E3
    // before E1.
    SendGameMessage(kGameMessageClear, nullptr);
    EXPECT_EQ(TakeTrace(), (std::vector<std::u16string>{u"E3:03", u"E1:03"}));

    // E3 is deleted without being unregistered, so the broadcast has to pass over an entry whose
    // node is gone. CompactGameEntities then removes that entry and reports true, leaving E1 alone
    // on the list.
    DeleteNode(entities[2]);
    SendGameMessage(kGameMessageHour, nullptr);
    EXPECT_EQ(TakeTrace(), (std::vector<std::u16string>{u"E1:10"}));
    EXPECT_TRUE(CompactGameEntities());
    EXPECT_EQ(GetRegisteredGameEntities().size(), 1u);
    // The entities have no parent, so the two that are left, the unregistered E2 included, are
    // deleted here.
    DeleteNode(entities[0]);
    DeleteNode(entities[1]);
}

TEST_F(StateTest, AutosaveSettingIsZeroUnlessTheTextIsANumber)
{
    // Asked before the node exists. This first miss must not be remembered, because the same call
    // has to find the node created on the next line.
    EXPECT_EQ(GetAutosaveSetting(), 0u);
    CHandle node = CreateNodeAtPath(CName(u"String"), CName(u"/Tarvion/User/Configuration/Input/Autosave"), m_Root);
    ASSERT_TRUE(node.IsAlive());
    CPropertyString* value = static_cast<CPropertyString*>(node.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>());
    const struct
    {
        const char16_t* text;
        uint32_t expected;
    } cases[] = {{u"0", 0}, {u"30", 30}, {u"abc", 0}, {u"", 0}};
    // The same node is changed in place, so each call must return the number for the current text.
    // "abc" and the empty text follow "30", so an old 30 that was kept would show.
    for (const auto& c : cases)
    {
        value->Set(c.text);
        // The message copies each 16-bit character into a char, which is enough for the plain
        // ASCII texts in this table.
        EXPECT_EQ(GetAutosaveSetting(), c.expected) << std::string(c.text, c.text + std::u16string_view(c.text).size());
    }
}
