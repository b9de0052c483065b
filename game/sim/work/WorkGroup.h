#pragma once
// Work groups: the people the player assigns to one kind of work, with their job count, their
// jobs and the per-minute update of each group kind. A work group's "Group" component keeps the
// members and the job count the player set; the group's task set offers its jobs and counts its
// human members as booked; the per-minute sweep lets each group kind make, keep or cancel its
// tasks. Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/sim/creature/ComponentName.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/faction/Group.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/work/Work.h"

#include <cstdint>
#include <string>
#include <vector>

class CNode;
class CTask;
class CWork;

/// The job limit a work-group kind starts with.
inline constexpr uint32_t kDefaultJobLimit = 21;
/// ReleaseMembers' count that lets every human member go.
inline constexpr uint32_t kReleaseAllMembers = 0xFFFFFFFFu;

/// "Group" of a work group (kind 38): the members, the human members, the leader, and per
/// instance the job count the player set; once per entity "JobLimit", which bounds every job
/// count. Its messages are the work-group panel: the job count of a new instance, the release of
/// every member when the group is switched off, the panel's vacant places and job figures, and
/// the job slider and "Disabled" switch.
class CComponentGroupWork final : public CComponentGroupWithLeader, public CWorkGroupJobs
{
public:
    CComponentGroupWork();
    ~CComponentGroupWork() override;

    /// Moves "JobLimit" to the new owner with the component.
    void SetOwner(CNode* node) override;
    /// 1 sizes the job counts (0) and lists, 3 empties them, 6 writes and 4 reads the record (job
    /// counts compressed, human lists, leaders compressed, member lists); 26 and 27 refresh the
    /// panels of the selected instance when it is one of this entity's.
    void OnEvent(uint32_t code, void* payload) override;
    /// The panel handler: 40 sets the job count (1 for a local group, else 0), 45 releases every
    /// human member, 57/58/56 unbind and fill the panel, 59 takes the job slider and "Disabled".
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- Jobs -----------------------------------------------------------------------------------
    uint32_t GetJobCount(uint16_t id) const override;
    uint32_t GetJobLimit() const override { return m_JobLimit.Get(); }
    /// min(job count, JobLimit).
    uint32_t GetEffectiveJobLimit(uint16_t id) const;
    /// Sets the job count: lowering it clears the group's production jobs, releases the human
    /// members beyond it and updates the instance at once. False when the count is unchanged (or
    /// the id is outside).
    bool SetJobCount(uint16_t id, uint32_t count);
    /// The job slider: trunc(JobLimit x value), value clamped to 0..1. A value that is not a finite
    /// number is refused (false, nothing changes); otherwise whether the job count changed, and
    /// then the panels are refreshed.
    bool SetJobNormalized(uint16_t id, float value);

    // ---- Members --------------------------------------------------------------------------------
    /// Lets n human members go (kReleaseAllMembers: all), those to whom the group's jobs are
    /// worth least first; idle members and those busy with other owners' jobs before those at the
    /// group's own jobs or at a need. Each goes to the work group above this one, or out of every
    /// work group.
    void ReleaseMembers(uint16_t id, uint32_t n);
    /// A living person counts as booked on the group's task set, then joins as every member.
    void AddMember(uint16_t id, uint32_t handle) override;
    /// A living person is unbooked, then leaves as every member.
    void RemoveMember(uint16_t id, uint32_t handle) override;
    /// SumJobValue of the instance for the worker over the number of jobs it counted (0 with none).
    float GetAverageJobValue(uint16_t id, CEntity& worker, uint16_t workerRow);
    /// The smallest average job value over the human members; the largest float when none.
    float GetLowestMemberJobValue(uint16_t id);
    /// The first work group above the instance through the first memberships; -1 when none (also
    /// when the memberships come back on themselves).
    uint32_t FindParentWorkGroup(uint16_t id) const;

    /// "Group members : %u\n" for an instance with members.
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    CPropertyU32& JobLimitProperty() { return m_JobLimit; }

private:
    CWork* GetWork() const;
    /// Refresh (56 and 58) of the work-group part of the panel.
    void FillPanel(uint16_t id, CNode& panel);
    /// Unbind (57): the vacant places go back to their pool; the position click is cleared.
    void UnbindPanel(CNode& panel);
    /// Whether the player may change the group now: a local group, or a travelling one at home.
    bool MayChange(uint16_t id) const;
    /// The control handling of 59.
    void OnControl(uint16_t id, CNode& control);
    /// Lets the human member go to the group above (or out of every work group).
    void Release(uint16_t id, uint32_t member);

    // Its reader is not const; the limit is only read through it here.
    mutable CPropertyU32 m_JobLimit;
    std::vector<uint32_t> m_JobCount;
};

