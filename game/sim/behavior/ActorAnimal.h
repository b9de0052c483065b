#pragma once
// The actor of animals: what an animal does with nothing to pursue. It flees from the people
// near it, eats when hungry, follows its herd, and otherwise wanders. Main thread only.
#include "game/sim/behavior/Actor.h"

#include <cstdint>

/// Flee distances and speed class of an afraid animal.
inline constexpr float kAnimalFleeOuter = 60.0f;
inline constexpr float kAnimalFleeInner = 10.0f;
inline constexpr uint32_t kAnimalFleeSpeed = 2;
/// The idle wander's radius of an animal in cells.
inline constexpr float kAnimalWanderRadius = 40.0f;

/// `Component:Actor` of the animals (kind 55).
class CComponentActorAnimal final : public CComponentActor
{
public:
    /// Flee, eat, herd, wander: the first that runs. False when one runs (true: stand).
    bool ChooseIdle(uint16_t row) override;

    /// The step of ChooseIdle that ran last (1 flee ... 4 wander), 0 when none did.
    uint32_t GetLastIdleStep() const { return m_LastIdleStep; }

private:
    uint32_t m_LastIdleStep = 0;
    /// "FoodLack", kept once found.
    CHandle m_FoodLack;
};
