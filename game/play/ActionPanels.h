#pragma once
// The entity action panels of the selection window ("Group", "Craft", "Gather", "Hunt", "Farm",
// "Store", "Blueprint"): each is one `UserMode` of the play state, opened for the current
// selection and closed when the mode is left; the work group a "Group" panel makes waits as the
// pending new group until a double-click selects it. Also the 3-D markers at the service places
// of a building about to be placed. Main thread only.
#include "engine/core/MathUtil.h"

#include <cstdint>

class CEntity;
class CEventPayload;
class CNode;

/// Whether the mode opens an action panel (14 to 17 and 19 to 21).
bool IsEntityActionMode(uint32_t mode);

/// Opens the panel of the mode for the current selection. `previous` is the mode being left: after
/// "AreaCreation" or "Build" the header keeps its tab.
void EnterEntityActionMode(uint32_t mode, uint32_t previous);
/// Closes the panel of the mode: its subscriptions, its binding and the panel animation.
void LeaveEntityActionMode(uint32_t mode);

/// Tool hooks that fit the play state's `SetPlayToolHooks`: they remember every mode left, so that
/// the next entry knows what it follows, and open or close the panels of action modes only.
void EntityActionToolTakeDown(uint32_t mode);
void EntityActionToolSetUp(uint32_t mode);

/// Shows, in the entity window's action row, the buttons of the modes that suit the selection: a
/// new work group for the player's people, a work group's own panel by its kind of work, storage
/// for what stores goods, a blueprint copy for an area or a building; hides the rest.
void ShowEntityActions(uint32_t selection);

/// The handler of the open panel's events (user data unused); always reports the event handled.
bool OnEntityActionEvent(CEventPayload* event, void* user);

/// The work group made by the last "User:Group:Create", -1 when none. It is forgotten when it
/// dies, so that a later group reusing its id is never selected by mistake.
uint32_t GetPendingNewGroup();
/// Replaces the pending group (-1 forgets it), moving the destroy watch.
void SetPendingNewGroup(uint32_t handle);

/// Shows a marker at every service place of a building entity placed by the 4 x 4 matrix (row
/// vectors, translation in m[12..14]) and hides the markers of places it no longer has.
void ShowServiceMarkers(CNode& entityNode, const F32X4X4& placement);
/// Hides every service marker (the building preview ends).
void HideServiceMarkers();
