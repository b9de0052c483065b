#include "game/platform/SteamLayer.h"

#include "engine/core/Log.h"
#include "game/app/Services.h"
#include "game/sim/faction/Achievements.h"
#include "platform/File.h"
#include "platform/Steam.h"

#include <cstdint>
#include <memory>
#include <string>

namespace
{
/// What the stats callbacks write into.
struct CSteamStats
{
    bool received = false;
    bool achievementsOffByDifficulty = false;
    bool achievementsOffByMods = false;
};

constexpr int kStatsCallbacks[] = {kSteamStatsReceived, kSteamStatsStored, kSteamAchievementStored};

std::unique_ptr<CSteamStats> g_Stats;
bool g_ClientStarted = false;

/// The stand-in keeps the player's stats beside the settings and the log.
constexpr const char16_t* kStatsFileName = u"/Stats.txt";

void OnStatsCallback(void* context, int callbackId, const SteamCallbackRecord& record)
{
    CSteamStats* stats = static_cast<CSteamStats*>(context);
    if (callbackId == kSteamStatsReceived)
    {
        stats->received = record.result == kSteamResultOk;
        if (!stats->received)
            PrintLog(kLogWarning, u"Steam stats could not be read (result %d)", record.result);
    }
    else if (callbackId == kSteamStatsStored && record.result != kSteamResultOk)
        PrintLog(kLogWarning, u"Steam stats could not be stored (result %d)", record.result);
}
}

namespace
{
/// Whether a report can reach the stats now: the client runs, achievements are on and the
/// user's stats have come in. A report before the first pump delivers them itself.
bool AreStatsWritable()
{
    if (!g_ClientStarted || g_Stats == nullptr || AreAchievementsOff())
        return false;
    if (!g_Stats->received)
        SteamClientRunCallbacks();
    return g_Stats != nullptr && g_Stats->received;
}

std::u16string g_StatsFolder;

/// The program makes the game's Documents folder at its start; a game run without the program
/// (a test, a tool) may not have it yet, and the store would fail on every report.
void EnsureStatsFolder()
{
    if (g_StatsFolder.empty() || IsFolder(g_StatsFolder.c_str()))
        return;
    for (size_t end = g_StatsFolder.find(u'/', 1);; end = g_StatsFolder.find(u'/', end + 1))
    {
        const std::u16string part = g_StatsFolder.substr(0, end);
        if (!part.empty() && !IsFolder(part.c_str()) && !CreateFolder(part.c_str()) && !IsFolder(part.c_str()))
            return; // the store says so
        if (end == std::u16string::npos)
            return;
    }
}

/// Keeps what was reported, and hands the store's answer to the stats callbacks at once, so
/// that the client's queue does not grow with every report.
void StoreStats()
{
    EnsureStatsFolder();
    SteamStatsStore();
    SteamClientRunCallbacks();
}
}

void UnlockSteamAchievement(const char* achievement)
{
    if (achievement == nullptr || !AreStatsWritable())
        return;
    bool unlocked = false;
    if (SteamStatsGetAchievement(achievement, unlocked) && unlocked)
        return;
    if (SteamStatsSetAchievement(achievement))
        StoreStats();
    else
        PrintLog(kLogWarning, u"Steam achievement %hs could not be unlocked", achievement);
}

void UpdateSteamAchievementProgress(const char* stat, const char* achievement, uint32_t value, uint32_t maximum)
{
    if (stat == nullptr || achievement == nullptr || maximum == 0 || !AreStatsWritable())
        return;
    // The platform's stats are signed.
    const int32_t kept = value > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(value);
    // Progress never goes back: fewer houses after a fire, or a count that starts again after a
    // load, would otherwise undo what the player had reached.
    if (int32_t reached = 0; SteamStatsGetStat(stat, reached) && reached >= kept)
        return;
    if (!SteamStatsSetStat(stat, kept))
    {
        PrintLog(kLogWarning, u"Steam stat %hs could not be set", stat);
        return;
    }
    SteamStatsIndicateProgress(achievement, value, maximum);
    StoreStats();
}

namespace
{
void InstallAchievementServices(bool on)
{
    CAchievementServices services;
    if (on)
    {
        services.unlock = &UnlockSteamAchievement;
        services.updateProgress = &UpdateSteamAchievementProgress;
    }
    SetAchievementServices(services);
}
}

bool StartSteamLayer()
{
    if (g_Stats != nullptr)
        return g_ClientStarted;
    SteamClientSettings settings;
    g_StatsFolder = GetGameDocumentsPath();
    if (!g_StatsFolder.empty())
        settings.statsFile = g_StatsFolder + kStatsFileName;
    g_ClientStarted = SteamClientInit(settings);
    if (!g_ClientStarted)
        PrintLog(kLogWarning, u"Steam client did not start; playing without it");
    g_Stats = std::make_unique<CSteamStats>();
    for (int id : kStatsCallbacks)
        SteamClientRegisterCallback(id, &OnStatsCallback, g_Stats.get());
    if (g_ClientStarted)
        SteamStatsRequestCurrent();
    InstallAchievementServices(true);
    return g_ClientStarted;
}

void ShutdownSteamLayer()
{
    InstallAchievementServices(false);
    if (g_ClientStarted)
        SteamClientShutdown();
    g_ClientStarted = false;
    if (g_Stats == nullptr)
        return;
    for (int id : kStatsCallbacks)
        SteamClientUnregisterCallback(id, &OnStatsCallback, g_Stats.get());
    g_Stats.reset();
}

void RunSteamCallbacks()
{
    SteamClientRunCallbacks();
}

bool IsSteamLayerStarted()
{
    return g_Stats != nullptr;
}

bool AreSteamStatsReceived()
{
    return g_Stats != nullptr && g_Stats->received;
}

bool AreAchievementsOff()
{
    return g_Stats != nullptr && (g_Stats->achievementsOffByDifficulty || g_Stats->achievementsOffByMods);
}

void SetAchievementsOffByDifficulty(bool off)
{
    if (g_Stats != nullptr)
        g_Stats->achievementsOffByDifficulty = off;
}

void SetAchievementsOffByMods(bool off)
{
    if (g_Stats != nullptr)
        g_Stats->achievementsOffByMods = off;
}
