#pragma once
// Dancing: an idle person walks to a dance ground after dusk and dances until it tires of it. Main
// thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

/// The dance's start chance at Charisma C is C over kDanceStartDivisor; its stop chance per
/// update C over kDanceStopDivisor.
inline constexpr float kDanceStartDivisor = 60.0f;
inline constexpr float kDanceStopDivisor = 30.0f;
/// The stamina one update of dancing costs.
inline constexpr float kDanceEffort = 1.0f / 120.0f;
/// The least Fitness that dances.
inline constexpr float kDanceLeastFitness = 0.9f;

/// `Entity:Behavior:Dance`: occupies a place's Dance service (kind 69). No data of its own.
class CEntityBehaviorDance final : public CBehaviorService
{
public:
    explicit CEntityBehaviorDance(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceDance; }
    /// The held place, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The mood test, the search, the walk and the dance: Running while dancing, Done when the
    /// dance ends, NotPossible when not in the mood or without a place, Failed in a state outside
    /// the machine.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Gives the place up; stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

private:
    /// The end test after a step, else the "Dance" loop toward the place.
    BehaviorStatus Dance(CEntity& actor, uint16_t actorRow, uint32_t place, float charisma);
};

/// Whether the actor would dance now: no "Unrest" above 0, Fitness at least kDanceLeastFitness
/// (a missing Fitness counts as 1), and the day at "Dusk" or later (no day without the global
/// entity: no dance).
bool IsFreeToDance(CEntity& actor, uint16_t row);

/// The idle start of dancing: refused (NotPossible) for the restless, the unfit and before dusk,
/// and when no instance can be had; otherwise the behaviour found or made under request key 0 and
/// run.
BehaviorStatus StartDanceBehavior(CEntityBehaviorDance& dance, CEntity& actor, uint16_t row);
