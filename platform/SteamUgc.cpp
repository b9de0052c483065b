#include "platform/SteamUgc.h"

#include "platform/File.h"
#include "platform/Steam.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr int32_t kResultOk = 1;
constexpr int32_t kResultFileNotFound = 9;
constexpr int32_t kResultInvalidParam = 8;
// Well above 10, which the mod list reads as no item, and above the result codes (below 128),
// which the game's handlers tell from ids by size.
constexpr uint64_t kFirstItemId = 1000001;

struct CallResultRegistration
{
    SteamApiCall call;
    SteamCallResultFunction function;
    void* context;
};

struct DueResult
{
    SteamApiCall call;
    SteamCallResultRecord record;
    bool ioFailure;
};

struct ItemUpdate
{
    uint64_t item = 0;
    std::map<std::string, std::string> fields;
    std::string content;  ///< UTF-8
};

struct Scripted
{
    int32_t result;
    bool ioFailure;
};

struct Workshop
{
    std::u16string folder;
    SteamApiCall nextCall = 1;
    SteamUgcUpdateHandle nextUpdate = 1;
    uint64_t lastCreated = 0;
    bool agreementAccepted = true;
    std::string overlayPage;
    std::map<ESteamUgcRequest, Scripted> scripted;
    std::map<SteamUgcUpdateHandle, ItemUpdate> updates;
    std::vector<DueResult> due;
    std::vector<CallResultRegistration> registrations;
};

Workshop g_Workshop;

std::u16string UploadFolder()
{
    return g_Workshop.folder.empty() ? std::u16string() : g_Workshop.folder + u"Uploads";
}

/// The subscribed item's folder.
std::u16string ItemFolder(uint64_t item)
{
    return g_Workshop.folder + u"/" + PathFromNative(std::to_string(item).c_str());
}

std::u16string UploadedItemFolder(uint64_t item)
{
    return UploadFolder() + u"/" + PathFromNative(std::to_string(item).c_str());
}

/// Every decimal sub-folder of the folder is an item.
uint64_t HighestItemFolder(const std::u16string& folder)
{
    uint64_t highest = 0;
    CFolderSearch search;
    FolderEntry entry;
    if (folder.empty() || !search.First((folder + u"/*").c_str(), entry))
        return 0;
    do
    {
        if (!entry.isFolder || entry.name.empty() || entry.name.size() > 19)
            continue;
        uint64_t id = 0;
        bool digits = true;
        for (const char16_t c : entry.name)
        {
            if (c < u'0' || c > u'9')
            {
                digits = false;
                break;
            }
            id = id * 10 + static_cast<uint64_t>(c - u'0');
        }
        if (digits && id > highest)
            highest = id;
    } while (search.Next(entry));
    return highest;
}

void CreateFolders(const std::u16string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == u'/')
        {
            const std::u16string step = path.substr(0, i);
            if (!IsFolder(step.c_str()))
                CreateFolder(step.c_str());
        }
}

bool CopyOneFile(const std::u16string& from, const std::u16string& to)
{
    PlatformFile* source = OpenFile(from.c_str(), EFileOpenMode::Read);
    if (source == nullptr)
        return false;
    PlatformFile* target = OpenFile(to.c_str(), EFileOpenMode::Write);
    bool ok = target != nullptr;
    char buffer[65536];
    while (ok)
    {
        const size_t count = ReadFile(source, buffer, sizeof(buffer));
        if (count != 0 && WriteFile(target, buffer, count) != count)
            ok = false;
        if (count < sizeof(buffer))
        {
            ok = ok && IsFileAtEnd(source);
            break;
        }
    }
    CloseFile(source);
    if (target != nullptr)
        CloseFile(target);
    return ok;
}

/// Copies the folder's files and sub-folders (links are passed over).
bool CopyTree(const std::u16string& from, const std::u16string& to)
{
    CreateFolders(to);
    CFolderSearch search;
    FolderEntry entry;
    if (!search.First((from + u"/*").c_str(), entry))
        return false;
    bool ok = true;
    do
    {
        if (entry.name == u"." || entry.name == u".." || entry.isLink)
            continue;
        const std::u16string source = from + u"/" + entry.name;
        const std::u16string target = to + u"/" + entry.name;
        ok = (entry.isFolder ? CopyTree(source, target) : CopyOneFile(source, target)) && ok;
    } while (search.Next(entry));
    return ok;
}

bool RemoveTree(const std::u16string& path)
{
    CFolderSearch search;
    FolderEntry entry;
    if (search.First((path + u"/*").c_str(), entry))
    {
        do
        {
            if (entry.name == u"." || entry.name == u"..")
                continue;
            const std::u16string child = path + u"/" + entry.name;
            if (entry.isFolder && !entry.isLink)
                RemoveTree(child);
            else
                RemoveFile(child.c_str());
        } while (search.Next(entry));
    }
    search.Close();
    return RemoveFolder(path.c_str());
}

