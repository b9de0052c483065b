#pragma once
// Work: tasks, orders, goals, work groups, areas and constructions. Each kind is one entity
// whose instances are the tasks, orders, groups ... of the running game. These are the kinds'
// classes as far as the game's start needs them.
#include "game/entity/Component.h"
#include "game/entity/ComponentSet.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/faction/Group.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/location/Area.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/Task.h"
#include "game/sim/work/TaskSet.h"

#include <cstdint>
#include <string>
#include <vector>

/// The first group of an entity kind (kAnyGroupKind: any group) along the chain of first
/// memberships of an instance: its smallest group, then that group's smallest, and so on; -1
/// when none (also for an entity without a member component).
uint32_t FindGroupOfKind(CEntityBase& entity, uint16_t id, uint32_t entityKind);

/// A group link ("Work", "Owner", "Faction"): per instance the handle of one group of a wanted
/// entity kind, linked so that the group's death clears it; saved as a compressed vector.
class CComponentGroupLink : public CComponent, public CInstanceGroupLink
{
public:
    /// groupKind: the entity kind of the groups it names; kAnyGroupKind takes any group.
    CComponentGroupLink(const char16_t* typeName, uint32_t kind, uint32_t groupKind);

    void SetOwner(CNode* node) override;
    /// 1 sizes (-1), 3 empties, 4 reads and 6 writes the handles.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 clears the row, then (owner and faction links) takes over the creator's group; 61 of
    /// the stored group moves the link to the nearest group of its kind above the dead one, or
    /// hands the dead group's faction to the instance's faction link; 41 as every link array.
    /// Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    /// The stored group, else (not for the owner link: an owner is only ever set) the group of
    /// the wanted kind found along the memberships; -1.
    uint32_t GetGroup(uint16_t id) const override;
    /// The plain form: leaves the old group and joins the new one through the instance's member
    /// component, then stores the new handle; nothing when it is the stored one. The faction
    /// link takes the chain form for people and only notes the faction for anything else.
    virtual void SetGroup(uint16_t id, uint32_t handle);
    /// The stored handle, not resolved.
    uint32_t GetStoredGroup(uint16_t id) const { return m_Groups.Get(id); }
    /// The entity kind of the groups stored (kAnyGroupKind: any group).
    uint32_t GetWantedKind() const { return m_GroupKind; }
    uint32_t GetGroupKind() const { return m_GroupKind; }

protected:
    /// SetGroup's plain form (the owner link's).
    void SetGroupPlain(uint16_t id, uint32_t handle);
    /// Stores the group (one of another kind stands for the group of the wanted kind above it)
    /// without joining or leaving any: the faction link of what is not a person.
    void NoteGroup(uint16_t id, uint32_t handle);
    /// SetGroup's chain form (the work link's, and the faction link's for people): a group of
    /// another kind stands for the nearest group of the wanted kind above it (nothing changes
    /// when there is none); the instance leaves the groups of the old chain that the new chain
    /// does not share, the new group is stored, and the instance joins every group of the
    /// wanted kind of the new chain not yet joined; -1 leaves them all.
    void SetGroupChain(uint16_t id, uint32_t handle);

    CInstanceLinkArray m_Groups;

private:
    uint32_t m_GroupKind;
};

/// "Work" (kind 44): the work group a person works in.
class CComponentWork final : public CComponentGroupLink
{
public:
    CComponentWork() : CComponentGroupLink(u"Work", kComponentKindWorkLink, kEntityKindWork) {}

    /// The chain form: a person put into a work group is a member of it and of every work
    /// group above it, and leaves the work groups of the old chain that the new one does not
    /// share.
    void SetGroup(uint16_t id, uint32_t handle) override;
};

/// "Owner" (kind 45): the group that owns an area, a group or another offering instance; the
/// owned instance is one of the group's members.
class CComponentOwnerLink final : public CComponentGroupLink
{
public:
    CComponentOwnerLink() : CComponentGroupLink(u"Owner", kComponentKindOwnerLink, kAnyGroupKind) {}
};

/// "Goal:Set" (kind 15): the goals an instance pursues, kept with the saved game. When the
/// instance dies its goals die with it, the last listed first.
class CComponentGoalSet final : public CComponentSet
{
public:
    CComponentGoalSet() : CComponentSet(u"Goal:Set", kComponentKindGoalSet, kComponentKindGoalSet) {}

    /// The set's sizing and clearing; 6 writes the rows' handles and then their keys as vector
    /// lists, 4 reads them (rows beyond the owner's count limit, or handles and keys that do not
    /// pair up, fail the read and leave the rows empty).
    void OnEvent(uint32_t code, void* payload) override;
    /// 41 destroys every goal listed for the dying instance, the last entry first, until the
    /// row is empty: an entry that its goal's destruction leaves behind is erased directly (with
    /// one log line per set). Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    /// Destructions past the row's own entries that the 41 loop allows (goals that list new
    /// goals for the dying owner) before it gives the row up.
    static constexpr size_t kGoalSetDestroyBound = 65536;

private:
    void WarnOnce(const char16_t* what);
    bool m_Warned = false;
};

/// The node of a task type that exists once per game: the kept node, else the first enabled
/// entity of the class (tools and tests make such nodes without the game's factories).
template <class TTask>
CHandle FindTaskTypeNode()
{
    const CHandle& kept = GetKeptNodeHandle<TTask>();
    if (kept.IsAlive())
        return kept;
    for (CEntityBase* entity : GetEntityListEntities())
        if (dynamic_cast<TTask*>(entity) != nullptr)
            return CHandle(entity->GetHandle());
    return CHandle();
}

// The kinds that have files of their own; they include this header first.
#include "game/sim/work/Construction.h"
#include "game/sim/work/Order.h"
#include "game/sim/work/TaskBuild.h"
#include "game/sim/work/TaskBury.h"
#include "game/sim/work/TaskChop.h"
#include "game/sim/work/TaskDisband.h"
#include "game/sim/work/WorkGroup.h"
#include "game/sim/work/WorkLocal.h"
#include "game/sim/work/WorkSelect.h"
#include "game/sim/work/TaskGather.h"
#include "game/sim/work/TaskFarm.h"
#include "game/sim/work/Farm.h"
#include "game/sim/work/Fishing.h"
#include "game/sim/work/WorkHerd.h"
#include "game/sim/work/TaskMilk.h"
#include "game/sim/work/TaskStrip.h"
#include "game/sim/work/Crafting.h"
#include "game/sim/work/TaskProcess.h"
#include "game/sim/work/Hunt.h"
#include "game/sim/work/Raid.h"
#include "game/sim/work/Trade.h"
