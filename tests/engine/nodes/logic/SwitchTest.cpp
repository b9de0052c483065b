// Switches give the child named by their selection one state and every other child another, step
// through the children on events, and defer their work while Disabled; Reset passes its subtree
// through Enabled and back at once.
#include "engine/nodes/logic/Switch.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/Random.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/logic/EventLog.h"
#include "engine/nodes/value/ValueNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The handler is a plain function with no object of its own, so what it records goes into this
// list, which SetUp clears for each test.
std::vector<std::u16string> g_Fired;

bool RecordEvent(CEventPayload* event, void*)
{
    g_Fired.push_back(event->GetName());
    return true;
}

// Tests build a switch "S" with Group children and read back the states of those children in child
// order. The log, the pending events and the record of fired events are cleared first, because
// they outlive a single test.
class SwitchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ResetLogForTesting();
        CancelEvents(nullptr);
        g_Fired.clear();
        RegisterBaseNodeTypes();
        for (const char16_t* type : {u"Switch", u"Switch:Reference", u"Switch:Event", u"Reset", u"Event", u"String"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        m_Root = GetRootNode();
    }

    void TearDown() override
    {
        // Tests register RecordEvent and leave its removal to this call. It comes before the nodes
        // are destroyed, so nothing fired on the way down is recorded.
        UnregisterEventHandler(nullptr, &RecordEvent, nullptr, nullptr, nullptr);
        m_Root.Release();
        DestroyRootNode();
        // The types go after the root and its nodes, since those nodes were made from them.
        DestroyAllNodeTypes();
        CancelEvents(nullptr);
        CompactLinkList();
    }

    static CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }

    /// A switch of the type with the given children, below the root.
    template <class T>
    T* MakeSwitch(const char16_t* type, std::initializer_list<const char16_t*> children)
    {
        // The switch exists before its children, so each child joins a live switch and is given
        // its unselected state at once.
        m_Switch = Make(type, u"S", m_Root);
        for (const char16_t* child : children)
            Make(u"Group", child, m_Switch);
        return m_Switch.As<T>();
    }

    uint32_t StateOf(const char16_t* child)
    {
        // The child must exist, as the result of the search is used without a test.
        return m_Switch.As<CNode>()->FindChild(CName(child)).As<CNode>()->GetStateIndex();
    }

    /// The states of the switch's children in child order.
    std::vector<uint32_t> States()
    {
        std::vector<uint32_t> states;
        for (const CHandle& child : m_Switch.As<CNode>()->GetChildren())
            states.push_back(child.As<CNode>()->GetStateIndex());
        return states;
    }

    CHandle m_Root;
    CHandle m_Switch;
};

// Short forms for the lists of expected states, which are in child order: {D, E, D} means that
// only the second child is Enabled.
constexpr uint32_t D = kStateDisabled;
constexpr uint32_t E = kStateEnabled;
constexpr uint32_t P = kStatePaused;

TEST_F(SwitchTest, SelectionNameDecidesTheChildStates)
{
    struct Case
    {
        const char16_t* name;
        std::vector<uint32_t> states; // A, B, _Default
        int32_t index;
        bool touched;
    };
    // The index reports a match by name only. For "Z" the child "_Default" is Enabled and the
    // switch is touched, yet the index is -1. An empty name also gives -1 but selects nothing and
    // leaves the stamp alone.
    const Case cases[] = {
        {u"B", {D, E, D}, 1, true},
        {u"Z", {D, D, E}, -1, true}, // no match: "_Default" stands in
        {u"", {D, D, D}, -1, false}, // no name: nothing is selected, "_Default" included
        {u"A", {E, D, D}, 0, true},
    };
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {u"A", u"B", u"_Default"});
    for (const Case& c : cases)
    {
        // Start from every child live, so each Unselected write shows.
        for (const CHandle& child : node->GetChildren())
            child.As<CNode>()->SetState(kStateEnabled);
        // The stamp is read after the children are enabled, so only the change of Cursor can make
        // it differ.
        const uint64_t stamp = node->GetTouchStamp();
        node->CursorProperty().Set(c.name);
        EXPECT_EQ(States(), c.states) << std::string(c.name, c.name + std::u16string_view(c.name).size());
        EXPECT_EQ(node->GetSelectedIndex(), c.index);
        EXPECT_EQ(node->GetTouchStamp() != stamp, c.touched);
    }
}

