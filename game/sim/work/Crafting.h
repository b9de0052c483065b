#pragma once
// Crafting: the crafters' work group, its orders (one per picked resource) and their jobs. A job
// makes one unit of its resource: the worker fetches the recipe's ingredients (the stages of the
// resource's Constitution) and works them into the product at a craft place. The job keeps the
// progress and how many ingredients were fetched, so that a worker who gives up leaves the rest
// to the next. Main thread only.
#include "game/sim/work/Work.h"
#include "game/sim/work/Order.h"
#include "game/sim/work/WorkLocal.h"

#include <cstdint>
#include <vector>

class CComponentConstitution;
class CComponentCraft;
class CEntityResource;
class CEntityTrait;

/// The default capacities of the craft kinds.
inline constexpr uint32_t kCraftTaskCountLimit = 512;
inline constexpr uint32_t kCraftOrderCountLimit = 256;
/// A worker's reach to the owner of a job with a location, squared: by day, and by night.
inline constexpr float kCraftDayReachSquared = 562500.0f;
inline constexpr float kCraftNightReachSquared = 843750.0f;
/// From this daylight on the day reach counts.
inline constexpr float kCraftDaylight = 0.1f;

/// The recipe of a craftable resource: its Constitution stages, as many as there are both
/// resources and counts; null constitution for a resource without one.
struct CCraftRecipe
{
    CEntityResource* product = nullptr;
    CComponentCraft* craft = nullptr;
    CComponentConstitution* constitution = nullptr;
    uint32_t stages = 0;
};
/// The recipe of the resource a whole-entity (or instance) handle names; an empty recipe (null
/// product) when the handle names no resource with a craft component.
CCraftRecipe GetCraftRecipe(uint32_t resourceHandle);

/// `Entity:Task:Craft`: one unit of the target resource. Per instance the progress (0 to 1) and
/// the number of ingredients fetched; saved after the keyed task's record as the compressed
/// progress array, then the compressed index bytes.
class CEntityTaskCraft : public CTaskKeyed
{
public:
    explicit CEntityTaskCraft(const char16_t* name, uint32_t defaultCountLimit = kCraftTaskCountLimit);
    ~CEntityTaskCraft() override;

    /// A craft job stays until its unit is made or its order drops it.
    bool IsStillValid(uint16_t) override { return true; }
    /// One worker at a time.
    bool HasFreePlace(uint16_t id) override { return GetWorkerCount(id) == 0; }
    uint8_t GetWorkerLimit(uint16_t) override { return 1; }
    bool FlagsResourceLack(uint16_t) override { return true; }
    /// 0 for a job with "Problem", and for a worker (not already on the job) who reaches no
    /// usable craft place with room; else 2 x Skill, weighed by the distance to an owner that
    /// stands on the map.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// How far the worker meets the product's requirements.
    float GetJobValue(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// Starts the craft behaviour on the worker for this job.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;

    /// The task's events, then: 1 sizes the progress and indices (zeroed), 3 empties them, 6
    /// writes and 4 reads them; 7 runs the lack upkeep of one live job.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '(' zeroes the progress and the index; then the task's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Keeps "RequirementLack" and the per-ingredient "ResourceLack" entries of the job in step
    /// with the player's faction and what lies within reach.
    void UpdateLack(uint16_t id);

    float GetProgress(uint16_t id) const { return id < m_Progress.size() ? m_Progress[id] : 0.0f; }
    /// Kept within 0 to 1; NaN is 0. Ignored for an id past the capacity.
    void SetProgress(uint16_t id, float progress);
    uint8_t GetIngredientIndex(uint16_t id) const { return id < m_Ingredients.size() ? m_Ingredients[id] : 0; }
    void SetIngredientIndex(uint16_t id, uint8_t index)
    {
        if (id < m_Ingredients.size())
            m_Ingredients[id] = index;
    }

    /// The job score without the reach test: 2 x skill for an owner without a place; otherwise
    /// 2 x skill / (d2 / R2 + 1.0000001) within the reach R (by day or night), 0 beyond it.
    static float ScoreByDistance(float skill, bool ownerPlaced, float distanceSquared, float daylight);

private:
    CEntityTrait* ProblemTrait();

    std::vector<float> m_Progress;
    std::vector<uint8_t> m_Ingredients;
    CHandle m_Problem;
    bool m_ProblemLookedUp = false;
};

/// `Entity:Order:Craft`: one instance per picked resource; its visit keeps as many jobs open as
/// both its share of the workers and what is left to make allow.
class CEntityOrderCraft : public COrder
{
public:
    explicit CEntityOrderCraft(const char16_t* name, uint32_t defaultCountLimit = kCraftOrderCountLimit);
    const std::vector<CTask*>& GetTaskTypes() override { return KeptTaskTypes<CEntityTaskCraft>(m_Types); }

    /// The production upkeep: UpdateOrder gives what is left to make (n); new jobs while there are
    /// fewer than both n and the vacancy limit, then jobs beyond n go, one without a worker
    /// first.
    void VisitInstance(uint16_t id) override;
    /// The row's craft jobs listed in the order's own set.
    uint32_t CountCraftTasks(uint16_t row);

private:
    std::vector<CTask*> m_Types;
};

/// `Entity:Work:Craft`: per instance the resources the player picked, each with its order
/// instance; all instances share the list of craftable resources.
class CEntityWorkCraft : public CWorkLocal
{
public:
    explicit CEntityWorkCraft(const char16_t* name);
    ~CEntityWorkCraft() override;

    /// The base's events; then 1 sizes the selections to "CountLimit", 3 empties them, 4 reads
    /// and 6 writes them; 5, 10, 26 and 27 rebuild the craftable list and refresh the panels.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '(' empties the selection, 56/58/57 fill, refresh and unbind the panel's resource pool,
    /// 59 on an item's "Selected" picks or un-picks; then the base's; an accepted '.' destroys
    /// the instance.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    const std::vector<uint32_t>& GetTargetList(uint16_t row) override { return GetSelection(row); }
    bool Update(uint16_t row) override { return IsActive(row); }

    /// The resource joins (once) or leaves the row's selection and its order instance is made or
    /// cancelled. False for a row that is not live or a handle that names no resource.
    bool SetResourceSelected(uint16_t row, uint32_t resourceHandle, bool selected);
    /// The row's picked resources, sorted; empty for a row past the capacity.
    const std::vector<uint32_t>& GetSelection(uint16_t row);
    /// The whole-entity handles of the craftable resources, sorted.
    const std::vector<uint32_t>& GetCraftableResources() { return m_Craftable; }
    /// Every resource with recipe stages whose craft component lists it.
    void RebuildCraftable();

private:
    bool ReadSelections(CStreamReader& reader);

    std::vector<std::vector<uint32_t>> m_Selections;
    std::vector<uint32_t> m_Craftable;
};
