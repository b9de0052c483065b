#pragma once
// A stand-in for the Steam client library, so the game runs and keeps its achievements without
// the client. It offers the calls the game's platform layer makes: start-up and shut-down, the
// user (always logged on), the language and the player's name from the settings, stats and
// achievements kept in a file in the user's folder, a workshop folder whose sub-folders are the
// subscribed items, and the callback pump that the game runs once per frame. Callbacks are queued by the calls and
// delivered only inside SteamClientRunCallbacks, as the client library does.
// Main thread only, like the library it stands for. Nothing here logs: the callbacks carry the
// results, and SteamStatsSkippedLines tells about a damaged stats file.
#include <cstdint>
#include <string>

struct SteamClientSettings
{
    uint32_t appId = 0;
    std::string personaName;      ///< UTF-8; empty: "Player"
    std::string language;         ///< the client's language name ("english", "spanish", ...); empty: "english"
    std::u16string installFolder; ///< empty: the current folder
    std::u16string statsFile;     ///< where stats and achievements are kept; empty: in memory for the run
    /// The workshop: each sub-folder named by a decimal item id (no leading zero) is that item,
    /// subscribed while the folder exists. Empty: nothing is subscribed.
    std::u16string workshopFolder;
};

/// Callback ids, as the client library numbers them.
inline constexpr int kSteamStatsReceived = 1101;
inline constexpr int kSteamStatsStored = 1102;
inline constexpr int kSteamAchievementStored = 1103;
/// Result codes of the records.
inline constexpr int32_t kSteamResultOk = 1;
inline constexpr int32_t kSteamResultFail = 2;

/// The record every callback gets: the game id first, as the library's records begin.
struct SteamCallbackRecord
{
    uint64_t gameId = 0;
    int32_t result = kSteamResultOk;  ///< for 1101 and 1102
    std::string achievementName;      ///< for 1103
};

using SteamCallback = void (*)(void* context, int callbackId, const SteamCallbackRecord& record);

/// Starts the client; false when it is running already. Reads no stats yet: the game asks.
bool SteamClientInit(const SteamClientSettings& settings);
/// Ends the client: queued callbacks and stats not stored are dropped. Registrations stay until
/// they are removed, as the game removes them after the shut-down.
void SteamClientShutdown();
bool SteamClientIsRunning();
/// The running client's application id; 0xFFFFFFFF when it is not running.
uint32_t SteamClientAppId();
/// Delivers the queued callbacks to their registrations, in the order they were queued.
void SteamClientRunCallbacks();
/// Queues a record as the client would, for the next pump; for tests (another game's record, a
/// failure the stand-in never makes).
void SteamClientQueueCallbackForTesting(int callbackId, const SteamCallbackRecord& record);
/// A registration is one (id, function, context); registering it twice is refused.
bool SteamClientRegisterCallback(int callbackId, SteamCallback function, void* context);
/// Removing a registration while callbacks are delivered keeps it from getting any further one.
void SteamClientUnregisterCallback(int callbackId, SteamCallback function, void* context);

// The user and the application.
bool SteamUserLoggedOn();
/// UTF-8; empty while the client is not running.
const char* SteamFriendsPersonaName();
/// The language name of the settings; empty while the client is not running.
const char* SteamAppsCurrentGameLanguage();
/// Writes the install folder (UTF-8, zero-terminated, cut to fit at a character's start) and
/// answers its whole length in bytes without the zero, which is size or more when it was cut;
/// 0 for another application or when not running.
uint32_t SteamAppsGetAppInstallDir(uint32_t appId, char* folder, uint32_t size);

// Stats and achievements. Every call but the request answers false until the stats-received
// callback has been delivered. Names are the API names: 1 to 128 printable ASCII characters
// without blanks.
/// Reads the stats file and queues 1101 (result 2 when the file exists but cannot be read).
bool SteamStatsRequestCurrent();
bool SteamStatsGetAchievement(const char* name, bool& unlocked);
/// Unlocks in the local copy; StoreStats keeps it.
bool SteamStatsSetAchievement(const char* name);
/// False for a stat never set.
bool SteamStatsGetStat(const char* name, int32_t& value);
bool SteamStatsSetStat(const char* name, int32_t value);
/// Writes the local copy to the stats file (a new file replaces the old at once, so a crash
/// never leaves half a file); queues 1102 with the result and 1103 for each achievement unlocked
/// since the last store. False when the file could not be written.
bool SteamStatsStore();
/// Queues 1103 for the achievement; false when it is unlocked already or the maximum is 0.
bool SteamStatsIndicateProgress(const char* achievement, uint32_t value, uint32_t maximum);
/// Lines of the stats file that the last request could not read and left out.
uint32_t SteamStatsSkippedLines();

// The workshop, read from the workshop folder at each call. Nothing while not running.
/// Item state bits.
inline constexpr uint32_t kSteamItemSubscribed = 1;
inline constexpr uint32_t kSteamItemInstalled = 4;
uint32_t SteamUgcNumSubscribedItems();
/// Writes up to count subscribed item ids, lowest first; answers how many were written.
uint32_t SteamUgcGetSubscribedItems(uint64_t* items, uint32_t count);
/// The item's folder (UTF-8 with "/", zero-terminated, cut to fit at a character's start), the
/// bytes of its files directly inside it and its modification time; false for an item not
/// subscribed.
bool SteamUgcGetItemInstallInfo(uint64_t item, uint64_t& sizeOnDisk, char* folder, uint32_t folderSize, uint32_t& timeStamp);
/// Subscribed and installed while the item's folder exists, else 0.
uint32_t SteamUgcGetItemState(uint64_t item);
