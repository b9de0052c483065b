// The menu's saved games: the pages Load and Save, and Continue. The list is built from the save
// loader's folders; the files themselves are the saved-game layer's (game/app/SavedGame*).
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/ChangeStamp.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Stream.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "game/app/SavedGameFolder.h"
#include "game/app/State.h"
#include "game/app/StateGameCreate.h"
#include "game/platform/MenuPages.h"
#include "game/platform/StateMenu.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace
{
constexpr const char16_t* kSaveListPath = u"/Tarvion/Menu/Property/Save";
constexpr const char16_t* kSaveNamePath = u"/Tarvion/Menu/Property/Save/Name";
constexpr const char16_t* kScreenshotPath = u"/Tarvion/Menu/Property/Save/Screenshot";
constexpr const char16_t* kDefaultSaveName = u"Default name";
constexpr const char16_t* kModMark = u"##";
/// "RGB8" of the pixel formats' list.
constexpr uint32_t kPixelFormatRGB8 = 5;
/// A screenshot larger than this is not read: the game writes small ones.
constexpr uint64_t kMaxScreenshotBytes = 64ull << 20;

const char16_t* const kSaveEvents[] = {u"Menu:UI:Load",   u"Menu:UI:Save",     u"Menu:Game:Load",
                                       u"Menu:Game:Save", u"Menu:Game:Delete", u"Menu:Game:Select",
                                       u"Menu:Game:Action:Default", nullptr};
constexpr const char16_t* kSaveConfirm = u"Menu:Game:Save:Confirm";
constexpr const char16_t* kSaveCancel = u"Menu:Game:Save:Cancel";
constexpr const char16_t* kDeleteConfirm = u"Menu:Game:Delete:Confirm";
constexpr const char16_t* kDeleteCancel = u"Menu:Game:Delete:Cancel";

/// The name typed for a new save, kept from the request to the overwrite question's answer.
std::u16string g_SaveNameText;

bool (*g_LoadGate)() = nullptr;
/// The folder of a load asked for while the gate was shut; empty when none waits.
std::u16string g_WaitingLoad;

CNode* FindSaveNode(const char16_t* path)
{
    return FindNodeAtPath(path).As<CNode>();
}

CNode* SaveChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

CProperty* SaveProperty(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindProperty(CName(name)).As<CProperty>() : nullptr;
}

/// The `Value` text of a node; false when the node or its value is missing.
bool ReadValueText(CNode* node, std::u16string& text)
{
    text.clear();
    CProperty* value = SaveProperty(node, u"Value");
    if (value == nullptr)
        return false;
    value->GetAsString(text);
    return true;
}

/// Sets a text `Value` (notifying); false when the node has none.
bool WriteValueText(CNode* node, const std::u16string& text)
{
    auto* value = dynamic_cast<CPropertyString*>(SaveProperty(node, u"Value"));
    if (value == nullptr)
        return false;
    value->Set(text);
    return true;
}

void SetListValue(const std::u16string& folder)
{
    WriteValueText(FindSaveNode(kSaveListPath), folder);
}

std::u16string GetListValue()
{
    std::u16string text;
    ReadValueText(FindSaveNode(kSaveListPath), text);
    return text;
}

CGroupClone* SavePool()
{
    return dynamic_cast<CGroupClone*>(SaveChild(FindSaveNode(kSaveListPath), u"Pool"));
}

CNode* SaveLoader(CStateMenu& menu)
{
    if (CNode* loader = menu.SaveGameLoaderProperty().GetTargetNode().As<CNode>())
        return loader;
    return FindSaveLoader().As<CNode>();
}

/// The names between "##" marks, each followed by a line feed; false when there is none. A text
/// that does not end on a mark ends with its last whole name.
bool AppendModNames(const std::u16string& text, std::u16string& out)
{
    size_t position = text.find(kModMark);
    bool any = false;
    while (position != std::u16string::npos)
    {
        const size_t next = text.find(kModMark, position + 2);
        if (next == std::u16string::npos)
            break;
        out.append(text, position + 2, next - position - 2);
        out += u'\n';
        any = true;
        position = next;
    }
    return any;
}

void SetEntryText(CNode* entryProperty, const char16_t* name, CNode* folder, bool& complete)
{
    std::u16string text;
    if (!ReadValueText(SaveChild(folder, name), text))
        complete = false;
    else if (!WriteValueText(SaveChild(entryProperty, name), text))
        complete = false;
}

void LoadFolder(const std::u16string& folder)
{
    // A saved game is read over the local map's nodes: while their file is still being read, the
    // load waits for it (RunWaitingMenuLoad) rather than reading a game without its map.
    if (g_LoadGate != nullptr && !g_LoadGate())
    {
        if (g_WaitingLoad.empty())
            PrintLog(kLogInfo, u"Menu: the saved game %ls waits for the local map's file", folder.c_str());
        g_WaitingLoad = folder;
        return;
    }
    g_WaitingLoad.clear();
    auto* load = GetStateGameLoadNode().As<CStateGameLoad>();
    if (load == nullptr)
    {
        PrintLog(kLogError, u"Menu: the game's data holds no State:Game:Load state");
        return;
    }
    load->GameFileProperty().Set(folder);
    load->SetState(kStateEnabled);
}

void WarnIfObsoleteSave(CNode* list)
{
    std::u16string selected;
    ReadValueText(list, selected);
    CNode* entry = SaveChild(SaveChild(list, u"Pool"), selected.c_str());
    CNode* property = SaveChild(entry, u"Property");
    CNode* obsolete = SaveChild(property, u"Obsolete");
    if (obsolete == nullptr || obsolete->GetStateIndex() != kStateEnabled)
        return;
    std::u16string name;
    ReadValueText(SaveChild(property, u"Name"), name);
    PrintLog(kLogWarning, u"Loading obsolete savegame '%ls'", name.c_str());
}

/// Whether a loaded save folder already bears this display name (exactly, unit by unit).
bool SaveNameExists(CNode* loader, const std::u16string& name)
{
    if (loader == nullptr)
        return false;
    for (size_t i = 0; i < loader->GetChildCount(); ++i)
    {
        std::u16string text;
        if (ReadValueText(SaveChild(loader->GetChild(i).As<CNode>(), u"Name"), text) && text == name)
            return true;
    }
    return false;
}

void Save(CStateMenu& menu, const std::u16string& name)
{
    // The saved-game layer writes the new save whole before it removes an older one of the
    // name, so a failed write keeps the older save.
    const CHandle self(menu.GetHandle());
    if (!SaveGameToFolder(self, name) || !self.IsAlive())
        return;
    // The page goes on showing the saves: the new one joins the list, selected with its picture.
    menu.RefreshSaveList();
    if (self.IsAlive())
        menu.SelectSave(GetLastSaveFolder());
}

void OnSaveEvent(CStateMenu& menu, CEventPayload* event, const char16_t* name)
{
    const std::u16string_view n(name);
    const uint32_t mode = menu.ModeProperty().GetStoredIndex();
    if (n == u"Menu:UI:Load" || n == u"Menu:UI:Save")
    {
        // The loader reads its folder again and reports when its entries have loaded.
        if (CNode* loader = SaveLoader(menu))
        {
            const CHandle loaderHandle(loader->GetHandle());
            if (auto* load = dynamic_cast<CPropertyEvent*>(SaveProperty(loader, u"Load")))
                load->Send(CHandle());
            // An empty folder has nothing to load, so no report comes: the empty list now.
            if (loaderHandle.IsAlive() && loader->GetChildCount() == 0)
                OnMenuSaveLoaderMessage(menu, kMessageFileLoadEnded);
        }
        PostEvent(u"Menu:UI:Success", 0.0);
    }
    else if (n == u"Menu:Game:Select")
    {
        CNode* source = event != nullptr ? dynamic_cast<CNode*>(const_cast<CObject*>(event->GetSource())) : nullptr;
        if (source != nullptr)
            menu.SelectSave(source->GetNameText());
    }
    else if (n == u"Menu:Game:Action:Default")
    {
        if (mode == kMenuModeLoad)
            PostEvent(u"Menu:Game:Load", 0.0);
        else if (mode == kMenuModeSave)
            PostEvent(u"Menu:Game:Save", 0.0);
    }
    else if (n == u"Menu:Game:Load")
    {
        const std::u16string folder = GetListValue();
        if (folder.empty())
            return;
        WarnIfObsoleteSave(FindSaveNode(kSaveListPath));
        LoadFolder(folder);
    }
    else if (n == u"Menu:Game:Save")
    {
        ReadValueText(FindSaveNode(kSaveNamePath), g_SaveNameText);
        if (g_SaveNameText.empty())
        {
            ShowMenuMessageBox(u"/Tarvion/Localization/MsgBox/GameValidName", u"", nullptr);
            return;
        }
        if (SaveNameExists(SaveLoader(menu), g_SaveNameText))
        {
            ShowMenuMessageBox(u"/Tarvion/Localization/MsgBox/GameOverwriteConfirmation", kSaveConfirm, kSaveCancel);
            menu.Subscribe(kSaveConfirm);
            menu.Subscribe(kSaveCancel);
            return;
        }
        Save(menu, g_SaveNameText);
    }
    else if (n == kSaveConfirm || n == kSaveCancel)
    {
        menu.Unsubscribe(kSaveConfirm);
        menu.Unsubscribe(kSaveCancel);
        CloseMenuMessageBox();
        if (n == kSaveConfirm && !g_SaveNameText.empty())
            Save(menu, g_SaveNameText);
    }
    else if (n == u"Menu:Game:Delete")
    {
        ShowMenuMessageBox(u"/Tarvion/Localization/MsgBox/GameDeleteConfirmation", kDeleteConfirm, kDeleteCancel);
        menu.Subscribe(kDeleteConfirm);
        menu.Subscribe(kDeleteCancel);
    }
    else if (n == kDeleteConfirm || n == kDeleteCancel)
    {
        menu.Unsubscribe(kDeleteConfirm);
        menu.Unsubscribe(kDeleteCancel);
        CloseMenuMessageBox();
        const std::u16string folder = GetListValue();
        if (n == kDeleteConfirm && !folder.empty())
            RemoveSavedGameEntry(menu.GetHandle(), folder);
    }
}

void SelectFromSaveLayer(const CHandle& menu, const std::u16string& folder)
{
    if (auto* state = dynamic_cast<CStateMenu*>(menu.Get()))
        state->SelectSave(folder);
    else
        SetListValue(folder);
}
}

