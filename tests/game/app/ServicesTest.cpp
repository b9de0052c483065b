// Shared services: the tip panel and message box, the system boxes and the window mode around
// them, the game folder, decimal texts, hidden texts, the time drift and the authentication code.
#include "game/app/Services.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/PropertyString.h"
#include "engine/core/Window.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/render/Window.h"
#include "platform/Dialog.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
/// Traces the State values a panel goes through, to see it restart.
class CTracedPanel : public CNode
{
public:
    using CNode::CNode;
    // Records the new State index before the base class handles the change, so the trace keeps the
    // order in which the changes arrived. A panel that was restarted shows kStateDisabled followed
    // by kStateEnabled.
    void OnPropertyChanged(CProperty* property) override
    {
        // The property is matched by address, so a change to any other property of the panel goes
        // to the base class without leaving a trace.
        if (property == &StateProperty())
            states.push_back(StateProperty().GetIndex());
        CNode::OnPropertyChanged(property);
    }
    // Grows over the whole life of the panel and is not cleared between calls. A test that shows a
    // panel twice therefore has to expect both pairs of values.
    std::vector<uint32_t> states;
};

// Factory for the type "Test:Panel". The tests create their panels through the node type table
// like any other node, and this is what makes the cast to CTracedPanel in the helpers hold.
CNode* MakeTracedPanel(const char16_t* name)
{
    return new CTracedPanel(name);
}

// Base fixture: an engine tree with just the node types the services' panels need, and a log
// capture. The services are free functions with state of their own, so that state is reset both
// before and after each test.
class ServicesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: the engine is started first, then the types are registered, because
        // Make can only create nodes of types that are known by then.
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"String", u"", FindEngineNodeFactory(u"String"), false);
        RegisterNodeType(u"Test:Panel", u"", &MakeTracedPanel, false);
        RegisterNodeType(u"Window", u"", &CreateWindowNode, false);
        m_Root = GetRootNode();
        // The services remember the nodes they looked up. Without this reset a test could start
        // with a lookup made in the tree of the test before it.
        ResetServiceNodeLookups();
        ResetServices();
    }

    void TearDown() override
    {
        // Takes out the handler that ServicesBoxTest installs. It is global, so it would otherwise
        // stay in place for later tests.
        SetMessageBoxHandler(nullptr);
        SetMessageBoxAnswer(true);
        ResetServiceNodeLookups();
        ResetServices();
        // The fixture gives up its own handle to the root before the tree is destroyed.
        m_Root.Release();
        DestroyEngineTree();
    }

    // Creates a node at a path below the root. The helpers rely on missing parents being created
    // too: MakeTip never makes "/Tarvion" or "/Tarvion/GUI" itself.
    CHandle Make(const char16_t* type, const char16_t* path)
    {
        return CreateNodeAtPath(CName(type), CName(path), m_Root);
    }

    // Builds the smallest tip that ShowTip accepts: the panel with its Accept and Caption texts.
    // The tree owns the panel, so the returned pointer is good only until the node or one of its
    // parents is deleted.
    CTracedPanel* MakeTip()
    {
        CHandle panel = Make(u"Test:Panel", u"/Tarvion/GUI/Tip");
        Make(u"String", u"/Tarvion/GUI/Tip/Property/Accept");
        Make(u"String", u"/Tarvion/GUI/Tip/Property/Caption");
        return panel.As<CTracedPanel>();
    }

    // Builds the full message box. Accept, Cancel and Caption are String nodes because their Value
    // is read back, while Timer can be a plain Group since only its state matters.
    CTracedPanel* MakeMessageBox()
    {
        CHandle panel = Make(u"Test:Panel", u"/Tarvion/MsgBox");
        Make(u"String", u"/Tarvion/MsgBox/Property/Accept");
        Make(u"String", u"/Tarvion/MsgBox/Property/Cancel");
        Make(u"Group", u"/Tarvion/MsgBox/Property/Timer");
        Make(u"String", u"/Tarvion/MsgBox/Property/Caption");
        return panel.As<CTracedPanel>();
    }

    // The path must exist: StateAt and ValueAt use the result without a null check.
    CNode* At(const char16_t* path) { return FindNodeFrom(CName(path), false, m_Root).As<CNode>(); }
    uint32_t StateAt(const char16_t* path) { return At(path)->GetStateIndex(); }
    // Works only for nodes whose Value is a string property, since the cast is not checked. Here
    // that means the String nodes made by the helpers.
    std::u16string ValueAt(const char16_t* path)
    {
        return static_cast<CPropertyString*>(At(path)->FindProperty(CName(u"Value")).As<CProperty>())->Get();
    }

    // Pumps the capture before it searches, so that lines still on their way are found too.
    bool Logged(const std::u16string& part) const
    {
        m_Log.Pump();
        return m_Log.Contains(part);
    }

    CHandle m_Root;
    CLogCapture m_Log;
};

