/*
 * Tests CCommandScript by parsing lines, running them against probe nodes and comparing the
 * captured log, the program counter and the nodes' properties. The fixture registers the node
 * types before it makes /A and /B, and gives the script /A as owner. Run parses a text and hands
 * over to Again, which runs the script once and refills `said`; calling Again alone resumes a
 * waiting script. Both return what the script returned, true while it waits. Tables of cases cover
 * parsing, usage texts, counters and event payloads, and the remaining tests follow one behaviour
 * through several runs.
 */
#include "engine/console/CommandScript.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/Random.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t kFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// A node with one property of each kind the commands treat apart.
class CProbeNode : public CNode
{
public:
    explicit CProbeNode(const char16_t* name)
        : CNode(name), position(u"Position", -1e9f, 1e9f, F32X3{}, kFlags), visible(u"Visible", false, kFlags),
          count(u"Count", 0, 0xFFFFFFFFu, 0, kFlags), speed(u"Speed", -1e9f, 1e9f, 0.0f, kFlags),
          label(u"Label", u"", kFlags), points(u"Points", kFlags)
    {
        AddProperties({&position, &visible, &count, &speed, &label, &points});
    }
    // Has to happen here, while the properties still exist: members are destroyed before the base
    // destructor runs. `position` is named because it was added first, so a property added ahead
    // of it would have to take its place.
    ~CProbeNode() override { RemovePropertiesDownTo(&position); }
    CPropertyF32X3 position;
    CPropertyBool visible;
    // Spans the whole of uint32_t so that 0xFFFFFFFF can be stored and the AddU32 test can wrap.
    CPropertyU32 count;
    CPropertyF32 speed;
    CPropertyString label;
    // Starts empty, which the counter cases rely on when VectorSize without a value logs 0.
    CPropertyF32X3Vector points;
};

CNode* MakeProbe(const char16_t* name)
{
    return new CProbeNode(name);
}

class CommandScriptTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({});
        // The types must be known before Make asks for nodes of them.
        RegisterNodeType(u"Probe", u"", MakeProbe, true);
        RegisterNodeType(u"Script", u"", CreateCommandScriptNode, true);
        probe = Make<CProbeNode>(u"Probe", u"A");
        other = Make<CProbeNode>(u"Probe", u"B");
        // Only the owner is set, not an active node; a test whose first command touches a property
        // sets one itself.
        script.SetOwner(probe->GetHandle());
        // Without this the event waits would never end, as the script takes events only while it
        // accepts them.
        script.SetAccepting(true);
        // Pumping first brings in lines still under way from the setup, so that Clear removes them
        // too.
        log.Pump();
        log.Clear();
    }
    /// Parses the lines and runs once; the lines the run logged are in `said`.
    bool Run(std::vector<std::u16string> lines)
    {
        script.Parse(lines);
        return Again();
    }
    // Runs the script as it stands, without parsing, so the counter and any pending wait carry on.
    bool Again()
    {
        // Equal lines are logged once, so without the reset a text from an earlier run could be
        // missing from this one.
        ResetLogForTesting();
        log.Clear();
        const bool waiting = script.Run();
        log.Pump();
        said = Said(log);
        return waiting;
    }
    /// The captured texts without their time stamps.
    static std::vector<std::u16string> Said(const CLogCapture& capture)
    {
        std::vector<std::u16string> texts;
        for (std::u16string text : capture.Texts())
        {
            const size_t stamp = text.find(u"] ");
            // "[x] done" has its stamp end at index 2 and becomes "done"; a text without that form
            // is kept whole. Indexing an empty text is allowed and gives the terminator.
            texts.push_back(text[0] == u'[' && stamp != std::u16string::npos ? text.substr(stamp + 2) : text);
        }
        return texts;
    }
    CCommandScript script;
    CLogCapture log;
    std::vector<std::u16string> said;
    CProbeNode* probe = nullptr;
    // Not owned here; a test that destroys /B must not use it afterwards.
    CProbeNode* other = nullptr;
};

using Tokens = std::vector<std::u16string>;

