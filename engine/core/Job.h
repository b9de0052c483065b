#pragma once
// Background work: jobs and the pool of worker threads that runs them. Only CJob::Run executes
// on a worker; results come back through events and through the owner polling the job's state.
#include "engine/core/Object.h"
#include "platform/Lock.h"
#include "platform/Park.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

class CWorkerPool;

/// Job states; owners poll them: queued or running means busy, done means the result is ready,
/// anything else means there is no result.
enum : int32_t
{
    JobFailed = 0,          ///< Run returned false, or the job was cancelled after it left the queue
    JobDone = 1,            ///< Run returned true
    JobRunning = 2,         ///< a worker is inside Run
    JobIdle = 3,            ///< constructed, never started
    JobCancelRequested = 4, ///< Cancel marked it; a running job leaves this state when Run returns
    JobQueued = 5,          ///< waiting in the pool's queue
};

/// The handle block of a job: a lockable block whose lock can be held across a wait. Most jobs
/// never lock their block, so its lock and condition are made on first use.
class CSyncHandle : public CNodeHandle
{
public:
    explicit CSyncHandle(CObject* object) : CNodeHandle(object) {}
    ~CSyncHandle() override;

    bool IsLockedByCurrentThread() override;
    void Lock() override;
    void Unlock() override;
    /// Sleeps on the block's condition, releasing its lock meanwhile; no time-out, may wake spuriously.
    void Wait() override;
    /// Wakes every thread in Wait.
    void WakeAll();
    /// How many Lock calls are not yet matched by Unlock.
    int32_t GetLockCount() const { return m_Lockers.load(std::memory_order_relaxed); }

    /// One block per job: its memory is kept by the thread that freed it for the next job.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size) noexcept;

private:
    struct CSync
    {
        CLock lock;
        CCondition condition;
    };
    /// Made by the first thread that needs it; never replaced until the block dies.
    CSync& Sync();

    std::atomic<CSync*> m_Sync{nullptr};
    std::atomic<int32_t> m_Lockers{0};
};

/// The base of every job: long work (loading, baking, path searches) run by the worker pool.
class CJob : public CObject
{
public:
    /// priority: the worker's thread priority while Run runs (0 below normal, 1 normal, 2 above).
    /// releaseOnMainThread: the finished job goes to the pool's finished list and the main thread
    /// destroys it; otherwise the owner destroys it, calling Cancel first.
    CJob(const CHandle& owner, int32_t priority, bool releaseOnMainThread);
    ~CJob() override;

    /// Queues the job. False when the pool has no worker to run it: the caller then runs it at
    /// once on its own thread (Run, Cancel, destroy).
    bool Start();
    /// Takes a queued job out of the queue (its state stays queued); otherwise marks it cancelled
    /// and, when a worker has it, waits until the worker is done with it. The last step before a
    /// job is destroyed.
    virtual void Cancel();
    /// The work itself, on a worker thread (or on the caller's when Start was refused).
    virtual bool Run() = 0;

    int32_t GetState() const { return m_State.load(std::memory_order_acquire); }
    int32_t GetPriority() const { return m_Priority; }
    bool IsReleasedOnMainThread() const { return m_ReleaseOnMainThread; }
    /// The node that made the job; Run reaches it here and finds an empty handle once it died.
    const CHandle& GetOwner() const { return m_Owner; }

    /// Jobs are made and destroyed by the thousand on the main thread: the memory of a destroyed
    /// job is kept by the thread that destroyed it for the next job of its size, so that it does
    /// not go back through the allocator and stays in that thread's cache.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size) noexcept;
    /// A job aligned beyond the allocator's own alignment goes to the aligned allocator.
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void operator delete(void* memory, std::size_t size, std::align_val_t alignment) noexcept;

protected:
    CHandle m_Owner;

private:
    friend class CWorkerPool;

    int32_t m_Priority;
    std::atomic<int32_t> m_State{JobIdle};
    CWorkerPool* m_Pool;
    bool m_ReleaseOnMainThread;
    /// Cancel took the job out of the queue; its state still reads queued. Set under the pool
    /// lock; a Start that finds it set claims the job for the queue again.
    std::atomic<bool> m_Withdrawn{false};
    /// The queue number of the job's latest entry, so that Cancel finds it without a search.
    /// Guarded by the pool lock.
    uint64_t m_QueueNumber = 0;
};