TEST_F(SwitchTest, NoneLeavesStatesAlone)
{
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {u"A", u"B", u"C"});
    // With None for the others, the switch writes only to the child it selects. A keeps the
    // Disabled it got on joining and C keeps its Paused, while B becomes Enabled.
    node->UnselectedProperty().SetIndex(kSwitchStateNone);
    node->FindChild(CName(u"C")).As<CNode>()->SetState(kStatePaused);
    node->CursorProperty().Set(u"B");
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E, P}));

    // Selected "None": nothing is selected-state and the switch is not touched.
    node->UnselectedProperty().SetIndex(kStateDisabled);
    node->SelectedProperty().SetIndex(kSwitchStateNone);
    node->FindChild(CName(u"A")).As<CNode>()->SetState(kStatePaused);
    // Setting Unselected back to Disabled has applied the selection again, so at this point B is
    // Enabled, C is Disabled and A has just been paused by hand. Choosing A must then change B
    // alone.
    const uint64_t stamp = node->GetTouchStamp();
    node->CursorProperty().Set(u"A");
    EXPECT_EQ(States(), (std::vector<uint32_t>{P, D, D})) << "A is left as it was, B is unselected";
    EXPECT_EQ(node->GetTouchStamp(), stamp);
}

TEST_F(SwitchTest, ChangingTheStateOptionsAppliesAgain)
{
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {u"A", u"B"});
    node->CursorProperty().Set(u"A");
    // Cursor is not written again in this test; a change of either option is enough to give all
    // children their states anew, from {E, D} to {E, P} and then to {P, P}.
    node->UnselectedProperty().SetIndex(kStatePaused);
    EXPECT_EQ(States(), (std::vector<uint32_t>{E, P}));
    node->SelectedProperty().SetIndex(kStatePaused);
    EXPECT_EQ(States(), (std::vector<uint32_t>{P, P}));
}

// Next from index 2 of three children goes to 0. With nothing selected the index is -1, from where
// Prev goes to the last child. The chosen name is written to Cursor too, so the property and the
// index stay in step.
TEST_F(SwitchTest, NextAndPrevWrapAround)
{
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {u"A", u"B", u"C"});
    node->CursorProperty().Set(u"C");
    ASSERT_EQ(node->GetSelectedIndex(), 2);
    // Through the event, as node files fire it (addressed to the switch).
    SendEvent(u"Switch:Next", node, nullptr);
    EXPECT_EQ(node->GetSelectedIndex(), 0);
    EXPECT_EQ(node->CursorProperty().Get(), u"A") << "Switch hands its choice to Cursor";
    EXPECT_EQ(States(), (std::vector<uint32_t>{E, D, D}));

    node->CursorProperty().Set(u"nothing");
    ASSERT_EQ(node->GetSelectedIndex(), -1);
    EXPECT_TRUE(node->SelectPrev());
    EXPECT_EQ(node->GetSelectedIndex(), 2);
    EXPECT_TRUE(node->SelectNext());
    EXPECT_EQ(node->GetSelectedIndex(), 0);

    // An event addressed to another node does not reach this switch.
    CHandle other = Make(u"Group", u"Other", m_Root);
    SendEvent(u"Switch:Next", other.Get(), nullptr);
    EXPECT_EQ(node->GetSelectedIndex(), 0);
    // One addressed to no node does.
    SendEvent(u"Switch:Prev", nullptr, nullptr);
    EXPECT_EQ(node->GetSelectedIndex(), 2);
}

