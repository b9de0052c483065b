/*
 * Drives the program from its first frame to normal play, as a sequence of steps of which one runs
 * per call of UpdateGameFrame. The user's folder is prepared first, then mods and user data are
 * loaded, then the game's own data, then the language is chosen; after that every frame updates
 * the active states. The step number is shared by the step functions, and a step that finds the
 * game root not loaded yet returns without advancing it, so it is tried again next frame. Work
 * belonging to other parts of the game is reached through a table of function pointers.
 */
#include "game/app/Startup.h"

#include "engine/main/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/files/FileSystem.h"
#include "engine/files/GroupFile.h"
#include "game/app/Services.h"
#include "game/app/State.h"
#include "game/app/StateGameCreate.h"
#include "game/app/StateLoad.h"
#include "game/app/StateMenu.h"
#include "platform/File.h"
#include "platform/Steam.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// The step the next UpdateGameFrame runs. A step function sets its successor as its last act, so
// the new step begins one frame later.
int32_t g_Step = kStartupUserFolder;
/// "/Tarvion", kept between frames and looked up again whenever the kept node has died.
CHandle g_GameRoot;
// Null entries are skipped, except the language code, which then comes from Steam. Entries used by
// a step must be set before that step runs.
CStartupServices g_Services;

// Doubles as the end test of the copy loop: a read that returns fewer bytes ends it.
constexpr size_t kCopyChunk = 4096;

// The reference is to the kept handle itself, so a later call may make it point at another node.
// It holds no live node when the path is not found.
const CHandle& GameRoot()
{
    if (!g_GameRoot.IsAlive())
        g_GameRoot = FindNodeAtPath(u"/Tarvion");
    return g_GameRoot;
}

// Null both when the root is missing and when it is not a group file; the waiting steps treat
// either like a root that is still loading.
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
        PrintLog(8, u"Start-up: %ls is missing from the game's node files", path);
        return;
    }
    if (enable)
        n->SetState(kStateEnabled);
    // Enabling may run code that destroys the node, so `file` is used only while the handle is
    // still alive.
    if (node.IsAlive())
        file->LoadProperty().Send(GetNullHandle());
}

void EnableNode(const char16_t* path)
{
    CHandle node = FindNodeAtPath(path);
    if (CNode* n = node.As<CNode>())
        n->SetState(kStateEnabled);
    else
        PrintLog(8, u"Start-up: %ls is missing from the game's node files", path);
}

void AppendOtherFolders(CGroupFile* group, const std::vector<std::u16string>& folders)
{
    // The stored list is changed directly, which tells nobody; the single notification after the
    // loop announces all the folders together.
    StringVector& list = group->OtherFolderProperty().GetStored();
    for (const std::u16string& folder : folders)
        list.push_back(folder);
    group->OtherFolderProperty().NotifyChanged();
}

[[noreturn]] void FailStartup()
{
    ShowSystemMessage(kDocumentsErrorCaption, kDocumentsErrorText);
    // Worker threads are still running, so the process ends without running static
    // destructors under them; every log line is already in its file.
    std::_Exit(1);
}

void RunUserFolderStep()
{
    if (!PrepareUserFolder(GetDocumentsFolder(), GetWorkFolder()))
        FailStartup();
    g_Step = kStartupModsAndUser;
}

