/*
 * Fills the pooled entries of the mods page from two parallel configuration lists, ids and enabled
 * states, and turns the page's events into edits of those lists, workshop requests or visits to
 * the mod editor. OnMenuModEvent is the dispatcher: list edits end in RefreshModList, while
 * deleting a local mod and publishing first open a question whose answer returns as another event.
 * The mod in question is kept in one shared handle across the question and the workshop's later
 * answer. A publish runs from the check through item creation, when the mod has no item yet, to
 * the upload, and its handlers refresh the page.
 */
#include "game/platform/MenuMods.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Event.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/FileNode.h"
#include "engine/files/FileSystem.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/StringVector.h"
#include "game/app/Services.h"
#include "game/app/State.h"
#include "game/platform/ModCreation.h"
#include "game/platform/ModFolders.h"
#include "game/platform/ModList.h"
#include "game/platform/StateEdition.h"
#include "game/platform/StateMenu.h"
#include "game/platform/SteamLayer.h"
#include "game/platform/Workshop.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr const char16_t* kModMsgBox = u"/Tarvion/Localization/MsgBox/";
// The confirm and cancel names are given to the message box as its accept and cancel answers, and
// the menu subscribes to them while the question is open, so both uses must share one spelling.
constexpr const char16_t* kModDeleteConfirm = u"Menu:UI:Mod:Delete:Confirm";
constexpr const char16_t* kModDeleteCancel = u"Menu:UI:Mod:Delete:Cancel";
constexpr const char16_t* kModPublishConfirm = u"Menu:UI:Mod:Publish:Confirm";
constexpr const char16_t* kModPublishCancel = u"Menu:UI:Mod:Publish:Cancel";
constexpr const char16_t* kModUpdateEvent = u"Menu:Mod:Update";
constexpr uint32_t kModLoaderReady = 2;

// Carries the mod from the question to the answer and on to the workshop handlers, which receive
// nothing but a number. It is a handle because the mod's node may go while a question or request
// is pending.
CHandle g_CurrentMod;

