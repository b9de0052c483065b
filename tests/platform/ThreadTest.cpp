/*
 * Tests thread starting, priorities, ids, sleeping and processor counting against what the kernel
 * itself reports. Several tests park a worker: it publishes its nice value and id in a struct on
 * the test's stack, then spins until released, so the test can inspect it while it is alive. The
 * struct must outlive the worker, so a test sets release and then waits for done or joins, or
 * leaves the thread object to be destroyed before the struct.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace
{
// Linux keeps a nice value per thread, so PRIO_PROCESS with a thread id reads that one thread and
// not the whole process.
int NiceOf(uint32_t threadId)
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
}

// A thread that reports its id and its nice value at the start, then waits to be let go.
struct CParked
{
    // 0 means not reported yet; the tests poll for a change, which works because real thread ids
    // are not 0.
    std::atomic<uint32_t> id{0};
    // 100 lies outside the nice range of -20 to 19, so a value that was never reported cannot pass
    // for a real one.
    std::atomic<int> nice{100};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
};

void Park(void* p)
{
    auto* parked = static_cast<CParked*>(p);
    // Stored before the id: a test that sees a non-zero id may then read nice at once.
    parked->nice = NiceOf(GetCurrentThreadId());
    parked->id = GetCurrentThreadId();
    while (!parked->release)
        YieldThread();
    // The last touch of the struct. Once a test sees it, the struct may go out of scope.
    parked->done = true;
}
}

TEST(Thread, StartThreadRunsDetachedAtBelowNormalAndAnswersTheThreadId)
{
    const int mainNice = NiceOf(GetCurrentThreadId());
    CParked parked;
    const uint32_t id = StartThread(Park, &parked);
    ASSERT_NE(id, 0u);
    while (parked.id == 0)
        YieldThread();
    EXPECT_EQ(parked.id.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
    // Below normal is one nice step up from the starting thread, capped at the maximum: 0 gives 1,
    // and 19 stays 19.
    EXPECT_EQ(parked.nice.load(), std::min(mainNice + 1, 19));
    parked.release = true;
    // There is no handle to join, and leaving earlier would destroy parked while the worker still
    // reads it.
    while (!parked.done)
        YieldThread();
}

TEST(Thread, CThreadStartsAtTheAskedLevelAndJoins)
{
    CParked parked;
    CThread thread;
    ASSERT_TRUE(thread.Start(Park, &parked, ThreadPriorityNormal));
    EXPECT_NE(thread.Id(), 0u); // known once Start returns
    while (parked.id == 0)
        YieldThread();
    EXPECT_EQ(parked.id.load(), thread.Id());
    EXPECT_EQ(parked.nice.load(), NiceOf(GetCurrentThreadId()));
    parked.release = true;
    thread.Join();
    // No polling is needed, since Join returns only after Park has finished.
    EXPECT_TRUE(parked.done);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(Thread, PriorityLevelsOutsideZeroToTwoChangeNothing)
{
    CParked parked;
    CThread thread;
    ASSERT_TRUE(thread.Start(Park, &parked, ThreadPriorityBelowNormal));
    const int before = NiceOf(thread.Id());
    EXPECT_EQ(before, std::min(NiceOf(GetCurrentThreadId()) + 1, 19));
    // 3 and -1 sit just outside the valid range, 100 far outside.
    for (int level : {3, -1, 100})
    {
        SetThreadPriorityLevel(thread.Id(), level);
        EXPECT_EQ(NiceOf(thread.Id()), before) << "level " << level;
    }
    // thread is declared after parked and so is destroyed first, while the flags still exist.
    parked.release = true;
}

TEST(Thread, SleepRoundsDownToWholeMilliseconds)
{
    const struct
    {
        uint64_t us;
        uint64_t ms;
    } cases[] = {{0, 0}, {999, 0}, {1000, 1}, {1999, 1}, {2000, 2}, {15000000, 15000}};
    for (const auto& c : cases)
        EXPECT_EQ(SleepMillisecondsFor(c.us), c.ms) << c.us;

    const auto start = std::chrono::steady_clock::now();
    // 20999 rounds down to 20 ms, so only that much is promised. There is no upper bound, as the
    // scheduler may wake the thread late.
    SleepMicroseconds(20999);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(Thread, CountHardwareThreadsCountsTheAffinityMaskBits)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(getpid(), sizeof(saved), &saved), 0);
    EXPECT_EQ(CountHardwareThreads(), static_cast<uint32_t>(CPU_COUNT(&saved)));

    // Two processors whose mask value (e.g. 0b110 = 6) has a logarithm that is not the count.
    int chosen[2];
    int found = 0;
    // Starts at 1 to leave out the lowest mask bit.
    for (int cpu = 1; cpu < CPU_SETSIZE && found < 2; ++cpu)
        if (CPU_ISSET(cpu, &saved))
            chosen[found++] = cpu;
    if (found < 2)
        GTEST_SKIP() << "needs two processors besides the first";
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(chosen[0], &two);
    CPU_SET(chosen[1], &two);
    ASSERT_EQ(sched_setaffinity(getpid(), sizeof(two), &two), 0);
    const uint32_t count = CountHardwareThreads();
    // Restored before the check, so that later tests get all their processors back whatever the
    // outcome.
    sched_setaffinity(getpid(), sizeof(saved), &saved);
    EXPECT_EQ(count, 2u);
}

TEST(Thread, ThreadIdsAreNonZeroAndDifferPerThread)
{
    std::atomic<uint32_t> other{0};
    CThread thread;
    ASSERT_TRUE(thread.Start([](void* p) { *static_cast<std::atomic<uint32_t>*>(p) = GetCurrentThreadId(); }, &other));
    thread.Join();
    EXPECT_NE(GetCurrentThreadId(), 0u);
    // On Linux the first thread's id equals the process id, so this holds only while the tests run
    // on the main thread.
    EXPECT_EQ(GetCurrentThreadId(), static_cast<uint32_t>(getpid())); // the main thread
    EXPECT_EQ(other.load(), thread.Id());
    EXPECT_NE(other.load(), GetCurrentThreadId());
}
