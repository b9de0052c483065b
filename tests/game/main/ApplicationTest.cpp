// The application's quit keys and events, the window watcher, the start-up facts, and one whole
// run of the program (start, shutdown) in a child process.
#include "game/main/Application.h"

#include "engine/main/Engine.h"
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Window.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/render/Window.h"
#include "game/app/State.h"
#include "game/app/StateExit.h"
#include "platform/Clock.h"
#include "platform/CrashGuard.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct ControlCase
{
    const char* label;
    uint32_t device;
    uint32_t code;
    uint32_t modifiers;
    bool pressed;
    bool quits;
};

/// The body of a death test's child: the whole program, in the parent's HOME (passed by name,
/// since the threadsafe child runs the test again under a HOME of its own) and the run folder,
/// with a quit asked for before the main loop, so that it starts and shuts down at once.
[[noreturn]] void RunProgramQuittingAtOnce(const fs::path& program)
{
    setenv("HOME", std::getenv("QOR_APPLICATION_TEST_HOME"), 1);
    fs::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
    OnQuitEvent(nullptr, nullptr);
    std::exit(RunProgram(program.c_str()));
}
}

TEST(ApplicationQuit, OnlyShiftEscapeReleasedSetsTheQuitFlag)
{
    const uint32_t escape = GetKeyCodeOfVirtualKey(0x1B);
    const ControlCase cases[] = {
        {"Shift+Escape released", ControlDeviceKeyboard, escape, ControlModifierShift, false, true},
        {"with Caps Lock on too", ControlDeviceKeyboard, escape, ControlModifierShift | ControlModifierCapsLock, false, true},
        {"Shift+Escape pressed", ControlDeviceKeyboard, escape, ControlModifierShift, true, false},
        {"Escape without Shift", ControlDeviceKeyboard, escape, 0, false, false},
        {"Control+Escape", ControlDeviceKeyboard, escape, ControlModifierControl, false, false},
        {"Shift+another key", ControlDeviceKeyboard, GetKeyCodeOfVirtualKey(0x41), ControlModifierShift, false, false},
        {"a mouse button", ControlDeviceMouse, escape, ControlModifierShift, false, false},
    };
    for (const ControlCase& c : cases)
    {
        ResetApplicationForTesting();
        CControlButtonEvent event(0, c.device, c.code, c.modifiers, c.pressed, 0, 0, 0, 0);
        EXPECT_TRUE(OnControlQuit(&event, nullptr));
        EXPECT_EQ(IsQuitRequested(), c.quits) << c.label;
    }
    // A motion record is too short to be a key and is ignored.
    ResetApplicationForTesting();
    CControlEvent head(0, ControlDeviceKeyboard, ControlKindButton, escape, ControlModifierShift);
    OnControlQuit(&head, nullptr);
    EXPECT_FALSE(IsQuitRequested());
    // A peer's records arrive as plain payloads: read from their bytes, a whole one counts and a
    // cut one is ignored (the sanitizers catch a cast to a record class).
    const CControlButtonEvent release(0, ControlDeviceKeyboard, escape, ControlModifierShift, false, 0, 0, 0, 0);
    for (uint64_t size : {CControlEvent::HeadSize, CControlButtonEvent::RecordSize})
    {
        ResetApplicationForTesting();
        CPostedEvent posted(u"Control");
        posted.WriteBytes(release.GetData(), size);
        OnControlQuit(&posted, nullptr);
        EXPECT_EQ(IsQuitRequested(), size == CControlButtonEvent::RecordSize) << size << " bytes";
    }
    ResetApplicationForTesting();
}

TEST(ApplicationQuit, QuitEventSetsTheFlag)
{
    ResetApplicationForTesting();
    EXPECT_TRUE(OnQuitEvent(nullptr, nullptr));
    EXPECT_TRUE(IsQuitRequested());
    ResetApplicationForTesting();
}

TEST(ApplicationFacts, LowMemoryIsBelowFourGigabytes)
{
    EXPECT_TRUE(IsLowMemory(3.9f));
    EXPECT_FALSE(IsLowMemory(4.0f));
    EXPECT_TRUE(IsLowMemory(0.0f));
}

