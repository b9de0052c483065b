// The Steam layer as the simulation's achievement reports reach it: through the hook it installs
// at start and removes at shutdown, into the stand-in client's stats file in the game's
// Documents folder, and not at all while achievements are off.
#include "game/platform/SteamLayer.h"

#include "game/app/Services.h"
#include "game/sim/faction/Achievements.h"
#include "platform/File.h"
#include "platform/Steam.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
class SteamLayerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The first report makes the folder when nothing else has.
        const std::filesystem::path folder(PathToNative(GetGameDocumentsPath().c_str()));
        std::filesystem::remove_all(folder);
        m_File = folder / "Stats.txt";
    }
    void TearDown() override { ShutdownSteamLayer(); }

    std::string Stats() const
    {
        std::ifstream in(m_File);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Holds(const std::string& line) const { return Stats().find(line + "\n") != std::string::npos; }

    std::filesystem::path m_File;
};
} // namespace

TEST_F(SteamLayerTest, TheSimulationsReportsAreKeptInTheStatsFileWhileAchievementsAreOn)
{
    // Before the layer starts, a report goes nowhere.
    UnlockAchievement("QZ_HOUSING_0");
    EXPECT_EQ(GetAchievementServices().unlock, nullptr);
    ASSERT_TRUE(StartSteamLayer());
    EXPECT_NE(GetAchievementServices().unlock, nullptr);

    // The first report comes before any frame pumped the stats in.
    UpdateAchievementProgress("QZ_HOUSING", "QZ_HOUSING_0", 1, 5);
    EXPECT_TRUE(Holds("stat QZ_HOUSING 1"));

    // Off for the difficulty: nothing changes.
    SetAchievementsOffByDifficulty(true);
    ASSERT_TRUE(AreAchievementsOff());
    UnlockAchievement("QZ_BUILD_ALL");
    UpdateAchievementProgress("QZ_HOUSING", "QZ_HOUSING_0", 2, 5);
    EXPECT_TRUE(Holds("stat QZ_HOUSING 1"));
    EXPECT_FALSE(Holds("achievement QZ_BUILD_ALL 1"));

    SetAchievementsOffByDifficulty(false);
    UnlockAchievement("QZ_BUILD_ALL");
    UnlockAchievement("QZ_BUILD_ALL");
    EXPECT_TRUE(Holds("achievement QZ_BUILD_ALL 1"));
    UpdateAchievementProgress("QZ_HOUSING", "QZ_HOUSING_0", 3, 0);
    EXPECT_TRUE(Holds("stat QZ_HOUSING 1")) << "a progress of nothing is no report";
    UpdateAchievementProgress("QZ_HOUSING", "QZ_HOUSING_0", 3, 5);
    EXPECT_TRUE(Holds("stat QZ_HOUSING 3"));
    UpdateAchievementProgress("QZ_HOUSING", "QZ_HOUSING_0", 2, 5);
    EXPECT_TRUE(Holds("stat QZ_HOUSING 3")) << "progress never goes back";

    // After the shutdown the hook is gone; the next start reads what was kept.
    ShutdownSteamLayer();
    EXPECT_EQ(GetAchievementServices().updateProgress, nullptr);
    UnlockAchievement("QZ_HOUSING_4");
    ASSERT_TRUE(StartSteamLayer());
    RunSteamCallbacks();
    ASSERT_TRUE(AreSteamStatsReceived());
    bool unlocked = false;
    EXPECT_TRUE(SteamStatsGetAchievement("QZ_BUILD_ALL", unlocked));
    EXPECT_TRUE(unlocked);
    EXPECT_TRUE(SteamStatsGetAchievement("QZ_HOUSING_4", unlocked));
    EXPECT_FALSE(unlocked);
    int32_t value = 0;
    EXPECT_TRUE(SteamStatsGetStat("QZ_HOUSING", value));
    EXPECT_EQ(value, 3);
}
