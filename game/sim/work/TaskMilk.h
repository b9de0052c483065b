#pragma once
// Milking and slaughtering jobs on livestock.
#include "game/sim/work/Work.h"

/// `Entity:Task:Milk`.
class CEntityTaskMilk : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The milk storage (kind 53).
    uint32_t GetTargetServiceKind() override { return 53; }
};

/// `Entity:Task:Slaughter`.
class CEntityTaskSlaughter : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Slaughter service (kind 75).
    uint32_t GetTargetServiceKind() override { return 75; }
    /// The cutting tool (kind 90).
    uint32_t GetToolKind() override { return 90; }
};
