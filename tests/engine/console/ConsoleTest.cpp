/*
 * Drives a console node in a small hand-built node tree, with no window and no system file. The
 * fixture registers the node types, builds the tree under /System and leaves the console closed.
 * Tests then send key and character events straight to the handlers and compare the input line,
 * the prompt, the kept entries and the text shown in the output node. Key and character events act
 * at once, while log lines and other queued events arrive only when the event queue is pumped, so
 * checks on those come after a pump.
 */
#include "engine/console/Console.h"

#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/ui/Text2.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint32_t kF1 = 282, kF11 = 292, kTab = 9, kReturn = 13, kBackspace = 8, kLeft = 276, kUp = 273,
                   kDown = 274, kPageUp = 280, kPageDown = 281, kHome = 278, kDelete = 127;

// Event handlers whose results go through the data pointer given at registration, so each test
// passes the address of its own local to collect into.
struct Seen
{
    static bool OnEnabled(CEventPayload* event, void* data)
    {
        auto* bytes = static_cast<std::vector<uint8_t>*>(data);
        // Appends the whole payload, so several events end up in one vector in the order they came
        // and a surplus event shows as extra bytes.
        bytes->insert(bytes->end(), event->GetData(), event->GetData() + event->GetDataSize());
        return true;
    }
    static bool OnQuit(CEventPayload*, void* data)
    {
        ++*static_cast<int*>(data);
        return true;
    }
};

/// The console's "Texel" child as the system file has it: a node whose `File` names an image.
class CTexelProbe : public CNode
{
public:
    explicit CTexelProbe(const char16_t* name) : CNode(name), file(u"File", u"Console.tga", 7)
    {
        AddProperty(&file);
    }
    // The member is destroyed before the CNode base, so the property is taken off the node here
    // while it still exists.
    ~CTexelProbe() override { RemovePropertiesDownTo(&file); }
    CPropertyString file;
};

// Factory handed to RegisterNodeType, which lets the fixture make the probe by its type name like
// the other nodes.
CNode* MakeTexel(const char16_t* name)
{
    return new CTexelProbe(name);
}

// Fixture that rebuilds the tree for each test. Its pointers refer to nodes inside that tree, so
// they hold only as long as a test does not destroy those nodes.
class ConsoleTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({});
        // The types have to be known by name before the Make calls below ask for them.
        RegisterNodeType(u"Console", u"The console", CreateConsoleNode, false);
        RegisterNodeType(u"Mesh:Text2", u"Text", CreateMeshText2Node, true);
        RegisterNodeType(u"Texel", u"Image", MakeTexel, true);
        CNode* system = Make(u"Group", u"System");
        // The only child of /System whose name starts with "Win", which gives Tab a single match
        // to complete.
        Make(u"Group", u"Window", system);
        CNode* files = Make(u"Group", u"ConsoleFile", system);
        output = Make<CMeshText2>(u"Mesh:Text2", u"Log", files);
        prompt = Make<CMeshText2>(u"Mesh:Text2", u"Command", files);
        CNode* holder = Make(u"Group", u"Console", system);
        // Shader and Sound share nothing but their first letter, so completing "/System/S" is
        // ambiguous. Shader also serves as the node that a script line may destroy.
        Make(u"Group", u"Shader", system);
        Make(u"Group", u"Sound", system);
        console = Make<CConsole>(u"Console", u"Console", holder);
        CNode* texel = Make(u"Texel", u"Texel", console);
        // Stays null if the probe or its property could not be made; the F11 test asserts on it
        // before use.
        texelFile = texel != nullptr ? texel->GetProperty(u"File").As<CProperty>() : nullptr;
        // Each test starts with a closed console, so the first F1 opens it. The pump clears
        // whatever the setup queued, before the test begins.
        console->SetState(kStateDisabled);
        PumpEvents();
    }
    // Dispatches instead of queueing, so the handlers have run when this returns and the input
    // line can be checked without a pump. That is also why the events can live on the stack.
    void Key(uint32_t code, uint32_t modifiers = 0)
    {
        CControlButtonEvent press(0, ControlDeviceKeyboard, code, modifiers, true, 0, 0, 0, 0);
        CControlButtonEvent release(0, ControlDeviceKeyboard, code, modifiers, false, 0, 0, 0, 0);
        DispatchEvent(&press);
        DispatchEvent(&release);
    }
    // Sends one character event per UTF-16 unit. Special keys such as Return go through Key
    // instead.
    void Type(const std::u16string& text)
    {
        for (char16_t c : text)
        {
            CControlCharEvent event(0, 0, c);
            DispatchEvent(&event);
        }
    }
    void Enter(const std::u16string& line)
    {
        Type(line);
        Key(kReturn);
        // Delivers what the command queued, such as the quit event, before the caller looks at the
        // result.
        PumpEvents();
    }
    // This is the text on display, which paging can make shorter than the list GetEntries returns.
    std::u16string Output() { return output->TextProperty().Get(); }
    std::u16string Prompt() { return prompt->TextProperty().Get(); }

    CConsole* console = nullptr;
    CMeshText2* output = nullptr;
    CMeshText2* prompt = nullptr;
    CProperty* texelFile = nullptr;
};

