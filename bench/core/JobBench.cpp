// Empty jobs per second through the worker pool, with one worker and with the pool's usual size.
// The yardstick is a plain queue of std::function on std::thread, std::mutex and
// std::condition_variable with as many threads, which shows what job objects, their handles,
// states and the finished list cost on top of handing work to threads.
//
// Each iteration hands over a batch and waits (yielding) until all of it has run.
// Run with HOME pointed at a scratch folder: starting the pool writes a line to the log.
#include "bench/support/Pairs.h"
#include "engine/core/Job.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int batchSize = 1024;

class CEmptyJob : public CJob
{
public:
    CEmptyJob(std::atomic<int64_t>& runs, std::atomic<int64_t>* destroyed, bool releaseOnMainThread)
        : CJob(GetNullHandle(), 0, releaseOnMainThread), m_Runs(runs), m_Destroyed(destroyed)
    {
    }
    ~CEmptyJob() override
    {
        if (m_Destroyed != nullptr)
            m_Destroyed->fetch_add(1, std::memory_order_relaxed);
    }
    bool Run() override
    {
        m_Runs.fetch_add(1, std::memory_order_release);
        return true;
    }

private:
    std::atomic<int64_t>& m_Runs;
    std::atomic<int64_t>* m_Destroyed;
};

void WaitFor(const std::atomic<int64_t>& counter, int64_t target)
{
    while (counter.load(std::memory_order_acquire) < target)
        YieldThread();
}

// The pool is started with one processor more than the workers wanted (it keeps one for the main
// thread).
void StartPoolWithWorkers(int64_t workers)
{
    StartWorkerPool(static_cast<uint32_t>(workers + 1));
}

// The engine's way: a new job per piece of work, released by the main thread once finished.
void BM_WorkerPoolNewJobs(benchmark::State& state)
{
    StartPoolWithWorkers(state.range(0));
    std::atomic<int64_t> runs{0};
    std::atomic<int64_t> destroyed{0};
    int64_t target = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < batchSize; ++i)
        {
            auto* job = new CEmptyJob(runs, &destroyed, true);
            if (!job->Start())
            {
                job->Run();
                CHandle handle = job->GetHandle();
                job->Cancel();
                DeleteNode(handle);
            }
        }
        target += batchSize;
        WaitFor(runs, target);
        while (destroyed.load(std::memory_order_relaxed) < target)
            DeleteFinishedJobs();
    }
    StopWorkerPool();
    state.SetItemsProcessed(state.iterations() * batchSize);
}

// The queue alone: the same jobs started again and again, so no allocation is measured.
void BM_WorkerPoolReusedJobs(benchmark::State& state)
{
    StartPoolWithWorkers(state.range(0));
    std::atomic<int64_t> runs{0};
    std::vector<CEmptyJob*> jobs;
    for (int i = 0; i < batchSize; ++i)
        jobs.push_back(new CEmptyJob(runs, nullptr, false));
    int64_t target = 0;
    for (auto _ : state)
    {
        for (CEmptyJob* job : jobs)
            job->Start();
        target += batchSize;
        WaitFor(runs, target);
        // Run has returned, but the worker may not have stored the final state yet; a job is
        // started again only once it has.
        for (CEmptyJob* job : jobs)
            while (job->GetState() != JobDone)
                YieldThread();
    }
    for (CEmptyJob* job : jobs)
    {
        CHandle handle = job->GetHandle();
        job->Cancel();
        DeleteNode(handle);
    }
    StopWorkerPool();
    state.SetItemsProcessed(state.iterations() * batchSize);
}

