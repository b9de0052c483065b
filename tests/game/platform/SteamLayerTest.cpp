// The Steam layer over the stand-in client: achievements with their suspension, the callbacks,
// the language, the install and workshop folders, and the shutdown.
#include "game/platform/SteamLayer.h"

#include "game/sim/faction/Achievements.h"
#include "platform/Steam.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
        m_Folder = std::filesystem::path(std::getenv("HOME")) / "SteamLayer";
        std::filesystem::remove_all(m_Folder);
        std::filesystem::create_directories(m_Folder);
    }
    void TearDown() override
    {
        ShutdownPlatform();
        std::filesystem::remove_all(m_Folder);
    }

    SteamClientSettings Settings() const
    {
        SteamClientSettings settings;
        settings.statsFile = (m_Folder / "Stats.txt").u16string();
        settings.workshopFolder = (m_Folder / "Workshop").u16string();
        settings.language = "german";
        return settings;
    }
    /// Starts the platform and runs the first frame's pump, which brings the stats.
    void StartWithStats(const SteamClientSettings& settings)
    {
        ASSERT_TRUE(StartPlatform(settings));
        RunPlatformCallbacks();
        ASSERT_TRUE(GetSteamStats()->IsReceived());
    }

    std::string Stats() const
    {
        std::ifstream in(m_Folder / "Stats.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Holds(const std::string& line) const { return Stats().find(line + "\n") != std::string::npos; }

    std::filesystem::path m_Folder;
};
} // namespace

TEST_F(SteamLayerTest, AchievementsWaitForTheStatsAndTheSuspensionKeepsThemUnwritten)
{
    EXPECT_FALSE(UnlockSteamAchievement("QZ_HOUSING_0")) << "outside the platform's run";
    ASSERT_TRUE(StartPlatform(Settings()));
    EXPECT_EQ(GetPlatformAppId(), kSteamAppId);
    // During loading no pump has run: the stats have not come, and nothing is written.
    EXPECT_FALSE(UnlockSteamAchievement("QZ_HOUSING_0"));
    EXPECT_FALSE(UpdateSteamAchievementProgress("QZ_HOUSING", "QZ_HOUSING_1", 1, 5));
    EXPECT_FALSE(std::filesystem::exists(m_Folder / "Stats.txt"));

    RunPlatformCallbacks();
    // The simulation's reports reach the layer.
    UnlockAchievement("QZ_HOUSING_0");
    EXPECT_TRUE(Holds("achievement QZ_HOUSING_0 1"));

    SuspendAchievements();
    EXPECT_TRUE(AreAchievementsSuspended());
    EXPECT_TRUE(UnlockSteamAchievement("QZ_HOUSING_0")) << "already unlocked answers true while suspended";
    EXPECT_FALSE(UnlockSteamAchievement("QZ_BUILD_ALL"));
    EXPECT_FALSE(UpdateSteamAchievementProgress("QZ_HOUSING", "QZ_HOUSING_1", 2, 5));
    ResumeAchievements();
    EXPECT_FALSE(AreAchievementsSuspended());

    // Progress sets the stat without storing it; the next unlock stores both.
    EXPECT_TRUE(UpdateSteamAchievementProgress("QZ_HOUSING", "QZ_HOUSING_1", 3, 5));
    EXPECT_FALSE(Holds("stat QZ_HOUSING 3"));
    EXPECT_FALSE(Holds("achievement QZ_BUILD_ALL 1"));
    EXPECT_TRUE(UnlockSteamAchievement("QZ_BUILD_ALL"));
    EXPECT_TRUE(Holds("stat QZ_HOUSING 3"));
    EXPECT_TRUE(Holds("achievement QZ_BUILD_ALL 1"));
    EXPECT_TRUE(UpdateSteamAchievementProgress("QZ_HOUSING", "QZ_HOUSING_0", 4, 5))
        << "an unlocked achievement answers true, setting no stat";
    EXPECT_TRUE(UnlockSteamAchievement("QZ_YEARS_0"));
    EXPECT_TRUE(Holds("stat QZ_HOUSING 3"));

    // Progress not yet stored is stored by the shutdown, but not while suspended.
    EXPECT_TRUE(UpdateSteamAchievementProgress("QZ_HOUSING", "QZ_HOUSING_1", 4, 5));
    EXPECT_TRUE(GetSteamStats()->HasUnstoredStats());
    SuspendAchievements();
    EXPECT_FALSE(GetSteamStats()->StoreUnstoredStats());
    ResumeAchievements();
    ShutdownPlatform();
    EXPECT_TRUE(Holds("stat QZ_HOUSING 4"));
    StartWithStats(Settings());
    SuspendAchievements();
    EXPECT_FALSE(UpdateSteamAchievementProgress("QZ_HOUSING", "QZ_HOUSING_1", 5, 5));
    EXPECT_FALSE(GetSteamStats()->HasUnstoredStats());

    // After the shutdown nothing answers; the next run reads what was kept.
    ShutdownPlatform();
    EXPECT_EQ(GetSteamStats(), nullptr);
    EXPECT_EQ(GetPlatformAppId(), kPlatformNotRunning);
    EXPECT_EQ(GetAchievementServices().unlock, nullptr);
    EXPECT_FALSE(UnlockSteamAchievement("QZ_HOUSING_4"));
    SuspendAchievements(); // no listener: nothing to switch
    EXPECT_FALSE(AreAchievementsSuspended());
    StartWithStats(Settings());
    EXPECT_FALSE(AreAchievementsSuspended()) << "a new listener starts unsuspended";
    bool unlocked = false;
    EXPECT_TRUE(GetSteamStats()->GetAchievement("QZ_BUILD_ALL", unlocked));
    EXPECT_TRUE(unlocked);
    EXPECT_TRUE(GetSteamStats()->GetAchievement("QZ_HOUSING_4", unlocked));
    EXPECT_FALSE(unlocked);
}