TEST_F(ConsoleTest, F1OpensAndClosesAndPostsItsState)
{
    ASSERT_NE(console, nullptr);
    std::vector<uint8_t> seen;
    RegisterEventHandler(u"Console:Enabled", Seen::OnEnabled, &seen, nullptr, nullptr);
    // Closed, it does not take keys.
    Type(u"x");
    EXPECT_TRUE(console->GetInputLine().empty());
    Key(kF1);
    PumpEvents();
    EXPECT_EQ(console->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Prompt(), u">");
    Key(kF1);
    PumpEvents();
    EXPECT_EQ(console->GetStateIndex(), kStateDisabled);
    // One byte per event: 1 for opening, 0 for closing.
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 0}));

    // An error line opens it without the event; lower levels only add entries.
    PrintLog(kLogInfo, u"plain");
    PumpEvents();
    EXPECT_EQ(console->GetStateIndex(), kStateDisabled);
    PrintLog(kLogError, u"broken");
    PumpEvents();
    EXPECT_EQ(console->GetStateIndex(), kStateEnabled);
    // Still the two bytes from the F1 presses, so the opening caused by the error added none.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_NE(Output().find(u"plain"), std::u16string::npos);
    EXPECT_NE(Output().find(u"ERROR - broken"), std::u16string::npos);
    // A "Log" event written field by field, as a script or a peer posts one, reads the same.
    for (const uint32_t level : {1u, kLogInfo})
    {
        // Allocated with new because a queued event has to outlive this pass of the loop. The text
        // is written first and the level second, the order in which the console reads them.
        auto* posted = new CPostedEvent(u"Log");
        posted->WriteString(level == 1 ? u"dropped" : u"written");
        posted->WriteU32(level);
        QueueEvent(posted);
    }
    PumpEvents();
    EXPECT_EQ(Output().find(u"dropped"), std::u16string::npos);
    EXPECT_NE(Output().find(u"written"), std::u16string::npos);
    // The handler holds the address of a local vector, so it has to go before the test returns.
    UnregisterEventHandler(u"Console:Enabled", Seen::OnEnabled, &seen, nullptr, nullptr);
}

TEST_F(ConsoleTest, EditingKeysMoveTheCaretAndTheHistory)
{
    Key(kF1);
    Type(u"ab");
    Key(kLeft);
    Type(u"c");
    // After "ab" the caret is at 2, Left takes it to 1, and "c" goes in there, leaving the caret
    // at 2.
    EXPECT_EQ(console->GetInputLine(), u"acb");
    EXPECT_EQ(console->GetCaret(), 2u);
    EXPECT_EQ(Prompt(), u">acb");
    // The text node's cursor counts the prompt as well: caret 2 plus one for ">" gives 3.
    EXPECT_EQ(prompt->CursorPositionProperty().Get(), 3u);
    Key(kHome);
    // With the caret at 0 Backspace has nothing before it to remove, while Delete takes the
    // character after the caret.
    Key(kBackspace);
    EXPECT_EQ(console->GetInputLine(), u"acb");
    Key(kDelete);
    EXPECT_EQ(console->GetInputLine(), u"cb");
    Key(kBackspace);

    // Return on an empty line adds nothing.
    Key(kHome);
    for (int i = 0; i < 2; ++i)
        Key(kDelete);
    const size_t entries = console->GetEntries().size();
    Key(kReturn);
    EXPECT_EQ(console->GetEntries().size(), entries);
    EXPECT_TRUE(console->GetHistory().empty());

    for (const char16_t* line : {u"Log A", u"Log B", u"Log C"})
        Enter(line);
    Key(kUp);
    EXPECT_EQ(console->GetInputLine(), u"Log C");
    Key(kUp);
    EXPECT_EQ(console->GetInputLine(), u"Log B");
    // Down after two Ups is expected to show "Log A", the line older than the one on screen; the
    // next Down then moves on to "Log B".
    Key(kDown);
    EXPECT_EQ(console->GetInputLine(), u"Log A");
    Key(kDown);
    EXPECT_EQ(console->GetInputLine(), u"Log B");
    EXPECT_EQ(console->GetCaret(), 5u);

    // The clipboard's text is pasted at the caret without its control characters.
    CPostedEvent clip(u"Clipboard");
    clip.WriteString(u"x\ty");
    DispatchEvent(&clip);
    Key(86, ControlModifierControl);
    EXPECT_EQ(console->GetInputLine(), u"Log Bxy");
}

