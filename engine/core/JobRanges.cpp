#include "engine/core/JobRanges.h"

#include "engine/core/Job.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace
{
/// One range of the loop as a job. Whether the range ran is its own flag rather than the job's
/// state: a job cancelled after a worker took it from the queue ends failed without running.
class CRangeJob : public CJob
{
public:
    CRangeJob(const std::function<void(uint32_t, uint32_t)>& body, uint32_t first, uint32_t last)
        : CJob(CHandle(), ThreadPriorityBelowNormal, false), m_Body(body), m_First(first), m_Last(last)
    {}

    bool Run() override
    {
        RunOnce();
        return true;
    }

    /// Runs the range unless it already ran.
    void RunOnce()
    {
        if (m_Claimed.exchange(true, std::memory_order_acq_rel))
            return;
        m_Body(m_First, m_Last);
    }

private:
    const std::function<void(uint32_t, uint32_t)>& m_Body;
    uint32_t m_First;
    uint32_t m_Last;
    std::atomic<bool> m_Claimed{false};
};
} // namespace

void RunRanges(uint32_t count, uint32_t minPerRange, const std::function<void(uint32_t, uint32_t)>& body)
{
    const int32_t workers = GetWorkerPool().GetStartedCount();
    const uint32_t byCount = count / std::max(minPerRange, 1u);
    const uint32_t ranges = std::min(byCount, static_cast<uint32_t>(std::max(workers, 0)) + 1);
    if (ranges <= 1)
    {
        if (count > 0)
            body(0, count);
        return;
    }
    const uint32_t step = count / ranges;
    const uint32_t extra = count % ranges;
    // Range r holds step entries, one more for the first `extra` ranges.
    auto bounds = [&](uint32_t r, uint32_t& first, uint32_t& last) {
        first = r * step + std::min(r, extra);
        last = first + step + (r < extra ? 1 : 0);
    };
    std::vector<CRangeJob*> jobs;
    jobs.reserve(ranges - 1);
    for (uint32_t r = 1; r < ranges; ++r)
    {
        uint32_t first = 0, last = 0;
        bounds(r, first, last);
        jobs.push_back(new CRangeJob(body, first, last));
        if (!jobs.back()->Start())
            jobs.back()->RunOnce();
    }
    uint32_t first = 0, last = 0;
    bounds(0, first, last);
    body(first, last);
    // The latest ranges are the likeliest still to wait in the queue: take those back first.
    // Cancel waits for a range a worker is running; afterwards the job is the caller's alone.
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job)
    {
        (*job)->Cancel();
        (*job)->RunOnce();
        CHandle handle = (*job)->GetHandle();
        DeleteNode(handle);
    }
}