TEST_F(SwitchTest, StepsWithoutChildrenOrWhileDisabled)
{
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {});
    // Without children Next and Random return false but Prev returns true, so the result of Prev
    // does not prove that something was selected. While the switch is Disabled all of them refuse,
    // and ToggleAll with them.
    EXPECT_FALSE(node->SelectNext());
    EXPECT_TRUE(node->SelectPrev()) << "Prev reports handled even without children";
    EXPECT_FALSE(node->SelectRandom());

    Make(u"Group", u"A", m_Switch);
    node->SetState(kStateDisabled);
    EXPECT_FALSE(node->SelectNext());
    EXPECT_FALSE(node->SelectPrev());
    EXPECT_FALSE(node->SelectRandom());
    EXPECT_FALSE(node->ToggleAll());
    EXPECT_EQ(node->CursorProperty().Get(), u"");
}

TEST_F(SwitchTest, RandomPicksOnlyDisabledChildren)
{
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {u"A", u"B", u"C"});
    // Children that are not selected now become Enabled, which leaves Random without a candidate
    // since it draws among Disabled children only. A failed draw keeps the selection as it was.
    node->UnselectedProperty().SetIndex(kStateEnabled);
    ASSERT_EQ(States(), (std::vector<uint32_t>{E, E, E}));
    EXPECT_FALSE(node->SelectRandom()) << "no Disabled child";
    EXPECT_EQ(node->GetSelectedIndex(), -1);

    // With only B Disabled, any draw picks B.
    node->FindChild(CName(u"B")).As<CNode>()->SetState(kStateDisabled);
    SetRandomSeed(12345);
    EXPECT_TRUE(node->SelectRandom());
    EXPECT_EQ(node->GetSelectedIndex(), 1);
    EXPECT_EQ(node->GetSelectionName(), u"B");
    EXPECT_EQ(StateOf(u"B"), E);

    // The draw is one step of the shared generator: with A and C Disabled, the fraction picks.
    node->UnselectedProperty().SetIndex(kStateDisabled);
    node->CursorProperty().Set(u"B");
    SetRandomSeed(0); // first draw: 13737667 >> 16 = 209, a fraction near 0
    // A and C are Disabled and B is Enabled, so there are two candidates. A fraction near 0 takes
    // the first of them in child order, which is A.
    EXPECT_TRUE(node->SelectRandom());
    EXPECT_EQ(node->GetSelectionName(), u"A");
}

// The flip turns {D, E, D} into {E, D, E}, and selecting B again turns that back into {D, E, D}.
// The end looks like the start, but each child has been through its other state, and that has
// effects of its own, as the next test shows.
TEST_F(SwitchTest, ToggleFlipsEveryChildAndReselectsTheLastSelected)
{
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {u"A", u"B", u"C"});
    node->CursorProperty().Set(u"B");
    EXPECT_TRUE(node->ToggleAll());
    // B passed through Disabled and is selected again; the others went Enabled and back.
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E, D}));
    EXPECT_EQ(node->GetSelectionName(), u"B");
    EXPECT_EQ(node->GetSelectedIndex(), 1);
}

TEST_F(SwitchTest, ToggleAnEventNodeChildFiresItOnce)
{
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {u"A"});
    CHandle ping = Make(u"Event", u"Ping", m_Switch);
    ping.As<CEventNode>()->EventProperty().Set(u"Ping");
    RegisterEventHandler(u"Ping", &RecordEvent, nullptr, nullptr, nullptr);
    node->CursorProperty().Set(u"A");
    // Selecting A keeps Ping Disabled, so nothing may fire before the toggle.
    EXPECT_TRUE(g_Fired.empty());
    EXPECT_TRUE(node->ToggleAll());
    // Ping is enabled by the flip, which fires its event, and is disabled again when A is selected
    // once more. Switching it back off fires nothing.
    EXPECT_EQ(g_Fired.size(), 1u) << "the unselected Event child went Enabled once";
    EXPECT_EQ(States(), (std::vector<uint32_t>{E, D}));
}