TEST_F(ConsoleTest, OutputKeepsAtMostItsEntriesAndPagesThroughThem)
{
    Key(kF1);
    // Clear also removes its own echoed line, so the entries counted below start from none.
    Enter(u"Clear");
    EXPECT_EQ(Output(), u"");
    for (int i = 0; i < 10; ++i)
        console->AddEntry(u"e" + std::u16string(1, char16_t(u'0' + i)));
    // Each page key moves the end of the shown text by one entry: ten entries become nine, then
    // eight, so e8 and e9 are hidden.
    Key(kPageUp);
    Key(kPageUp);
    EXPECT_EQ(console->GetShownCount(), 8u);
    EXPECT_EQ(Output(), u"\ne0\ne1\ne2\ne3\ne4\ne5\ne6\ne7");
    Key(kPageDown);
    EXPECT_EQ(console->GetShownCount(), 9u);
    // An empty entry is ignored, so the count stays at ten.
    console->AddEntry(u"");
    EXPECT_EQ(console->GetEntries().size(), 10u);

    // Ten old entries plus 1501 new ones make 1511, eleven over the bound of 1500. The ten "e"
    // entries and the first "line a" fall out, which leaves "line b" in front.
    for (int i = 0; i < 1501; ++i)
        console->AddEntry(u"line " + std::u16string(1, char16_t(u'a' + i % 26)));
    EXPECT_EQ(console->GetEntries().size(), 1500u);
    EXPECT_EQ(console->GetShownCount(), 1500u);
    EXPECT_EQ(console->GetEntries().front(), u"line b");
    // The kept text equals the one built from the entries.
    std::u16string expected;
    for (const std::u16string& entry : console->GetEntries())
        expected += u"\n" + entry;
    EXPECT_EQ(Output(), expected);

    // Entries of many lengths, some holding line feeds, going round the bound several times:
    // each kept entry stays whole, and paging shows the oldest ones at every turn.
    std::vector<std::u16string> added;
    for (int i = 0; i < 4000; ++i)
    {
        // 37 and 90 share no factor, so the lengths run through all values from 1 to 90 in a
        // scattered order: 1, 38, 75, 22 and so on.
        std::u16string entry(static_cast<size_t>(1 + (i * 37) % 90), static_cast<char16_t>(u'a' + i % 26));
        if (i % 7 == 0)
            entry += u"\nmore";
        added.push_back(entry);
        console->AddEntry(added.back());
        // True at i = 0, 1333, 2666 and 3999. The list is already full at i = 0 from the loop
        // above, so the size check holds from the first turn.
        if (i % 1333 == 0 || i == 3999)
        {
            const std::vector<std::u16string> entries = console->GetEntries();
            ASSERT_EQ(entries.size(), 1500u) << i;
            EXPECT_EQ(entries.back(), added.back());
            Key(kPageUp);
            Key(kPageUp);
            std::u16string shown;
            // The two newest entries are paged out of view. Writing k + 2 on the left avoids an
            // unsigned subtraction that would wrap for a short list.
            for (size_t k = 0; k + 2 < entries.size(); ++k)
                shown += u"\n" + entries[k];
            EXPECT_EQ(Output(), shown) << i;
            // Brings the view back to the newest entry before more are added.
            Key(kPageDown);
            Key(kPageDown);
        }
    }
    EXPECT_EQ(console->GetEntries(), std::vector<std::u16string>(added.end() - 1500, added.end()));

    Enter(u"Clear now");
    EXPECT_EQ(Output(), u"");
    EXPECT_TRUE(console->GetEntries().empty());
}

