#include "game/main/Startup.h"

#include "engine/main/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/core/StringUtil.h"
#include "engine/files/FileSystem.h"
#include "engine/files/FileUtil.h"
#include "engine/files/GroupFile.h"
#include "game/main/Application.h"
#include "game/app/Services.h"
#include "game/app/State.h"
#include "game/app/StateGameCreate.h"
#include "game/app/StateLoad.h"
#include "game/platform/ModFolders.h"
#include "game/platform/ModList.h"
#include "game/platform/StateMenu.h"
#include "game/platform/SteamLayer.h"
#include "game/play/PlayToolWiring.h"
#include "game/play/StatePlay.h"
#include "game/play/StatePlayLocal.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "platform/Steam.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
int32_t g_Step = kStartupUserFolder;
/// Whether the menu's scripts (read after the languages) were asked for in this run.
bool g_MenuScriptsRead = false;
constexpr const char16_t* kMenuScriptsPath = u"/Tarvion/Menu/Localization";
/// "/Tarvion", kept between frames and looked up again whenever the kept node has died.
CHandle g_GameRoot;
CStartupServices g_Services;
/// The user's configuration was replaced by the default in this run; a second failure is fatal.
bool g_ConfigurationReplaced = false;

/// A step that waits for a node: since when, and whether the log has named the node yet.
struct CStartupWait
{
    int32_t step = -1;
    uint64_t since = 0;
    bool told = false;
};
CStartupWait g_Wait;
uint64_t g_WaitNoteMicroseconds = kStartupWaitNoteSeconds * 1000000ull;

constexpr size_t kCopyChunk = 4096;
constexpr const char16_t* kTemporarySuffix = u".tmp";

/// The native path of a file of a rooted native file system, for messages and renames.
std::u16string NativePath(CFileSystem* fileSystem, const std::u16string& path)
{
    std::u16string full;
    if (const char16_t* root = fileSystem->GetRoot(path.c_str()))
        full = root;
    return full + path;
}

void SetProblem(std::u16string* problem, const std::u16string& text)
{
    PrintLog(kLogError, u"Start-up: %ls", text.c_str());
    if (problem != nullptr)
        *problem = text;
}

/// "what path: the system's reason", with the reason read right after the failed call.
std::u16string Describe(const char16_t* what, const std::u16string& path)
{
    return std::u16string(what) + u" " + path + u": " + GetLastSystemErrorText();
}

/// Writes bytes to a temporary file beside the target and moves it over the target once whole.
bool WriteFileWhole(CFileSystem* documents, const std::u16string& path, const void* bytes, size_t size,
                    std::u16string* problem)
{
    const std::u16string temporary = path + kTemporarySuffix;
    {
        std::unique_ptr<CStreamWriter> writer = documents->OpenWrite(temporary.c_str());
        if (writer == nullptr)
        {
            SetProblem(problem, Describe(u"cannot write", NativePath(documents, temporary)));
            return false;
        }
        if (writer->Write(bytes, size) != size || !writer->Flush())
        {
            SetProblem(problem, Describe(u"cannot write", NativePath(documents, temporary)));
            writer.reset();
            documents->FileDestroy(temporary.c_str());
            return false;
        }
    }
    if (!RenameFile(NativePath(documents, temporary).c_str(), NativePath(documents, path).c_str()))
    {
        SetProblem(problem, Describe(u"cannot replace", NativePath(documents, path)));
        documents->FileDestroy(temporary.c_str());
        return false;
    }
    return true;
}

const CHandle& GameRoot()
{
    if (!g_GameRoot.IsAlive())
        g_GameRoot = FindNodeAtPath(u"/Tarvion");
    return g_GameRoot;
}

CGroupFile* GameRootFile()
{
    return dynamic_cast<CGroupFile*>(GameRoot().As<CNode>());
}

/// Whether a state's single instance lives and takes part (its StateGlobal is not Disabled).
template <class TState>
TState* ActiveState(const CHandle& instance)
{
    CNode* node = instance.As<CNode>();
    if (node == nullptr || node->IsDisabledGlobally())
        return nullptr;
    return dynamic_cast<TState*>(node);
}