void RunModsAndUserStep()
{
    CGroupFile* root = GameRootFile();
    if (root == nullptr || !root->IsLoaded())
        return;
    // Purging comes before the Load event of the Mod node further down, so it works on the mods
    // before this step has them loaded.
    if (g_Services.purgeDeletedMods != nullptr)
        g_Services.purgeDeletedMods();
    std::u16string workshop = g_Services.getWorkshopContentRoot != nullptr ? g_Services.getWorkshopContentRoot() : u"";
    // The workshop folder has to be in the list before Load is sent to the same node. An empty
    // path adds nothing.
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
    if (root == nullptr || !root->IsLoaded() || !root->GetReady())
        return;
    if (g_Services.loadModList != nullptr)
        g_Services.loadModList();
    if (g_Services.applyModLoadOrder != nullptr)
        g_Services.applyModLoadOrder();
    // The mod steps may have replaced nodes: take the root again.
    root = GameRootFile();
    if (root != nullptr)
    {
        const std::u16string current = GetPlatformCurrentFolder();
        // The parts are joined as they stand, with no separator put between them.
        AppendOtherFolders(root, {current + kContentPackFolders[0], current + kContentPackFolders[1]});
    }
    // These four get their Load event but are not enabled here. Language and the Load state are
    // enabled in the next step, after the language has been chosen.
    EnableAndLoad(u"/Tarvion/Loading", false);
    EnableAndLoad(u"/Tarvion/Font", false);
    EnableAndLoad(u"/Tarvion/Language", false);
    EnableAndLoad(u"/Tarvion/State", false);
    g_Step = kStartupLanguage;
}

// Fills the language setting only when it is empty, so an existing choice is kept. What is stored
// is the path of a definition node, not the code: Steam's "latam" gives "es", which leads to
// "/Tarvion/Language/List/es/Definition". If no definition is found the setting stays empty and
// start-up goes on.
void ChooseLanguage()
{
    CHandle setting = FindNodeAtPath(kLanguageSettingPath);
    CNode* node = setting.As<CNode>();
    CPropertyString* value = node != nullptr ? dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
    if (value == nullptr)
    {
        PrintLog(8, u"Start-up: the language setting %ls is missing", kLanguageSettingPath);
        return;
    }
    if (!value->Get().empty())
        return;
    std::u16string code = g_Services.getGameLanguageCode != nullptr
                              ? g_Services.getGameLanguageCode()
                              : LanguageCodeOfSteamLanguage(SteamAppsCurrentGameLanguage());
    std::u16string path = u"/Tarvion/Language/List/" + code + u"/Definition";
    CNode* definition = FindNodeAtPath(path.c_str()).As<CNode>();
    // With "en" the second lookup would repeat the first, so it is skipped and the failure is
    // logged below.
    if (definition == nullptr && code != u"en")
    {
        // A language the lists do not carry falls back to English rather than to none.
        PrintLog(4, u"Start-up: no language \"%ls\" in the language list; English is used", code.c_str());
        path = u"/Tarvion/Language/List/en/Definition";
        definition = FindNodeAtPath(path.c_str()).As<CNode>();
    }
    if (definition == nullptr)
    {
        PrintLog(8, u"Start-up: the language list has no entry %ls", path.c_str());
        return;
    }
    value->Set(definition->GetPathText());
}

void RunLanguageStep()
{
    CGroupFile* root = GameRootFile();
    if (root == nullptr || !root->IsLoaded())
        return;
    // The setting must be filled before the Language node is enabled, and the Load state comes
    // last so that it starts with the language in place.
    ChooseLanguage();
    EnableNode(u"/Tarvion/Language");
    EnableNode(u"/Tarvion/State/Load");
    g_Step = kStartupRunning;
}

// The order of the calls is fixed. Every state is looked up right before its update, because an
// earlier update may have left or destroyed it.
void RunStates()
{
    SteamClientRunCallbacks();
    if (CStateLoadShader* shader = ActiveState<CStateLoadShader>(GetStateLoadShaderNode()))
        shader->Update();
    if (CStateLoad* load = ActiveState<CStateLoad>(GetStateLoadNode()))
        load->Update();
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

/// Reads the whole default configuration and writes it to the user's file in chunks.
bool CopyDefaultConfiguration(CFileSystem* documents, CFileSystem* workFolder)
{
    std::unique_ptr<CStreamReader> source = workFolder != nullptr ? workFolder->OpenRead(kDefaultConfigurationFile) : nullptr;
    if (source == nullptr)
    {
        PrintLog(8, u"Start-up: cannot read the default configuration %ls", kDefaultConfigurationFile);
        return false;
    }
    std::unique_ptr<CStreamWriter> target = documents->OpenWrite(kUserConfigurationFile);
    if (target == nullptr)
    {
        PrintLog(8, u"Start-up: cannot write %ls", kUserConfigurationFile);
        return false;
    }
    std::vector<uint8_t> chunk(kCopyChunk);
    for (;;)
    {
        // A file of 10,000 bytes is read as 4,096, 4,096 and 1,808, and the short read ends the
        // loop. One of exactly 8,192 bytes needs a third read, which returns 0 and writes nothing.
        const size_t read = source->Read(chunk.data(), chunk.size());
        if (read > 0 && target->Write(chunk.data(), read) != read)
        {
            PrintLog(8, u"Start-up: a short write to %ls", kUserConfigurationFile);
            return false;
        }
        if (read < kCopyChunk)
            break;
    }
    return target->Flush();
}
}

