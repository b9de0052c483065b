// The controls without a window: focus, key routing, text editing, buttons, switches, value
// controls and the scroll component, each on the real node types.
#include "engine/ui/Control.h"

#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Stream.h"
#include "engine/files/XmlDocument.h"
#include "engine/main/Engine.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"
#include "engine/ui/Ui.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// Counts the calls of CountFired. It is global because the handler is a plain function registered
// without data; a test sets it back to 0 when its own preparation may already have fired events.
int g_Fired = 0;

// A property that does not exist reads as empty text, so a comparison with a non-empty string also
// proves that the property is there.
std::u16string ReadText(CNode* node, const char16_t* name)
{
    std::u16string text;
    if (CProperty* property = node->FindProperty(CName(name)).As<CProperty>())
        property->GetAsString(text);
    return text;
}
bool CountFired(CEventPayload*, void*)
{
    ++g_Fired;
    return true;
}

// No window or input device takes part: the tests build real nodes and hand key, character and
// motion events straight to the dispatcher or to a node.
class ControlTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterEngineNodeTypes();
        RegisterNodeType(u"Mesh:Text2", u"", CreateMeshText2Node, true).Release();
        // Creating the Ui system registers the control types, so it has to come before any "Ui:"
        // or "Component:" node is made.
        m_Ui = Make(u"System:Ui", u"Ui");
        g_Fired = 0;
    }
    void TearDown() override
    {
        // The tests register CountFired under different event names and leave it there. It is
        // removed here without naming an event, before the nodes that could fire it are torn down.
        UnregisterEventHandler(nullptr, CountFired, nullptr, nullptr, nullptr);
        // The fixture's handle goes before the types and the root are destroyed.
        m_Ui.Release();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
    }

    // The default parent is evaluated at each call, so it is the root of the current test, not one
    // that an earlier TearDown destroyed.
    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent = GetRootNode())
    {
        return CreateNode(CName(type), CName(name), parent);
    }
    template <class T>
    T* MakeAs(const char16_t* type, const char16_t* name, const CHandle& parent = GetRootNode())
    {
        // Null when the node is not a T. The tests for larger set-ups assert on this before going
        // on.
        return dynamic_cast<T*>(Make(type, name, parent).As<CNode>());
    }
    /// A text field with its text mesh (the child "Text"), enabled.
    CUiTextField* MakeField(const char16_t* name)
    {
        auto* field = MakeAs<CUiTextField>(u"Ui:TextField", name);
        // The mesh shows the field's text, as the template's mesh does.
        auto* mesh = MakeAs<CMeshText2>(u"Mesh:Text2", u"Text", field->GetHandle());
        // The link leads from the mesh to its parent's Text property, so what is typed into the
        // field shows up in the mesh.
        mesh->TextInputProperty().SetLinkText(u"../.Text");
        field->SetState(kStateEnabled);
        // The field needs to know its mesh, because cursor and selection live there. The link is
        // set once the child exists.
        field->RefTextProperty().SetLinkText(u"./Text");
        return field;
    }
    static CMeshText2* MeshOf(CUiTextField* field)
    {
        // Finds the mesh by the name MakeField gave it; null if the field has no such child.
        return dynamic_cast<CMeshText2*>(field->FindNamedChild(u"Text"));
    }
    static void Key(uint32_t code, bool down, uint32_t modifiers = 0)
    {
        // The event goes through the dispatcher, so it reaches the focused control by the same
        // routing as a real key. Without a focus no control gets it.
        CControlButtonEvent event(7, ControlDeviceKeyboard, code, modifiers, down, 0, 0, 0, 0);
        DispatchEvent(&event);
    }
    static void Stroke(uint32_t code, uint32_t modifiers = 0)
    {
        Key(code, true, modifiers);
        Key(code, false, modifiers);
    }
    static void Type(const std::u16string& text)
    {
        // One event for each UTF-16 unit, so a character outside the basic plane would arrive as
        // two events.
        for (char16_t unit : text)
        {
            CControlCharEvent event(7, 0, unit);
            DispatchEvent(&event);
        }
    }
    static CNode* FocusTarget()
    {
        // The link is pulled first, so the answer reflects the current state of the controls. Null
        // means that nothing has the focus.
        GetUiSystem()->FocusProperty().Pull();
        return GetUiSystem()->FocusProperty().GetTargetNode().As<CNode>();
    }

    CHandle m_Ui;
};
} // namespace

TEST_F(ControlTest, UiSystemRegistersItsTenTypesAndStaysSingle)
{
    for (const char16_t* type : {u"Ui:TextField", u"Ui:Button", u"Ui:Switch", u"Ui:Slider", u"Ui:Range", u"Ui:Bar",
                                 u"Ui:Select", u"Component:Drag", u"Component:Scroll", u"Component:Tooltip"})
        EXPECT_TRUE(FindNodeType(CName(type)).IsAlive()) << std::string(type, type + 4);
    CHandle second = Make(u"System:Ui", u"Second");
    // Asking for another system under a new name gives back the existing node.
    EXPECT_EQ(second.Get(), m_Ui.Get());
}

