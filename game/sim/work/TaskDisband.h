#pragma once
// The disband task: a construction asked to go is taken apart by whoever takes it.
#include "game/sim/work/Work.h"

/// `Entity:Task:Disband`.
class CEntityTaskDisband : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Disband service (kind 5).
    uint32_t GetTargetServiceKind() override { return 5; }
};
