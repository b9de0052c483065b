#pragma once
// Fishing: the fishers' group keeps, while it works and the player's people know Fishing, one
// fish order; the order's jobs send fishers to the nearest spots whose fish service takes them.
// Main thread only.
// Work.h first: its tail pulls in the kinds that build on the order base.
#include "game/sim/work/Work.h"

#include "game/sim/work/Order.h"
#include "game/sim/work/WorkLocal.h"

#include <cstdint>
#include <vector>

/// `Entity:Task:Fish`: a job at a fishing spot.
class CEntityTaskFish : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Fish service (kind 70).
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceFish; }
    /// The worker's Fishing knowledge (0 without it).
    float GetJobValue(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// Starts the fish behaviour on the worker toward the spot.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
};

/// `Entity:Order:Fish`: its jobs are `Entity:Task:Fish`.
class CEntityOrderFish : public COrder
{
public:
    using COrder::COrder;
    const std::vector<CTask*>& GetTaskTypes() override { return KeptTaskTypes<CEntityTaskFish>(m_Types); }

protected:
    bool DistributesOnVisit() const override { return true; }

private:
    std::vector<CTask*> m_Types;
};

/// `Entity:Work:Fish`: the fishers' group.
class CEntityWorkFish : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;

    /// The fish job entity alone.
    const std::vector<CTask*>& GetTaskEntities() override;
    /// Keeps the fish order while the instance is active and the player's people know Fishing
    /// (true); otherwise drops it, marking "RequirementLack" under the knowledge when that is
    /// what is missing (false).
    bool Update(uint16_t row) override;
    /// ')' drops the order, '*' destroys the jobs and clears the lack traits; then the group's
    /// handling, where an accepted disband request destroys the instance at once (false).
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The fish resource's whole-entity key: type id << 16 | 0xFFFF (0xFFFF high without one).
    static uint32_t GetFishKey();

private:
    /// Destroys every fish order of the instance, whatever key it was made with.
    void DropFishOrders(uint16_t row);

    std::vector<CTask*> m_TaskTypes;
};
