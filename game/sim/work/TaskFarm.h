#pragma once
// Plowing and sowing a farm's cells.
#include "game/sim/work/Work.h"

/// `Entity:Task:Plow`.
class CEntityTaskPlow : public CTaskCell
{
public:
    using CTaskCell::CTaskCell;

    /// The plowing tool (kind 93).
    uint32_t GetToolKind() override { return 93; }
};

/// `Entity:Task:Plant`.
class CEntityTaskPlant : public CTaskCell
{
public:
    using CTaskCell::CTaskCell;
};