/// Enables a file node found below the game root and sends its Load event; a node missing from
/// the node files is logged, and the sequence goes on without it.
void EnableAndLoad(const char16_t* path, bool enable)
{
    CHandle node = FindNodeAtPath(path);
    CNode* n = node.As<CNode>();
    CFileNodeCore* file = AsFileNode(n);
    if (n == nullptr || file == nullptr)
    {
        PrintLog(kLogError, u"Start-up: %ls is missing from the game's node files", path);
        return;
    }
    if (enable)
        n->SetState(kStateEnabled);
    if (node.IsAlive())
        file->LoadProperty().Send(GetNullHandle());
}

void EnableNode(const char16_t* path)
{
    CHandle node = FindNodeAtPath(path);
    if (CNode* n = node.As<CNode>())
        n->SetState(kStateEnabled);
    else
        PrintLog(kLogError, u"Start-up: %ls is missing from the game's node files", path);
}

void AppendOtherFolders(CGroupFile* group, const std::vector<std::u16string>& folders)
{
    StringVector& list = group->OtherFolderProperty().GetStored();
    for (const std::u16string& folder : folders)
        list.push_back(folder);
    group->OtherFolderProperty().NotifyChanged();
}

[[noreturn]] void FailStartup(const std::u16string& problem)
{
    std::u16string text = kDocumentsErrorText;
    if (!problem.empty())
        text += u"\r\n\r\nThe system says: " + problem + u".";
    ShowSystemMessage(kDocumentsErrorCaption, text.c_str());
    // Worker threads are still running, so the process ends without running static
    // destructors under them; every log line is already in its file.
    std::_Exit(1);
}

/// The first node file at or below the node whose last load failed; null when none did. The
/// subtree of skipped (when given) is not searched.
CGroupFile* FindFailedFile(CNode* node, const CNode* skipped = nullptr)
{
    if (node == nullptr || node == skipped)
        return nullptr;
    CGroupFile* group = dynamic_cast<CGroupFile*>(node);
    if (group != nullptr && group->LastLoadFailed() && !group->IsLoading())
        return group;
    for (size_t i = 0; i < node->GetChildCount(); ++i)
    {
        if (CGroupFile* failed = FindFailedFile(node->GetChild(i).As<CNode>(), skipped))
            return failed;
    }
    return nullptr;
}

/// "path is missing" or "path could not be read (damaged?)", for a file node whose load failed.
std::u16string DescribeFailedFile(CGroupFile* file)
{
    std::u16string path = file->GetFullPath();
    if (path.empty())
        path = file->GetFileName() + u" (seen from " + GetPlatformCurrentFolder() + u")";
    if (file->GetFullPath().empty() || !FileExists(file->GetFullPath().c_str()))
        return u"The file " + path + u" is missing.";
    return u"The file " + path + u" could not be read: it is damaged or not a node file.";
}

/// The system's and the game's node files (the roots and every file below them, such as the
/// loading screens and the fonts): without any of them the start-up would wait for ever behind
/// a window that never shows anything, so a failed load ends the program naming the file. The
/// user's configuration is the exception: a damaged one is replaced (ReplaceDamagedConfiguration).
bool StartupFilesFailed()
{
    const CNode* configuration = FindNodeAtPath(kUserConfigurationNode).As<CNode>();
    const char16_t* const roots[] = {u"/System", u"/Tarvion"};
    for (const char16_t* path : roots)
    {
        if (CGroupFile* file = FindFailedFile(FindNodeAtPath(path).As<CNode>(), configuration))
        {
            EndProgramWithError(kStartupFailedCaption, DescribeFailedFile(file));
            return true;
        }
    }
    return false;
}

