// The menu state: only the shown page's events are heard, and only while the menu runs; the
// first menu after start-up greets once; leaving the main menu flushes the shader cache;
// leaving the options keeps the window's placement; unresolved references are reported.
#include "game/platform/StateMenu.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/render/Window.h"
#include "game/app/StateLoad.h"
#include "game/platform/MenuPages.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MenuStateFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{
// The load page and the save page share this one set: the table in the first test expects these
// names to be heard on both.
const char16_t* const kLoadEvents[] = {u"Menu:UI:Load",   u"Menu:UI:Save",     u"Menu:Game:Load",
                                       u"Menu:Game:Save", u"Menu:Game:Delete", u"Menu:Game:Select",
                                       u"Menu:Game:Action:Default"};
const char16_t* const kModEvents[] = {u"Menu:UI:Mod", u"Menu:UI:Mod:Up", u"Menu:UI:Mod:Publish", u"Menu:Mod:Update"};
const char16_t* const kNewEvents[] = {u"Menu:UI:Map:Region:Move", u"Menu:UI:Map:Landmark"};

// Asks the event system for a listener instead of sending the event, so a subscription can be
// checked without running its handler.
bool Heard(const char16_t* name)
{
    return FindListenedEventName(name) != nullptr;
}

/// A state that is neither the shader loading nor a menu (local play's id).
class CPlainState : public CState
{
public:
    explicit CPlainState(const char16_t* name) : CState(name) {}
    int32_t GetStateId() override { return kStateIdGamePlayLocal; }
};
// Has the plain function form that RegisterNodeType takes, which lets the fixture make this state
// by its type name.
CNode* MakePlainState(const char16_t* name)
{
    return new CPlainState(name);
}

// The handler below is a plain function registered with null arguments, so its count and the node
// it watches live in globals. SetUp resets them for each test.
int g_ConfigurationSaves = 0;
CObject* g_Configuration = nullptr;
// Counts only saves aimed at the configuration node. A File:Save event for another target leaves
// the count alone.
bool CountConfigurationSave(CEventPayload* event, void*)
{
    if (event != nullptr && event->GetTarget() == g_Configuration)
        ++g_ConfigurationSaves;
    return true;
}

// The query is handed over as a plain function pointer, so a test changes its answer through this
// global.
bool g_ModsAutoDisabled = false;
bool ModsAutoDisabled()
{
    return g_ModsAutoDisabled;
}

class StateMenuTest : public CMenuStateFixture
{
protected:
    void SetUp() override
    {
        CMenuStateFixture::SetUp();
        // Must come before the MakeState call for State:Plain below, which looks the type up by
        // this name.
        RegisterNodeType(u"State:Plain", u"", &MakePlainState, true);
        // The process id keeps test processes running side by side out of each other's folder.
        m_Folder = fs::temp_directory_path() / ("StateMenuTest" + std::to_string(::getpid()));
        fs::create_directories(m_Folder);

        // A language file (or a mod's) may hold format marks: they are shown as they stand.
        SetText(u"/Tarvion/Localization/MsgBox/GameWarning", u"Welcome %s %u %%");
        SetText(u"/Tarvion/Localization/MsgBox/ModAutoDisabled", u"Mods off");

        CHandle user = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/User"), m_Root);
        // Made with its file type before the paths below it are created, so that Game and Input
        // land inside a group that can be saved.
        m_Configuration = CreateNode(CName(u"Group:File"), CName(u"Configuration"), user);
        auto* configuration = m_Configuration.As<CGroupFile>();
        // Switched off before the file is named, as the test's configuration is built by hand and
        // not read from disk.
        configuration->AutoLoadProperty().SetBool(false);
        const std::string file = (m_Folder / "Configuration.qor").string();
        configuration->FileProperty().Set(std::u16string(file.begin(), file.end()));
        // Only the group is made, without a Launched node in it. That absence is what makes the
        // menu take the run for the first one.
        CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/User/Configuration/Game"), m_Root);
        CreateNodeAtPath(CName(u"S32x2"), CName(u"/Tarvion/User/Configuration/Input/WindowPosition"), m_Root);
        CreateNodeAtPath(CName(u"S32x2"), CName(u"/Tarvion/User/Configuration/Input/WindowSize"), m_Root);
        // The starting value matters to the window test, whose first two cases expect to read
        // Fullscreen here.
        SetText(u"/Tarvion/User/Configuration/Input/WindowMode", u"Fullscreen");

        m_Shader = MakeState(u"State:LoadShader", u"LoadShader");
        m_Menu = MakeState(u"State:Menu", u"Menu");
        m_Game = MakeState(u"State:Plain", u"Other");
        g_Configuration = m_Configuration.Get();
        g_ConfigurationSaves = 0;
        RegisterEventHandler(u"File:Save", &CountConfigurationSave, nullptr, nullptr, nullptr);
        SetModsAutoDisabledQuery(&ModsAutoDisabled);
        g_ModsAutoDisabled = false;
    }