/// "Disband" (kind 5) of a work group: per instance whether the group was asked to disband.
class CComponentWorkDisband final : public CComponent
{
public:
    CComponentWorkDisband();

    /// 1 sizes the flags (0), 3 empties them; the flags are not saved.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 clears the flag. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    bool IsRequested(uint16_t id) const { return id < m_Requested.size() && m_Requested[id] != 0; }
    /// Sets the flag once and tells the owner (46; the whole entity for 0xFFFF).
    void RequestDisband(uint16_t id);

private:
    std::vector<uint8_t> m_Requested;
};

/// The base of the work-group kinds (entity kind 24; 8 instances unless the node says otherwise).
/// Its components, in the order they are made: the per-minute sweep, "Group", "Goal:Set",
/// "TaskSet", the portrait, the panel bindings, the name, "Faction", the memberships, "Disband",
/// "Owner", "Trait" and "Component:Requirement".
class CWork : public CEntity
{
public:
    explicit CWork(const char16_t* name, uint32_t defaultCountLimit = 8);
    ~CWork() override;

    /// The entity base's set-up, then the embedded components attached in order.
    void OnCreate() override;
    /// The embedded components detached (last first), then the entity base's tear-down.
    void Destroy() override;

    /// The base's events, then the sweep: 1 resets it, 4 reads and 6 writes its record after the
    /// components', 9 and 8 run it.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The base's messages; 41 takes a destroyed instance out of the sweep's pending part; 43 with
    /// a group creator makes the group owned by (and a member of) the creator; 56 and 58 enable
    /// the panel's "Location" and, with the local map ready, "Local".
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- What each group kind supplies ----------------------------------------------------------
    /// The task entities the group manages (their jobs are cleared when the job count drops).
    virtual const std::vector<CTask*>& GetTaskEntities();
    /// The per-minute update of one instance; by default whether the effective job limit is not 0.
    virtual bool Update(uint16_t row);
    /// The targets the player selected for the instance; one shared empty list by default.
    virtual const std::vector<uint32_t>& GetTargetList(uint16_t row);

    /// The effective job limit is not 0 and the local map is ready.
    bool IsActive(uint16_t row);
    /// Whether the instance's job count (the smaller of its own limit and "JobLimit") is above 0.
    bool HasJobs(uint16_t row) const { return m_Group.GetEffectiveJobLimit(row) > 0; }

    /// A party of a region work-group entity sent by the player to a target (a computer people):
    /// spawned inside the player's people with no creator, its Target set to the target (which
    /// keeps a back-link to it). The new instance, or 0xFFFF when none was made (no region group
    /// kind, no player's people, the entity full).
    static uint16_t CreateForFaction(CEntity* regionGroups, uint32_t target);
    /// A new instance of the work-group entity (no creator) owned by the owner's instance;
    /// 0xFFFF when none was made.
    static uint16_t CreateOwnedGroup(CWork& groups, CEntity& owner, uint16_t ownerId);
    /// The sweep's visit: Update.
    void VisitInstance(uint16_t id) { Update(id); }
    /// The entity the sweep walks: this one.
    CEntity* GetOwnerEntity() { return this; }

    CComponentGroupWork& GetGroupWork() { return m_Group; }
    CComponentGoalSet& GetGoalSet() { return m_Goals; }
    CComponentTaskSet& GetTaskSet() { return m_TaskSet; }
    CComponentGroupLink& GetFactionLink() { return m_Faction; }
    CComponentMember& GetMembership() { return m_Member; }
    CComponentWorkDisband& GetDisband() { return m_Disband; }
    CComponentOwnerLink& GetOwnerLink() { return m_Owner; }
    CComponentTrait& GetTraits() { return m_Trait; }
    CComponentRequirement& GetRequirement() { return m_Requirement; }
    CPropertyU32& JobLimitProperty() { return m_Group.JobLimitProperty(); }
    const CInstanceSweep& GetMinuteSweep() const { return m_Sweep; }

protected:
    /// For kinds that embed more components: attaches them after the base's, so that they are
    /// detached with them.
    void AttachMoreComponents(const std::vector<CComponent*>& components);
    /// Detaches every embedded component, the last attached first. A kind that attached more
    /// calls it from its own destructor: its members are gone by the time the base's runs.
    void DetachAllComponents();

private:
    CInstanceSweep m_Sweep;
    TEntityInstanceVisitor<CWork> m_Visitor;
    CComponentGroupWork m_Group;
    CComponentGoalSet m_Goals;
    CComponentTaskSet m_TaskSet;
    CComponentPortrait m_Portrait;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentName m_Name;
    CComponentGroupLink m_Faction;
    CComponentMember m_Member;
    CComponentWorkDisband m_Disband;
    CComponentOwnerLink m_Owner;
    CComponentTrait m_Trait;
    CComponentRequirement m_Requirement;
    std::vector<CComponent*> m_Attached;
};