/// The user's configuration (or a file it includes) could not be loaded: the damaged file is
/// kept aside, the default takes its place and loads, and the player is told once. Start-up
/// would otherwise wait for ever for "/Tarvion" to become Ready.
void ReplaceDamagedConfiguration()
{
    CGroupFile* configuration = dynamic_cast<CGroupFile*>(FindNodeAtPath(kUserConfigurationNode).As<CNode>());
    if (configuration == nullptr || configuration->IsLoading())
        return;
    CGroupFile* failed = FindFailedFile(configuration);
    if (failed == nullptr)
        return;
    CFileSystem* documents = GetDocumentsFolder();
    const std::u16string described = DescribeFailedFile(failed);
    if (g_ConfigurationReplaced || documents == nullptr || !documents->Exists(kUserConfigurationFile))
    {
        // Not the player's file but the shipped one (or the default just installed) failed.
        EndProgramWithError(kStartupFailedCaption, u"The default settings could not be loaded. " + described);
        return;
    }
    std::u16string problem;
    const std::u16string kept = KeepFileAside(documents, kUserConfigurationFile, u".damaged", &problem);
    if (kept.empty() || !InstallDefaultConfiguration(documents, GetWorkFolder(), &problem))
    {
        EndProgramWithError(kDocumentsErrorCaption, std::u16string(kDocumentsErrorText) + u"\r\n\r\nThe system says: " + problem + u".");
        return;
    }
    g_ConfigurationReplaced = true;
    const std::u16string keptPath = NativePath(documents, kept);
    PrintLog(kLogWarning, u"Start-up: the configuration could not be loaded; it is kept as %ls and the default configuration was installed",
             keptPath.c_str());
    const std::u16string text = described + u"\n\nYour settings were replaced by the default settings. The damaged file is kept as " +
                                keptPath + u".";
    ShowSystemMessage(kConfigurationDamagedCaption, text.c_str());
    CHandle node(configuration->GetHandle());
    if (node.IsAlive())
        configuration->LoadProperty().Send(GetNullHandle());
}

/// The node that keeps node from being Ready: the deepest not-ready descendant whose own State
/// is not Disabled along the first such chain, or node itself.
CNode* FindNodeNotReady(CNode* node)
{
    for (size_t depth = 0; node != nullptr && depth < 256; ++depth)
    {
        CNode* blocking = nullptr;
        for (const CHandle& handle : node->GetChildren())
        {
            CNode* child = handle.As<CNode>();
            if (child != nullptr && child->GetStateIndex() != kStateDisabled && !child->GetReady())
            {
                blocking = child;
                break;
            }
        }
        if (blocking == nullptr)
            return node;
        node = blocking;
    }
    return node;
}

/// The step waits for a node (to load or to become Ready). The wait goes on as long as it must,
/// but a node that never gets there would leave the player before a window that never changes:
/// once the wait has lasted a few seconds the log names the node, once for the step.
void NoteWaiting(CNode* node, const char16_t* what)
{
    const uint64_t now = GetMonotonicMicroseconds();
    if (g_Wait.step != g_Step)
    {
        g_Wait = CStartupWait{g_Step, now, false};
        return;
    }
    if (g_Wait.told || now - g_Wait.since < g_WaitNoteMicroseconds)
        return;
    g_Wait.told = true;
    const std::u16string path = node != nullptr ? node->GetPathText() : std::u16string(u"/Tarvion");
    const uint32_t seconds = static_cast<uint32_t>((now - g_Wait.since) / 1000000);
    PrintLog(kLogWarning, u"Start-up: still waiting after %u s for %ls to %ls", seconds, path.c_str(), what);
}

void RunUserFolderStep()
{
    std::u16string problem;
    if (!PrepareUserFolder(GetDocumentsFolder(), GetWorkFolder(), &problem))
        FailStartup(problem);
    g_Step = kStartupModsAndUser;
}

void RunModsAndUserStep()
{
    CGroupFile* root = GameRootFile();
    if (root == nullptr || !root->IsLoaded())
    {
        NoteWaiting(root, u"load");
        return;
    }
    if (g_Services.purgeDeletedMods != nullptr)
        g_Services.purgeDeletedMods();
    std::u16string workshop = g_Services.getWorkshopContentRoot != nullptr ? g_Services.getWorkshopContentRoot() : u"";
    if (!workshop.empty())
    {
        if (CGroupFile* mods = dynamic_cast<CGroupFile*>(FindNodeAtPath(u"/Tarvion/Mod").As<CNode>()))
            AppendOtherFolders(mods, {workshop});
    }
    EnableAndLoad(u"/Tarvion/Mod", true);
    EnableAndLoad(u"/Tarvion/User", true);
    g_Step = kStartupGameData;
}

