#pragma once
// The game's layer over the Steam client: the start and the shutdown of the client, the stats
// listener with its three callbacks (stats received, stats stored, achievement stored), the
// achievements with their one suspension switch, the game language, the platform's name, the
// install folder, the folder of the subscribed workshop items and an item's subscription state,
// and the per-frame callback pump. The client delivers callbacks only inside the pump, so before
// the first pump after the start (during loading) every achievement call answers false.
// Main thread only.
#include "platform/Steam.h"

#include <cstdint>
#include <string>

/// The id under which the platform knows the game.
inline constexpr uint32_t kSteamAppId = 1836410;
/// The application id while the platform is not running.
inline constexpr uint32_t kPlatformNotRunning = 0xFFFFFFFF;

/// The stats listener: one for the run, made by the start and destroyed by the shutdown.
class CSteamStats
{
public:
    /// Registers the three callbacks (1101, 1102, 1103), then asks for the user's stats when the
    /// user is logged on.
    CSteamStats();
    /// Removes the callbacks (1103, 1102, 1101).
    ~CSteamStats();
    CSteamStats(const CSteamStats&) = delete;
    CSteamStats& operator=(const CSteamStats&) = delete;

    /// False until the stats have been received; else the platform's answer, the unlocked flag
    /// written through unlocked.
    bool GetAchievement(const char* name, bool& unlocked);
    /// False until the stats have been received or while suspended; the stat is not stored.
    bool SetStat(const char* name, int32_t value);
    /// As SetStat, then shows the achievement's progress; answers the progress call's result.
    bool SetStatAndIndicateProgress(const char* stat, const char* achievement, uint32_t value, uint32_t maximum);
    /// False until the stats have been received or while suspended; else unlocks and stores,
    /// answering the store's result.
    bool SetAchievementAndStore(const char* name);
    /// Asks for the user's stats when the user is logged on.
    bool RequestStats();

    /// Whether a stat was set since the last store.
    bool HasUnstoredStats() const { return m_Unstored; }
    /// Stores the stats when a stat was set since the last store and achievements are not
    /// suspended; the shutdown does so, so that progress shown in the run is not lost with it.
    bool StoreUnstoredStats();

    bool IsReceived() const { return m_Received; }
    bool IsSuspended() const { return m_Suspended; }
    void SetSuspended(bool suspended) { m_Suspended = suspended; }

private:
    static void OnCallback(void* context, int callbackId, const SteamCallbackRecord& record);

    bool m_Received = false;
    bool m_Suspended = false;
    bool m_Unstored = false;
};

/// Starts the client with the stand-in's settings (the application id is kSteamAppId whatever
/// the settings say), makes the stats listener and routes the simulation's achievement reports
/// here. Without the client the game runs on (logged) and every call below answers as outside
/// the platform's run. False when the client did not start.
bool StartPlatform(const SteamClientSettings& settings);
/// Stores a stat set since the last store (unless suspended), then the client's shutdown, the
/// listener's removal and the application id's reset; afterwards every achievement call answers
/// false. The caches of the folders are forgotten.
void ShutdownPlatform();
/// The per-frame pump: delivers the client's callbacks.
void RunPlatformCallbacks();
/// kSteamAppId while the platform runs, else kPlatformNotRunning.
uint32_t GetPlatformAppId();
/// The listener, null outside the platform's run.
CSteamStats* GetSteamStats();

/// Unlocks an achievement: false before the stats are received or when the query fails; true
/// without writing anything when it is unlocked already (even while suspended); false while
/// suspended; else unlocks it, stores the stats and answers the store's result.
bool UnlockSteamAchievement(const char* achievement);
/// As UnlockSteamAchievement up to the suspension, then sets the stat (not stored: the next
/// unlock stores it) and shows the progress, answering the progress call's result.
bool UpdateSteamAchievementProgress(const char* stat, const char* achievement, uint32_t value, uint32_t maximum);

/// The one switch that keeps achievements and stats unwritten (Sandbox, mods with node files);
/// nothing happens outside the platform's run.
void SuspendAchievements();
void ResumeAchievements();
/// Whether the switch is set; false outside the platform's run.
bool AreAchievementsSuspended();

/// The two-letter code of the platform's game language, asked each time: "spanish", "french"
/// and "german" (exactly so) give "es", "fr" and "de", anything else "en".
std::u16string GetGameLanguageCode();
/// "Steam".
const char16_t* GetPlatformName();
/// The game's install folder with "/" separators; null outside the platform's run. Kept once
/// found, asked again while the platform answers none.
const char16_t* GetGameInstallFolder();
/// The folder holding the subscribed workshop items (the parent of the first item's folder),
/// with "/" separators; null while nothing is subscribed or the first item's folder has no
/// parent (logged), and asked again on the next call. Once found it stays for the run.
const char16_t* GetWorkshopContentRoot();
/// Whether the workshop item is subscribed (bit 0 of its state).
bool IsWorkshopItemSubscribed(uint64_t item);
