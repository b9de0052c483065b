// The engine's viewer as a modder meets it: the real program started on the demos under a
// virtual display of its own, its window title read from the X server, its command line, its
// exit codes and its screenshot.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Long enough for a sanitized build on a busy machine to start and end.
constexpr std::chrono::seconds kEndLimit{90};

fs::path SourceTree()
{
    const char* source = std::getenv("QOR_SOURCE_DIR");
    return source != nullptr ? fs::path(source) : fs::path(__FILE__).parent_path() / ".." / "..";
}

fs::path Demo(const char* name)
{
    return SourceTree() / "data" / "Qor" / "Data" / "Demo" / (std::string(name) + ".qor");
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The log is UTF-16LE; ASCII is enough for the checks.
std::string ReadLog(const fs::path& path)
{
    const std::string bytes = ReadFile(path);
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += bytes[i + 1] == 0 ? bytes[i] : '?';
    return text;
}

std::string RunCommand(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            text += buffer;
        pclose(pipe);
    }
    return text;
}

/// One start of the viewer with a fresh HOME; with a display, under xvfb-run on a server number
/// of its own (xvfb-run's own search for a free one races between test programs).
class CViewerRun
{
public:
    CViewerRun(const fs::path& home, bool display, const std::vector<std::string>& options)
        : m_Output(home / "output.txt"), m_PidFile(home / "pid")
    {
        fs::create_directories(home);
        std::vector<std::string> arguments;
        if (display)
        {
            m_Server = 1000 + (getpid() % 20000) * 3 + s_Count++ % 3;
            arguments = {"xvfb-run", "-n", std::to_string(m_Server), "-s", "-screen 0 1280x1024x24"};
        }
        // The viewer writes its own pid, so that xdotool can find its window.
        arguments.insert(arguments.end(), {"sh", "-c", "echo $$ > \"$0\"; exec \"$@\"", m_PidFile.string(), QOR_VIEWER_PATH});
        arguments.insert(arguments.end(), options.begin(), options.end());

        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text = *entry;
            if (text.rfind("HOME=", 0) != 0 && text.rfind("DISPLAY=", 0) != 0 && text.rfind("XAUTHORITY=", 0) != 0 &&
                text.rfind("XDG_DOCUMENTS_DIR=", 0) != 0)
                environment.push_back(text);
        }
        environment.push_back("HOME=" + home.string());
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&m_Pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            m_Pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }

    ~CViewerRun()
    {
        if (m_Pid > 0 && !m_Ended)
        {
            kill(-m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
    }

    /// The exit code, or -1 when the viewer did not end in time.
    int Wait(std::chrono::seconds limit = kEndLimit)
    {
        const auto end = Clock::now() + limit;
        while (m_Pid > 0 && Clock::now() < end)
        {
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid)
            {
                m_Ended = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    std::string Output() const { return ReadFile(m_Output); }

    /// Points this process at the viewer's display (and xvfb-run's authority file) and answers
    /// the viewer's visible window, 0 when it has none yet.
    unsigned long FindWindow()
    {
        const std::string pid = ReadFile(m_PidFile);
        if (pid.empty() || pid.back() != '\n')
            return 0;
        setenv("DISPLAY", (":" + std::to_string(m_Server)).c_str(), 1);
        const std::string environment = ReadFile(fs::path("/proc") / pid.substr(0, pid.size() - 1) / "environ");
        for (size_t at = 0; at < environment.size();)
        {
            const size_t end = environment.find('\0', at);
            const std::string entry = environment.substr(at, end - at);
            if (entry.rfind("XAUTHORITY=", 0) == 0)
                setenv("XAUTHORITY", entry.c_str() + 11, 1);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return std::strtoul(RunCommand("xdotool search --onlyvisible --pid " + pid.substr(0, pid.size() - 1) + " 2>/dev/null").c_str(),
                            nullptr, 10);
    }

private:
    fs::path m_Output;
    fs::path m_PidFile;
    pid_t m_Pid = -1;
    int m_Server = 0;
    bool m_Ended = false;
    /// Runs one after another take turns over three numbers: a server may still be going away.
    static inline int s_Count = 0;
};

class ViewerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is missing (scripts/deps installs it)";
        m_Home = fs::path(std::getenv("HOME")) / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_Home);
        fs::create_directories(m_Home);
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_Home, error);
    }

    std::string Log() const { return ReadLog(m_Home / "Documents" / "Brevalin Games" / "QorView" / "Log.txt"); }

    /// The distinct demo titles the window shows, in the order they first appear, until `enough`
    /// says so or the limit passes.
    std::vector<std::string> WatchTitles(CViewerRun& run, std::chrono::seconds limit,
                                         const std::function<bool(const std::vector<std::string>&)>& enough)
    {
        std::vector<std::string> titles;
        const auto end = Clock::now() + limit;
        unsigned long window = 0;
        while (Clock::now() < end && !enough(titles))
        {
            if (window == 0)
                window = run.FindWindow();
            if (window != 0)
            {
                std::string title = RunCommand("xdotool getwindowname " + std::to_string(window) + " 2>/dev/null");
                if (!title.empty() && title.back() == '\n')
                    title.pop_back();
                if (title.rfind("Qor demo: ", 0) == 0 && (titles.empty() || titles.back() != title))
                    titles.push_back(title);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_Window = window;
        return titles;
    }

    fs::path m_Home;
    unsigned long m_Window = 0;
};
}

TEST_F(ViewerTest, ClockDemoStepsTheWindowTitleAndEscapeEndsIt)
{
    CViewerRun run(m_Home, true, {Demo("Clock").string()});
    // The first title may take the sanitized start; then one a second.
    const auto start = Clock::now();
    std::vector<std::string> titles = WatchTitles(run, std::chrono::seconds(20), [](const std::vector<std::string>& seen) {
        std::vector<std::string> distinct(seen);
        std::sort(distinct.begin(), distinct.end());
        return std::unique(distinct.begin(), distinct.end()) - distinct.begin() >= 3;
    });
    EXPECT_LE(Clock::now() - start, std::chrono::seconds(21));
    ASSERT_GE(titles.size(), 3u) << run.Output() << Log();
    const std::vector<std::string> order = {"Qor demo: one", "Qor demo: two", "Qor demo: three", "Qor demo: four"};
    // Each title is followed by the next one round the loop.
    for (size_t i = 1; i < titles.size(); ++i)
    {
        const auto at = std::find(order.begin(), order.end(), titles[i - 1]);
        ASSERT_NE(at, order.end()) << titles[i - 1];
        EXPECT_EQ(titles[i], order[(at - order.begin() + 1) % order.size()]);
    }
    EXPECT_NE(Log().find("Qor demo: clock started"), std::string::npos) << Log();

    ASSERT_NE(m_Window, 0u);
    const std::string id = std::to_string(m_Window);
    RunCommand("xdotool windowfocus --sync " + id + " mousemove --window " + id + " 100 100 key Escape");
    EXPECT_EQ(run.Wait(), 0) << run.Output();
}

TEST_F(ViewerTest, TrackerDemoShowsNearMiddleFarAsTheWalkerGoesOut)
{
    CViewerRun run(m_Home, true, {Demo("Tracker").string()});
    const std::vector<std::string> expected = {"Qor demo: near", "Qor demo: middle", "Qor demo: far"};
    std::vector<std::string> titles = WatchTitles(run, std::chrono::seconds(30), [&](const std::vector<std::string>& seen) {
        return std::search(seen.begin(), seen.end(), expected.begin(), expected.end()) != seen.end();
    });
    EXPECT_NE(std::search(titles.begin(), titles.end(), expected.begin(), expected.end()), titles.end())
        << run.Output() << Log();
    // Whatever came first, the walk never skips a band: far and near are never neighbours.
    for (size_t i = 1; i < titles.size(); ++i)
        EXPECT_TRUE(titles[i] == "Qor demo: middle" || titles[i - 1] == "Qor demo: middle") << titles[i - 1] << " -> " << titles[i];
}

TEST_F(ViewerTest, ScreenshotHoldsTheWindowsClearColour)
{
    const fs::path shot = m_Home / "shot.png";
    CViewerRun run(m_Home, true, {"--frames", "3", "--delta", "0.1", "--screenshot", shot.string(), Demo("Clock").string()});
    ASSERT_EQ(run.Wait(), 0) << run.Output();
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(shot.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr) << run.Output();
    // The main window's size from the system node file, cleared to transparent black.
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    size_t wrong = 0;
    for (int i = 0; i < width * height; ++i)
        wrong += pixels[i * 4] != 0 || pixels[i * 4 + 1] != 0 || pixels[i * 4 + 2] != 0;
    stbi_image_free(pixels);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(ViewerTest, ScreenshotOfTheFlatDemoShowsItsBoxesAndSquare)
{
    const fs::path shot = m_Home / "flat.png";
    CViewerRun run(m_Home, true, {"--frames", "3", "--delta", "0.1", "--screenshot", shot.string(), Demo("Flat").string()});
    ASSERT_EQ(run.Wait(), 0) << run.Output();
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(shot.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr) << run.Output();
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    // Top row first: the red, green and blue box centres on the middle row, the white square at
    // the lower left.
    auto at = [&](int x, int y) {
        const stbi_uc* p = pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(111, 120), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(at(160, 120), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(at(194, 120), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(at(4, 235), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(at(300, 20), (std::vector<int>{0, 0, 0}));
    stbi_image_free(pixels);
}

TEST_F(ViewerTest, CommandLineAndLoadFailuresEndWithTheirCodeAndAReason)
{
    const fs::path broken = m_Home / "Broken.qor";
    const std::string unclosed("\xFF\xFET\0x\0:\0{\0{\0", 12);
    std::ofstream(broken, std::ios::binary) << unclosed;
    struct Case
    {
        const char* label;
        std::vector<std::string> options;
        bool display;
        int code;
        const char* said;
    };
    const Case cases[] = {
        {"no file", {}, false, 2, "Usage: qor-view"},
        {"two files", {"a.qor", "b.qor"}, false, 2, "not two"},
        {"unknown option", {"--fast", Demo("Clock").string()}, false, 2, "unknown option --fast"},
        {"frames zero", {"--frames", "0", Demo("Clock").string()}, false, 2, "--frames"},
        {"frames not a number", {"--frames", "3x", Demo("Clock").string()}, false, 2, "--frames"},
        {"delta negative", {"--delta", "-1", Demo("Clock").string()}, false, 2, "--delta"},
        {"delta not finite", {"--delta", "nan", Demo("Clock").string()}, false, 2, "--delta"},
        {"value missing", {Demo("Clock").string(), "--screenshot"}, false, 2, "--screenshot needs a value"},
        {"missing file", {(m_Home / "Nothing.qor").string()}, false, 1, "no such node file"},
        {"folder for a file", {m_Home.string()}, false, 1, "no such node file"},
        {"broken file", {"--frames", "5", broken.string()}, false, 1, "could not be loaded"},
        {"a normal end, no display", {"--frames", "5", "--delta", "0.5", Demo("Clock").string()}, false, 0, ""},
        {"screenshot without a display", {"--frames", "1", "--screenshot", (m_Home / "a.png").string(), Demo("Clock").string()}, false, 1, "render device"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        CViewerRun run(m_Home, c.display, c.options);
        EXPECT_EQ(run.Wait(), c.code);
        const std::string output = run.Output();
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        if (c.code == 1)
        {
            // One line: the reason, no usage.
            EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
        }
    }
}