/// The pool of worker threads; one in the process (GetWorkerPool), started by the engine start.
class CWorkerPool
{
public:
    CWorkerPool();
    /// Stops the workers that are still running.
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    /// Starts hardwareThreads - 1 workers, at least one; false when none could be made or the
    /// pool already runs.
    bool Start(uint32_t hardwareThreads);
    /// Lets the workers run every queued job, ends and joins them, then releases the finished jobs.
    void Stop();
    /// Main thread only: destroys the jobs the workers have finished. Once per engine frame.
    void DeleteFinishedJobs();

    /// Worker threads running (or about to run) their loop; 0 means Start refuses jobs.
    int32_t GetStartedCount() const { return m_Started.load(std::memory_order_acquire); }
    /// The processor count the pool was last started with.
    uint32_t GetHardwareThreadCount() const { return m_HardwareThreads; }
    /// Jobs waiting in the queue.
    size_t GetQueuedCount();
    /// Finished jobs waiting for DeleteFinishedJobs.
    size_t GetFinishedCount();
    /// Whether Stop is under way: the workers drain the queue and Start refuses new jobs.
    bool IsStopping();

private:
    friend class CJob;
    /// A worker's own place to sleep: the worker parks on its word while it is on the sleepers
    /// list, and whoever takes it off the list clears the word and wakes it, so a worker already
    /// on its way back is never woken twice. Kept for the pool's life, because a waker may still
    /// wake the word after the worker it woke has ended.
    struct CWorkerSlot
    {
        CWorkerPool* pool = nullptr;
        /// 1 while the worker is on the sleepers list, else 0.
        std::atomic<uint32_t> parked{0};
    };
    static void WorkerMain(void* slot);
    void RunWorker(CWorkerSlot& slot);
    /// Takes the worker that went to sleep last off the sleepers list, if any (pool lock held);
    /// the caller wakes it with WakeWorker once it has left the lock.
    CWorkerSlot* TakeSleeper();
    static void WakeWorker(CWorkerSlot* slot);
    /// Runs one job taken from the queue, unless it was cancelled after it left the queue; answers
    /// its final state and whether it goes to the finished list, which the caller does under its
    /// next hold of the pool lock, before FinishJob.
    void RunJob(CJob* job, int32_t& finalState, bool& toFinishedList);
    /// Stores the final state: the last thing a worker does with a job, which may be gone after.
    static void FinishJob(CJob* job, int32_t finalState);
    /// A queue entry: the job's handle, and the job itself, which lives at least as long as its
    /// entry (Cancel, which every job's destruction goes through, empties it), so that a worker
    /// finds the job without reading the handle block.
    struct CQueued
    {
        CHandle handle;
        CJob* job = nullptr;
    };
    /// Takes the next live entry from the queue, moving the inbox into it first when the queue
    /// has none (pool lock held); false when none is left.
    bool TakeQueued(CQueued& entry);
    /// Moves the jobs of the inbox to the back of the queue in start order (pool lock held). Stops
    /// at a cell whose start has claimed it but not yet written it.
    void DrainInbox();
    /// Puts a job in the inbox without the pool lock; false when the inbox is full.
    bool TryPushInbox(CJob* job);
    /// False once a start has claimed a cell that no drain has emptied yet (pool lock held).
    bool IsInboxEmpty() const { return m_InboxTail.load(std::memory_order_seq_cst) == m_InboxHead; }
    /// Appends an entry to the queue (pool lock held) and answers its number.
    uint64_t PushQueued(CJob* job);
    /// The entry with the given number while it is in the queue, else null (pool lock held).
    CQueued* FindQueued(uint64_t number);

