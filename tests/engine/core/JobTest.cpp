#include "engine/core/Job.h"

#include <gtest/gtest.h>

// Thread priorities are nice values per thread on Linux; the platform layer has no reader for
// them, so the priority test reads the worker's own value directly.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Waits for a condition that another thread brings about; the bound only keeps a broken pool
// from hanging the run.
template <class Condition>
bool WaitUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        YieldThread();
    }
    return true;
}

// Holds the one worker inside a job until the test lets it go, so that the queue behind it
// stays put while the test looks at it.
struct CGate
{
    std::atomic<bool> open{false};
    bool Pass() const { return WaitUntil([this] { return open.load(); }); }
};

// The log of what the jobs did, shared by the workers and the test.
struct CJournal
{
    std::mutex mutex;
    std::vector<std::string> entries;
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> Read()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return entries;
    }
};

// A job that counts its runs and its destruction, for tests that start many at once.
struct CCountingJob : CJob
{
    CCountingJob(std::atomic<int>& runs, std::atomic<int>& destroyed)
        : CJob(GetNullHandle(), 0, true), m_Runs(runs), m_Destroyed(destroyed)
    {
    }
    ~CCountingJob() override { m_Destroyed.fetch_add(1); }
    bool Run() override
    {
        m_Runs.fetch_add(1);
        return true;
    }
    std::atomic<int>& m_Runs;
    std::atomic<int>& m_Destroyed;
};

class CTestJob : public CJob
{
public:
    CTestJob(std::function<bool()> body, int32_t priority = 0, bool releaseOnMainThread = false,
             const CHandle& owner = GetNullHandle(), std::atomic<uint32_t>* destroyedOn = nullptr)
        : CJob(owner, priority, releaseOnMainThread), m_Body(std::move(body)), m_DestroyedOn(destroyedOn)
    {
    }
    ~CTestJob() override
    {
        if (m_DestroyedOn != nullptr)
            m_DestroyedOn->store(GetCurrentThreadId());
    }
    bool Run() override
    {
        m_Runs.fetch_add(1);
        return m_Body ? m_Body() : true;
    }
    int Runs() const { return m_Runs.load(); }

private:
    std::function<bool()> m_Body;
    std::atomic<uint32_t>* m_DestroyedOn;
    std::atomic<int> m_Runs{0};
};

// A job carrying a payload of the given size, for jobs of other sizes than CTestJob.
template <size_t PayloadBytes>
class CPaddedJob : public CTestJob
{
public:
    explicit CPaddedJob(std::function<bool()> body) : CTestJob(std::move(body)) { m_Payload[0] = 1; }

private:
    char m_Payload[PayloadBytes];
};

struct alignas(64) CAlignedJob : CTestJob
{
    using CTestJob::CTestJob;
};

// How an owner that keeps its job destroys it.
void DestroyJob(CJob* job)
{
    CHandle handle = job->GetHandle();
    job->Cancel();
    DeleteNode(handle);
}

// An object that can own jobs, standing in for a node.
class COwner : public CObject
{
public:
    COwner() { CreateHandle(); }
};

class JobTest : public testing::Test
{
protected:
    void TearDown() override { StopWorkerPool(); }

    // One worker: the order in which jobs are taken is then the order in which they run.
    static void StartOneWorker()
    {
        StartWorkerPool(2);
        ASSERT_EQ(GetWorkerPool().GetStartedCount(), 1);
    }
};

TEST_F(JobTest, WorkerCountIsOneFewerThanHardwareThreadsButAtLeastOne)
{
    struct Case
    {
        uint32_t hardwareThreads;
        int32_t workers;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{4, 3}, Case{8, 7}})
    {
        StartWorkerPool(c.hardwareThreads);
        EXPECT_EQ(GetWorkerPool().GetStartedCount(), c.workers) << c.hardwareThreads;
        EXPECT_EQ(GetWorkerPool().GetHardwareThreadCount(), c.hardwareThreads);
        StopWorkerPool();
        EXPECT_EQ(GetWorkerPool().GetStartedCount(), 0);
    }
}