TEST_F(SwitchTest, AddedChildIsUnselectedAndItsStateIsBound)
{
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {u"A"});
    // The name is set before such a child exists. The switch keeps it and compares it again as
    // children join or are renamed, so B is selected on arrival.
    node->CursorProperty().Set(u"B");
    CHandle b = Make(u"Group", u"B", m_Switch);
    CHandle c = Make(u"Group", u"C", m_Switch);
    // B joined and the selection applied again; C is simply unselected.
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E, D}));
    EXPECT_EQ(node->GetSelectedIndex(), 1);
    // The switch binds the state property of each child it controls. The binding has to go when
    // the child leaves, as the count of 0 after the move to the root checks.
    EXPECT_EQ(c.As<CNode>()->StateProperty().GetBindingCount(), 1u) << "not written to node files";

    c.As<CNode>()->SetParent(m_Root);
    EXPECT_EQ(c.As<CNode>()->StateProperty().GetBindingCount(), 0u);

    // Renaming a child to the selection name selects it.
    node->CursorProperty().Set(u"X");
    ASSERT_EQ(States(), (std::vector<uint32_t>{D, D}));
    node->FindChild(CName(u"A")).As<CNode>()->SetName(u"X");
    EXPECT_EQ(StateOf(u"X"), E);
}

TEST_F(SwitchTest, DisabledSwitchDefersItsSelection)
{
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {u"A", u"B"});
    node->CursorProperty().Set(u"A");
    node->SetState(kStateDisabled);
    node->CursorProperty().Set(u"B");
    // The new name is stored but the children keep their states. The flag remembers that there is
    // work to do, and enabling the switch does it and clears the flag.
    EXPECT_TRUE(node->IsApplyPending());
    EXPECT_EQ(States(), (std::vector<uint32_t>{E, D}));
    node->SetState(kStateEnabled);
    EXPECT_FALSE(node->IsApplyPending());
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E}));
}

TEST_F(SwitchTest, SwitchFollowsAStringValueNodeAboveIt)
{
    CHandle text = Make(u"String", u"Text", m_Root);
    m_Switch = Make(u"Switch", u"S", text);
    Make(u"Group", u"A", m_Switch);
    Make(u"Group", u"B", m_Switch);
    // Nothing is written to Cursor here: the switch sits below a String node and takes its
    // selection from that node's value.
    text.As<CString>()->ValueProperty().Set(u"B");
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E}));
    text.As<CString>()->ValueProperty().Set(u"A");
    EXPECT_EQ(States(), (std::vector<uint32_t>{E, D}));
}

TEST_F(SwitchTest, RootSwitchesAnotherNodesChildren)
{
    CHandle panel = Make(u"Group", u"Panel", m_Root);
    Make(u"Group", u"A", panel);
    Make(u"Group", u"B", panel);
    CSwitch* node = MakeSwitch<CSwitch>(u"Switch", {u"Own"});
    // The switch now works on the children of Panel. Its own child "Own" plays no part, and the
    // selected index counts among Panel's children. An empty link makes it switch its own children
    // again.
    node->RootProperty().SetLinkText(u"/Panel");
    EXPECT_EQ(node->GetSwitchedNode(), panel.As<CNode>());
    node->CursorProperty().Set(u"B");
    EXPECT_EQ(panel.As<CNode>()->FindChild(CName(u"A")).As<CNode>()->GetStateIndex(), D);
    EXPECT_EQ(panel.As<CNode>()->FindChild(CName(u"B")).As<CNode>()->GetStateIndex(), E);
    EXPECT_EQ(node->GetSelectedIndex(), 1);

    node->RootProperty().SetLinkText(u"");
    EXPECT_EQ(node->GetSwitchedNode(), node);
}

// ---- Switch:Reference ----------------------------------------------------------------------------

TEST_F(SwitchTest, ReferenceReadsAndWritesTheLinkedProperty)
{
    CHandle text = Make(u"String", u"Text", m_Root);
    text.As<CString>()->ValueProperty().Set(u"B");
    CSwitchReference* node = MakeSwitch<CSwitchReference>(u"Switch:Reference", {u"A", u"B", u"C"});
    node->SetInputText(u"/Text.Value");
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E, D}));

    // The property's change reaches the switch through the link.
    text.As<CString>()->ValueProperty().Set(u"C");
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, D, E}));

    // A chosen name is written back into the property.
    EXPECT_TRUE(node->SelectNext());
    // C at index 2 was selected, so Next wraps to A. The switch does not keep the choice to
    // itself: the linked property is changed, and other readers of "/Text.Value" see "A" as well.
    EXPECT_EQ(text.As<CString>()->ValueProperty().Get(), u"A");
    EXPECT_EQ(States(), (std::vector<uint32_t>{E, D, D}));

    // Deferred while Disabled, applied when it is live again.
    node->SetState(kStateDisabled);
    text.As<CString>()->ValueProperty().Set(u"B");
    // The change of the property is noticed but not applied while the switch is Disabled. It reads
    // the current value once it is enabled.
    EXPECT_EQ(StateOf(u"B"), D);
    node->SetState(kStateEnabled);
    EXPECT_EQ(StateOf(u"B"), E);
}

