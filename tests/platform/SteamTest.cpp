#include "platform/Steam.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr uint32_t kAppId = 480;

struct Delivered
{
    int id;
    SteamCallbackRecord record;
};

std::vector<Delivered> g_Delivered;

void Record(void*, int id, const SteamCallbackRecord& record)
{
    g_Delivered.push_back({id, record});
}

class SteamClient : public testing::Test
{
protected:
    void SetUp() override
    {
        m_StatsFile = std::filesystem::path(std::getenv("HOME")) / "Stats.txt";
        std::filesystem::remove(m_StatsFile);
        g_Delivered.clear();
        for (int id : {kSteamStatsReceived, kSteamStatsStored, kSteamAchievementStored})
            SteamClientRegisterCallback(id, Record, this);
    }
    void TearDown() override
    {
        SteamClientShutdown();
        for (int id : {kSteamStatsReceived, kSteamStatsStored, kSteamAchievementStored})
            SteamClientUnregisterCallback(id, Record, this);
    }

    SteamClientSettings Settings() const
    {
        SteamClientSettings settings;
        settings.appId = kAppId;
        settings.personaName = "Ålda";
        settings.language = "spanish";
        settings.statsFile = m_StatsFile.u16string();
        return settings;
    }
    // Starts the client and waits for the stats as the game does: request, then a frame's pump.
    void StartWithStats()
    {
        ASSERT_TRUE(SteamClientInit(Settings()));
        ASSERT_TRUE(SteamStatsRequestCurrent());
        SteamClientRunCallbacks();
    }

    std::filesystem::path m_StatsFile;
};
}

TEST_F(SteamClient, StatsAndAchievementsPersistAcrossShutdownAndStart)
{
    StartWithStats();
    ASSERT_EQ(g_Delivered.size(), 1u);
    EXPECT_EQ(g_Delivered[0].id, kSteamStatsReceived);
    EXPECT_EQ(g_Delivered[0].record.gameId, kAppId);
    EXPECT_EQ(g_Delivered[0].record.result, kSteamResultOk);

    ASSERT_TRUE(SteamStatsSetStat("STAT_REGIONS", -7));
    ASSERT_TRUE(SteamStatsSetAchievement("ACH_FIRST_CITY"));
    ASSERT_TRUE(SteamStatsStore());
    g_Delivered.clear();
    SteamClientRunCallbacks();
    ASSERT_EQ(g_Delivered.size(), 2u);
    EXPECT_EQ(g_Delivered[0].id, kSteamStatsStored);
    EXPECT_EQ(g_Delivered[0].record.result, kSteamResultOk);
    EXPECT_EQ(g_Delivered[1].id, kSteamAchievementStored);
    EXPECT_EQ(g_Delivered[1].record.achievementName, "ACH_FIRST_CITY");
    SteamClientShutdown();

    StartWithStats();
    int32_t value = 0;
    bool unlocked = false;
    ASSERT_TRUE(SteamStatsGetStat("STAT_REGIONS", value));
    EXPECT_EQ(value, -7);
    ASSERT_TRUE(SteamStatsGetAchievement("ACH_FIRST_CITY", unlocked));
    EXPECT_TRUE(unlocked);
    ASSERT_TRUE(SteamStatsGetAchievement("ACH_OTHER", unlocked));
    EXPECT_FALSE(unlocked);
    EXPECT_FALSE(SteamStatsGetStat("STAT_NEVER_SET", value));
}

TEST_F(SteamClient, ChangesNotStoredAreLostAtShutdown)
{
    StartWithStats();
    ASSERT_TRUE(SteamStatsSetStat("STAT_A", 1));
    ASSERT_TRUE(SteamStatsStore());
    ASSERT_TRUE(SteamStatsSetStat("STAT_A", 2));
    ASSERT_TRUE(SteamStatsSetAchievement("ACH_B"));
    SteamClientShutdown();

    StartWithStats();
    int32_t value = 0;
    bool unlocked = true;
    ASSERT_TRUE(SteamStatsGetStat("STAT_A", value));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(SteamStatsGetAchievement("ACH_B", unlocked));
    EXPECT_FALSE(unlocked);
}

TEST_F(SteamClient, NothingIsReadOrWrittenBeforeTheStatsArrive)
{
    ASSERT_TRUE(SteamClientInit(Settings()));
    bool unlocked = false;
    int32_t value = 0;
    EXPECT_FALSE(SteamStatsGetAchievement("ACH_A", unlocked));
    EXPECT_FALSE(SteamStatsSetAchievement("ACH_A"));
    EXPECT_FALSE(SteamStatsSetStat("STAT_A", 1));
    EXPECT_FALSE(SteamStatsStore());
    // Requested but not yet delivered by the pump: still nothing.
    ASSERT_TRUE(SteamStatsRequestCurrent());
    EXPECT_FALSE(SteamStatsGetStat("STAT_A", value));
    EXPECT_FALSE(SteamStatsIndicateProgress("ACH_A", 1, 10));
    EXPECT_TRUE(g_Delivered.empty());
    SteamClientRunCallbacks();
    EXPECT_TRUE(SteamStatsSetStat("STAT_A", 1));
    EXPECT_FALSE(std::filesystem::exists(m_StatsFile));
}

