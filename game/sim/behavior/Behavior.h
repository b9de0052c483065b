#pragma once
// Behaviours: what an actor (a human, an animal, a travelling group) is doing right now. Each
// behaviour node type is one entity of kind 6 whose instances are the running behaviours of all
// actors; an instance works for one actor row, sits on that actor's stack, keeps a one-byte step
// state and is destroyed by the actor when it ends or falls off the actor's plan. CBehavior is the
// base of every behaviour entity; CBehaviorService the base of those that occupy an instance of a
// service while they run. Also here: the statuses, step states and request keys that the actor
// and the starters share. Main thread only; the frame-step pass is not re-entrant.
#include "game/entity/Entity.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// What Update, the goal steps and every starter answer. Any value but Running ends the
/// behaviour instance; Done and Failed also end a goal.
enum BehaviorStatus : uint8_t
{
    kBehaviorStatusRunning = 0,
    kBehaviorStatusDone = 2,
    kBehaviorStatusNotPossible = 3,
    kBehaviorStatusFailed = 4,
};

/// The step states. Each behaviour class runs its own state machine over them; only CANCEL (the
/// actor asks Cancel again at each think) and ENABLED (IsEnabled) mean something outside it.
enum BehaviorStepState : uint8_t
{
    kBehaviorStepTodo = 0,
    kBehaviorStepSearch = 1,
    kBehaviorStepMove = 2,
    kBehaviorStepMoveAround = 3,
    kBehaviorStepEnable = 4,
    kBehaviorStepEnabled = 5,
    kBehaviorStepDisable = 6,
    kBehaviorStepDone = 7,
    kBehaviorStepGather = 8,
    kBehaviorStepDropLoad = 9,
    kBehaviorStepPickLoad = 10,
    kBehaviorStepPickTool = 11,
    kBehaviorStepDropTool = 12,
    kBehaviorStepEnter = 13,
    kBehaviorStepExit = 14,
    kBehaviorStepRest = 15,
    kBehaviorStepLook = 16,
    kBehaviorStepWait = 17,
    kBehaviorStepCancel = 18,
    kBehaviorStepCancelDone = 19,
};
inline constexpr uint32_t kBehaviorStepStateCount = 20;

/// The debug name of a step state ("TODO" ... "CANCEL_DONE"); "?" past the last.
const char16_t* GetBehaviorStepStateName(uint32_t state);


// ---- Request keys -------------------------------------------------------------------------------
// A behaviour on an actor's stack is reused only when the same behaviour entity is asked for with
// the same key at the same depth; each starter forms its key from its request. The 32-bit parts
// are summed as 64-bit values, without wrapping at 32 bits. Keys are saved with the stacks.

/// h = 7, then h = h x 31 + unit for each UTF-16 unit (32-bit wrapping).
uint32_t NameHash(std::u16string_view text);
/// Robert Jenkins' 32-bit integer hash without its first step.
uint32_t HandleHash(uint32_t handle);
/// A service behaviour's key: the target handle, zero-extended.
inline uint64_t ServiceRequestKey(uint32_t target)
{
    return target;
}
/// A sequence's key: HandleHash(target) + NameHash(sequence name).
uint64_t SequenceRequestKey(uint32_t target, std::u16string_view sequence);
/// An animation's key: HandleHash(target) + NameHash(animation) + NameHash(phase).
uint64_t AnimationRequestKey(uint32_t target, std::u16string_view animation, std::u16string_view phase);
/// Stand and the death behaviour are asked for with key 0.
inline constexpr uint64_t kStandRequestKey = 0;
/// A float taken as u64 without the undefined cases: NaN and values below 0 give 0, values at or
/// above 2^64 (and +infinity) give UINT64_MAX; others are truncated as the plain conversion does.
uint64_t SaturateToU64(float value);

// ---- The behaviour base -------------------------------------------------------------------------

/// The base of every behaviour entity (entity kind 6). Per instance a step state and the actor's
/// handle; the active list names the instances whose Step runs at each simulation step.
class CBehavior : public CEntity
{
public:
    /// The capacity is the type's default CountLimit (BehaviorTypes.h).
    CBehavior(const char16_t* name, uint32_t defaultCountLimit);

    // ---- Entity operations ----------------------------------------------------------------
    uint32_t GetKind() override { return kEntityKindBehavior; }
    /// The pool's handling, then: 1 sizes the states (0) and actors (-1), 3 empties them and the
    /// active list, 4 and 6 read and write the step index, active list, states and actors, 8 runs
    /// the frame-step pass (with no live instance the components do not hear it).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 41 first takes the id out of the active list (and out of the step copy after the current
    /// position); 40 after the pool's handling starts the instance in TODO for its creator.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// Appends the definition name, a blank, the step state's name and a blank.
    void GetDebugText(uint16_t id, std::u16string& text) override;
    /// The behaviour's "Noun" script run with the target's name and noun, and the single-target
    /// flag, when GetTarget names an instance.
    std::u16string EvaluateNameScript(uint16_t id, CNode& localization, CNode& ui) override;