TEST_F(JobTest, DefaultPoolCountsTheProcessorsOfTheAffinityMask)
{
    StartWorkerPool();
    const uint32_t processors = CountHardwareThreads();
    EXPECT_EQ(GetWorkerPool().GetHardwareThreadCount(), processors);
    EXPECT_EQ(GetWorkerPool().GetStartedCount(), processors >= 2 ? static_cast<int32_t>(processors - 1) : 1);
}

TEST_F(JobTest, StartingARunningPoolAgainIsRefused)
{
    StartWorkerPool(3);
    EXPECT_FALSE(GetWorkerPool().Start(4));
    EXPECT_EQ(GetWorkerPool().GetStartedCount(), 2);
}

TEST_F(JobTest, StartBeforeAnyWorkerIsRefusedAndTheCallerRunsTheJob)
{
    std::atomic<uint32_t> destroyedOn{0};
    auto* job = new CTestJob(nullptr, 0, true, GetNullHandle(), &destroyedOn);
    EXPECT_FALSE(job->Start());
    EXPECT_EQ(job->GetState(), JobIdle);
    EXPECT_EQ(GetWorkerPool().GetQueuedCount(), 0u);

    // What a refused caller does: run it here, cancel, destroy.
    EXPECT_TRUE(job->Run());
    DestroyJob(job);
    EXPECT_EQ(destroyedOn.load(), GetCurrentThreadId());
}

TEST_F(JobTest, StartAfterTheWorkersStoppedIsRefused)
{
    StartWorkerPool(2);
    StopWorkerPool();
    auto* job = new CTestJob(nullptr);
    EXPECT_FALSE(job->Start());
    DestroyJob(job);
}

TEST_F(JobTest, JobsRunInTheOrderTheyWereStarted)
{
    StartOneWorker();
    CGate gate;
    CJournal journal;
    auto* blocker = new CTestJob([&] { return gate.Pass(); });
    ASSERT_TRUE(blocker->Start());
    ASSERT_TRUE(WaitUntil([&] { return blocker->GetState() == JobRunning; }));

    std::vector<CTestJob*> jobs;
    for (const char* name : {"A", "B", "C"})
    {
        jobs.push_back(new CTestJob([&journal, name] {
            journal.Add(name);
            return true;
        }));
        ASSERT_TRUE(jobs.back()->Start());
        EXPECT_EQ(jobs.back()->GetState(), JobQueued);
    }
    gate.open = true;
    for (CTestJob* job : jobs)
        ASSERT_TRUE(WaitUntil([job] { return job->GetState() == JobDone; }));
    EXPECT_EQ(journal.Read(), (std::vector<std::string>{"A", "B", "C"}));

    for (CTestJob* job : jobs)
        DestroyJob(job);
    DestroyJob(blocker);
}