TEST_F(CommandScriptTest, ParsingKeepsPrintableTextAndDropsCommentsAndTails)
{
    struct Case
    {
        std::vector<std::u16string> lines;
        std::vector<Tokens> commands;
    };
    // Each single space splits, so two in a row or one at the end give an empty token. The last
    // ";" cuts off the tail, which is why "a;b;c" keeps "a;b". "//" marks a comment only at the
    // very start of a line. Tabs, carriage returns and non-ASCII letters vanish without splitting,
    // and a line left with nothing gives no command, though a lone ";" gives one with an empty
    // token.
    const Case cases[] = {
        {{u"Wait 1", u"", u"// note", u"Node /A"}, {{u"Wait", u"1"}, {u"Node", u"/A"}}},
        {{u"Node  /A"}, {{u"Node", u"", u"/A"}}},
        {{u"Node /A; set node"}, {{u"Node", u"/A"}}},
        {{u";"}, {{u""}}},
        {{u"Log a;b;c"}, {{u"Log", u"a;b"}}},
        {{u" // not a comment"}, {{u"", u"//", u"not", u"a", u"comment"}}},
        {{u"Log\ta", u"Log b\r", u"Log \u00e9x "}, {{u"Loga"}, {u"Log", u"b"}, {u"Log", u"x", u""}}},
        {{u"\t", u"\u00e9"}, {}},
    };
    for (const Case& c : cases)
    {
        // The same script parses each case, so this also shows that a new text replaces the former
        // commands.
        script.Parse(c.lines);
        EXPECT_EQ(script.GetCommands(), c.commands) << std::string(c.lines[0].begin(), c.lines[0].end());
        EXPECT_EQ(script.GetProgramCounter(), 0u);
    }
}

TEST_F(CommandScriptTest, EveryWrongCountLogsItsUsageText)
{
    struct Case
    {
        std::u16string line;
        std::u16string usage;
    };
    // Texts are compared to the character, including the leading space for Create and VectorSize
    // and the trailing one for GotoRandom. Some name another command than the one typed: Property
    // answers with Set, and `cn` with Node. "Log hello world" is wrong because Log takes a single
    // token.
    const Case cases[] = {
        {u"Node", u"Use Node <Path>"},
        {u"cn a b", u"Use Node <Path>"},
        {u"NodeScript", u"Use NodeScript <Path>"},
        {u"Property Position", u"Use Set <Property> <Value>"},
        {u"PropertyGo a b", u"Use PropertyGo Property Value0 Seconds"},
        {u"Wait", u"Use Wait <Seconds>"},
        {u"Wait Random 1", u"Use Wait Random TimeMin TimeMax"},
        {u"SendEvent", u"Use SendEvent <Message>"},
        {u"SendEventTrigger", u"Use Send <Message>"},
        {u"SendEventTarget", u"Use Send <Message>"},
        {u"Toggle", u"Use Toggle <Property>"},
        {u"Goto", u"Use Goto <Command number>"},
        {u"GotoRandom 3", u"Use GotoRandom <Command number0> <Command number1> ... <Command numberN> "},
        {u"WaitCondition Count >", u"Use WaitCondition <Property> <Operator> <Value>"},
        {u"Create /A", u" Use Create <Path> <Type>"},
        {u"Destroy", u"Use Destroy <Path>"},
        {u"VectorSize", u" Use VectorSize <Property> <Value>"},
        {u"VectorPushEnd Points", u"Use VectorPushEnd <Property> <Value>"},
        {u"VectorPushBegin Points", u"Use VectorPushBegin <Property> <Value>"},
        {u"PropertyAddF32 Speed", u"Use PropertyAdd <Property> <Value>"},
        {u"PropertyAddU32 Count", u"Use PropertyAdd <Property> <Value>"},
        {u"AddU32 Count", u"Use PropertyAdd <PropertyTarget> <PropertySource>"},
        {u"Log hello world", u"Use Log String"},
        {u"GotoIf a b c", u"Use GotoIf <Property> <Operator> <Path.Property>"},
    };
    for (const Case& c : cases)
    {
        // Set again for each case because the script is reused and commands may move its active
        // node.
        script.SetActiveNode(probe->GetHandle());
        Run({c.line});
        // Comparing the whole list also proves that nothing else was logged.
        EXPECT_EQ(said, std::vector<std::u16string>{c.usage}) << std::string(c.line.begin(), c.line.end());
    }
}