/// Fields are written one a line, "name: value", with line breaks of the value kept as "\n".
bool WriteItemFields(const std::u16string& folder, uint64_t item, const ItemUpdate& update, const std::string& changeNote)
{
    std::string text;
    auto line = [&text](const std::string& name, const std::string& value) {
        text += name + ": ";
        for (const char c : value)
        {
            if (c == '\n')
                text += "\\n";
            else if (c == '\\')
                text += "\\\\";
            else if (c != '\r')
                text += c;
        }
        text += "\n";
    };
    line("id", std::to_string(item));
    for (const auto& [name, value] : update.fields)
        line(name, value);
    line("changenote", changeNote);
    const std::u16string path = folder + u"/Item.txt";
    PlatformFile* file = OpenFile(path.c_str(), EFileOpenMode::Write);
    if (file == nullptr)
        return false;
    const bool written = WriteFile(file, text.data(), text.size()) == text.size();
    CloseFile(file);
    return written;
}

std::optional<Scripted> TakeScripted(ESteamUgcRequest request)
{
    const auto found = g_Workshop.scripted.find(request);
    if (found == g_Workshop.scripted.end())
        return std::nullopt;
    const Scripted scripted = found->second;
    g_Workshop.scripted.erase(found);
    return scripted;
}

SteamApiCall Answer(int32_t result, uint64_t item, bool ioFailure, bool needsAgreement = false)
{
    const SteamApiCall call = g_Workshop.nextCall++;
    g_Workshop.due.push_back({call, {result, item, needsAgreement}, ioFailure});
    return call;
}

bool SetField(SteamUgcUpdateHandle update, const char* name, const std::string& value)
{
    const auto found = g_Workshop.updates.find(update);
    if (found == g_Workshop.updates.end())
        return false;
    found->second.fields[name] = value;
    return true;
}
} // namespace

bool SteamClientRegisterCallResult(SteamApiCall call, SteamCallResultFunction function, void* context)
{
    if (call == 0 || function == nullptr)
        return false;
    for (const CallResultRegistration& r : g_Workshop.registrations)
        if (r.call == call)
            return false;
    g_Workshop.registrations.push_back({call, function, context});
    return true;
}

void SteamClientUnregisterCallResult(SteamApiCall call, SteamCallResultFunction function, void* context)
{
    std::erase_if(g_Workshop.registrations, [&](const CallResultRegistration& r) {
        return r.call == call && r.function == function && r.context == context;
    });
}

void SteamUgcSetWorkshopFolder(const std::u16string& folder)
{
    g_Workshop.folder = folder;
    while (g_Workshop.folder.size() > 1 && g_Workshop.folder.back() == u'/')
        g_Workshop.folder.pop_back();
}

const std::u16string& SteamUgcGetWorkshopFolder()
{
    return g_Workshop.folder;
}

std::u16string SteamUgcGetUploadFolder()
{
    return UploadFolder();
}

SteamApiCall SteamUgcCreateItem(uint32_t appId, int32_t fileType)
{
    if (!SteamClientIsRunning() || appId != SteamClientAppId())
        return 0;
    if (const std::optional<Scripted> scripted = TakeScripted(ESteamUgcRequest::Create))
        return Answer(scripted->result, 0, scripted->ioFailure);
    if (fileType != 0)
        return Answer(kResultInvalidParam, 0, false);
    const uint64_t highest = std::max(HighestItemFolder(g_Workshop.folder), HighestItemFolder(UploadFolder()));
    uint64_t id = std::max(kFirstItemId, std::max(g_Workshop.lastCreated, highest) + 1);
    g_Workshop.lastCreated = id;
    return Answer(kResultOk, id, false, !g_Workshop.agreementAccepted);
}

SteamUgcUpdateHandle SteamUgcStartItemUpdate(uint32_t appId, uint64_t item)
{
    if (!SteamClientIsRunning() || appId != SteamClientAppId())
        return 0;
    const SteamUgcUpdateHandle handle = g_Workshop.nextUpdate++;
    g_Workshop.updates[handle].item = item;
    return handle;
}

bool SteamUgcSetItemTitle(SteamUgcUpdateHandle update, const char* title)
{
    return title != nullptr && SetField(update, "title", title);
}

bool SteamUgcSetItemDescription(SteamUgcUpdateHandle update, const char* description)
{
    return description != nullptr && SetField(update, "description", description);
}

bool SteamUgcSetItemUpdateLanguage(SteamUgcUpdateHandle update, const char* language)
{
    return language != nullptr && SetField(update, "language", language);
}

