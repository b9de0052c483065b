// The end of a game: the win state's message box and its two answers, the lose state's end report
// (built afresh on each entry, months rounded up) and its confirmation; only clicked buttons
// count. Texts from language files and mods are used as formats only where they are safe.
#include "game/play/StateEnd.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/ui/Control.h"
#include "game/app/Services.h"
#include "game/app/StateGame.h"
#include "game/entity/EntityTypeTable.h"
#include "game/play/StatePlay.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A bare menu state that adds nothing to CState but its id. With it in the tree, a test can tell
// from GetCurrentStateId() that an answer led to the menu, without bringing in the real one.
class CEndMenuState : public CState
{
public:
    using CState::CState;
    int32_t GetStateId() override { return kStateIdMenu; }
};

// Kept at file scope because TestFame is handed over as a plain function and has no fixture to
// read from. Set it before the lose state is entered; SetUp puts it back to 0 for each test.
uint32_t g_Fame = 0;
uint32_t TestFame()
{
    return g_Fame;
}

class StateEndTest : public testing::Test
{
protected:
    // Order matters: node types are registered before the first Make, which creates nodes by type
    // name, and the parent states are made before the play state's four sub-states.
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
        RegisterNodeType(u"State:Game:Play:Region", u"", &CreateStateGamePlayRegionNode, true);
        RegisterNodeType(u"State:Game:Play:Win", u"", &CreateStateGamePlayWinNode, true);
        RegisterNodeType(u"State:Game:Play:Lose", u"", &CreateStateGamePlayLoseNode, true);
        RegisterNodeType(u"State:Menu", u"", [](const char16_t* name) -> CNode* { return new CEndMenuState(name); }, true);
        for (const char16_t* type : {u"Time", u"Bool", u"String"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        RegisterUiControlTypes();
        ClearEntityTypeTable();
        ResetServiceNodeLookups();
        m_Root = GetRootNode();
        Make(u"State:Menu", u"Tarvion/State/Menu");
        Make(u"State:Game", u"Tarvion/State/Game");
        Make(u"State:Game:Play", u"Tarvion/State/Game/State/Play");
        for (const char16_t* name : {u"Time", u"TimeClamped", u"TimeReal"})
            Make(u"Time", (std::u16string(u"Tarvion/State/Game/State/Play/") + name).c_str());
        for (const char16_t* name : {u"Local", u"Region", u"Win", u"Lose"})
            Make((std::u16string(u"State:Game:Play:") + name).c_str(),
                 (std::u16string(u"Tarvion/State/Game/State/Play/State/") + name).c_str());
        // The message box and the lose window's report.
        for (const char16_t* name : {u"Accept", u"Cancel", u"Caption"})
            Make(u"String", (std::u16string(u"Tarvion/MsgBox/Property/") + name).c_str());
        Make(u"Bool", u"Tarvion/MsgBox/Property/Timer");
        Make(u"String", u"Tarvion/GUI/Lose/Property/Resume");
        // No text node exists at these paths yet, so SetText creates each one. A test that sets
        // the same path later changes the value of that node instead of making another.
        SetText(u"Tarvion/Localization/MsgBox/Win", u"Your people prosper. Play on?");
        SetText(u"Tarvion/Localization/EndReport/Fame", u"Fame: %u");
        SetText(u"Tarvion/Localization/EndReport/Time", u"Survived %u months");
        m_Button = static_cast<CUiButton*>(Make(u"Ui:Button", u"Tarvion/GUI/Lose/OK"));
        g_Fame = 0;
        SetEndReportFameSource(&TestFame);
    }

    // Drops what points outside or into the tree first: the fame function, then the fixture's
    // handles and the root. Only then is the tree itself destroyed.
    void TearDown() override
    {
        SetEndReportFameSource(nullptr);
        ResetServiceNodeLookups();
        UnregisterUiControlTypes();
        ClearStateTable();
        m_Nodes.clear();
        m_Root.Release();
        DestroyEngineTree();
        ClearEntityTypeTable();
    }

    // Creates the node below the root, marks it ready and keeps its handle for TearDown. The path
    // has no leading slash here. The result is null if no CNode came out, and the fixture's
    // callers don't check for that.
    CNode* Make(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        if (CNode* made = node.As<CNode>())
            made->SetOwnReady(true);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }

    // Takes a path without the leading slash, as Make does, and adds it only for the lookup. The
    // node must have a string property "Value", since the cast is unchecked.
    void SetText(const char16_t* path, const std::u16string& text)
    {
        CNode* node = FindNodeAtPath((u"/" + std::u16string(path)).c_str()).As<CNode>();
        if (node == nullptr)
            node = Make(u"String", path);
        static_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>())->Set(text);
    }