TEST_F(CommandScriptTest, CountersMoveByTheRulesAndSkipsJumpOneFurther)
{
    struct Case
    {
        std::vector<std::u16string> lines;
        bool waiting;
        // The command the next run would begin with, counted from 0; it equals the number of lines
        // once the script is through.
        uint32_t counter;
        std::vector<std::u16string> said;
    };
    // In the first case command 0 jumps to command 2, which logs "reached" and leaves the counter
    // at 3. A target equal to the number of commands is a valid way to end; one beyond it logs and
    // falls through to the next line.
    const Case cases[] = {
        // Goto within, to the end, and past the end.
        {{u"Goto 2", u"Log skipped", u"Log reached"}, false, 3, {u"reached"}},
        {{u"Goto 3", u"Log skipped", u"Log no"}, false, 3, {}},
        {{u"Goto 4", u"Log next", u"Log last"}, false, 3, {u"Invalid command", u"next", u"last"}},
        {{u"Goto", u"Log next"}, false, 2, {u"Use Goto <Command number>", u"next"}},
        // A property that is missing skips the following command.
        {{u"Property Missing 5", u"Log skipped", u"Log after"}, false, 3, {u"Missing is not a valid property", u"after"}},
        {{u"Property Points[7].y 1", u"Log next"}, false, 2, {u"Array out of bounds", u"next"}},
        {{u"Wait", u"Log skipped", u"Log after"}, false, 3, {u"Use Wait <Seconds>", u"after"}},
        // An unknown command stops the run after itself.
        {{u"Jump 1", u"Log never"}, false, 1, {u"Jump is not a valid command"}},
        {{u";", u"Log never"}, false, 1, {u" is not a valid command"}},
        {{u"Wait 0", u"Log x"}, false, 2, {u"x"}},
        {{u"Wait 1", u"Log x"}, true, 0, {}},
        // The Random form's usage moves on but leaves the script waiting before the next command.
        {{u"Wait Random 1", u"Log x"}, true, 1, {u"Use Wait Random TimeMin TimeMax"}},
        {{u"WaitCondition Count >= 3", u"Log x"}, true, 0, {u"Invalid operator "}},
        {{u"WaitCondition Visible > x", u"Log x"}, false, 2, {u"x"}},
        {{u"WaitCondition Visible == true", u"Log x"}, true, 0, {}},
        {{u"WaitCondition Speed < 1", u"Log x"}, false, 2, {u"x"}},
        {{u"WaitCondition Speed > 1", u"Log x"}, true, 0, {}},
        {{u"WaitCondition Count < 1", u"Log x"}, true, 0, {}},
        {{u"WaitCondition Gone == 1", u"Log x"}, false, 2, {u"Gone is not a valid property", u"x"}},
        {{u"Toggle Position"}, false, 1, {u" Position is not a valid binary property"}},
        {{u"PropertyAddU32 Gone 1", u"Log s", u"Log t"}, false, 3, {u" Gone is not a valid property", u"t"}},
        {{u"PropertyAddF32 Gone 1", u"Log s", u"Log t"}, false, 3, {u"Gone is not a valid property", u"t"}},
        {{u"VectorSize Label 3"}, false, 1, {u"Label is not a vector type property, thus it cannot be resized"}},
        {{u"VectorSize Points"}, false, 1, {u"0"}},
        {{u"Node /Nowhere"}, false, 1, {u"Node '/Nowhere' is not valid"}},
        {{u"AddU32 Count /Nowhere.Count", u"Log s", u"Log t"}, false, 3, {u"/Nowhere is not a valid node", u"t"}},
        {{u"GotoIf Speed == /B.Speed 2", u"Log s", u"Log t"}, false, 3, {u"t"}},
        {{u"GotoIf Speed > /B.Speed 2", u"Log s", u"Log t"}, false, 3, {u"s", u"t"}},
        {{u"GotoIf Visible == /B.Visible 2", u"Log s", u"Log t"}, false, 3, {u"t"}},
        {{u"GotoIf Visible > /B.Visible 2", u"Log s", u"Log t"}, false, 3, {u"s", u"t"}},
        {{u"GotoIf Count >= /B.Count 2", u"Log s"}, false, 2, {u"Invalid operator ", u"s"}},
        {{u"Property Position x"}, false, 1, {u"Cannot convert 'x' to F32X3"}},
        {{u"VectorPushEnd Points x"}, false, 1, {u"Cannot convert 'x' to F32X3 Vector"}},
    };
    // The cases share the two probes and none may change them: VectorSize logs 0, and "GotoIf
    // Speed ==" jumps, only because the values are still the defaults.
    for (const Case& c : cases)
    {
        // A script of its own for each case, because a wait begun by one text would carry over to
        // the next text of the same script.
        CCommandScript fresh;
        fresh.SetOwner(probe->GetHandle());
        fresh.SetActiveNode(probe->GetHandle());
        fresh.Parse(c.lines);
        ResetLogForTesting();
        log.Clear();
        const bool waiting = fresh.Run();
        log.Pump();
        const std::string name(c.lines[0].begin(), c.lines[0].end());
        EXPECT_EQ(waiting, c.waiting) << name;
        EXPECT_EQ(fresh.GetProgramCounter(), c.counter) << name;
        EXPECT_EQ(Said(log), c.said) << name;
    }
}