TEST_F(JobTest, MoreJobsThanAFrameUsuallyStartsKeepTheirOrderBehindABusyWorker)
{
    // Thousands of starts in a row behind a blocked worker, more than fit where starts wait for
    // a worker to pick them up, and some cancelled near both ends: the rest still run once
    // each, in start order.
    StartOneWorker();
    CGate gate;
    auto* blocker = new CTestJob([&] { return gate.Pass(); });
    ASSERT_TRUE(blocker->Start());
    ASSERT_TRUE(WaitUntil([&] { return blocker->GetState() == JobRunning; }));

    constexpr int count = 10000;
    const auto cancelled = [](int i) { return i % 7 == 3 && (i < 100 || i >= count - 100); };
    int cancelledCount = 0;
    std::atomic<int> next{0};
    std::atomic<int> outOfOrder{-1};
    std::vector<CTestJob*> jobs;
    for (int i = 0; i < count; ++i)
    {
        jobs.push_back(new CTestJob([&next, &outOfOrder, &cancelled, i] {
            int expected = next.load();
            while (cancelled(expected))
                ++expected;
            if (i != expected && outOfOrder.load() < 0)
                outOfOrder = i;
            next = i + 1;
            return true;
        }));
        ASSERT_TRUE(jobs.back()->Start());
        if (cancelled(i))
        {
            jobs.back()->Cancel();
            ++cancelledCount;
        }
    }
    EXPECT_EQ(GetWorkerPool().GetQueuedCount(), static_cast<size_t>(count - cancelledCount));
    gate.open = true;
    ASSERT_TRUE(WaitUntil([&] { return GetWorkerPool().GetQueuedCount() == 0; }));
    for (int i = 0; i < count; ++i)
    {
        if (!cancelled(i))
        {
            ASSERT_TRUE(WaitUntil([&] { return jobs[i]->GetState() == JobDone; })) << i;
        }
        EXPECT_EQ(jobs[i]->Runs(), cancelled(i) ? 0 : 1) << i;
    }
    EXPECT_EQ(outOfOrder.load(), -1);
    for (CTestJob* job : jobs)
        DestroyJob(job);
    DestroyJob(blocker);
}

TEST_F(JobTest, CancellingAQueuedJobRemovesItWithoutRunningIt)
{
    StartOneWorker();
    CGate gate;
    auto* blocker = new CTestJob([&] { return gate.Pass(); });
    ASSERT_TRUE(blocker->Start());
    ASSERT_TRUE(WaitUntil([&] { return blocker->GetState() == JobRunning; }));

    auto* cancelled = new CTestJob(nullptr);
    auto* kept = new CTestJob(nullptr);
    ASSERT_TRUE(cancelled->Start());
    ASSERT_TRUE(kept->Start());
    ASSERT_EQ(GetWorkerPool().GetQueuedCount(), 2u);
    cancelled->Cancel();
    EXPECT_EQ(cancelled->GetState(), JobQueued);
    EXPECT_EQ(GetWorkerPool().GetQueuedCount(), 1u);

    gate.open = true;
    ASSERT_TRUE(WaitUntil([&] { return kept->GetState() == JobDone; }));
    EXPECT_EQ(cancelled->Runs(), 0);
    EXPECT_EQ(cancelled->GetState(), JobQueued);
    EXPECT_EQ(kept->Runs(), 1);

    // No worker holds it any more: destroying it must not wait for one.
    DestroyJob(cancelled);
    DestroyJob(kept);
    DestroyJob(blocker);
}

TEST_F(JobTest, AJobCancelledInTheQueueCanBeStartedAgain)
{
    StartOneWorker();
    CGate gate;
    auto* blocker = new CTestJob([&] { return gate.Pass(); });
    ASSERT_TRUE(blocker->Start());
    ASSERT_TRUE(WaitUntil([&] { return blocker->GetState() == JobRunning; }));
    auto* job = new CTestJob(nullptr);
    ASSERT_TRUE(job->Start());
    job->Cancel();
    ASSERT_TRUE(job->Start());
    EXPECT_EQ(GetWorkerPool().GetQueuedCount(), 1u);

    gate.open = true;
    ASSERT_TRUE(WaitUntil([&] { return job->GetState() == JobDone; }));
    EXPECT_EQ(job->Runs(), 1);
    DestroyJob(job);
    DestroyJob(blocker);
}