// Accepts a null node and gives null for a missing child, so lookups can be nested and tested once
// at the end.
CNode* ModChildOf(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

// Gives null for a null node, a missing `Value` or a `Value` of another type than TProperty, so
// one test by the caller covers all three.
template <class TProperty>
TProperty* ModValueOf(CNode* node)
{
    return node != nullptr ? dynamic_cast<TProperty*>(node->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
}

/// The `Value` of a child as text; false when the child or its value is missing.
bool ModChildText(CNode* node, const char16_t* name, std::u16string& text)
{
    CNode* child = ModChildOf(node, name);
    CProperty* value = child != nullptr ? child->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    // Cleared before the read, so a caller that reuses one string for several children never sees
    // the previous child's text.
    text.clear();
    return value != nullptr && value->GetAsString(text);
}

void SetModChildText(CNode* node, const char16_t* name, const std::u16string& text)
{
    // A child that is missing or whose `Value` is not a string is skipped silently; entries need
    // not have every field.
    if (CPropertyString* value = ModValueOf<CPropertyString>(ModChildOf(node, name)))
        value->Set(text);
}

void SetModChildBool(CNode* node, const char16_t* name, bool on)
{
    if (CPropertyBool* value = ModValueOf<CPropertyBool>(ModChildOf(node, name)))
        value->SetBool(on);
}

/// The text of a localized node under "/Tarvion/Localization/MsgBox"; empty when missing.
std::u16string ModMsgBoxText(const char16_t* name)
{
    const std::u16string path = std::u16string(kModMsgBox) + name;
    CPropertyString* value = ModValueOf<CPropertyString>(FindNodeAtPath(path.c_str()).As<CNode>());
    return value != nullptr ? value->Get() : std::u16string();
}

/// A message box with the text as it stands; no accept text shows a plain box.
void ShowModText(const std::u16string& text, const char16_t* accept = u"", const char16_t* cancel = nullptr)
{
    ShowGameMessageBox(accept, cancel, u"%ls", text.c_str());
}

/// A failure: the localized caption followed by the platform's code.
void ShowModFailure(const char16_t* name, uint64_t code)
{
    ShowModText(ModMsgBoxText(name) + u" " + IntToText(static_cast<int64_t>(code)));
}

// The two lists are matched by index: enabled[i] is the state of the mod ids[i]. The pointers
// refer to properties owned by nodes in the tree, and either may be null when its node is missing
// or of another type.
struct MenuModLists
{
    CPropertyStringVector* ids = nullptr;
    CPropertyU32Vector* enabled = nullptr;
};

MenuModLists FindMenuModLists()
{
    MenuModLists lists;
    // The ids are the data of the string vector node itself, whereas the states sit in the `Value`
    // property of their node.
    if (CStringVector* ids = dynamic_cast<CStringVector*>(FindNodeAtPath(kModIdPath).As<CNode>()))
        lists.ids = &ids->DataProperty();
    lists.enabled = ModValueOf<CPropertyU32Vector>(FindNodeAtPath(kModEnabledPath).As<CNode>());
    return lists;
}

CNode* ModList()
{
    return FindNodeAtPath(kModListPath).As<CNode>();
}

/// The mod an entry's event is about: the source is the entry, named by the mod's id.
std::u16string ModSourceName(CEventPayload* event)
{
    CNode* source = event != nullptr ? dynamic_cast<CNode*>(const_cast<CObject*>(event->GetSource())) : nullptr;
    return source != nullptr ? std::u16string(source->GetNameText()) : std::u16string();
}

CNode* ModMainMenu()
{
    return GetStateTableEntry(kStateIdMenu).As<CNode>();
}

// The workshop handlers get no menu argument, so the menu is looked up again when they run;
// without one the refresh is skipped.
void RefreshModMainMenu()
{
    if (auto* menu = dynamic_cast<CStateMenu*>(ModMainMenu()))
        RefreshModList(*menu);
}

// Sends the file node's own save event with the mod as target; a mod that is not a file node is
// left unsaved.
void SaveModRecord(CNode* mod)
{
    if (CFileNodeCore* file = AsFileNode(mod))
        file->SaveProperty().Send(mod->GetHandle());
}

// A direction of 1 swaps the mod with the next index, -1 with the previous one, and 0 switches it
// on or off. For ids A, B, C, direction 1 on A gives B, A, C, and the states are swapped the same
// way so that each stays with its mod. At the end of the list in the given direction nothing
// moves.
void MoveMenuMod(const std::u16string& id, int direction)
{
    MenuModLists lists = FindMenuModLists();
    if (lists.ids == nullptr || lists.enabled == nullptr)
        return;
    StringVector& ids = lists.ids->GetStored();
    std::vector<uint32_t>& enabled = lists.enabled->GetStored();
    // The two lists run in step; a shorter Enabled list is taken as disabled past its end.
    if (enabled.size() < ids.size())
        enabled.resize(ids.size(), kModDisabled);
    const size_t n = ids.size();
    for (size_t j = 0; j < n; ++j)
    {
        if (ids[j] != id)
            continue;
        if (direction > 0 && j + 1 < n)
        {
            std::swap(ids[j], ids[j + 1]);
            std::swap(enabled[j], enabled[j + 1]);
            // Needed because the id now stands at j + 1: going on would meet it again and push it
            // step by step to the end of the list.
            break;
        }
        if (direction < 0 && j > 0)
        {
            std::swap(ids[j - 1], ids[j]);
            std::swap(enabled[j - 1], enabled[j]);
            break;
        }
        if (direction == 0)
        {
            // Anything but disabled becomes disabled, so an automatically disabled mod needs two
            // switches to become enabled.
            enabled[j] = enabled[j] == kModDisabled ? kModEnabled : kModDisabled;
            break;
        }
    }
    // The edits above went straight into the stored vectors, so listeners are told here, after
    // both lists are in step again.
    lists.ids->NotifyChanged();
    lists.enabled->NotifyChanged();
}

// A local mod is deleted after a confirmation; a workshop mod is unsubscribed at once and
// OnModUnsubscribeResult finishes the job. The entry's name is the mod's id, which finds the mod
// in the list.
void AskToDeleteMod(CStateMenu& menu, CEventPayload* event)
{
    CNode* list = ModList();
    g_CurrentMod = list != nullptr ? list->FindChild(CName(ModSourceName(event).c_str())) : CHandle();
    if (!g_CurrentMod.IsAlive())
    {
        g_CurrentMod = CHandle();
        return;
    }
    if (IsLocalMod(g_CurrentMod))
    {
        ShowModText(ModMsgBoxText(u"ModDeleteConfirmation"), kModDeleteConfirm, kModDeleteCancel);
        // The menu listens for the two answers just while the question is open; AnswerDeleteMod
        // and OnMenuModPageLeft end the subscriptions.
        menu.Subscribe(kModDeleteConfirm);
        menu.Subscribe(kModDeleteCancel);
        return;
    }
    // A workshop mod is not ours to delete: it goes by unsubscribing.
    UnsubscribeWorkshopItem(GetSteamModId(g_CurrentMod), &OnModUnsubscribeResult);
    ShowTimedMessage(u"%ls", ModMsgBoxText(u"ModUninstallWait").c_str());
}

void AnswerDeleteMod(CStateMenu& menu, bool confirmed)
{
    menu.Unsubscribe(kModDeleteConfirm);
    menu.Unsubscribe(kModDeleteCancel);
    if (!confirmed)
        return;
    // Marking comes before the refresh because RefreshModList reloads the mod list and rebuilds
    // the page from it.
    MarkModForDeletion(g_CurrentMod);
    RefreshModList(menu);
}

// The check runs before the question, so a mod that cannot be published shows its error and no
// question is opened.
void AskToPublishMod(CStateMenu& menu, CEventPayload* event)
{
    CNode* list = ModList();
    g_CurrentMod = list != nullptr ? list->FindChild(CName(ModSourceName(event).c_str())) : CHandle();
    std::u16string error;
    if (!ValidateModForPublishing(error))
    {
        ShowModText(error);
        g_CurrentMod = CHandle();
        return;
    }
    ShowModText(FillFirstPlaceholder(ModMsgBoxText(u"ModPublishConfirmation"), GetPlatformName()), kModPublishConfirm,
             kModPublishCancel);
    menu.Subscribe(kModPublishConfirm);
    menu.Subscribe(kModPublishCancel);
}

void AnswerPublishMod(CStateMenu& menu, bool confirmed)
{
    menu.Unsubscribe(kModPublishConfirm);
    menu.Unsubscribe(kModPublishCancel);
    if (!confirmed)
    {
        g_CurrentMod = CHandle();
        return;
    }
    // kNoWorkshopItem here means the mod has no item yet, which selects the create path below.
    const uint64_t id = GetSteamModId(g_CurrentMod);
    std::u16string error;
    // Checked a second time because the mod may have changed or gone while the question was open.
    if (!ValidateModForPublishing(error))
    {
        ShowModText(error);
        g_CurrentMod = CHandle();
        return;
    }
    // A new item's number arrives later through PublishCurrentMod as the handler; a mod that
    // already has an item calls the same function directly, so both paths share the recording and
    // the upload.
    if (id == kNoWorkshopItem)
        CreateWorkshopItem(id, &PublishCurrentMod);
    else
        PublishCurrentMod(id);
    ShowTimedMessage(u"%ls", FillFirstPlaceholder(ModMsgBoxText(u"ModUploading"), GetPlatformName()).c_str());
}

void OpenModEditor(CEventPayload* event, const char16_t* name)
{
    auto* editor = dynamic_cast<CStateEdition*>(GetStateTableEntry(kStateIdEdition).As<CNode>());
    if (editor == nullptr)
        return;
    if (std::u16string_view(name) == u"Menu:UI:Mod:Create:Language")
    {
        // The argument selects the kind of new mod: 1 for a language mod, 0 for a generic one.
        editor->ClearEditedMod(1);
        return;
    }
    if (std::u16string_view(name) == u"Menu:UI:Mod:Create:Generic")
    {
        editor->ClearEditedMod(0);
        return;
    }
    // For an edit the event's source is a page entry, and the mod is read from the reference that
    // FillModEntry stored under its `Property/Mod`.
    CNode* source = event != nullptr ? dynamic_cast<CNode*>(const_cast<CObject*>(event->GetSource())) : nullptr;
    CNode* property = ModChildOf(source, u"Property");
    CPropertyReference* mod = ModValueOf<CPropertyReference>(ModChildOf(property, u"Mod"));
    if (mod != nullptr && mod->GetTargetNode().IsAlive())
        editor->SetEditedMod(mod->GetTargetNode());
}

/// One entry of the page, filled from the mod M at index i of n.
void FillModEntry(CGroupClone* pool, CNode* mod, const std::u16string& id, size_t i, size_t n, uint32_t enabled)
{
    CNode* entry = pool->AcquireByName(CName(id.c_str())).As<CNode>();
    if (entry == nullptr)
        return;
    // Setting the values below may set off reactions that remove the entry, so its handle is
    // tested before the entry is used again at the end.
    const CHandle entryHandle(entry->GetHandle());
    entry->SetState(kStateEnabled);
    // Sort values fall as the load index rises: with three mods, index 0 gets 3 and index 2 gets
    // 1. Mods skipped by RefreshModList leave gaps, which do not disturb the order.
    if (CPropertyF32* sort = dynamic_cast<CPropertyF32*>(entry->FindProperty(CName(u"GuiLayoutSort")).As<CProperty>()))
        sort->Set(static_cast<float>(n - i));
    CNode* property = ModChildOf(entry, u"Property");
    if (CPropertyReference* reference = ModValueOf<CPropertyReference>(ModChildOf(property, u"Mod")))
        reference->SetTargetNode(mod->GetHandle());
    std::u16string text;
    if (ModChildText(mod, u"Content", text) && ModChildOf(property, u"Edition") != nullptr)
        // The empty path of a generic mod names the root: such a mod is always editable.
        SetModChildBool(property, u"Edition", text.empty() || FindNodeAtPath(text.c_str()).IsAlive());
    // The fallback is for a missing title; a title that exists but is empty is shown empty.
    SetModChildText(property, u"Title", ModChildText(mod, u"Title", text) ? text : u"Unnamed");
    SetModChildBool(property, u"Enabled", enabled != kModDisabled && enabled != kModAutoDisabled);
    if (CNode* thumbnail = ModChildOf(property, u"Thumbnail"))
    {
        std::u16string folder;
        if (CFileNodeCore* file = AsFileNode(mod))
            folder = file->FolderProperty().Get();
        const std::u16string path = folder + u"/Thumbnail.jpg";
        CFileNodeCore* picture = AsFileNode(thumbnail);
        const bool exists = !folder.empty() && GetNativeFileSystem()->Exists(path.c_str());
        if (picture != nullptr && exists)
        {
            // Set announces the new path, while the branch for a missing picture writes the stored
            // value directly, so that no listener is told of a file that does not exist.
            picture->FileProperty().Set(path);
            thumbnail->SetState(kStateEnabled);
        }
        else
        {
            if (picture != nullptr)
                picture->FileProperty().GetStored() = path;
            thumbnail->SetState(kStateDisabled);
        }
    }
    SetModChildText(property, u"Date", ModChildText(mod, u"Date", text) ? text : u"");
    SetModChildText(property, u"Description", ModChildText(mod, u"Description", text) ? text : u"");
    // Stays 0 when the version is missing or does not start with a number; trailing text is
    // ignored, so "2 beta" gives 2.
    float version = 0.0f;
    if (ModChildText(mod, u"Version", text))
    {
        std::string narrow(text.begin(), text.end());
        version = std::strtof(narrow.c_str(), nullptr);
    }
    if (CPropertyF32* value = ModValueOf<CPropertyF32>(ModChildOf(property, u"Version")))
        value->Set(version);
    // The obsolete mark separates a mod that was disabled automatically from one the player
    // switched off; the `Enabled` field shows both as off.
    if (CNode* obsolete = ModChildOf(property, u"Obsolete"))
        obsolete->SetState(enabled == kModAutoDisabled ? kStateEnabled : kStateDisabled);
    SetModChildText(property, u"Platform", GetPlatformName());
    // Publishing is offered for local mods that are switched on; an existing `SteamModId` child
    // turns the offer into an update.
    const bool publishable = IsLocalMod(mod->GetHandle()) && enabled != kModDisabled && enabled != kModAutoDisabled;
    SetModChildText(property, u"Publish",
                 !publishable ? u"None" : (ModChildOf(mod, u"SteamModId") != nullptr ? u"PublishUpdate" : u"Publish"));
    if (!entryHandle.IsAlive())
        return;
    entry->SetState(kStateEnabled);
    // Marks the entry as used in this pass; without it DisableUntouched in RefreshModList would
    // switch the freshly filled entry off.
    entry->Touch();
}
} // namespace

// Finds the earliest of the three marks and replaces that one. For "Send %s to %u" and "Steam",
// "%s" is found at 5 with length 2, giving "Send Steam to %u". The argument is not searched, so
// marks inside it stay as they are.
std::u16string FillFirstPlaceholder(const std::u16string& text, const std::u16string& argument)
{
    size_t best = std::u16string::npos;
    size_t length = 0;
    for (const std::u16string_view mark : {std::u16string_view(u"%ls"), std::u16string_view(u"%s"), std::u16string_view(u"%u")})
    {
        const size_t at = text.find(mark);
        // npos is the largest size_t, so the first mark found beats the initial value and a mark
        // that is absent never does.
        if (at < best)
        {
            best = at;
            length = mark.size();
        }
    }
    if (best == std::u16string::npos)
        return text;
    return text.substr(0, best) + argument + text.substr(best + length);
}

// Reloads the list, fills one entry per listed mod and then switches off the entries left over
// from earlier passes.
void RefreshModList(CStateMenu& menu)
{
    if (menu.IsDisabledGlobally())
        return;
    const CHandle self(menu.GetHandle());
    LoadModList();
    // Loading the list may run other code that removes the menu, so the refresh stops if it has
    // gone.
    if (!self.IsAlive())
        return;
    // Must be taken before the first entry is touched, since DisableUntouched tells this pass's
    // entries from older ones by it.
    const uint64_t stamp = NextChangeStamp();
    CGroupClone* pool = dynamic_cast<CGroupClone*>(FindNodeAtPath(kModPoolPath).As<CNode>());
    CNode* list = ModList();
    MenuModLists lists = FindMenuModLists();
    if (pool == nullptr || list == nullptr || lists.ids == nullptr)
        return;
    const CHandle poolHandle(pool->GetHandle());
    // Copies, so that changes to the configuration set off while entries are filled cannot disturb
    // the loop.
    const StringVector ids = lists.ids->Get();
    const std::vector<uint32_t> enabled = lists.enabled != nullptr ? lists.enabled->Get() : std::vector<uint32_t>();
    const size_t n = ids.size();
    for (size_t i = 0; i < n; ++i)
    {
        CNode* mod = list->FindChild(CName(ids[i].c_str())).As<CNode>();
        if (mod == nullptr)
            continue;
        CProperty* steamId = ModChildOf(mod, u"SteamModId") != nullptr
                                 ? ModChildOf(mod, u"SteamModId")->FindProperty(CName(u"Value")).As<CProperty>()
                                 : nullptr;
        // A mod whose workshop number has a zero low half is not listed; a mod without the
        // `SteamModId` child passes, as the cast of null gives null.
        if (auto* pair = dynamic_cast<CPropertyU32X2*>(steamId); pair != nullptr && pair->Get().x == 0)
            continue;
        // A mod past the end of a shorter or missing state list counts as disabled, as in
        // MoveMenuMod.
        FillModEntry(pool, mod, ids[i], i, n, i < enabled.size() ? enabled[i] : kModDisabled);
        if (!poolHandle.IsAlive())
            return;
    }
    pool->DisableUntouched(stamp);
}

// The checks stop at the first failure, so the error holds the heading and one line; on success it
// is emptied.
bool ValidateModForPublishing(std::u16string& error)
{
    error = ModMsgBoxText(u"ModPublishingError") + u"\n";
    CNode* mod = g_CurrentMod.As<CNode>();
    std::u16string text;
    bool result = true;
    // A current mod that is empty or gone also fails here, because the text of a null node cannot
    // be read. The steps below rely on this when they use the mod's handle.
    if (!ModChildText(mod, u"Title", text) || text.empty())
    {
        error += ModMsgBoxText(u"ErrorMissingTittle") + u"\n";
        result = false;
    }
    if (result && (!ModChildText(mod, u"Description", text) || text.empty()))
    {
        error += ModMsgBoxText(u"ErrorMissingDescription") + u"\n";
        result = false;
    }
    if (result && ModChildOf(mod, u"Changelog") == nullptr)
    {
        error += ModMsgBoxText(u"ErrorMissingChangelog") + u"\n";
        result = false;
    }
    if (result && ModChildOf(mod, u"GameVersion") == nullptr)
    {
        // This is created and saved before the root folder is checked, so it remains even when the
        // check then fails.
        CHandle version = CreateNode(CName(u"String"), CName(u"GameVersion"), mod->GetHandle());
        if (CPropertyString* value = ModValueOf<CPropertyString>(version.As<CNode>()))
            value->Set(kModGameVersion);
        SaveModRecord(mod);
    }
    if (!result)
        return false;
    CFileNodeCore* file = AsFileNode(mod);
    CFileSystem* files = file != nullptr ? file->GetFileSystem() : nullptr;
    const char16_t* root = files != nullptr ? files->GetRoot(u"") : nullptr;
    if (root != nullptr && root[0] != 0)
    {
        error.clear();
        return true;
    }
    error += ModMsgBoxText(u"ErrorFilePath") + u"\n";
    return false;
}

// Records the workshop number in the mod, saves the mod and starts the upload, whose outcome goes
// to OnModUploadResult.
void PublishCurrentMod(uint64_t number)
{
    CNode* mod = g_CurrentMod.As<CNode>();
    if (IsWorkshopFailure(number))
    {
        ShowModFailure(u"ModCreationFailed", number);
        g_CurrentMod = CHandle();
    }
    else if (mod != nullptr)
    {
        CNode* steamId = ModChildOf(mod, u"SteamModId");
        if (steamId == nullptr)
            steamId = CreateNode(CName(u"U32x2"), CName(u"SteamModId"), mod->GetHandle()).As<CNode>();
        if (CPropertyU32X2* value = ModValueOf<CPropertyU32X2>(steamId))
            value->Set({static_cast<uint32_t>(number), static_cast<uint32_t>(number >> 32)});
        if (ModChildOf(mod, u"GameVersion") == nullptr)
            CreateNode(CName(u"String"), CName(u"GameVersion"), mod->GetHandle());
        // Overwrites an older value too, so each publish records the present game version, whereas
        // the check just fills in a missing one.
        SetModChildText(mod, u"GameVersion", kModGameVersion);
        // The save is requested before the upload starts, so the new number and game version are
        // already on their way to the mod's file.
        SaveModRecord(mod);
        std::u16string folder;
        if (CFileNodeCore* file = AsFileNode(mod))
            folder = file->FolderProperty().Get();
        std::u16string title, description, changelog, version;
        // The flags keep a missing text, passed on as null, apart from one that exists but is
        // empty.
        const bool hasTitle = ModChildText(mod, u"Title", title);
        const bool hasDescription = ModChildText(mod, u"Description", description);
        const bool hasChangelog = ModChildText(mod, u"Changelog", changelog);
        const bool hasVersion = ModChildText(mod, u"GameVersion", version);
        PublishWorkshopMod(number, folder.c_str(), hasTitle ? title.c_str() : nullptr,
                           hasDescription ? description.c_str() : nullptr, hasChangelog ? changelog.c_str() : nullptr,
                           hasVersion ? version.c_str() : nullptr, &OnModUploadResult);
    }
    // An answer that comes after the question ended (the page was left, or cancelled) has no mod
    // to record its item in: nothing is touched, and the item stays unused on the workshop.
    RefreshModMainMenu();
}

// Ends the publish on success and failure alike: the current mod is cleared, and the failure
// message carries the workshop's code.
void OnModUploadResult(uint64_t number)
{
    if (IsWorkshopFailure(number))
        ShowModFailure(u"ModUploadFailed", number);
    else
    {
        PostEvent(kModUpdateEvent, 0.0);
        ShowModText(ModMsgBoxText(u"ModPublished"));
    }
    g_CurrentMod = CHandle();
    RefreshModMainMenu();
}

void OnModUnsubscribeResult(uint64_t number)
{
    if (IsWorkshopFailure(number))
        ShowModFailure(u"ModUnistalFailed", number);
    else
    {
        // The event comes back through OnMenuModEvent as a further refresh of the list, besides
        // the direct one below.
        PostEvent(kModUpdateEvent, 0.25);
        g_CurrentMod = CHandle();
        ShowModText(ModMsgBoxText(u"ModUnistalled"));
    }
    RefreshModMainMenu();
}

const CHandle& GetCurrentMod()
{
    return g_CurrentMod;
}

void SetCurrentMod(const CHandle& mod)
{
    g_CurrentMod = mod;
}

void ClearCurrentMod()
{
    g_CurrentMod = CHandle();
}

void OnMenuModEvent(CStateMenu& menu, CEventPayload* event, const char16_t* name)
{
    // A null name becomes an empty text that matches no branch, so OpenModEditor is never reached
    // with null.
    const std::u16string_view what(name != nullptr ? name : u"");
    if (what == u"Menu:UI:Mod")
    {
        // Opening the page repeatedly sends a single load request until OnMenuModLoaderMessage
        // clears the flag.
        if (!menu.ModReloadPending())
        {
            menu.ModReloadPending() = true;
            CNode* list = menu.ModLoaderProperty().GetTargetNode().As<CNode>();
            // The list node named by the menu's own property comes first; the one at the fixed
            // path is the fallback.
            if (list == nullptr)
                list = ModList();
            if (list != nullptr)
                if (CPropertyEvent* load = dynamic_cast<CPropertyEvent*>(list->FindProperty(CName(u"Load")).As<CProperty>()))
                    load->Send(list->GetHandle());
        }
        PostEvent(u"Menu:UI:Success", 0.0);
    }
    else if (what == u"Menu:UI:Mod:Up" || what == u"Menu:UI:Mod:Down" || what == u"Menu:UI:Mod:Enable")
    {
        MoveMenuMod(ModSourceName(event), what == u"Menu:UI:Mod:Up" ? 1 : what == u"Menu:UI:Mod:Down" ? -1 : 0);
        RefreshModList(menu);
    }
    else if (what == u"Menu:UI:Mod:Delete")
        AskToDeleteMod(menu, event);
    else if (what == kModDeleteConfirm || what == kModDeleteCancel)
        AnswerDeleteMod(menu, what == kModDeleteConfirm);
    else if (what == u"Menu:UI:Mod:Publish")
        AskToPublishMod(menu, event);
    else if (what == kModPublishConfirm || what == kModPublishCancel)
        AnswerPublishMod(menu, what == kModPublishConfirm);
    else if (what == kModUpdateEvent)
        RefreshModList(menu);
    else if (what == u"Menu:UI:Mod:Create:Language" || what == u"Menu:UI:Mod:Create:Generic" ||
             what == u"Menu:UI:Mod:Edit")
        OpenModEditor(event, name);
}

void OnMenuModLoaderMessage(CStateMenu& menu, uint32_t message)
{
    if (message != kModLoaderReady || menu.IsDisabledGlobally())
        return;
    // Cleared so that the next opening of the page may ask for a load again.
    menu.ModReloadPending() = false;
    RefreshModList(menu);
}

void OnMenuModPageLeft(CStateMenu& menu)
{
    // A question still open goes with the page.
    menu.Unsubscribe(kModDeleteConfirm);
    menu.Unsubscribe(kModDeleteCancel);
    menu.Unsubscribe(kModPublishConfirm);
    menu.Unsubscribe(kModPublishCancel);
    // With no current mod, a creation answer that arrives later records and uploads nothing; an
    // upload already started can still report, as its handler needs no mod.
    g_CurrentMod = CHandle();
}
