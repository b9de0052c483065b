#pragma once
// Task kinds for tests of what does not depend on a job's target: the lists, priorities and
// workers of the sets and actors. Such jobs take any target, even none or a dead one.
#include "game/sim/work/Work.h"

#include <cstdint>

/// A target job kind whose targets need not offer its service.
template <class TTask>
class TAnyTargetTask final : public TTask
{
public:
    using TTask::TTask;
    bool IsTargetUsable(CEntity&, uint16_t, uint32_t) override { return true; }
};
