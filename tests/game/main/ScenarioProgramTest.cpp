// Scenario runs of the real program under a virtual display: the Kernel scenario played two days
// and saved, then loaded and played on. The save folder holds what a save holds, and the load keeps
// the calendar, the random cursor and every pool's ids and links as they were saved.
#include "tests/support/ChildProgram.h"
#include "tests/support/Picture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

/// A sanitized build starts in seconds, but a run of two game days (each new game building the
/// region's terrain) takes minutes when every core is busy; the limit only keeps a hang from
/// waiting for ctest's.
constexpr std::chrono::seconds kRunLimit{600};
/// Game minutes per real second: two game days pass in under two seconds.
const char* const kSpeed = "2000";

class ScenarioProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = fs::path(std::getenv("HOME")) / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_Root);
        fs::create_directories(Home());
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_Root, error);
    }

    fs::path Home() const { return m_Root / "home"; }
    fs::path UserFolder() const { return Home() / "Documents" / "Brevalin Games" / "Dunmereth"; }
    fs::path SaveFolder() const { return UserFolder() / "Save"; }
    std::string Log() const { return ReadUtf16AsAscii(UserFolder() / "Log.txt"); }

    /// Runs the program with the arguments to its end; answers its exit code (-1 on a time-out).
    int Run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "--no-message-box");
        CChildProgram run(QOR_PROGRAM_PATH, arguments, Home(), m_Root / "output.txt", m_Display, Home());
        int code = -1;
        if (!run.Wait(kRunLimit, code))
            return -1;
        return code;
    }

    std::vector<fs::path> SaveFolders() const
    {
        std::vector<fs::path> folders;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(SaveFolder(), error))
            if (entry.is_directory())
                folders.push_back(entry.path());
        return folders;
    }

    fs::path m_Root;
    /// A command line refused before the start needs no display.
    bool m_Display = true;
};

/// A decoded picture and what the save tests measure of it.
struct CShownPicture : CPicture
{
    /// The mean of the first three channels over the whole picture, 0 to 255.
    double Mean() const
    {
        double sum = 0;
        for (size_t i = 0; i + channels <= pixels.size(); i += channels)
            sum += (pixels[i] + pixels[i + 1] + pixels[i + 2]) / 3.0;
        return width * height != 0 ? sum / (double(width) * height) : 0;
    }
    size_t DistinctColours() const
    {
        std::vector<uint32_t> colours;
        for (size_t i = 0; i + channels <= pixels.size(); i += channels)
            colours.push_back(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
        std::sort(colours.begin(), colours.end());
        return std::unique(colours.begin(), colours.end()) - colours.begin();
    }
};

/// The picture a JPEG or PNG file holds, with its mean and colours; empty when it cannot be read.
CShownPicture ReadShownPicture(const fs::path& path)
{
    return CShownPicture{ReadPicture(path)};
}

/// The text after the marker up to the end of its line; empty when the log lacks the marker.
std::string After(const std::string& log, const std::string& marker)
{
    const size_t at = log.find(marker);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + marker.size();
    return log.substr(from, log.find_first_of("\r\n", from) - from);
}
}

