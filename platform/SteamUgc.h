#pragma once
// The stand-in client's workshop writes: creating items, submitting item updates and
// unsubscribing. Each request answers a call handle (0: refused) whose result is delivered only
// inside SteamClientRunCallbacks, to the call-result registration of that handle, as the client
// library does. The workshop folder holds the subscribed items, one folder each named by its
// decimal id. Uploading an item does not subscribe to it, as with the client: an update copies
// the files of its content folder into the item's folder in the upload folder (beside the
// workshop folder, see SteamUgcGetUploadFolder) and writes the item's fields in "Item.txt" there;
// a subscribed item gets the same copy, as subscribers receive an update. Unsubscribing removes
// the item's folder from the workshop folder. Tests set the outcome of the next requests with
// SteamUgcScriptResult. Main thread only.
#include <cstdint>
#include <string>

using SteamApiCall = uint64_t;
using SteamUgcUpdateHandle = uint64_t;

/// The result records of the three requests, reduced to what the game reads.
struct SteamCallResultRecord
{
    int32_t result = 1;           ///< 1 success, else the platform's failure code
    uint64_t item = 0;            ///< the item the request was about (the new one for a create)
    bool needsAgreement = false;  ///< create: the user has not accepted the workshop agreement yet
};

using SteamCallResultFunction = void (*)(void* context, const SteamCallResultRecord& record, bool ioFailure,
                                         SteamApiCall call);

/// One registration per call; registering a call twice, or call 0, is refused.
bool SteamClientRegisterCallResult(SteamApiCall call, SteamCallResultFunction function, void* context);
void SteamClientUnregisterCallResult(SteamApiCall call, SteamCallResultFunction function, void* context);

/// The folder holding the subscribed items (engine path): the client's start sets it from its
/// settings.
void SteamUgcSetWorkshopFolder(const std::u16string& folder);
const std::u16string& SteamUgcGetWorkshopFolder();
/// Where the items uploaded from here are kept: the workshop folder's path followed by "Uploads"
/// (".../Workshop" keeps them in ".../WorkshopUploads"); empty without a workshop folder.
std::u16string SteamUgcGetUploadFolder();

/// A new item id from 1000001 on, above every item folder there is (subscribed or uploaded). File
/// type 0 (community) only.
SteamApiCall SteamUgcCreateItem(uint32_t appId, int32_t fileType);
/// 0 for another application or when the client is not running.
SteamUgcUpdateHandle SteamUgcStartItemUpdate(uint32_t appId, uint64_t item);
bool SteamUgcSetItemTitle(SteamUgcUpdateHandle update, const char* title);
bool SteamUgcSetItemDescription(SteamUgcUpdateHandle update, const char* description);
bool SteamUgcSetItemUpdateLanguage(SteamUgcUpdateHandle update, const char* language);
bool SteamUgcSetItemMetadata(SteamUgcUpdateHandle update, const char* metadata);
bool SteamUgcSetItemVisibility(SteamUgcUpdateHandle update, int32_t visibility);
/// The folder (UTF-8 native path) whose files become the item's content.
bool SteamUgcSetItemContent(SteamUgcUpdateHandle update, const char* folder);
bool SteamUgcSetItemPreview(SteamUgcUpdateHandle update, const char* file);
/// Writes the update into the uploaded item (and into the subscribed one, when subscribed) and
/// ends the handle: a setter on it afterwards answers false. Result 9 (file not found) when the
/// item was never created or the content folder is missing.
SteamApiCall SteamUgcSubmitItemUpdate(SteamUgcUpdateHandle update, const char* changeNote);
/// Result 9 when the item is not subscribed (no folder).
SteamApiCall SteamUgcUnsubscribeItem(uint64_t item);
/// Opens the overlay on a web page; the stand-in only remembers the last page.
void SteamFriendsActivateGameOverlayToWebPage(const char* url, int32_t mode);

// ---- Test controls ------------------------------------------------------------------------------
enum class ESteamUgcRequest
{
    Create,
    Submit,
    Unsubscribe,
};
/// The next request of that kind answers this result code (and failure flag) and changes nothing.
void SteamUgcScriptResult(ESteamUgcRequest request, int32_t result, bool ioFailure = false);
/// Whether the user has accepted the workshop agreement (true unless set).
void SteamUgcSetAgreementAccepted(bool accepted);
/// The page of the last overlay request; empty before.
const std::string& SteamFriendsLastOverlayPage();
/// Forgets scripted results, pending call results, open updates and the overlay page; the
/// client's shut-down calls it.
void SteamUgcReset();
/// Delivers the due call results; SteamClientRunCallbacks calls it.
void SteamUgcDeliverCallResults();