// ---- Tip panel -----------------------------------------------------------------------------------

TEST_F(ServicesTest, TipWithoutAcceptHidesTheButtonAndShowsTheFormattedText)
{
    // A null accept text means a tip without a button. The arguments go through the format, so
    // "%ls has %d" with "Ivar" and 3 becomes "Ivar has 3".
    CTracedPanel* tip = MakeTip();
    ShowTip(nullptr, u"%ls has %d", u"Ivar", 3);

    EXPECT_EQ(StateAt(u"/Tarvion/GUI/Tip/Property/Accept"), kStateDisabled);
    EXPECT_EQ(ValueAt(u"/Tarvion/GUI/Tip/Property/Caption"), u"Ivar has 3");
    EXPECT_EQ(tip->states, (std::vector<uint32_t>{kStateDisabled, kStateEnabled}));
}

TEST_F(ServicesTest, TipShownTwiceShowsTheSecondTextAndRestartsThePanel)
{
    CTracedPanel* tip = MakeTip();
    ShowTip(u"Go", u"first");
    EXPECT_EQ(StateAt(u"/Tarvion/GUI/Tip/Property/Accept"), kStateEnabled);
    EXPECT_EQ(ValueAt(u"/Tarvion/GUI/Tip/Property/Accept"), u"Go");

    // The second call differs in both text and button, so anything left over from the first tip
    // would show up here.
    ShowTip(nullptr, u"second");
    EXPECT_EQ(ValueAt(u"/Tarvion/GUI/Tip/Property/Caption"), u"second");
    EXPECT_EQ(StateAt(u"/Tarvion/GUI/Tip/Property/Accept"), kStateDisabled);
    // Each ShowTip adds one disabled and enabled pair. The panel is switched off first even though
    // it is already up, which is what restarts it.
    EXPECT_EQ(tip->states, (std::vector<uint32_t>{kStateDisabled, kStateEnabled, kStateDisabled, kStateEnabled}));
}

TEST_F(ServicesTest, ATipTextShowsItsFormatSignsAsTheyStand)
{
    MakeTip();
    // A mod's tip with conversions in it: read as a format it would take arguments never passed.
    ShowTipText(nullptr, u"%s%s%n %ls 100%");
    EXPECT_EQ(ValueAt(u"/Tarvion/GUI/Tip/Property/Caption"), u"%s%s%n %ls 100%");
    // A null text counts as empty and still replaces the caption left by the call above.
    ShowTipText(u"", nullptr);
    EXPECT_EQ(ValueAt(u"/Tarvion/GUI/Tip/Property/Caption"), u"");
}

// Empty and null accept texts differ: null hides the button, while empty shows it with
// kTipCloseEvent as its event.
TEST_F(ServicesTest, EmptyAcceptTextShowsAButtonThatClosesTheTip)
{
    CTracedPanel* tip = MakeTip();
    ShowTip(u"", u"text");
    EXPECT_EQ(StateAt(u"/Tarvion/GUI/Tip/Property/Accept"), kStateEnabled);
    EXPECT_EQ(ValueAt(u"/Tarvion/GUI/Tip/Property/Accept"), kTipCloseEvent);
    // Sent by hand in place of a press on the button. The third recorded state shows that the
    // event reaches the services and switches the panel off.
    SendEvent(kTipCloseEvent, nullptr, nullptr);
    EXPECT_EQ(tip->states, (std::vector<uint32_t>{kStateDisabled, kStateEnabled, kStateDisabled}));
}

