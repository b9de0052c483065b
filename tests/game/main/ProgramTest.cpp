// The real program as a player meets it: started under a virtual display of its own (xvfb-run)
// with a fresh HOME, a copy of the game's data and a bounded time. How it ends (close button,
// Shift+Escape, SIGTERM), how a start that cannot go on ends, damaged and old configurations, a
// second copy, the log of a crashed run, a kill during the configuration's install, and the
// message box as a real X window.
#include "tests/support/ChildProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would rename gtest's own names.
#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

/// Long enough for a sanitized build on a busy machine; a hang fails well before ctest's limit.
constexpr std::chrono::seconds kStartLimit{120};
constexpr std::chrono::seconds kEndLimit{120};

std::string Utf16(const std::string& ascii)
{
    std::string bytes = "\xFF\xFE";
    for (char c : ascii)
    {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

std::string Marker(uint32_t version)
{
    return std::string{char(version & 0xFF), char((version >> 8) & 0xFF), char((version >> 16) & 0xFF), char(version >> 24)};
}

/// One start of the program in its fresh HOME; with a display, on a virtual server of its own.
class CProgramRun : public CChildProgram
{
public:
    CProgramRun(const fs::path& program, const fs::path& home, const fs::path& output, bool display,
                const std::vector<std::string>& options = {"--no-message-box"})
        : CChildProgram(program, options, home, output, display, home)
    {
    }

    /// Signals the program once it has started.
    void Signal(int signal) { ASSERT_TRUE(CChildProgram::Signal(signal, kStartLimit)); }
};

/// What a window manager sends when the close button is pressed: WM_DELETE_WINDOW.
bool PressCloseButton(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

/// A copy of the game's data and a link to the program in a fresh folder below HOME: each test
/// may damage its own files.
class ProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = fs::path(std::getenv("HOME")) / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_Root);
        fs::create_directories(m_Root / "home");
        fs::create_directories(m_Root / "tree");
        fs::copy(SourceTree() / "data", m_Root / "tree" / "data", fs::copy_options::recursive);
        fs::create_directories(m_Root / "tree" / "bin");
        // The program finds the data folder above the path it was started by, which is the link's.
        fs::create_symlink(QOR_PROGRAM_PATH, m_Root / "tree" / "bin" / "dunmereth");
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_Root, error);
    }

    fs::path Program() const { return m_Root / "tree" / "bin" / "dunmereth"; }
    fs::path Home() const { return m_Root / "home"; }
    fs::path Output() const { return m_Root / "output.txt"; }
    fs::path UserFolder() const { return Home() / "Documents" / "Brevalin Games" / "Dunmereth"; }
    fs::path GameData() const { return m_Root / "tree" / "data" / "Tarvion" / "Data" / "Tarvion"; }
    fs::path DefaultConfiguration() const { return GameData() / "User" / "Configuration.qor"; }
    std::string Log() const { return ReadUtf16AsAscii(UserFolder() / "Log.txt"); }

    bool ReachesLoading(CProgramRun& run)
    {
        int code = 0;
        const bool reached = WaitFor(
            [&] { return Log().find("State:Load entered") != std::string::npos || run.Wait(std::chrono::seconds(0), code); },
            kStartLimit);
        return reached && Log().find("State:Load entered") != std::string::npos;
    }

    /// Ends a run with SIGTERM and checks the clean end.
    void EndCleanly(CProgramRun& run)
    {
        run.Signal(SIGTERM);
        int code = -1;
        ASSERT_TRUE(run.Wait(kEndLimit, code));
        EXPECT_EQ(code, 0) << ReadFileBytes(Output());
        EXPECT_NE(Log().find("] Dunmereth stopped\n"), std::string::npos);
    }

    fs::path m_Root;
};
}

// ---- Ending the program ------------------------------------------------------------------------

