/*
 * Sends three kinds of request to Steam and passes each asynchronous answer to the caller's
 * handler. A request function starts the call and gives its id to Arm, which ties it to the
 * listener of that kind; the client later runs Deliver with that listener as context. Publishing
 * first gathers the mod in a temporary folder, whose path is kept in g_UploadFolder until the
 * upload's answer, the next publish or the shutdown removes it.
 */
#include "game/platform/Workshop.h"

#include "engine/core/Log.h"
#include "engine/core/StringUtil.h"
#include "engine/files/FileSystem.h"
#include "engine/files/FileUtil.h"
#include "engine/files/Zip.h"
#include "platform/File.h"
#include "platform/Steam.h"
#include "platform/SteamUgc.h"

#include <string>

namespace
{
constexpr const char* kAgreementPage = "https://steamcommunity.com/workshop/workshoplegalagreement/";

enum class EListenerKind
{
    Create,
    Upload,
    Unsubscribe,
};

/// One per kind of request: registered with the client only while a call is pending.
struct Listener
{
    EListenerKind kind;
    // Zero means no call is waiting.
    SteamApiCall pending = 0;
    WorkshopHandler handler = nullptr;
};

// The listeners' addresses are registered with the client as callback contexts, so they need
// static storage that outlives the calls.
Listener g_Create{EListenerKind::Create};
Listener g_Upload{EListenerKind::Upload};
Listener g_Unsubscribe{EListenerKind::Unsubscribe};
// Empty means there is no folder to remove.
std::u16string g_UploadFolder;

// The guard makes repeated calls harmless and keeps an empty path from reaching DirectoryDestroy.
// The path is cleared afterwards so that the same folder is not removed twice.
void RemoveUploadFolder()
{
    if (g_UploadFolder.empty())
        return;
    GetNativeFileSystem()->DirectoryDestroy(g_UploadFolder.c_str());
    g_UploadFolder.clear();
}

void Deliver(void* context, const SteamCallResultRecord& record, bool ioFailure, SteamApiCall call)
{
    Listener& listener = *static_cast<Listener*>(context);
    // An answer to a call that has since been replaced must not end the newer one.
    if (call != listener.pending)
        return;
    // Cleared before the handler runs, so that the handler may start another request of the same
    // kind: Arm then finds nothing to unregister, and nothing here overwrites the new call
    // afterwards.
    listener.pending = 0;
    // The upload's content folder has been taken in once its answer is here.
    if (listener.kind == EListenerKind::Upload)
        RemoveUploadFolder();
    // Both signs are needed. If the transfer failed while the record holds 1, the handler gets 1
    // and not the item id, and IsWorkshopFailure reads that as a failure.
    const bool success = record.result == 1 && !ioFailure;
    // The code is signed; a negative one widens to a large number, as the platform's records do.
    const uint64_t number = success ? record.item : static_cast<uint64_t>(static_cast<int64_t>(record.result));
    if (success && listener.kind == EListenerKind::Create && record.needsAgreement)
        SteamFriendsActivateGameOverlayToWebPage(kAgreementPage, 0);
    if (listener.handler != nullptr)
        listener.handler(number);
}

// Makes the call the listener's single pending one. The old registration goes first, since
// unregistering needs the old id. This drops the earlier answer but does not withdraw the earlier
// request. Call 0 merely disarms, which is how ShutdownWorkshop uses it.
void Arm(Listener& listener, SteamApiCall call, WorkshopHandler handler)
{
    if (listener.pending != 0)
    {
        SteamClientUnregisterCallResult(listener.pending, &Deliver, &listener);
        listener.pending = 0;
    }
    listener.handler = handler;
    listener.pending = call;
    if (call != 0)
        SteamClientRegisterCallResult(call, &Deliver, &listener);
}

// Null counts as an empty text. The result is returned by value, so a c_str() taken from it inside
// a call's arguments lasts until that call returns.
std::string Utf8(const char16_t* text)
{
    std::string out;
    WideToUtf8(out, text == nullptr ? u"" : text);
    return out;
}
} // namespace

void CreateWorkshopItem(uint64_t item, WorkshopHandler handler)
{
    // A mod that already has an item sends nothing and its handler is not run, so the caller must
    // not wait for an answer.
    if (item != kNoWorkshopItem)
        return;
    Arm(g_Create, SteamUgcCreateItem(SteamClientAppId(), 0), handler);
}