TEST_F(ConsoleTest, TabCompletesTheLastTokenAsANodePath)
{
    Key(kF1);
    struct Case
    {
        std::u16string line;
        std::u16string after;
        std::vector<std::u16string> entries;
    };
    // In order: one match at the second level, one at the first, two matches that are listed after
    // a blank entry while the line stays as typed, a token with no leading slash, and a parent
    // that does not exist.
    const Case cases[] = {
        {u"Node /System/Win", u"Node /System/Window/", {}},
        {u"Node /Sys", u"Node /System/", {}},
        {u"Node /System/S", u"Node /System/S", {u" ", u"Shader\t\t( Group )", u"Sound\t\t( Group )"}},
        {u"Node System", u"Node System", {}},
        {u"Node /Nowhere/x", u"Node /Nowhere/x", {}},
    };
    for (const Case& c : cases)
    {
        // Empties the list, so that what is compared below is exactly what Tab added.
        Enter(u"Clear");
        Type(c.line);
        // Moves the caret off the end, so the check below shows that Tab puts it back there even
        // when nothing was completed.
        Key(kLeft);
        Key(kTab);
        EXPECT_EQ(console->GetInputLine(), c.after);
        EXPECT_EQ(console->GetCaret(), c.after.size());
        std::vector<std::u16string> entries = console->GetEntries();
        EXPECT_EQ(entries, c.entries) << std::string(c.line.begin(), c.line.end());
        // The input line outlives the pass. Left in place, it would be joined to the next "Clear"
        // and that would no longer be a command.
        for (size_t i = 0; i < c.after.size(); ++i)
            Key(kBackspace);
    }
}

// The console is never opened here, so this also holds F11 to working while it is closed.
TEST_F(ConsoleTest, F11SwapsTheBackgroundImage)
{
    ASSERT_NE(texelFile, nullptr);
    texelFile->SetFromString(u"Console.tga");
    Key(kF11);
    // GetValue returns an untyped pointer; the cast is right only because File is a string
    // property.
    EXPECT_EQ(*static_cast<std::u16string*>(texelFile->GetValue()), u"Test.dds");
    Key(kF11);
    EXPECT_EQ(*static_cast<std::u16string*>(texelFile->GetValue()), u"Console.tga");
    // A name that is neither of the two images goes to Console.tga, not to Test.dds.
    texelFile->SetFromString(u"Other.png");
    Key(kF11);
    EXPECT_EQ(*static_cast<std::u16string*>(texelFile->GetValue()), u"Console.tga");
}