void SetStartupServices(const CStartupServices& services)
{
    g_Services = services;
}

const CStartupServices& GetStartupServices()
{
    return g_Services;
}

int32_t GetStartupStep()
{
    return g_Step;
}

// The service table is kept; only the step and the root handle go back to their first state.
void ResetStartupForTesting()
{
    g_Step = kStartupUserFolder;
    g_GameRoot.Release();
}

// Names are compared exactly; null and any name not listed give English.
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

bool PrepareUserFolder(CFileSystem* documents, CFileSystem* workFolder)
{
    if (documents == nullptr)
    {
        PrintLog(8, u"Start-up: there is no Documents folder");
        return false;
    }
    {
        // The inner block destroys the writer before the delete below, since Windows may refuse to
        // delete a file that is still open.
        std::unique_ptr<CStreamWriter> test = documents->OpenWrite(kUserTestFile);
        if (test == nullptr)
        {
            PrintLog(8, u"Start-up: cannot write %ls", kUserTestFile);
            return false;
        }
        static const char16_t kTestText[] = u"Testing write";
        // The size includes the terminating zero: 14 units, 28 bytes.
        test->Write(kTestText, sizeof kTestText);
    }
    if (!documents->FileDestroy(kUserTestFile))
    {
        PrintLog(8, u"Start-up: cannot delete %ls", kUserTestFile);
        return false;
    }

    // Stays 0 when the marker file is missing or shorter than four bytes.
    uint32_t version = 0;
    if (std::unique_ptr<CStreamReader> marker = documents->OpenRead(kConfigurationVersionFile))
    {
        uint8_t bytes[4] = {};
        if (marker->Read(bytes, 4) == 4)
            version = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    }
    // A changed version replaces the user's configuration even when the file exists; a missing
    // file is restored even when the version matches.
    if (version != kConfigurationVersion || !documents->Exists(kUserConfigurationFile))
    {
        if (!CopyDefaultConfiguration(documents, workFolder))
            return false;
        PrintLog(2, u"Start-up: the default configuration was installed");
    }
    if (version != kConfigurationVersion)
    {
        // The marker is written only after the copy succeeded, so an update whose copy failed is
        // tried again at the next start.
        std::unique_ptr<CStreamWriter> marker = documents->OpenWrite(kConfigurationVersionFile);
        const uint8_t bytes[4] = {kConfigurationVersion & 0xFF, (kConfigurationVersion >> 8) & 0xFF,
                                  (kConfigurationVersion >> 16) & 0xFF, kConfigurationVersion >> 24};
        if (marker == nullptr || marker->Write(bytes, 4) != 4)
        {
            PrintLog(8, u"Start-up: cannot write %ls", kConfigurationVersionFile);
            return false;
        }
    }
    // The results are ignored because these files need not exist.
    documents->FileDestroy(kShaderCacheVersionFile);
    documents->FileDestroy(kShaderCacheFile);
    return true;
}

void UpdateGameFrame()
{
    // Refreshes the kept root before the step runs, in case the node has died since the last
    // frame.
    GameRoot();
    switch (g_Step)
    {
    case kStartupUserFolder: RunUserFolderStep(); return;
    case kStartupModsAndUser: RunModsAndUserStep(); return;
    case kStartupGameData: RunGameDataStep(); return;
    case kStartupLanguage: RunLanguageStep(); return;
    default: RunStates(); return;
    }
}