TEST(ApplicationFacts, StartDateIsYearMonthDayWithHyphens)
{
    std::tm day{};
    day.tm_year = 2024 - 1900;
    day.tm_mon = 2;
    day.tm_mday = 5;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    EXPECT_EQ(FormatStartDate(static_cast<int64_t>(std::mktime(&day))), u"2024-03-05");
}

class WindowWatcherTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ResetApplicationForTesting();
        CancelEvents(nullptr);
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Window", u"", CreateWindowNode, false).Release();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateExitType();
        CHandle system = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
        m_Window = CreateNode(CName(u"Window"), CName(u"Window"), system);
        ASSERT_NE(Window(), nullptr);
        Window()->ModeProperty().SetIndex(WindowModeDesktop);
    }
    void TearDown() override
    {
        CancelEvents(nullptr);
        ClearStateTable();
        m_Window.Release();
        DestroyRootNode();
        DestroyAllNodeTypes();
        ResetApplicationForTesting();
    }
    CWindow* Window() { return m_Window.As<CWindow>(); }

    CHandle m_Window;
};

TEST_F(WindowWatcherTest, TitlesTheWindowAndKeepsWatching)
{
    const size_t before = CountPendingEvents();
    EXPECT_TRUE(OnWindowEvent(nullptr, nullptr));
    EXPECT_EQ(Window()->TitleProperty().Get(), kApplicationVersionText);
    EXPECT_EQ(CountPendingEvents(), before + 1);
    // The title is written once: a title set later by the game stays.
    Window()->TitleProperty().Set(u"Other");
    OnWindowEvent(nullptr, nullptr);
    EXPECT_EQ(Window()->TitleProperty().Get(), u"Other");
}

TEST_F(WindowWatcherTest, AWindowLostAndBackIsTitledAgain)
{
    OnWindowEvent(nullptr, nullptr);
    CHandle window = m_Window;
    m_Window.Release();
    DeleteNode(window);
    OnWindowEvent(nullptr, nullptr);
    m_Window = CreateNode(CName(u"Window"), CName(u"Window"), FindNodeFrom(CName(u"/System"), false, GetRootNode()));
    Window()->TitleProperty().Set(u"Fresh");
    OnWindowEvent(nullptr, nullptr);
    EXPECT_EQ(Window()->TitleProperty().Get(), kApplicationVersionText);
}

TEST_F(WindowWatcherTest, AHiddenWindowWithoutExitStateKeepsPolling)
{
    Window()->ModeProperty().SetIndex(WindowModeHidden);
    const size_t before = CountPendingEvents();
    OnWindowEvent(nullptr, nullptr);
    EXPECT_EQ(CountPendingEvents(), before + 1);
}