TEST_F(CommandScriptTest, PropertyCommandsWriteSlotsAndNotify)
{
    script.SetActiveNode(probe->GetHandle());
    const uint64_t before = probe->position.GetChangeStamp();
    // Position becomes 1,2,3, then y is 7 and z is 3 + 0.5. Count goes from 41 to 42. Points grows
    // to two elements, the push puts 9,9,9 in front to make three, and index 2 is then the last of
    // them.
    Run({u"Property Position 1,2,3", u"Property Position.y 7", u"Property Count 41", u"PropertyAddU32 Count 1",
         u"PropertyAddF32 Position.z 0.5", u"Toggle Visible", u"Property Label 12", u"VectorSize Points 2",
         u"VectorPushBegin Points 9,9,9", u"Property Points[2].x 4", u"Log done"});
    // Only the closing Log speaks, so each command before it succeeded silently.
    EXPECT_EQ(said, std::vector<std::u16string>{u"done"});
    // Only growth is checked, not by how much, since several commands write the property.
    EXPECT_GT(probe->position.GetChangeStamp(), before);
    EXPECT_EQ(probe->position.Get().x, 1.0f);
    EXPECT_EQ(probe->position.Get().y, 7.0f);
    EXPECT_EQ(probe->position.Get().z, 3.5f);
    EXPECT_EQ(probe->count.Get(), 42u);
    EXPECT_TRUE(probe->visible.Get());
    // Stops the test here if the size is wrong, as the next lines index into the vector.
    ASSERT_EQ(probe->points.Get().size(), 3u);
    EXPECT_EQ(probe->points.Get()[0].x, 9.0f);
    EXPECT_EQ(probe->points.Get()[2].x, 4.0f);

    // AddU32 reads the same-named property of another node, wrapping modulo 2^32.
    other->count.Set(0xFFFFFFFFu);
    Run({u"AddU32 Count /B.Whatever"});
    // 42 + 0xFFFFFFFF is 2^32 + 41, which wraps to 41.
    EXPECT_EQ(probe->count.Get(), 41u);

    // PropertyGo with no duration lands on the goal at once; with one it waits at the start.
    other->count.Set(100);
    Run({u"PropertyGo Count /B.Count 0", u"Log landed"});
    EXPECT_EQ(probe->count.Get(), 100u);
    // The log line shows that the script went on in the same run instead of waiting for the next.
    EXPECT_EQ(said, std::vector<std::u16string>{u"landed"});
    probe->count.Set(10);
    EXPECT_TRUE(Run({u"PropertyGo Count /B.Count 2"}));
    EXPECT_EQ(probe->count.Get(), 10u);
}

// A size from a script, the console or a peer once asked for 64 GiB of four floats and ended the
// program: it is capped at the limit, which says so.
TEST_F(CommandScriptTest, VectorSizesStopAtTheLimit)
{
    EXPECT_EQ(GetScriptVectorLimit(), 1u << 20);
    script.SetActiveNode(probe->GetHandle());
    // The limit is set by a free function and not held by the script, so it outlasts this test
    // unless it is put back.
    SetScriptVectorLimit(1000);
    Run({u"VectorSize Points 4294967295", u"Log after"});
    EXPECT_EQ(probe->points.Get().size(), 1000u);
    EXPECT_EQ(log.Count(kLogWarning, u"VectorSize Points 4294967295 passes the limit of 1000 elements: it is capped "
                                     u"there"),
              1u);
    // Only the last line is compared, because the warning is among the captured texts too.
    EXPECT_EQ(said.back(), u"after");
    // Exactly 1000 has to pass without a warning: the limit itself is still allowed.
    Run({u"VectorSize Points 1000", u"VectorSize Points 3"});
    EXPECT_EQ(probe->points.Get().size(), 3u);
    EXPECT_TRUE(said.empty()) << "sizes up to the limit say nothing";
    // Restores the default checked at the top, so that later tests in the same process are not
    // capped at 1000.
    SetScriptVectorLimit(1u << 20);
}

