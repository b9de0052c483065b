#pragma once
// The pages of `State:Menu`. Each page keeps its logic in a file of its own and tells the state,
// through one CMenuPageHooks, which events it handles and what to do on entering and leaving.
// The state subscribes a page's events in the listed order when the page is entered (then calls
// `enter`), hands them to `onEvent` while the page is applied, and on leaving unsubscribes them
// (then calls `leave`). The hooks are installed once, at the first menu's construction, by
// InstallMenuPages: the saves pages here (MenuSaves.cpp), the new-game page by
// InstallMenuNewGamePage (MenuPageNewGame.cpp) and the mods page by InstallMenuModPage
// (MenuPageMods.cpp). Main thread only.
#include <cstdint>
#include <string>

class CEventPayload;
class CStateMenu;

/// What a page gives the state; every member may be null.
struct CMenuPageHooks
{
    /// The page's events, in subscription order, ended by a null pointer.
    const char16_t* const* events = nullptr;
    /// After the page's events were subscribed.
    void (*enter)(CStateMenu& menu) = nullptr;
    /// After the page's events were unsubscribed.
    void (*leave)(CStateMenu& menu) = nullptr;
    /// An event of the page (the name compared exactly; unknown names are ignored).
    void (*onEvent)(CStateMenu& menu, CEventPayload* event, const char16_t* name) = nullptr;
    /// The new-game page only: every entry of the menu (the region frame is recomputed).
    void (*onMenuEntered)(CStateMenu& menu) = nullptr;
    /// The mods page only: a message of the mod list through `oModLoader`.
    void (*onLoaderMessage)(CStateMenu& menu, uint32_t message) = nullptr;
};

/// Sets the hooks of a `Mode` value (EMenuMode); the pages Load and Save share those of Load.
void SetMenuPageHooks(uint32_t mode, const CMenuPageHooks& hooks);
const CMenuPageHooks& GetMenuPageHooks(uint32_t mode);
/// Installs every page's hooks (once; later calls do nothing).
void InstallMenuPages();
/// The pages' own installers.
void InstallMenuNewGamePage();
void InstallMenuModPage();
void InstallMenuSavePages();

/// The query of the start-up flag `ModsAutoDisabled` (mods switched off by the start's checks);
/// null: never set.
void SetModsAutoDisabledQuery(bool (*query)());

/// The text of a localized node (or of any node's `Value`); empty when there is none.
std::u16string GetMenuLocalizedText(const char16_t* path);
/// The game's message box with a localized text shown as it stands (never as a format). An empty
/// accept event gives a button that only closes the box.
void ShowMenuMessageBox(const char16_t* textPath, const char16_t* accept, const char16_t* cancel);
/// Closes the message box once its question is answered.
void CloseMenuMessageBox();

// ---- Saved games (MenuSaves.cpp) ----------------------------------------------------------------
/// Rebuilds the save list's entries from the save loader's folders.
void RefreshMenuSaveList(CStateMenu& menu);
/// The page "Continue": after start-up the newest save whose mods match; from play, back to it.
void RunMenuContinue(CStateMenu& menu);
/// A message of the save loader through `oSaveGameLoader`.
void OnMenuSaveLoaderMessage(CStateMenu& menu, uint32_t message);