TEST_F(SteamLayerTest, CallbacksOfAnotherGameAreIgnoredAndFailuresAreLogged)
{
    CLogCapture log;
    ASSERT_TRUE(StartPlatform(Settings()));
    CSteamStats* stats = GetSteamStats();
    // The client starts again under the layer, dropping the request's own answer, so that only
    // the records made here arrive.
    SteamClientShutdown();
    SteamClientSettings settings;
    settings.appId = kSteamAppId;
    ASSERT_TRUE(SteamClientInit(settings));

    SteamCallbackRecord record;
    record.gameId = kSteamAppId + 1ull;
    SteamClientQueueCallbackForTesting(kSteamStatsReceived, record);
    record.result = kSteamResultFail;
    SteamClientQueueCallbackForTesting(kSteamStatsStored, record);
    RunPlatformCallbacks();
    EXPECT_FALSE(stats->IsReceived()) << "another game's stats";
    log.Pump();
    EXPECT_TRUE(log.Empty());

    record.gameId = kSteamAppId;
    SteamClientQueueCallbackForTesting(kSteamStatsReceived, record);
    SteamClientQueueCallbackForTesting(kSteamStatsStored, record);
    RunPlatformCallbacks();
    EXPECT_FALSE(stats->IsReceived());
    EXPECT_EQ(log.Take(u"RequestStats - failed, 2"), 1u);
    EXPECT_EQ(log.Take(u"StatsStored - failed,  2"), 1u);

    record.result = kSteamResultOk;
    SteamClientQueueCallbackForTesting(kSteamStatsReceived, record);
    SteamClientQueueCallbackForTesting(kSteamAchievementStored, record);
    RunPlatformCallbacks();
    EXPECT_TRUE(stats->IsReceived());
    log.ExpectNoUntakenWarnings();
}

TEST_F(SteamLayerTest, TheLanguageCodeComesFromTheExactLanguageNames)
{
    EXPECT_EQ(GetGameLanguageCode(), u"en") << "outside the platform's run";
    const struct
    {
        const char* language;
        const char16_t* code;
    } cases[] = {{"spanish", u"es"}, {"french", u"fr"},  {"german", u"de"},     {"latam", u"en"},
                 {"Spanish", u"en"}, {"FRENCH", u"en"}, {"brazilian", u"en"}, {"english", u"en"}};
    for (const auto& c : cases)
    {
        SteamClientSettings settings = Settings();
        settings.language = c.language;
        ASSERT_TRUE(StartPlatform(settings));
        EXPECT_EQ(GetGameLanguageCode(), c.code) << c.language;
        ShutdownPlatform();
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(GetPlatformName()), reinterpret_cast<const char*>(u"Steam"));
}

TEST_F(SteamLayerTest, TheInstallFolderIsDecodedWholeWithSlashes)
{
    EXPECT_EQ(GetGameInstallFolder(), nullptr) << "outside the platform's run";
    // A byte order mark, backslashes, a character beyond the first plane, and more than the
    // platform's first 260 bytes.
    const std::u16string tail(300, u'x');
    const std::u16string expected = u"C:/Games/Dünmereth 🦣/" + tail + u"/Qor";
    SteamClientSettings settings = Settings();
    settings.installFolder = u"\uFEFFC:\\Games\\Dünmereth 🦣\\" + tail + u"\\Qor";
    ASSERT_TRUE(StartPlatform(settings));
    const char16_t* folder = GetGameInstallFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::u16string(folder), expected);
    EXPECT_EQ(GetGameInstallFolder(), folder) << "kept once found";
    ShutdownPlatform();
    EXPECT_EQ(GetGameInstallFolder(), nullptr);
}

TEST_F(SteamLayerTest, TheWorkshopFolderIsTheFirstItemsParentKeptOnceFound)
{
    const std::filesystem::path workshop = m_Folder / u8"Wörkshop 🦣";
    SteamClientSettings settings = Settings();
    settings.workshopFolder = workshop.u16string();
    ASSERT_TRUE(StartPlatform(settings));
    // Nothing subscribed (not even a workshop folder): none, and asked again next time.
    EXPECT_EQ(GetWorkshopContentRoot(), nullptr);
    EXPECT_FALSE(IsWorkshopItemSubscribed(42));
    std::filesystem::create_directories(workshop / "42");
    std::filesystem::create_directories(workshop / "7");
    const char16_t* root = GetWorkshopContentRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::u16string(root), workshop.u16string());
    EXPECT_TRUE(IsWorkshopItemSubscribed(42));
    EXPECT_TRUE(IsWorkshopItemSubscribed(7));
    EXPECT_FALSE(IsWorkshopItemSubscribed(8));

    // The first item goes: the folder stays for the run.
    std::filesystem::remove_all(workshop / "7");
    EXPECT_FALSE(IsWorkshopItemSubscribed(7));
    ASSERT_NE(GetWorkshopContentRoot(), nullptr);
    EXPECT_EQ(std::u16string(GetWorkshopContentRoot()), workshop.u16string());

    // A shutdown forgets it, and outside the run nothing is subscribed.
    ShutdownPlatform();
    EXPECT_EQ(GetWorkshopContentRoot(), nullptr);
    EXPECT_FALSE(IsWorkshopItemSubscribed(42));
}