TEST_F(WindowWatcherTest, AHiddenWindowEnablesTheExitStateOnceAndStopsWatching)
{
    CHandle exitState = CreateNode(CName(u"State:Exit"), CName(u"Exit"), GetRootNode());
    ASSERT_TRUE(exitState.IsAlive());
    exitState.As<CNode>()->SetState(kStateDisabled);
    ASSERT_EQ(GetStateTableEntry(kStateIdExit), exitState);

    OnWindowEvent(nullptr, nullptr);
    EXPECT_EQ(exitState.As<CNode>()->GetStateIndex(), kStateDisabled);

    Window()->ModeProperty().SetIndex(WindowModeHidden);
    const size_t before = CountPendingEvents();
    OnWindowEvent(nullptr, nullptr);
    EXPECT_EQ(exitState.As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(CountPendingEvents(), before);
}

// The whole program once, in a child process: a quit asked for before the main loop runs no
// frame but the full start-up and shutdown, and the log holds the start-up lines.
TEST(ApplicationRun, QuitBeforeTheLoopStartsAndStopsCleanly)
{
    const fs::path program = SourceTree() / "build" / "no-such-program";
    const fs::path home = std::getenv("HOME");
    // The threadsafe child runs this body again from the start under a HOME of its own: it keeps
    // the parent's value, which it inherited.
    setenv("QOR_APPLICATION_TEST_HOME", home.c_str(), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        RunProgramQuittingAtOnce(program),
        testing::ExitedWithCode(0), "");
    const std::string log = ReadUtf16AsAscii(home / "Documents" / "Brevalin Games" / "Dunmereth" / "Log.txt");
    EXPECT_NE(log.find("Dunmereth.1.0.3.19"), std::string::npos) << log;
    EXPECT_NE(log.find("Time Drift: 0"), std::string::npos);
    EXPECT_NE(log.find("WorkPath: "), std::string::npos);
    EXPECT_NE(log.find("Physical memory available "), std::string::npos);
    EXPECT_NE(log.find("CPU Hardware threads"), std::string::npos);
}

// A crash ends the process with a non-zero code after writing the dump and a marker; the next
// start logs the crash once (its report waits for the user settings, which a quit at once never
// loads).
TEST(ApplicationRun, ACrashIsReportedAtTheNextStart)
{
    const fs::path program = SourceTree() / "build" / "no-such-program";
    const fs::path home = std::getenv("HOME");
    setenv("QOR_APPLICATION_TEST_HOME", home.c_str(), 0);
    const fs::path user = fs::path(std::getenv("QOR_APPLICATION_TEST_HOME")) / "Documents" / "Brevalin Games" / "Dunmereth";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child runs this body again under a HOME of its own: the parent's comes by name.
            const fs::path parentUser = fs::path(std::getenv("QOR_APPLICATION_TEST_HOME")) / "Documents" /
                                        "Brevalin Games" / "Dunmereth";
            fs::create_directories(parentUser);
            InstallCrashGuard(parentUser.u16string().c_str());
            std::raise(SIGSEGV);
        },
        testing::ExitedWithCode(128 + SIGSEGV), "");
    EXPECT_TRUE(fs::exists(user / "Tarvion.dmp"));

    EXPECT_EXIT(
        RunProgramQuittingAtOnce(program),
        testing::ExitedWithCode(0), "");
    const std::string log = ReadUtf16AsAscii(user / "Log.txt");
    EXPECT_NE(log.find("Exception code 11 - SIGSEGV"), std::string::npos) << log;
    PreviousCrash crash;
    EXPECT_FALSE(TakePreviousCrash(user.u16string().c_str(), crash));
}

TEST(ApplicationOptions, TheCommandLine)
{
    struct Case
    {
        std::vector<const char*> arguments;
        bool understood;
        bool help;
        bool version;
        bool messageBoxes;
        const char* unknown;
    };
    const Case cases[] = {
        {{}, true, false, false, true, ""},
        {{"--help"}, true, true, false, true, ""},
        {{"-h"}, true, true, false, true, ""},
        {{"--version"}, true, false, true, true, ""},
        {{"--no-message-box"}, true, false, false, false, ""},
        {{"--no-message-box", "--frobnicate", "--help"}, false, false, false, false, "--frobnicate"},
        {{"file.sav"}, false, false, false, true, "file.sav"},
    };
    for (const Case& c : cases)
    {
        std::vector<const char*> argv = {"dunmereth"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        CProgramOptions options;
        EXPECT_EQ(ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), options), c.understood);
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
        EXPECT_EQ(options.messageBoxes, c.messageBoxes);
        EXPECT_EQ(options.unknown, c.unknown);
    }
    EXPECT_NE(GetProgramUsage().find("Shift+Escape"), std::string::npos);
}

TEST(ApplicationOptions, HelpAndVersionPrintAndEndAnUnknownArgumentEndsWithTwo)
{
    char program[] = "dunmereth";
    char help[] = "--help";
    char version[] = "--version";
    char unknown[] = "--frobnicate";
    char* helpArgv[] = {program, help, nullptr};
    char* versionArgv[] = {program, version, nullptr};
    char* unknownArgv[] = {program, unknown, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunProgramMain(2, helpArgv), kExitNormal);
    EXPECT_EQ(RunProgramMain(2, versionArgv), kExitNormal);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Usage: dunmereth"), std::string::npos);
    EXPECT_NE(printed.find("Dunmereth.1.0.3.19\n"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunProgramMain(2, unknownArgv), kExitUsage);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("unknown argument '--frobnicate'"), std::string::npos);
    EXPECT_NE(said.find("Usage: dunmereth"), std::string::npos);
}