TEST_F(ControlTest, FocusMovesBetweenControlsAndFallsBackWhenNotFocusable)
{
    CUiTextField* a = MakeField(u"A");
    CUiTextField* b = MakeField(u"B");
    // Focus can be moved from either end: here the control's own state is set and the system's
    // link follows; below the link is set and the states follow.
    a->GuiStateProperty().SetIndex(GuiStateFocus);
    EXPECT_EQ(FocusTarget(), a);
    GetUiSystem()->FocusProperty().SetNode(b->GetHandle());
    // The control that loses the focus is set back to "Active" by the system, so two controls are
    // not in "Focus" together.
    EXPECT_EQ(a->GuiStateProperty().GetIndex(), GuiStateActive);
    EXPECT_EQ(b->GuiStateProperty().GetIndex(), GuiStateFocus);

    // A button is not focusable: it turns to "Focus", falls back and clears the focus.
    auto* button = MakeAs<CUiButton>(u"Ui:Button", u"Button");
    button->SetState(kStateEnabled);
    GetUiSystem()->FocusProperty().SetNode(button->GetHandle());
    EXPECT_EQ(button->GuiStateProperty().GetIndex(), GuiStateActive);
    // The field that had the focus before does not get it back when the button refuses it.
    EXPECT_EQ(b->GuiStateProperty().GetIndex(), GuiStateActive);
    EXPECT_EQ(FocusTarget(), nullptr);
    EXPECT_FALSE(GetUiSystem()->GetFocusedControl().IsAlive());

    // Disabling a focused control lets the focus go and leaves it "Active".
    a->GuiStateProperty().SetIndex(GuiStateFocus);
    ASSERT_EQ(FocusTarget(), a);
    // The state is changed on the control alone; it has to tell the Ui system itself, or the
    // system would go on routing keys to a disabled control.
    a->SetState(kStateDisabled);
    EXPECT_EQ(FocusTarget(), nullptr);
    EXPECT_EQ(a->GuiStateProperty().GetIndex(), GuiStateActive);
}

TEST_F(ControlTest, TypedCharactersFollowTheTextTypeAndTheLengthLimit)
{
    CUiTextField* field = MakeField(u"Field");
    field->GuiStateProperty().SetIndex(GuiStateFocus);
    field->TextTypeProperty().SetIndex(1); // "Integer"
    Type(u"1a-.");
    // Each character is judged by itself, not by its place: the letter and the point are dropped,
    // but a minus after a digit passes.
    EXPECT_EQ(field->TextProperty().Get(), u"1-");

    field->TextTypeProperty().SetIndex(0);
    field->TextProperty().Set(u"abc");
    field->TextMaxCharProperty().Set(3);
    CMeshText2* mesh = MeshOf(field);
    // Cursor 0 and selection end 3 mark all of "abc", with the text already at its limit of 3.
    // Replacing the selection would leave just "x", which would fit.
    mesh->CursorPositionProperty().Set(0);
    mesh->SelectionPositionProperty().Set(3);
    mesh->SelectionProperty().SetBool(true);
    Type(u"x");
    EXPECT_EQ(field->TextProperty().Get(), u"abc") << "the length test comes before the selection is replaced";
}

// A peer's records reach the focused control as plain payloads: a whole character types, a cut
// one does nothing (the sanitizers catch a cast to a record class or a read past the payload).
TEST_F(ControlTest, CharactersAsPlainPayloadsTypeOnlyWhenWhole)
{
    CUiTextField* field = MakeField(u"Field");
    field->GuiStateProperty().SetIndex(GuiStateFocus);
    const CControlCharEvent character(7, 0, u'q');
    // Three payloads are sent: the head alone, the record short by one byte, and the whole record.
    // A single "q" in the field means that exactly one of them typed.
    for (uint64_t size : {CControlEvent::HeadSize, CControlCharEvent::RecordSize - 1, CControlCharEvent::RecordSize})
    {
        // The bytes travel in a plain posted event under the "Control" name, so the receiver has
        // to go by the payload's size and not by the class of the event.
        CPostedEvent posted(u"Control");
        posted.WriteBytes(character.GetData(), size);
        DispatchEvent(&posted);
    }
    EXPECT_EQ(field->TextProperty().Get(), u"q");
}

TEST_F(ControlTest, NothingIsTypedWhileTheConsoleIsOpen)
{
    CUiTextField* field = MakeField(u"Field");
    field->GuiStateProperty().SetIndex(GuiStateFocus);
    CHandle system = Make(u"Group", u"System");
    CHandle consoles = Make(u"Group", u"Console", system);
    // The console is looked up by path, so a plain group at /System/Console/Console stands in for
    // it, and its Enabled state is what counts as open.
    CNode* console = Make(u"Group", u"Console", consoles).As<CNode>();
    console->SetState(kStateEnabled);
    Type(u"ab");
    // The field keeps its focus all along; only the characters are held back, and typing works
    // again as soon as the console is Disabled.
    EXPECT_EQ(field->TextProperty().Get(), u"");
    console->SetState(kStateDisabled);
    Type(u"ab");
    EXPECT_EQ(field->TextProperty().Get(), u"ab");
}

TEST_F(ControlTest, EditingKeysTakeASurrogatePairAsOneCharacter)
{
    CUiTextField* field = MakeField(u"Field");
    field->GuiStateProperty().SetIndex(GuiStateFocus);
    CMeshText2* mesh = MeshOf(field);
    // One character in two units. In "a" + pair + "b" the pair takes units 1 and 2, so cursor 1 is
    // before it, 3 is after it and 2 would be inside it.
    const std::u16string pair = u"\xD83D\xDE00";
    struct Case
    {
        uint32_t cursor;
        uint32_t key;
        std::u16string text;
        uint32_t cursorAfter;
    };
    // Crossing or deleting the pair moves the cursor by two units, as in 3 to 1. The last case
    // deletes "b" and moves by one, from 4 to 3.
    const Case cases[] = {
        {3, 8, u"ab", 1},        // Backspace after the pair
        {1, 127, u"ab", 1},      // Delete before it
        {3, 276, u"a" + pair + u"b", 1}, // Left over it
        {1, 275, u"a" + pair + u"b", 3}, // Right over it
        {4, 8, u"a" + pair, 3},  // a plain unit stays one unit
    };
    for (const Case& c : cases)
    {
        // The text is set before the cursor in each round, as the previous round may have left a
        // shorter text.
        field->TextProperty().Set(u"a" + pair + u"b");
        mesh->SelectionProperty().SetBool(false);
        mesh->CursorPositionProperty().Set(c.cursor);
        // With both ends of the selection at the cursor nothing is marked, so the key acts on one
        // character and not on a range.
        mesh->SelectionPositionProperty().Set(c.cursor);
        Stroke(c.key);
        EXPECT_EQ(field->TextProperty().Get(), c.text) << "key " << c.key;
        EXPECT_EQ(mesh->CursorPositionProperty().Get(), c.cursorAfter) << "key " << c.key;
    }
}

