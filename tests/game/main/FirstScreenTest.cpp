// The game's first screen as the player sees it: the real program started under a virtual display
// of its own with a fresh HOME and a copy of the game's data, and the loading screen's title read
// from what the X server shows, not from a back buffer.
#include "tests/support/ChildProgram.h"
#include "tests/support/Screen.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;

/// Long enough for a sanitized build on a busy machine to reach its loading screen and end.
constexpr std::chrono::seconds kStartLimit{120};
constexpr std::chrono::seconds kEndLimit{120};

/// The bright (title) pixels of a screen image: how many, and the centre of their bounding box.
struct SBright
{
    size_t count = 0;
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;

    explicit SBright(const SScreenImage& image)
    {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
            {
                const uint8_t* p = image.At(x, y);
                if (p[0] > 160 && p[1] > 160 && p[2] > 160)
                {
                    ++count;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
    }
};

class FirstScreenTest : public testing::Test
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

    std::string Log() const
    {
        return ReadUtf16AsAscii(m_Root / "home" / "Documents" / "Brevalin Games" / "Dunmereth" / "Log.txt");
    }

    fs::path m_Root;
};
} // namespace

TEST_F(FirstScreenTest, TheLoadingScreensTitleIsOnTheScreen)
{
    const fs::path output = m_Root / "output.txt";
    CChildProgram run(m_Root / "tree" / "bin" / "dunmereth", {"--no-message-box"}, m_Root / "home", output, true,
                      m_Root / "home");
    int code = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            return Log().find("State:Load entered") != std::string::npos || run.Wait(std::chrono::seconds(0), code);
        },
        kStartLimit));
    ASSERT_NE(Log().find("State:Load entered"), std::string::npos) << ReadFileBytes(output) << Log();
    unsigned long window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = run.FindWindow()) != 0; }, std::chrono::seconds(30))) << Log();

    // The title is white text on black, centred in the window on a band 60 pixels high; the load's
    // progress counts below it. Both must be on the screen, not only drawn.
    auto titleShown = [](const SScreenImage& image) {
        const SBright bright(image);
        const int band = image.height / 2;
        return bright.count > 200 && bright.top >= band - 30 && bright.top <= band &&
               std::abs((bright.left + bright.right) / 2 - image.width / 2) <= image.width / 20;
    };
    SScreenImage screen;
    const bool shown = WaitForScreen(window, screen, titleShown, std::chrono::seconds(30));
    const SBright bright(screen);
    EXPECT_TRUE(shown) << screen.width << " x " << screen.height << ": " << bright.count << " bright pixels from ("
                       << bright.left << ", " << bright.top << ") to (" << bright.right << ", " << bright.bottom << ")";

    ASSERT_TRUE(run.Signal(SIGTERM, kStartLimit));
    ASSERT_TRUE(run.Wait(kEndLimit, code));
    EXPECT_EQ(code, 0) << ReadFileBytes(output);
}

