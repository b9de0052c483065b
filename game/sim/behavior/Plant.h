#pragma once
// The plant behaviour (`Entity:Behavior:Plant`): a worker fetches one unit of the crop's seed,
// takes a planting tool when there is one (else sows by hand), walks to the cell, plays "Plant",
// rests when tired, then sows: a little seed is used up and a plant of the crop springs up near
// the cell's centre, scattered less the more the worker knows of Agriculture. Per instance the
// plant job it serves (saved); the cell is the argument of the update in progress. Main thread
// only.
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/location/Cells.h"

#include <cstdint>
#include <vector>

/// One sowing uses this much seed, over (T + 1 + knowledge).
inline constexpr float kPlantSeedUse = 0.05f;
/// The stamina a sowing costs, and the level that sends the sower to rest.
inline constexpr float kPlantEffort = 1.0f / 120.0f;
inline constexpr float kPlantRestLevel = 0.01f;
/// What sowing teaches.
inline constexpr float kPlantLearnAmount = 3.0f;
/// A failed fetch of seed leaves the worker "Fail" of this much, plus up to the spread.
inline constexpr float kPlantFailBase = 0.25f;
inline constexpr float kPlantFailSpread = 0.75f;

/// How far a sown plant lies off the cell's centre on each axis for a draw v (0 to 65535) and
/// Agriculture knowledge k: (0.5 x v / 65535 - 0.25) x (1.5 - k).
float GetPlantScatter(uint32_t draw, float knowledge);

/// `Entity:Behavior:Plant`.
class CEntityBehaviorPlant final : public CBehavior
{
public:
    explicit CEntityBehaviorPlant(const char16_t* name);

    /// The task handles first (1 sizes and zeroes them, 3 empties them, 6 writes and 4 reads
    /// them: u32 count, compressed array), then the base's.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 40 clears the new instance's task handle; then the base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The plant type sown, as a whole-entity handle (not a single instance); -1 when none.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once.
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }

    /// The plant type sown: the crop of the farm that owns the instance's task when the handle
    /// names a task, else the entity the handle names itself; its whole-entity handle, -1 none.
    uint32_t GetSownType(uint16_t id);
    uint32_t GetTaskHandle(uint16_t id) const { return id < m_Tasks.size() ? m_Tasks[id] : 0; }
    /// Ignored for an id past the capacity.
    void SetTaskHandle(uint16_t id, uint32_t task);
    const std::vector<uint32_t>& GetTaskHandles() const { return m_Tasks; }

    /// The cell the next update works on.
    void SetArguments(const PlacementRecord& cell) { m_Cell = cell; }
    const PlacementRecord& GetCellSlot() const { return m_Cell; }

private:
    /// The failed fetch of seed: the actor's "Fail" trait, then the fetch's answer.
    BehaviorStatus FailFetch(CEntity& actor, uint16_t actorRow, uint32_t status);
    /// The sowing itself; DONE, or NotPossible when the cell or the crop refuses it.
    BehaviorStatus Sow(uint16_t id, CEntity& actor, uint16_t actorRow);

    std::vector<uint32_t> m_Tasks;
    PlacementRecord m_Cell;
};

/// Finds or makes the plant instance for the cell and the task on the actor's stack (key: the
/// cell and the task handle), records the task, hands it the cell and runs it: 0xFF03 (low byte
/// NotPossible) when none can be had, else the run's status.
uint32_t StartPlantBehavior(CBehavior& plant, CEntity& actor, uint16_t row, const PlacementRecord& cell, uint32_t task);
