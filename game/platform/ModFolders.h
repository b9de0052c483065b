#pragma once
// Mod folders and mod records. A mod is a folder of game data laid over the game's own: the
// player's mods live in the user mod folder below Documents ("Brevalin Games/Dunmereth/Mod/<id>"),
// subscribed workshop items in the platform's workshop folder, one sub-folder per item, whose
// package is unpacked into the user mod folder under the same id. A mod folder holds its record
// "Index.qor" (one Group:File whose children are value nodes: Type, Title, Description,
// Changelog, GameVersion, Content, SteamModId, Enabled), "Thumbnail.jpg", its data folder
// "Tarvion", and the markers "Mod.hms" (unpacked from a package; its time is the package's
// newest entry) and "Mod.del" (deleted at the next start). "/Tarvion/Mod/List" holds one node per
// mod, named by its id, whose Folder is the folder its record came from. Main thread only.
#include "engine/core/Object.h"

#include <cstdint>
#include <string>

/// Below the Documents folder.
inline constexpr const char16_t* kUserModFolder = u"Brevalin Games/Dunmereth/Mod";
inline constexpr const char16_t* kModRecordFile = u"Index.qor";
inline constexpr const char16_t* kModThumbnailFile = u"Thumbnail.jpg";
inline constexpr const char16_t* kModPackageFile = u"Mod.zip";
inline constexpr const char16_t* kModUnpackedMarker = u"Mod.hms";
inline constexpr const char16_t* kModDeletionMarker = u"Mod.del";
/// A mod's data folder inside its folder; it mirrors the game module's.
inline constexpr const char16_t* kModDataFolder = u"Tarvion";

// The nodes.
inline constexpr const char16_t* kModNodePath = u"/Tarvion/Mod";
inline constexpr const char16_t* kModListPath = u"/Tarvion/Mod/List";
inline constexpr const char16_t* kModConfigurationPath = u"/Tarvion/User/Configuration";
/// `String:Vector`: the mod ids in load order, in `Data`.
inline constexpr const char16_t* kModIdPath = u"/Tarvion/User/Configuration/Mod/Id";
/// `U32:Vector`: one entry per id (kModEnabled, kModDisabled, kModAutoDisabled), in `Value`.
inline constexpr const char16_t* kModEnabledPath = u"/Tarvion/User/Configuration/Mod/Enabled";
/// `Bool`: false applies no mod at all.
inline constexpr const char16_t* kModLoadPath = u"/Tarvion/User/Configuration/Mod/ModLoad";

inline constexpr uint32_t kModDisabled = 0;
inline constexpr uint32_t kModEnabled = 1;
/// Disabled by the game because the mod failed its checks; stays until the player enables it.
inline constexpr uint32_t kModAutoDisabled = 0xFFFFFFFFu;

/// The answer for a mod without a workshop id.
inline constexpr uint64_t kNoSteamModId = 4294967295ull;

/// What the mod code asks of the platform. Each may be null: no workshop folder, no install
/// folder (the checks against the game's data are then skipped), nothing subscribed, nothing to
/// suspend. The Steam layer installs its own; tests install fixtures.
struct CModPlatform
{
    /// The folder that holds the subscribed items, "/"-separated; empty when there is none.
    std::u16string (*workshopContentRoot)() = nullptr;
    /// The game's install folder, "/"-separated; empty when unknown.
    std::u16string (*gameInstallFolder)() = nullptr;
    bool (*isWorkshopItemSubscribed)(uint64_t item) = nullptr;
    /// Achievements off for the run (an enabled mod carries node files).
    void (*suspendAchievements)() = nullptr;
};
void SetModPlatform(const CModPlatform& platform);
const CModPlatform& GetModPlatform();
/// The platform's answers through the hooks above (empty / false without a hook).
std::u16string GetModWorkshopContentRoot();
std::u16string GetModGameInstallFolder();

/// The absolute user mod folder ("<Documents>/Brevalin Games/Dunmereth/Mod"), and a mod's folder
/// in it; empty when there is no Documents folder.
std::u16string GetUserModFolderPath();
std::u16string GetUserModFolderPath(const std::u16string& id);

/// Whether an id can name a folder of the user mod folder: not empty, not "." or "..", without
/// "/", "\", ":" or control characters. Ids come from outside (workshop item folders, titles).
bool IsModIdSafe(const std::u16string& id);

/// The 64-bit workshop id of a mod node's "SteamModId" (low half first); kNoSteamModId when the
/// child is missing or either half has all bits set.
uint64_t GetSteamModId(const CHandle& mod);
/// True when the platform has no workshop folder; false when the mod's folder holds "Mod.hms";
/// else whether the mod's Folder lies outside the workshop folder (whole path components).
bool IsLocalMod(const CHandle& mod);
/// Creates the empty "Mod.del" in a local mod's folder below Documents; workshop mods go away by
/// unsubscribing, so nothing happens for them.
void MarkModForDeletion(const CHandle& mod);
/// Deletes every folder of the user mod folder that holds "Mod.del" ("Purgued local Mod
/// directory: %ls"). Files directly in the user mod folder are left alone. Once at start-up,
/// before "/Tarvion/Mod" loads.
void PurgeDeletedMods();

/// The mod list reads the user mod folder overlaid with the workshop's, but a nested node file's
/// own folder (the game's "Mod" data folder) comes first in its file system, so a record that
/// does not exist yet would be written there. Creating the empty record below Documents first
/// makes the list's file system find it in the user mod folder, where its save then lands and
/// its Folder resolves. False for an id no folder can have, or when it cannot be created.
bool PrepareUserModRecord(const std::u16string& id);

/// Whether `path` is `folder` or lies below it, comparing whole "/"-separated components
/// (case-sensitive; a final "/" on either is ignored).
bool IsPathInFolder(const std::u16string& path, const std::u16string& folder);
