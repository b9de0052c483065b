#pragma once
// Plowing and sowing a farm's cells: one plow job per cell that still needs furrows and one plant
// job per plowed cell that can be sown, both listed by the farm area under the cell's key and both
// open only to a people that lives by the Neolithic culture and knows Agriculture. The jobs hand
// their cell to the plow and plant behaviours (behavior/Plow.h, behavior/Plant.h). Main thread only.
#include "game/sim/work/Work.h"

#include <cstdint>

class CEntityAreaFarm;
class CEntityLocal;
class CEntityResource;
class CEntityTrait;
struct PlacementRecord;

/// The furrows a cell needs before it can be sown ("MaskPlow").
inline constexpr float kPlantMinimumPlow = 0.75f;
/// A worker plows from this far along the way from Young to Adult (as -share), and with at least
/// this effective Fitness.
inline constexpr float kPlowYoungShare = -0.75f;
inline constexpr float kPlowMinimumFitness = 0.7f;
/// What a cell is worth to a fit worker: plowing scales it by Fitness, sowing does not.
inline constexpr float kFarmCellValue = 2.0f;
/// Sowing is open in the seed month and the two months before it; plowing a month earlier still.
inline constexpr uint32_t kSowingMonthsAhead = 2;

// ---- What the jobs and behaviours read of a farm ------------------------------------------------

/// The farm instance a handle names, null when it names none (or a dead one).
CEntityAreaFarm* ResolveFarm(uint32_t handle);
/// The plant type a farm instance grows, null without a crop (or when the type is gone).
CEntity* GetFarmCrop(CEntityAreaFarm& farm, uint16_t id);
/// The entity a whole-entity handle names, null for -1 or a gone type.
CEntity* ResolveCropType(uint32_t handle);
/// The resource sown for a plant type ("SeedResource"), null when it names none.
CEntityResource* GetCropSeedResource(CEntityBase* crop);
/// The crop's "SeedMonth" (0 to 11); false when the type has none.
bool GetCropSeedMonth(CEntityBase& crop, uint32_t& month);
/// Whether a month (0 to 11) is the seed month or one of the two before it, across the turn of
/// the year.
bool IsMonthInSowingWindow(uint32_t month, uint32_t seedMonth);
/// The current month of `Entity:Global`; false without one.
bool GetCurrentMonth(uint32_t& month);
/// The local map a farm's cells lie on, null when there is none.
CEntityLocal* GetFarmMap(CEntityAreaFarm& farm);
/// Whether an instance stands on the cell (the objects layer holds one); true off the grid.
bool IsFarmCellTaken(CEntityAreaFarm& farm, uint32_t x, uint32_t y);

/// The knowledge and the culture the farm jobs need, looked up by path once and kept.
CEntityTrait* GetAgricultureKnowledge();
CEntityTrait* GetNeolithicCulture();
/// The worker row's knowledge of Agriculture, 0 when it has none.
float GetAgricultureOf(CEntity& worker, uint16_t row);

/// The request key of a farm cell's behaviour: trunc(y) x 4096 + trunc(x) + handle, unsigned
/// 64-bit (coordinates below 0 or not finite count as 0).
uint64_t FarmCellRequestKey(const PlacementRecord& at, uint32_t handle);

// ---- The jobs ----------------------------------------------------------------------------------

/// What the plow and plant jobs share: the requirement check, the job value and the farm.
class CTaskFarmCell : public CTaskCell
{
public:
    using CTaskCell::CTaskCell;

    /// The cell task's events, then CheckRequirements.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The worker's Agriculture knowledge.
    float GetJobValue(uint16_t id, CEntity& worker, uint16_t workerRow) override;

    /// On 7 one live job (frame count mod live count) gets its "RequirementLack" entries for the
    /// Neolithic culture and for Agriculture set or removed, as the player's people holds them
    /// (god mode holds both).
    void CheckRequirements(uint32_t code);
    /// The same for one job; whether both are met.
    bool CheckRequirementsOf(uint16_t id);

    /// The farm instance that owns the job, null when its owner is none.
    CEntityAreaFarm* GetFarmOf(uint16_t id);

protected:
    /// Whether a missing requirement also drops the job's "ToolLack" entries.
    virtual bool DropsToolLackOnRequirement() const { return false; }
    /// A new or loaded game: traits kept by name are looked up again.
    virtual void OnTraitsReset() {}
    /// The farm and crop behind an owner and the base cell rule: the crop, null when the cell is
    /// no candidate at all.
    CEntity* GetUsableCrop(CEntity& owner, uint16_t ownerRow, uint32_t x, uint32_t y, CEntityAreaFarm*& farm);
};

/// `Entity:Task:Plow`: raises the furrows of a farm cell.
class CEntityTaskPlow : public CTaskFarmCell
{
public:
    using CTaskFarmCell::CTaskFarmCell;

    /// The plowing tool (kind 93).
    uint32_t GetToolKind() override { return kComponentKindToolPlow; }
    /// Open while the farm has a crop in its plowing months, nothing stands on the cell and its
    /// "MaskPlow" is below 1.
    bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t x, uint32_t y) override;
    /// 0 for the young (below 75% of the way to Adult) and the weak (Fitness below 0.7); else
    /// 2 x Fitness (2 without Fitness).
    float GetCellValue(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// Starts the plow behaviour on the worker for the cell; 3 when none can be had.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;

protected:
    bool DropsToolLackOnRequirement() const override { return true; }
};

/// `Entity:Task:Plant`: sows the farm's crop on a plowed cell.
class CEntityTaskPlant : public CTaskFarmCell
{
public:
    using CTaskFarmCell::CTaskFarmCell;

    /// Open while the farm has a crop in its sowing months, nothing stands on the cell, the
    /// crop's location takes the cell, the crop has room for one more and the cell is plowed to
    /// at least 0.75.
    bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t x, uint32_t y) override;
    float GetCellValue(uint16_t, CEntity&, uint16_t) override { return kFarmCellValue; }
    /// 0 while the job carries "Problem" above 1 or the worker can get no seed; else the cell
    /// score.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// The seed of the farm's crop (null without one); asked for the type as a whole, any
    /// resource, as the jobs need seed.
    CEntityResource* GetNeededResource(uint16_t id) override;
    /// Starts the plant behaviour on the worker for the cell; 0xFF03 (low byte 3) when none can
    /// be had.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;

protected:
    void OnTraitsReset() override;

private:
    CEntityTrait* ProblemTrait();

    CHandle m_Problem;
    bool m_ProblemLookedUp = false;
};