void RunGameDataStep()
{
    CGroupFile* root = GameRootFile();
    if (root == nullptr || !root->IsLoaded())
    {
        NoteWaiting(root, u"load");
        return;
    }
    if (!root->GetReady())
    {
        ReplaceDamagedConfiguration();
        NoteWaiting(FindNodeNotReady(root), u"become ready");
        return;
    }
    if (g_Services.loadModList != nullptr)
        g_Services.loadModList();
    if (g_Services.applyModLoadOrder != nullptr)
        g_Services.applyModLoadOrder();
    // The mod steps may have replaced nodes: take the root again.
    root = GameRootFile();
    if (root != nullptr)
    {
        const std::u16string current = GetPlatformCurrentFolder();
        AppendOtherFolders(root, {current + kContentPackFolders[0], current + kContentPackFolders[1]});
    }
    EnableAndLoad(u"/Tarvion/Loading", false);
    EnableAndLoad(u"/Tarvion/Font", false);
    EnableAndLoad(u"/Tarvion/Language", false);
    EnableAndLoad(u"/Tarvion/State", false);
    g_Step = kStartupLanguage;
}

void ChooseLanguage()
{
    CHandle setting = FindNodeAtPath(kLanguageSettingPath);
    CNode* node = setting.As<CNode>();
    CPropertyString* value = node != nullptr ? dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
    if (value == nullptr)
    {
        PrintLog(kLogError, u"Start-up: the language setting %ls is missing", kLanguageSettingPath);
        return;
    }
    if (!value->Get().empty())
        return;
    std::u16string code = g_Services.getGameLanguageCode != nullptr
                              ? g_Services.getGameLanguageCode()
                              : LanguageCodeOfSteamLanguage(SteamAppsCurrentGameLanguage());
    std::u16string path = u"/Tarvion/Language/List/" + code + u"/Definition";
    CNode* definition = FindNodeAtPath(path.c_str()).As<CNode>();
    if (definition == nullptr && code != u"en")
    {
        // A language the lists do not carry falls back to English rather than to none.
        PrintLog(kLogWarning, u"Start-up: no language \"%ls\" in the language list; English is used", code.c_str());
        path = u"/Tarvion/Language/List/en/Definition";
        definition = FindNodeAtPath(path.c_str()).As<CNode>();
    }
    if (definition == nullptr)
    {
        PrintLog(kLogError, u"Start-up: the language list has no entry %ls", path.c_str());
        return;
    }
    value->Set(definition->GetPathText());
}

void RunLanguageStep()
{
    CGroupFile* root = GameRootFile();
    if (root == nullptr || !root->IsLoaded())
    {
        NoteWaiting(root, u"load");
        return;
    }
    ChooseLanguage();
    EnableNode(u"/Tarvion/Language");
    // Read by State:Load, after the language file that the previous step read again: their
    // localized texts must be made of the string types the languages now register.
    EnableNode(u"/Tarvion/Entity");
    EnableNode(u"/Tarvion/Scenario");
    EnableNode(u"/Tarvion/Localization");
    EnableNode(u"/Tarvion/State/Load");
    g_Step = kStartupRunning;
}

void RunStates()
{
    RunPlatformCallbacks();
    if (CStateLoadShader* shader = ActiveState<CStateLoadShader>(GetStateLoadShaderNode()))
        shader->Update();
    if (CStateLoad* load = ActiveState<CStateLoad>(GetStateLoadNode()))
        load->Update();
    // The menu's file came with the game's root, before the languages; its scripts are read once
    // State:Load has read the languages and gone on, so that they are made of the string types
    // the languages registered.
    if (!g_MenuScriptsRead)
    {
        const int32_t current = GetCurrentStateId();
        if (current != kStateIdNone && current != kStateIdLoad)
        {
            g_MenuScriptsRead = true;
            EnableAndLoad(kMenuScriptsPath, true);
        }
    }
    if (CNodeType* menuType = FindNodeType(CName(u"State:Menu")).As<CNodeType>())
    {
        // A copy: a step may make or destroy menus.
        std::vector<CHandle> menus = menuType->GetInstances();
        for (const CHandle& menu : menus)
        {
            CStateMenu* state = ActiveState<CStateMenu>(menu);
            if (state != nullptr && state->GetStateId() == kStateIdMenu)
                CollectFinishedShaderPrograms(5);
        }
    }
    if (CStateGameLocalCreate* create = ActiveState<CStateGameLocalCreate>(GetStateGameLocalCreateNode()))
        create->Update();
    if (CStateGameLocalSimulate* simulate = ActiveState<CStateGameLocalSimulate>(GetStateGameLocalSimulateNode()))
        simulate->Update();
    if (g_Services.updateGamePlay != nullptr)
        g_Services.updateGamePlay();
    if (g_Services.updateGamePlayLocal != nullptr)
        g_Services.updateGamePlayLocal();
    if (g_Services.updateGamePlayRegion != nullptr)
        g_Services.updateGamePlayRegion();
}

}