TEST_F(CommandScriptTest, NodeCommandsMoveTheActiveNodeCreateAndDestroy)
{
    // Create /X/Y has to make the missing parent /X as well. Z is relative, so it lands under the
    // active node /A, and its unregistered type does not keep it from being made.
    Run({u"Node /A", u"Create /X/Y Probe", u"Create Z Unknown:Type", u"Node /X/Y", u"Destroy /B"});
    const CHandle& y = FindNodeFrom(CName(u"/X/Y"), true, GetRootNode());
    ASSERT_TRUE(y.IsAlive());
    EXPECT_EQ(script.GetActiveNode(), y);
    // The parent nobody gave a type for comes out as a Group.
    EXPECT_EQ(FindNodeFrom(CName(u"/X"), true, GetRootNode()).As<CNode>()->GetNodeType()->GetName().ToString(),
              u"Group");
    EXPECT_TRUE(FindNodeFrom(CName(u"/A/Z"), true, GetRootNode()).IsAlive());
    EXPECT_FALSE(FindNodeFrom(CName(u"/B"), true, GetRootNode()).IsAlive());

    // NodeScript waits from the owner until its node exists.
    EXPECT_TRUE(Run({u"NodeScript Later", u"Log found"}));
    // Made under the owner /A although the last run left /X/Y active, so the wait ends only if the
    // search starts from the owner.
    Make(u"Probe", u"Later", probe);
    EXPECT_FALSE(Again());
    EXPECT_EQ(said, std::vector<std::u16string>{u"found"});
}

TEST_F(CommandScriptTest, DestroySparesTheOwnerAndItsAncestorsWhileTheScriptRuns)
{
    CNode* inner = Make(u"Probe", u"Inner", probe);
    script.SetOwner(inner->GetHandle());
    script.SetActiveNode(probe->GetHandle());
    // The owner's parent, the owner by its full path, the root, and the owner again relative to
    // the active node /A.
    for (const char16_t* path : {u"/A", u"/A/Inner", u"/", u"./Inner"})
    {
        Run({std::u16string(u"Destroy ") + path, u"Log still"});
        EXPECT_TRUE(inner->GetHandle().IsAlive());
        EXPECT_TRUE(log.Contains(kLogWarning, u"Destroy refused"));
        // A refusal does not stop the script; the next command still runs.
        EXPECT_EQ(said.back(), u"still");
    }
}