void InstallMenuSavePages()
{
    CMenuPageHooks hooks;
    hooks.events = kSaveEvents;
    hooks.onEvent = &OnSaveEvent;
    SetMenuPageHooks(kMenuModeLoad, hooks);
    SetMenuPageHooks(kMenuModeSave, hooks);
    CSaveListHooks list;
    list.select = &SelectFromSaveLayer;
    SetSaveListHooks(list);
}

void RefreshMenuSaveList(CStateMenu& menu)
{
    // The save folder's first use points it at the user's Documents and reads its list again,
    // which replaces the loader's entries: that happens before the walk, not inside it (the
    // loader reports again once the new list has loaded).
    GetSavedGameDisk();
    CNode* loader = SaveLoader(menu);
    if (loader == nullptr)
        return;
    const CHandle loaderHandle(loader->GetHandle());
    CGroupClone* pool = SavePool();
    const CHandle poolHandle(pool != nullptr ? pool->GetHandle() : CHandle());
    const uint64_t stamp = NextChangeStamp();
    const std::u16string heading = GetMenuLocalizedText(u"/Tarvion/Localization/Tooltip/GameSaveMods") + u"\n";
    for (size_t i = 0; loaderHandle.IsAlive() && i < loader->GetChildCount();)
    {
        const size_t count = loader->GetChildCount();
        CHandle childHandle = loader->GetChild(i);
        CNode* folder = childHandle.As<CNode>();
        if (folder == nullptr)
        {
            ++i;
            continue;
        }
        const std::u16string name = folder->GetNameText();
        if (!folder->IsReady())
        {
            auto* file = dynamic_cast<CGroupFile*>(folder);
            if (file != nullptr && (file->IsLoading() || file->GetRunningLoadCount() != 0))
            {
                // Still reading: the loader reports again once it is done.
                ++i;
                continue;
            }
            // A folder whose index is damaged leaves the list only: its files stay on disk (a
            // refresh never deletes a save).
            PrintLog(kLogWarning, u"Menu: the saved game %ls is not readable and is not listed", name.c_str());
            if (pool != nullptr && poolHandle.IsAlive())
                pool->DestroyByName(CName(name.c_str()));
            DeleteNode(childHandle);
            if (loaderHandle.IsAlive() && loader->GetChildCount() >= count)
                ++i;
            continue;
        }
        CNode* entry = pool != nullptr && poolHandle.IsAlive() ? pool->AcquireByName(CName(name.c_str())).As<CNode>() : nullptr;
        if (entry == nullptr)
        {
            ++i;
            continue;
        }
        entry->SetState(kStateEnabled);
        if (CProperty* sort = SaveProperty(entry, u"GuiLayoutSort"))
            sort->SetF32(static_cast<float>(count - i));
        CNode* property = SaveChild(entry, u"Property");
        bool complete = true;
        SetEntryText(property, u"Name", folder, complete);
        SetEntryText(property, u"Date", folder, complete);
        if (CNode* obsolete = SaveChild(property, u"Obsolete"))
            obsolete->SetState(CheckSavedGameMods(menu.GetHandle(), name) ? kStateDisabled : kStateEnabled);
        std::u16string mods;
        if (!ReadValueText(SaveChild(folder, u"ModsName"), mods))
            ReadValueText(SaveChild(folder, u"Mods"), mods);
        std::u16string requirement = heading;
        WriteValueText(SaveChild(property, u"Requirement"), AppendModNames(mods, requirement) ? requirement : u"");
        if (!entry->GetHandle().IsAlive())
            continue;
        if (complete)
        {
            if (auto* eventName = dynamic_cast<CPropertyString*>(SaveProperty(entry, u"Event")))
                eventName->Set(u"Menu:Game:Select");
            entry->SetState(kStateEnabled);
        }
        else
        {
            entry->SetState(kStateDisabled);
        }
        entry->Touch();
        ++i;
    }
    if (pool != nullptr && poolHandle.IsAlive())
        pool->DisableUntouched(stamp);
}