    void TearDown() override
    {
        // The query and the handler go before the fixture takes the nodes down, so nothing that
        // happens during the teardown reaches this test's globals. The handler is removed with the
        // same arguments it was registered with.
        SetModsAutoDisabledQuery(nullptr);
        UnregisterEventHandler(u"File:Save", &CountConfigurationSave, nullptr, nullptr, nullptr);
        for (CHandle* node : {&m_Shader, &m_Game, &m_Configuration})
            node->Release();
        CMenuStateFixture::TearDown();
        fs::remove_all(m_Folder);
    }

    CHandle m_Shader;
    CHandle m_Game;
    CHandle m_Configuration;
    fs::path m_Folder;
};
} // namespace

TEST_F(StateMenuTest, OnlyTheShownPagesEventsAreHeardWhileTheMenuRuns)
{
    // A page chosen while the menu is off is only a value.
    Menu()->ModeProperty().SetIndex(kMenuModeLoad);
    EXPECT_FALSE(Heard(u"Menu:Game:Load"));
    EXPECT_FALSE(Heard(u"Menu:None"));

    // Entering the menu drops the page chosen beforehand: the mode goes from Load back to None,
    // and only then does the menu start to listen.
    m_Menu.As<CNode>()->SetState(kStateEnabled);
    EXPECT_EQ(Menu()->ModeProperty().GetIndex(), kMenuModeNone);
    EXPECT_TRUE(Heard(u"Menu:None"));

    struct Case
    {
        uint32_t mode;
        bool load, mod, newGame;
    };
    // The pages follow each other without a None between them, so a subscription left over from
    // the previous page would show. Mod stands between Load and Save because those two share their
    // events: Save has to subscribe them anew.
    for (const Case& c : {Case{kMenuModeLoad, true, false, false}, Case{kMenuModeMod, false, true, false},
                          Case{kMenuModeSave, true, false, false}, Case{kMenuModeNew, false, false, true},
                          Case{kMenuModeOption, false, false, false}, Case{kMenuModeNone, false, false, false}})
    {
        SCOPED_TRACE(c.mode);
        Menu()->ModeProperty().SetIndex(c.mode);
        EXPECT_EQ(Menu()->GetAppliedPage(), c.mode);
        for (const char16_t* name : kLoadEvents)
            EXPECT_EQ(Heard(name), c.load);
        for (const char16_t* name : kModEvents)
            EXPECT_EQ(Heard(name), c.mod);
        for (const char16_t* name : kNewEvents)
            EXPECT_EQ(Heard(name), c.newGame);
    }

    // "Menu:None" brings any page back to None; leaving takes every subscription away.
    Menu()->ModeProperty().SetIndex(kMenuModeLoad);
    // The checks follow without pumping the queue, so the page must have changed by the time
    // SendEvent returns.
    SendEvent(u"Menu:None", nullptr, nullptr);
    EXPECT_EQ(Menu()->ModeProperty().GetIndex(), kMenuModeNone);
    EXPECT_FALSE(Heard(u"Menu:Game:Load"));
    Menu()->ModeProperty().SetIndex(kMenuModeMod);
    m_Menu.As<CNode>()->SetState(kStateDisabled);
    EXPECT_EQ(Menu()->ModeProperty().GetIndex(), kMenuModeNone);
    EXPECT_EQ(Menu()->GetAppliedPage(), 0u);
    EXPECT_FALSE(Heard(u"Menu:UI:Mod"));
    EXPECT_FALSE(Heard(u"Menu:None"));
}