TEST_F(JobTest, TheQueueKeepsStartOrderThroughGrowthCancelsAndRestarts)
{
    StartOneWorker();
    CJournal journal;
    auto makeJob = [&journal](int number) {
        return new CTestJob([&journal, number] {
            journal.Add(std::to_string(number));
            return true;
        });
    };
    // A few jobs run first, so that the queue's front has moved on when it grows several times
    // behind the blocked worker.
    for (int i = 0; i < 5; ++i)
    {
        auto* job = new CTestJob(nullptr);
        ASSERT_TRUE(job->Start());
        ASSERT_TRUE(WaitUntil([job] { return job->GetState() == JobDone; }));
        DestroyJob(job);
    }
    CGate gate;
    auto* blocker = new CTestJob([&] { return gate.Pass(); });
    ASSERT_TRUE(blocker->Start());
    ASSERT_TRUE(WaitUntil([&] { return blocker->GetState() == JobRunning; }));

    constexpr int count = 100;
    std::vector<CTestJob*> jobs;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i)
    {
        jobs.push_back(makeJob(i));
        ASSERT_TRUE(jobs.back()->Start());
        // Cancelling the entries already queued while the queue grows finds each by its number.
        if (i % 7 == 3)
            jobs[static_cast<size_t>(i / 2)]->Cancel();
    }
    jobs.front()->Cancel();
    jobs.back()->Cancel();
    // Started again after its cancel, a job runs in its new place at the back.
    jobs[50]->Cancel();
    ASSERT_TRUE(jobs[50]->Start());
    std::vector<bool> cancelled(count, false);
    for (int i = 0; i < count; ++i)
        if (i % 7 == 3)
            cancelled[static_cast<size_t>(i / 2)] = true;
    cancelled.front() = true;
    cancelled.back() = true;
    cancelled[50] = false;
    for (int i = 0; i < count; ++i)
        if (!cancelled[static_cast<size_t>(i)] && i != 50)
            expected.push_back(std::to_string(i));
    expected.push_back("50");
    EXPECT_EQ(GetWorkerPool().GetQueuedCount(), expected.size());

    gate.open = true;
    ASSERT_TRUE(WaitUntil([&] { return jobs[50]->GetState() == JobDone; }));
    EXPECT_EQ(journal.Read(), expected);
    for (int i = 0; i < count; ++i)
    {
        CTestJob* job = jobs[static_cast<size_t>(i)];
        EXPECT_EQ(job->Runs(), cancelled[static_cast<size_t>(i)] ? 0 : 1) << i;
        EXPECT_EQ(job->GetState(), cancelled[static_cast<size_t>(i)] ? JobQueued : JobDone) << i;
        DestroyJob(job);
    }
    DestroyJob(blocker);
}

TEST_F(JobTest, AJobDestroyedAfterItsCancelLeavesNothingForTheNextJobToMeet)
{
    // The next job of the same kind is usually made in the destroyed one's memory: the emptied
    // queue entry must neither run it nor stand in for it.
    StartOneWorker();
    CGate gate;
    auto* blocker = new CTestJob([&] { return gate.Pass(); });
    ASSERT_TRUE(blocker->Start());
    ASSERT_TRUE(WaitUntil([&] { return blocker->GetState() == JobRunning; }));
    auto* first = new CTestJob(nullptr);
    ASSERT_TRUE(first->Start());
    DestroyJob(first); // cancels it in the queue
    auto* second = new CTestJob(nullptr);
    EXPECT_EQ(second->GetState(), JobIdle);
    ASSERT_TRUE(second->Start());
    EXPECT_EQ(GetWorkerPool().GetQueuedCount(), 1u);
    second->Cancel();
    EXPECT_EQ(GetWorkerPool().GetQueuedCount(), 0u);
    ASSERT_TRUE(second->Start());

    gate.open = true;
    ASSERT_TRUE(WaitUntil([&] { return second->GetState() == JobDone; }));
    EXPECT_EQ(second->Runs(), 1);
    DestroyJob(second);
    DestroyJob(blocker);
}

