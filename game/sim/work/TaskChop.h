#pragma once
// Wood chopping: the chop area (cells the player marks; everything standing on them gets a chop
// job), the chop job, the chop order (jobs on suitable trees for the resource "Log") and the
// choppers' group that keeps one such order. Main thread only.
// Work.h first: its tail pulls in the kinds that build on the order base.
#include "game/sim/work/Work.h"

#include "game/sim/location/Area.h"
#include "game/sim/work/Order.h"
#include "game/sim/work/WorkLocal.h"

#include <cstdint>
#include <vector>

/// The order's targets stand this far from the faction's place at least (squared: 2500).
inline constexpr float kChopOrderFactionDistance = 50.0f;
/// The order's score factors: a target without "ChopAuto", and a tree.
inline constexpr float kChopOrderManualFactor = 0.001f;
inline constexpr float kChopOrderTreeFactor = 0.01f;
/// A worker below this effective Fitness does not chop.
inline constexpr float kChopMinimumFitness = 0.75f;
/// The chop area's visiting cycle: 10 minutes at speed factor 0.5.
inline constexpr float kChopAreaCycleMinutes = 10.0f;
inline constexpr float kChopAreaCycleFactor = 0.5f;

/// `Entity:Task:Chop`: a job at a target that offers the Chop service.
class CEntityTaskChop : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Chop service (kind 64).
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceChop; }
    /// The chopping tool (kind 89).
    uint32_t GetToolKind() override { return kComponentKindToolChop; }
    /// The target's chop service must take it; an order's target must also hold no goods, have
    /// constitution stages, and (when it ages) be adult and stand 50 units from the faction.
    bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target) override;
    /// Refuses the young and the unfit; an order's job scores 0.001 unless the target chops
    /// automatically, then 0.01 on a tree.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// Starts the chop behaviour on the worker toward the target.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
};

/// `Entity:Order:Chop`: an order whose only task type is `Entity:Task:Chop`; its visit distributes
/// the jobs.
class CEntityOrderChop : public COrder
{
public:
    using COrder::COrder;
    const std::vector<CTask*>& GetTaskTypes() override { return KeptTaskTypes<CEntityTaskChop>(m_Types); }

protected:
    bool DistributesOnVisit() const override { return true; }

private:
    std::vector<CTask*> m_Types;
};

/// The per-instance pair of the choppers' group, saved with it (8 bytes a record).
struct CChopWorkPair
{
    uint32_t count = 0;
    float value = 1.0f;
};
static_assert(sizeof(CChopWorkPair) == 8);

/// `Entity:Work:Chop`: the choppers' group keeps one chop order for "Log" while it is active.
class CEntityWorkChop : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;

    /// The chop job entity alone.
    const std::vector<CTask*>& GetTaskEntities() override;
    /// Keeps the "Log" order while the instance is active, drops it otherwise; whether active.
    bool Update(uint16_t row) override;

    /// The group's events, then the pairs: 1 sizes and resets them, 3 empties them, 6 writes and
    /// 4 reads them (u32 count, compressed 8-byte records).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '(' resets the pair, ')' drops the order, '*' destroys the jobs and clears the lack
    /// traits, the panel codes show the chop section; then the group's handling, where an
    /// accepted disband request destroys the instance at once (false).
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    CChopWorkPair GetPair(uint16_t id) const { return id < m_Pairs.size() ? m_Pairs[id] : CChopWorkPair{}; }
    void SetPair(uint16_t id, const CChopWorkPair& pair)
    {
        if (id < m_Pairs.size())
            m_Pairs[id] = pair;
    }
    /// The "Log" resource's whole-entity key: type id << 16 | 0xFFFF (0xFFFF high without one).
    uint32_t GetLogKey();

private:
    /// Destroys every chop order of the instance.
    void DropChopOrders(uint16_t row);

    std::vector<CChopWorkPair> m_Pairs;
    std::vector<CTask*> m_TaskTypes;
    CHandle m_Log;
};

/// `Entity:Area:Chop`.
class CEntityAreaChop : public CArea
{
public:
    using CArea::CArea;
    uint32_t GetCellLimit() override { return kAreaKindChop; }
    /// Chop areas are wide and sparse: max(1, 0.2 x the square root of the cell count).
    float GetAreaRadius(uint16_t id) override;
    float GetAreaAngle(uint16_t) override { return 0.0f; }

    /// The area's add; a job for what stands on the added cell.
    bool AddCell(uint16_t id, const GridCell& cell) override;
    /// The area's remove; the job of what stands on the removed cell is cancelled.
    bool RemoveCell(uint16_t id, const GridCell& cell) override;
    /// The cells-changed operation: OnCellsChanged.
    bool UpdateInstance(uint16_t id) override;
    /// Makes the missing jobs for what stands on the instance's cells (nothing while disabled).
    bool OnCellsChanged(uint16_t id);
    /// 9 keeps the visiting cycle going (10 minutes, factor 0.5); then the area's events.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
};
