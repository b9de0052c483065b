#include "platform/Steam.h"

#include "platform/File.h"
#include "platform/SteamUgc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
    std::string workshopFolder;  ///< native; empty: none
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

namespace
{
/// Copies text into a buffer of size bytes, zero-terminated, cut at a UTF-8 character's start.
void CopyCut(const std::string& text, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    size_t length = text.size();
    if (length >= size)
    {
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = 0;
}

/// The item id a workshop sub-folder's name stands for; 0 for any other name.
uint64_t WorkshopItemId(const std::string& name)
{
    if (name.empty() || name.size() > 20 || name[0] == '0')
        return 0;
    uint64_t id = 0;
    for (char c : name)
    {
        if (c < '0' || c > '9')
            return 0;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (id > (UINT64_MAX - digit) / 10)
            return 0;
        id = id * 10 + digit;
    }
    return id;
}

std::vector<uint64_t> ListWorkshopItems()
{
    std::vector<uint64_t> items;
    if (!g_Client.running || g_Client.workshopFolder.empty())
        return items;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(g_Client.workshopFolder, error))
        if (const uint64_t id = WorkshopItemId(entry.path().filename().string()); id != 0 && entry.is_directory(error))
            items.push_back(id);
    std::sort(items.begin(), items.end());
    return items;
}

/// The native folder of an item; empty while not running or without a workshop.
std::string WorkshopItemFolder(uint64_t item)
{
    if (!g_Client.running || g_Client.workshopFolder.empty() || item == 0)
        return std::string();
    return g_Client.workshopFolder + "/" + std::to_string(item);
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
    SteamUgcSetWorkshopFolder(settings.workshopFolder);
    if (!settings.workshopFolder.empty())
    {
        g_Client.workshopFolder = PathToNative(settings.workshopFolder.c_str());
        while (g_Client.workshopFolder.size() > 1 && g_Client.workshopFolder.back() == '/')
            g_Client.workshopFolder.pop_back();
    }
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

void SteamClientQueueCallbackForTesting(int callbackId, const SteamCallbackRecord& record)
{
    if (g_Client.running)
        g_Client.queue.push_back({callbackId, record});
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
    if (folder != nullptr && size != 0)
        folder[0] = 0;
    if (!g_Client.running || appId != g_Client.appId)
        return 0;
    CopyCut(g_Client.installFolder, folder, size);
    return static_cast<uint32_t>(std::min<size_t>(g_Client.installFolder.size(), UINT32_MAX));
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
    return static_cast<uint32_t>(std::min<size_t>(ListWorkshopItems().size(), UINT32_MAX));
}

uint32_t SteamUgcGetSubscribedItems(uint64_t* items, uint32_t count)
{
    if (items == nullptr)
        return 0;
    const std::vector<uint64_t> found = ListWorkshopItems();
    const uint32_t written = static_cast<uint32_t>(std::min<size_t>(found.size(), count));
    std::copy_n(found.begin(), written, items);
    return written;
}

bool SteamUgcGetItemInstallInfo(uint64_t item, uint64_t& sizeOnDisk, char* folder, uint32_t folderSize, uint32_t& timeStamp)
{
    sizeOnDisk = 0;
    timeStamp = 0;
    if (folder != nullptr && folderSize != 0)
        folder[0] = 0;
    const std::string path = WorkshopItemFolder(item);
    std::error_code error;
    if (path.empty() || !std::filesystem::is_directory(path, error))
        return false;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (entry.is_regular_file(error))
            if (const uintmax_t bytes = entry.file_size(error); !error)
                sizeOnDisk += bytes;
    int64_t seconds = 0;
    if (GetFileModificationTime(PathFromNative(path.c_str()).c_str(), seconds) && seconds > 0)
        timeStamp = static_cast<uint32_t>(std::min<int64_t>(seconds, UINT32_MAX));
    CopyCut(path, folder, folderSize);
    return true;
}

uint32_t SteamUgcGetItemState(uint64_t item)
{
    const std::string path = WorkshopItemFolder(item);
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error) ? kSteamItemSubscribed | kSteamItemInstalled : 0;
}
