#pragma once
// The build task: a construction that needs work lists one for its builders.
#include "game/sim/work/Work.h"

/// `Entity:Task:Build`.
class CEntityTaskBuild : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Build service (kind 56).
    uint32_t GetTargetServiceKind() override { return 56; }
};