TEST_F(SteamClient, NotRunningAnswersNothing)
{
    EXPECT_FALSE(SteamClientIsRunning());
    EXPECT_EQ(SteamClientAppId(), 0xFFFFFFFFu);
    EXPECT_FALSE(SteamUserLoggedOn());
    EXPECT_FALSE(SteamStatsRequestCurrent());
    EXPECT_STREQ(SteamFriendsPersonaName(), "");
    EXPECT_STREQ(SteamAppsCurrentGameLanguage(), "");
    char folder[16] = "x";
    EXPECT_EQ(SteamAppsGetAppInstallDir(kAppId, folder, sizeof(folder)), 0u);
    EXPECT_STREQ(folder, "");
    SteamClientRunCallbacks();
    EXPECT_TRUE(g_Delivered.empty());
}

TEST_F(SteamClient, UserLanguageAndInstallFolderComeFromTheSettings)
{
    SteamClientSettings settings = Settings();
    settings.installFolder = u"/opt/Dünmereth";
    ASSERT_TRUE(SteamClientInit(settings));
    EXPECT_FALSE(SteamClientInit(settings)) << "a second start is refused";
    EXPECT_TRUE(SteamUserLoggedOn());
    EXPECT_EQ(SteamClientAppId(), kAppId);
    EXPECT_STREQ(SteamFriendsPersonaName(), "Ålda");
    EXPECT_STREQ(SteamAppsCurrentGameLanguage(), "spanish");

    char folder[64];
    EXPECT_EQ(SteamAppsGetAppInstallDir(kAppId, folder, sizeof(folder)), std::string("/opt/Dünmereth").size());
    EXPECT_STREQ(folder, "/opt/Dünmereth");
    EXPECT_EQ(SteamAppsGetAppInstallDir(kAppId + 1, folder, sizeof(folder)), 0u);
    // Cut to fit, never inside the two bytes of "ü" (which starts at byte 6); the answer is the
    // whole length, so that the caller can ask again with room for it.
    char small[8];
    EXPECT_EQ(SteamAppsGetAppInstallDir(kAppId, small, sizeof(small)), std::string("/opt/Dünmereth").size());
    EXPECT_STREQ(small, "/opt/D");
    SteamClientShutdown();

    ASSERT_TRUE(SteamClientInit(SteamClientSettings()));
    EXPECT_STREQ(SteamFriendsPersonaName(), "Player");
    EXPECT_STREQ(SteamAppsCurrentGameLanguage(), "english");
}

TEST_F(SteamClient, DamagedStatsFileKeepsItsSoundLines)
{
    std::ofstream(m_StatsFile) << "# comment\n"
                                  "stat STAT_GOOD 12\r\n"
                                  "stat STAT_BIG 99999999999\n"
                                  "achievement ACH_GOOD 1\n"
                                  "achievement ACH_ODD 2\n"
                                  "stat\n"
                                  "\xff\xfe nonsense here\n"
                                  "unknown NAME 1\n"
                                  "stat TOO many words\n";
    StartWithStats();
    ASSERT_EQ(g_Delivered.size(), 1u);
    EXPECT_EQ(g_Delivered[0].record.result, kSteamResultOk);
    EXPECT_EQ(SteamStatsSkippedLines(), 6u);
    int32_t value = 0;
    bool unlocked = false;
    ASSERT_TRUE(SteamStatsGetStat("STAT_GOOD", value));
    EXPECT_EQ(value, 12);
    EXPECT_FALSE(SteamStatsGetStat("STAT_BIG", value));
    ASSERT_TRUE(SteamStatsGetAchievement("ACH_GOOD", unlocked));
    EXPECT_TRUE(unlocked);
}

TEST_F(SteamClient, StoreIntoAMissingFolderFails)
{
    SteamClientSettings settings = Settings();
    settings.statsFile = (std::filesystem::path(std::getenv("HOME")) / "Missing" / "Stats.txt").u16string();
    ASSERT_TRUE(SteamClientInit(settings));
    ASSERT_TRUE(SteamStatsRequestCurrent());
    SteamClientRunCallbacks();
    ASSERT_TRUE(SteamStatsSetAchievement("ACH_A"));
    g_Delivered.clear();
    EXPECT_FALSE(SteamStatsStore());
    SteamClientRunCallbacks();
    ASSERT_EQ(g_Delivered.size(), 1u);
    EXPECT_EQ(g_Delivered[0].id, kSteamStatsStored);
    EXPECT_EQ(g_Delivered[0].record.result, kSteamResultFail);
}