TEST_F(StateMenuTest, TheFirstMenuAfterStartUpGreetsOnceAndTellsOfDisabledMods)
{
    // The order is the point: the greeting depends on the menu being entered straight from the
    // shader loading.
    m_Shader.As<CNode>()->SetState(kStateEnabled);
    m_Menu.As<CNode>()->SetState(kStateEnabled);
    EXPECT_TRUE(FindNodeAtPath(u"/Tarvion/User/Configuration/Game/Launched").IsAlive());
    EXPECT_EQ(Text(u"/Tarvion/MsgBox/Property/Caption"), u"Welcome %s %u %%");
    // The answer writes the configuration at once (a run then killed keeps it) and closes the box.
    const CHandle box = FindNodeAtPath(u"/Tarvion/MsgBox");
    ASSERT_TRUE(box.IsAlive());
    EXPECT_EQ(box.As<CNode>()->GetStateIndex(), kStateEnabled);
    // The text of the Accept property doubles as the name of the event that the answer sends, so
    // the test can answer the box without a click.
    const std::u16string answer = Text(u"/Tarvion/MsgBox/Property/Accept");
    EXPECT_EQ(g_ConfigurationSaves, 0) << "written before the answer";
    SendEvent(answer.c_str(), nullptr, nullptr);
    PumpEvents();
    EXPECT_EQ(g_ConfigurationSaves, 1);
    EXPECT_EQ(box.As<CNode>()->GetStateIndex(), kStateDisabled);
    // The same answer again finds the count still at 1, so the first answer must have ended the
    // listening.
    SendEvent(answer.c_str(), nullptr, nullptr);
    PumpEvents();
    EXPECT_EQ(g_ConfigurationSaves, 1) << "answered once";

    // Launched already: no greeting; the mods' box only when the start switched mods off.
    SetText(u"/Tarvion/MsgBox/Property/Caption", u"");
    // False comes first, while the caption is still empty. After the true pass it would hold the
    // mods' text, and an unwritten caption could no longer be told apart.
    for (bool disabled : {false, true})
    {
        g_ModsAutoDisabled = disabled;
        // Going back to the shader loading also switches the menu off, so that the next line is a
        // real entry.
        m_Shader.As<CNode>()->SetState(kStateEnabled);
        m_Menu.As<CNode>()->SetState(kStateEnabled);
        EXPECT_EQ(Text(u"/Tarvion/MsgBox/Property/Caption"), disabled ? u"Mods off" : u"");
    }
    // Entered from any other state the menu shows nothing.
    SetText(u"/Tarvion/MsgBox/Property/Caption", u"");
    // The mods flag is still true from the loop, so an empty caption here can only come from the
    // state the menu was entered from.
    m_Game.As<CNode>()->SetState(kStateEnabled);
    m_Menu.As<CNode>()->SetState(kStateEnabled);
    EXPECT_EQ(Text(u"/Tarvion/MsgBox/Property/Caption"), u"");
}

TEST_F(StateMenuTest, LeavingTheMainMenuFlushesTheShaderCacheAndTheInGameMenuDoesNot)
{
    // Builds a menu below a playing state: Holder, then a State group, then Menu. The place in the
    // tree alone turns the same node type into the in-game menu, as the id check confirms.
    CHandle game = MakeState(u"State:Plain", u"Holder", m_Root);
    CHandle states = CreateNode(CName(u"Group"), CName(u"State"), game);
    CHandle nested = MakeState(u"State:Menu", u"Menu", states);
    ASSERT_EQ(nested.As<CStateMenu>()->GetStateId(), kStateIdMenuInGame);
    nested.As<CNode>()->SetState(kStateEnabled);
    m_Game.As<CNode>()->SetState(kStateEnabled);
    m_Log.Pump();
    EXPECT_FALSE(m_Log.Contains(u"Shader cache : Flushing"));

    m_Menu.As<CNode>()->SetState(kStateEnabled);
    m_Shader.As<CNode>()->SetState(kStateEnabled);
    // Makes sure the main menu was really left before the log is read.
    ASSERT_EQ(m_Menu.As<CNode>()->GetStateIndex(), kStateDisabled);
    m_Log.Pump();
    // Each line is cut to start at the shader cache mark, so whatever the log puts before it
    // doesn't matter. The comparison then demands exactly these four steps in this order.
    const auto texts = m_Log.Texts();
    std::vector<std::u16string> flush;
    for (const std::u16string& text : texts)
        if (text.find(u"Shader cache : ") != std::u16string::npos)
            flush.push_back(text.substr(text.find(u"Shader cache : ")));
    EXPECT_EQ(flush, (std::vector<std::u16string>{u"Shader cache : Flushing", u"Shader cache : Flushed",
                                                  u"Shader cache : Clearing", u"Shader cache : Cleared"}));
    DeleteNode(nested);
    DeleteNode(game);
}