    // Unlike SetText, this wants the absolute path with its leading slash. A missing node is
    // dereferenced, so it crashes the test instead of failing an expectation.
    static std::u16string Text(const char16_t* path)
    {
        CNode* node = FindNodeAtPath(path).As<CNode>();
        return static_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>())->Get();
    }

    static void Enable(int32_t id) { GetStateTableEntry(id).As<CNode>()->SetState(kStateEnabled); }

    /// The event as a clicked button sends it, and as a key bound to the name would.
    void Click(const char16_t* name)
    {
        // Set before sending, so that the button already carries its control event when the
        // handlers run. This and the sender are all that sets Click apart from Key.
        m_Button->ControlEventProperty().SetIndex(3);
        SendEvent(name, m_Button, nullptr);
    }
    static void Key(const char16_t* name) { SendEvent(name, nullptr, nullptr); }

    static CStateGame* Game() { return GetStateGameNode().As<CStateGame>(); }

    CHandle m_Root;
    std::vector<CHandle> m_Nodes;
    CUiButton* m_Button = nullptr;
};
}

TEST(EndReportText, LocalizedFormatsTakeOneIntegerAndPercentsOnly)
{
    // One 64-bit value serves every conversion in the table, whatever its length modifier. It is
    // passed by pointer, so that null can mean "no argument".
    const int64_t twelve = 12;
    const struct
    {
        const char16_t* format;
        bool withValue;
        const char16_t* shown;
    } cases[] = {
        {u"Fame: %u", true, u"Fame: 12"},
        {u"%5d%% of %%", true, u"   12% of %"},
        {u"Ruhm: %lu", true, u"Ruhm: 12"},
        {u"%-4i|", true, u"12  |"},
        {u"%x", true, u"c"},
        {u"No number", true, u"No number"},
        // Anything else is text as it stands: it could read or write past the one argument.
        {u"%s", true, u"%s"},
        {u"%ls months", true, u"%ls months"},
        {u"%d of %d", true, u"%d of %d"},
        {u"%n", true, u"%n"},
        {u"%*d", true, u"%*d"},
        {u"%1000000d", true, u"%1000000d"},
        {u"%f", true, u"%f"},
        {u"100%", true, u"100%"},
        // The win caption has no argument: a conversion is text, "%%" still a percent.
        {u"Won %d", false, u"Won %d"},
        {u"Won 100%%", false, u"Won 100%"},
    };
    // The limit of 64 is longer than any expected text, so no case here is shortened; the cut is
    // tested separately below.
    for (const auto& c : cases)
        EXPECT_EQ(FormatLocalizedText(c.format, c.withValue ? &twelve : nullptr, 64), c.shown)
            << std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format));
    // The cut applies to both kinds.
    EXPECT_EQ(FormatLocalizedText(u"Fame: %u", &twelve, 4).size(), 4u);
    // A refused format is cut too: 100 letters and the literal "%s" make 102 units, of which 32
    // remain. The line above cuts the formatted "Fame: 12" from 8 units to 4.
    EXPECT_EQ(FormatLocalizedText(std::u16string(100, u'x') + u"%s", &twelve, 32).size(), 32u);
}

TEST(EndReportText, MonthsAreRoundedUpOnTheSpeedsMonth)
{
    // At speed 0 a month has 4320 minutes, so 4320 gives 1 and 4321 gives 2; at speed 1 it has
    // 2880. Zero minutes are zero months. UINT32_MAX / 4320 is about 994205.4, hence 994206;
    // adding 4319 in 32 bits before dividing would wrap and give 0.
    const struct
    {
        uint32_t minutes, speed, months;
    } cases[] = {
        {0, 0, 0}, {1, 0, 1}, {4320, 0, 1}, {4321, 0, 2}, {2880, 1, 1}, {2881, 1, 2}, {1441, 2, 2},
        // Speeds past the highest count as it, never as a month of no minutes.
        {1441, 9, 2}, {UINT32_MAX, 0, 994206},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetEndReportMonths(c.minutes, c.speed), c.months) << c.minutes << " at speed " << c.speed;
}