void UnsubscribeWorkshopItem(uint64_t item, WorkshopHandler handler)
{
    Arm(g_Unsubscribe, SteamUgcUnsubscribeItem(item), handler);
}

// True means the update was submitted, not that it was accepted; the outcome comes through the
// handler.
bool PublishWorkshopMod(uint64_t item, const char16_t* folder, const char16_t* title, const char16_t* description,
                        const char16_t* changeNote, const char16_t* gameVersion, WorkshopHandler handler)
{
    CFileSystem* files = GetNativeFileSystem();
    const std::u16string mod = folder == nullptr ? u"" : folder;
    // A private folder of its own for each upload: a fixed name in the shared temporary folder
    // could be another user's link. The last upload's folder goes now if its answer never came.
    RemoveUploadFolder();
    const std::u16string content = CreatePrivateTempFolder("QZZipMod");
    if (content.empty())
    {
        PrintLog(kLogError, u"Error creating Zip Steam Mod.");
        return false;
    }
    // Recorded before the packing starts, so that a folder left by a failed step below is still
    // found and removed by the next publish or the shutdown.
    g_UploadFolder = content;
    if (!CopyFileBetween(files, (content + u"/Index.qor").c_str(), files, (mod + u"/Index.qor").c_str()))
    {
        PrintLog(kLogError, u"Missing root Index.qor in Steam Mod.");
        return false;
    }
    if (!CopyFileBetween(files, (content + u"/Thumbnail.jpg").c_str(), files, (mod + u"/Thumbnail.jpg").c_str()))
    {
        PrintLog(kLogError, u"Missing Thumbnail.jpg file in Steam Mod.");
        return false;
    }
    {
        // The writer lives in a block of its own, so it is gone before the folder is handed to
        // Steam. Finish is called and tested explicitly because a destructor could not return a
        // failure.
        CZipWriter zip((content + u"/Mod.zip").c_str());
        if (!zip.IsOpen())
        {
            PrintLog(kLogError, u"Error creating Zip Steam Mod.");
            return false;
        }
        if (!zip.AddFolder(mod.c_str()))
        {
            PrintLog(kLogError, u"Error adding directory to Zip Steam Mod.");
            return false;
        }
        if (!zip.IsOpen())
        {
            PrintLog(kLogError, u"Error creating Zip Steam Mod");
            return false;
        }
        if (!zip.Finish())
        {
            PrintLog(kLogError, u"Error closing Zip Steam Mod");
            return false;
        }
    }
    // The handle gathers the settings that follow; they belong between this start and the submit.
    const SteamUgcUpdateHandle update = SteamUgcStartItemUpdate(SteamClientAppId(), item);
    SteamUgcSetItemTitle(update, Utf8(title).c_str());
    SteamUgcSetItemDescription(update, Utf8(description).c_str());
    SteamUgcSetItemUpdateLanguage(update, "english");
    // The game version is the item's metadata: set after the submit it would belong to no update.
    SteamUgcSetItemMetadata(update, Utf8(gameVersion).c_str());
    SteamUgcSetItemVisibility(update, 0);
    SteamUgcSetItemContent(update, PathToNative(content.c_str()).c_str());
    // Named by its path in the mod folder, not by the copy made above, so the preview does not
    // depend on how long the upload folder lives.
    SteamUgcSetItemPreview(update, PathToNative((mod + u"/Thumbnail.jpg").c_str()).c_str());
    const SteamApiCall call = SteamUgcSubmitItemUpdate(update, Utf8(changeNote).c_str());
    // Registering after the submit misses nothing, as answers arrive in the callback pump and not
    // during this function.
    Arm(g_Upload, call, handler);
    return true;
}

// The pointer is into g_UploadFolder and holds until that text changes; a caller that needs the
// path longer must copy it.
const char16_t* GetWorkshopUploadFolder()
{
    return g_UploadFolder.c_str();
}

// The numbers follow the order of EListenerKind, which callers cannot see; an unknown kind counts
// as not pending.
bool IsWorkshopRequestPending(int kind)
{
    switch (kind)
    {
    case 0:
        return g_Create.pending != 0;
    case 1:
        return g_Upload.pending != 0;
    case 2:
        return g_Unsubscribe.pending != 0;
    default:
        return false;
    }
}

void ShutdownWorkshop()
{
    // Arming with call 0 and no handler also forgets the callers' handlers, so none is run once
    // the folder is gone.
    for (Listener* listener : {&g_Create, &g_Upload, &g_Unsubscribe})
        Arm(*listener, 0, nullptr);
    RemoveUploadFolder();
}