TEST_F(FirstScreenTest, TheMenuShowsThePlanetAfterLoading)
{
    const fs::path output = m_Root / "output.txt";
    CChildProgram run(m_Root / "tree" / "bin" / "dunmereth", {"--no-message-box"}, m_Root / "home", output, true,
                      m_Root / "home");
    int code = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            return Log().find("State:Menu entered") != std::string::npos || run.Wait(std::chrono::seconds(0), code);
        },
        kStartLimit));
    ASSERT_NE(Log().find("State:Menu entered"), std::string::npos) << ReadFileBytes(output) << Log();
    unsigned long window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = run.FindWindow()) != 0; }, std::chrono::seconds(30))) << Log();

    // The planet is a 900 x 600 map centred on the window; its southern half lies below anything
    // else the window may show over its top, and its two outer strips beside the menu's pages and
    // the first launch's greeting (at most 760 wide in the middle).
    struct SPlanet
    {
        size_t pixels = 0, drawn = 0, sea = 0, land = 0, blank = 0;
        explicit SPlanet(const SScreenImage& image)
        {
            const int cx = image.width / 2, cy = image.height / 2;
            for (int y = cy + 20; y < std::min(cy + 280, image.height); ++y)
                for (int x = std::max(cx - 440, 0); x < std::min(cx + 440, image.width); ++x)
                {
                    if (std::abs(x - cx) < 390)
                        continue;
                    const uint8_t* p = image.At(x, y);
                    const int r = p[0], g = p[1], b = p[2];
                    ++pixels;
                    drawn += r + g + b > 90 ? 1 : 0;
                    blank += r > 230 && g > 230 && b > 230 ? 1 : 0;
                    // Sea: blue above red and green; land: green or brown over blue.
                    sea += b > r + 30 && b > g ? 1 : 0;
                    land += (g > b + 10 || (r > b + 20 && g > b)) ? 1 : 0;
                }
        }
    };
    // The planet texture holds the layers' heights: both sea and land must be seen.
    auto planetShown = [](const SScreenImage& image) {
        const SPlanet planet(image);
        const bool drawn = planet.pixels != 0 && planet.drawn * 10 >= planet.pixels * 9;
        return drawn && planet.sea * 100 > planet.pixels && planet.land * 100 > planet.pixels;
    };
    SScreenImage screen;
    const bool shown = WaitForScreen(window, screen, planetShown, std::chrono::seconds(30));
    const SPlanet planet(screen);
    EXPECT_TRUE(shown) << screen.width << " x " << screen.height << ": of " << planet.pixels << " pixels "
                       << planet.drawn << " drawn, " << planet.blank << " plain, " << planet.sea << " sea, "
                       << planet.land << " land; below the centre "
                       << screen.Describe(screen.width / 2, screen.height / 2 + 100) << "\n"
                       << Log();

    ASSERT_TRUE(run.Signal(SIGTERM, kStartLimit));
    ASSERT_TRUE(run.Wait(kEndLimit, code));
    EXPECT_EQ(code, 0) << ReadFileBytes(output);
}

namespace
{
/// UTF-16 little-endian bytes of an ASCII text, as the node files are written.
std::string Utf16(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}
} // namespace

TEST_F(FirstScreenTest, ABrokenLayerIsNamedAsItStandsWhenTheMenuIsEntered)
{
    // A layer whose area is inverted, named with a format's mark that must come out as it stands.
    const fs::path layers = m_Root / "tree" / "data" / "Tarvion" / "Data" / "Tarvion" / "Entity" / "Global" / "Heightmap";
    const fs::path broken = layers / "Broken%s";
    fs::create_directories(broken);
    fs::copy_file(layers / "Menu" / "Heightmap.tif", broken / "Heightmap.tif");
    WriteFileBytes(broken / "Broken.qor", "\xFF\xFE" + Utf16("F32x4:{ Name:\"Area\" Value:\"60,70,-30,10\" }\r\n"
                                                          "Bool:{ Name:\"Baked\" Value:\"true\" }\r\n"));
    std::string index = ReadFileBytes(layers / "Heightmap.qor");
    index += Utf16("\r\nGroup/File:\r\n{\r\n\tName:\"Broken%s\"\r\n\tFile:\"Broken%s/Broken.qor\"\r\n}\r\n");
    WriteFileBytes(layers / "Heightmap.qor", index);

    const fs::path output = m_Root / "output.txt";
    CChildProgram run(m_Root / "tree" / "bin" / "dunmereth", {"--no-message-box"}, m_Root / "home", output, true,
                      m_Root / "home");
    int code = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            return Log().find("has been discarded") != std::string::npos || run.Wait(std::chrono::seconds(0), code);
        },
        kStartLimit));
    EXPECT_NE(Log().find("Layer Broken%s has been discarded."), std::string::npos) << Log();
    ASSERT_TRUE(run.Signal(SIGTERM, kStartLimit));
    ASSERT_TRUE(run.Wait(kEndLimit, code));
    EXPECT_EQ(code, 0) << ReadFileBytes(output);
}