TEST_F(JobTest, JobsOfAnySizeAreMadeAndDestroyedOnAnyThread)
{
    // Small jobs reuse the memory of destroyed ones on the thread that destroyed them; large and
    // over-aligned ones do not. A thread that ends gives back what it kept, which the leak check
    // verifies.
    StartOneWorker();
    auto makeAndDestroy = [] {
        std::atomic<int> runs{0};
        std::vector<CJob*> jobs;
        for (int round = 0; round < 3; ++round)
        {
            for (int i = 0; i < 300; ++i)
            {
                std::function<bool()> body = [&runs] {
                    runs.fetch_add(1);
                    return true;
                };
                if (i % 4 == 0)
                    jobs.push_back(new CTestJob(body));
                else if (i % 4 == 1)
                    jobs.push_back(new CPaddedJob<200>(body));
                else if (i % 4 == 2)
                    jobs.push_back(new CPaddedJob<4000>(body));
                else
                {
                    jobs.push_back(new CAlignedJob(body));
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(jobs.back()) % alignof(CAlignedJob), 0u);
                }
                EXPECT_TRUE(jobs.back()->Start());
            }
            for (CJob* job : jobs)
            {
                EXPECT_TRUE(WaitUntil([job] { return job->GetState() == JobDone; }));
                DestroyJob(job);
            }
            jobs.clear();
        }
        return runs.load();
    };
    EXPECT_EQ(makeAndDestroy(), 900);
    int runsOnOtherThread = 0;
    std::thread([&] { runsOnOtherThread = makeAndDestroy(); }).join();
    EXPECT_EQ(runsOnOtherThread, 900);
}

TEST_F(JobTest, CancellingARunningJobWaitsUntilItsRunReturns)
{
    StartOneWorker();
    CGate gate;
    std::atomic<bool> returned{false};
    auto* job = new CTestJob([&] {
        const bool passed = gate.Pass();
        returned = true;
        return passed;
    });
    ASSERT_TRUE(job->Start());
    ASSERT_TRUE(WaitUntil([&] { return job->GetState() == JobRunning; }));

    // Cancel blocks this thread, so another one opens the gate once Cancel has marked the job.
    std::thread opener([&] {
        if (WaitUntil([&] { return job->GetState() == JobCancelRequested; }))
            gate.open = true;
    });
    job->Cancel();
    opener.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(job->GetState(), JobDone);
    EXPECT_EQ(job->Runs(), 1);
    DestroyJob(job);
}

TEST_F(JobTest, ResultsAreReadFromTheState)
{
    StartWorkerPool(3);
    auto* succeeding = new CTestJob([] { return true; });
    auto* failing = new CTestJob([] { return false; });
    ASSERT_TRUE(succeeding->Start());
    ASSERT_TRUE(failing->Start());
    EXPECT_TRUE(WaitUntil([&] { return succeeding->GetState() == JobDone; }));
    EXPECT_TRUE(WaitUntil([&] { return failing->GetState() == JobFailed; }));
    DestroyJob(succeeding);
    DestroyJob(failing);
}

TEST_F(JobTest, CancellingAFinishedJobMarksItAndItCanBeStartedAgain)
{
    StartOneWorker();
    for (const bool result : {true, false})
    {
        auto* job = new CTestJob([result] { return result; });
        ASSERT_TRUE(job->Start());
        ASSERT_TRUE(WaitUntil([&] { return job->GetState() == (result ? JobDone : JobFailed); }));
        job->Cancel();
        EXPECT_EQ(job->GetState(), JobCancelRequested);
        job->Cancel();
        EXPECT_EQ(job->GetState(), JobCancelRequested);
        ASSERT_TRUE(job->Start());
        EXPECT_TRUE(WaitUntil([&] { return job->GetState() == (result ? JobDone : JobFailed); }));
        EXPECT_EQ(job->Runs(), 2);
        DestroyJob(job);
    }
}

TEST_F(JobTest, AJobQueuedRightAfterAnotherFinishedIsNotLeftWaiting)
{
    // Each job is started only once the previous one is done, so the one worker is always
    // between its last look at the queue and its sleep, or asleep, when the next one arrives.
    StartOneWorker();
    for (int i = 0; i < 2000; ++i)
    {
        auto* job = new CTestJob(nullptr);
        ASSERT_TRUE(job->Start());
        ASSERT_TRUE(WaitUntil([job] { return job->GetState() == JobDone; })) << i;
        DestroyJob(job);
    }
}

