#include "game/platform/SteamLayer.h"

#include "engine/core/Log.h"
#include "platform/Steam.h"

#include <memory>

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

bool StartSteamLayer()
{
    if (g_Stats != nullptr)
        return g_ClientStarted;
    SteamClientSettings settings;
    g_ClientStarted = SteamClientInit(settings);
    if (!g_ClientStarted)
        PrintLog(kLogWarning, u"Steam client did not start; playing without it");
    g_Stats = std::make_unique<CSteamStats>();
    for (int id : kStatsCallbacks)
        SteamClientRegisterCallback(id, &OnStatsCallback, g_Stats.get());
    if (g_ClientStarted)
        SteamStatsRequestCurrent();
    return g_ClientStarted;
}

void ShutdownSteamLayer()
{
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
