#pragma once
// The chop behaviour (`Entity:Behavior:Chop`): a worker fetches a chopping tool, walks to the
// target, strikes until the load is full or the target's stage is used up, carries the load away
// and comes back, and at the end steps back while the target sinks into the ground and is
// replaced by its stump. The falling targets sink a little each frame through the behaviour's
// frame step (its active list is the list of falling instances). Main thread only.
#include "game/sim/behavior/Behavior.h"

#include <cstdint>
#include <vector>

class CEntityTaskChop;

/// How fast a felled target sinks, in units a second.
inline constexpr float kChopFallSpeed = 2.5f;
/// Targets taller than this are felled with the chopper stepping back first.
inline constexpr float kChopTallHeight = 1.5f;
/// Below this constitution level the target is used up.
inline constexpr float kChopUsedUpLevel = 0.0001f;
/// The stamina a stroke costs, and the level that sends the chopper to rest.
inline constexpr float kChopStrokeEffort = 1.0f / 30.0f;
inline constexpr float kChopRestLevel = 0.01f;

/// `Entity:Behavior:Chop`: occupies the target's Chop service (kind 64). Per instance the
/// handle of the "Stump" effect node and the start height of the falling target (saved: u32
/// count, then the compressed float array).
class CEntityBehaviorChop final : public CBehaviorService
{
public:
    explicit CEntityBehaviorChop(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceChop; }
    /// The service's handling, then the start heights (1 sizes and zeroes, 3 empties, 4 reads,
    /// 6 writes), then the effect handles (1 and 4 resize, 3 clears).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// ')' releases the instance's effect node; then the service's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The held target, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The step machine: fetch a tool, walk, strike, drop the load, rest, fell.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stepping back fells at once; a fall in progress ends first; other states stop at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// One frame of a falling instance, over the frame's length.
    void Step(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// Sinks every falling target by the given seconds (what the frame step runs).
    void StepFalling(float seconds);
    /// One falling instance over the given seconds; false when it left the list.
    bool StepFallingInstance(uint16_t id, float seconds);

    float GetStartHeight(uint16_t id) const { return id < m_StartHeights.size() ? m_StartHeights[id] : 0.0f; }
    const CHandle& GetStumpEffect(uint16_t id) const { return m_Effects.Get(id); }
    /// The falling instances, sorted.
    const std::vector<uint16_t>& GetFalling() const { return GetActiveList(); }

    /// The entity that replaces a felled target: "Stump/Entity" under the nearest `Group:File`
    /// above the target's node; null for a target that sits under a "Stump" node itself, or
    /// when a step is missing.
    static CEntity* FindStumpSuccessor(CEntity& target);

private:
    /// One stroke on the target; the next state, or Running to play another chop.
    BehaviorStatus Stroke(uint16_t id, CEntity& actor, uint16_t actorRow, uint32_t target);
    /// The actor plays "Chop" once more.
    BehaviorStatus PlayChop(CEntity& actor, uint16_t actorRow);
    /// The fall starts: the effect, the start height, the list, the wait.
    BehaviorStatus BeginFall(uint16_t id, CEntity& actor, uint16_t actorRow, uint32_t target);
    /// The target is replaced by its stump.
    BehaviorStatus Fell(uint16_t id, uint32_t target);

    std::vector<float> m_StartHeights;
    CInstanceNodeArray m_Effects;
};

/// Starts the chop behaviour of the worker row on the target of the chop job; a behaviour
/// status (NotPossible without the behaviour entity or the job).
uint32_t StartChopForTask(CEntityTaskChop& task, uint16_t id, CEntity& worker, uint16_t row);