bool CStateMenu::SelectSave(const std::u16string& folderName)
{
    // A copy: callers pass a node's own name, and the selection may touch that node.
    const std::u16string folder = folderName;
    CGroupClone* pool = SavePool();
    CNode* entry = SaveChild(pool, folder.c_str());
    if (entry == nullptr || folder.empty())
        return true;
    SetListValue(folder);
    std::u16string name;
    ReadValueText(SaveChild(SaveChild(entry, u"Property"), u"Name"), name);
    WriteValueText(FindSaveNode(kSaveNamePath), name);
    // The page shows the mods the selected save needs.
    std::u16string requirement;
    ReadValueText(SaveChild(SaveChild(entry, u"Property"), u"Requirement"), requirement);
    WriteValueText(SaveChild(FindSaveNode(kSaveListPath), u"Requirement"), requirement);

    auto* texture = dynamic_cast<CTexture2*>(FindSaveNode(kScreenshotPath));
    if (texture == nullptr || !IsPlainSaveFolderName(folder))
        return true;
    std::unique_ptr<CStreamReader> stream = GetSavedGameDisk().OpenRead(folder + u"/Screenshot.jpg");
    if (stream == nullptr || stream->Size() > kMaxScreenshotBytes)
        return true;
    uint32_t width = 0, height = 0, format = 0, mipCount = 0;
    const uint64_t bytes = ReadImageInfo(*stream, width, height, format, mipCount);
    // Only a colour picture of three 8-bit channels is shown; the list's picture keeps the last
    // one otherwise.
    const bool rgb8 = GetLinearPixelFormat(format) == kPixelFormatRGB8;
    if (bytes == 0 || !rgb8 || bytes != GetImageByteSize(kPixelFormatRGB8, width, height, 0))
        return true;
    std::vector<uint8_t> pixels(bytes);
    if (!ReadImageData(*stream, pixels.data()))
        return true;
    // The file holds its top row first; a texture's first row is its bottom one.
    const size_t stride = size_t(width) * 3;
    for (size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels.begin() + ptrdiff_t(top * stride), pixels.begin() + ptrdiff_t((top + 1) * stride),
                         pixels.begin() + ptrdiff_t(bottom * stride));
    // The picture node waits Disabled for its first picture (the start-up waits for every enabled
    // texture to be made on the device).
    if (texture->GetStateIndex() != kStateEnabled)
        texture->SetState(kStateEnabled);
    texture->PixelFormatProperty().SetIndex(kPixelFormatRGB8);
    texture->BufferFormatProperty().SetIndex(kPixelFormatRGB8);
    texture->SizeProperty().Set(U32X2{width, height});
    texture->BufferProperty().GetStored() = std::move(pixels);
    texture->BufferProperty().NotifyChanged();
    return true;
}

