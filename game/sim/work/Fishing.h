#pragma once
// Fishing: the fishers' work group keeps one order, whose jobs send fishers to the spots.
#include "game/sim/work/Order.h"
#include "game/sim/work/WorkLocal.h"

/// `Entity:Task:Fish`.
class CEntityTaskFish : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Fish service (kind 70).
    uint32_t GetTargetServiceKind() override { return 70; }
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

/// `Entity:Work:Fish`.
class CEntityWorkFish : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};