TEST_F(SteamClient, NamesThatCouldBreakTheFileAreRefused)
{
    StartWithStats();
    for (const char* name : std::initializer_list<const char*>{"", "TWO WORDS", "LINE\nBREAK", "Ä", nullptr})
    {
        EXPECT_FALSE(SteamStatsSetStat(name, 1));
        EXPECT_FALSE(SteamStatsSetAchievement(name));
    }
    EXPECT_FALSE(SteamStatsSetStat(std::string(129, 'A').c_str(), 1));
}

TEST_F(SteamClient, ProgressIsIndicatedOnlyForLockedAchievements)
{
    StartWithStats();
    g_Delivered.clear();
    EXPECT_TRUE(SteamStatsIndicateProgress("ACH_TEN", 3, 10));
    EXPECT_FALSE(SteamStatsIndicateProgress("ACH_TEN", 3, 0));
    ASSERT_TRUE(SteamStatsSetAchievement("ACH_TEN"));
    EXPECT_FALSE(SteamStatsIndicateProgress("ACH_TEN", 10, 10));
    SteamClientRunCallbacks();
    ASSERT_EQ(g_Delivered.size(), 1u);
    EXPECT_EQ(g_Delivered[0].id, kSteamAchievementStored);
    EXPECT_EQ(g_Delivered[0].record.achievementName, "ACH_TEN");
}

int g_OnceCalls = 0;

void CallOnce(void* context, int id, const SteamCallbackRecord&)
{
    ++g_OnceCalls;
    SteamClientUnregisterCallback(id, CallOnce, context);
}

TEST_F(SteamClient, ARegistrationRemovedDuringDeliveryGetsNoMore)
{
    g_OnceCalls = 0;
    ASSERT_TRUE(SteamClientRegisterCallback(kSteamAchievementStored, CallOnce, nullptr));
    EXPECT_FALSE(SteamClientRegisterCallback(kSteamAchievementStored, CallOnce, nullptr));
    StartWithStats();
    ASSERT_TRUE(SteamStatsIndicateProgress("ACH_A", 1, 5));
    ASSERT_TRUE(SteamStatsIndicateProgress("ACH_B", 1, 5));
    SteamClientRunCallbacks();
    EXPECT_EQ(g_OnceCalls, 1);
}

TEST_F(SteamClient, TheWorkshopFoldersSubFoldersNamedByIdsAreTheSubscribedItems)
{
    const std::filesystem::path workshop = std::filesystem::path(std::getenv("HOME")) / "Workshop";
    std::filesystem::remove_all(workshop);
    SteamClientSettings settings = Settings();
    settings.workshopFolder = workshop.u16string() + u"/";
    ASSERT_TRUE(SteamClientInit(settings));
    // No folder: nothing is subscribed.
    uint64_t items[4] = {};
    EXPECT_EQ(SteamUgcNumSubscribedItems(), 0u);
    EXPECT_EQ(SteamUgcGetSubscribedItems(items, 4), 0u);
    uint64_t size = 1;
    uint32_t stamp = 1;
    char folder[256] = "x";
    EXPECT_FALSE(SteamUgcGetItemInstallInfo(1234, size, folder, sizeof(folder), stamp));
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(SteamUgcGetItemState(1234), 0u);

    // Only decimal names without a leading zero, and only folders, are items.
    for (const char* name : {"1234", "77", "18446744073709551615", "0", "012", "12a", "18446744073709551616"})
        std::filesystem::create_directories(workshop / name);
    std::ofstream(workshop / "55") << "a file";
    std::ofstream(workshop / "1234" / "Mod.zip") << "12345";
    ASSERT_EQ(SteamUgcNumSubscribedItems(), 3u);
    ASSERT_EQ(SteamUgcGetSubscribedItems(items, 2), 2u);
    EXPECT_EQ(items[0], 77u);
    EXPECT_EQ(items[1], 1234u);
    ASSERT_EQ(SteamUgcGetSubscribedItems(items, 4), 3u);
    EXPECT_EQ(items[2], 18446744073709551615u);
    ASSERT_TRUE(SteamUgcGetItemInstallInfo(1234, size, folder, sizeof(folder), stamp));
    EXPECT_EQ(std::string(folder), (workshop / "1234").string());
    EXPECT_EQ(size, 5u);
    EXPECT_GT(stamp, 0u);
    EXPECT_EQ(SteamUgcGetItemState(1234), kSteamItemSubscribed | kSteamItemInstalled);
    EXPECT_EQ(SteamUgcGetItemState(55), 0u);
    EXPECT_EQ(SteamUgcGetItemState(12), 0u);

    // Subscribed while the folder exists.
    std::filesystem::remove_all(workshop / "1234");
    EXPECT_EQ(SteamUgcGetItemState(1234), 0u);
    EXPECT_EQ(SteamUgcNumSubscribedItems(), 2u);
    SteamClientShutdown();
    EXPECT_EQ(SteamUgcNumSubscribedItems(), 0u);
    EXPECT_EQ(SteamUgcGetItemState(77), 0u);
    std::filesystem::remove_all(workshop);
}
