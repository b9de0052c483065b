#pragma once
// Hunting: the hunter takes its weapon, puts down any load, stalks the prey, throws from within
// its weapon's range until a throw kills, and walks to the kill. While it waits to throw it keeps
// facing the prey every frame. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

class CEntityTrait;

/// Within this distance of the prey the hunter learns hunting, and stalks at its closest.
inline constexpr float kHunterCloseDistance = 25.0f;
/// The stamina level below which the hunter rests before stalking on, and rests up to.
inline constexpr float kHunterRestLevel = 0.5f;
/// The trait value a missed prey is frightened by.
inline constexpr float kHunterFearValue = 0.01f;

/// How the hunter follows prey at the distance: closer prey is approached from a random cell,
/// prey far out of reach from the nearest one; all but the closest turn to face it.
uint32_t HuntStalkMode(float distance);

/// What a throw needs to know to decide whether it kills.
struct CHuntThrow
{
    uint32_t speed = 0;      ///< the game's "Speed"
    uint32_t difficulty = 0; ///< the game's "Difficulty" (3 counts as 0)
    float skill = 1.0f;      ///< the hunter's effective Skill
    float fitness = 1.0f;    ///< the hunter's effective Fitness
    float knowledge = 0.0f;  ///< the hunter's level of hunting
    float tool = 0.0f;       ///< the held weapon's hunting value
    float height = 1.0f;     ///< the prey's effective Height
    float nearRange = 0.0f;  ///< R of the weapon
    float farRange = 0.0f;   ///< S of the weapon
    float distance = 0.0f;   ///< to the prey's edge
};

/// The chance that a throw kills: highest with the prey at the middle of the weapon's range,
/// falling linearly to half of it at either end. 0 for a weapon whose range is empty (S <= R)
/// and for prey of no height, which no throw can find.
double GetHuntHitChance(const CHuntThrow& when);

/// `Entity:Behavior:Hunt`: occupies the prey's Hunt service (kind 72). Per instance the prey
/// (the held service) and the step state; the instances waiting to throw are stepped every frame.
class CEntityBehaviorHunt final : public CBehaviorService
{
public:
    explicit CEntityBehaviorHunt(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceHunt; }
    /// The prey, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The step machine: fetch the weapon, drop the load, stalk, rest, throw, walk to the kill.
    /// NotPossible once the prey is no longer to be hunted or the hunter holds no weapon that
    /// reaches; Failed for a state outside the machine.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Gives the prey up; stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// While the instance is ready to throw at a living prey, turns the hunter to face it;
    /// otherwise the instance leaves the per-frame list.
    void Step(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The Hunting knowledge at its listed path, found once and kept (again while missing); null
    /// when the data has none.
    static CEntityTrait* FindHuntingKnowledge();

private:
    /// One throw once its sequence is over: kills the prey or frightens it, and moves on.
    void Throw(uint16_t id, CEntity& actor, uint16_t actorRow, CEntity& prey, uint16_t preyRow, float nearRange,
               float farRange, float distance, float skill, float fitness);
};
