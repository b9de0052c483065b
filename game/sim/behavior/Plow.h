#pragma once
// The plow behaviour (`Entity:Behavior:Plow`): a worker puts down what it carries (unless it is
// the farm's seed), fetches a plow, walks to the cell and plows it stroke by stroke until its
// furrows are full, resting when tired, and learns Agriculture at the end. The cell and the farm
// are the arguments of the update in progress, set by the starter right before it runs.
// Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/location/Cells.h"

#include <cstdint>

/// The stamina one stroke costs with a plow of strength 1, and the level that sends the plower
/// to rest.
inline constexpr float kPlowStrokeEffort = 1.0f / 60.0f;
inline constexpr float kPlowRestLevel = 0.01f;
/// What a stroke adds to the furrows without knowledge, times (Speed + 1) x (T + 1) x Fitness.
inline constexpr float kPlowStrokeBase = 0.1f;
/// The tread a plowed cell is left with, and its upper bound.
inline constexpr float kPlowedTread = 1.25f;
/// What finishing a cell teaches, times Fitness.
inline constexpr float kPlowLearnAmount = 4.0f;

/// The furrows one stroke adds at game speed 0 for a worker of Agriculture knowledge h with a
/// plow of strength T and Fitness F: R x (T + 1) x F, R = 0.1 without knowledge, else
/// 0.1 + 0.025 x (1 - h^2) + 0.125 x h^2.
float GetPlowStroke(float knowledge, float tool, float fitness);
/// The stamina a stroke costs with a plow of strength T: (1/60) / T; a plow of no strength (or
/// none) costs what one of strength 1 does.
float GetPlowEffort(float tool);

/// `Entity:Behavior:Plow`: no per-instance data of its own.
class CEntityBehaviorPlow final : public CBehavior
{
public:
    explicit CEntityBehaviorPlow(const char16_t* name);

    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once.
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }

    /// The cell's position record and the farm instance's handle the next update works on.
    void SetArguments(const PlacementRecord& cell, uint32_t farm);
    const PlacementRecord& GetCellSlot() const { return m_Cell; }
    uint32_t GetFarmSlot() const { return m_Farm; }

private:
    /// One stroke on the cell; Running to play another, or the state moved on.
    BehaviorStatus Stroke(uint16_t id, CEntity& actor, uint16_t actorRow, const PlacementRecord& cell,
                          uint32_t farmHandle, float tool, float fitness);

    PlacementRecord m_Cell;
    uint32_t m_Farm = kNoInstanceHandle;
};

/// Finds or makes the plow instance for the cell and the farm on the actor's stack (key: the cell
/// and the farm handle), hands it the cell and runs it: NotPossible when none can be had.
BehaviorStatus StartPlowBehavior(CBehavior& plow, CEntity& actor, uint16_t row, const PlacementRecord& cell,
                                 uint32_t farm);