TEST_F(ControlTest, PasteInsertsTheClipboardWithoutControlCharacters)
{
    CUiTextField* field = MakeField(u"Field");
    field->GuiStateProperty().SetIndex(GuiStateFocus);
    CPostedEvent clipboard(u"Clipboard");
    clipboard.WriteString(u"a\nb");
    // The clipboard's text arrives as an event and is kept by the Ui system; the paste key later
    // reads that copy. The line break is already gone there, before any field sees the text.
    DispatchEvent(&clipboard);
    EXPECT_EQ(GetUiSystem()->GetClipboardText(), u"ab");
    Key(306, true, ControlModifierControl);
    // The field is single-line and empty, so the result is exactly the cleaned clipboard text.
    Stroke(118, ControlModifierControl);
    EXPECT_EQ(field->TextProperty().Get(), u"ab");
}

TEST_F(ControlTest, PasteKeepsToTheTextTypeAndTheLengthLimit)
{
    struct Case
    {
        const char16_t* type;
        uint32_t limit;
        const char16_t* text;
        bool selectAll;
        const char16_t* clipboard;
        const char16_t* expected;
    };
    // The limit counts UTF-16 units, and 0 sets none. With "abc" and limit 5 there is room for 2,
    // hence "abcde". With "a" and limit 3 there is also room for 2, but "b" and half a pair would
    // fill it, so only "b" goes in; limit 4 has room for all three units.
    const Case cases[] = {
        {u"Integer", 0, u"", false, u"a1-b2.3", u"1-23"},
        {u"Real", 0, u"", false, u"a1-b2.3", u"1-2.3"},
        {u"Letter", 0, u"", false, u"ab1-c", u"ab-c"},
        {u"Default", 5, u"abc", false, u"defgh", u"abcde"},
        // The replaced selection makes room.
        {u"Default", 4, u"abc", true, u"wxyz1", u"wxyz"},
        // The cut never leaves half a surrogate pair.
        {u"Default", 3, u"a", false, u"b\U0001F600", u"ab"},
        {u"Default", 4, u"a", false, u"b\U0001F600", u"ab\U0001F600"},
    };
    // Each case gets a field of its own, so type, limit and selection do not carry over.
    // Destroying it at the end frees the name "Field" for the next round.
    for (const Case& c : cases)
    {
        CUiTextField* field = MakeField(u"Field");
        field->TextTypeProperty().SetFromString(c.type);
        field->TextMaxCharProperty().Set(c.limit);
        field->TextProperty().Set(c.text);
        field->GuiStateProperty().SetIndex(GuiStateFocus);
        CMeshText2* mesh = MeshOf(field);
        const uint32_t size = static_cast<uint32_t>(std::u16string(c.text).size());
        // Without a selection the cursor goes to the end, so the paste appends. With one, cursor 0
        // and the end mark the whole text, and the room is counted as if that text were already
        // gone.
        mesh->CursorPositionProperty().Set(c.selectAll ? 0 : size);
        if (c.selectAll)
        {
            mesh->SelectionPositionProperty().Set(size);
            mesh->SelectionProperty().SetBool(true);
        }
        CPostedEvent clipboard(u"Clipboard");
        clipboard.WriteString(c.clipboard);
        // The clipboard has to be filled before the stroke, since the stroke pastes what the Ui
        // system holds at that moment.
        DispatchEvent(&clipboard);
        Stroke(118, ControlModifierControl);
        EXPECT_EQ(field->TextProperty().Get(), c.expected) << "type " << std::string(c.type, c.type + 4);
        field->Destroy();
    }
}

TEST_F(ControlTest, TextFieldCommitsOnReturnAndFiresOncePerKindOfEvent)
{
    CUiTextField* field = MakeField(u"Field");
    CHandle value = Make(u"String", u"Bound");
    // From here the field has two texts: its own, which typing changes, and the bound one, which
    // is written only on a commit.
    field->GuiValueProperty().SetLinkText(u"/Bound.Value");
    field->EventProperty().Set(u"Edited");
    RegisterEventHandler(u"Edited", CountFired, nullptr, nullptr, nullptr);
    field->GuiStateProperty().SetIndex(GuiStateFocus);
    // Linking and focusing are not part of what is counted.
    g_Fired = 0;
    Type(u"abc");
    EXPECT_EQ(g_Fired, 1) << "one Edit for the three characters";
    EXPECT_EQ(ReadText(value.As<CNode>(), u"Value"), u"") << "OnChange keeps the text until Return";
    Stroke(13);
    // Return adds one event of its own to the one for editing, and it is the step that writes the
    // text to the bound node.
    EXPECT_EQ(g_Fired, 2);
    EXPECT_EQ(ReadText(value.As<CNode>(), u"Value"), u"abc");
    // A change of the bound text shows in the field on its next read.
    value.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(u"xyz");
    // The field is still in focus, and reading its text brings in the bound value, so a change
    // from outside replaces what was typed.
    EXPECT_EQ(field->TextProperty().Get(), u"xyz");
}

namespace
{
// In microseconds. It is not reset between tests; only the distance between two readings matters.
uint64_t g_Clock = 1000000;
/// A second between any two readings: no two clicks make a double click.
uint64_t SlowClock()
{
    return g_Clock += 1000000;
}

/// A control's "Main" box with a pick area, and the area's clicks.
struct CPickRig
{
    CTxPick* area = nullptr;
    // Makes the three calls of one complete click, in the order they come with a real pointer. The
    // node is called directly, so no picking by position is involved.
    void Click()
    {
        area->OnPress(1);
        area->OnRelease(1);
        area->OnClick(1);
    }
};
} // namespace