TEST_F(CommandScriptTest, SendEventBuildsTheTypedPayload)
{
    struct Case
    {
        std::u16string line;
        std::vector<uint8_t> bytes;
    };
    // Takes the float's bytes as the machine holds them, whereas the integers in the table are
    // written out lowest byte first.
    auto f32 = [](float v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // A text becomes two-byte characters with a two-byte terminator, so "a" takes four bytes and a
    // lone quote only two. Whole numbers take four bytes, and so do those with a decimal point, as
    // floats; true and false take one. A pair is all floats as soon as one half is, and brackets
    // with one or three numbers add nothing. Values follow each other without padding: "false 7
    // +2" is nine bytes.
    const Case cases[] = {
        {u"SendEvent Hit \"a\" (1,2) 3.5 -1 true",
         cat({{'a', 0, 0, 0}, {1, 0, 0, 0, 2, 0, 0, 0}, f32(3.5f), {0xff, 0xff, 0xff, 0xff}, {1}})},
        {u"SendEvent Hit (1,-2)", {1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}},
        {u"SendEvent Hit (1,-2,3)", {}},
        {u"SendEvent Hit (1.5,2)", cat({f32(1.5f), f32(2.0f)})},
        {u"SendEvent Hit (1)", {}},
        {u"SendEvent Hit \"", {0, 0}},
        {u"SendEvent Hit false 7 +2", {0, 7, 0, 0, 0, 2, 0, 0, 0}},
        {u"SendEvent Hit", {}},
    };
    struct Seen
    {
        // The handler's data pointer is the test's vector; the bytes are copied into it so that
        // they can be compared after the event is over.
        static bool On(CEventPayload* event, void* data)
        {
            auto* bytes = static_cast<std::vector<uint8_t>*>(data);
            bytes->assign(event->GetData(), event->GetData() + event->GetDataSize());
            return true;
        }
    };
    std::vector<uint8_t> seen;
    RegisterEventHandler(u"Hit", Seen::On, &seen, nullptr, nullptr);
    for (const Case& c : cases)
    {
        // The marker byte tells an event with an empty payload, which clears it, from a handler
        // that was not called.
        seen.assign(1, 0xAA);
        Run({c.line});
        EXPECT_EQ(seen, c.bytes) << std::string(c.line.begin(), c.line.end());
    }
    // The signed forms carry the active node and plain texts.
    script.SetActiveNode(probe->GetHandle());
    Run({u"SendEventTarget Hit ab"});
    // Without quotes the argument is still sent as text: two characters and the terminator, six
    // bytes.
    EXPECT_EQ(seen, (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));
    // The handler writes to a local vector, so it has to be gone before the test returns.
    UnregisterEventHandler(u"Hit", Seen::On, &seen, nullptr, nullptr);
}

TEST_F(CommandScriptTest, EventWaitsResumeOnTheRunAfterTheirEvent)
{
    EXPECT_TRUE(Run({u"WaitEvent Done", u"Log y"}));
    EXPECT_TRUE(said.empty());
    // A run without the event in between changes nothing; the wait holds.
    EXPECT_TRUE(Again());
    SendEvent(u"Done", nullptr, nullptr);
    // Sending the event does not run the script by itself; the log line appears with this run.
    EXPECT_FALSE(Again());
    EXPECT_EQ(said, std::vector<std::u16string>{u"y"});
    EXPECT_TRUE(script.GetAwaitedEvent().empty());

    // Events are taken only while the script accepts them.
    script.SetAccepting(false);
    EXPECT_TRUE(Run({u"WaitEvent Done", u"Log y"}));
    SendEvent(u"Done", nullptr, nullptr);
    // The event sent while the script was not accepting is lost, not kept: accepting again needs a
    // new one, as the next lines show.
    EXPECT_TRUE(Again());
    script.SetAccepting(true);
    SendEvent(u"Done", nullptr, nullptr);
    EXPECT_FALSE(Again());

    // A target wait ends on its node's event and on one without a target, not on another node's.
    script.SetActiveNode(probe->GetHandle());
    // Parses and begins the same wait three times while the former one is pending; a single
    // matching event must still end it.
    for (int rerun = 0; rerun < 3; ++rerun)
        EXPECT_TRUE(Run({u"WaitEventTarget Hit", u"Log t"}));
    // The second argument is the event's trigger and the third its target, so this one is aimed at
    // /B.
    SendEvent(u"Hit", nullptr, other);
    EXPECT_TRUE(Again());
    SendEvent(u"Hit", nullptr, nullptr);
    EXPECT_FALSE(Again());
    // A trigger wait takes only its node as trigger.
    EXPECT_TRUE(Run({u"WaitEventTrigger Hit", u"Log t"}));
    // Unlike a missing target, a missing trigger does not end the wait.
    SendEvent(u"Hit", nullptr, nullptr);
    EXPECT_TRUE(Again());
    SendEvent(u"Hit", probe, nullptr);
    EXPECT_FALSE(Again());
    EXPECT_EQ(said, std::vector<std::u16string>{u"t"});
}

TEST_F(CommandScriptTest, ANewTextKeepsTheWaitOfTheOldOne)
{
    EXPECT_TRUE(Run({u"Wait 5"}));
    EXPECT_TRUE(Run({u"Log first", u"Log second"}));
    // The five-second wait belongs to the script, not to its text, so the new text runs its first
    // command and is then held back before the second.
    EXPECT_EQ(said, std::vector<std::u16string>{u"first"});
    EXPECT_EQ(script.GetProgramCounter(), 1u);
}

TEST_F(CommandScriptTest, AScriptDestroyedWhileWaitingLeavesNoHandlerBehind)
{
    {
        // The inner scope makes the destructor run while the wait is still pending, ahead of the
        // event below.
        CCommandScript waiting;
        waiting.SetActiveNode(probe->GetHandle());
        waiting.SetAccepting(true);
        waiting.Parse({u"WaitEventTarget Gone"});
        // Several runs of one waiting command, so that a handler added again by each of them would
        // also have to be cleaned up.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(waiting.Run());
    }
    // Under the sanitizer a record left behind would call into the dead script here.
    SendEvent(u"Gone", nullptr, nullptr);
}

TEST_F(CommandScriptTest, AnEndlessLoopStopsAtTheCommandLimitAndGoesOnAtTheNextRun)
{
    script.SetCommandLimit(10);
    // Stopping at the limit returns false, the same as a script that has ended, so only the
    // warning and the counter tell them apart.
    EXPECT_FALSE(Run({u"Log a", u"Goto 0"}));
    EXPECT_EQ(std::count(said.begin(), said.end(), u"a"), 1); // equal lines are logged once
    EXPECT_TRUE(log.Contains(kLogWarning, u"Script stopped after 10 commands in one run"));
    // Two commands to a round make ten after five rounds; the tenth is "Goto 0", so the next run
    // begins at the top.
    EXPECT_EQ(script.GetProgramCounter(), 0u);
}

TEST_F(CommandScriptTest, GotoRandomDrawsFromTheSharedGenerator)
{
    SetRandomSeed(1);
    const uint32_t r = NextRandom();
    // Seeding again winds the generator back, so GotoRandom draws the very number just read into
    // `r`.
    SetRandomSeed(1);
    Run({u"GotoRandom 1 2 3", u"Log one", u"Log two", u"Log three"});
    // With three targets a draw of 30000 gives 1.37, hence index 1 and "two". A draw of 65535
    // gives exactly 3, which the minimum brings back to the last target.
    const size_t index = std::min<size_t>(static_cast<size_t>(static_cast<float>(r * 3.0 / 65535.0)), 2);
    const std::u16string names[] = {u"one", u"two", u"three"};
    // Only the first line is compared, since the script runs on through the Log commands after its
    // target.
    EXPECT_EQ(said.front(), names[index]);
}

TEST_F(CommandScriptTest, TheHolderNodeParsesEachNewText)
{
    auto* holder = Make<CCommandScriptNode>(u"Script", u"Holder");
    ASSERT_NE(holder, nullptr);
    holder->TextProperty().Set(u"Log a\n// c\nLog b\n");
    // Nothing was run: setting the text is enough to parse it. The comment and the final line
    // break add no command.
    EXPECT_EQ(holder->GetScript().GetCommands(), (std::vector<Tokens>{{u"Log", u"a"}, {u"Log", u"b"}}));
    EXPECT_EQ(holder->GetScript().GetOwner(), holder->GetHandle());
}
} // namespace

