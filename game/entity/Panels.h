#pragma once
// Panels: the UI subtrees (windows, list rows, tooltips) that show one entity instance. Binding
// a panel keeps it in the instance's list (Component:Property:Group) and asks the entity and its
// components to fill it with instance messages 56 (bound), 57 (unbound), 58 (refresh) and 59 (a
// control changed); for the whole entity (id 0xFFFF) the same codes go as game messages with
// the sheet as payload. What each fills is its own code; here lies only the binding.
//
// Where a panel keeps things: its State (bound Enabled, unbound Disabled); its change callback's
// word (a pool panel's bound handle, 0 none); its tag (a single panel's bound handle, -1 none);
// its touch stamp; its children "Property" (the sheet), "Main" (a Reference to the main view,
// whose tag receives the handle), "Property"/"Set" (a Path to the Set that holds the panel's
// nodes while bound) and "Selected" (a Bool). A child that is missing is skipped; a handle whose
// instance died counts as none. Main thread only; the messages may nest.
#include "engine/core/Node.h"
#include "game/entity/Entity.h"

#include <cstdint>
#include <vector>

class CGroupClone;
class CComponent;

/// The depth to which BindPanel disables a sheet's descendants before it is filled.
inline constexpr int32_t kPanelResetDepth = 4;

// ---- Panel fields -----------------------------------------------------------------------------

/// The handle kept in a node's change-callback word; -1 when the word is 0 (none).
uint32_t GetPanelHandle(const CNode& panel);
/// Keeps the handle in the word (-1 stores 0), leaving the callback as it is.
void SetPanelHandle(CNode& panel, uint32_t handle);
/// The entity and id a handle names while the instance lives (id 0xFFFF: the whole entity);
/// null otherwise.
CEntity* ResolvePanelInstance(uint32_t handle, uint16_t& id);

/// Sets State Disabled on every child; recurses (depth - 1) into each child that is neither a
/// `Group:Clone` pool nor a `Ui` control, whose insides are theirs to manage. Depth 0: nothing.
void ResetPanelChildren(CNode* node, int32_t depth);

// ---- Pool panels ------------------------------------------------------------------------------

/// Binds a panel taken from a pool (the template) to the instance: records the handle, gives
/// "Property" the template's tag and sort key; a panel already shown is only refreshed (58);
/// otherwise points "Main" at mainTarget (live) or the template's "AssetParent", points the
/// sheet's "Set", binds the sheet (BindPanel), adds the panel to the set, gives "Main" the handle
/// and enables the panel. Answers the panel.
CHandle BindEntityPanel(CEntity& entity, uint16_t id, CNode* templateNode, const CHandle& panel, const CHandle& set,
                        const CHandle& mainTarget);
/// Lets go of a pool panel: "Main" forgets its target, the instance unbinds the sheet, the handle
/// is cleared, the panel disabled and its nodes taken out of its set.
void UnbindEntityPanel(const CHandle& panel);
/// The same for a panel of an instance named by the caller: one being destroyed, which no longer
/// counts as live, still hears that its panels are let go of.
void UnbindEntityPanelOf(const CHandle& panel, CEntity& entity, uint16_t id);
/// UnbindEntityPanel for every panel that is not Disabled, in every pool below the node.
void UnbindPoolPanels(CNode* poolOfPools);
/// Unbinds every panel of the pool that is not Disabled and was last touched before the stamp
/// (all of them for 0). Disables the pool and answers false when none is left shown. A caller
/// touches the panels it still shows, then sweeps the rest with the stamp taken before.
bool UnbindPoolPanelsFrom(CNode* pool, uint64_t stamp);
/// Binds a portrait row in the list for each handle whose entity is of the node type (null: any)
/// and listed (UIGroup not "Unlisted"), from the entity's portrait pool; the rows' main view is
/// the list's target and their set the list's. Enables the list when any was added. Nothing when
/// the list's target is not live. Answers how many were bound.
uint32_t FillPortraitPanels(CNode* list, const CNodeType* nodeType, const std::vector<uint32_t>& handles);
/// Unbinds every shown panel whose "Main" points at the node.
void UnbindMainPanels(CNode* node);
/// Disables the node and unbinds the panels whose "Main" shows its target.
void ResetPanelValue(CNode* node);

// ---- Single panels ----------------------------------------------------------------------------

/// Lets go of what a single panel shows (tag -1), resets its children one level and disables it.
void UnbindPanelNode(const CHandle& panel);
/// Points the sheet's "Set" (made as a `Path` on demand) at the set; a null set forgets it.
void SetPanelSet(CNode* sheet, const CHandle& set);
/// The set the sheet's "Set" points at (the null holder when none); clear forgets it.
CHandle GetPanelSet(CNode* sheet, bool clear);

// ---- Change callbacks -------------------------------------------------------------------------

/// Enables the panel and installs the callback with the instance's handle as its word.
void SetPanelCallback(CEntity& entity, uint16_t id, const CHandle& panel, NodeChangeCallback callback);
/// Disables the panel when its active flag is set, then clears callback and word.
void ClearPanelCallback(const CHandle& panel);
/// A control of a bound panel changed: 59 with the control to the instance in the word.
void PanelClickCallback(const CHandle& control, void* word);
/// A tooltip panel was touched: the entity's own "Tooltip" definition is shown or hidden.
void EntityTooltipCallback(const CHandle& panel, void* word);
/// A tooltip panel three levels below a node named after a component type was touched: that
/// component's "Tooltip" definition is shown or hidden, filled by that component alone.
void ComponentTooltipCallback(const CHandle& panel, void* word);
/// Shows the tooltip (while the panel's active flag is set) or hides it. With a component, only
/// that component hears 56 and 57, and the tooltip's nodes join or leave the tooltip's set.
void ShowEntityTooltip(const CHandle& panel, uint32_t handle, const CHandle& tooltip, CComponent* component = nullptr);
/// Whether the panel's active flag (its Bool "Value", as `Component:Tooltip` sets it) is set.
bool IsPanelActive(CNode* panel);
/// A panel node's value: its first own property, after those every node has; null when it has
/// none.
CProperty* GetPanelNodeValue(CNode* node);
/// Writes a whole number into a panel node's value in the form the value takes (a negative
/// number into an unsigned value gives 0; into a text, its digits).
void SetPanelNodeInteger(CNode* node, int32_t value);

// ---- What other layers supply -----------------------------------------------------------------

/// What the portrait component (kind 48) offers the portrait lists: the pool of its template.
class CPortraitPoolSource
{
public:
    virtual CGroupClone* GetPortraitPool() = 0;

protected:
    ~CPortraitPoolSource() = default;
};

/// Which entity's "UIGroup" decides whether an instance is listed. The default is the entity
/// itself; a construction site answers the building it makes (null: not listed). Installed by
/// the layer that knows the sites.
using PanelListingSource = CEntityBase* (*)(CEntity& entity, uint16_t id);
void SetPanelListingSource(PanelListingSource source);

/// The `Switch:Event` whose Trigger shows or hides the common tooltip.
inline constexpr const char16_t* kTooltipStatePath = u"/Tarvion/Common/Tooltip/State";