TEST_F(ControlTest, PushButtonPulsesItsEventsAndFiresOncePerClick)
{
    // The layout system is made first, for the "Tx:Layout" boxes below.
    Make(u"System:Layout", u"Layout");
    auto* button = MakeAs<CUiButton>(u"Ui:Button", u"Button");
    button->SetState(kStateEnabled);
    // The button finds its box by the name "Main", and the pick area lies inside that box. Both
    // are made after the button was enabled, so it has to notice them later.
    CHandle main = Make(u"Tx:Layout", u"Main", button->GetHandle());
    CPickRig rig{dynamic_cast<CTxPick*>(Make(u"Tx:Pick", u"Area", main).As<CNode>())};
    ASSERT_NE(rig.area, nullptr);
    CHandle bound = Make(u"Bool", u"Pressed");
    button->GuiValueProperty().SetLinkText(u"/Pressed.Value");
    button->EventProperty().Set(u"Pushed");
    RegisterEventHandler(u"Pushed", CountFired, nullptr, nullptr, nullptr);
    rig.area->OnPress(1);
    EXPECT_EQ(button->ControlStateProperty().GetIndex(), 1u);
    // The bound Bool follows the press: true while the area is held, false again on release,
    // before the click is reported.
    EXPECT_EQ(ReadText(bound.As<CNode>(), u"Value"), u"true");
    rig.area->OnRelease(1);
    EXPECT_EQ(ReadText(bound.As<CNode>(), u"Value"), u"false");
    rig.area->OnClick(1);
    // The counter has not been reset since SetUp, so linking, press and release must all have
    // fired nothing.
    EXPECT_EQ(g_Fired, 1);
    // The control event is a pulse: it is already back at 0 when the call returns, so the next
    // click is a change again.
    EXPECT_EQ(button->ControlEventProperty().GetIndex(), 0u);

    // Return on the focused button: the release clicks.
    g_Fired = 0;
    GetUiSystem()->FocusProperty().SetNode(button->GetHandle());
    // The key goes to the button itself, so the routing by focus has no part in the count.
    // Pressing Return fires nothing; letting it go fires once.
    button->OnKey(true, 13, 0);
    EXPECT_EQ(g_Fired, 0);
    button->OnKey(false, 13, 0);
    EXPECT_EQ(g_Fired, 1);
}

TEST_F(ControlTest, SwitchSelectsTheClickedButtonAndWritesItsName)
{
    Make(u"System:Layout", u"Layout");
    auto* group = Make(u"Group", u"Buttons").As<CNode>();
    CPickRig rigs[3];
    const char16_t* names[3] = {u"A", u"B", u"C"};
    CUiButton* buttons[3];
    for (int i = 0; i < 3; ++i)
    {
        buttons[i] = MakeAs<CUiButton>(u"Ui:Button", names[i], group->GetHandle());
        buttons[i]->SetState(kStateEnabled);
        CHandle main = Make(u"Tx:Layout", u"Main", buttons[i]->GetHandle());
        // A rig for each button, so that a test can click one and leave the others untouched.
        rigs[i].area = dynamic_cast<CTxPick*>(Make(u"Tx:Pick", u"Area", main).As<CNode>());
    }
    CHandle bound = Make(u"String", u"Choice");
    auto* choice = MakeAs<CUiSwitch>(u"Ui:Switch", u"Switch");
    choice->SetState(kStateEnabled);
    choice->GuiValueProperty().SetLinkText(u"/Choice.Value");
    choice->EventProperty().Set(u"Chosen");
    RegisterEventHandler(u"Chosen", CountFired, nullptr, nullptr, nullptr);
    // Linking the group is enough: the switch collects the buttons among its children, as the
    // count of 3 below confirms.
    choice->ButtonGroupProperty().SetLinkText(u"/Buttons");
    ASSERT_EQ(choice->ButtonsProperty().GetLinks().size(), 3u);
    // The click goes to the button's area; the switch learns of it from its button and takes over
    // the button's name as its value.
    rigs[1].Click();
    EXPECT_EQ(choice->ValueProperty().Get(), u"B");
    EXPECT_EQ(ReadText(bound.As<CNode>(), u"Value"), u"B");
    // One event for the whole change, although the value, the bound string and three button states
    // are all updated.
    EXPECT_EQ(g_Fired, 1);
    // The chosen button turns "Inactive", which keeps it from being chosen again, while the others
    // stay "Active".
    EXPECT_EQ(buttons[1]->GuiStateProperty().GetIndex(), GuiStateInactive);
    EXPECT_EQ(buttons[0]->GuiStateProperty().GetIndex(), GuiStateActive);
    EXPECT_EQ(buttons[2]->GuiStateProperty().GetIndex(), GuiStateActive);
    // A name no button has disables every toggle state.
    choice->ValueProperty().Set(u"Z");
    for (CUiButton* button : buttons)
        EXPECT_EQ(button->ToggleStateProperty().GetIndex(), 0u);
}

TEST_F(ControlTest, ToggleSwitchClearsWhenTheSelectedToggleIsClickedAgain)
{
    Make(u"System:Layout", u"Layout");
    auto* group = Make(u"Group", u"Buttons").As<CNode>();
    CPickRig rigs[2];
    CUiButton* buttons[2];
    const char16_t* names[2] = {u"A", u"B"};
    for (int i = 0; i < 2; ++i)
    {
        buttons[i] = MakeAs<CUiButton>(u"Ui:Button", names[i], group->GetHandle());
        buttons[i]->SetState(kStateEnabled);
        // Toggle buttons keep a state of their own, so the selected one can be clicked again and
        // switched off.
        buttons[i]->ToggleProperty().SetBool(true);
        CHandle main = Make(u"Tx:Layout", u"Main", buttons[i]->GetHandle());
        rigs[i].area = dynamic_cast<CTxPick*>(Make(u"Tx:Pick", u"Area", main).As<CNode>());
    }
    auto* choice = MakeAs<CUiSwitch>(u"Ui:Switch", u"Switch");
    choice->SetState(kStateEnabled);
    choice->ButtonGroupProperty().SetLinkText(u"/Buttons");
    // The same area is clicked twice in a row. With the real clock the two clicks would come close
    // enough to count as a double click.
    CTxPick::SetClickClock(SlowClock);
    rigs[1].Click();
    EXPECT_EQ(choice->ValueProperty().Get(), u"B");
    EXPECT_EQ(buttons[1]->ToggleStateProperty().GetIndex(), 1u);
    EXPECT_EQ(buttons[0]->ToggleStateProperty().GetIndex(), 0u);
    rigs[1].Click();
    // With no button selected the value is the word "None", not an empty text.
    EXPECT_EQ(choice->ValueProperty().Get(), u"None");
    EXPECT_EQ(buttons[1]->ToggleStateProperty().GetIndex(), 0u);
    // The clock is static, so it has to be put back for the tests that follow.
    CTxPick::SetClickClock(nullptr);
}