TEST_F(StateEndTest, TheLoseReportIsBuiltAfreshOnEveryEntryAndOnlyAClickEndsTheGame)
{
    Enable(kStateIdGamePlayLocal);
    // A tool mode other than None, so that the check after losing shows that entering the lose
    // state really cleared it.
    GetStateGamePlayNode().As<CStateGamePlay>()->UserModeProperty().SetIndex(kUserModeSelection);
    g_Fame = 37;
    Game()->SpeedProperty().Set(0);
    // One minute past the 4320 of a month at speed 0, so the report must round up to 2 months.
    Game()->AdvanceClock(4321.0);
    SendEvent(u"Game:Lose", nullptr, nullptr);
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayLose);
    // Four line breaks, the fame line, an empty line, then the time line. The whole text is
    // compared, so anything left over from an earlier entry would show.
    EXPECT_EQ(Text(u"/Tarvion/GUI/Lose/Property/Resume"), u"\n\n\n\nFame: 37\n\nSurvived 2 months");
    EXPECT_EQ(GetStateGamePlayNode().As<CStateGamePlay>()->UserModeProperty().GetIndex(), kUserModeNone);

    // A key bound to the confirmation is not the player's click.
    Key(u"Game:Lose:Confirm");
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayLose);

    // Back to the map and lost again: the report is the new one, not appended to the old.
    Enable(kStateIdGamePlayLocal);
    g_Fame = 0;
    // Neither conversion suits the one integer, so the time line must appear as written, without
    // the month count, while the fame line is still formatted.
    SetText(u"Tarvion/Localization/EndReport/Time", u"%s %n");
    SendEvent(u"Game:Lose", nullptr, nullptr);
    EXPECT_EQ(Text(u"/Tarvion/GUI/Lose/Property/Resume"), u"\n\n\n\nFame: 0\n\n%s %n");

    // The same event name that was ignored from a key above now ends the game, because a clicked
    // button sends it.
    Click(u"Game:Lose:Confirm");
    EXPECT_EQ(GetCurrentStateId(), kStateIdMenu);
}

TEST_F(StateEndTest, WinningOnTheRegionMapAndPlayingOnReturnsThere)
{
    // The conversions make the whole text unfit as a format, so even its "%%" stays doubled. The
    // later caption "Won 100%%" has none and is shown with a single percent sign.
    SetText(u"Tarvion/Localization/MsgBox/Win", u"All %s won %d 100%%");
    Enable(kStateIdGamePlayRegion);
    SendEvent(u"Game:Win", nullptr, nullptr);
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayWin);
    EXPECT_EQ(Text(u"/Tarvion/MsgBox/Property/Caption"), u"All %s won %d 100%%");
    // The box is given the names of the events its two answers stand for; the clicks below send
    // those same names.
    EXPECT_EQ(Text(u"/Tarvion/MsgBox/Property/Accept"), u"Game:Win:Confirm");
    EXPECT_EQ(Text(u"/Tarvion/MsgBox/Property/Cancel"), u"Game:Win:Cancel");

    Key(u"Game:Win:Confirm");
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayWin);
    // A genuine click, but with the other end state's answer: it must neither leave the win state
    // nor close the box.
    Click(u"Game:Lose:Confirm");
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayWin);
    EXPECT_EQ(FindNodeAtPath(u"/Tarvion/MsgBox").As<CNode>()->GetStateIndex(), kStateEnabled);
    Click(u"Game:Win:Confirm");
    // Playing on leads back to the state the win came from, here the region map and not the local
    // one.
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayRegion);
    // Answered, the box goes.
    EXPECT_EQ(FindNodeAtPath(u"/Tarvion/MsgBox").As<CNode>()->GetStateIndex(), kStateDisabled);

    // Won again from the local map, and this time the player leaves for the menu.
    SetText(u"Tarvion/Localization/MsgBox/Win", u"Won 100%%");
    // Enters the win state a second time, from the other map, so the caption has to be built again
    // from the changed text.
    Enable(kStateIdGamePlayLocal);
    SendEvent(u"Game:Win", nullptr, nullptr);
    EXPECT_EQ(Text(u"/Tarvion/MsgBox/Property/Caption"), u"Won 100%");
    Click(u"Game:Win:Cancel");
    EXPECT_EQ(GetCurrentStateId(), kStateIdMenu);
}