TEST_F(ServicesTest, HideTipClosesAShownTipAndNeedsNone)
{
    // Before any tip: nothing to close, nothing looked up, nothing logged.
    HideTip();
    EXPECT_FALSE(Logged(u"/Tarvion/GUI/Tip"));
    CTracedPanel* tip = MakeTip();
    ShowTip(u"", u"text");
    HideTip();
    // The same trace as closing the tip through kTipCloseEvent.
    EXPECT_EQ(tip->states, (std::vector<uint32_t>{kStateDisabled, kStateEnabled, kStateDisabled}));
}

TEST_F(ServicesTest, MissingTipIsLoggedAndFoundOnceItExists)
{
    ShowTip(nullptr, u"lost");
    EXPECT_TRUE(Logged(u"/Tarvion/GUI/Tip"));

    // The failed lookup above must not be remembered, or this tip would never be found.
    CTracedPanel* tip = MakeTip();
    ShowTip(nullptr, u"found");
    EXPECT_EQ(ValueAt(u"/Tarvion/GUI/Tip/Property/Caption"), u"found");
    // Two entries are one disabled and enabled pair, so the lost first tip is not shown belatedly.
    EXPECT_EQ(tip->states.size(), 2u);
}

TEST_F(ServicesTest, ReloadedTipIsLookedUpAgain)
{
    MakeTip();
    ShowTip(nullptr, u"old");
    // Deleting "/Tarvion" takes the tip below it along. The services looked that panel up for
    // "old", so they must notice that it is gone and search the path again.
    CHandle tarvion = FindNodeFrom(CName(u"/Tarvion"), false, m_Root);
    DeleteNode(tarvion);

    CTracedPanel* tip = MakeTip();
    ShowTip(nullptr, u"new");
    EXPECT_EQ(ValueAt(u"/Tarvion/GUI/Tip/Property/Caption"), u"new");
    // The count belongs to the new panel alone, which was shown once.
    EXPECT_EQ(tip->states.size(), 2u);
}

// ---- Message box ---------------------------------------------------------------------------------

TEST_F(ServicesTest, TimedMessageHidesBothButtonsAndEnablesTheTimer)
{
    CTracedPanel* box = MakeMessageBox();
    // "%d%%" with 100 gives "100%", so the message is formatted and not taken as it stands.
    ShowTimedMessage(u"Saved %d%%", 100);

    // A timed message leaves no button to press; the enabled Timer checked below takes their
    // place.
    EXPECT_EQ(StateAt(u"/Tarvion/MsgBox/Property/Accept"), kStateDisabled);
    EXPECT_EQ(StateAt(u"/Tarvion/MsgBox/Property/Cancel"), kStateDisabled);
    EXPECT_EQ(StateAt(u"/Tarvion/MsgBox/Property/Timer"), kStateEnabled);
    EXPECT_EQ(ValueAt(u"/Tarvion/MsgBox/Property/Caption"), u"Saved 100%");
    EXPECT_EQ(box->states, (std::vector<uint32_t>{kStateDisabled, kStateEnabled}));
}

TEST_F(ServicesTest, MessageBoxWithAcceptOnlyHidesCancelAndDisablesTheTimer)
{
    MakeMessageBox();
    // Leaves the Timer enabled on purpose. The check below then proves that ShowGameMessageBox
    // switches it off, and not merely that it was never on.
    ShowTimedMessage(u"before");
    ShowGameMessageBox(u"Game:Lose", nullptr, u"%ls", u"The sea rose");

    EXPECT_EQ(StateAt(u"/Tarvion/MsgBox/Property/Accept"), kStateEnabled);
    // The accept argument is the event the button sends, and it is stored in the button's Value.
    EXPECT_EQ(ValueAt(u"/Tarvion/MsgBox/Property/Accept"), u"Game:Lose");
    EXPECT_EQ(StateAt(u"/Tarvion/MsgBox/Property/Cancel"), kStateDisabled);
    EXPECT_EQ(StateAt(u"/Tarvion/MsgBox/Property/Timer"), kStateDisabled);
    EXPECT_EQ(ValueAt(u"/Tarvion/MsgBox/Property/Caption"), u"The sea rose");
}

TEST_F(ServicesTest, MessageBoxWithBothButtonsSetsBothEvents)
{
    MakeMessageBox();
    ShowGameMessageBox(u"Game:Win:Confirm", u"Game:Win:Cancel", u"Won");
    EXPECT_EQ(ValueAt(u"/Tarvion/MsgBox/Property/Accept"), u"Game:Win:Confirm");
    EXPECT_EQ(ValueAt(u"/Tarvion/MsgBox/Property/Cancel"), u"Game:Win:Cancel");
    EXPECT_EQ(StateAt(u"/Tarvion/MsgBox/Property/Cancel"), kStateEnabled);
}