// A switch written in a node file shows its "Value" from the start, whether its buttons come
// before it (a list of buttons) or after it (a group it watches), and keeps it through a save.
TEST_F(ControlTest, SwitchKeepsTheValueItsNodeFileGives)
{
    // The four texts cover both orders and both sources of the value: a list of buttons that
    // already exist, a group that comes later, and a bound string read with the group before or
    // after it. In each case "B" must win, even if the switch is built before there is a button to
    // select.
    const char16_t* const layouts[] = {
        u"Group:{Name:\"Buttons\" Ui/Button:{Name:\"A\" State:\"Enabled\"} Ui/Button:{Name:\"B\" State:\"Enabled\"}}\n"
        u"Ui/Switch:{Name:\"Switch\" State:\"Enabled\" Button:\"'../Buttons/A','../Buttons/B'\" Value:\"B\"}\n",
        u"Ui/Switch:{Name:\"Switch\" State:\"Enabled\" ButtonGroup:\"../Buttons\" Value:\"B\"}\n"
        u"Group:{Name:\"Buttons\" Ui/Button:{Name:\"A\" State:\"Enabled\"} Ui/Button:{Name:\"B\" State:\"Enabled\"}}\n",
        u"Group:{Name:\"Buttons\" Ui/Button:{Name:\"A\" State:\"Enabled\"} Ui/Button:{Name:\"B\" State:\"Enabled\"}}\n"
        u"String:{Name:\"Choice\" Value:\"B\"}\n"
        u"Ui/Switch:{Name:\"Switch\" State:\"Enabled\" ButtonGroup:\"../Buttons\" GuiValue:\"../Choice.Value\"}\n",
        u"Ui/Switch:{Name:\"Switch\" State:\"Enabled\" ButtonGroup:\"../Buttons\" GuiValue:\"../Choice.Value\"}\n"
        u"String:{Name:\"Choice\" Value:\"B\"}\n"
        u"Group:{Name:\"Buttons\" Ui/Button:{Name:\"A\" State:\"Enabled\"} Ui/Button:{Name:\"B\" State:\"Enabled\"}}\n",
    };
    int round = 0;
    for (const char16_t* text : layouts)
    {
        SCOPED_TRACE(round);
        // The parser reads bytes, so the text is first turned into what a UTF-16 node file holds.
        const std::string bytes = Utf16File(text);
        CMemoryReader reader(bytes.data(), bytes.size());
        std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(reader);
        ASSERT_NE(document, nullptr);
        // The groups become "File0" to "File3". They stay under the root together until TearDown,
        // so each needs its own name; the counter moves on here.
        const std::u16string name = u"File" + std::u16string(1, char16_t(u'0' + round++));
        CHandle file = Make(u"Group:File", name.c_str());
        auto* group = dynamic_cast<CGroupFile*>(file.As<CNode>());
        ASSERT_NE(group, nullptr);
        // The content comes from the document built here, so the group must not start loading by
        // itself.
        group->AutoLoadProperty().SetBool(false);
        group->BuildFromDocument(document.get(), &reader);
        auto* choice = dynamic_cast<CUiSwitch*>(group->FindChild(CName(u"Switch")).As<CNode>());
        CNode* buttons = group->FindChild(CName(u"Buttons")).As<CNode>();
        ASSERT_NE(choice, nullptr);
        ASSERT_NE(buttons, nullptr);
        auto* a = dynamic_cast<CUiButton*>(buttons->FindChild(CName(u"A")).As<CNode>());
        auto* b = dynamic_cast<CUiButton*>(buttons->FindChild(CName(u"B")).As<CNode>());
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(choice->ValueProperty().Get(), u"B");
        EXPECT_EQ(b->ToggleStateProperty().GetIndex(), 1u);
        // The button named by the value has to show it as well: it is toggled on and "Inactive",
        // just as after a click.
        EXPECT_EQ(b->GuiStateProperty().GetIndex(), GuiStateInactive);
        EXPECT_EQ(a->ToggleStateProperty().GetIndex(), 0u);
        EXPECT_EQ(a->GuiStateProperty().GetIndex(), GuiStateActive);
        // What the player chose last is what a save writes.
        choice->ValueProperty().Set(u"A");
        // Saving starts from the live nodes and not from the parsed document, so the new choice
        // has to be in the switch's own property.
        std::unique_ptr<CXmlDocument> saved = group->BuildDocument(group->GetHandle());
        ASSERT_NE(saved, nullptr);
        CMemoryWriter writer(size_t{1} << 16);
        ASSERT_TRUE(saved->WriteBrace(writer, 0));
        std::u16string written;
        // The writer holds UTF-16 with the low byte first. Each pair of bytes is joined into one
        // unit, so that the text can be searched.
        for (size_t i = 0; i + 1 < static_cast<size_t>(writer.Tell()); i += 2)
            written.push_back(static_cast<char16_t>(writer.Data()[i] | (writer.Data()[i + 1] << 8)));
        EXPECT_NE(written.find(u"Value:\"A\""), std::u16string::npos) << std::string(written.begin(), written.end());
    }
}

