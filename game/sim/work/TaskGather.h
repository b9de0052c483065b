#pragma once
// Gathering by hand: the gather and crop jobs, the gather order and the gatherers' group with
// the resources the player picked. Each picked resource is one instance of the gather order,
// keyed by the resource's whole-entity handle; the order offers gather, crop and strip jobs at
// the sources that hold the resource. Main thread only.
#include "game/sim/work/Work.h"
#include "game/sim/work/Order.h"
#include "game/sim/work/WorkLocal.h"

#include <cstdint>
#include <vector>

class CEntityResource;
class CNode;

/// `Entity:Task:Gather`: saves older than this recreate the instances.
inline constexpr uint32_t kTaskGatherCountLimitVersion = 161;

/// `Entity:Task:Gather`.
class CEntityTaskGather : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Gather service (kind 57).
    uint32_t GetTargetServiceKind() override { return 57; }
    /// An order's job is refused on a cell an area claims; else the target's gather service.
    bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target) override;
    /// Starts the gather behaviour at the job's target.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
};

/// `Entity:Task:Crop`.
class CEntityTaskCrop : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Crop service (kind 63).
    uint32_t GetTargetServiceKind() override { return 63; }
    /// Grass on a farm's cell only in the window of the farm's crop; an order's job nowhere an
    /// area claims, not at a source of an entity-wide resource, not at a plant still young;
    /// then the target's crop service.
    bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target) override;
    /// Starts the crop behaviour at the job's target.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
};

/// `Entity:Order:Gather`: one instance per picked resource; its jobs gather, crop or strip.
class CEntityOrderGather : public COrder
{
public:
    using COrder::COrder;

    /// `Entity:Task:Gather`, `Entity:Task:Crop`, `Entity:Task:Strip`: those of them that live.
    const std::vector<CTask*>& GetTaskTypes() override;

protected:
    bool DistributesOnVisit() const override { return true; }

private:
    std::vector<CTask*> m_Types;
};

/// `Entity:Work:Gather`: per instance the resources the player picked, each with its order
/// instance; all instances share the list of resources the local map offers.
class CEntityWorkGather : public CWorkLocal
{
public:
    explicit CEntityWorkGather(const char16_t* name);
    ~CEntityWorkGather() override;

    /// The base's events; then 1 sizes the selections to "CountLimit", 3 empties them, 4 reads
    /// and 6 writes them; 5, 10, 26 and 27 rebuild the gatherable list and refresh the panels.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '(' empties the selection, 56/58/57 fill, refresh and unbind the panel's resource pool,
    /// 59 on an item's "Selected" picks or un-picks; then the base's; an accepted '.' destroys
    /// the instance.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The row's selection: the targets the player picked.
    const std::vector<uint32_t>& GetTargetList(uint16_t row) override { return GetSelection(row); }
    /// Active while the job limit is not 0 and the local map is ready.
    bool Update(uint16_t row) override { return IsActive(row); }

    /// What a change of an item's "Selected" does: the resource joins (once) or leaves the
    /// selection and its order instance is made or cancelled. False for a row that is not live
    /// or a handle that names no resource.
    bool SetResourceSelected(uint16_t row, uint32_t resourceHandle, bool selected);
    /// The row's picked resources, sorted; empty for a row past the capacity.
    const std::vector<uint32_t>& GetSelection(uint16_t row);
    /// The whole-entity handles of the resources the local map offers, sorted.
    const std::vector<uint32_t>& GetGatherableResources() { return m_Gatherable; }
    /// Rebuilds the gatherable list from the live entities when the local map is ready.
    void RebuildGatherable();

private:
    bool ReadSelections(CStreamReader& reader);
    void WriteSelections(CStreamWriter& writer);

    std::vector<std::vector<uint32_t>> m_Selections;
    std::vector<uint32_t> m_Gatherable;
};
