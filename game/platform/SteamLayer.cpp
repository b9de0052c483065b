#include "game/platform/SteamLayer.h"


#include "engine/core/Log.h"
#include "game/platform/Workshop.h"
#include "game/sim/faction/Achievements.h"
#include "platform/File.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
uint32_t g_AppId = kPlatformNotRunning;
std::unique_ptr<CSteamStats> g_Stats;
std::u16string g_InstallFolder;
std::u16string g_WorkshopRoot;

constexpr int kStatsCallbacks[] = {kSteamStatsReceived, kSteamStatsStored, kSteamAchievementStored};

/// The platform writes its folders into a buffer of this size first; a longer folder is asked
/// again with room for it, up to the largest folder any file system names.
constexpr uint32_t kFolderBufferBytes = 260;
constexpr uint32_t kLongestFolderBytes = 1u << 16;
/// A workshop that answers more items than this is not believed past them.
constexpr uint32_t kMostSubscribedItems = 1u << 16;

bool InterfacesExist()
{
    return SteamClientIsRunning() && g_AppId != kPlatformNotRunning;
}

/// A folder as the platform writes it (UTF-8, perhaps with a byte order mark and backslashes) in
/// the game's form. Characters beyond the first plane stay whole, and bytes that are no UTF-8
/// keep their value, so the folder can still be opened.
std::u16string DecodeFolder(const std::string& bytes)
{
    const bool mark = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF;
    std::u16string folder = PathFromNative(bytes.c_str() + (mark ? 3 : 0));
    std::replace(folder.begin(), folder.end(), u'\\', u'/');
    return folder;
}

std::string AskInstallFolder()
{
    std::vector<char> buffer(kFolderBufferBytes);
    for (;;)
    {
        const uint32_t length = SteamAppsGetAppInstallDir(g_AppId, buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (length < buffer.size() || length >= kLongestFolderBytes)
            return std::string(buffer.data());
        buffer.assign(length + 1, 0);
    }
}

/// The first item's folder; empty when the platform cannot report it.
std::string AskItemFolder(uint64_t item)
{
    std::vector<char> buffer(kFolderBufferBytes);
    for (;;)
    {
        uint64_t size = 0;
        uint32_t stamp = 0;
        buffer[0] = 0;
        if (!SteamUgcGetItemInstallInfo(item, size, buffer.data(), static_cast<uint32_t>(buffer.size()), stamp))
            return std::string();
        buffer.back() = 0;
        const std::string folder(buffer.data());
        // A folder that fills the buffer may have been cut: ask again with more room.
        if (folder.size() + 1 < buffer.size() || buffer.size() >= kLongestFolderBytes)
            return folder;
        buffer.assign(buffer.size() * 4, 0);
    }
}

void UnlockReported(const char* achievement)
{
    UnlockSteamAchievement(achievement);
}

void ProgressReported(const char* stat, const char* achievement, uint32_t value, uint32_t maximum)
{
    UpdateSteamAchievementProgress(stat, achievement, value, maximum);
}

/// Steps 1 to 4 of both achievement calls: whether the achievement may be written; answer holds
/// what the call answers when it may not.
bool MayWriteAchievement(const char* achievement, bool& answer)
{
    answer = false;
    if (g_Stats == nullptr || !g_Stats->IsReceived() || achievement == nullptr)
        return false;
    bool unlocked = false;
    if (!g_Stats->GetAchievement(achievement, unlocked))
        return false;
    if (unlocked)
    {
        answer = true;
        return false;
    }
    return g_Stats->IsReceived() && !g_Stats->IsSuspended();
}
} // namespace

CSteamStats::CSteamStats()
{
    for (int id : kStatsCallbacks)
        SteamClientRegisterCallback(id, &CSteamStats::OnCallback, this);
    RequestStats();
}

CSteamStats::~CSteamStats()
{
    for (int i = static_cast<int>(std::size(kStatsCallbacks)) - 1; i >= 0; --i)
        SteamClientUnregisterCallback(kStatsCallbacks[i], &CSteamStats::OnCallback, this);
}

void CSteamStats::OnCallback(void* context, int callbackId, const SteamCallbackRecord& record)
{
    CSteamStats* stats = static_cast<CSteamStats*>(context);
    if (record.gameId != static_cast<uint64_t>(g_AppId))
        return;
    switch (callbackId)
    {
    case kSteamStatsReceived:
        if (record.result == kSteamResultOk)
        {
            PrintLog(kLogDebug, u"Received stats and achievements from Steam");
            stats->m_Received = true;
        }
        else
            PrintLog(kLogError, u"RequestStats - failed, %d", record.result);
        break;
    case kSteamStatsStored:
        if (record.result == kSteamResultOk)
            PrintLog(kLogDebug, u"Stored stats for Steam");
        else
            PrintLog(kLogError, u"StatsStored - failed, % d", record.result);
        break;
    case kSteamAchievementStored: PrintLog(kLogDebug, u"Stored Achievement for Steam"); break;
    default: break;
    }
}

bool CSteamStats::GetAchievement(const char* name, bool& unlocked)
{
    return m_Received && SteamStatsGetAchievement(name, unlocked);
}

bool CSteamStats::SetStat(const char* name, int32_t value)
{
    if (!m_Received || m_Suspended || !SteamStatsSetStat(name, value))
        return false;
    m_Unstored = true;
    return true;
}