TEST_F(JobTest, JobsStartedTogetherWakeAsManySleepingWorkers)
{
    // Every worker is asleep when the jobs arrive, and each job holds its worker until all of
    // them run at once: a start that wakes nobody while another worker is still waking up
    // leaves a job waiting behind a worker that never comes free.
    constexpr int workers = 3;
    StartWorkerPool(workers + 1);
    ASSERT_EQ(GetWorkerPool().GetStartedCount(), workers);
    for (int round = 0; round < 20; ++round)
    {
        // Give the workers time to park after the previous round.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::atomic<int> running{0};
        std::vector<CTestJob*> jobs;
        for (int i = 0; i < workers; ++i)
        {
            jobs.push_back(new CTestJob([&running] {
                running.fetch_add(1);
                return WaitUntil([&running] { return running.load() == workers; });
            }));
            ASSERT_TRUE(jobs.back()->Start());
        }
        for (CTestJob* job : jobs)
        {
            EXPECT_TRUE(WaitUntil([job] { return job->GetState() == JobDone; })) << "round " << round;
            DestroyJob(job);
        }
        if (HasFailure())
            return;
    }
}

TEST_F(JobTest, JobsStartedFromManyThreadsRunOnceEach)
{
    // Starters and workers meet at the pool's lock all the time, and the workers keep running
    // dry and parking; every job still runs exactly once and is released on the main thread.
    StartWorkerPool(4);
    constexpr int starters = 4;
    constexpr int perStarter = 500;
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < starters; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < perStarter; ++i)
            {
                if ((new CCountingJob(runs, destroyed))->Start())
                    continue;
                ADD_FAILURE() << "start refused";
                return;
            }
        });
    // The main thread releases finished jobs while they are still being started.
    EXPECT_TRUE(WaitUntil([&] {
        DeleteFinishedJobs();
        return destroyed.load() == starters * perStarter;
    }));
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(runs.load(), starters * perStarter);
    EXPECT_EQ(GetWorkerPool().GetQueuedCount(), 0u);
}

TEST_F(JobTest, AJobWhoseStartWasAcceptedRunsEvenWhenTheWorkersStopMeanwhile)
{
    // Starts race with the stop: each one is either refused, and its thread runs the job, or
    // accepted, and then a worker runs it before the pool is down. None is left behind.
    StartWorkerPool(3);
    constexpr int starters = 3;
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < starters; ++t)
        threads.emplace_back([&] {
            for (;;)
            {
                auto* job = new CCountingJob(runs, destroyed);
                if (job->Start())
                {
                    accepted.fetch_add(1);
                    continue;
                }
                refused.fetch_add(1);
                job->Run();
                DestroyJob(job);
                return;
            }
        });
    ASSERT_TRUE(WaitUntil([&] { return accepted.load() > 1000; }));
    StopWorkerPool();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(refused.load(), starters);
    EXPECT_EQ(runs.load(), accepted.load() + refused.load());
    EXPECT_EQ(destroyed.load(), accepted.load() + refused.load());
    EXPECT_EQ(GetWorkerPool().GetQueuedCount(), 0u);
}

