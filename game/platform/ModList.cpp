/*
 * Checks the mods in the mod list against the game's data, unpacks subscribed workshop packages,
 * and turns the enabled mods into search folders of the game module. LoadModList runs each mod
 * through either the folder walk or the package check, then rebuilds the configuration's id and
 * enabled lists from the mods that remain. ApplyModLoadOrder reads those same lists, so it has to
 * run afterwards for the results of the checks to count. Two flags in this unit carry the outcome
 * to the rest of the game: whether a mod failed, and whether an enabled mod blocks achievements.
 */
#include "game/platform/ModList.h"

#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/FileSystem.h"
#include "engine/files/FileUtil.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Zip.h"
#include "engine/nodes/value/StringVector.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/app/State.h"
#include "game/platform/ModFolders.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Stays set once a mod has failed: LoadModList raises it but does not clear it, unlike the
// achievements flag, which starts afresh on each load.
bool g_ModsAutoDisabled = false;
bool g_ModsBlockAchievements = false;

/// Node files must be UTF-16LE with their byte-order mark (DetectTextEncoding's answer).
constexpr int kUtf16LittleEndian = 2;
/// Below the install folder.
constexpr const char16_t* kGameDataFolder = u"/Tarvion/Data";

template <class TProperty>
TProperty* ListValueOf(CNode* node)
{
    return node != nullptr ? dynamic_cast<TProperty*>(node->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
}

CNode* ListChildOf(CNode* node, const std::u16string& name)
{
    return node != nullptr ? node->FindChild(CName(name.c_str())).As<CNode>() : nullptr;
}

/// A node file is any file whose name holds ".qor"; only the last component counts, so a folder
/// named like one does not make node files of what it holds.
bool IsNodeFileName(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"/\\");
    const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
    return path.find(u".qor", start) != std::u16string::npos;
}

CFileSystem* ListNative()
{
    return GetNativeFileSystem();
}

bool ListNativeExists(const std::u16string& path)
{
    return ListNative()->Exists(path.c_str());
}

int64_t ListNativeTime(const std::u16string& path)
{
    return ListNative()->GetTime(path.c_str());
}

/// The time of the game file a mod file at that path (relative to its mod folder) stands in for;
/// 0 when the game has none, which is never newer than anything.
int64_t ShadowedGameFileTime(const std::u16string& gameData, const std::u16string& relative)
{
    return gameData.empty() ? 0 : ListNativeTime(gameData + u"/" + relative);
}

// Removes the folder with all it holds. Callers pass a path built from an id that IsModIdSafe has
// accepted; an empty or wrong path here would delete something else.
void DestroyModFolder(const std::u16string& folder)
{
    if (ListNativeExists(folder))
        ListNative()->DirectoryDestroy(folder.c_str());
}

// Widens byte by byte and decodes nothing, which is enough for a log line. The cast to unsigned
// char matters: where char is signed, byte 0xE9 would otherwise become 0xFFE9 instead of 0x00E9.
// Null gives an empty string.
std::u16string ListWiden(const char* text)
{
    std::u16string wide;
    for (const char* c = text; c != nullptr && *c != 0; ++c)
        wide.push_back(static_cast<unsigned char>(*c));
    return wide;
}

/// The walk of a local mod's folder: every file but the record and the thumbnail must be no older
/// than the game file it shadows, and node files must be UTF-16LE. Answers true when the mod
/// failed; nodeFiles counts the node files that passed.
bool CheckLocalModFiles(const std::u16string& folder, const std::u16string& gameData, const std::u16string& title,
                        uint32_t& nodeFiles)
{
    std::error_code error;
    // A mod without a folder of its own in the user mod folder has nothing to compare and passes
    // with no node files counted.
    if (!fs::is_directory(fs::path(folder), error))
        return false;
    try
    {
        // The iterator builds its paths on this root, so lexically_relative below can simply strip
        // it. canonical and the walk throw on a disk error; the handlers below turn that into a
        // failed mod, so a folder that cannot be read in full does not pass.
        const fs::path root = fs::canonical(fs::path(folder));
        // Links to folders are not followed: a mod cannot walk the check into the rest of the disk.
        for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
        {
            if (!it->is_regular_file())
                continue;
            const std::u16string relative = it->path().lexically_relative(root).generic_u16string();
            // Compared with the whole relative path, so just the two files at the top are exempt;
            // an "Index.qor" in a sub-folder is checked like any other node file.
            if (relative == kModRecordFile || relative == kModThumbnailFile)
                continue;
            const std::u16string path = it->path().generic_u16string();
            // Equal times pass. With a game file of time 500, a mod file of 500 is accepted and
            // one of 499 fails the whole mod at once, leaving the remaining files unvisited.
            if (ListNativeTime(path) < ShadowedGameFileTime(gameData, relative))
            {
                PrintLog(kLogWarning, u"This Mod file needs to be updated: %ls - %ls (%ls)", folder.c_str(), path.c_str(),
                         title.c_str());
                return true;
            }
            if (IsNodeFileName(relative))
            {
                if (DetectTextEncoding(path.c_str()) != kUtf16LittleEndian)
                {
                    PrintLog(kLogWarning, u"Local Mod file it's not in UTF16LE format: %ls", path.c_str());
                    return true;
                }
                ++nodeFiles;
            }
        }
    }
    catch (const std::exception& exception)
    {
        PrintLog(kLogError, u"Exception caught: %ls", ListWiden(exception.what()).c_str());
        return true;
    }
    catch (...)
    {
        PrintLog(kLogError, u"Unknown exception caught");
        return true;
    }
    return false;
}

