// The engine's viewer as a modder meets it: the real program started on the demos under a
// virtual display of its own, its window title and what it shows read from the X server, its
// command line, its exit codes and its screenshot; and scripts/view's own answers.
#include "tests/support/ChildProgram.h"
#include "tests/support/Screen.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Long enough for a sanitized build on a busy machine to start and end.
constexpr std::chrono::seconds kEndLimit{90};

fs::path Demo(const char* name)
{
    return SourceTree() / "data" / "Qor" / "Data" / "Demo" / (std::string(name) + ".qor");
}

/// One start of the viewer with a fresh HOME; with a display, on a virtual server of its own.
class CViewerRun : public CChildProgram
{
public:
    CViewerRun(const fs::path& home, bool display, const std::vector<std::string>& options)
        : CChildProgram(QOR_VIEWER_PATH, options, home, home / "output.txt", display), m_Output(home / "output.txt")
    {
    }

    /// The exit code, or -1 when the viewer did not end in time.
    int Wait()
    {
        int code = -1;
        return CChildProgram::Wait(kEndLimit, code) ? code : -1;
    }

    std::string Output() const { return ReadFileBytes(m_Output); }

private:
    fs::path m_Output;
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

    std::string Log() const { return ReadUtf16AsAscii(m_Home / "Documents" / "Brevalin Games" / "QorView" / "Log.txt"); }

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
        return std::unique(distinct.begin(), distinct.end()) - distinct.begin() >= 4;
    });
    EXPECT_LE(Clock::now() - start, std::chrono::seconds(21));
    ASSERT_GE(titles.size(), 4u) << run.Output() << Log();
    const std::vector<std::string> order = {"Qor demo: one", "Qor demo: two", "Qor demo: three", "Qor demo: four"};
    // Each title is one of the loop's. The watch reads the title through xdotool, which on a busy
    // machine can take longer than a title stays, so a title may go unseen; all four were seen.
    for (const std::string& title : titles)
        EXPECT_NE(std::find(order.begin(), order.end(), title), order.end()) << title;
    EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()).size(), order.size());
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

TEST_F(ViewerTest, ScreenshotOfThePrimitivesDemoShowsItsShapes)
{
    const fs::path shot = m_Home / "primitives.png";
    CViewerRun run(m_Home, true,
                   {"--frames", "3", "--delta", "0.1", "--screenshot", shot.string(), Demo("Mesh/Primitives").string()});
    ASSERT_EQ(run.Wait(), 0) << run.Output();
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(shot.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr) << run.Output();
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    auto at = [&](int x, int y) {
        const stbi_uc* p = pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // Top row first: the red quad at the upper left of the rows, the large green sphere in the
    // front row, black sky above them all.
    const std::vector<int> red = at(165, 197), green = at(255, 355);
    EXPECT_TRUE(red[0] > 200 && red[1] < 60 && red[2] < 60) << red[0] << "," << red[1] << "," << red[2];
    EXPECT_TRUE(green[1] > 200 && green[0] < 120 && green[2] < 120) << green[0] << "," << green[1] << "," << green[2];
    EXPECT_EQ(at(320, 40), (std::vector<int>{0, 0, 0}));
    stbi_image_free(pixels);
}

TEST_F(ViewerTest, ScreenshotOfTheConsoleDemoShowsThePanelOverTheUpperHalfAndTheGameBelow)
{
    const fs::path shot = m_Home / "console.png";
    CViewerRun run(m_Home, true, {"--frames", "3", "--delta", "0.1", "--screenshot", shot.string(), Demo("Console").string()});
    ASSERT_EQ(run.Wait(), 0) << run.Output();
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(shot.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr) << run.Output();
    // The demo draws into the system window, whatever size the settings give it.
    ASSERT_GE(width, 640);
    ASSERT_GE(height, 360);
    auto at = [&](int x, int y) {
        return pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    };
    // Above the middle, the translucent blue-grey backdrop darkens the game's green field; below
    // it, the field and a hut (60 pixels wide, its centre 100 pixels from the left and 60 from
    // the bottom) show as the game draws them.
    const stbi_uc* back = at(width / 2, height / 10);
    const stbi_uc* field = at(width / 2, height * 3 / 4);
    const stbi_uc* hut = at(100, height - 60);
    EXPECT_GT(back[2], back[0]);
    EXPECT_LT(back[1], 100);
    EXPECT_GT(field[1], 120);
    EXPECT_LT(field[0], 60);
    EXPECT_TRUE(hut[0] > 220 && hut[1] > 120 && hut[1] < 180 && hut[2] < 60) << +hut[0] << "," << +hut[1] << "," << +hut[2];
    // The panel ends at the middle of the window.
    EXPECT_LT(at(width - 4, height / 2 - 3)[1], 100);
    EXPECT_GT(at(width - 4, height / 2 + 3)[1], 120);
    // White log text and the yellowish prompt lie in the upper half, the prompt at its bottom left.
    size_t white = 0, yellow = 0, whiteBelow = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const stbi_uc* p = at(x, y);
            const bool isWhite = p[0] > 200 && p[1] > 200 && p[2] > 200;
            (y < height / 2 ? white : whiteBelow) += isWhite;
            yellow += x < 40 && y < height / 2 && y > height / 2 - 30 && p[0] > 200 && p[1] > 200 && p[2] < 180;
        }
    EXPECT_GT(white, 500u);
    EXPECT_EQ(whiteBelow, 0u);
    EXPECT_GT(yellow, 5u);
    stbi_image_free(pixels);
}

