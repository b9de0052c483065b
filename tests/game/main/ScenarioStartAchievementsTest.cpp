// A new game's start achievements reach the stand-in client's stats file in the user's folder;
// in Sandbox nothing is written, and an achievement unlocked before stays as it was.
#include "game/app/Services.h"
#include "game/app/State.h"
#include "game/main/Startup.h"
#include "game/platform/SteamLayer.h"
#include "platform/File.h"
#include "tests/support/ScenarioFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
// Both tests work on one Stats.txt in the user's folder. Anything the game should find there,
// settings or earlier stats, has to be written before StartScenario.
class ScenarioStartAchievementsTest : public ScenarioFixture
{
protected:
    static std::filesystem::path UserFolder() { return PathToNative(GetGameDocumentsPath().c_str()); }

    // A missing file reads as an empty string, the same as an empty one. Binary mode keeps line
    // ends as stored, so the tests can match on "\n".
    static std::string ReadStats()
    {
        std::ifstream in(UserFolder() / "Stats.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /// The user's settings as a player who chose Sandbox before leaves them: the shipped
    /// configuration with Difficulty 3, marked as of this version so that it is kept.
    static void ChooseSandbox()
    {
        std::ifstream in(SourceTree() / "data" / "Tarvion" / "Data" / "Tarvion" / "User" / "Configuration.qor",
                         std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string raw = bytes.str();
        ASSERT_GE(raw.size(), 2u);
        // Two bytes make one UTF-16 unit, low byte first: 0x44 0x00 becomes 'D'. An odd last byte
        // is dropped, and a byte order mark would stay as the first unit and be written back.
        std::u16string text(raw.size() / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char16_t(uint8_t(raw[2 * i]) | uint8_t(raw[2 * i + 1]) << 8);
        const size_t name = text.find(u"Name:\"Difficulty\"");
        ASSERT_NE(name, std::u16string::npos);
        // Searching on from the name skips the values of settings listed earlier.
        const size_t value = text.find(u"Value:\"", name);
        ASSERT_NE(value, std::u16string::npos);
        // Value:" is 7 characters long, so value + 7 is the first character inside the quotes. One
        // character replaces another, and the text keeps its length.
        text[value + 7] = u'3';

        const std::filesystem::path folder = UserFolder();
        std::filesystem::create_directories(folder / "User");
        std::ofstream out(folder / "User" / "Configuration.qor", std::ios::binary);
        for (char16_t c : text)
            out.put(char(c & 0xFF)).put(char(c >> 8));
        const char version[4] = {char(kConfigurationVersion & 0xFF), char(kConfigurationVersion >> 8), 0, 0};
        // The temporary stream closes at the end of the statement, so the four bytes are on disk
        // before the game starts.
        std::ofstream(folder / "Configuration.version", std::ios::binary).write(version, 4);
    }
};
} // namespace

TEST_F(ScenarioStartAchievementsTest, ANewGameWritesItsStartAchievementsToTheStatsFile)
{
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Region", 7))) << "stopped at phase " << Runner().GetPhase();
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayRegion);
    EXPECT_EQ(Game()->DifficultyProperty().Get(), 1u);
    EXPECT_FALSE(AreAchievementsSuspended());
    const std::string stats = ReadStats();
    // The shipped settings: a winter start of a Mesolithic tribe.
    EXPECT_NE(stats.find("achievement QZ_START_WINTER 1\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("achievement QZ_START_MESOLITHIC 1\n"), std::string::npos) << stats;
    // No value in the search text: a spring line fails the test whether it ends in 0 or 1.
    EXPECT_EQ(stats.find("achievement QZ_START_SPRING"), std::string::npos) << stats;
}

TEST_F(ScenarioStartAchievementsTest, ASandboxGameWritesNothingAndKeepsWhatWasUnlocked)
{
    // Comes first because it also creates the user's folder, which the Stats.txt written below
    // needs.
    ChooseSandbox();
    const std::string before = "achievement QZ_START_WINTER 1\nstat QZ_HOUSING 2\n";
    std::ofstream(UserFolder() / "Stats.txt", std::ios::binary) << before;
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Region", 7))) << "stopped at phase " << Runner().GetPhase();
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayRegion);
    // Also stops the test if ChooseSandbox gave up early, since an ASSERT in there leaves only
    // that function.
    ASSERT_EQ(Game()->DifficultyProperty().Get(), 3u);
    EXPECT_TRUE(AreAchievementsSuspended());
    ASSERT_NE(GetSteamStats(), nullptr);
    ASSERT_TRUE(GetSteamStats()->IsReceived()) << "the stats came before the game: the suspension kept them unwritten";
    bool unlocked = false;
    // The Mesolithic start is the telling one: the winter achievement is already unlocked in the
    // prepared file, so it could not show whether this game granted anything. The result says
    // whether the query worked, the flag whether it is unlocked.
    ASSERT_TRUE(GetSteamStats()->GetAchievement("QZ_START_MESOLITHIC", unlocked));
    EXPECT_FALSE(unlocked);
    // Compares the whole file, so a changed stat or a reordered line fails too.
    EXPECT_EQ(ReadStats(), before) << "nothing was stored";
}
