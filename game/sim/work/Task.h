#pragma once
// Goals and tasks: entities whose instances are what actors pursue. A goal (a need, a will, an
// expedition's aim) or a task (one job: chop this tree, plow this cell) belongs to an owner
// instance and is listed in the owner's set component under a 32-bit key, usually the handle of
// the job's target; a worker whose current goal is a job links itself to it, so the job's link
// list counts its workers. Tasks also keep the task traits "ToolAvailable", "ResourceAvailable"
// and "ResourceLack" up to date, one live job per frame. Main thread only.
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/Entity.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/TaskSet.h"

#include <cstdint>
#include <string>
#include <vector>

class CComponentSet;
class CEntityResource;
class CEntityTrait;

/// The base weights of the candidates of a think: a pressing need outranks any task.
inline constexpr float kGoalBaseWeight = 10000.0f;
inline constexpr float kTaskBaseWeight = 1000.0f;

/// The key of the "ToolAvailable" entry of a job.
inline constexpr uint32_t kToolAvailableKey = 0xFFFFFFFFu;

/// "Disband" (kind 5) of a job: marks that a job takes disband requests (46), which end it.
class CComponentTaskDisband final : public CComponent
{
public:
    CComponentTaskDisband()
        : CComponent(u"Disband", kComponentKindDisband, GetComponentKindCategory(kComponentKindDisband))
    {}
};

/// The base of goals and tasks: each instance belongs to an owner instance of another entity,
/// whose set component lists it. Per instance the owner's handle and a goal state byte, saved
/// after the pool's record (u32 n, n owner handles; u32 m, m state bytes).
class CGoal : public CEntity
{
public:
    explicit CGoal(const char16_t* name, uint32_t defaultCountLimit = kDefaultCountLimit);
    ~CGoal() override;

    // ---- What the owners and the actors ask, in the order of the class's operations ------------
    /// The kind of the owner's set component the instances are listed in (15 for goals).
    virtual uint32_t GetSetKind() { return kComponentKindGoalSet; }
    /// Destroys the first instance of this entity listed for the owner row under the key (of
    /// several under one key, the one listed last); nothing when none is listed, or when that
    /// entry names the whole entity.
    virtual void CancelFor(CEntity& owner, uint16_t ownerRow, uint32_t key);
    /// Keeps the key the instance was made for (classes that store a target override both).
    virtual void SetTarget(uint16_t, uint32_t) {}
    /// The key the instance is listed under; -1 when the class keeps none.
    virtual uint32_t GetTarget(uint16_t) { return kNoInstanceHandle; }
    /// A new instance for the owner row, listed in its set under the key; 0xFFFF when the owner
    /// has no such set, the pool is full or the creation is refused.
    virtual uint16_t CreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key);
    /// False: the goal or job is over (the task search destroys such a job).
    virtual bool IsStillValid(uint16_t) { return true; }
    /// How much the worker (or actor) row wants it now; only above 0 is it a candidate.
    virtual float ScoreWorker(uint16_t, CEntity&, uint16_t) { return 0.0f; }
    /// Re-issues the behaviours the goal needs for the actor row; a behaviour status (0 running,
    /// 2 done, 3 failed, 4 refused). Nothing is possible by default.
    virtual uint8_t Step(uint16_t, CEntity&, uint16_t) { return 3; }
    /// Whether an actor that does not pursue it yet may take it.
    virtual bool HasFreePlace(uint16_t) { return true; }
    /// The actor that pursued it chose something else: the goal state starts over.
    virtual void ResetGoalState(uint16_t id) { SetGoalState(id, 0); }
    /// The weight that ranks this kind of candidate against the others: nothing for a plain
    /// goal; the needs answer kGoalBaseWeight, so that they outrank every other goal.
    virtual float GetBaseWeight() { return 0.0f; }
    /// How many workers the job takes.
    virtual uint8_t GetWorkerLimit(uint16_t) { return 1; }
    /// How well the worker row suits the job (0: no preference).
    virtual float GetJobValue(uint16_t, CEntity&, uint16_t) { return 0.0f; }

    // ---- Lookup and upkeep through the owner's set ---------------------------------------------
    /// The instance of this entity listed for the owner row under the key (the first of the equal
    /// keys that names this entity); 0xFFFF when none, or when the owner has no such set.
    uint16_t FindFor(CEntity& owner, uint16_t ownerRow, uint32_t key);
    /// FindFor, else CreateFor.
    uint16_t GetOrCreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key);
    /// FindFor when it is still valid; a listed one that is not is cancelled (0xFFFF); else
    /// CreateFor.
    uint16_t GetOrCreateValidFor(CEntity& owner, uint16_t ownerRow, uint32_t key);
    /// GetOrCreateFor / CreateFor keyed by a whole entity's handle; -1 without an entity.
    uint16_t GetOrCreateForType(CEntity& owner, uint16_t ownerRow, CEntityBase* type);
    uint16_t CreateForType(CEntity& owner, uint16_t ownerRow, CEntityBase* type);
    /// Destroys every instance of this entity listed for the owner row.
    void DestroyTasksOf(CEntity& owner, uint16_t ownerRow);

    /// The owner's handle, -1 when none.
    uint32_t GetOwnerOf(uint16_t id) const { return id < m_Owner.size() ? m_Owner[id] : kNoInstanceHandle; }
    uint8_t GetGoalState(uint16_t id) const { return id < m_GoalState.size() ? m_GoalState[id] : 0; }
    void SetGoalState(uint16_t id, uint8_t state)
    {
        if (id < m_GoalState.size())
            m_GoalState[id] = state;
    }
    /// The goals' behaviours step through the goal state (the names of the behaviour steps).
    uint8_t GetStepState(uint16_t id) const { return GetGoalState(id); }
    void SetStepState(uint16_t id, uint8_t state) { SetGoalState(id, state); }
    /// The workers on the instance: the linked instances whose entity has an actor.
    uint32_t GetWorkerCount(uint16_t id) const;

    /// The pool's events, then: 1 sizes the owners (-1) and states (0), 3 empties them, 6 writes
    /// and 4 reads them after the pool's record.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 41 first takes the instance out of its owner's set; 40 resets the goal state after the
    /// pool's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The entity's node type name (as "Entity:Will:Leave") and a blank.
    void GetDebugText(uint16_t id, std::u16string& text) override;