namespace
{
TEST_F(CommandScriptTest, ACommandThatGivesItsOwnScriptANewTextEndsTheRunOnTheNewText)
{
    // The Property command writes the holder's Text, which parses into the very script that is
    // running it: the command finishes on its own tokens and the run goes on with the new text.
    auto* holder = Make<CCommandScriptNode>(u"Script", u"Holder");
    ASSERT_NE(holder, nullptr);
    // The first command makes the holder its own script's active node, so that the second one
    // writes the holder's Text.
    holder->TextProperty().Set(u"Node /Holder\nProperty Text Log\nLog old");
    ASSERT_EQ(holder->GetScript().GetCommands().size(), 3u);
    // The three old commands are replaced while the second of them is still executing.
    holder->GetScript().Run();
    EXPECT_EQ(holder->TextProperty().Get(), u"Log");
    EXPECT_EQ(holder->GetScript().GetCommands(), (std::vector<Tokens>{{u"Log"}}));
    // Parsing again after the run reuses the commands' storage and gives the same tokens.
    holder->GetScript().ParseLine(u"Property  Text\tx;tail");
    // One command remains, so ParseLine replaces the old text and does not append to it. The
    // double space leaves an empty token, the tab disappears and the tail after ";" is cut.
    EXPECT_EQ(holder->GetScript().GetCommands(), (std::vector<Tokens>{{u"Property", u"", u"Textx"}}));
}
} // namespace