TEST_F(ServicesTest, MessageBoxMissingAPartShowsNothing)
{
    // Accept, Cancel and Timer are left out, so the box is incomplete although its panel and
    // caption exist.
    CHandle panel = Make(u"Test:Panel", u"/Tarvion/MsgBox");
    Make(u"String", u"/Tarvion/MsgBox/Property/Caption");
    ShowTimedMessage(u"x");
    EXPECT_TRUE(Logged(u"/Tarvion/MsgBox"));
    // An empty trace means that the panel's state was never touched: a box with missing parts is
    // refused as a whole.
    EXPECT_TRUE(panel.As<CTracedPanel>()->states.empty());
}

// ---- System boxes --------------------------------------------------------------------------------

struct BoxSeen
{
    int count = 0;
    std::u16string caption;
    std::u16string text;
    intptr_t owner = 0;
    bool withCancel = false;
    // Stays 99 when no window was known while the box was up, which keeps that case apart from a
    // mode that was really read.
    uint32_t modeWhileUp = 99;
    // The one field that goes the other way: a test sets it beforehand and RecordBox returns it as
    // the user's choice.
    bool answer = true;
};
BoxSeen g_Box;
// Borrowed from the tree. MakeWindow sets it, and both SetUp and TearDown of ServicesBoxTest clear
// it.
CNode* g_WindowNode = nullptr;

// Stands in for the system box. It reads the window mode during the call because the services put
// the old mode back before they return, so a test could not see the change afterwards.
bool RecordBox(const char16_t* caption, const char16_t* text, intptr_t owner, bool withCancel)
{
    ++g_Box.count;
    g_Box.caption = caption;
    g_Box.text = text;
    g_Box.owner = owner;
    g_Box.withCancel = withCancel;
    if (g_WindowNode != nullptr)
        g_Box.modeWhileUp = static_cast<CWindow*>(g_WindowNode)->ModeProperty().GetIndex();
    return g_Box.answer;
}

class ServicesBoxTest : public ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        // The record is global, so counts and answers from an earlier test have to be cleared
        // before the handler goes in.
        g_Box = BoxSeen();
        g_WindowNode = nullptr;
        SetMessageBoxHandler(&RecordBox);
    }
    void TearDown() override
    {
        // Cleared before the base class destroys the tree, so the pointer never outlives its
        // window.
        g_WindowNode = nullptr;
        ServicesTest::TearDown();
    }
    // Puts a window where the services look for it and sets its mode. No update runs, so only the
    // property holds the mode.
    CWindow* MakeWindow(uint32_t mode)
    {
        CWindow* window = Make(u"Window", u"/System/Window").As<CWindow>();
        window->ModeProperty().SetIndex(mode);
        g_WindowNode = window;
        return window;
    }
};

TEST_F(ServicesBoxTest, AskOkCancelStepsAFullScreenWindowOutWhileTheBoxIsUp)
{
    CWindow* window = MakeWindow(WindowModeFullscreen);
    g_Box.answer = true;
    EXPECT_TRUE(AskOkCancel(u"Report?", u"Send it"));

    EXPECT_EQ(g_Box.count, 1);
    // The box has to come up over a window in taskbar mode; the next line checks that full screen
    // is back once it is answered.
    EXPECT_EQ(g_Box.modeWhileUp, WindowModeTaskbar);
    EXPECT_EQ(window->ModeProperty().GetIndex(), WindowModeFullscreen);
    EXPECT_TRUE(g_Box.withCancel);
    EXPECT_EQ(g_Box.caption, u"Report?");
    EXPECT_EQ(g_Box.text, u"Send it");
    // No native window was made (no first update), so the box has no owner.
    EXPECT_EQ(g_Box.owner, -1);
}

TEST_F(ServicesBoxTest, AskOkCancelAnswersCancel)
{
    MakeWindow(WindowModeDesktop);
    g_Box.answer = false;
    EXPECT_FALSE(AskOkCancel(u"c", u"t"));
}