TEST_F(ConsoleTest, ConsoleCommandsPrintWhatTheyShow)
{
    Key(kF1);
    auto last = [&] { return console->GetEntries().empty() ? std::u16string() : console->GetEntries().back(); };
    Enter(u"Property");
    EXPECT_EQ(last(), u"Current node is not valid");
    Enter(u"List");
    // With no active node List prints nothing, so the last entry is the echoed command itself.
    EXPECT_EQ(last(), u"List");

    Enter(u"Node /System/ConsoleFile");
    EXPECT_EQ(Prompt(), u"/System/ConsoleFile/ >");
    Enter(u"List");
    const std::vector<std::u16string> all = console->GetEntries();
    // The listing is four entries long: the parent, the node itself and its two children by name.
    const std::vector<std::u16string> list(all.end() - 4, all.end());
    EXPECT_EQ(list, (std::vector<std::u16string>{u".. (/System)\t(Group)", u". (/System/ConsoleFile)\t(Group)",
                                                 u"./Command\t(Mesh:Text2)", u"./Log\t(Mesh:Text2)"}));
    Enter(u"List -x");
    EXPECT_EQ(last(), u". (/System/ConsoleFile)\t(Group)");
    Enter(u"Node /System");
    Enter(u"Clear");
    Enter(u"List -r");
    std::vector<std::u16string> recursive = console->GetEntries();
    ASSERT_GE(recursive.size(), 6u);
    // Index 0 holds the echoed "List -r", so the listing starts at 1.
    EXPECT_EQ(recursive[1], u".. (/)\t(Group)");
    EXPECT_EQ(recursive[3], u"/System\t(Group)");
    // Siblings come last name first; each node before its children.
    EXPECT_EQ(recursive[4], u"/System/Window\t(Group)");

    Enter(u"Node /System/Console/Console/Texel");
    // Sixty characters are longer than both display limits: asking for one property cuts the value
    // at 50, and the full listing below cuts it at 20.
    Enter(u"Property File " + std::u16string(60, u'v'));
    Enter(u"Property File");
    EXPECT_EQ(last(), u"File\t\tString\t" + std::u16string(50, u'v') + u"...\t");
    Enter(u"Property Nope");
    EXPECT_EQ(last(), u"Nope is not a valid property");
    Enter(u"Property");
    EXPECT_NE(last().find(u"\nFile\t\tString\t" + std::u16string(20, u'v') + u"...\t\n"), std::u16string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(last().rfind(u"\nTexel\nImage\nName\t\tString\tTexel\t\n", 0), 0u);

    Enter(u"Clear");
    Enter(u"History");
    Enter(u"Help a b");
    EXPECT_EQ(console->GetEntries().size(), 2u); // the two lines as entered
    Enter(u"Help Goto");
    EXPECT_EQ(last(), u"\nThis command is not compliant with Help utility or is not a valid command");
    Enter(u"Help Wait");
    EXPECT_EQ(last(), u"\nPause execution a certain amount of time\n\nSyntax:\nWait <Seconds>\n   Seconds: Number of second "
                      u"the pause will last\n\nWait for a certain time to continue executing the rest of commands\n"
                      u"Example: \"Wait 10\"  will wait for 10 seconds before continuing executing the next command");
    Enter(u"Help");
    EXPECT_EQ(last().rfind(u"\nType Help followed by the name of the command to obtain more information about an "
                           u"specific command. \n\nClear\tClear the screen\nClose\tClose console\n",
                           0),
              0u);
    // 35 is the length of the expected last line, counting its tab and both line feeds.
    EXPECT_EQ(last().substr(last().size() - 35), u"\nStudio\tShows Studio tool controls\n");
    std::u16string studio;
    ASSERT_TRUE(ConsoleHelpTopic(u"Studio", studio));
    EXPECT_EQ(studio.rfind(u"\nQor Controls\n   -F1/F2: Open / close Qor's command console\n", 0), 0u);

    int quits = 0;
    RegisterEventHandler(u"Qor:Quit", Seen::OnQuit, &quits, nullptr, nullptr);
    Enter(u"Quit");
    Enter(u"Quit");
    EXPECT_EQ(quits, 2);
    UnregisterEventHandler(u"Qor:Quit", Seen::OnQuit, &quits, nullptr, nullptr);
    Enter(u"Close");
    EXPECT_EQ(console->GetStateIndex(), kStateDisabled);
}

TEST_F(ConsoleTest, ScriptLinesRunThroughTheConsoleAndCannotDestroyIt)
{
    Key(kF1);
    Enter(u"Node /System/Console/Console/Texel");
    // The commas must reach the property as part of one value and not split it.
    Enter(u"Property File 1,2,3");
    EXPECT_EQ(*static_cast<std::u16string*>(texelFile->GetValue()), u"1,2,3");
    EXPECT_EQ(console->GetEntries().back(), u"Property File 1,2,3");
    Enter(u"Destroy /System/Console");
    // The active node is still Texel, so ".." names the console itself, while the line before
    // named the group that holds it. Both have to be refused.
    Enter(u"Destroy ..");
    EXPECT_TRUE(console->GetHandle().IsAlive());
    EXPECT_NE(Output().find(u"Destroy refused"), std::u16string::npos);
    // Shader is not above the console in the tree, so the refusal must not extend to it.
    Enter(u"Destroy /System/Shader");
    EXPECT_FALSE(FindNodeFrom(CName(u"/System/Shader"), true, GetRootNode()).IsAlive());
}
} // namespace
