/*
 * Answers where mods live on disk, tells local mods from workshop ones, and marks and purges
 * folders for deletion. Platform facts come through the function pointers in one shared hook
 * table, which has to be set before the workshop questions mean anything: with no hook the
 * workshop root is empty and every mod counts as local. Ids become path parts by plain joining of
 * text, so the functions that write below Documents check them with IsModIdSafe first. Deletion
 * takes two steps: a marker file is written now, and a later purge removes the folders that hold
 * one.
 */
#include "game/platform/ModFolders.h"

#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/FileNode.h"
#include "engine/files/FileSystem.h"
#include "engine/files/FileUtil.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace
{
CModPlatform g_Platform;

// Null when the node is null, has no "Value" property, or holds one of another type, so callers
// test one pointer for all three.
template <class TProperty>
TProperty* RecordValueOf(CNode* node)
{
    return node != nullptr ? dynamic_cast<TProperty*>(node->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
}

CNode* RecordChildOf(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

bool RecordFileExists(const std::u16string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}
}

void SetModPlatform(const CModPlatform& platform)
{
    g_Platform = platform;
}

const CModPlatform& GetModPlatform()
{
    return g_Platform;
}

std::u16string GetModWorkshopContentRoot()
{
    return g_Platform.workshopContentRoot != nullptr ? g_Platform.workshopContentRoot() : std::u16string();
}

std::u16string GetModGameInstallFolder()
{
    return g_Platform.gameInstallFolder != nullptr ? g_Platform.gameInstallFolder() : std::u16string();
}

std::u16string GetUserModFolderPath()
{
    const std::u16string documents = GetDocumentsPath();
    if (documents.empty())
        return {};
    return documents + u"/" + kUserModFolder;
}

std::u16string GetUserModFolderPath(const std::u16string& id)
{
    // The id is joined as it comes, so a caller has to pass it through IsModIdSafe first.
    const std::u16string folder = GetUserModFolderPath();
    return folder.empty() ? folder : folder + u"/" + id;
}

bool IsModIdSafe(const std::u16string& id)
{
    if (id.empty() || id == u"." || id == u"..")
        return false;
    for (char16_t c : id)
    {
        if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':')
            return false;
    }
    return true;
}

uint64_t GetSteamModId(const CHandle& mod)
{
    CPropertyU32X2* value = RecordValueOf<CPropertyU32X2>(RecordChildOf(mod.As<CNode>(), u"SteamModId"));
    if (value == nullptr)
        return kNoSteamModId;
    const U32X2 id = value->Get();
    if (id.x == 0xFFFFFFFFu || id.y == 0xFFFFFFFFu)
        return kNoSteamModId;
    // The cast comes before the shift, which would otherwise be done in 32 bits. x = 5 and y = 1
    // give 4294967301.
    return (uint64_t(id.y) << 32) | id.x;
}

bool IsPathInFolder(const std::u16string& path, const std::u16string& folder)
{
    std::u16string base = folder;
    // The size test keeps a lone "/" from being stripped to nothing, so the root still works as a
    // folder.
    while (base.size() > 1 && base.back() == u'/')
        base.pop_back();
    if (base.empty())
        return false;
    if (path.compare(0, base.size(), base) != 0)
        return false;
    // "/x/Workshop2" is not inside "/x/Workshop": the match must end at a component's end.
    return path.size() == base.size() || path[base.size()] == u'/' || base.back() == u'/';
}

bool IsLocalMod(const CHandle& mod)
{
    const std::u16string workshop = GetModWorkshopContentRoot();
    if (workshop.empty())
        return true;
    CFileNodeCore* file = AsFileNode(mod);
    if (file == nullptr)
        return true;
    const std::u16string& folder = file->FolderProperty().Get();
    // An unpacked package sits in the user mod folder, outside the workshop root, so the path test
    // below would call it local; the marker has to be asked first.
    if (RecordFileExists(folder + u"/" + kModUnpackedMarker))
        return false;
    return !IsPathInFolder(folder, workshop);
}

void MarkModForDeletion(const CHandle& mod)
{
    CNode* node = mod.As<CNode>();
    if (node == nullptr || !IsLocalMod(mod))
        return;
    const std::u16string& id = node->GetNameText();
    // The id names a folder below Documents: one that would step out of the mod folder marks nothing.
    if (!IsModIdSafe(id))
        return;
    if (CFileSystem* documents = GetDocumentsFolder())
    {
        const std::u16string path = std::u16string(kUserModFolder) + u"/" + id + u"/" + kModDeletionMarker;
        documents->CreateFile(path.c_str());
    }
}

bool PrepareUserModRecord(const std::u16string& id)
{
    CFileSystem* documents = GetDocumentsFolder();
    if (documents == nullptr || !IsModIdSafe(id))
        return false;
    const std::u16string path = std::u16string(kUserModFolder) + u"/" + id + u"/" + kModRecordFile;
    return documents->CreateFile(path.c_str());
}

void PurgeDeletedMods()
{
    namespace fs = std::filesystem;
    const std::u16string folder = GetUserModFolderPath();
    if (folder.empty())
        return;
    std::error_code error;
    const fs::path root(folder);
    // symlink_status does not follow links, so a mod folder that is itself a link is left alone,
    // as is a missing one.
    if (!fs::is_directory(fs::symlink_status(root, error)))
        return;
    // Folders are gathered first and deleted after the walk, because the standard leaves open what
    // a directory iterator sees when entries vanish under it.
    std::vector<std::u16string> marked;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    {
        // A link to a folder elsewhere is never a mod of ours to delete.
        std::error_code statusError;
        if (!fs::is_directory(it->symlink_status(statusError)))
            continue;
        const std::u16string entry = folder + u"/" + it->path().filename().u16string();
        if (GetNativeFileSystem()->Exists((entry + u"/" + kModDeletionMarker).c_str()))
            marked.push_back(entry);
    }
    if (error)
        PrintLog(kLogWarning, u"The mod folder %ls could not be read completely", folder.c_str());
    for (const std::u16string& entry : marked)
    {
        GetNativeFileSystem()->DirectoryDestroy(entry.c_str());
        PrintLog(kLogInfo, u"Purgued local Mod directory: %ls", entry.c_str());
    }
}