bool SteamUgcSetItemMetadata(SteamUgcUpdateHandle update, const char* metadata)
{
    return metadata != nullptr && SetField(update, "metadata", metadata);
}

bool SteamUgcSetItemVisibility(SteamUgcUpdateHandle update, int32_t visibility)
{
    return visibility >= 0 && visibility <= 3 && SetField(update, "visibility", std::to_string(visibility));
}

bool SteamUgcSetItemContent(SteamUgcUpdateHandle update, const char* folder)
{
    const auto found = g_Workshop.updates.find(update);
    if (folder == nullptr || found == g_Workshop.updates.end())
        return false;
    found->second.content = folder;
    return true;
}

bool SteamUgcSetItemPreview(SteamUgcUpdateHandle update, const char* file)
{
    return file != nullptr && SetField(update, "preview", file);
}

SteamApiCall SteamUgcSubmitItemUpdate(SteamUgcUpdateHandle update, const char* changeNote)
{
    const auto found = g_Workshop.updates.find(update);
    if (!SteamClientIsRunning() || found == g_Workshop.updates.end())
        return 0;
    const ItemUpdate item = found->second;
    g_Workshop.updates.erase(found);
    if (const std::optional<Scripted> scripted = TakeScripted(ESteamUgcRequest::Submit))
        return Answer(scripted->result, item.item, scripted->ioFailure);
    const std::u16string content = PathFromNative(item.content.c_str());
    const bool subscribed = !g_Workshop.folder.empty() && IsFolder(ItemFolder(item.item).c_str());
    const bool known = (item.item >= kFirstItemId && item.item <= g_Workshop.lastCreated) || subscribed ||
                       (!g_Workshop.folder.empty() && IsFolder(UploadedItemFolder(item.item).c_str()));
    if (!known || g_Workshop.folder.empty() || (!item.content.empty() && !IsFolder(content.c_str())))
        return Answer(kResultFileNotFound, item.item, false);
    // The upload subscribes nobody: the item is kept apart from the subscribed ones, and only a
    // subscribed item receives the new files as well.
    std::vector<std::u16string> targets{UploadedItemFolder(item.item)};
    if (subscribed)
        targets.push_back(ItemFolder(item.item));
    bool written = true;
    for (const std::u16string& target : targets)
    {
        CreateFolders(target);
        const bool copied = item.content.empty() || CopyTree(content, target);
        written = copied && WriteItemFields(target, item.item, item, changeNote == nullptr ? "" : changeNote) && written;
    }
    return Answer(written ? kResultOk : kResultFileNotFound, item.item, !written);
}

SteamApiCall SteamUgcUnsubscribeItem(uint64_t item)
{
    if (!SteamClientIsRunning())
        return 0;
    if (const std::optional<Scripted> scripted = TakeScripted(ESteamUgcRequest::Unsubscribe))
        return Answer(scripted->result, item, scripted->ioFailure);
    const std::u16string folder = ItemFolder(item);
    if (g_Workshop.folder.empty() || !IsFolder(folder.c_str()))
        return Answer(kResultFileNotFound, item, false);
    return Answer(RemoveTree(folder) ? kResultOk : kResultFileNotFound, item, false);
}

void SteamFriendsActivateGameOverlayToWebPage(const char* url, int32_t)
{
    if (SteamClientIsRunning() && url != nullptr)
        g_Workshop.overlayPage = url;
}

void SteamUgcScriptResult(ESteamUgcRequest request, int32_t result, bool ioFailure)
{
    g_Workshop.scripted[request] = {result, ioFailure};
}

void SteamUgcSetAgreementAccepted(bool accepted)
{
    g_Workshop.agreementAccepted = accepted;
}

const std::string& SteamFriendsLastOverlayPage()
{
    return g_Workshop.overlayPage;
}

void SteamUgcReset()
{
    const std::u16string folder = g_Workshop.folder;
    const SteamApiCall nextCall = g_Workshop.nextCall;
    g_Workshop = Workshop();
    g_Workshop.folder = folder;
    // Handles stay unique across runs, so an old registration never takes a new answer.
    g_Workshop.nextCall = nextCall;
}

void SteamUgcDeliverCallResults()
{
    std::vector<DueResult> due;
    due.swap(g_Workshop.due);
    for (const DueResult& result : due)
    {
        // A registration ends with its delivery, as with the library.
        const auto found = std::find_if(g_Workshop.registrations.begin(), g_Workshop.registrations.end(),
                                        [&](const CallResultRegistration& r) { return r.call == result.call; });
        if (found == g_Workshop.registrations.end())
            continue;
        const CallResultRegistration registration = *found;
        g_Workshop.registrations.erase(found);
        registration.function(registration.context, result.record, result.ioFailure, result.call);
        if (!SteamClientIsRunning())
            break;
    }
}
