#pragma once
// The mod list: checks the mods found on disk against the game's data and the workshop, unpacks
// workshop packages into the user mod folder, decides whether mods turn achievements off, and
// brings the player's mod configuration (the Id and Enabled lists) into line; then lays the
// enabled mods' data folders over the game's in the configured order. Start-up runs both once
// (LoadModList, then ApplyModLoadOrder); the menu's mods page runs LoadModList again whenever it
// fills its list, so a change of the enabled mods takes effect at the next start. Main thread only.
#include <cstdint>

/// Goes over every mod of "/Tarvion/Mod/List": a published mod (workshop id low half above 10)
/// is checked when the install folder is known (local: out-of-date files, node files not
/// UTF-16LE; workshop: subscribed, package versions, unpacked while "Mod.hms" is older than the
/// package); a failing mod is set to kModAutoDisabled and ModsAutoDisabled is set; unpublished
/// mods must have a record in the user mod folder. Then the Id list keeps the first entry of
/// each mod still there, drops the rest and appends new mods in id order, and the configuration
/// is saved (queued).
void LoadModList();
/// Empties the game module's OtherFolder and lists there the data folder of every enabled mod,
/// from the last id to the first, so that a later mod wins. Nothing when ModLoad is false.
void ApplyModLoadOrder();

/// Set once any mod failed its checks in this run; never cleared while the game runs. The menu
/// reads it when it first opens ("ModAutoDisabled" box).
bool ModsAutoDisabled();
/// Set by the last LoadModList when an enabled mod carries node files (achievements are off).
bool ModsBlockAchievements();
/// Both flags back to false; for tests.
void ResetModFlagsForTesting();

/// The package checks and the unpack of one workshop item, as LoadModList runs them: itemFolder
/// is the item's folder in the workshop folder (it holds "Mod.zip", "Index.qor" and
/// "Thumbnail.jpg"), folder the mod's folder in the user mod folder (absolute), gameData the
/// game's data folder (empty: no version check), title the mod's title for the log. A package
/// that fails leaves no half-unpacked folder behind. Entries unpack only below folder: a name
/// that would leave it fails the mod.
struct CModPackageResult
{
    bool failed = false;
    bool unpacked = false;
    uint32_t nodeFiles = 0;
};
CModPackageResult CheckAndUnpackModPackage(const char16_t* itemFolder, const char16_t* folder, const char16_t* gameData,
                                           const char16_t* title);