TEST_F(ControlTest, SliderSnapsLimitsAndIgnoresTinyChanges)
{
    // SnapUp goes to the next whole number, but forgives a small excess: 5.5 becomes 6, while
    // 5.005 is taken as 5 with rounding noise.
    EXPECT_FLOAT_EQ(SnapUp(5.5f), 6.0f);
    EXPECT_FLOAT_EQ(SnapUp(5.005f), 5.0f);
    auto* slider = MakeAs<CUiSlider>(u"Ui:Slider", u"Slider");
    slider->SetState(kStateEnabled);
    slider->RangeProperty().Set(F32X2{0.2f, 0.8f});
    // The size of the range is derived, 0.8 - 0.2, and follows each change of the range.
    EXPECT_NEAR(slider->RangeSizeProperty().Get(), 0.6f, 1e-6f);
    slider->DiscreteProperty().Set(10.0f);
    const struct
    {
        float in;
        float out;
    } cases[] = {{0.55f, 0.6f}, {0.5005f, 0.5f}, {0.95f, 0.8f}};
    // With 10 steps 0.55 is 5.5 steps and snaps up to 0.6, and 0.5005 is 5.005 steps and stays at
    // 0.5. 0.95 would snap to 1.0, and the range then holds it at 0.8, so the limit has the last
    // word.
    for (const auto& c : cases)
    {
        slider->SetValue(c.in, true);
        EXPECT_NEAR(slider->ValueProperty().Get(), c.out, 1e-6f) << c.in;
    }

    // Bound: 0.3 then 0.300001 changes the value once.
    slider->DiscreteProperty().Set(0.0f);
    // The full range without steps, so that only the test for tiny changes can keep a value out.
    slider->RangeProperty().Set(F32X2{0.0f, 1.0f});
    CHandle gain = Make(u"F32", u"Gain");
    slider->GuiValueProperty().SetLinkText(u"/Gain.Value");
    int changes = 0;
    slider->EventProperty().Set(u"Slid");
    RegisterEventHandler(u"Slid", CountFired, nullptr, nullptr, nullptr);
    // Reset after linking, so only the two writes below are counted.
    g_Fired = 0;
    gain.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>()->SetF32(0.3f);
    changes = g_Fired;
    gain.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>()->SetF32(0.300001f);
    EXPECT_EQ(changes, 1);
    // The second write differs by a millionth, too little to count as a change, so there is no
    // second event and Value keeps 0.3.
    EXPECT_EQ(g_Fired, 1);
    EXPECT_NEAR(slider->ValueProperty().Get(), 0.3f, 1e-6f);
}

TEST_F(ControlTest, RangeKeepsItsPairInOrderAndBarSnapsTheBoundPair)
{
    auto* range = MakeAs<CUiRange>(u"Ui:Range", u"Range");
    range->SetState(kStateEnabled);
    range->SetValues(F32X2{0.7f, 0.4f}, true);
    // The pair is lower then upper end. Given 0.7 and 0.4, the upper end is raised to the lower
    // one instead of the two being swapped, which leaves a range of size 0.
    EXPECT_FLOAT_EQ(range->ValueProperty().Get().x, 0.7f);
    EXPECT_FLOAT_EQ(range->ValueProperty().Get().y, 0.7f);
    EXPECT_FLOAT_EQ(range->ValueSizeProperty().Get(), 0.0f);

    auto* bar = MakeAs<CUiBar>(u"Ui:Bar", u"Bar");
    bar->SetState(kStateEnabled);
    // Four steps of 0.25 each.
    bar->DiscreteProperty().Set(4.0f);
    CHandle pair = Make(u"F32x2", u"Pair");
    bar->GuiValueProperty().SetLinkText(u"/Pair.Value");
    // Both ends snap upwards: 0.3 is 1.2 steps and becomes 2, so 0.5, where the nearest step would
    // be 0.25; 0.74 is 2.96 steps and becomes 3, so 0.75.
    pair.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>()->SetF32X2(0.3f, 0.74f);
    EXPECT_FLOAT_EQ(bar->ValueProperty().Get().x, 0.5f);
    EXPECT_FLOAT_EQ(bar->ValueProperty().Get().y, 0.75f);
}

TEST_F(ControlTest, ScrollValueIsZeroWhenTheContentFits)
{
    CTx* viewport = dynamic_cast<CTx*>(Make(u"Tx", u"Viewport").As<CNode>());
    CTx* content = dynamic_cast<CTx*>(Make(u"Tx", u"Content", viewport->GetHandle()).As<CNode>());
    // The scroll component works on the node it is put under, here the content, and measures that
    // against the content's parent.
    auto* scroll = MakeAs<CComponentScroll>(u"Component:Scroll", u"Scroll", content->GetHandle());
    ASSERT_TRUE(viewport && content && scroll);
    viewport->ScaleProperty().Set(F32X3{100.0f, 100.0f, 1.0f});
    // With this link the content takes over the viewport's scale, so both have the same global
    // size and there is nothing left to scroll.
    content->ParentProperty().SetLinkText(u"../");
    // The precondition: content minus viewport is 0, which would be both the offset's limit and
    // the divisor of the scroll value.
    ASSERT_EQ(content->ScaleGlobalProperty().Get().y, viewport->ScaleGlobalProperty().Get().y);
    scroll->ScrollProperty().SetIndex(1);
    scroll->Update();
    EXPECT_EQ(scroll->ValueProperty().Get(), 0.0f) << "never 0 / 0";
    EXPECT_FALSE(scroll->ActiveProperty().Get());
}

namespace
{
/// A box of the size given inside a container box, both solved by the layout system.
struct CDragRig
{
    CTxLayout* outer = nullptr;
    CTxLayout* box = nullptr;
    CComponentDrag* drag = nullptr;
    // The drag moves the box by writing the Position of these rules, not of the box, so the tests
    // read the result here.
    CLayout* boxRules = nullptr;
};
} // namespace

