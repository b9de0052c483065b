#pragma once
// Save folders: each save is a folder, named after the local time, inside the file system of
// "/Tarvion/User/Save" (Documents/Brevalin Games/Dunmereth/Save), holding "Save.game",
// "Index.qor" (the `String` nodes "Name", "Date", "Mods" and "ModsName") and "Screenshot.jpg".
// The node "Loader" under "/Tarvion/User/Save" lists one `Group:File` entry per folder; the
// menu shows them as the items of the pool "Pool" of the switch "/Tarvion/Menu/Property/Save".
//
// Every file goes to a temporary name first and is renamed once its writes and its close all
// succeeded; a new save never goes into an existing folder, and older saves of the same name go
// only once the new one is complete, so a failing disk keeps the older save. Folder names from
// the loader, the menu or an index are accepted only as plain names inside the save folder.
// All file access goes through CSavedGameDisk, which tests replace. Main thread only.
#include "engine/core/Object.h"
#include "engine/files/Stream.h"

#include <cstdint>
#include <vector>
#include <memory>
#include <string>

class CFileSystem;

// ---- The file layer --------------------------------------------------------------------------

/// The save folder's files; paths are relative to the save folder.
class CSavedGameDisk
{
public:
    virtual ~CSavedGameDisk() = default;
    virtual bool Exists(const std::u16string& path) = 0;
    /// Makes a new folder; false when the name exists already or it cannot be made.
    virtual bool CreateFolder(const std::u16string& path) = 0;
    virtual std::unique_ptr<CStreamReader> OpenRead(const std::u16string& path) = 0;
    virtual std::unique_ptr<CStreamWriter> OpenWrite(const std::u16string& path) = 0;
    /// Flushes and closes; false when the flush failed.
    virtual bool Close(std::unique_ptr<CStreamWriter> writer) = 0;
    /// Moves a file over another in one step.
    virtual bool Rename(const std::u16string& from, const std::u16string& to) = 0;
    virtual bool FileDestroy(const std::u16string& path) = 0;
    /// Deletes a folder and everything in it.
    virtual bool DestroyFolder(const std::u16string& path) = 0;
};

/// The disk over a file system (null: every operation fails).
class CFileSystemSavedGameDisk : public CSavedGameDisk
{
public:
    explicit CFileSystemSavedGameDisk(CFileSystem* fileSystem) : m_FileSystem(fileSystem) {}
    bool Exists(const std::u16string& path) override;
    bool CreateFolder(const std::u16string& path) override;
    std::unique_ptr<CStreamReader> OpenRead(const std::u16string& path) override;
    std::unique_ptr<CStreamWriter> OpenWrite(const std::u16string& path) override;
    bool Close(std::unique_ptr<CStreamWriter> writer) override;
    /// Through the file system's root: the rename of the operating system.
    bool Rename(const std::u16string& from, const std::u16string& to) override;
    bool FileDestroy(const std::u16string& path) override;
    bool DestroyFolder(const std::u16string& path) override;

private:
    CFileSystem* m_FileSystem;
};

/// The disk saves use: the one a test set, else one over the file system of "/Tarvion/User/Save".
CSavedGameDisk& GetSavedGameDisk();
/// A test's disk (not owned; null: the real one again).
void SetSavedGameDisk(CSavedGameDisk* disk);

/// Writes a whole file: to path + ".tmp", every write and the close checked, then renamed over
/// path. On failure the temporary file is removed and false answered.
bool WriteSaveFileAtomically(const std::u16string& path, bool (*write)(CStreamWriter& writer, void* context),
                             void* context);

// ---- The clock ------------------------------------------------------------------------------

/// A local time: year, month 1 to 12, day 1 to 31, hour, minute, second.
struct CSavedGameTime
{
    uint32_t year = 1970;
    uint32_t month = 1;
    uint32_t day = 1;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
};
using SavedGameClock = CSavedGameTime (*)();
/// A test's clock (null: the local time of the system).
void SetSavedGameClock(SavedGameClock clock);
CSavedGameTime GetSavedGameTime();
/// "%04u%02u%02u%02u%02u%02u".
std::u16string MakeSaveFolderName(const CSavedGameTime& time);
/// "%04u.%02u.%02u - %02u:%02u:%02u".
std::u16string MakeSaveDateText(const CSavedGameTime& time);

// ---- Names and mods ---------------------------------------------------------------------------

/// A plain folder name: 1 to 255 units, not "." or "..", no "/", "\", ":" and no control units.
bool IsPlainSaveFolderName(const std::u16string& name);

/// The "Mods" and "ModsName" texts of the mods in use (both "##" without mods).
void MakeSavedGameModTexts(std::u16string& mods, std::u16string& modsName);

/// Whether the save can be loaded with the mods in use; also false for a missing "Save.game" or
/// index, a missing menu item, a version below the oldest read, and a "Mods" text that is not
/// framed by "##". node only anchors the lookups.
bool CheckSavedGameMods(const CHandle& node, const std::u16string& folder);

// ---- Saves and the list -------------------------------------------------------------------------

/// The save loader ("/Tarvion/User/Save/Loader"), or the null holder.
CHandle FindSaveLoader();
/// The "Name" of a loader entry ("" when it has none).
std::u16string GetSaveEntryName(const CHandle& entry);

/// The newest save folder (the largest folder name: they are local times) whose "Name" is the
/// name exactly; "" when none. Reads each index itself when its entry has not loaded yet, so it
/// answers at once after start-up.
std::u16string FindNewestSaveFolder(const std::u16string& name);

/// Saves the running game under the name: a new folder with "Save.game", its index and its
/// screenshot, then a new entry of the loader; then every older save of the same name goes.
/// Posts "Game:Save:Success" or "Game:Save:Fail". menu: the state that asks (unused but kept for
/// the menu's calls).
bool SaveGameToFolder(const CHandle& menu, const std::u16string& name);
/// The window's last frame as the player saw it (the screen texture), 8-bit RGBA, bottom row
/// first as the device reads it; false without a running device, a drawn frame or the texture.
/// Main thread.
bool ReadLastFramePixels(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height);
/// Keeps the window's last frame (as ReadLastFramePixels reads it) for the saves' screenshots
/// until ReleaseHeldFrame: a menu that covers the game takes it as it opens, so that a save made
/// from it shows the game rather than the menu. Nothing is kept when no frame can be read.
void HoldLastFrameForSaves();
void ReleaseHeldFrame();
/// The folder the last successful save made ("" before).
const std::u16string& GetLastSaveFolder();

/// Deletes one save: its menu item, its folder and its loader entry; selects a neighbour in the
/// menu. False when the loader has no entry of that (plain) name.
bool RemoveSavedGameEntry(const CHandle& menu, const std::u16string& folder);

/// Sets "/Tarvion/Property/SavedGameExist" to whether the save loader lists any save (notifying).
void UpdateSavedGameExist();

/// What the save list's owner does after a save was removed: select the entry of a neighbouring
/// folder (without it the list's `Value` only names it). The menu installs its own.
struct CSaveListHooks
{
    void (*select)(const CHandle& menu, const std::u16string& folder) = nullptr;
};
void SetSaveListHooks(const CSaveListHooks& hooks);

/// Forgets the kept nodes (screen texture, menu switch); for tests and a restarted engine.
void ResetSavedGameLookups();
