#include "platform/Steam.h"

#include "platform/File.h"
#include "platform/SteamUgc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{
constexpr uint32_t kNotRunning = 0xFFFFFFFF;

struct Registration
{
    int id;
    SteamCallback function;
    void* context;
    bool removed;
};

struct PendingCallback
{
    int id;
    SteamCallbackRecord record;
};

struct Client
{
    bool running = false;
    uint32_t appId = kNotRunning;
    SteamClientSettings settings;
    std::string installFolder;   ///< UTF-8
    bool statsAvailable = false; ///< set when 1101 with success is delivered
    bool statsLoaded = false;    ///< the file was read by the last request
    std::map<std::string, int32_t> stats;
    std::map<std::string, bool> achievements;
    std::set<std::string> unlockedSinceStore;
    uint32_t skippedLines = 0;
    std::vector<PendingCallback> queue;
};

Client g_Client;
std::vector<Registration> g_Registrations;
int g_Dispatching = 0;

bool IsSoundName(const char* name)
{
    if (name == nullptr)
        return false;
    const size_t length = std::strlen(name);
    if (length == 0 || length > 128)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (name[i] <= 0x20 || name[i] >= 0x7F)
            return false;
    return true;
}

void Queue(int id, int32_t result, const std::string& achievement = std::string())
{
    PendingCallback pending{id, {}};
    pending.record.gameId = g_Client.appId;
    pending.record.result = result;
    pending.record.achievementName = achievement;
    g_Client.queue.push_back(std::move(pending));
}

bool StatsReady()
{
    return g_Client.running && g_Client.statsAvailable;
}

// The stats file: UTF-8 lines "stat NAME VALUE" and "achievement NAME 0|1"; "#" starts a comment.
bool ParseInt32(std::string_view text, int32_t& value)
{
    if (text.empty() || text.size() > 11)
        return false;
    const std::string copy(text);
    char* end = nullptr;
    const long long number = std::strtoll(copy.c_str(), &end, 10);
    if (end != copy.c_str() + copy.size() || number < INT32_MIN || number > INT32_MAX)
        return false;
    value = static_cast<int32_t>(number);
    return true;
}

void ParseStats(const std::string& text)
{
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos)
        {
            ++g_Client.skippedLines;
            continue;
        }
        const std::string kind = line.substr(0, first);
        const std::string name = line.substr(first + 1, second - first - 1);
        const std::string value = line.substr(second + 1);
        int32_t number = 0;
        if (!IsSoundName(name.c_str()) || !ParseInt32(value, number))
            ++g_Client.skippedLines;
        else if (kind == "stat")
            g_Client.stats[name] = number;
        else if (kind == "achievement" && (number == 0 || number == 1))
            g_Client.achievements[name] = number == 1;
        else
            ++g_Client.skippedLines;
    }
}

// Answers false only when the file exists and cannot be read; a missing file is a new player.
bool LoadStats()
{
    g_Client.stats.clear();
    g_Client.achievements.clear();
    g_Client.unlockedSinceStore.clear();
    g_Client.skippedLines = 0;
    const std::u16string& path = g_Client.settings.statsFile;
    if (path.empty() || !FileExists(path.c_str()))
        return true;
    PlatformFile* file = OpenFile(path.c_str(), EFileOpenMode::Read);
    if (file == nullptr)
        return false;
    std::string text;
    char buffer[4096];
    bool ok = true;
    for (;;)
    {
        const size_t count = ReadFile(file, buffer, sizeof(buffer));
        text.append(buffer, count);
        if (count < sizeof(buffer))
        {
            ok = IsFileAtEnd(file);
            break;
        }
        if (text.size() > (16u << 20))
        {
            ok = false; // no stats file grows this large: not ours
            break;
        }
    }
    CloseFile(file);
    if (ok)
        ParseStats(text);
    return ok;
}

bool SaveStats()
{
    const std::u16string& path = g_Client.settings.statsFile;
    if (path.empty())
        return true;
    std::string text = "# Stats and achievements of the stand-in Steam client\n";
    for (const auto& [name, value] : g_Client.stats)
        text += "stat " + name + " " + std::to_string(value) + "\n";
    for (const auto& [name, unlocked] : g_Client.achievements)
        text += "achievement " + name + (unlocked ? " 1\n" : " 0\n");
    const std::u16string temporary = path + u".new";
    PlatformFile* file = OpenFile(temporary.c_str(), EFileOpenMode::Write);
    if (file == nullptr)
        return false;
    const bool written = WriteFile(file, text.data(), text.size()) == text.size() && FlushFile(file);
    CloseFile(file);
    if (!written || std::rename(PathToNative(temporary.c_str()).c_str(), PathToNative(path.c_str()).c_str()) != 0)
    {
        RemoveFile(temporary.c_str());
        return false;
    }
    return true;
}
}

bool SteamClientInit(const SteamClientSettings& settings)
{
    if (g_Client.running)
        return false;
    g_Client = Client();
    g_Client.running = true;
    g_Client.appId = settings.appId;
    g_Client.settings = settings;
    if (g_Client.settings.personaName.empty())
        g_Client.settings.personaName = "Player";
    if (g_Client.settings.language.empty())
        g_Client.settings.language = "english";
    const std::u16string folder = settings.installFolder.empty() ? GetPlatformCurrentFolder() : settings.installFolder;
    g_Client.installFolder = PathToNative(folder.c_str());
    return true;
}

void SteamClientShutdown()
{
    g_Client = Client();
    SteamUgcReset();
}

bool SteamClientIsRunning()
{
    return g_Client.running;
}

uint32_t SteamClientAppId()
{
    return g_Client.appId;
}

