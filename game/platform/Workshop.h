#pragma once
// The game's workshop requests: creating an item for a mod, uploading a mod folder as an update
// of its item, unsubscribing. Each kind of request has one listener that carries the platform's
// asynchronous answer to a handler; answers arrive only inside the per-frame callback pump. A
// second request of a kind drops the pending one, whose answer is then never delivered.
// Main thread only.
#include <cstdint>

/// The item id of a mod that has no workshop item yet (32 bits set, not 64).
inline constexpr uint64_t kNoWorkshopItem = 0xFFFFFFFFull;

/// Receives the item id on success, else the platform's result code.
using WorkshopHandler = void (*)(uint64_t number);

/// Handlers read a number below 128, or kNoWorkshopItem, as a failure code.
inline bool IsWorkshopFailure(uint64_t number)
{
    return number < 128 || number == kNoWorkshopItem;
}

/// Only for kNoWorkshopItem: asks for a new item; the handler gets its id. When the user still
/// has to accept the workshop agreement, its page opens in the overlay first.
void CreateWorkshopItem(uint64_t item, WorkshopHandler handler);
void UnsubscribeWorkshopItem(uint64_t item, WorkshopHandler handler);
/// Packs the mod folder into a new private content folder ("Index.qor", "Thumbnail.jpg" and
/// "Mod.zip" of everything else) and submits it with the texts as an update of the item. A packing
/// failure is logged and nothing is sent (false; the handler is not called).
bool PublishWorkshopMod(uint64_t item, const char16_t* folder, const char16_t* title, const char16_t* description,
                        const char16_t* changeNote, const char16_t* gameVersion, WorkshopHandler handler);

/// The content folder of the last upload (empty before the first); it stays until its answer.
const char16_t* GetWorkshopUploadFolder();
/// Whether a request of the kind waits for its answer (0 create, 1 upload, 2 unsubscribe).
bool IsWorkshopRequestPending(int kind);
/// Unregisters the pending calls and removes the upload folder; the end of the run calls it.
void ShutdownWorkshop();