bool CSteamStats::SetStatAndIndicateProgress(const char* stat, const char* achievement, uint32_t value, uint32_t maximum)
{
    if (!m_Received || m_Suspended)
        return false;
    // The platform's integer stats are signed 32-bit: the value goes in as its bits.
    SetStat(stat, static_cast<int32_t>(value));
    return SteamStatsIndicateProgress(achievement, value, maximum);
}

bool CSteamStats::SetAchievementAndStore(const char* name)
{
    if (!m_Received || m_Suspended)
        return false;
    SteamStatsSetAchievement(name);
    m_Unstored = false;
    return SteamStatsStore();
}

bool CSteamStats::StoreUnstoredStats()
{
    if (!m_Unstored || !m_Received || m_Suspended)
        return false;
    m_Unstored = false;
    return SteamStatsStore();
}

bool CSteamStats::RequestStats()
{
    return InterfacesExist() && SteamUserLoggedOn() && SteamStatsRequestCurrent();
}

bool StartPlatform(const SteamClientSettings& settings)
{
    if (g_Stats != nullptr)
        return true;
    SteamClientSettings withId = settings;
    withId.appId = kSteamAppId;
    if (!SteamClientInit(withId))
    {
        PrintLog(kLogWarning, u"Steam client did not start; playing without it");
        return false;
    }
    g_AppId = kSteamAppId;
    g_Stats = std::make_unique<CSteamStats>();
    SetAchievementServices({&UnlockReported, &ProgressReported});
    return true;
}

void ShutdownPlatform()
{
    // Workshop answers still awaited are dropped with the client.
    ShutdownWorkshop();
    SetAchievementServices({});
    // Progress waits for the next unlock to be stored; the end of the run is the last chance.
    if (g_Stats != nullptr)
        g_Stats->StoreUnstoredStats();
    if (g_AppId != kPlatformNotRunning)
        SteamClientShutdown();
    g_Stats.reset();
    g_AppId = kPlatformNotRunning;
    g_InstallFolder.clear();
    g_WorkshopRoot.clear();
}

void RunPlatformCallbacks()
{
    SteamClientRunCallbacks();
}

uint32_t GetPlatformAppId()
{
    return g_AppId;
}

CSteamStats* GetSteamStats()
{
    return g_Stats.get();
}

bool UnlockSteamAchievement(const char* achievement)
{
    bool answer = false;
    if (!MayWriteAchievement(achievement, answer))
        return answer;
    return g_Stats->SetAchievementAndStore(achievement);
}

bool UpdateSteamAchievementProgress(const char* stat, const char* achievement, uint32_t value, uint32_t maximum)
{
    bool answer = false;
    if (stat == nullptr || !MayWriteAchievement(achievement, answer))
        return answer;
    return g_Stats->SetStatAndIndicateProgress(stat, achievement, value, maximum);
}

void SuspendAchievements()
{
    if (g_Stats != nullptr)
        g_Stats->SetSuspended(true);
}

void ResumeAchievements()
{
    if (g_Stats != nullptr)
        g_Stats->SetSuspended(false);
}

bool AreAchievementsSuspended()
{
    return g_Stats != nullptr && g_Stats->IsSuspended();
}

std::u16string GetGameLanguageCode()
{
    const std::string language = InterfacesExist() ? SteamAppsCurrentGameLanguage() : "";
    if (language == "spanish")
        return u"es";
    if (language == "french")
        return u"fr";
    if (language == "german")
        return u"de";
    return u"en";
}

const char16_t* GetPlatformName()
{
    return u"Steam";
}

const char16_t* GetGameInstallFolder()
{
    if (g_AppId == kPlatformNotRunning)
        return nullptr;
    if (g_InstallFolder.empty())
        g_InstallFolder = DecodeFolder(AskInstallFolder());
    return g_InstallFolder.empty() ? nullptr : g_InstallFolder.c_str();
}

const char16_t* GetWorkshopContentRoot()
{
    if (!g_WorkshopRoot.empty())
        return g_WorkshopRoot.c_str();
    if (!InterfacesExist())
        return nullptr;
    const uint32_t count = std::min(SteamUgcNumSubscribedItems(), kMostSubscribedItems);
    if (count == 0)
        return nullptr;
    std::vector<uint64_t> items(count);
    if (SteamUgcGetSubscribedItems(items.data(), count) == 0)
        return nullptr;
    const std::string bytes = AskItemFolder(items[0]);
    if (bytes.empty())
        return nullptr;
    const std::u16string folder = DecodeFolder(bytes);
    const size_t slash = folder.rfind(u'/');
    if (slash == std::u16string::npos)
    {
        PrintLog(kLogWarning, u"Workshop item %llu: its folder \"%ls\" has no parent; no workshop folder is used",
                 static_cast<unsigned long long>(items[0]), folder.c_str());
        return nullptr;
    }
    g_WorkshopRoot = slash == 0 ? std::u16string(u"/") : folder.substr(0, slash);
    return g_WorkshopRoot.c_str();
}

bool IsWorkshopItemSubscribed(uint64_t item)
{
    return InterfacesExist() && (SteamUgcGetItemState(item) & kSteamItemSubscribed) != 0;
}