TEST_F(ViewerTest, SoundDemoRunsWithOrWithoutASoundCard)
{
    CViewerRun run(m_Home, true, {"--frames", "20", "--delta", "0.1", Demo("Sound/Sound").string()});
    ASSERT_EQ(run.Wait(), 0) << run.Output() << Log();
    const std::string log = Log();
    EXPECT_TRUE(log.find("Audio OpenAL v") != std::string::npos ||
                log.find("Could not find an audio device") != std::string::npos)
        << log;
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
        {"folder for a file", {m_Home.string()}, false, 1, "is a folder, not a node file"},
        {"help", {"--help"}, false, 0, "Usage: qor-view"},
        {"help among options", {"--frames", "3", "--help", Demo("Clock").string()}, false, 0, "--screenshot FILE.png"},
        {"frames without its value before the file",
         {"--frames", "--", Demo("Clock").string()},
         false,
         2,
         "--frames needs a value"},
        {"delta without its value before another option",
         {"--delta", "--frames", "3", Demo("Clock").string()},
         false,
         2,
         "--delta needs a value"},
        {"broken file", {"--frames", "5", broken.string()}, false, 1, "could not be loaded"},
        {"a normal end, no display", {"--frames", "5", "--delta", "0.5", Demo("Clock").string()}, false, 0, ""},
        {"screenshot without a display",
         {"--frames", "1", "--screenshot", (m_Home / "a.png").string(), Demo("Clock").string()},
         false,
         1,
         "render device"},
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

TEST_F(ViewerTest, TheScreenShowsTheFlatDemoWhileItRuns)
{
    CViewerRun run(m_Home, true, {Demo("Flat").string()});
    ASSERT_TRUE(WaitFor([&] { return run.ProgramPid() > 0; }, std::chrono::seconds(30))) << run.Output();
    run.UseDisplay();
    unsigned long window = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            window = std::strtoul(
                RunCommand("xdotool search --onlyvisible --name 'Qor demo: Flat' 2>/dev/null").c_str(), nullptr, 10);
            return window != 0;
        },
        std::chrono::seconds(60)))
        << run.Output() << Log();
    // Top row first: the red, green and blue boxes on the middle row, the white square at the lower
    // left, black elsewhere, on the screen between the viewer's frames.
    auto is = [](const SScreenImage& image, int x, int y, int r, int g, int b) {
        const uint8_t* p = image.At(x, y);
        return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
    };
    auto shown = [&](const SScreenImage& image) {
        return image.width == 320 && image.height == 240 && is(image, 111, 120, 255, 0, 0) &&
               is(image, 160, 120, 0, 255, 0) && is(image, 194, 120, 0, 0, 255) && is(image, 4, 235, 255, 255, 255) &&
               is(image, 300, 20, 0, 0, 0);
    };
    SScreenImage screen;
    EXPECT_TRUE(WaitForScreen(window, screen, shown, std::chrono::seconds(60)))
        << screen.width << " x " << screen.height << ": red " << screen.Describe(111, 120) << ", green "
        << screen.Describe(160, 120) << ", blue " << screen.Describe(194, 120) << ", square "
        << screen.Describe(4, 235);
    ASSERT_TRUE(run.Signal(SIGTERM, std::chrono::seconds(10)));
    EXPECT_EQ(run.Wait(), 0) << run.Output();
}

TEST_F(ViewerTest, ScriptsViewAnswersHelpAndAFolderBeforeBuilding)
{
    // These answers come before the script installs or builds anything.
    const fs::path script = SourceTree() / "scripts" / "view";
    struct Case
    {
        const char* label;
        std::string arguments;
        int code;
        const char* said;
    };
    const Case cases[] = {
        {"help", "--help", 0, "Usage: scripts/view NAME"},
        {"a folder of demos", "Shape", 1, "Shape is a folder, not a demo; its demos: Shape/Spline"},
        {"a path out of the demos", "../System/System", 2, "without \"..\""},
        {"no such demo", "Nothing", 1, "no demo"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const fs::path output = m_Home / "view.txt";
        const int status =
            std::system((script.string() + " " + c.arguments + " >" + output.string() + " 2>&1").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        const std::string said = ReadFileBytes(output);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}