TEST_F(JobTest, EveryQueuedJobRunsBeforeTheWorkersStop)
{
    StartOneWorker();
    CGate gate;
    auto* blocker = new CTestJob([&] { return gate.Pass(); });
    ASSERT_TRUE(blocker->Start());
    ASSERT_TRUE(WaitUntil([&] { return blocker->GetState() == JobRunning; }));

    constexpr int count = 20;
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE((new CCountingJob(runs, destroyed))->Start());

    // The gate opens only once the stop is under way, so the queue is full when it begins.
    std::thread opener([&] {
        if (WaitUntil([] { return GetWorkerPool().IsStopping(); }))
            gate.open = true;
    });
    StopWorkerPool();
    opener.join();
    EXPECT_EQ(runs.load(), count);
    EXPECT_EQ(destroyed.load(), count); // the finished jobs are released by the stop
    EXPECT_EQ(GetWorkerPool().GetQueuedCount(), 0u);
    EXPECT_EQ(GetWorkerPool().GetFinishedCount(), 0u);
    EXPECT_EQ(blocker->GetState(), JobDone);
    DestroyJob(blocker);
}

TEST_F(JobTest, FinishedJobsAreReleasedOnTheMainThread)
{
    StartOneWorker();
    std::atomic<uint32_t> destroyedOn{0};
    std::atomic<uint32_t> ranOn{0};
    auto* job = new CTestJob(
        [&] {
            ranOn = GetCurrentThreadId();
            return true;
        },
        0, true, GetNullHandle(), &destroyedOn);
    CHandle held = job->GetHandle();
    ASSERT_TRUE(job->Start());
    ASSERT_TRUE(WaitUntil([&] { return job->GetState() == JobDone; }));

    EXPECT_EQ(GetWorkerPool().GetFinishedCount(), 1u);
    EXPECT_TRUE(held.IsAlive()); // finished, but kept until the main thread releases it
    EXPECT_NE(ranOn.load(), GetCurrentThreadId());

    DeleteFinishedJobs();
    EXPECT_EQ(destroyedOn.load(), GetCurrentThreadId());
    EXPECT_FALSE(held.IsAlive());
    EXPECT_EQ(GetWorkerPool().GetFinishedCount(), 0u);
}

