// Loops split over the worker pool: every entry once, whatever the pool is doing.
#include "engine/core/JobRanges.h"

#include "engine/core/Job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace
{
class JobRangesTest : public testing::Test
{
protected:
    void TearDown() override { StopWorkerPool(); }

    /// Counts the visits of each entry and the threads that made them.
    struct CVisits
    {
        explicit CVisits(uint32_t count) : hits(count) {}
        std::vector<std::atomic<uint32_t>> hits;
        std::atomic<uint32_t> calls{0};
        std::atomic<uint32_t> offCaller{0};
        uint32_t caller = GetCurrentThreadId();

        void Visit(uint32_t first, uint32_t last)
        {
            ++calls;
            if (GetCurrentThreadId() != caller)
                ++offCaller;
            for (uint32_t i = first; i < last; ++i)
                ++hits[i];
        }
        bool EachOnce() const
        {
            for (const auto& h : hits)
                if (h.load() != 1)
                    return false;
            return true;
        }
    };
};

/// Holds a worker until the test lets it go.
class CBlockingJob : public CJob
{
public:
    explicit CBlockingJob(std::atomic<bool>& open) : CJob(CHandle(), ThreadPriorityBelowNormal, false), m_Open(open) {}
    bool Run() override
    {
        m_Running = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_Open.load() && std::chrono::steady_clock::now() < deadline)
            YieldThread();
        return true;
    }
    std::atomic<bool> m_Running{false};

private:
    std::atomic<bool>& m_Open;
};
} // namespace

TEST_F(JobRangesTest, EveryEntryIsVisitedOnceAndSmallLoopsStayOnTheCaller)
{
    struct SCase
    {
        bool pool;
        uint32_t count;
        uint32_t minPerRange;
        uint32_t calls; // 0: not checked (the split is the pool's)
    };
    const SCase cases[] = {
        {false, 10000, 100, 1}, // no workers: one call on the caller
        {true, 0, 100, 0},      // nothing to do: no call at all
        {true, 199, 100, 1},    // under two ranges' worth
        {true, 10001, 100, 4},  // three workers and the caller, the remainder spread
        {true, 350, 100, 3},    // fewer ranges than threads when the ranges would be small
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.count << " entries, pool " << c.pool);
        if (c.pool)
            StartWorkerPool(4);
        CVisits visits(c.count);
        RunRanges(c.count, c.minPerRange, [&](uint32_t first, uint32_t last) { visits.Visit(first, last); });
        EXPECT_TRUE(visits.EachOnce());
        EXPECT_EQ(visits.calls.load(), c.count == 0 ? 0u : c.calls);
        if (c.calls == 1)
        {
            EXPECT_EQ(visits.offCaller.load(), 0u);
        }
        StopWorkerPool();
    }
}

TEST_F(JobRangesTest, ABusyPoolDoesNotHoldTheLoopUp)
{
    // The only worker is held by a long job: the loop's other range waits in the queue, and the
    // caller takes it back instead of waiting for the worker.
    StartWorkerPool(2);
    std::atomic<bool> open{false};
    auto* blocker = new CBlockingJob(open);
    ASSERT_TRUE(blocker->Start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!blocker->m_Running.load() && std::chrono::steady_clock::now() < deadline)
        YieldThread();
    ASSERT_TRUE(blocker->m_Running.load());
    CVisits visits(1000);
    RunRanges(1000, 10, [&](uint32_t first, uint32_t last) { visits.Visit(first, last); });
    EXPECT_TRUE(visits.EachOnce());
    EXPECT_EQ(visits.calls.load(), 2u);
    EXPECT_EQ(visits.offCaller.load(), 0u);
    EXPECT_FALSE(open.load()) << "the loop ended while the worker was still held";
    open = true;
    blocker->Cancel();
    CHandle handle = blocker->GetHandle();
    DeleteNode(handle);
}
