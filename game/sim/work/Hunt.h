#pragma once
// Hunting: the hunters' group keeps one hunt job per animal of the chosen species near it while
// the player's people know hunting and there is daylight; a kill leaves a carcass that the same
// group strips. Main thread only.
// Work.h first: its tail pulls in the kinds that build on the task bases.
#include "game/sim/work/Work.h"

#include "game/sim/work/WorkLocal.h"

#include <cstdint>
#include <vector>

/// `Entity:Task:Hunt`: one job per hunted animal.
class CEntityTaskHunt : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Hunt service (kind 72).
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceHunt; }
    /// The hunting tool (kind 91).
    uint32_t GetToolKind() override { return kComponentKindToolHunt; }
};

/// `Entity:Work:Hunt`: the hunters' group, with the species the player chose.
class CEntityWorkHunt : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};