TEST_F(ServicesBoxTest, AskOkCancelWithoutWindowShowsAnUnownedBox)
{
    g_Box.answer = false;
    EXPECT_FALSE(AskOkCancel(u"c", u"t"));
    EXPECT_EQ(g_Box.count, 1);
    // An owner of -1 stands for no owner, both here without a window node and above with a window
    // that has no native one yet.
    EXPECT_EQ(g_Box.owner, -1);
}

TEST_F(ServicesBoxTest, SystemMessageHasOnlyOkAndRestoresTheMode)
{
    // Popup is stepped out of just like full screen, so the switch is not limited to one mode.
    CWindow* window = MakeWindow(WindowModePopup);
    ShowSystemMessage(u"Game Crashed!", u"Press Ok to continue");
    EXPECT_EQ(g_Box.count, 1);
    EXPECT_FALSE(g_Box.withCancel);
    EXPECT_EQ(g_Box.modeWhileUp, WindowModeTaskbar);
    EXPECT_EQ(window->ModeProperty().GetIndex(), WindowModePopup);
}

TEST_F(ServicesBoxTest, SystemMessageBeforeTheWindowExistsIsStillShown)
{
    ShowSystemMessage(u"Error accessing the Documents folder", u"text");
    EXPECT_EQ(g_Box.count, 1);
    EXPECT_EQ(g_Box.owner, -1);
}

TEST_F(ServicesBoxTest, WindowMadeAfterTheFirstBoxIsFound)
{
    // No window exists yet, so this lookup finds nothing. The second call has to look again and
    // not rely on that result.
    AskOkCancel(u"c", u"t");
    CWindow* window = MakeWindow(WindowModeFullscreen);
    AskOkCancel(u"c", u"t");
    // The first box left this at 99, so the value must come from the second one.
    EXPECT_EQ(g_Box.modeWhileUp, WindowModeTaskbar);
    EXPECT_EQ(window->ModeProperty().GetIndex(), WindowModeFullscreen);
}

// ---- Folder --------------------------------------------------------------------------------------

TEST_F(ServicesTest, GameFolderIsBelowDocuments)
{
    const std::u16string& path = GetGameDocumentsPath();
    const std::u16string suffix = u"/Documents/Brevalin Games/Dunmereth";
    // Guards the subtraction below, which would wrap around for a path shorter than the suffix.
    ASSERT_GT(path.size(), suffix.size());
    EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
    // Both calls return a reference to the same string object, not merely equal texts.
    EXPECT_EQ(&GetGameDocumentsPath(), &path);
}

// ---- Decimal text --------------------------------------------------------------------------------

