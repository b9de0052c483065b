#pragma once
// Task kinds for tests of what does not depend on a job's target: the lists, priorities and
// workers of the sets and actors. Such jobs take any target, even none or a dead one.
#include "game/sim/work/Work.h"

#include <cstdint>
#include <map>

/// A target job kind whose targets need not offer its service.
template <class TTask>
class TAnyTargetTask final : public TTask
{
public:
    using TTask::TTask;
    bool IsTargetUsable(CEntity&, uint16_t, uint32_t) override { return true; }
};

/// A gathering job whose value per worker row the test sets; it takes any target.
class CValuedGatherTask final : public CEntityTaskGather
{
public:
    using CEntityTaskGather::CEntityTaskGather;
    float GetJobValue(uint16_t, CEntity&, uint16_t workerRow) override
    {
        const auto at = values.find(workerRow);
        return at != values.end() ? at->second : 0.0f;
    }
    bool IsTargetUsable(CEntity&, uint16_t, uint32_t) override { return true; }
    std::map<uint16_t, float> values;
};
