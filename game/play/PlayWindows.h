#pragma once
// The play screen's windows: the entity window that shows the current selection (its tabs, the
// like-instance arrows, the focus toggle and the selection-history arrows) and the three windows
// of the player's faction (groups, knowledge, resources). They are node trees of the GUI files;
// these functions open, close and refresh them by binding their sheets to entity instances. A
// window or child missing from the files is skipped.
#include "engine/core/Event.h"

#include <string>
#include <string_view>

inline constexpr const char16_t* kEntityWindowPath = u"/Tarvion/GUI/WindowEntity";
inline constexpr const char16_t* kEntityWindowTabMenuPath = u"/Tarvion/GUI/WindowEntity/Window/Main/3_Content/2_Menu/Tab";
inline constexpr const char16_t* kDefaultEntityTab = u"TabResume";

// ---- The entity window ------------------------------------------------------------------------

/// Opens the window on the current selection: the history events are heard, the sheet and the
/// tab (the one last shown for the selection's entity kind, else "TabResume") are bound, and the
/// like-instance arrows and the focus toggle are shown where they apply.
void OpenEntityWindow();
/// Lets go of the selection's sheets and the history events and disables the window; nothing
/// while it is closed.
void CloseEntityWindow();
bool IsEntityWindowOpen();
/// A new or loaded game: "TabResume", the window disabled.
void ResetEntityWindow();
/// Shows another tab (remembered for the selection's entity kind); only while the window is open.
void SetEntityWindowTab(std::u16string_view tab);
void BindEntityWindowTab();
void UnbindEntityWindowTab();
/// The change callback of the "Tab" switch: follows a tab chosen on screen.
void OnEntityWindowTabChanged();
/// Each frame while something is selected: falls back to "TabResume" when the menu has no
/// enabled entry for the tab, and sets the history arrows' values.
void UpdateEntityWindow();
/// "User:Selection:Back" and "User:Selection:Fordward": steps the selection history. Not handled
/// (false) without a selection.
bool OnSelectionHistoryEvent(CEventPayload* event, std::u16string_view name);
const std::u16string& GetEntityWindowTab();

// ---- The faction windows ----------------------------------------------------------------------

void OpenGroupWindow();
void CloseGroupWindow();
bool IsGroupWindowOpen();
void OpenKnowledgeWindow();
void CloseKnowledgeWindow();
bool IsKnowledgeWindowOpen();
void OpenResourceWindow();
void CloseResourceWindow();
bool IsResourceWindowOpen();