TEST_F(ControlTest, DragKeepsTheBoxInsideItsContainerAndReportsTheFraction)
{
    Make(u"System:Layout", u"System");
    // Absolute, floating top left and in pixels: Position is then the plain distance from the
    // container's corner, which the drag can be checked against.
    auto rules = [&](const char16_t* name, float w, float h) {
        auto* layout = dynamic_cast<CLayout*>(Make(u"Layout", name).As<CNode>());
        layout->PositionModeProperty().SetFromString(u"Absolute");
        layout->FloatProperty().SetFromString(u"Top Left");
        layout->SizeProperty().Set(F32X2{w, h});
        layout->SizeUnitProperty().SetU32X2(LayoutUnitPixel, LayoutUnitPixel);
        layout->PositionUnitProperty().SetU32X2(LayoutUnitPixel, LayoutUnitPixel);
        return layout;
    };
    rules(u"OuterRules", 500.0f, 100.0f);
    CDragRig rig;
    rig.boxRules = rules(u"BoxRules", 100.0f, 20.0f);
    rig.outer = dynamic_cast<CTxLayout*>(Make(u"Tx:Layout", u"Outer").As<CNode>());
    rig.outer->LayoutProperty().SetLinkText(u"/OuterRules");
    rig.box = dynamic_cast<CTxLayout*>(Make(u"Tx:Layout", u"Box", rig.outer->GetHandle()).As<CNode>());
    // Makes the box a child in the layout too, so its container is the outer box and LimitToParent
    // has something to measure against.
    rig.box->ParentProperty().SetLinkText(u"../");
    rig.box->LayoutProperty().SetLinkText(u"/BoxRules");
    rig.drag = MakeAs<CComponentDrag>(u"Component:Drag", u"Drag", rig.box->GetHandle());
    ASSERT_TRUE(rig.outer && rig.box && rig.drag);
    rig.drag->SetState(kStateEnabled);
    rig.drag->DragProperty().SetFromString(u"X");
    rig.drag->LimitToParentProperty().SetBool(true);
    // The boxes get their sizes only when the layout is solved. Without this the drag would work
    // out its limits from sizes that are not yet set.
    GetLayoutSystem()->Solve();
    ASSERT_FLOAT_EQ(rig.box->ScaleGlobalProperty().Get().x, 100.0f);
    ASSERT_FLOAT_EQ(rig.outer->ScaleGlobalProperty().Get().x, 500.0f);

    auto motion = [](int x) {
        CControlMotionEvent event(7, 0, x, 10, 0, 0);
        DispatchEvent(&event);
    };
    rig.box->PickStateProperty().SetIndex(1); // pressed
    // The first motion after the press starts the drag and fixes the point of grip at x = 10; the
    // box does not move yet.
    motion(10);
    EXPECT_EQ(rig.drag->DragStateProperty().GetIndex(), 1u);
    // 600 pixels to the right of the grip, but a box of 100 in a container of 500 has only 400 to
    // move. It stops there, and the value is 400 / 400 = 1.
    motion(610);
    EXPECT_FLOAT_EQ(rig.boxRules->PositionProperty().Get().x, 400.0f);
    EXPECT_FLOAT_EQ(rig.drag->ValueProperty().Get().x, 1.0f);
    // The left end works the same way: the position stops at 0 and does not turn negative.
    motion(-300);
    EXPECT_FLOAT_EQ(rig.boxRules->PositionProperty().Get().x, 0.0f);
    EXPECT_FLOAT_EQ(rig.drag->ValueProperty().Get().x, 0.0f);
    rig.drag->DragValueProperty().SetFromString(u"Centered");
    // The same 400 pixels as at the right end, where the default value is 1. "Centered" measures
    // the middle of the box against the whole container instead.
    motion(410);
    EXPECT_FLOAT_EQ(rig.drag->ValueProperty().Get().x, 0.9f) << "(50 + 400) / 500";
    // Letting the area go does not end the drag by itself here; it is the next motion that finds
    // it released.
    rig.box->PickStateProperty().SetIndex(0);
    motion(410);
    EXPECT_EQ(rig.drag->DragStateProperty().GetIndex(), 0u);

    // Placing from a value: halves round away from zero.
    auto* outerRules = FindNodeFrom(CName(u"/OuterRules"), false, GetRootNode()).As<CLayout>();
    outerRules->SizeProperty().Set(F32X2{101.0f, 101.0f});
    rig.boxRules->SizeProperty().Set(F32X2{50.0f, 50.0f});
    // The new sizes have to be solved before the value is set, since the position is worked out
    // from them.
    GetLayoutSystem()->Solve();
    // Back from "Centered", so that 0.5 means half of the free room and not the middle of the box.
    rig.drag->DragValueProperty().SetFromString(u"Default");
    rig.drag->DragProperty().SetFromString(u"XY");
    rig.drag->RoundProperty().SetBool(true);
    // With no drag running, setting the value places the box. The free room is 101 - 50 = 51, half
    // of it is 25.5, and that rounds to 26.
    rig.drag->ValueProperty().Set(F32X2{0.5f, 0.5f});
    EXPECT_FLOAT_EQ(rig.boxRules->PositionProperty().Get().x, 26.0f);
    EXPECT_FLOAT_EQ(rig.boxRules->PositionProperty().Get().y, 26.0f);
}

