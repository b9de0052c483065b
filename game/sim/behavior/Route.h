#pragma once
// Route and Look: `Entity:Behavior:Route` computes one path for an actor in a finder slot it
// reserves on the actor's navigation entity, searched by a route job on a worker while the actor
// waits, and `Entity:Behavior:Look` turns an actor on the spot until it faces another instance.
// Both run on an actor's stack; Goto asks for routes, the movement behaviours for looks. Main
// thread only: a route's job touches nothing of the route but its own copies.
#include "game/entity/InstanceArrays.h"
#include "game/sim/behavior/Behavior.h"

#include <cstdint>
#include <vector>

class CRouteJob;
class CNavigation;
struct CPathPoint;

/// A route instance without a reserved finder slot.
inline constexpr uint8_t kRouteNoSlot = 0xFF;
/// How far from the target a Look may face and still count as facing it (radians).
inline constexpr float kLookFacingTolerance = 0.062832f;

/// A route's request key: trunc((goal x + goal y + goal height) x 1000) taken as u64 without the
/// undefined cases of the plain conversion (saturating through a signed 64-bit value).
uint64_t RouteRequestKey(float x, float y, float height);

/// `Entity:Behavior:Route`: per instance the reserved finder slot (saved) and the route job (not
/// saved: a route loaded while its job ran starts a new one in the same slot).
class CEntityBehaviorRoute final : public CBehavior
{
public:
    explicit CEntityBehaviorRoute(const char16_t* name);
    ~CEntityBehaviorRoute() override;

    /// The base's handling, then 1 sizes the slots (255), 3 cancels every job and empties them,
    /// 6 writes and 4 reads the slot bytes (from the route's record version on).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 40 starts without a slot; 41 cancels the job and frees the slot before the base's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// 0 running, 2 the output list holds a path, 3 no path, 4 any other step state.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Done at once: the job goes with the instance.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// A finished job makes the actor think at once, so its result is used in the same step.
    void Step(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The request of the next Update of an instance: where the path goes and how much search a
    /// job call may spend (speed class 0 to 2). The output list must outlive that Update only; the
    /// job works on copies.
    void SetRequest(uint16_t id, std::vector<CPathPoint>* output, const CPathPoint& goal, uint32_t speedClass);

    /// The reserved finder slot, kRouteNoSlot when none.
    uint8_t GetSlot(uint16_t id) const { return id < m_Slots.size() ? m_Slots[id] : kRouteNoSlot; }
    const std::vector<uint8_t>& GetSlots() const { return m_Slots; }
    /// The instance's route job, null when none.
    CRouteJob* GetJob(uint16_t id) const { return id < m_Jobs.size() ? m_Jobs[id] : nullptr; }

private:
    struct CRequest;

    /// Cancels and destroys the instance's job, if any.
    void ReleaseJob(uint16_t id);
    /// Releases the job and gives the slot back to its navigation (the given one, else the one
    /// it was reserved on, else the actor's).
    void ReleaseSlot(uint16_t id, CNavigation* navigation);
    void ReleaseAll();
    /// The end of a search: job and slot released, off the active list; Done (DONE) with a path,
    /// else NotPossible.
    BehaviorStatus Finish(uint16_t id, CNavigation* navigation, bool found);
    /// Runs the actor's Wait with the zero record; Failed when no wait can be made.
    static BehaviorStatus RunWait(CEntity& actor, uint16_t actorRow);

    std::vector<uint8_t> m_Slots;
    std::vector<CRouteJob*> m_Jobs;
    /// The navigation each slot was reserved on (not saved: found again through the actor).
    std::vector<CHandle> m_Navigations;
    /// The request of the update about to run (set by SetRequest around one run).
    std::vector<CRequest> m_Requests;
};

/// Asks for a path to the goal: NotPossible when the goal cell is unreachable for the actor;
/// otherwise runs the row's Route for the goal with the output list. When no route can be made
/// the actor stands, and that status is answered.
BehaviorStatus StartRouteBehavior(CBehavior& route, CEntity& actor, uint16_t row, const CPathPoint& goal,
                                  std::vector<CPathPoint>& output, uint32_t speedClass);

/// `Entity:Behavior:Look`: per instance the target, in a link array so that the target's death
/// ("=") stops the turn.
class CEntityBehaviorLook final : public CBehavior
{
public:
    explicit CEntityBehaviorLook(const char16_t* name);

    /// The base's handling, then the target links (1 sizes, 3 empties, 4 and 6 read and write);
    /// 8 keeps the step length for the frame-step pass.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// "=" naming the target takes the instance off the active list; then the links' handling
    /// and the base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// 4 without a target, 0 while turning, 2 once facing it.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// One eased turning step toward the target, with the turning animation.
    void Step(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// Links the instance to its target (-1 clears).
    void SetTargetHandle(uint16_t id, uint32_t target);
    uint32_t GetTargetHandle(uint16_t id) const { return m_Targets.Get(id); }
    float GetStepLength() const { return m_StepLength; }
    void SetStepLength(float minutes) { m_StepLength = minutes; }

private:
    CInstanceLinkArray m_Targets;
    float m_StepLength = 0.0f;
};

/// Turns the actor on the spot until it faces the target (request key: the target handle); when
/// no look can be made the actor stands, and that status is answered.
BehaviorStatus StartLookBehavior(CBehavior& look, CEntity& actor, uint16_t row, uint32_t target);

/// The signed angle from the facing of heading theta, (-cos theta, -sin theta), to the direction
/// (dx, dy), in (-pi, pi]; 0 for a zero direction.
float AngleToDirection(float theta, float dx, float dy);