    /// A cell of the inbox. Its sequence tells its state to the starts and the drain: the cell
    /// of start number n is free at n, holds its job at n + 1, and is free again for start
    /// n + kInboxSize once a drain has taken the job.
    struct CInboxCell
    {
        std::atomic<uint64_t> sequence{0};
        CJob* job = nullptr;
    };
    /// Room for a frame's worth of starts; a start that finds it full drains it itself.
    static constexpr uint64_t kInboxSize = 4096;
    /// The number of the next start into the inbox. Start puts its job in the inbox without the
    /// pool lock, so that starting a job does not take turns with the workers at the lock; a
    /// line of its own, written by starting threads only.
    alignas(64) std::atomic<uint64_t> m_InboxTail{0};
    /// Starts past their look at m_Stopping and not yet in the inbox: workers told to stop wait
    /// for them before their last look. Written by starting threads only, hence a line of its own.
    alignas(64) std::atomic<int32_t> m_Starting{0};
    /// Workers made by Start; 0 when stopped. This line and the next few are read by every start
    /// and seldom written, so they share no line with what the workers write per job.
    alignas(64) std::atomic<int32_t> m_Started{0};
    /// Set by Stop under the pool lock: workers leave once the queue is empty, and Start refuses
    /// new jobs.
    std::atomic<bool> m_Stopping{false};
    /// Workers on the sleepers list, for Start to look at without the lock.
    std::atomic<int32_t> m_SleeperCount{0};
    /// The workers' own thread priority level; a job with another one changes it while it runs.
    int32_t m_BasePriority = ThreadPriorityBelowNormal;
    uint32_t m_HardwareThreads = 0;
    /// The queue as a ring: entry number n sits at m_Queue[n & (m_Queue.size() - 1)], for the
    /// numbers from m_QueueFrontNumber on, m_QueueCount of them. Started jobs come in at the back,
    /// from the inbox, and workers take from the front, so jobs run in start order. A cancelled
    /// entry is emptied in place (found by its number) and skipped by the workers. The size is 0
    /// or a power of two.
    alignas(64) std::vector<CQueued> m_Queue;
    /// The number of the entry at the front of the queue; entry numbers rise by one per Start.
    uint64_t m_QueueFrontNumber = 0;
    /// Entries in the ring, emptied ones included.
    size_t m_QueueCount = 0;
    /// Entries of the queue not emptied by Cancel.
    size_t m_QueuedLive = 0;
    /// The number of the next start a drain takes from the inbox (pool lock held).
    uint64_t m_InboxHead = 0;
    /// Appended by workers, emptied by the main thread.
    std::vector<CHandle> m_Finished;
    /// An empty list whose room DeleteFinishedJobs swaps in for the finished list it takes, so
    /// that neither list is reallocated from frame to frame.
    std::vector<CHandle> m_FinishedSpare;
    /// Workers parked with nothing to do, the latest last; room for every worker is reserved by
    /// Start, so going to sleep never allocates.
    std::vector<CWorkerSlot*> m_Sleepers;
    /// Guards the queue, the finished lists, the sleepers list and the writes of m_Stopping. Its
    /// holds are a few dozen instructions and workers meet at it, so it spins a moment before it
    /// sleeps. Never held while a job runs, logs or is destroyed.
    alignas(64) CQuickLock m_Lock;
    /// Jobs started and not yet moved into the queue, cell n % kInboxSize for start number n. An
    /// array, so that a drain reads it in order and fetches the jobs' lines ahead of need, where
    /// a list would take one miss after the other.
    alignas(64) CInboxCell m_InboxCells[kInboxSize];
    /// One per worker ever started, reused by later starts.
    std::vector<std::unique_ptr<CWorkerSlot>> m_Slots;
    std::vector<std::unique_ptr<CThread>> m_Threads;
};

/// The engine's pool; every job runs on it.
CWorkerPool& GetWorkerPool();
/// Starts the engine's pool with one worker fewer than the processors of the affinity mask (at
/// least one), and logs the processor count.
void StartWorkerPool();
/// The same with a given processor count in place of the affinity mask's.
void StartWorkerPool(uint32_t hardwareThreads);
/// Stops the engine's pool after it ran every queued job, and releases the finished jobs.
void StopWorkerPool();
/// Releases the engine's finished jobs (main thread).
void DeleteFinishedJobs();