// The yardstick: what one would write without the engine.
class CPlainQueue
{
public:
    explicit CPlainQueue(int64_t threads)
    {
        for (int64_t i = 0; i < threads; ++i)
            m_Threads.emplace_back([this] { Work(); });
    }
    ~CPlainQueue()
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Stop = true;
        }
        m_Wake.notify_all();
        for (std::thread& thread : m_Threads)
            thread.join();
    }
    void Push(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Tasks.push_back(std::move(task));
        }
        m_Wake.notify_one();
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;)
        {
            m_Wake.wait(lock, [this] { return m_Stop || !m_Tasks.empty(); });
            if (m_Tasks.empty())
                return;
            std::function<void()> task = std::move(m_Tasks.front());
            m_Tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<std::function<void()>> m_Tasks;
    bool m_Stop = false;
    std::vector<std::thread> m_Threads;
};

void BM_PlainThreadQueue(benchmark::State& state)
{
    std::atomic<int64_t> runs{0};
    CPlainQueue queue(state.range(0));
    int64_t target = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < batchSize; ++i)
            queue.Push([&runs] { runs.fetch_add(1, std::memory_order_release); });
        target += batchSize;
        WaitFor(runs, target);
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
}

// A job's own cost without a worker: made, cancelled and destroyed on the main thread, as the
// engine does with a job that finished. The yardstick makes and frees a heap task of the same
// payload (the plain queue's task does not allocate, so this is the part it never pays).
void BM_JobMadeAndDestroyed(benchmark::State& state)
{
    std::atomic<int64_t> runs{0};
    std::atomic<int64_t> destroyed{0};
    std::vector<CEmptyJob*> jobs(batchSize);
    for (auto _ : state)
    {
        for (CEmptyJob*& job : jobs)
            job = new CEmptyJob(runs, &destroyed, true);
        for (CEmptyJob* job : jobs)
        {
            CHandle handle = job->GetHandle();
            job->Cancel();
            DeleteNode(handle);
        }
    }
    benchmark::DoNotOptimize(destroyed.load());
    state.SetItemsProcessed(state.iterations() * batchSize);
}

void BM_PlainTaskMadeAndDestroyed(benchmark::State& state)
{
    std::atomic<int64_t> runs{0};
    std::atomic<int64_t> destroyed{0};
    std::vector<std::function<void()>*> tasks(batchSize);
    for (auto _ : state)
    {
        for (std::function<void()>*& task : tasks)
            task = new std::function<void()>([&runs, &destroyed] {
                runs.fetch_add(1, std::memory_order_release);
                destroyed.fetch_add(1, std::memory_order_relaxed);
            });
        for (std::function<void()>* task : tasks)
            delete task;
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
}

BENCHMARK(BM_JobMadeAndDestroyed);
BENCHMARK(BM_PlainTaskMadeAndDestroyed);
QOR_BENCH_PAIR("Job made and destroyed", "BM_JobMadeAndDestroyed", "BM_PlainTaskMadeAndDestroyed", qor_bench::kNoAim);

// One worker, and the pool's usual size for this machine.
void WorkerCounts(benchmark::internal::Benchmark* benchmark)
{
    const int64_t usual = std::max<int64_t>(1, static_cast<int64_t>(CountHardwareThreads()) - 1);
    benchmark->ArgName("workers")->Arg(1);
    if (usual != 1)
        benchmark->Arg(usual);
    benchmark->UseRealTime();
}

BENCHMARK(BM_WorkerPoolNewJobs)->Apply(WorkerCounts);
BENCHMARK(BM_WorkerPoolReusedJobs)->Apply(WorkerCounts);
BENCHMARK(BM_PlainThreadQueue)->Apply(WorkerCounts);
// New jobs through a one-worker pool against the plain thread and queue: within 2x.
QOR_BENCH_PAIR("Worker pool, new jobs, one worker", "BM_WorkerPoolNewJobs/workers:1/real_time",
               "BM_PlainThreadQueue/workers:1/real_time", 2.0);
QOR_BENCH_PAIR("Worker pool, reused jobs, one worker", "BM_WorkerPoolReusedJobs/workers:1/real_time",
               "BM_PlainThreadQueue/workers:1/real_time", qor_bench::kNoAim);
}