TEST_F(ControlTest, LayoutOrderZeroKeepsTheLastOrderAndLabelsReachTheirMesh)
{
    Make(u"System:Layout", u"System");
    auto* button = MakeAs<CUiButton>(u"Ui:Button", u"Button");
    // Box and label are found by their names, "Main" and "Label", so the button passes its
    // properties on without a link.
    auto* main = dynamic_cast<CTxLayout*>(Make(u"Tx:Layout", u"Main", button->GetHandle()).As<CNode>());
    auto* label = MakeAs<CMeshText2>(u"Mesh:Text2", u"Label", button->GetHandle());
    ASSERT_TRUE(main && label);
    button->GuiLayoutSortProperty().Set(5.0f);
    // A 0 means that no order is given: it reaches neither the box nor the button's own property,
    // and both still read 5.
    button->GuiLayoutSortProperty().Set(0.0f);
    EXPECT_FLOAT_EQ(main->LayoutSortProperty().Get(), 5.0f);
    EXPECT_FLOAT_EQ(button->GuiLayoutSortProperty().Get(), 5.0f);
    button->GuiLabelProperty().Set(u"Go");
    EXPECT_EQ(label->TextProperty().Get(), u"Go");
}

TEST_F(ControlTest, ScrollEventsAddOneStepEach)
{
    // No content or viewport is needed: events only add to a pending amount, and no Update runs
    // here to use it up.
    auto* scroll = MakeAs<CComponentScroll>(u"Component:Scroll", u"Scroll");
    ASSERT_NE(scroll, nullptr);
    scroll->SetState(kStateEnabled);
    // Sent to the component itself. The opposite event below names no receiver and still has to
    // arrive; its step of 10 brings the sum back to 0.
    SendEvent(u"Scroll:Down", nullptr, scroll);
    EXPECT_FLOAT_EQ(scroll->GetPendingAmount(), -10.0f);
    SendEvent(u"Scroll:Up", nullptr, nullptr);
    EXPECT_FLOAT_EQ(scroll->GetPendingAmount(), 0.0f);
}

namespace
{
// In microseconds. Unlike SlowClock it stands still until the test moves it, so the gap between
// two clicks is exact.
uint64_t g_TextClock = 0;
uint64_t TextClock()
{
    return g_TextClock;
}
} // namespace

TEST_F(ControlTest, TwoClicksWithinAThirdOfASecondSelectAllTheText)
{
    CUiTextField* field = MakeField(u"Field");
    auto* pick = dynamic_cast<CTxPick*>(Make(u"Tx:Pick", u"PickMain", field->GetHandle()).As<CNode>());
    ASSERT_NE(pick, nullptr);
    field->TextProperty().Set(u"hello");
    CMeshText2* mesh = MeshOf(field);
    // The area and the field each have a clock. The area's runs so slowly that it sees only single
    // clicks, which leaves the judgement to the field's own clock.
    CTxPick::SetClickClock(SlowClock);
    CUiTextField::SetClickClock(TextClock);
    const struct
    {
        // A third of a second is about 333333 microseconds, so 200000 lies inside it and 400000
        // outside.
        uint64_t gap;
        bool selected;
    } cases[] = {{200000, true}, {400000, false}};
    for (const auto& c : cases)
    {
        // Ten seconds since the last click of the previous round, so the first click here cannot
        // pair up with it.
        g_TextClock += 10000000;
        pick->OnPress(1);
        pick->OnRelease(1);
        pick->OnClick(1);
        g_TextClock += c.gap;
        pick->OnPress(1);
        pick->OnRelease(1);
        pick->OnClick(1);
        // All of "hello" is marked when the selection is on and runs from 0 to 5. In the second
        // case this also shows that the selection of the first round is gone.
        const bool all = mesh->SelectionProperty().Get() && mesh->CursorPositionProperty().Get() == 0 &&
                         mesh->SelectionPositionProperty().Get() == 5;
        EXPECT_EQ(all, c.selected) << c.gap;
    }
    // Both clocks are static and would otherwise drive the clicks of later tests.
    CTxPick::SetClickClock(nullptr);
    CUiTextField::SetClickClock(nullptr);
}

TEST_F(ControlTest, SliderIgnoresABoundValueThatIsNoNumber)
{
    auto* slider = MakeAs<CUiSlider>(u"Ui:Slider", u"Slider");
    slider->SetState(kStateEnabled);
    CHandle gain = Make(u"F32", u"Gain");
    slider->GuiValueProperty().SetLinkText(u"/Gain.Value");
    CProperty* value = gain.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>();
    value->SetF32(0.25f);
    // The starting value matters: the cases below expect 0.25 to survive, and that has to come
    // from the link and not from a default.
    ASSERT_FLOAT_EQ(slider->ValueProperty().Get(), 0.25f);
    // No number keeps the value; a huge one is held at the top of the range.
    const struct
    {
        float bound;
        float value;
    } cases[] = {{std::nanf(""), 0.25f}, {INFINITY, 0.25f}, {1e30f, 1.0f}};
    // The order counts: the first two cases expect the value to be left alone, so the huge one,
    // which moves it to 1, comes last.
    for (const auto& c : cases)
    {
        *static_cast<float*>(value->GetValue()) = c.bound;
        // The float was written straight into the property's storage, which tells no one, so the
        // change is announced by hand. This way the slider is handed exactly the bits of the case.
        value->NotifyChanged();
        EXPECT_FLOAT_EQ(slider->ValueProperty().Get(), c.value) << c.bound;
    }
}

TEST_F(ControlTest, EscapeDropsTheFocusAndTheFocusLossCommits)
{
    CUiTextField* field = MakeField(u"Field");
    CHandle value = Make(u"String", u"Bound");
    field->GuiValueProperty().SetLinkText(u"/Bound.Value");
    field->GuiStateProperty().SetIndex(GuiStateFocus);
    Type(u"ab");
    // The text has been typed but not committed, since no Return was sent; the bound string gets
    // it only because the focus is lost.
    Stroke(27);
    EXPECT_EQ(FocusTarget(), nullptr);
    EXPECT_EQ(field->GuiStateProperty().GetIndex(), GuiStateActive);
    // Escape therefore does not undo the typing: leaving the field commits it like Return does.
    EXPECT_EQ(ReadText(value.As<CNode>(), u"Value"), u"ab");
    // The mesh's text cursor goes out with the focus, so an unfocused field does not look ready
    // for typing.
    EXPECT_FALSE(MeshOf(field)->CursorProperty().Get());
}
