#pragma once
// The bury task: a dead body of the faction waits for someone to carry it to a tomb.
#include "game/sim/work/Work.h"

/// `Entity:Task:Bury`.
class CEntityTaskBury : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
};