protected:
    /// The owner's set of this entity's set kind, when it has one.
    CComponentSet* FindOwnerSet(CEntity& owner);
    /// Lists the job in the owner's set: a task set puts it before the equal keys, other sets
    /// after them.
    void RegisterWith(CComponentSet& set, uint16_t ownerRow, uint16_t id, uint32_t key);
    /// Takes the job out of its owner's set (the entry that names it under its key).
    void UnregisterFromOwner(uint16_t id);
    /// Reads this class's record; false (logged, the failure reported) when damaged.
    bool ReadGoalRecord(CStreamReader& reader);
    /// Whether the saved game being read holds this entity's records (else it starts fresh).
    bool ReadsOwnRecord();

private:
    std::vector<uint32_t> m_Owner;
    std::vector<uint8_t> m_GoalState;
};

/// The base of every task and order entity (entity kind 8): a job is one instance, listed in
/// the owner's task set (kind 16).
class CTask : public CGoal
{
public:
    explicit CTask(const char16_t* name, uint32_t defaultCountLimit = kDefaultCountLimit);
    ~CTask() override;

    /// The entity base's set-up, then the embedded portrait, property group, disband and trait
    /// components attached in that order.
    void OnCreate() override;
    /// The embedded components detached (last first), then the entity base's tear-down.
    void Destroy() override;

    uint32_t GetSetKind() override { return kComponentKindTaskSet; }
    /// Of the jobs listed under the key, one without a worker first, else the first; nothing
    /// when none is listed.
    void CancelFor(CEntity& owner, uint16_t ownerRow, uint32_t key) override;
    float ScoreWorker(uint16_t, CEntity&, uint16_t) override { return 1.0f; }
    /// True while no worker is on the job.
    bool HasFreePlace(uint16_t id) override;
    float GetBaseWeight() override { return kTaskBaseWeight; }
    /// The tool kind the job's work needs (87 to 93); 0 for none.
    virtual uint32_t GetToolKind() { return 0; }
    /// The resource the job needs; null for none. Asked with 0xFFFF: whether the task type needs
    /// resources at all.
    virtual CEntityResource* GetNeededResource(uint16_t) { return nullptr; }
    /// Whether a job without a worker whose resource is out of reach shows "ResourceLack".
    virtual bool FlagsResourceLack(uint16_t) { return true; }

    /// Whether the worker row is fit for the job as far as tools go (the job needs none, it
    /// shows "ToolAvailable", or the worker holds a tool of the job's kind); keeps the job's
    /// "ToolLack" entry up to date on the way.
    bool CheckWorkerTool(uint16_t id, CEntity& worker, uint16_t workerRow);