// Pointers into the live configuration nodes, not copies: a Set through them changes the
// configuration itself. Each is null when its node is missing or of another type, and callers test
// them before use.
struct CModConfigurationLists
{
    CNode* configuration = nullptr;
    CPropertyStringVector* ids = nullptr;
    CPropertyU32Vector* enabled = nullptr;
};

CModConfigurationLists FindConfigurationLists()
{
    CModConfigurationLists lists;
    lists.configuration = FindNodeAtPath(kModConfigurationPath).As<CNode>();
    if (CStringVector* ids = dynamic_cast<CStringVector*>(FindNodeAtPath(kModIdPath).As<CNode>()))
        lists.ids = &ids->DataProperty();
    lists.enabled = ListValueOf<CPropertyU32Vector>(FindNodeAtPath(kModEnabledPath).As<CNode>());
    return lists;
}
}

bool ModsAutoDisabled()
{
    return g_ModsAutoDisabled;
}

bool ModsBlockAchievements()
{
    return g_ModsBlockAchievements;
}

void ResetModFlagsForTesting()
{
    g_ModsAutoDisabled = false;
    g_ModsBlockAchievements = false;
}

// Works in two passes. The first reads the entries without extracting any, to reject a bad or
// outdated package and to find its newest time; the second extracts, and runs only when the marker
// in the target folder is older than that time or absent. The results are nodeFiles, failed, and
// unpacked, which stays false when the existing copy is still current.
CModPackageResult CheckAndUnpackModPackage(const char16_t* itemFolder, const char16_t* folder, const char16_t* gameData,
                                           const char16_t* title)
{
    CModPackageResult result;
    const std::u16string item = itemFolder;
    const std::u16string target = folder;
    const std::u16string data = gameData != nullptr ? gameData : u"";
    const std::u16string package = item + u"/" + kModPackageFile;
    CZipReader reader(package.c_str());
    if (!reader.IsOpen())
    {
        PrintLog(kLogWarning, u"This Mod file needs to be updated to ZIP format. Please notify the creator (%ls)", title);
        result.failed = true;
        return result;
    }
    const uint32_t count = reader.EntryCount();
    int64_t newest = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!reader.StatEntry(i))
        {
            PrintLog(kLogWarning, u"Zip Mod file reading error: %ls", package.c_str());
            result.failed = true;
            return result;
        }
        // Folder entries count towards the newest time too, since they are skipped only further
        // down. This value later becomes the marker's time, so both have to come from the same set
        // of entries.
        newest = std::max(newest, reader.EntryTime());
        const std::u16string name = reader.EntryName();
        // Entries are unpacked below the mod's folder under their own names: a name that would
        // leave it (absolute, "..", a drive) fails the package before anything is written.
        if (!reader.IsEntryNameSafe())
        {
            PrintLog(kLogWarning, u"Zip Mod file entry outside the Mod folder: %ls (%ls)", package.c_str(), name.c_str());
            result.failed = true;
            return result;
        }
        if (reader.IsDirectory())
            continue;
        // Counted in this pass, not while extracting, so the number is also right when the copy is
        // current and nothing is unpacked.
        if (IsNodeFileName(name))
            ++result.nodeFiles;
        if (reader.EntryTime() < ShadowedGameFileTime(data, name))
        {
            // Among the failures of this first pass, this one alone also removes an earlier
            // unpacked copy; the others return with the folder as it was.
            DestroyModFolder(target);
            PrintLog(kLogWarning, u"This Mod file needs to be updated: %ls - %ls (%ls)", package.c_str(), name.c_str(), title);
            result.failed = true;
            return result;
        }
    }

    const std::u16string marker = target + u"/" + kModUnpackedMarker;
    // With a newest entry of 1000, a marker of 1000 means the copy is current, while an updated
    // package with an entry of 1200 is unpacked again. The existence test is needed for a package
    // without entries: newest is then 0, which the time of a missing marker could also satisfy.
    if (ListNativeTime(marker) >= newest && ListNativeExists(marker))
        return result;

    std::error_code error;
    const fs::file_status status = fs::symlink_status(fs::path(target), error);
    if (fs::exists(status) && !fs::is_directory(status))
    {
        // Something else (a file, a link) stands where the copy goes; it is not ours to remove.
        PrintLog(kLogWarning, u"Zip Mod file writing error: %ls", package.c_str());
        result.failed = true;
        return result;
    }
    fs::create_directories(fs::path(target), error);
    // The record and the thumbnail are taken from beside the package in the item folder, before
    // the entries are extracted. The results are not looked at, so an item without a thumbnail
    // still unpacks.
    CopyFileBetween(ListNative(), (target + u"/" + kModThumbnailFile).c_str(), ListNative(), (item + u"/" + kModThumbnailFile).c_str());
    CopyFileBetween(ListNative(), (target + u"/" + kModRecordFile).c_str(), ListNative(), (item + u"/" + kModRecordFile).c_str());
    for (uint32_t i = 0; i < count && !result.failed; ++i)
    {
        if (!reader.ExtractToFolder(i, target.c_str()))
        {
            PrintLog(kLogWarning, u"Zip Mod file writing error: %ls", package.c_str());
            result.failed = true;
        }
        else if (!reader.IsDirectory() && IsNodeFileName(reader.EntryName()) &&
                 DetectTextEncoding((target + u"/" + reader.EntryName()).c_str()) != kUtf16LittleEndian)
        {
            PrintLog(kLogWarning, u"Zip Mod file it's not in UTF16LE format: %ls", package.c_str());
            result.failed = true;
        }
    }
    // A single bad entry discards the whole folder, so no half-written mod is left for the game to
    // read. The marker goes with it, and the next load tries again from the start.
    if (result.failed)
    {
        DestroyModFolder(target);
        return result;
    }
    // The marker comes last: a copy cut short (a crash, a full disk) has none and unpacks again.
    ListNative()->CreateFile(marker.c_str());
    ListNative()->SetTime(marker.c_str(), newest);
    result.unpacked = true;
    return result;
}