TEST_F(ProgramTest, CloseButtonShiftEscapeAndSigtermEndWithTheFullShutdown)
{
    const bool haveXdotool = std::system("command -v xdotool >/dev/null 2>&1") == 0;
    ASSERT_TRUE(haveXdotool) << "xdotool is missing (scripts/deps installs it)";
    struct Case
    {
        const char* label;
        std::function<void(CProgramRun&, unsigned long window)> end;
    };
    const Case cases[] = {
        {"close button", [](CProgramRun&, unsigned long window) { EXPECT_TRUE(PressCloseButton(window)); }},
        {"Shift+Escape",
         [](CProgramRun&, unsigned long window) {
             const std::string id = std::to_string(window);
             RunCommand("xdotool windowfocus --sync " + id + " mousemove --window " + id + " 100 100 keydown shift sleep 0.2 key Escape sleep 0.2 keyup shift");
         }},
        {"SIGTERM", [](CProgramRun& run, unsigned long) { run.Signal(SIGTERM); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove_all(Home());
        CProgramRun run(Program(), Home(), Output(), true);
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(ReachesLoading(run)) << ReadFileBytes(Output());
        unsigned long window = 0;
        ASSERT_TRUE(WaitFor([&] { return (window = run.FindWindow()) != 0; }, kStartLimit));
        // The window opens whole and centred on the 1280x1024 screen.
        const std::string geometry = RunCommand("xdotool getwindowgeometry " + std::to_string(window));
        EXPECT_NE(geometry.find("Position: 0,152"), std::string::npos) << geometry;
        c.end(run, window);
        int code = -1;
        ASSERT_TRUE(run.Wait(kEndLimit, code)) << Log();
        EXPECT_EQ(code, 0) << ReadFileBytes(Output());
        const std::string log = Log();
        EXPECT_EQ(log.substr(log.size() - std::strlen("Dunmereth stopped\n")), "Dunmereth stopped\n") << log;
    }
}

TEST_F(ProgramTest, QuitTypedInTheConsoleEndsTheProgramWithCodeZero)
{
    const bool haveXdotool = std::system("command -v xdotool >/dev/null 2>&1") == 0;
    ASSERT_TRUE(haveXdotool) << "xdotool is missing (scripts/deps installs it)";
    CProgramRun run(Program(), Home(), Output(), true);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(ReachesLoading(run)) << ReadFileBytes(Output());
    unsigned long window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = run.FindWindow()) != 0; }, kStartLimit));
    const std::string id = std::to_string(window);
    RunCommand("xdotool windowfocus --sync " + id + " mousemove --window " + id +
               " 100 100 key F1 sleep 0.5 type --delay 100 Quit");
    RunCommand("xdotool key --window " + id + " Return");
    int code = -1;
    ASSERT_TRUE(run.Wait(kEndLimit, code)) << Log();
    EXPECT_EQ(code, 0) << ReadFileBytes(Output());
    const std::string log = Log();
    EXPECT_EQ(log.substr(log.size() - std::strlen("Dunmereth stopped\n")), "Dunmereth stopped\n") << log;
}

// ---- Starts that cannot go on ------------------------------------------------------------------

