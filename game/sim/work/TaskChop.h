#pragma once
// Wood chopping: the chop area, the chop job, the chop order and the choppers' group.
#include "game/sim/location/Area.h"
#include "game/sim/work/Order.h"
#include "game/sim/work/WorkLocal.h"

/// `Entity:Task:Chop`.
class CEntityTaskChop : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Chop service (kind 64).
    uint32_t GetTargetServiceKind() override { return 64; }
    /// The chopping tool (kind 89).
    uint32_t GetToolKind() override { return 89; }
};

/// `Entity:Order:Chop`.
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

/// `Entity:Work:Chop`.
class CEntityWorkChop : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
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
};