TEST_F(JobTest, AFinishedJobReleasedWhileOthersAreReleasedIsReleasedOnce)
{
    // A finished job whose destructor releases the jobs finished since, as a job that starts
    // more work from its teardown would: every job goes exactly once, on this thread.
    StartOneWorker();
    std::atomic<int> destroyed{0};
    std::atomic<uint32_t> lateDestroyedOn{0};
    struct CReleasingJob : CTestJob
    {
        CReleasingJob(std::atomic<int>& destroyed, std::atomic<uint32_t>& lateDestroyedOn)
            : CTestJob(nullptr, 0, true), m_Destroyed(destroyed), m_LateDestroyedOn(lateDestroyedOn)
        {
        }
        ~CReleasingJob() override
        {
            m_Destroyed.fetch_add(1);
            auto* late = new CTestJob(nullptr, 0, true, GetNullHandle(), &m_LateDestroyedOn);
            CHandle held = late->GetHandle();
            if (late->Start() && WaitUntil([&] { return GetWorkerPool().GetFinishedCount() == 1; }))
                DeleteFinishedJobs();
            EXPECT_FALSE(held.IsAlive());
        }
        std::atomic<int>& m_Destroyed;
        std::atomic<uint32_t>& m_LateDestroyedOn;
    };
    auto* releasing = new CReleasingJob(destroyed, lateDestroyedOn);
    auto* plain = new CTestJob(nullptr, 0, true);
    CHandle heldPlain = plain->GetHandle();
    ASSERT_TRUE(releasing->Start());
    ASSERT_TRUE(plain->Start());
    ASSERT_TRUE(WaitUntil([] { return GetWorkerPool().GetFinishedCount() == 2; }));

    DeleteFinishedJobs();
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(lateDestroyedOn.load(), GetCurrentThreadId());
    EXPECT_FALSE(heldPlain.IsAlive());
    EXPECT_EQ(GetWorkerPool().GetFinishedCount(), 0u);
    DeleteFinishedJobs();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(JobTest, AJobWhoseOwnerDiesWhileItRunsSeesAnEmptyHandle)
{
    StartOneWorker();
    CHandle owner = (new COwner)->GetHandle();
    CGate gate;
    std::atomic<int> aliveAtStart{-1};
    std::atomic<int> aliveAfterDelete{-1};
    CTestJob* job = nullptr;
    job = new CTestJob(
        [&] {
            aliveAtStart = job->GetOwner().IsAlive();
            const bool passed = gate.Pass();
            aliveAfterDelete = job->GetOwner().IsAlive();
            return passed;
        },
        0, false, owner);
    ASSERT_TRUE(job->Start());
    ASSERT_TRUE(WaitUntil([&] { return aliveAtStart.load() != -1; }));

    CHandle doomed = owner;
    DeleteNode(doomed);
    EXPECT_FALSE(owner.IsAlive());
    gate.open = true;
    ASSERT_TRUE(WaitUntil([&] { return job->GetState() == JobDone; }));
    EXPECT_EQ(aliveAtStart.load(), 1);
    EXPECT_EQ(aliveAfterDelete.load(), 0);

    DestroyJob(job);
    // The job released its reference; ours is the last one and frees the block.
    EXPECT_EQ(owner.Block()->count.load(), 1u);
}

TEST_F(JobTest, APriorityTwoJobRunsAboveNormalAndTheWorkerReturnsToBelowNormal)
{
    StartOneWorker();
    auto niceOfThisThread = [] {
        return getpriority(PRIO_PROCESS, 0); // on Linux the calling thread's own value
    };
    std::atomic<int> before{100}, during{100}, after{100};
    auto* low = new CTestJob([&] {
        before = niceOfThisThread();
        return true;
    });
    auto* high = new CTestJob(
        [&] {
            during = niceOfThisThread();
            return true;
        },
        2);
    auto* lowAgain = new CTestJob([&] {
        after = niceOfThisThread();
        return true;
    });
    for (CTestJob* job : {low, high, lowAgain})
        ASSERT_TRUE(job->Start());
    ASSERT_TRUE(WaitUntil([&] { return lowAgain->GetState() == JobDone; }));
    for (CTestJob* job : {low, high, lowAgain})
        EXPECT_EQ(job->GetState(), JobDone);

    EXPECT_EQ(after.load(), before.load());
    // Raising a priority needs privileges that a test run may lack; the request is then dropped.
    if (geteuid() == 0)
        EXPECT_EQ(during.load(), before.load() - 2);
    else
        EXPECT_LE(during.load(), before.load());

    for (CTestJob* job : {low, high, lowAgain})
        DestroyJob(job);
}

TEST_F(JobTest, SyncHandleLocksReentrantly)
{
    auto* job = new CTestJob(nullptr);
    auto* block = static_cast<CSyncHandle*>(job->GetHandleBlock());
    EXPECT_FALSE(block->IsLockedByCurrentThread());
    block->Lock();
    block->Lock();
    EXPECT_TRUE(block->IsLockedByCurrentThread());
    EXPECT_EQ(block->GetLockCount(), 2);
    bool otherSawItLocked = false;
    std::thread([&] { otherSawItLocked = !block->IsLockedByCurrentThread(); }).join();
    EXPECT_TRUE(otherSawItLocked);
    block->Unlock();
    block->Unlock();
    EXPECT_FALSE(block->IsLockedByCurrentThread());
    EXPECT_EQ(block->GetLockCount(), 0);
    DestroyJob(job);
}

TEST_F(JobTest, SyncHandleWaitReleasesTheLockWhileAsleep)
{
    auto* job = new CTestJob(nullptr);
    auto* block = static_cast<CSyncHandle*>(job->GetHandleBlock());
    bool ready = false;
    std::thread other([&] {
        block->Lock();
        ready = true;
        block->WakeAll();
        block->Unlock();
    });
    block->Lock();
    while (!ready)
        block->Wait(); // the other thread can only set the flag if Wait let the lock go
    block->Unlock();
    other.join();
    EXPECT_TRUE(ready);
    DestroyJob(job);
}
}