TEST_F(SwitchTest, ReferenceReadsEnumerationOptionText)
{
    CSwitchReference* node = MakeSwitch<CSwitchReference>(u"Switch:Reference", {u"Enabled", u"Paused"});
    // The node base's own State enumeration is a property like any other.
    CHandle holder = Make(u"Group", u"Holder", m_Root);
    holder.As<CNode>()->SetState(kStatePaused);
    // An enumeration is read as the text of its current option and not as its number. The holder
    // is Paused, so the child named "Paused" is selected.
    node->SetInputText(u"/Holder.State");
    EXPECT_EQ(node->GetSelectionName(), u"Paused");
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E}));
}

TEST_F(SwitchTest, ReferenceWithUnresolvedPropertyUnselectsAll)
{
    CSwitchReference* node = MakeSwitch<CSwitchReference>(u"Switch:Reference", {u"A", u"_Default"});
    node->SetInputText(u"/Nowhere.Value");
    EXPECT_EQ(node->GetSelectionName(), u"");
    // A path that does not resolve gives an empty name, and an empty name selects nothing.
    // "_Default" stands in only for a name that matches no child.
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, D}));
}

TEST_F(SwitchTest, ReferenceWithABareNameSelectsThatChild)
{
    // The game's transition switches write a state's name into Input.
    CSwitchReference* node = MakeSwitch<CSwitchReference>(u"Switch:Reference", {u"A", u"B"});
    // The text is no path to a property, so it is taken as the name of the child itself. Compare
    // "/Nowhere.Value" above, which has the form of a path and selects nothing when it does not
    // resolve.
    node->SetInputText(u"B");
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E}));
    // Clearing the link leaves the last selection in place.
    node->SetInputText(u"");
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E}));
    node->SetInputText(u"A");
    EXPECT_EQ(States(), (std::vector<uint32_t>{E, D}));
}

// ---- Switch:Event --------------------------------------------------------------------------------

TEST_F(SwitchTest, EventSwitchSelectsTheChildNamedByTheEvent)
{
    // The names of the children are the names of the events they answer to, so no Cursor is
    // needed. Until one of the events comes, all children are unselected.
    CSwitchEvent* node = MakeSwitch<CSwitchEvent>(u"Switch:Event", {u"State:Fail", u"State:Success"});
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, D}));
    SendEvent(u"State:Success", nullptr, nullptr);
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E}));
    SendEvent(u"State:Fail", node, nullptr);
    EXPECT_EQ(States(), (std::vector<uint32_t>{E, D}));

    // Addressed to another node: ignored.
    CHandle other = Make(u"Group", u"Other", m_Root);
    SendEvent(u"State:Success", other.Get(), nullptr);
    EXPECT_EQ(States(), (std::vector<uint32_t>{E, D}));

    // Next steps from the last selection like the other switches.
    SendEvent(u"Switch:Next", node, nullptr);
    // From "State:Fail" at index 0 the step goes to "State:Success" at index 1, so a selection
    // made by an event serves as the starting point.
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E}));
}