TEST(IntToTextTest, WritesSignedDecimals)
{
    // The edges are zero, a trailing zero digit, and INT64_MIN, whose positive counterpart does
    // not fit into int64_t and so cannot be reached by a plain negation.
    const struct
    {
        int64_t value;
        const char16_t* text;
    } cases[] = {
        {0, u"0"},
        {-120, u"-120"},
        {7, u"7"},
        {10, u"10"},
        {-1, u"-1"},
        {1700000000, u"1700000000"},
        {INT64_MAX, u"9223372036854775807"},
        {INT64_MIN, u"-9223372036854775808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntToText(c.value), c.text) << c.value;
}

// ---- Hidden texts --------------------------------------------------------------------------------

TEST_F(ServicesTest, HiddenTextDecodesBase64UnitsAndTheKey)
{
    ServiceSettings settings;
    // Key units 1 and 2 turn 0x61 and 0x62 both into 0x60. The bytes are then 60 00 60 00, which
    // Base64 writes as "YABgAA==".
    settings.hiddenTextKey = std::u16string{1, 2, 3, 4};
    SetServiceSettings(settings);
    // "ab" with the key: 0x60, 0x60 as little-endian units.
    EXPECT_EQ(DecodeHiddenText(u"YABgAA=="), u"ab");
    EXPECT_EQ(MakeHiddenText(u"ab"), u"YABgAA==");
}

TEST_F(ServicesTest, HiddenTextsRoundTripWithTheEngineKey)
{
    // No key is set here, so the default one is used. The last text has units beyond ASCII, which
    // need both bytes of each unit to survive.
    const std::u16string texts[] = {u"", u"t", u"time.example.org", u"/api/time", u"\u00e9\u4e2d"};
    for (const std::u16string& text : texts)
    {
        std::u16string hidden = MakeHiddenText(text);
        EXPECT_EQ(DecodeHiddenText(hidden), text);
        if (!text.empty())
        {
            // Skipped for the empty text because an empty string is found at position 0 of every
            // string.
            EXPECT_EQ(hidden.find(text), std::u16string::npos);
        }
    }
}

// Damaged input gives the units decoded so far and no error. The last case also shows that padding
// is not needed: "YABgAA" alone already holds the four bytes of "ab".
TEST_F(ServicesTest, BrokenHiddenTextsDecodeWhatIsThere)
{
    ServiceSettings settings;
    settings.hiddenTextKey = std::u16string{1, 2, 3, 4};
    SetServiceSettings(settings);
    EXPECT_EQ(DecodeHiddenText(u""), u"");
    // Three bytes: the odd last one is dropped.
    EXPECT_EQ(DecodeHiddenText(u"YABg"), u"a");
    // Decoding stops at the first unit that is not Base64.
    EXPECT_EQ(DecodeHiddenText(u"YABgAA!!!!"), u"ab");
}

// ---- Time drift ----------------------------------------------------------------------------------

TEST(ParseTimeDriftTest, ReadsTheLeadingNumber)
{
    // An answer without a number succeeds with a drift of 0, while a number outside int32_t fails.
    // 2147483647 is the last one accepted, and 2147483648 is refused rather than clamped.
    const struct
    {
        const char* answer;
        bool ok;
        int32_t drift;
    } cases[] = {
        {"42", true, 42},
        {"42 seconds", true, 42},
        {"", true, 0},
        {"abc", true, 0},
        {"-5", true, -5},
        {"-", true, 0},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases)
    {
        // Starts at a value no case expects, so the failing cases prove that the drift is set to 0
        // and not left alone.
        int32_t drift = 123;
        EXPECT_EQ(ParseTimeDrift(c.answer, drift), c.ok) << c.answer;
        EXPECT_EQ(drift, c.drift) << c.answer;
    }
}

// count and request record what was asked; ok, status and body are the answer to give. The
// defaults describe a successful request with an empty body.
struct PostSeen
{
    int count = 0;
    HttpsPostRequest request;
    bool ok = true;
    long status = 200;
    std::string body;
};
PostSeen g_Post;

// Fills in the answer even when it reports failure, so a caller that ignored the return value
// would be caught using the body.
bool FakePost(const HttpsPostRequest& request, HttpsPostAnswer& answer)
{
    ++g_Post.count;
    g_Post.request = request;
    answer.status = g_Post.status;
    answer.body = g_Post.body;
    return g_Post.ok;
}

// The time as the services see it. It moves only when a test sets it, which makes the request
// field and the codes predictable.
int64_t g_Now = 0;
int64_t FakeClock()
{
    return g_Now;
}

class TimeServiceTest : public ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        g_Post = PostSeen();
        g_Now = 1700000000;
    }
    // Hides host and path with the key in force at the time of the call. The new settings keep the
    // default key, so a test must not set another one before calling this.
    void UseService(const char16_t* host)
    {
        ServiceSettings settings;
        settings.timeServiceHost = MakeHiddenText(host);
        settings.timeServicePath = MakeHiddenText(u"/time");
        settings.clock = &FakeClock;
        settings.poster = &FakePost;
        settings.authTable[0] = 0;
        // Each digit stands for itself and the multiplier is 1, so the authentication code is
        // simply the digit sum of the time.
        for (uint16_t d = 0; d < 10; ++d)
            settings.authTable[d] = d;
        settings.authMultiplier = 1;
        SetServiceSettings(settings);
    }
};

TEST_F(TimeServiceTest, NoHostMakesNoRequest)
{
    UseService(u"");
    // Would give a drift of 30 if a request were made after all.
    g_Post.body = "30";
    EXPECT_EQ(GetTimeDrift(), 0);
    EXPECT_EQ(g_Post.count, 0);
}