TEST_F(StateMenuTest, LeavingTheOptionsKeepsTheWindowsPlacementAndWritesTheConfiguration)
{
    CHandle system = CreateNodeAtPath(CName(u"Group"), CName(u"/System"), m_Root);
    CHandle windowHandle((new CWindow(u"Window"))->GetHandle());
    auto* window = windowHandle.As<CWindow>();
    // Switched off before it joins the tree, so that the test works on the window's properties
    // without running it.
    window->SetState(kStateDisabled);
    window->SetParent(system);
    window->PositionProperty().Set(S32X2{30, 40});
    window->SizeProperty().Set(U32X2{800, 600});
    m_Menu.As<CNode>()->SetState(kStateEnabled);

    struct Case
    {
        const char16_t* windowMode;
        bool copied;
        const char16_t* configuredMode;
    };
    // Fullscreen leaves the stored placement at 0,0. Desktop copies 30,40 and 800,600 while the
    // stored mode still reads Fullscreen. Hidden copies them too, and the stored mode becomes
    // Desktop.
    for (const Case& c : {Case{u"Fullscreen", false, u"Fullscreen"}, Case{u"Desktop", true, u"Fullscreen"},
                          Case{u"Hidden", true, u"Desktop"}})
    {
        // Six characters is the length of Hidden, the shortest name, so the range stays inside
        // each string. The traces read Fullsc, Deskto and Hidden.
        SCOPED_TRACE(std::string(c.windowMode, c.windowMode + 6));
        // The node exists already, and its value is set back to 0,0 so that a copy made by an
        // earlier case can't pass for this one's.
        CreateNodeAtPath(CName(u"S32x2"), CName(u"/Tarvion/User/Configuration/Input/WindowPosition"), m_Root)
            .As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>()->SetU32X2(0, 0);
        const int saves = g_ConfigurationSaves;
        window->ModeProperty().SetIndex(window->ModeProperty().FindOptionIndex(c.windowMode));
        // Opening the options and returning to None is one full visit, and it must save exactly
        // once, whether or not the placement was copied.
        Menu()->ModeProperty().SetIndex(kMenuModeOption);
        Menu()->ModeProperty().SetIndex(kMenuModeNone);
        EXPECT_EQ(g_ConfigurationSaves, saves + 1);
        EXPECT_EQ(Text(u"/Tarvion/User/Configuration/Input/WindowPosition"), c.copied ? u"30,40" : u"0,0");
        if (c.copied)
            EXPECT_EQ(Text(u"/Tarvion/User/Configuration/Input/WindowSize"), u"800,600");
        EXPECT_EQ(Text(u"/Tarvion/User/Configuration/Input/WindowMode"), c.configuredMode);
    }
    m_Menu.As<CNode>()->SetState(kStateDisabled);
    DeleteNode(windowHandle);
}

TEST_F(StateMenuTest, ReferencesThatNameNothingAreReportedWithARunningNumber)
{
    CHandle tarvion = FindNodeAtPath(u"/Tarvion");
    CHandle broken = CreateNode(CName(u"Link"), CName(u"Broken"), tarvion);
    CHandle fine = CreateNode(CName(u"Link"), CName(u"Fine"), tarvion);
    CHandle empty = CreateNode(CName(u"Link"), CName(u"Empty"), tarvion);
    auto source = [](const CHandle& node) {
        return static_cast<CPropertyReference*>(node.As<CNode>()->FindProperty(CName(u"Source")).As<CProperty>());
    };
    // Three links cover the three outcomes: Broken names a node that doesn't exist, Fine names the
    // Name property of an existing node, and Empty has no reference text at all. Only the first
    // may be reported.
    source(broken)->SetLinkText(u"/Tarvion/Nowhere.Value");
    source(fine)->SetLinkText(u"/Tarvion/Broken.Name");
    // Clears out what building the links may have logged, so that only the two checks below are
    // counted.
    m_Log.Pump();
    m_Log.Clear();
    CStateMenu::CheckDanglingReferences();
    CStateMenu::CheckDanglingReferences();
    m_Log.Pump();
    std::vector<std::u16string> reports;
    for (const auto& line : m_Log.Lines())
        if (line.text.find(u"Node: '/Tarvion/") != std::u16string::npos)
        {
            EXPECT_EQ(line.text.find(u"/Tarvion/Fine'"), std::u16string::npos);
            EXPECT_EQ(line.text.find(u"/Tarvion/Empty'"), std::u16string::npos);
        }
    for (const auto& line : m_Log.Lines())
        if (line.text.find(u"Node: '/Tarvion/Broken' Property: 'Source'") != std::u16string::npos)
        {
            EXPECT_EQ(line.level, kLogInfo);
            // Keeps the text from one character before the closing bracket, which is the last
            // digit of the number: a line with [7] Node gives 7] Node. Two numbers in a row always
            // differ in that digit, even 9 and 10, so the rest of the line can be equal.
            reports.push_back(line.text.substr(line.text.find(u"] Node") - 1));
        }
    // One report from each check: a reference reported once is reported again the next time.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find(u"Node: '/Tarvion/Broken' Property: 'Source' Reference: '/Tarvion/Nowhere.Value'"),
              std::u16string::npos);
    // The number runs on from one check to the next.
    EXPECT_NE(reports[0], reports[1]);
    for (CHandle* node : {&broken, &fine, &empty})
        DeleteNode(*node);
}