    using CGoal::GetOrCreateFor;
    /// The instance of the task or goal entity kept for the owner row under the key, made when
    /// there is none: its handle, whose id is 0xFFFF when none could be made (also for an entity
    /// that is no task or goal).
    static uint32_t GetOrCreateFor(CEntity& entity, CEntity& owner, uint16_t ownerRow, uint32_t key);
    using CGoal::DestroyTasksOf;
    /// DestroyTasksOf of a task or goal entity; nothing for another entity.
    static void DestroyTasksOf(CEntity& entity, CEntity& owner, uint16_t ownerRow);

    /// Whether the worker row may do the job as far as resources go: the job needs none, the
    /// worker carries the needed one, or the job shows "ResourceAvailable".
    bool HasResourceAvailable(uint16_t id, CEntity& worker, uint16_t workerRow);
    /// Refreshes "ToolAvailable" of one job from the tools within its reach.
    void UpdateToolAvailable(uint16_t id);
    /// Refreshes "ResourceAvailable" and "ResourceLack" of one job from the needed resource.
    void UpdateResourceAvailable(uint16_t id);
    /// Both refreshes where the task type keeps the trait.
    void RefreshTaskTraits(uint16_t id);
    /// Whether the task type keeps any task trait (a tool kind, or resources needed).
    bool KeepsTaskTraits();

    // ---- One task type over an owner instance and the members of its group ---------------------
    // Defined with the task distribution. A task that is no target task takes every handle as
    // its target and names no service kind.
    /// A job for the owner itself (kept when listed) when its handle is a usable target, then a
    /// new job for every usable member of the row's group (kind 38) that has none of this entity.
    void AddToGroup(CEntity& owner, uint16_t row);
    /// Cancels the job for the owner when it offers the job's service kind, then the jobs for the
    /// row's group members that offer it.
    void RemoveFromGroup(CEntity& owner, uint16_t row);
    /// Whether a job of this entity is listed for the row under the owner's handle or a group
    /// member's handle that is still a usable target.
    bool HasTaskInGroup(CEntity& owner, uint16_t row);

    /// The pool's and goals' events, then: 5 refreshes every live job's traits, 7 one of them.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 43 refreshes the job's traits first; 46 destroys the job (false); 56, 57 and 58 bind the
    /// panel's "Target" child to the owner of the job's target.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The entity's name and a blank, then "workers/limit ".
    void GetDebugText(uint16_t id, std::u16string& text) override;

    CComponentTrait& GetTraits() { return m_Trait; }

protected:
    /// The task traits, looked up once by name (null when no trait defines the name).
    CEntityTrait* ToolAvailableTrait();
    CEntityTrait* ResourceAvailableTrait();
    CEntityTrait* ResourceLackTrait();
    /// The traits of the worker checks: a job short of tools, a job whose culture or knowledge
    /// is missing, and a worker that failed.
    CEntityTrait* ToolLackTrait();
    CEntityTrait* RequirementLackTrait();
    CEntityTrait* FailTrait();
    /// The key of the task entity's own entries ("ToolLack"): its type index and no instance.
    uint32_t GetTaskEntityKey() const;
    /// Whether the panel messages bind the "Target" child (cell jobs have no target instance).
    virtual bool BindsTargetPanel() { return true; }

private:
    /// The amount of what the job needs within its reach, counted up to `needed`.
    float CountReachable(uint16_t id, CEntityResource* resource, uint32_t toolKind, float needed);
    void LookUpTraits();

    CComponentPortrait m_Portrait;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentTaskDisband m_Disband;
    CComponentTrait m_Trait;
    std::vector<CComponent*> m_Attached;
    CHandle m_ToolAvailable;
    CHandle m_ResourceAvailable;
    CHandle m_ResourceLack;
    CHandle m_ToolLack;
    CHandle m_RequirementLack;
    CHandle m_Fail;
    bool m_TraitsLookedUp = false;
};

/// A task with a per-instance target handle kept as its key (crafting, raids, trade, orders);
/// saved after the task's record as u32 n and n handles.
class CTaskKeyed : public CTask
{
public:
    explicit CTaskKeyed(const char16_t* name, uint32_t defaultCountLimit = kDefaultCountLimit);
    ~CTaskKeyed() override;

    void SetTarget(uint16_t id, uint32_t key) override;
    uint32_t GetTarget(uint16_t id) override;

    /// The task's events, then 1 sizes the targets (-1), 3 empties them, 6 writes and 4 reads
    /// them.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The task's text, then the definition name of the target's entity.
    void GetDebugText(uint16_t id, std::u16string& text) override;

private:
    std::vector<uint32_t> m_Target;
};

// The target and cell tasks and the goals with a target point, where every user of the task and
// goal bases finds them.
#include "game/sim/work/GoalPoint.h"
#include "game/sim/work/TaskTarget.h"
