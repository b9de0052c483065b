#pragma once
// Processing jobs at processing places.
#include "game/sim/work/Work.h"

/// `Entity:Task:Process`.
class CEntityTaskProcess : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Process service (kind 71).
    uint32_t GetTargetServiceKind() override { return 71; }
};
