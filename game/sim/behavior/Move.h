#pragma once
// Walking one leg: `Entity:Behavior:Move` steers one instance of a walker toward one target point.
// Once per game minute of simulation (a movement step) it turns, speeds up or slows down and
// moves the walker's location; every simulation step it places the drawn figure between the last
// two positions, blends the gait animation from standing to the fastest run, and drives the dust,
// snow and splash emitter of the "Move" effect. The starters lower the asked speed class for a
// tired walker or a short leg. Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/Object.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/location/Cells.h"

#include <cstdint>
#include <string>
#include <vector>

class CComponentLocationMove;

/// The capacity of the Move entity.
inline constexpr uint32_t kMoveCountLimit = 1024;
/// Within this squared distance of its target (and in its cell) a walker has arrived.
inline constexpr float kMoveArrivalDistanceSq = 0.0625f;
/// A heading this close to the wanted one counts as facing it (radians).
inline constexpr float kMoveHeadingTolerance = 0.031416f;
/// Farther than this squared distance the walker steers; nearer, it creeps and turns in place.
inline constexpr float kMoveNearDistanceSq = 0.3125f;
/// The gait animations by whole gait value: standing, walking, fast, fastest.
inline constexpr const char16_t* kMoveGaitNames[4] = {u"MoveStand", u"MoveNormal", u"MoveFast", u"MoveFastest"};

/// `Entity:Behavior:Move`. Per instance the target, speed class, the position before the last
/// movement step, the gait pair (before and after that step), the progress into the next
/// movement step, and the playing "Move" effect.
class CEntityBehaviorMove final : public CBehavior
{
public:
    explicit CEntityBehaviorMove(const char16_t* name);
    ~CEntityBehaviorMove() override;

    /// The base's handling, then the per-instance arrays: 1 sizes, 3 empties, 6 writes and 4
    /// reads them; 8 keeps the step length for the frame-step pass.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 41 lets the effect go and stops the walker; then the base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The base's text and "Speed( s0: %.1f,s1: %.1f )".
    void GetDebugText(uint16_t id, std::u16string& text) override;

    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Puts the walker where it is seen and stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// The per-frame work: progress, the movement step when due, the drawn figure, the gait
    /// animation and the particles; in CANCEL, lets the running animation finish.
    void Step(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// One movement step; true when the walker is inside a container (it did not move).
    bool Advance(uint16_t id) override;

    /// Stores a leg: the target and speed class (ignored out of range).
    void SetRequest(uint16_t id, const PlacementRecord& target, uint32_t speedClass);

    // ---- Per-instance data ------------------------------------------------------------------
    PlacementRecord GetMoveTarget(uint16_t id) const;
    uint32_t GetSpeedClass(uint16_t id) const;
    PlacementRecord GetPrevious(uint16_t id) const;
    /// The gait pair (before, after the last movement step).
    F32X2 GetGait(uint16_t id) const;
    float GetProgress(uint16_t id) const;
    void SetProgress(uint16_t id, float progress);
    /// The playing "Move" effect; SetEffect hands the instance a node that plays already.
    const CHandle& GetEffect(uint16_t id) const { return m_Effects.Get(id); }
    void SetEffect(uint16_t id, const CHandle& node) { m_Effects.Set(id, node); }
    /// The step length the frame-step pass runs with (the last step message's).
    float GetStepLength() const { return m_StepLength; }
    void SetStepLength(float minutes) { m_StepLength = minutes; }

private:
    /// The movement step of Advance with the walker's location found.
    bool AdvanceWalker(uint16_t id, CComponentLocationMove& location, uint16_t row);
    /// The figure, the gait animation and the particles of an instance at its progress.
    void Present(uint16_t id, CEntity& actor, uint16_t actorRow, CComponentLocationMove& location);
    /// Plays or stops the "Move" effect and sets its emitter for the ground under the figure.
    void UpdateParticles(uint16_t id, CEntity& actor, uint16_t actorRow, CComponentLocationMove& location, float x,
                         float y, float gait);
    void ReleaseEffect(uint16_t id);

    std::vector<PlacementRecord> m_Previous;
    std::vector<PlacementRecord> m_Targets;
    std::vector<F32X2> m_Gaits;
    std::vector<uint32_t> m_SpeedClasses;
    std::vector<float> m_Progress;
    CInstanceNodeArray m_Effects;
    float m_StepLength = 0.0f;
    /// The particle instancers and heightmaps by path, looked up once (kMoveEmitterPaths).
    CHandle m_EmitterNodes[5];
};

/// Walks the row toward the target with the speed class, lowered while the actor's stamina is
/// short; the same Move instance (key 0) serves every leg. Without an instance the actor stands.
BehaviorStatus StartMoveBehavior(CEntity& actor, uint16_t row, const PlacementRecord& target, uint32_t speedClass);
/// Walks toward a waypoint: Done at once when point and from coincide; the class is lowered for a
/// short leg; the walker faces along the leg at its end.
BehaviorStatus StartMoveTowardPoint(CEntity& actor, uint16_t row, F32X2 point, F32X2 from, uint32_t speedClass);
/// The speed class after the stamina rule: lowered step by step while level x capacity is below
/// 0.3 (class 1) or 0.4 (class 2). `hasStamina` false leaves it.
uint32_t LowerSpeedClassForStamina(uint32_t speedClass, bool hasStamina, float staminaAmount);