void SetStartupServices(const CStartupServices& services)
{
    g_Services = services;
}

void InstallGamePlaySteps()
{
    g_Services.updateGamePlay = &UpdateGamePlay;
    g_Services.updateGamePlayLocal = &UpdateGamePlayLocal;
    g_Services.updateGamePlayRegion = &UpdateGamePlayRegion;
    InstallPlayTools();
}

namespace
{
std::u16string LayerText(const char16_t* text)
{
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string LayerWorkshopContentRoot()
{
    return LayerText(GetWorkshopContentRoot());
}

std::u16string LayerGameInstallFolder()
{
    return LayerText(GetGameInstallFolder());
}
}

void InstallModSteps()
{
    CModPlatform platform;
    platform.workshopContentRoot = &LayerWorkshopContentRoot;
    platform.gameInstallFolder = &LayerGameInstallFolder;
    platform.isWorkshopItemSubscribed = &IsWorkshopItemSubscribed;
    platform.suspendAchievements = &SuspendAchievements;
    SetModPlatform(platform);
    g_Services.purgeDeletedMods = &PurgeDeletedMods;
    g_Services.loadModList = &LoadModList;
    g_Services.applyModLoadOrder = &ApplyModLoadOrder;
    g_Services.getWorkshopContentRoot = &GetModWorkshopContentRoot;
}

const CStartupServices& GetStartupServices()
{
    return g_Services;
}

int32_t GetStartupStep()
{
    return g_Step;
}

void ResetStartupForTesting()
{
    g_Step = kStartupUserFolder;
    g_MenuScriptsRead = false;
    g_GameRoot.Release();
    g_ConfigurationReplaced = false;
    g_Wait = CStartupWait{};
    g_WaitNoteMicroseconds = kStartupWaitNoteSeconds * 1000000ull;
}

void SetStartupWaitNoteForTesting(uint64_t microseconds)
{
    g_WaitNoteMicroseconds = microseconds;
}

std::u16string LanguageCodeOfSteamLanguage(const char* language)
{
    if (language != nullptr)
    {
        if (std::strcmp(language, "spanish") == 0 || std::strcmp(language, "latam") == 0)
            return u"es";
        if (std::strcmp(language, "french") == 0)
            return u"fr";
        if (std::strcmp(language, "german") == 0)
            return u"de";
    }
    return u"en";
}

bool InstallDefaultConfiguration(CFileSystem* documents, CFileSystem* workFolder, std::u16string* problem)
{
    std::unique_ptr<CStreamReader> source = workFolder != nullptr ? workFolder->OpenRead(kDefaultConfigurationFile) : nullptr;
    if (source == nullptr)
    {
        const std::u16string path = workFolder != nullptr ? NativePath(workFolder, kDefaultConfigurationFile)
                                                          : std::u16string(kDefaultConfigurationFile);
        SetProblem(problem, Describe(u"cannot read the default configuration", path));
        return false;
    }
    const std::u16string temporary = std::u16string(kUserConfigurationFile) + kTemporarySuffix;
    std::unique_ptr<CStreamWriter> target = documents->OpenWrite(temporary.c_str());
    if (target == nullptr)
    {
        SetProblem(problem, Describe(u"cannot write", NativePath(documents, temporary)));
        return false;
    }
    std::vector<uint8_t> chunk(kCopyChunk);
    bool written = true;
    for (;;)
    {
        const size_t read = source->Read(chunk.data(), chunk.size());
        if (read > 0 && target->Write(chunk.data(), read) != read)
        {
            written = false;
            break;
        }
        if (read < kCopyChunk)
            break;
    }
    written = written && target->Flush();
    if (!written)
        SetProblem(problem, Describe(u"cannot write", NativePath(documents, temporary)));
    target.reset();
    // Only a whole copy takes the user's file's place.
    if (written && !RenameFile(NativePath(documents, temporary).c_str(), NativePath(documents, kUserConfigurationFile).c_str()))
    {
        SetProblem(problem, Describe(u"cannot replace", NativePath(documents, kUserConfigurationFile)));
        written = false;
    }
    if (!written)
        documents->FileDestroy(temporary.c_str());
    return written;
}

std::u16string KeepFileAside(CFileSystem* documents, const std::u16string& path, const std::u16string& suffix,
                             std::u16string* problem)
{
    std::u16string kept = path + suffix;
    // An earlier copy is never overwritten: a start killed half-way must not cost the player a file.
    for (uint32_t number = 2; documents->Exists(kept.c_str()); ++number)
    {
        std::u16string text;
        FormatString(text, 16, u".%u", number);
        kept = path + suffix + text;
    }
    if (!RenameFile(NativePath(documents, path).c_str(), NativePath(documents, kept).c_str()))
    {
        SetProblem(problem, Describe(u"cannot keep", NativePath(documents, path)));
        return u"";
    }
    return kept;
}

bool PrepareUserFolder(CFileSystem* documents, CFileSystem* workFolder, std::u16string* problem)
{
    if (documents == nullptr)
    {
        const std::u16string missing = GetPlatformDocumentsFolderProblem();
        SetProblem(problem, missing.empty() ? u"there is no Documents folder" : u"there is no Documents folder: " + missing);
        return false;
    }
    {
        static const char16_t kTestText[] = u"Testing write";
        std::unique_ptr<CStreamWriter> test = documents->OpenWrite(kUserTestFile);
        if (test == nullptr)
        {
            SetProblem(problem, Describe(u"cannot write", NativePath(documents, kUserTestFile)));
            return false;
        }
        // A full disk accepts the open and refuses the bytes.
        if (test->Write(kTestText, sizeof kTestText) != sizeof kTestText || !test->Flush())
        {
            SetProblem(problem, Describe(u"cannot write", NativePath(documents, kUserTestFile)));
            test.reset();
            documents->FileDestroy(kUserTestFile);
            return false;
        }
    }
    if (!documents->FileDestroy(kUserTestFile))
    {
        SetProblem(problem, Describe(u"cannot delete", NativePath(documents, kUserTestFile)));
        return false;
    }

    uint32_t version = 0;
    if (std::unique_ptr<CStreamReader> marker = documents->OpenRead(kConfigurationVersionFile))
    {
        uint8_t bytes[4] = {};
        if (marker->Read(bytes, 4) == 4)
            version = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    }
    const bool exists = documents->Exists(kUserConfigurationFile);
    if (version != kConfigurationVersion || !exists)
    {
        if (exists)
        {
            // The player's settings of another version (or of an unknown one) stay beside the new.
            std::u16string suffix;
            FormatString(suffix, 32, u".v%u", version);
            const std::u16string kept = KeepFileAside(documents, kUserConfigurationFile, suffix, problem);
            if (kept.empty())
                return false;
            PrintLog(kLogInfo, u"Start-up: the configuration of version %u is kept as %ls", version,
                     NativePath(documents, kept).c_str());
        }
        if (!InstallDefaultConfiguration(documents, workFolder, problem))
            return false;
        PrintLog(kLogInfo, u"Start-up: the default configuration was installed");
    }
    if (version != kConfigurationVersion)
    {
        const uint8_t bytes[4] = {kConfigurationVersion & 0xFF, (kConfigurationVersion >> 8) & 0xFF,
                                  (kConfigurationVersion >> 16) & 0xFF, kConfigurationVersion >> 24};
        if (!WriteFileWhole(documents, kConfigurationVersionFile, bytes, 4, problem))
            return false;
    }
    documents->FileDestroy(kShaderCacheVersionFile);
    documents->FileDestroy(kShaderCacheFile);
    return true;
}

void UpdateGameFrame()
{
    GameRoot();
    // After a fatal error the loop ends with this frame: nothing more is started.
    if (HasProgramFailed() || (g_Step < kStartupRunning && StartupFilesFailed()))
        return;
    switch (g_Step)
    {
    case kStartupUserFolder: RunUserFolderStep(); return;
    case kStartupModsAndUser: RunModsAndUserStep(); return;
    case kStartupGameData: RunGameDataStep(); return;
    case kStartupLanguage: RunLanguageStep(); return;
    default: RunStates(); return;
    }
}