TEST_F(ScenarioProgramTest, KernelSavedAfterTwoDaysLoadsWithEveryIdLinkAndTheRandomCursor)
{
    const std::string framePath = (m_Root / "last.png").string();
    const std::vector<std::string> arguments = {"--scenario", "Kernel", "--days",       "2",  "--save", "First",
                                                "--speed",    kSpeed,   "--screenshot", framePath};
    ASSERT_EQ(Run(arguments), 0) << Log();
    const std::string first = Log();
    // The data holds the world's global entity, ready when the game is made.
    EXPECT_EQ(first.find("Global entity should be ready"), std::string::npos) << first;
    const std::vector<fs::path> folders = SaveFolders();
    ASSERT_EQ(folders.size(), 1u) << first;
    const fs::path save = folders.front();
    // Named by the local time: year, month, day, hour, minute, second.
    EXPECT_EQ(save.filename().string().size(), 14u);
    EXPECT_EQ(save.filename().string().find_first_not_of("0123456789"), std::string::npos);
    for (const char* file : {"Save.game", "Index.qor", "Screenshot.jpg"})
        EXPECT_TRUE(fs::is_regular_file(save / file)) << file;
    const std::string index = ReadUtf16AsAscii(save / "Index.qor");
    EXPECT_NE(index.find("First"), std::string::npos) << index;
    EXPECT_NE(index.find("\"##\""), std::string::npos) << index;
    const std::string picture = ReadFileBytes(save / "Screenshot.jpg");
    ASSERT_GE(picture.size(), 3u);
    EXPECT_EQ(picture.substr(0, 3), "\xFF\xD8\xFF");
    // The save's picture is the last frame the window drew, shrunk for the save list: the same
    // scene as the frame written beside it, not one black pixel.
    const CShownPicture shot = ReadShownPicture(save / "Screenshot.jpg");
    const CShownPicture frame = ReadShownPicture(m_Root / "last.png");
    ASSERT_GT(frame.width, 512u);
    EXPECT_EQ(shot.width, 512u);
    EXPECT_EQ(shot.height, frame.height * 512 / frame.width);
    EXPECT_GT(shot.DistinctColours(), 16u);
    EXPECT_NEAR(shot.Mean(), frame.Mean(), 4.0);
    // The game as it was saved: after the two days, just before the save.
    const std::string saved = After(first, "Scenario Kernel: game days played 2, ");
    ASSERT_FALSE(saved.empty()) << first;
    // 200 people and 5,000 trees, each person watching one tree; the rest are the people's running
    // behaviours, whose number depends on what the people chose to do by then. The links are the
    // 200 watches and as many again as the families (partners, fathers, mothers) and the running
    // behaviours' targets make.
    const size_t count = saved.find("instances ");
    ASSERT_NE(count, std::string::npos) << saved;
    EXPECT_GE(std::strtoul(saved.c_str() + count + 10, nullptr, 10), 5200u) << saved;
    const size_t linked = saved.find(", links ");
    ASSERT_NE(linked, std::string::npos) << saved;
    EXPECT_GT(std::strtoul(saved.c_str() + linked + 8, nullptr, 10), 200u) << saved;

    ASSERT_EQ(Run({"--scenario", "Kernel", "--load", "First", "--days", "1", "--speed", kSpeed}), 0) << Log();
    const std::string second = Log();
    EXPECT_NE(second.find("Saved game version : Dunmereth.1.0.3.19 (181)"), std::string::npos) << second;
    EXPECT_NE(second.find("Saved Game Loaded"), std::string::npos) << second;
    // Both runs read the same data: an entity definition that came between them (data changed in
    // the source tree while the test ran) is in the loaded game only, and the pools would differ.
    EXPECT_EQ(second.find("is not in the save"), std::string::npos) << second;
    EXPECT_EQ(After(second, "Scenario Kernel: play begins at "), saved) << second;
    EXPECT_FALSE(After(second, "Scenario Kernel: game days played 1, ").empty()) << second;
    // Loading changes no save folder.
    EXPECT_EQ(SaveFolders().size(), 1u);
}

TEST_F(ScenarioProgramTest, AnUnknownScenarioListsTheScenariosAndEndsWithTwo)
{
    m_Display = false;
    EXPECT_EQ(Run({"--scenario", "Nobody"}), 2);
    const std::string said = ReadFileBytes(m_Root / "output.txt");
    EXPECT_NE(said.find("unknown scenario 'Nobody'; the scenarios are:"), std::string::npos) << said;
    EXPECT_NE(said.find("    Kernel"), std::string::npos) << said;
}

TEST_F(ScenarioProgramTest, ALoadOfANameWithoutSaveEndsWithOne)
{
    EXPECT_EQ(Run({"--scenario", "Kernel", "--load", "Nobody", "--days", "1", "--speed", kSpeed}), 1) << Log();
    EXPECT_NE(Log().find("Scenario: there is no saved game named \"Nobody\""), std::string::npos) << Log();
}