TEST_F(TimeServiceTest, AsksWithTheTimeAndKeepsTheDrift)
{
    UseService(u"time.example.org");
    // The line break after the number is ignored, as only the leading number is read.
    g_Post.body = "17\n";
    EXPECT_EQ(GetTimeDrift(), 17);
    EXPECT_EQ(GetKeptTimeDrift(), 17);

    ASSERT_EQ(g_Post.count, 1);
    EXPECT_EQ(g_Post.request.host, u"time.example.org");
    EXPECT_EQ(g_Post.request.path, u"/time");
    EXPECT_EQ(g_Post.request.port, 443);
    EXPECT_TRUE(g_Post.request.shortTimeouts);
    ASSERT_EQ(g_Post.request.fields.size(), 1u);
    EXPECT_EQ(g_Post.request.fields[0].first, u"time");
    // The fake clock's value as decimal text, sent as the only field.
    EXPECT_EQ(g_Post.request.fields[0].second, u"1700000000");
}

TEST_F(TimeServiceTest, UnsoundAnswersGiveNoDrift)
{
    UseService(u"time.example.org");
    g_Post.body = "17";
    // Leaves a kept drift of 17, so the zeros below show that a failed request also clears the old
    // value.
    GetTimeDrift();

    g_Post.ok = false;
    EXPECT_EQ(GetTimeDrift(), 0);
    EXPECT_EQ(GetKeptTimeDrift(), 0);

    g_Post.ok = true;
    g_Post.status = 503;
    // The body starts with a number on purpose: without a check of the status it would be read as
    // a drift of 503.
    g_Post.body = "503 Service Unavailable";
    EXPECT_EQ(GetTimeDrift(), 0);

    g_Post.status = 200;
    // Too large for int32_t, so the parser refuses it although the request itself succeeded.
    g_Post.body = "99999999999";
    EXPECT_EQ(GetTimeDrift(), 0);
    PumpEvents();
    // Makes sure that something was logged; over an empty log the loop below would pass without
    // checking anything.
    EXPECT_FALSE(m_Log.Empty());
    for (const std::u16string& line : m_Log.Texts())
        EXPECT_EQ(line.find(u"example"), std::u16string::npos) << "the hidden host was logged";
}

// ---- Authentication code -------------------------------------------------------------------------

TEST_F(TimeServiceTest, AuthCodeSumsTheDigitsThroughTheTable)
{
    UseService(u"");
    // The digits 1 to 9 and 0 add up to 45.
    g_Now = 1234567890;
    EXPECT_EQ(MakeAuthCode(), u"45");
    EXPECT_EQ(GetLastAuthCode(), u"45");

    // Works on a copy of the current settings, so only the table and the multiplier change and the
    // fake clock stays in place.
    ServiceSettings settings = GetServiceSettings();
    for (uint16_t d = 0; d < 10; ++d)
        settings.authTable[d] = static_cast<uint16_t>(d + 1);
    settings.authMultiplier = 3;
    SetServiceSettings(settings);
    g_Now = 100;
    EXPECT_EQ(MakeAuthCode(), u"12"); // (2 + 1 + 1) x 3
}

TEST_F(TimeServiceTest, AuthCodeWrapsModulo2To32)
{
    UseService(u"");
    ServiceSettings settings = GetServiceSettings();
    for (uint16_t& entry : settings.authTable)
        entry = 0xFFFF;
    // This multiplier is -1 modulo 2^32, so each of the ten digits adds -65535. The sum is
    // -655350, which wraps to 4294311946.
    settings.authMultiplier = 0xFFFFFFFFu;
    SetServiceSettings(settings);
    g_Now = 1234567890;
    uint32_t expected = 0;
    for (int i = 0; i < 10; ++i)
        expected += 0xFFFFu * 0xFFFFFFFFu;
    // IntToText takes an int64_t, so the unsigned sum is written as a positive number.
    EXPECT_EQ(MakeAuthCode(), IntToText(expected));
}

TEST_F(TimeServiceTest, AuthCodeChangesOnlyWithTheSecondAndCountsTheDrift)
{
    UseService(u"time.example.org");
    // The code for 100 is 1 and the code for 101 is 2. The times are picked so that their digit
    // sums differ, since others can share a code.
    g_Now = 100;
    std::u16string first = MakeAuthCode();
    EXPECT_EQ(MakeAuthCode(), first);
    g_Now = 101;
    EXPECT_NE(MakeAuthCode(), first);

    g_Post.body = "-1";
    g_Now = 101;
    // Fetches the drift of -1 and keeps it; MakeAuthCode then adds the kept value to the clock.
    GetTimeDrift();
    EXPECT_EQ(MakeAuthCode(), first); // 101 - 1 = 100
}
} // namespace