TEST_F(ProgramTest, AStartThatCannotGoOnSaysWhyAndExitsNonZero)
{
    struct Case
    {
        const char* label;
        std::function<void()> damage;
        bool display;
        bool linked; // false: started from a folder with no data above it
        const char* said;
    };
    const Case cases[] = {
        {"no display", [] {}, false, true, "No display could be opened: no display is set"},
        {"damaged System.qor",
         [&] { WriteFileBytes(m_Root / "tree" / "data" / "Qor" / "Data" / "System" / "System.qor", Utf16("Window:\n{\n Name:\"W")); },
         true, true, "System/System.qor could not be read"},
        {"missing Tarvion.qor", [&] { fs::remove(GameData() / "Tarvion.qor"); }, true, true, "Tarvion/Tarvion.qor is missing"},
        {"missing Loading.qor", [&] { fs::remove(GameData() / "Loading" / "Loading.qor"); }, true, true, "Loading/Loading.qor is missing"},
        {"missing Font.qor", [&] { fs::remove(GameData() / "Font" / "Font.qor"); }, true, true, "Font/Font.qor is missing"},
        {"damaged State/Load.qor", [&] { WriteFileBytes(GameData() / "State" / "Load.qor", Utf16("State/Load:\n{\n Name:\"L")); },
         true, true, "State/Load.qor could not be read"},
        {"missing data folder", [] {}, true, false, "The game's data folder is missing"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove_all(m_Root / "tree" / "data");
        fs::copy(SourceTree() / "data", m_Root / "tree" / "data", fs::copy_options::recursive);
        fs::remove_all(Home());
        fs::remove(Output());
        c.damage();
        fs::path program = Program();
        if (!c.linked)
        {
            program = m_Root / "lone" / "dunmereth";
            fs::create_directories(program.parent_path());
            if (!fs::exists(program))
                fs::create_symlink(QOR_PROGRAM_PATH, program);
        }
        CProgramRun run(program, Home(), Output(), c.display);
        int code = 0;
        ASSERT_TRUE(run.Wait(kEndLimit, code)) << ReadFileBytes(Output());
        EXPECT_EQ(code, 1);
        const std::string said = ReadFileBytes(Output());
        EXPECT_NE(said.find("[message box] Dunmereth cannot start: "), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// ---- Where the user's folder is ---------------------------------------------------------------

// HOME may be missing (a service, "env -i"): the Documents folder then comes from
// XDG_DOCUMENTS_DIR or the password database, and from the desktop's user-dirs.dirs when HOME is
// set. Nothing lands in the working folder or beside the game's data.
TEST_F(ProgramTest, TheUserFolderIsFoundWithoutHomeAndThroughTheDesktopsUserDirs)
{
    struct Case
    {
        const char* label;
        std::function<std::vector<std::string>()> environment;
        fs::path documents;
    };
    const fs::path elsewhere = m_Root / "elsewhere";
    const Case cases[] = {
        {"no HOME, XDG_DOCUMENTS_DIR", [&] { return std::vector<std::string>{"-u", "HOME", "XDG_DOCUMENTS_DIR=" + elsewhere.string()}; },
         elsewhere},
        {"user-dirs.dirs",
         [&] {
             WriteFileBytes(Home() / ".config" / "user-dirs.dirs", "# xdg-user-dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
             return std::vector<std::string>{};
         },
         Home() / "Docs"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove_all(Home());
        fs::remove_all(elsewhere);
        fs::create_directories(Home());
        std::vector<std::string> arguments = c.environment();
        // Without HOME the GL driver would keep its shader cache in the real home.
        arguments.push_back("MESA_SHADER_CACHE_DISABLE=true");
        arguments.push_back(Program().string());
        arguments.push_back("--no-message-box");
        CProgramRun run("/usr/bin/env", Home(), Output(), true, arguments);
        const fs::path log = c.documents / "Brevalin Games" / "Dunmereth" / "Log.txt";
        ASSERT_TRUE(WaitFor([&] { return ReadUtf16AsAscii(log).find("State:Load entered") != std::string::npos; }, kStartLimit))
            << ReadFileBytes(Output());
        EXPECT_TRUE(fs::exists(log.parent_path() / "Dunmereth.lock"));
        EXPECT_FALSE(fs::exists(Home() / "Brevalin Games"));
        EXPECT_FALSE(fs::exists(m_Root / "tree" / "data" / "Qor" / "Bin" / "x64" / "Brevalin Games"));
        EXPECT_FALSE(fs::exists(UserFolder()));
        run.Signal(SIGTERM);
        int code = -1;
        ASSERT_TRUE(run.Wait(kEndLimit, code));
        EXPECT_EQ(code, 0) << ReadFileBytes(Output());
        EXPECT_NE(ReadUtf16AsAscii(log).find("] Dunmereth stopped\n"), std::string::npos);
    }
}

// A user without HOME and without an entry in the password database: the box says what is missing
// and nothing is written anywhere. Changing to such a user needs root.
TEST_F(ProgramTest, WithNoHomeToBeHadTheStartSaysWhatIsMissingAndWritesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start the program as a user the password database does not know";
    // That user must reach the program below this test program's private HOME, and may write in
    // the folder it is started from, where the log once went without a home.
    const fs::path testHome = std::getenv("HOME");
    const fs::perms kept = fs::status(testHome).permissions();
    fs::permissions(testHome, kept | fs::perms::others_exec);
    fs::permissions(Home(), fs::perms::all);
    CProgramRun run("/usr/bin/setpriv", Home(), Output(), true,
                    {"--reuid=54321", "--regid=54321", "--clear-groups", "/usr/bin/env", "-u", "HOME",
                     "MESA_SHADER_CACHE_DISABLE=true", Program().string(), "--no-message-box"});
    int code = 0;
    const bool ended = run.Wait(kEndLimit, code);
    fs::permissions(testHome, kept);
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, 1);
    const std::string said = ReadFileBytes(Output());
    EXPECT_NE(said.find("[message box] Dunmereth cannot start: Dunmereth has no folder to keep its settings and log in: "
                        "HOME is not set, XDG_DOCUMENTS_DIR is not set and the password database has no home folder "
                        "for user id 54321."),
              std::string::npos)
        << said;
    EXPECT_EQ(RunCommand("find " + m_Root.string() + " -user 54321"), "") << "the program wrote files";
}

TEST_F(ProgramTest, AUserFolderThatCannotBeMadeIsNamedWithTheReason)
{
    struct Case
    {
        const char* label;
        std::function<void()> block;
        bool dropRootsOverride;
        std::string said;
    };
    const fs::path documents = Home() / "Documents";
    const Case cases[] = {
        {"read-only Documents",
         [&] {
             fs::create_directories(documents);
             fs::permissions(documents, fs::perms::owner_read | fs::perms::owner_exec);
         },
         true, "cannot create the folder " + (documents / "Brevalin Games").string() + ": Permission denied."},
        {"a file where a folder goes", [&] { WriteFileBytes(documents / "Brevalin Games", "not a folder"); }, false,
         "cannot create the folder " + UserFolder().string() + ": " + (documents / "Brevalin Games").string() +
             " is a file, not a folder."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::error_code error;
        fs::permissions(documents, fs::perms::owner_all, error);
        fs::remove_all(Home());
        fs::create_directories(Home());
        c.block();
        std::vector<std::string> arguments = {Program().string(), "--no-message-box"};
        fs::path program = Program();
        if (c.dropRootsOverride && ::geteuid() == 0)
        {
            // Root writes into any folder; without these capabilities it meets the permissions.
            program = "/usr/bin/setpriv";
            arguments.insert(arguments.begin(), "--bounding-set=-dac_override,-dac_read_search");
        }
        else
        {
            arguments.erase(arguments.begin());
        }
        CProgramRun run(program, Home(), Output(), true, arguments);
        int code = 0;
        ASSERT_TRUE(run.Wait(kEndLimit, code)) << ReadFileBytes(Output());
        EXPECT_EQ(code, 1);
        const std::string said = ReadFileBytes(Output());
        EXPECT_NE(said.find("[message box] Error accessing the Documents folder: "), std::string::npos) << said;
        EXPECT_NE(said.find("The system says: " + c.said), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(UserFolder()));
        fs::permissions(documents, fs::perms::owner_all, error);
    }
}

// ---- The user's configuration ----------------------------------------------------------------

TEST_F(ProgramTest, AConfigurationThatFailsToLoadIsKeptAndTheDefaultInstalled)
{
    const std::string defaultBytes = ReadFileBytes(DefaultConfiguration());
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "Group:\n{\n";
    struct Case
    {
        const char* label;
        std::string bytes;
    };
    const Case cases[] = {
        {"truncated", defaultBytes.substr(0, defaultBytes.size() / 2)},
        {"empty", ""},
        {"garbage", std::string("\x01\x7f\xfe garbage \x00\x00\xff", 14)},
        {"saved as UTF-8", "Group:\n{\n\tName:\"Game\"\n}\n"},
        {"nested too deep", Utf16(deep)},
        {"including itself", Utf16("Group/File:\n{\n\tName:\"Again\"\n\tFile:\"Configuration.qor\"\n}\n")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove_all(Home());
        fs::remove(Output());
        WriteFileBytes(UserFolder() / "Configuration.version", Marker(56));
        WriteFileBytes(UserFolder() / "User" / "Configuration.qor", c.bytes);
        CProgramRun run(Program(), Home(), Output(), true);
        ASSERT_TRUE(ReachesLoading(run)) << ReadFileBytes(Output()) << Log();
        EXPECT_EQ(ReadFileBytes(UserFolder() / "User" / "Configuration.qor"), defaultBytes);
        EXPECT_EQ(ReadFileBytes(UserFolder() / "User" / "Configuration.qor.damaged"), c.bytes);
        EXPECT_NE(ReadFileBytes(Output()).find("[message box] Your settings could not be read: "), std::string::npos);
        EndCleanly(run);
    }
}

TEST_F(ProgramTest, AVersionChangeKeepsTheOldSettingsAsAFile)
{
    const std::string mine = Utf16("Group:\n{\n\tName:\"Game\"\n}\n");
    WriteFileBytes(UserFolder() / "Configuration.version", Marker(55));
    WriteFileBytes(UserFolder() / "User" / "Configuration.qor", mine);
    CProgramRun run(Program(), Home(), Output(), true);
    ASSERT_TRUE(ReachesLoading(run)) << ReadFileBytes(Output());
    EXPECT_EQ(ReadFileBytes(UserFolder() / "User" / "Configuration.qor.v55"), mine);
    EXPECT_EQ(ReadFileBytes(UserFolder() / "User" / "Configuration.qor"), ReadFileBytes(DefaultConfiguration()));
    EXPECT_EQ(ReadFileBytes(UserFolder() / "Configuration.version"), Marker(56));
    EndCleanly(run);
}

// A kill while the default is being copied never leaves a part of a file in the player's place,
// and the next start recovers with the player's file kept.
TEST_F(ProgramTest, AKillDuringTheInstallLosesNoPlayerFile)
{
    const std::string normal = ReadFileBytes(DefaultConfiguration());
    const std::string mine = Utf16("Group:\n{\n\tName:\"Mine\"\n}\n");
    // The default comes through a pipe that gives half of it and then nothing more, so the copy is
    // still under way whenever the kill lands, however fast the machine.
    fs::remove(DefaultConfiguration());
    ASSERT_EQ(::mkfifo(DefaultConfiguration().c_str(), 0600), 0);
    const int source = ::open(DefaultConfiguration().c_str(), O_RDWR);
    ASSERT_GE(source, 0);
    const std::string half = normal.substr(0, normal.size() / 2);
    ASSERT_EQ(::write(source, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    WriteFileBytes(UserFolder() / "Configuration.version", Marker(55));
    WriteFileBytes(UserFolder() / "User" / "Configuration.qor", mine);
    {
        CProgramRun run(Program(), Home(), Output(), true);
        const bool copying = WaitFor([&] { return fs::exists(UserFolder() / "User" / "Configuration.qor.tmp"); }, kStartLimit);
        run.Signal(SIGKILL);
        int code = 0;
        const bool ended = run.Wait(kEndLimit, code);
        ::close(source);
        ASSERT_TRUE(copying);
        ASSERT_TRUE(ended);
        EXPECT_EQ(code, 128 + SIGKILL) << "the copy ended before the kill";
    }
    // Never a part of a file where the player's was.
    const fs::path user = UserFolder() / "User" / "Configuration.qor";
    if (fs::exists(user))
    {
        EXPECT_EQ(ReadFileBytes(user), mine);
    }
    EXPECT_EQ(ReadFileBytes(UserFolder() / "User" / "Configuration.qor.v55"), mine);

    fs::remove(DefaultConfiguration());
    WriteFileBytes(DefaultConfiguration(), normal);
    CProgramRun again(Program(), Home(), Output(), true);
    ASSERT_TRUE(ReachesLoading(again)) << ReadFileBytes(Output());
    EXPECT_EQ(ReadFileBytes(user), normal);
    EXPECT_EQ(ReadFileBytes(UserFolder() / "User" / "Configuration.qor.v55"), mine);
    EndCleanly(again);
}

// ---- One copy, and the log of a crashed run ----------------------------------------------------

TEST_F(ProgramTest, ASecondCopyIsRefusedAndTheFirstsLogStaysIntact)
{
    CProgramRun first(Program(), Home(), Output(), true);
    ASSERT_TRUE(ReachesLoading(first)) << ReadFileBytes(Output());
    const std::string before = ReadFileBytes(UserFolder() / "Log.txt");

    const fs::path secondOutput = m_Root / "second.txt";
    CProgramRun second(Program(), Home(), secondOutput, false);
    int code = 0;
    ASSERT_TRUE(second.Wait(kEndLimit, code));
    EXPECT_EQ(code, 1);
    EXPECT_NE(ReadFileBytes(secondOutput).find("[message box] Dunmereth is already running: "), std::string::npos)
        << ReadFileBytes(secondOutput);
    EXPECT_EQ(ReadFileBytes(UserFolder() / "Log.txt").substr(0, before.size()), before);
    EXPECT_FALSE(fs::exists(UserFolder() / "Log.old.txt"));
    EndCleanly(first);
}

TEST_F(ProgramTest, AStartAfterACrashKeepsTheCrashedRunsLog)
{
    {
        CProgramRun crashed(Program(), Home(), Output(), true);
        ASSERT_TRUE(ReachesLoading(crashed)) << ReadFileBytes(Output());
        crashed.Signal(SIGSEGV);
        int code = 0;
        ASSERT_TRUE(crashed.Wait(kEndLimit, code));
        EXPECT_EQ(code, 128 + SIGSEGV);
    }
    const std::string crashedLog = ReadFileBytes(UserFolder() / "Log.txt");
    CProgramRun next(Program(), Home(), Output(), true);
    // The crashed run's log says "State:Load entered" too: wait for the new log first.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(UserFolder() / "Log.old.txt"); }, kStartLimit));
    ASSERT_TRUE(ReachesLoading(next)) << ReadFileBytes(Output());
    EXPECT_EQ(ReadFileBytes(UserFolder() / "Log.old.txt"), crashedLog);
    EXPECT_NE(ReadUtf16AsAscii(UserFolder() / "Log.old.txt").find("State:Load entered"), std::string::npos);
    EXPECT_NE(Log().find("Crash report: the log of the last run is "), std::string::npos) << Log();
    EndCleanly(next);
}

// ---- The first launch --------------------------------------------------------------------------

// The greeting's answer is on disk once given: a run then ended by SIGTERM does not greet again.
// The answer is sent as the box's button sends it, typed in the developer console.
TEST_F(ProgramTest, TheGreetingAnsweredStaysAnsweredAfterSigterm)
{
    ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is missing (scripts/deps installs it)";
    const std::string greeting = "Menu: first launch, greeting the player";
    const fs::path configuration = UserFolder() / "User" / "Configuration.qor";
    {
        CProgramRun first(Program(), Home(), Output(), true);
        ASSERT_TRUE(first.Started());
        int code = 0;
        ASSERT_TRUE(WaitFor(
            [&] { return Log().find(greeting) != std::string::npos || first.Wait(std::chrono::seconds(0), code); },
            kStartLimit))
            << Log();
        ASSERT_NE(Log().find(greeting), std::string::npos) << ReadFileBytes(Output()) << Log();
        EXPECT_EQ(ReadUtf16AsAscii(configuration).find("Launched"), std::string::npos)
            << "the flag was written before the answer";
        unsigned long window = 0;
        ASSERT_TRUE(WaitFor([&] { return (window = first.FindWindow()) != 0; }, kStartLimit));
        const std::string id = std::to_string(window);
        RunCommand("xdotool windowfocus --sync " + id + " mousemove --window " + id +
                   " 100 100 key F1 sleep 0.5 type --delay 50 'SendEvent Menu:Greeting:Answered'");
        RunCommand("xdotool key --window " + id + " Return");
        EXPECT_TRUE(WaitFor([&] { return ReadUtf16AsAscii(configuration).find("Launched") != std::string::npos; },
                            std::chrono::seconds(30)))
            << Log();
        first.Signal(SIGTERM);
        ASSERT_TRUE(first.Wait(kEndLimit, code));
    }
    CProgramRun second(Program(), Home(), Output(), true);
    ASSERT_TRUE(second.Started());
    // The first run's log says "State:Menu entered" too: wait for the new log first.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(UserFolder() / "Log.old.txt"); }, kStartLimit));
    int code = 0;
    ASSERT_TRUE(WaitFor(
        [&] { return Log().find("State:Menu entered") != std::string::npos || second.Wait(std::chrono::seconds(0), code); },
        kStartLimit));
    ASSERT_NE(Log().find("State:Menu entered"), std::string::npos) << ReadFileBytes(Output()) << Log();
    // The greeting would be logged in the same frame; give the log its time to reach the file.
    WaitFor([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(Log().find(greeting), std::string::npos) << Log();
    EndCleanly(second);
}

// ---- The message box -------------------------------------------------------------------------

// The box is a real window on the display, there before the game has any window of its own. It is
// found among every window the display shows, which on a display shared with other tests' windows
// can outlast the wait: the test runs in the pass with a server of its own ("WindowManager"). Its
// long path is wrapped, so the whole box fits the 1280-pixel screen; it ends with OK, and a quit
// signal ends it too (SDL's box itself would wait for a click), through the normal shutdown.
TEST_F(ProgramTest, TheMessageBoxIsARealXWindowForTheWindowManager)
{
    fs::remove(GameData() / "Tarvion.qor");
    // The box names the missing file by its full path: a long one, which unwrapped made a box far
    // wider than the screen.
    const fs::path deep = m_Root / std::string(100, 'd') / std::string(100, 'e');
    fs::create_directories(deep);
    fs::rename(m_Root / "tree", deep / "tree");
    const fs::path program = deep / "tree" / "bin" / "dunmereth";
    struct Case
    {
        const char* label;
        int signal; // 0: OK is pressed
    };
    const Case cases[] = {{"OK", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove_all(Home());
        CProgramRun run(program, Home(), Output(), true, {});
        ASSERT_TRUE(WaitFor([&] { return run.ProgramPid() > 0; }, kStartLimit));
        run.UseDisplay();
        // xdotool's search by name cannot read the UTF-8 title SDL gives the box; its title is read
        // window by window instead.
        std::string id;
        ASSERT_TRUE(WaitFor(
            [&] {
                std::istringstream windows(RunCommand("xdotool search --onlyvisible --class '' 2>/dev/null"));
                for (std::string window; std::getline(windows, window);)
                {
                    if (RunCommand("xdotool getwindowname " + window + " 2>/dev/null") == "Dunmereth cannot start\n")
                        id = window;
                }
                return !id.empty();
            },
            kStartLimit))
            << ReadFileBytes(Output());
        const std::string geometry = RunCommand("xdotool getwindowgeometry " + id);
        const size_t at = geometry.find("Geometry: ");
        ASSERT_NE(at, std::string::npos) << geometry;
        EXPECT_LE(std::atoi(geometry.c_str() + at + 10), 1280) << geometry;
        if (c.signal == 0)
            RunCommand("xdotool windowfocus --sync " + id + " key --window " + id + " Return");
        else
            run.Signal(c.signal);
        int code = 0;
        const bool ended = run.Wait(std::chrono::seconds(30), code);
        if (!ended)
        {
            run.Signal(SIGKILL);
            run.Wait(kEndLimit, code);
        }
        EXPECT_TRUE(ended) << "the box did not end the program";
        EXPECT_EQ(code, 1);
        const std::string log = Log();
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), std::strlen("Dunmereth stopped\n"))), "Dunmereth stopped\n") << log;
    }
}
