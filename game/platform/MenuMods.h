#pragma once
// The mods page of the main menu: the list of installed mods in load order, moving a mod up or
// down, switching it on or off, deleting a local mod or unsubscribing a workshop one, the check
// before publishing, publishing through the workshop and the handlers of the workshop's answers,
// and the entries to the mod editor. The mod folders and configuration lists belong to
// ModFolders.h and ModList.h, the requests to Workshop.h. Main thread only.
#include "engine/core/Object.h"

#include <cstdint>
#include <string>

class CEventPayload;
class CStateMenu;

/// The pool of the page's entries, one per listed mod, named by its id.
inline constexpr const char16_t* kModPoolPath = u"/Tarvion/Menu/Property/Mod/Pool";

/// Brings the configuration in step with the mod list (LoadModList) and fills the page's entries
/// from it; nothing while the menu is disabled.
void RefreshModList(CStateMenu& menu);
/// The check before publishing the current mod: a heading and one line for the first missing
/// text, or for a mod without a root folder. A mod without "GameVersion" gets one (and is saved).
bool ValidateModForPublishing(std::u16string& error);

/// The create handler: a new item id records it in the current mod and uploads the mod; a
/// failure code shows the failure. Also called at once with the id of a mod that has one.
void PublishCurrentMod(uint64_t number);
/// The upload handler.
void OnModUploadResult(uint64_t number);
/// The unsubscribe handler.
void OnModUnsubscribeResult(uint64_t number);

/// The mod a question in progress is about (delete or publish); empty otherwise.
const CHandle& GetCurrentMod();
void SetCurrentMod(const CHandle& mod);
void ClearCurrentMod();

/// The page's events ("Menu:UI:Mod..." and "Menu:Mod:Update").
void OnMenuModEvent(CStateMenu& menu, CEventPayload* event, const char16_t* name);
/// A message of the mod list: 2 (ready) refreshes the page when a reload was asked for.
void OnMenuModLoaderMessage(CStateMenu& menu, uint32_t message);
/// Leaving the page ends any question about a mod.
void OnMenuModPageLeft(CStateMenu& menu);

/// A localized text shown as it stands, with the argument only in place of its first "%ls", "%s"
/// or "%u": texts come from language files that mods may write, so they are never formats.
std::u16string FillFirstPlaceholder(const std::u16string& text, const std::u16string& argument);
