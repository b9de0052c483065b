#pragma once
// What groups, members, group links and containers put into the panels that show an instance:
// a group's members sorted into pools (work groups, constructions and areas by category, humans
// and animals), the leader, the build menu ("Create") of the player's people and of a work group,
// the groups an instance belongs to and the rows of its owner, faction and work group. The
// layout, looks and texts are the node files'; the code looks children up by name (a missing one
// skips its part), enables and disables them, binds pool items to instances and sets a few
// properties. Main thread only.
#include "engine/core/Node.h"
#include "game/entity/Component.h"
#include "game/entity/Entity.h"

#include <cstdint>
#include <vector>

class CComponentContainer;
class CNodeType;

/// "UIGroup" values that hide an entity from the panels.
inline constexpr uint32_t kUiGroupHidden = 1;
inline constexpr uint32_t kUiGroupUnlisted = 3;

/// Fills a pool (`Group:Clone`) with one item per listed instance of the node type (or derived)
/// that is listed: not "Unlisted", not a dead body laid in a religious building, not a building
/// site without a building or of an unlisted one. A living person's item sorts by its work
/// group. Items of instances no longer listed are let go of. True when the pool keeps an item;
/// false for a missing pool.
bool FillMemberPoolMain(CNode* panel, CNode* pool, const CNodeType* type, const std::vector<uint32_t>& handles);
/// The same into the category children of the node's "Pool" ("Default", "Production", ...), each
/// instance under the category of its entity (of the building it makes, for a building site).
bool FillMemberPoolByCategory(CNode* panel, CNode* node, const CNodeType* type, const std::vector<uint32_t>& handles);
/// Lets go of every item the pool shows and disables it.
void FinishMemberPool(CNode* pool);

/// Whether the player may be offered an entity (a work group or building type): it has live
/// instances, or the player's people meets its requirements, or the god mode is on.
bool IsOfferedToPlayer(CEntityBase& entity);

/// The group panel ("Group": the work groups, constructions and areas among the members).
void FillGroupPanel(CEntity& entity, uint16_t id, CNode& panel, const std::vector<uint32_t>* members);
void ClearGroupPanel(CNode& panel);
/// The part of a group with a leader, run before the group panel: the build menu ("Create"),
/// "Group/Assign", the humans and animals among the members and, for the player's people, the
/// leader.
void FillLeaderPanel(CEntity& entity, uint16_t id, CNode& panel, const std::vector<uint32_t>* members, uint32_t leader);
void ClearLeaderPanel(CNode& panel);
/// The build menu alone ("Create").
void FillBuildMenu(CEntity& entity, uint16_t id, CNode& panel);
/// What is offered changed for every group at once (the god mode switched): the shown panels of
/// the player's people and of every work group fill their build menus again.
void RefreshBuildMenus();

/// The groups an instance belongs to, with the chain of first memberships above its first one,
/// ascending without duplicates.
std::vector<uint32_t> CollectMembershipRows(CEntity& entity, uint16_t id);
/// The member panel ("Member/Pool": one item per group of CollectMembershipRows).
void FillMemberPanel(CEntity& entity, uint16_t id, CNode& panel);
void ClearMemberPanel(CEntity& entity, uint16_t id, CNode& panel);
/// A link row ("Member/Owner", "Member/Faction", "Member/Work") showing the group; the player's
/// own people is not shown for things on the local map.
void FillLinkRow(CEntity& entity, uint16_t id, CNode& panel, const char16_t* row, uint32_t group);
void ClearLinkRow(CNode& panel, const char16_t* row);

/// The storage panel of a container instance: the goods its contents carry in "Storage/Pool"
/// (FillStoragePool), the dead it holds as portraits in "Storage/BusyHolder" with
/// "Storage/VacantPool" and "Storage/CurrentNormalized" shown for them (not on the region map);
/// a hidden "Storage" is shown when either has something. 57 lets the pool and portraits go,
/// 58 lets the portraits go and fills again, 56 fills.
void ShowStoragePanel(CComponentContainer& container, uint16_t id, uint32_t code, CNode& panel);

/// The component kind of "Component:Panel:Group" (a kind no other component takes).
inline constexpr uint32_t kComponentKindGroupPanels = 78;

/// "Component:Panel:Group" (kind 78): fills the panels of its owner from the owner's group
/// (kind 38, with the leader's part when it has a leader), member (14) and link (44 work, 45 owner, 46 faction)
/// components on messages 56 and 58, and clears them on 57. Attach it after those components.
class CComponentGroupPanels final : public CComponent
{
public:
    CComponentGroupPanels();

    /// 56, 57 and 58 as above; true for those, false otherwise.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The whole entity hears 56 to 58 as entity events: its build menu.
    void OnEvent(uint32_t code, void* payload) override;
};
