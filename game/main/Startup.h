#pragma once
// The game's half of every main-loop pass. The first frames walk the start-up sequence: the
// user's folder below Documents (writable, default configuration installed, shader cache
// forgotten), then the node files below "/Tarvion" in the order their contents depend on each
// other (mods and user settings, then the content packs with loading screens, fonts, languages
// and states), then the language and the first state. From then on each frame runs the Steam
// callbacks and the per-frame steps of the active game states. Main thread only.
#include <cstdint>
#include <string>

class CFileSystem;

/// The steps of the sequence; the step only moves forward.
enum EStartupStep : int32_t
{
    kStartupUserFolder = 0,
    kStartupModsAndUser = 1,
    kStartupGameData = 2,
    kStartupLanguage = 3,
    kStartupRunning = 4,
};

/// The user's folder below Documents and the files the sequence keeps there.
inline constexpr const char16_t* kUserFolder = u"Brevalin Games/Dunmereth/";
inline constexpr const char16_t* kUserTestFile = u"Brevalin Games/Dunmereth/Test.txt";
inline constexpr const char16_t* kConfigurationVersionFile = u"Brevalin Games/Dunmereth/Configuration.version";
inline constexpr const char16_t* kUserConfigurationFile = u"Brevalin Games/Dunmereth/User/Configuration.qor";
inline constexpr const char16_t* kShaderCacheVersionFile = u"Brevalin Games/Dunmereth/ShaderCache.version";
inline constexpr const char16_t* kShaderCacheFile = u"Brevalin Games/Dunmereth/User/ShaderCache.qor";
/// The configuration shipped with the game, seen from the working folder.
inline constexpr const char16_t* kDefaultConfigurationFile = u"../../../Tarvion/Data/Tarvion/User/Configuration.qor";
/// The configuration version this build writes; another version is replaced by the default.
inline constexpr uint32_t kConfigurationVersion = 56;
/// The content packs, appended to the working folder and overlaid on the game's data.
inline constexpr const char16_t* kContentPackFolders[2] = {u"/../../../Tarvion/Data/Orsine/",
                                                           u"/../../../Tarvion/Data/Frimora/"};
/// The language setting: the node path of the chosen language's "Definition".
inline constexpr const char16_t* kLanguageSettingPath = u"/Tarvion/User/Configuration/Input/Language";

/// The caption and text of the box shown when the user's folder cannot be prepared.
inline constexpr const char16_t* kDocumentsErrorCaption = u"Error accessing the Documents folder";
inline constexpr const char16_t* kDocumentsErrorText =
    u"Dunmereth cannot modify the Documents/Brevalin Games folder.\r\n\r\nPlease check your user permissions "
    u"and antivirus configuration or maybe you can try to erase the folder.";

/// Services of subsystems that come later (mods, workshop, play modes). Each may be null: the
/// sequence then skips that call (no mods, no workshop folder, no play-state step).
struct CStartupServices
{
    /// Deletes the mod folders marked for deletion (step 1).
    void (*purgeDeletedMods)() = nullptr;
    /// Builds the mod list, then applies its load order (step 2, in this order).
    void (*loadModList)() = nullptr;
    void (*applyModLoadOrder)() = nullptr;
    /// The folder of the subscribed workshop items; empty when there is none.
    std::u16string (*getWorkshopContentRoot)() = nullptr;
    /// The platform's two-letter game language; null: from the Steam client's language name.
    std::u16string (*getGameLanguageCode)() = nullptr;
    /// The per-frame steps of State:Game:Play, State:Game:Play:Local and State:Game:Play:Region,
    /// run in this order; each runs its state's step only while that state's instance lives and
    /// is not Disabled.
    void (*updateGamePlay)() = nullptr;
    void (*updateGamePlayLocal)() = nullptr;
    void (*updateGamePlayRegion)() = nullptr;
};
void SetStartupServices(const CStartupServices& services);
const CStartupServices& GetStartupServices();
/// Points the three play-state steps at the play states' own steps (game/play), keeping the
/// other services; the program does so before its first frame, so that the clock runs in play.
void InstallGamePlaySteps();
/// Points the mod hooks (purge, mod list, load order, workshop folder) at the mod code
/// (game/platform) and gives that code the platform's answers, keeping the other services.
void InstallModSteps();

/// One call per main-loop pass, after the engine frame.
void UpdateGameFrame();
/// The step the sequence stands at.
int32_t GetStartupStep();
/// Back to step 0 with no kept game root; for tests.
void ResetStartupForTesting();
/// A step that has waited this long for a node to load or to become Ready logs which node it
/// waits for (once a step) and goes on waiting.
inline constexpr uint64_t kStartupWaitNoteSeconds = 5;
/// Another wait before that line, until the next reset; for tests.
void SetStartupWaitNoteForTesting(uint64_t microseconds);

/// Step 0's work on a Documents file system: proves the folder writable, installs the default
/// configuration (read from the working folder's file system) when the marker is not 56 or the
/// user's file is missing, writes the marker, removes the shader-cache files. A configuration
/// of another version is kept beside the new one as "Configuration.qor.v<old>". False at the
/// first failure (logged); problem (when given) then names the path and the system's reason,
/// and the caller ends the program.
bool PrepareUserFolder(CFileSystem* documents, CFileSystem* workFolder, std::u16string* problem = nullptr);

/// Installs the default configuration as the user's: written to a temporary file beside it,
/// which replaces the user's file only once it is whole, so a kill or a full disk during the
/// copy never leaves a part of a file. False on failure, with problem naming the path and why.
bool InstallDefaultConfiguration(CFileSystem* documents, CFileSystem* workFolder, std::u16string* problem);
/// Moves a file of the Documents file system aside under a name that no file has yet: the name
/// plus suffix, else with ".2", ".3" ... after it. Answers the new name below Documents (empty on
/// failure, with problem set).
std::u16string KeepFileAside(CFileSystem* documents, const std::u16string& path, const std::u16string& suffix,
                             std::u16string* problem);

/// The caption of the box shown once when the user's configuration could not be read and the
/// default took its place.
inline constexpr const char16_t* kConfigurationDamagedCaption = u"Your settings could not be read";
/// The caption of the box shown when a file that the game cannot start without is missing or
/// damaged.
inline constexpr const char16_t* kStartupFailedCaption = u"Dunmereth cannot start";
/// The node of the user's configuration.
inline constexpr const char16_t* kUserConfigurationNode = u"/Tarvion/User/Configuration";

/// The platform language code from the Steam client's language name: "es", "fr", "de", else "en".
std::u16string LanguageCodeOfSteamLanguage(const char* language);