void SteamClientRunCallbacks()
{
    if (!g_Client.running)
        return;
    std::vector<PendingCallback> due;
    due.swap(g_Client.queue);
    ++g_Dispatching;
    for (const PendingCallback& pending : due)
    {
        // The stats become readable when their arrival is announced, as with the library.
        if (pending.id == kSteamStatsReceived && pending.record.result == kSteamResultOk && g_Client.statsLoaded)
            g_Client.statsAvailable = true;
        // Index loop: a callback may register another, which then waits for the next record.
        const size_t count = g_Registrations.size();
        for (size_t i = 0; i < count; ++i)
        {
            const Registration registration = g_Registrations[i];
            if (!registration.removed && registration.id == pending.id)
                registration.function(registration.context, pending.id, pending.record);
        }
        if (!g_Client.running)
            break; // a callback shut the client down
    }
    if (--g_Dispatching == 0)
        std::erase_if(g_Registrations, [](const Registration& r) { return r.removed; });
    if (g_Client.running)
        SteamUgcDeliverCallResults();
}

bool SteamClientRegisterCallback(int callbackId, SteamCallback function, void* context)
{
    if (function == nullptr)
        return false;
    for (const Registration& r : g_Registrations)
        if (!r.removed && r.id == callbackId && r.function == function && r.context == context)
            return false;
    g_Registrations.push_back({callbackId, function, context, false});
    return true;
}

void SteamClientUnregisterCallback(int callbackId, SteamCallback function, void* context)
{
    for (Registration& r : g_Registrations)
        if (!r.removed && r.id == callbackId && r.function == function && r.context == context)
        {
            r.removed = true;
            break;
        }
    if (g_Dispatching == 0)
        std::erase_if(g_Registrations, [](const Registration& r) { return r.removed; });
}

bool SteamUserLoggedOn()
{
    return g_Client.running;
}

const char* SteamFriendsPersonaName()
{
    return g_Client.running ? g_Client.settings.personaName.c_str() : "";
}

const char* SteamAppsCurrentGameLanguage()
{
    return g_Client.running ? g_Client.settings.language.c_str() : "";
}

uint32_t SteamAppsGetAppInstallDir(uint32_t appId, char* folder, uint32_t size)
{
    if (folder == nullptr || size == 0)
        return 0;
    folder[0] = 0;
    if (!g_Client.running || appId != g_Client.appId)
        return 0;
    size_t length = g_Client.installFolder.size();
    if (length >= size)
    {
        length = size - 1;
        // Never cut inside a UTF-8 character.
        while (length > 0 && (static_cast<unsigned char>(g_Client.installFolder[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(folder, g_Client.installFolder.data(), length);
    folder[length] = 0;
    return static_cast<uint32_t>(length);
}

bool SteamStatsRequestCurrent()
{
    if (!g_Client.running)
        return false;
    g_Client.statsAvailable = false;
    g_Client.statsLoaded = LoadStats();
    Queue(kSteamStatsReceived, g_Client.statsLoaded ? kSteamResultOk : kSteamResultFail);
    return true;
}

bool SteamStatsGetAchievement(const char* name, bool& unlocked)
{
    if (!StatsReady() || !IsSoundName(name))
        return false;
    const auto found = g_Client.achievements.find(name);
    unlocked = found != g_Client.achievements.end() && found->second;
    return true;
}

bool SteamStatsSetAchievement(const char* name)
{
    if (!StatsReady() || !IsSoundName(name))
        return false;
    bool& unlocked = g_Client.achievements[name];
    if (!unlocked)
    {
        unlocked = true;
        g_Client.unlockedSinceStore.insert(name);
    }
    return true;
}

bool SteamStatsGetStat(const char* name, int32_t& value)
{
    if (!StatsReady() || !IsSoundName(name))
        return false;
    const auto found = g_Client.stats.find(name);
    if (found == g_Client.stats.end())
        return false;
    value = found->second;
    return true;
}

bool SteamStatsSetStat(const char* name, int32_t value)
{
    if (!StatsReady() || !IsSoundName(name))
        return false;
    g_Client.stats[name] = value;
    return true;
}

bool SteamStatsStore()
{
    if (!StatsReady())
        return false;
    const bool saved = SaveStats();
    Queue(kSteamStatsStored, saved ? kSteamResultOk : kSteamResultFail);
    if (saved)
    {
        for (const std::string& name : g_Client.unlockedSinceStore)
            Queue(kSteamAchievementStored, kSteamResultOk, name);
        g_Client.unlockedSinceStore.clear();
    }
    return saved;
}

bool SteamStatsIndicateProgress(const char* achievement, uint32_t value, uint32_t maximum)
{
    (void)value;
    if (!StatsReady() || !IsSoundName(achievement) || maximum == 0)
        return false;
    const auto found = g_Client.achievements.find(achievement);
    if (found != g_Client.achievements.end() && found->second)
        return false;
    Queue(kSteamAchievementStored, kSteamResultOk, achievement);
    return true;
}

uint32_t SteamStatsSkippedLines()
{
    return g_Client.skippedLines;
}

uint32_t SteamUgcNumSubscribedItems()
{
    return 0;
}

uint32_t SteamUgcGetSubscribedItems(uint64_t*, uint32_t)
{
    return 0;
}

bool SteamUgcGetItemInstallInfo(uint64_t, uint64_t& sizeOnDisk, char* folder, uint32_t folderSize, uint32_t& timeStamp)
{
    sizeOnDisk = 0;
    timeStamp = 0;
    if (folder != nullptr && folderSize != 0)
        folder[0] = 0;
    return false;
}

uint32_t SteamUgcGetItemState(uint64_t)
{
    return 0;
}