// Each listed mod is checked in turn and, if it stays, its id goes into a set. A mod dropped by
// one of the early "continue" steps is missing from that set and so loses its place in the
// configuration. The configuration lists are then rebuilt: known ids keep the player's order and
// new ones follow.
void LoadModList()
{
    g_ModsBlockAchievements = false;
    CNode* list = FindNodeAtPath(kModListPath).As<CNode>();
    CModConfigurationLists lists = FindConfigurationLists();
    if (list == nullptr || lists.configuration == nullptr || lists.ids == nullptr || lists.enabled == nullptr)
    {
        PrintLog(kLogError, u"The mod list or the mod configuration is missing; no mod is checked");
        return;
    }
    // Working copies: the checks change entries here, while the stored lists keep their old values
    // until the comparison at the end.
    StringVector ids = lists.ids->Get();
    std::vector<uint32_t> enabled = lists.enabled->Get();
    // The lists go in step; a configuration edited by hand may not. Missing entries are enabled,
    // as a new mod would be.
    enabled.resize(ids.size(), kModEnabled);

    const std::u16string installFolder = GetModGameInstallFolder();
    const std::u16string gameData = installFolder.empty() ? std::u16string() : installFolder + kGameDataFolder;
    const std::u16string workshop = GetModWorkshopContentRoot();
    CFileSystem* documents = GetDocumentsFolder();
    // std::u16string orders by code unit, then length.
    std::set<std::u16string> found;

    const std::vector<CHandle> mods = list->GetChildren();
    for (const CHandle& handle : mods)
    {
        CNode* mod = handle.As<CNode>();
        if (mod == nullptr)
            continue;
        const std::u16string id = mod->GetNameText();
        const uint64_t steamId = GetSteamModId(handle);
        // Log messages show just the low half of the id, so a mod without one appears as
        // 4294967295.
        const uint32_t logId = static_cast<uint32_t>(steamId);
        std::u16string title = u"Unnamed";
        if (CPropertyString* value = ListValueOf<CPropertyString>(ListChildOf(mod, u"Title")))
            title = value->Get();
        else
            PrintLog(kLogWarning, u"Invalid or missing title in Mod %u", logId);
        CPropertyString* type = ListValueOf<CPropertyString>(ListChildOf(mod, u"Type"));
        if (type == nullptr)
            PrintLog(kLogWarning, u"Invalid or missing type in Mod %u", logId);
        // Has to come before the folder path is built, because that path may be handed to
        // DestroyModFolder below.
        if (!IsModIdSafe(id))
        {
            PrintLog(kLogWarning, u"Mod '%ls' has a name no folder can have; it is left out", id.c_str());
            continue;
        }
        const std::u16string folder = GetUserModFolderPath(id);

        CPropertyU32X2* published = ListValueOf<CPropertyU32X2>(ListChildOf(mod, u"SteamModId"));
        // The file checks need the install folder to compare with and a SteamModId whose low half
        // is above 10; an id of all set bits meets that too. A mod that does not qualify is not
        // failed: it goes on to the record test below.
        if (!installFolder.empty() && published != nullptr && published->Get().x > 10)
        {
            uint32_t nodeFiles = 0;
            bool failed = false;
            if (IsLocalMod(handle))
            {
                if (ListNativeExists(folder + u"/" + kModUnpackedMarker))
                {
                    DestroyModFolder(folder);
                    PrintLog(kLogInfo, u"Purged unsubscribed Mod directory: %ls", folder.c_str());
                    continue;
                }
                // The player has marked this mod and PurgeDeletedMods has not run since. Skipping
                // it here takes it out of the lists now, before its folder is gone.
                if (ListNativeExists(folder + u"/" + kModDeletionMarker))
                {
                    PrintLog(kLogInfo, u"Next start will delete this Mod directory: %ls", folder.c_str());
                    continue;
                }
                failed = CheckLocalModFiles(folder, gameData, title, nodeFiles);
            }
            else
            {
                const CModPlatform& platform = GetModPlatform();
                // Without a hook nothing counts as subscribed, so the mod leaves the lists and its
                // package is not opened.
                if (platform.isWorkshopItemSubscribed == nullptr || !platform.isWorkshopItemSubscribed(steamId))
                    continue;
                const std::u16string item = workshop + u"/" + id;
                const CModPackageResult package =
                    CheckAndUnpackModPackage(item.c_str(), folder.c_str(), gameData.c_str(), title.c_str());
                failed = package.failed;
                nodeFiles = package.nodeFiles;
                if (!failed)
                {
                    // The mod's own node file gets the workshop item folder as its other folder.
                    // The value is written in place, so NotifyChanged has to follow for listeners
                    // to learn of it.
                    if (CGroupFile* file = dynamic_cast<CGroupFile*>(mod))
                    {
                        file->OtherFolderProperty().GetStored() = {item};
                        file->OtherFolderProperty().NotifyChanged();
                    }
                }
            }
            if (failed)
            {
                // A failed mod is not dropped: it goes on to the set and keeps its place, with its
                // entry changed to kModAutoDisabled so that ApplyModLoadOrder passes over it.
                g_ModsAutoDisabled = true;
                const auto at = std::find(ids.begin(), ids.end(), id);
                if (at != ids.end())
                    enabled[size_t(at - ids.begin())] = kModAutoDisabled;
            }
            // A language mod carries its own language file and nothing else of the game's.
            const bool languageOnly = type != nullptr && type->Get() == u"Language" && nodeFiles == 1;
            // A mod of type "Language" with exactly one node file leaves achievements alone; with
            // two it is treated like any other mod that carries node files.
            if (nodeFiles > 0 && !languageOnly)
            {
                // Has to follow the failure step above: an entry just set to kModAutoDisabled no
                // longer equals kModEnabled, so it does not block achievements.
                for (size_t i = 0; i < ids.size(); ++i)
                {
                    if (ids[i] == id && enabled[i] == kModEnabled)
                    {
                        g_ModsBlockAchievements = true;
                        PrintLog(kLogWarning, u"This enabled Mod has *.qor files that disables Achievements (%ls)", title.c_str());
                        break;
                    }
                }
            }
        }
        // A mod without a workshop id stays only if its record exists in the user mod folder; a
        // list node with no record there is dropped.
        if (steamId == kNoSteamModId)
        {
            const std::u16string record = std::u16string(kUserModFolder) + u"/" + id + u"/" + kModRecordFile;
            if (documents == nullptr || !documents->Exists(record.c_str()))
                continue;
        }
        found.insert(id);
    }

    // Worked example: with ids B, A, B, X and the set {A, B, C}, the first loop keeps B and A,
    // drops the second B and the unknown X, and leaves C, which the second loop appends. The
    // result is B, A, C. Ids and enabled values are pushed in pairs to keep the two lists in step.
    StringVector keptIds;
    std::vector<uint32_t> keptEnabled;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // The first entry of a mod takes it out of the set, so a repeated id is dropped.
        if (found.erase(ids[i]) == 0)
            continue;
        keptIds.push_back(ids[i]);
        keptEnabled.push_back(enabled[i]);
    }
    for (const std::u16string& id : found)
    {
        keptIds.push_back(id);
        // A new mod starts as its record's "Enabled" value says; a record without that value
        // starts enabled.
        CPropertyBool* start = ListValueOf<CPropertyBool>(ListChildOf(ListChildOf(list, id), u"Enabled"));
        keptEnabled.push_back(start == nullptr || start->Get() ? kModEnabled : kModDisabled);
    }

    // Asked once after all mods are checked, however many of them block achievements.
    if (g_ModsBlockAchievements && GetModPlatform().suspendAchievements != nullptr)
        GetModPlatform().suspendAchievements();

    // The player's file is written only when the lists changed: a start with nothing new leaves it
    // as it was, comments and all.
    const bool changed = keptIds != lists.ids->Get() || keptEnabled != lists.enabled->Get();
    // The comparison above has to come before these two calls, as it reads the stored values they
    // replace. It uses the stored enabled list, not the resized copy, so merely filling in missing
    // entries also counts as a change and is saved.
    lists.ids->Set(keptIds);
    lists.enabled->Set(std::move(keptEnabled));
    if (!changed)
        return;
    if (CFileNodeCore* file = AsFileNode(lists.configuration))
        file->SaveProperty().Post(lists.configuration->GetHandle(), 0.0);
}

