#pragma once
// The few interface nodes the play states reach by fixed path or hand to links: the pointer input
// below a view, the local map's pick set, the interface effects, held node handles and
// `Reference` properties pointed at nodes. Fixed paths are resolved on first use and kept for the
// process (a missing node is looked for again on the next call). Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"

/// The node "./Input/Pointer" below the node, found on the first call and kept (while it lives);
/// null when there is none.
CNode* GetPointerInput(CNode* node);
/// Sets the `State` of "/Tarvion/Entity/Local/Set/Pick" to Enabled or Disabled (announced).
void SetLocalPickEnabled(bool enabled);
/// Triggers the interface effect named under "/Tarvion/GUI/Effect": a `Switch` steps to its next
/// variant at once (its "Next" event is dispatched), any other node is Enabled (announced). A
/// missing effect does nothing. Names of the local play: "Fail", "Create", "Edit".
void PlayGuiEffect(const char16_t* name);
/// Drops the held node and takes a counted hold on the given one (none for null).
void AssignNodeHandle(CHandle& held, CNode* node);
/// Points the reference at the node: no node clears it; else its text becomes the node's
/// absolute path (when it was empty or absolute) or the path relative to its owner (in the "~"
/// form when it had one), and a `Reference` node is followed through.
void SetReferenceNode(CPropertyReference& reference, CNode* node);
void SetReferenceNode(CPropertyReference& reference, const CHandle& node);