    // ---- Behaviour operations ---------------------------------------------------------------
    /// The instance's target and whether it is a single instance (1); -1 and 0 by default.
    virtual uint32_t GetTarget(uint16_t id, uint32_t& single);
    /// The per-frame work of an instance of the active list; the actor entity is null when its
    /// handle names no entity.
    virtual void Step(uint16_t id, CEntity* actor, uint16_t actorRow);
    /// Whether the step state is ENABLED.
    virtual bool IsEnabled(uint16_t id);
    /// Movement behaviours advance their walker here; false by default.
    virtual bool Advance(uint16_t id);
    /// Called by the actor at each think while the instance is on its stack.
    virtual BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) = 0;
    /// True: stopped now, the instance may go. False: stopping takes time; the instance has put
    /// itself in CANCEL and is asked again at the next think.
    virtual bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) = 0;
    /// Whether no instance of this kind can ever run (its work is not built): starters that only
    /// try it can answer NotPossible without making and dropping an instance.
    virtual bool CanNeverRun() const { return false; }

    // ---- Per-instance data ------------------------------------------------------------------
    uint8_t GetStepState(uint16_t id) const { return id < m_StepStates.size() ? m_StepStates[id] : 0; }
    /// Ignored for an id past the capacity.
    void SetStepState(uint16_t id, uint8_t state);
    /// The actor row's handle, -1 when none.
    uint32_t GetActor(uint16_t id) const { return id < m_Actors.size() ? m_Actors[id] : kNoInstanceHandle; }
    void SetActor(uint16_t id, uint32_t actor);
    /// Sorted insert without duplicates; ignored for an id that is not live.
    void AddActive(uint16_t id);
    void RemoveActive(uint16_t id);
    bool IsActive(uint16_t id) const;
    const std::vector<uint16_t>& GetActiveList() const { return m_Active; }
    /// The position in the step copy of the instance being stepped; -1 outside the pass.
    int32_t GetStepIndex() const { return m_StepIndex; }
    const std::vector<uint8_t>& GetStepStates() const { return m_StepStates; }
    const std::vector<uint32_t>& GetActors() const { return m_Actors; }

    /// Makes the instance's actor think at once (CComponentActor::Think), so that the actor
    /// need not wait for its next scheduled think when a behaviour's per-frame work ends.
    void RethinkActor(uint16_t id);

protected:
    /// The frame-step pass over a copy of the active list.
    void RunFrameStep();

private:
    bool ReadRecord(CStreamReader& reader);
    void WriteRecord(CStreamWriter& writer);
    void ResetRecord();

    std::vector<uint16_t> m_Active;
    std::vector<uint32_t> m_Actors;
    std::vector<uint8_t> m_StepStates;
    int32_t m_StepIndex = -1;
};

/// The base of the behaviours that occupy an instance of a service (building, eating, entering,
/// sleeping ...). Per instance the held service (a link, so that the service's death clears it)
/// and whether the last SetService gave one up.
class CBehaviorService : public CBehavior
{
public:
    CBehaviorService(const char16_t* name, uint32_t defaultCountLimit);

    /// Its own arrays first (links and released flags; 4 and 6 compressed), then the base's.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 40 clears the released flag; 41 gives the held service up; then the links' handling and
    /// the base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The kind of the service component this behaviour occupies on its target; 0: none.
    virtual uint32_t GetServiceKind() { return 0; }

    /// Finds or makes the instance for the target on the actor's stack (key: the target handle),
    /// takes the service and runs it: NotPossible when no instance could be had, else the run's
    /// status.
    BehaviorStatus Start(CEntity& actor, uint16_t actorRow, uint32_t target);
    /// The held service; given up (-1) when its service component says it is no longer usable.
    uint32_t GetService(uint16_t id);
    /// Moves the instance to a new service (-1: none) and answers what it holds then: -1 when the
    /// service refused it; the new handle unstored when the target has no such service.
    uint32_t SetService(uint16_t id, uint32_t handle);
    /// The stored handle, untested.
    uint32_t GetStoredService(uint16_t id) const { return m_Services.Get(id); }
    bool IsReleased(uint16_t id) const { return id < m_Released.size() && m_Released[id] != 0; }

private:
    CInstanceLinkArray m_Services;
    std::vector<uint8_t> m_Released;
};