// Rebuilds the module's other folders from nothing on each call, so it can be repeated without
// piling up entries. With ModLoad false or missing it returns before touching them.
void ApplyModLoadOrder()
{
    CPropertyBool* modLoad = ListValueOf<CPropertyBool>(FindNodeAtPath(kModLoadPath).As<CNode>());
    if (modLoad == nullptr || !modLoad->Get())
        return;
    CGroupFile* module = dynamic_cast<CGroupFile*>(FindNodeAtPath(u"/Tarvion").As<CNode>());
    if (module == nullptr)
        return;
    CNode* list = FindNodeAtPath(kModListPath).As<CNode>();
    CModConfigurationLists lists = FindConfigurationLists();
    // A reference to the stored list, edited in place. The single NotifyChanged at the end
    // announces the finished result, also when the list has come out empty.
    StringVector& folders = module->OtherFolderProperty().GetStored();
    folders.clear();
    if (list != nullptr && lists.ids != nullptr && lists.enabled != nullptr)
    {
        const StringVector& ids = lists.ids->Get();
        const std::vector<uint32_t>& enabled = lists.enabled->Get();
        // Reads try the folders in list order: the last mod of the Id list comes first and wins.
        for (size_t i = std::min(ids.size(), enabled.size()); i-- > 0;)
        {
            // Tests for the two disabled values rather than for kModEnabled, so an entry with some
            // other number still counts as enabled here.
            if (enabled[i] == kModDisabled || enabled[i] == kModAutoDisabled)
                continue;
            CNode* mod = ListChildOf(list, ids[i]);
            CFileNodeCore* file = AsFileNode(mod);
            if (file == nullptr)
                continue;
            const std::u16string folder = file->FolderProperty().Get();
            if (CPropertyString* title = ListValueOf<CPropertyString>(ListChildOf(mod, u"Title")))
                PrintLog(kLogInfo, u"Enabling Mod: %ls (%ls)", folder.c_str(), title->Get().c_str());
            else
                PrintLog(kLogInfo, u"Enabling Mod: %ls", folder.c_str());
            // With ids A, B, C all enabled, the folders come out as C, B, A, so a file present in
            // both A and C is read from C.
            folders.push_back(folder + u"/" + kModDataFolder);
            PrintLog(kLogInfo, u"Mod enabled");
        }
    }
    module->OtherFolderProperty().NotifyChanged();
}
