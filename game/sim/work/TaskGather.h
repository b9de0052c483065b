#pragma once
// Gathering by hand: the gather and crop jobs, the gather order and the gatherers' group with
// the resources the player picked.
#include "game/sim/work/Order.h"
#include "game/sim/work/WorkLocal.h"

/// `Entity:Task:Gather`.
class CEntityTaskGather : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Gather service (kind 57).
    uint32_t GetTargetServiceKind() override { return 57; }
};

/// `Entity:Task:Crop`.
class CEntityTaskCrop : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Crop service (kind 63).
    uint32_t GetTargetServiceKind() override { return 63; }
};

/// `Entity:Order:Gather`.
class CEntityOrderGather : public COrder
{
public:
    using COrder::COrder;
    const std::vector<CTask*>& GetTaskTypes() override { return KeptTaskTypes<CEntityTaskGather>(m_Types); }

protected:
    bool DistributesOnVisit() const override { return true; }

private:
    std::vector<CTask*> m_Types;
};

/// `Entity:Work:Gather`.
class CEntityWorkGather : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};