void SetMenuLoadGate(bool (*ready)())
{
    g_LoadGate = ready;
    if (ready == nullptr)
        g_WaitingLoad.clear();
}

void RunWaitingMenuLoad()
{
    if (g_WaitingLoad.empty() || (g_LoadGate != nullptr && !g_LoadGate()))
        return;
    const std::u16string folder = std::move(g_WaitingLoad);
    g_WaitingLoad.clear();
    // The player may have gone on meanwhile (a new game asked for): only a menu still up loads.
    const int32_t current = GetCurrentStateId();
    if (current != kStateIdMenu && current != kStateIdMenuInGame)
    {
        PrintLog(kLogInfo, u"Menu: the saved game %ls is not loaded: the menu was left meanwhile", folder.c_str());
        return;
    }
    LoadFolder(folder);
}

void RunMenuContinue(CStateMenu& menu)
{
    menu.RefreshSaveList();
    CNode* loader = SaveLoader(menu);
    std::u16string best;
    std::u16string chosen;
    bool found = false;
    for (size_t n = loader != nullptr ? loader->GetChildCount() : 0; n > 0; --n)
    {
        CNode* child = loader->GetChild(n - 1).As<CNode>();
        if (child == nullptr)
            continue;
        const std::u16string name = child->GetNameText();
        std::u16string key = name;
        if (name == u"Autosave")
        {
            std::u16string date;
            ReadValueText(SaveChild(child, u"Date"), date);
            key.clear();
            for (char16_t c : date)
                if (c >= u'0' && c <= u'9')
                    key += c;
        }
        if (key > best && CheckSavedGameMods(menu.GetHandle(), name))
        {
            best = key;
            chosen = name;
            found = true;
        }
    }
    if (found && !chosen.empty())
    {
        SetListValue(chosen);
        WarnIfObsoleteSave(FindSaveNode(kSaveListPath));
        LoadFolder(chosen);
        return;
    }
    ShowMenuMessageBox(u"/Tarvion/Localization/MsgBox/GameCompatibleNotFound", u"", nullptr);
    PostEvent(u"Menu:None", 0.25);
}

void OnMenuSaveLoaderMessage(CStateMenu& menu, uint32_t message)
{
    if (message != kMessageFileLoadEnded || menu.GetStateGlobalIndex() == kStateDisabled)
        return;
    const CHandle self(menu.GetHandle());
    GetSavedGameDisk();
    menu.RefreshSaveList();
    CNode* loader = SaveLoader(menu);
    if (!self.IsAlive() || loader == nullptr)
        return;
    if (loader->GetChildCount() != 0)
    {
        if (CNode* last = loader->GetChild(loader->GetChildCount() - 1).As<CNode>())
            menu.SelectSave(last->GetNameText());
        UpdateSavedGameExist();
        return;
    }
    SetListValue(u"");
    WriteValueText(FindSaveNode(kSaveNamePath), kDefaultSaveName);
    UpdateSavedGameExist();
}