TEST_F(SwitchTest, EventSwitchWithTriggerHearsOnlyThatNode)
{
    CHandle trigger = Make(u"Group", u"Trigger", m_Root);
    CHandle stranger = Make(u"Group", u"Stranger", m_Root);
    CSwitchEvent* node = MakeSwitch<CSwitchEvent>(u"Switch:Event", {u"A", u"B"});
    node->TriggerProperty().SetLinkText(u"/Trigger");
    // The third argument is the node the event comes from. With a trigger set, the same event from
    // another node is ignored even though it names a child.
    SendEvent(u"A", nullptr, stranger.Get());
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, D}));
    SendEvent(u"A", nullptr, trigger.Get());
    EXPECT_EQ(States(), (std::vector<uint32_t>{E, D}));
    // Setting the trigger registers the handlers anew. Two children must still give two names; old
    // ones left in place would let the switch answer to nodes other than the trigger.
    EXPECT_EQ(node->GetRegisteredNames().size(), 2u) << "renewed, not doubled";

    // With the link empty the switch hears its events from any node again.
    node->TriggerProperty().SetLinkText(u"");
    SendEvent(u"B", nullptr, stranger.Get());
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E}));
}

TEST_F(SwitchTest, EventSwitchHoldsHandlersOnlyWhileLive)
{
    CSwitchEvent* node = MakeSwitch<CSwitchEvent>(u"Switch:Event", {u"A", u"B"});
    EXPECT_EQ(node->GetRegisteredNames().size(), 2u);
    node->SetState(kStateDisabled);
    // The handlers are taken away while the switch is Disabled, so the event below never reaches
    // it. That is unlike the other switches, which remember a changed name and apply it when
    // enabled.
    EXPECT_TRUE(node->GetRegisteredNames().empty());
    SendEvent(u"A", nullptr, nullptr);
    node->SetState(kStateEnabled);
    EXPECT_EQ(node->GetRegisteredNames().size(), 2u);
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, D})) << "an event while Disabled is not applied later";

    // A renamed child answers to its new name only.
    node->FindChild(CName(u"A")).As<CNode>()->SetName(u"C");
    // The handler for "A" is replaced by one for "C", so the number of names stays at 2.
    EXPECT_EQ(node->GetRegisteredNames().size(), 2u);
    SendEvent(u"A", nullptr, nullptr);
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, D}));
    SendEvent(u"C", nullptr, nullptr);
    EXPECT_EQ(States(), (std::vector<uint32_t>{D, E})); // B, C

    // A removed child's handler goes with it; destroying the switch leaves no record behind.
    CHandle b(node->FindChild(CName(u"B")));
    // Removing a child must remove its handler at once, while the switch itself goes on answering
    // to "C".
    DeleteNode(b);
    EXPECT_EQ(node->GetRegisteredNames(), (std::vector<std::u16string>{u"C"}));
    DeleteNode(m_Switch);
    SendEvent(u"C", nullptr, nullptr); // would reach a freed switch (ASan) if a record remained
}

// ---- Reset ---------------------------------------------------------------------------------------

TEST_F(SwitchTest, EnablingResetFiresAnEventBelowOnce)
{
    CHandle reset = Make(u"Reset", u"R", m_Root);
    CNode* node = reset.As<CNode>();
    EXPECT_EQ(node->GetStateIndex(), D);
    // Reset starts Disabled as its default state, and the state is not saved.
    EXPECT_TRUE(node->StateProperty().IsDefault());
    EXPECT_FALSE(node->StateProperty().HasFlags(PropertyFlagSaved));

    CHandle ping = Make(u"Event", u"Ping", reset);
    ping.As<CEventNode>()->EventProperty().Set(u"Ping");
    RegisterEventHandler(u"Ping", &RecordEvent, nullptr, nullptr, nullptr);
    node->SetState(kStateEnabled);
    EXPECT_EQ(g_Fired, (std::vector<std::u16string>{u"Ping"}));
    // The way back to Disabled happens inside SetState, so the caller never sees the node stay
    // Enabled. That is why the same call can fire the event again further down.
    EXPECT_EQ(node->GetStateIndex(), D);
    // The global state also takes in the nodes above, so Ping is Disabled again together with
    // Reset and is ready for the next pass.
    EXPECT_EQ(ping.As<CNode>()->GetStateGlobalIndex(), D);

    node->SetState(kStateEnabled);
    EXPECT_EQ(g_Fired.size(), 2u) << "each enabling fires again";

    // Paused is left alone.
    node->SetState(kStatePaused);
    EXPECT_EQ(node->GetStateIndex(), P);
}
} // namespace
