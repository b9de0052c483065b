#pragma once
// Work groups: the people the player assigns to one kind of work, with their job count, their
// jobs and the per-minute update of each group kind.
#include "game/sim/work/Work.h"

/// The base of the work-group kinds.
class CWork : public CEntity
{
public:
    explicit CWork(const char16_t* name) : CEntity(name) {}
};
