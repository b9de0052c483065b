#pragma once
// Stripping jobs on carcasses and other strippable things.
#include "game/sim/work/Work.h"

/// `Entity:Task:Strip`.
class CEntityTaskStrip : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Strip service (kind 65).
    uint32_t GetTargetServiceKind() override { return 65; }
};
