#include "engine/core/Job.h"

#include "engine/core/Log.h"
#include "engine/core/Poison.h"

#include <algorithm>
#include <new>
#include <utility>

namespace
{
/// Kept memory comes in sizes of whole grains, one list per size up to the largest below.
constexpr size_t kKeptGrain = 16;
constexpr size_t kKeptSizes = 32;
/// What one thread keeps at most: enough for a few thousand jobs and their handle blocks; a
/// burst beyond that goes back to the allocator.
constexpr size_t kKeptBytesPerThread = 512 * 1024;

struct SKeptBlock
{
    SKeptBlock* next;
};

/// The memory a thread keeps. Trivially destructible, so that a job freed while the thread's
/// other thread-local objects are being destroyed still finds it; SKeptMemoryCloser empties it
/// when the thread ends and closes it for good.
struct SKeptMemory
{
    SKeptBlock* lists[kKeptSizes];
    size_t bytes;
    bool closerMade;
    bool closed;
};
thread_local SKeptMemory t_Kept{};

struct SKeptMemoryCloser
{
    ~SKeptMemoryCloser()
    {
        SKeptMemory& kept = t_Kept;
        kept.closed = true;
        for (size_t list = 0; list < kKeptSizes; ++list)
        {
            const size_t size = (list + 1) * kKeptGrain;
            while (SKeptBlock* block = kept.lists[list])
            {
                QOR_UNPOISON(block, size);
                kept.lists[list] = block->next;
                ::operator delete(block);
            }
        }
        kept.bytes = 0;
    }
    /// Any use makes the closer; this one costs nothing beyond that.
    void Make() { made = true; }
    bool made = false;
};
thread_local SKeptMemoryCloser t_KeptCloser;

void* TakeKept(size_t size)
{
    const size_t list = (size + kKeptGrain - 1) / kKeptGrain - 1;
    if (size == 0 || list >= kKeptSizes)
        return ::operator new(size);
    const size_t rounded = (list + 1) * kKeptGrain;
    SKeptMemory& kept = t_Kept;
    SKeptBlock* block = kept.lists[list];
    if (block == nullptr)
        return ::operator new(rounded);
    QOR_UNPOISON(block, rounded);
    kept.lists[list] = block->next;
    kept.bytes -= rounded;
    return block;
}

void GiveKept(void* memory, size_t size) noexcept
{
    if (memory == nullptr)
        return;
    const size_t list = (size + kKeptGrain - 1) / kKeptGrain - 1;
    if (size == 0 || list >= kKeptSizes)
    {
        ::operator delete(memory);
        return;
    }
    const size_t rounded = (list + 1) * kKeptGrain;
    SKeptMemory& kept = t_Kept;
    if (kept.closed || kept.bytes + rounded > kKeptBytesPerThread)
    {
        ::operator delete(memory);
        return;
    }
    if (!kept.closerMade)
    {
        // The first use makes the closer, which registers its destructor for this thread's end.
        kept.closerMade = true;
        t_KeptCloser.Make();
    }
    auto* block = static_cast<SKeptBlock*>(memory);
    block->next = kept.lists[list];
    kept.lists[list] = block;
    kept.bytes += rounded;
    // A job used after it was destroyed is still caught while its memory waits here.
    QOR_POISON(block, rounded);
}
} // namespace

void* CSyncHandle::operator new(std::size_t size)
{
    return TakeKept(size);
}

void CSyncHandle::operator delete(void* memory, std::size_t size) noexcept
{
    GiveKept(memory, size);
}

void* CJob::operator new(std::size_t size)
{
    return TakeKept(size);
}

void CJob::operator delete(void* memory, std::size_t size) noexcept
{
    GiveKept(memory, size);
}

void* CJob::operator new(std::size_t size, std::align_val_t alignment)
{
    return ::operator new(size, alignment);
}

void CJob::operator delete(void* memory, std::size_t /*size*/, std::align_val_t alignment) noexcept
{
    ::operator delete(memory, alignment);
}

CSyncHandle::~CSyncHandle()
{
    delete m_Sync.load(std::memory_order_acquire);
}

CSyncHandle::CSync& CSyncHandle::Sync()
{
    CSync* sync = m_Sync.load(std::memory_order_acquire);
    if (sync != nullptr)
        return *sync;
    auto* made = new CSync;
    if (m_Sync.compare_exchange_strong(sync, made, std::memory_order_acq_rel))
        return *made;
    delete made; // another thread made it first; sync now holds theirs
    return *sync;
}

bool CSyncHandle::IsLockedByCurrentThread()
{
    // A block never locked has no lock yet, and no thread holds it.
    CSync* sync = m_Sync.load(std::memory_order_acquire);
    return sync != nullptr && sync->lock.IsLockedByCurrentThread();
}

void CSyncHandle::Lock()
{
    Sync().lock.Enter();
    m_Lockers.fetch_add(1, std::memory_order_relaxed);
}

void CSyncHandle::Unlock()
{
    // Only the holder may unlock; anyone else would wreck the count of a lock it does not own.
    if (!IsLockedByCurrentThread())
        return;
    m_Lockers.fetch_sub(1, std::memory_order_relaxed);
    Sync().lock.Leave();
}

void CSyncHandle::Wait()
{
    CSync& sync = Sync();
    sync.condition.Wait(sync.lock);
}

void CSyncHandle::WakeAll()
{
    Sync().condition.WakeAll();
}

CJob::CJob(const CHandle& owner, int32_t priority, bool releaseOnMainThread)
    : m_Owner(owner), m_Priority(priority), m_Pool(&GetWorkerPool()), m_ReleaseOnMainThread(releaseOnMainThread)
{
    CreateHandle(new CSyncHandle(this));
}

CJob::~CJob()
{
    // Owners cancel before they destroy; doing it again here keeps a forgotten Cancel from
    // leaving a freed job in the queue for a worker to pick up.
    CJob::Cancel();
}

bool CJob::Start()
{
    CWorkerPool& pool = *m_Pool;
    // Counted before the look at m_Stopping: a worker told to stop sees the count after it saw
    // the flag, so it waits for this start's job instead of leaving it in the inbox. Started is
    // read after the flag, which Stop clears only once the count of workers is back to 0.
    pool.m_Starting.fetch_add(1, std::memory_order_seq_cst);
    if (pool.m_Stopping.load(std::memory_order_seq_cst) || pool.m_Started.load(std::memory_order_seq_cst) == 0)
    {
        pool.m_Starting.fetch_sub(1, std::memory_order_release);
        return false;
    }
    // Claimed by one state change, so that two threads starting the same job cannot both queue
    // it and let two workers run it at once.
    bool busy = false;
    int32_t state = m_State.load(std::memory_order_acquire);
    for (;;)
    {
        if (state == JobRunning)
        {
            busy = true;
            break;
        }
        if (state == JobQueued)
        {
            // A job Cancel took out of the queue still reads queued; whoever clears the mark
            // queues it again.
            busy = !m_Withdrawn.exchange(false, std::memory_order_acq_rel);
            break;
        }
        if (m_State.compare_exchange_weak(state, JobQueued, std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    if (busy)
    {
        pool.m_Starting.fetch_sub(1, std::memory_order_release);
        PrintLog(kLogWarning, u"Job started again while it is still queued or running");
        return true;
    }
    for (bool drained = false; !pool.TryPushInbox(this); drained = true)
    {
        // Still full after a drain only while another start has claimed the oldest cell and not
        // yet written it; that start may have lost its processor.
        if (drained)
            YieldThread();
        // Full: this start empties the inbox into the queue itself, as a worker would.
        CLockGuard guard(pool.m_Lock);
        pool.DrainInbox();
    }
    pool.m_Starting.fetch_sub(1, std::memory_order_release);
    // A worker going to sleep counts itself and then looks at the inbox; this start pushed and
    // then looks at the count, so one of the two sees the other. Only a worker taken off the
    // sleepers list is woken: one already on its way back finds the job without help.
    if (pool.m_SleeperCount.load(std::memory_order_seq_cst) == 0)
        return true;
    CWorkerPool::CWorkerSlot* sleeper = nullptr;
    {
        CLockGuard guard(pool.m_Lock);
        sleeper = pool.TakeSleeper();
    }
    // Woken after the lock is left, so the worker does not wake only to wait for it.
    if (sleeper != nullptr)
        CWorkerPool::WakeWorker(sleeper);
    return true;
}

void CJob::Cancel()
{
    bool withdrawn = false;
    const int32_t state = m_State.load(std::memory_order_acquire);
    // A job released by the pool is cancelled once by the pool and again by its destructor; the
    // second finds the mark and nothing else to do.
    if (state == JobCancelRequested)
        return;
    if (state == JobDone || state == JobFailed)
    {
        // The worker stored this as the last thing it did with the job, and only the owner's
        // thread starts or cancels it: nobody else writes the state now, so a plain store does.
        m_State.store(JobCancelRequested, std::memory_order_release);
        return;
    }
    // Only a queued job can be in the inbox or have an entry in the queue (Start sets the state
    // before it pushes the job, and a worker leaves it queued until it has taken the entry), so a
    // job in any other state, most often a finished one being released, skips the pool's lock.
    if (state == JobQueued)
    {
        CWorkerPool& pool = *m_Pool;
        CLockGuard guard(pool.m_Lock);
        // A job still in the inbox gets its entry and number here.
        pool.DrainInbox();
        // The job's latest entry, when it is still in the queue and still holds this job.
        CWorkerPool::CQueued* entry = pool.FindQueued(m_QueueNumber);
        if (entry != nullptr)
        {
            if (entry->job == this)
            {
                entry->handle.Release();
                entry->job = nullptr;
                --pool.m_QueuedLive;
                m_Withdrawn.store(true, std::memory_order_release);
                return;
            }
        }
        withdrawn = m_Withdrawn.load(std::memory_order_acquire);
    }
    const int32_t previous = m_State.exchange(JobCancelRequested);
    // A job taken out of the queue by an earlier Cancel still reads as queued, but no worker
    // will ever store its final state: waiting for one would never end.
    const bool workerHasIt = previous == JobRunning || (previous == JobQueued && !withdrawn);
    if (!workerHasIt)
        return;
    // A worker has the job: it stores the final state as the last thing it does with it.
    while (m_State.load(std::memory_order_acquire) == JobCancelRequested)
        YieldThread();
}

CWorkerPool::CWorkerPool()
{
    for (uint64_t cell = 0; cell < kInboxSize; ++cell)
        m_InboxCells[cell].sequence.store(cell, std::memory_order_relaxed);
}

CWorkerPool::~CWorkerPool()
{
    Stop();
}

bool CWorkerPool::Start(uint32_t hardwareThreads)
{
    if (!m_Threads.empty())
    {
        PrintLog(kLogWarning, u"Worker pool already started");
        return false;
    }
    m_HardwareThreads = hardwareThreads;
    m_BasePriority = ThreadPriorityBelowNormal;
    const uint32_t workers = hardwareThreads >= 2 ? hardwareThreads - 1 : 1;
    {
        CLockGuard guard(m_Lock);
        m_Stopping.store(false, std::memory_order_seq_cst);
        m_Sleepers.reserve(workers);
    }
    while (m_Slots.size() < workers)
    {
        m_Slots.push_back(std::make_unique<CWorkerSlot>());
        m_Slots.back()->pool = this;
    }
    for (uint32_t i = 0; i < workers; ++i)
    {
        auto thread = std::make_unique<CThread>();
        if (!thread->Start(&CWorkerPool::WorkerMain, m_Slots[i].get(), m_BasePriority))
        {
            PrintLog(kLogError, u"Could not start worker thread %u of %u", i + 1, workers);
            continue;
        }
        m_Threads.push_back(std::move(thread));
    }
    // Counted as soon as they exist: a job queued before a worker reaches its loop is found
    // there, so jobs started right after the pool never fall back to the caller's thread.
    m_Started.store(static_cast<int32_t>(m_Threads.size()), std::memory_order_release);
    // Game logic and rendering come before background loading.
    SetThreadPriorityLevel(GetCurrentThreadId(), ThreadPriorityNormal);
    PrintLog(kLogInfo, u"CPU Hardware threads : %u", hardwareThreads);
    if (m_Threads.empty())
    {
        PrintLog(kLogError, u"No worker thread could be started; jobs run on the threads that start them");
        return false;
    }
    return true;
}

void CWorkerPool::Stop()
{
    if (!m_Threads.empty())
    {
        const uint32_t self = GetCurrentThreadId();
        for (const auto& thread : m_Threads)
        {
            if (thread->Id() == self)
            {
                PrintLog(kLogError, u"A worker cannot stop its own pool");
                return;
            }
        }
        std::vector<CWorkerSlot*> sleepers;
        sleepers.reserve(m_Slots.size());
        {
            CLockGuard guard(m_Lock);
            m_Stopping.store(true, std::memory_order_seq_cst);
            while (CWorkerSlot* sleeper = TakeSleeper())
                sleepers.push_back(sleeper);
        }
        for (CWorkerSlot* sleeper : sleepers)
            WakeWorker(sleeper);
        for (const auto& thread : m_Threads)
            thread->Join();
        m_Threads.clear();
        CLockGuard guard(m_Lock);
        m_Started.store(0, std::memory_order_seq_cst);
        m_Stopping.store(false, std::memory_order_seq_cst);
    }
    DeleteFinishedJobs();
}

void CWorkerPool::DeleteFinishedJobs()
{
    // Taken out under the lock and destroyed outside it, so that workers do not wait for the
    // destructors to finish.
    std::vector<CHandle> finished;
    {
        CLockGuard guard(m_Lock);
        if (m_Finished.empty())
            return;
        // A call from a job's destructor finds no spare and makes its own list.
        finished.swap(m_FinishedSpare);
        finished.swap(m_Finished);
    }
    for (CHandle& handle : finished)
    {
        if (CJob* job = handle.As<CJob>())
        {
            job->Cancel();
            DeleteNode(handle);
        }
    }
    finished.clear();
    CLockGuard guard(m_Lock);
    if (finished.capacity() > m_FinishedSpare.capacity())
        m_FinishedSpare.swap(finished);
}

size_t CWorkerPool::GetQueuedCount()
{
    CLockGuard guard(m_Lock);
    DrainInbox();
    return m_QueuedLive;
}

size_t CWorkerPool::GetFinishedCount()
{
    CLockGuard guard(m_Lock);
    return m_Finished.size();
}

bool CWorkerPool::IsStopping()
{
    return m_Stopping.load(std::memory_order_acquire);
}

void CWorkerPool::WorkerMain(void* slot)
{
    auto* const workerSlot = static_cast<CWorkerSlot*>(slot);
    workerSlot->pool->RunWorker(*workerSlot);
}

CWorkerPool::CWorkerSlot* CWorkerPool::TakeSleeper()
{
    if (m_Sleepers.empty())
        return nullptr;
    CWorkerSlot* const slot = m_Sleepers.back();
    m_Sleepers.pop_back();
    m_SleeperCount.fetch_sub(1, std::memory_order_relaxed);
    // Cleared under the lock, so the worker, which takes the lock once awake, sees the list and
    // its word agree; the wake itself comes after the lock is left.
    slot->parked.store(0, std::memory_order_release);
    return slot;
}

void CWorkerPool::WakeWorker(CWorkerSlot* slot)
{
    ParkWake(slot->parked, 1);
}

uint64_t CWorkerPool::PushQueued(CJob* job)
{
    if (m_QueueCount == m_Queue.size())
    {
        // Doubled with the entries moved to where their numbers fall under the new mask.
        std::vector<CQueued> grown(std::max<size_t>(16, m_Queue.size() * 2));
        const size_t oldMask = m_Queue.size() - 1;
        const size_t newMask = grown.size() - 1;
        for (uint64_t number = m_QueueFrontNumber; number != m_QueueFrontNumber + m_QueueCount; ++number)
            grown[static_cast<size_t>(number) & newMask] = std::move(m_Queue[static_cast<size_t>(number) & oldMask]);
        m_Queue.swap(grown);
    }
    const uint64_t number = m_QueueFrontNumber + m_QueueCount;
    CQueued& entry = m_Queue[static_cast<size_t>(number) & (m_Queue.size() - 1)];
    entry.handle = job->GetHandle();
    entry.job = job;
    ++m_QueueCount;
    return number;
}

CWorkerPool::CQueued* CWorkerPool::FindQueued(uint64_t number)
{
    if (number < m_QueueFrontNumber || number - m_QueueFrontNumber >= m_QueueCount)
        return nullptr;
    return &m_Queue[static_cast<size_t>(number) & (m_Queue.size() - 1)];
}

bool CWorkerPool::TryPushInbox(CJob* job)
{
    uint64_t number = m_InboxTail.load(std::memory_order_relaxed);
    for (;;)
    {
        CInboxCell& cell = m_InboxCells[number & (kInboxSize - 1)];
        const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        if (sequence == number)
        {
            // Claimed by the one start that moves the tail past it.
            if (m_InboxTail.compare_exchange_weak(number, number + 1, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed))
            {
                cell.job = job;
                cell.sequence.store(number + 1, std::memory_order_release);
                return true;
            }
        }
        else if (sequence < number)
        {
            return false; // still holds the job of the start kInboxSize before
        }
        else
        {
            number = m_InboxTail.load(std::memory_order_relaxed); // another start took it
        }
    }
}

void CWorkerPool::DrainInbox()
{
    // In runs, each job's line and then its handle block fetched for the whole run before the
    // first is used: they were last written by the starting thread, and one miss after the
    // other would cost a worker more than the rest of the job.
    constexpr size_t kRun = 16;
    CJob* run[kRun];
    for (;;)
    {
        size_t count = 0;
        while (count < kRun)
        {
            CInboxCell& cell = m_InboxCells[m_InboxHead & (kInboxSize - 1)];
            if (cell.sequence.load(std::memory_order_acquire) != m_InboxHead + 1)
                break;
            run[count] = cell.job;
            __builtin_prefetch(run[count], 1);
            cell.sequence.store(m_InboxHead + kInboxSize, std::memory_order_release);
            ++m_InboxHead;
            ++count;
        }
        for (size_t i = 0; i < count; ++i)
            __builtin_prefetch(run[i]->GetHandle().Block(), 1);
        for (size_t i = 0; i < count; ++i)
        {
            run[i]->m_QueueNumber = PushQueued(run[i]);
            ++m_QueuedLive;
        }
        if (count < kRun)
            return;
    }
}

bool CWorkerPool::TakeQueued(CQueued& entry)
{
    if (m_QueuedLive == 0)
        DrainInbox();
    while (m_QueueCount != 0)
    {
        CQueued& front = m_Queue[static_cast<size_t>(m_QueueFrontNumber) & (m_Queue.size() - 1)];
        const bool live = front.job != nullptr;
        if (live)
        {
            entry.handle = std::move(front.handle);
            entry.job = front.job;
            front.job = nullptr;
        }
        ++m_QueueFrontNumber;
        --m_QueueCount;
        if (live)
        {
            --m_QueuedLive;
            return true;
        }
    }
    return false;
}

void CWorkerPool::RunWorker(CWorkerSlot& slot)
{
    CQueued taken;
    // A job run to the end that goes to the finished list: it joins the list under the same
    // hold of the lock that takes the next job, and its final state is stored only after that.
    CHandle finished;
    CJob* finishedJob = nullptr;
    int32_t finishedState = JobFailed;
    m_Lock.Enter();
    for (;;)
    {
        if (finishedJob != nullptr)
        {
            // The final state is stored inside the same hold: the main thread takes the list
            // under the lock, so it never meets the job before that, and the worker saves a lock
            // round trip per job.
            m_Finished.push_back(std::move(finished));
            FinishJob(finishedJob, finishedState);
            finishedJob = nullptr;
        }
        // The queue is looked at before every sleep: a job queued while this worker was busy
        // needs no wake-up to be found. Every queued job runs before the worker leaves.
        bool found = TakeQueued(taken);
        bool yielded = false;
        while (!found)
        {
            if (m_Stopping.load(std::memory_order_seq_cst))
            {
                // A start that saw the pool running may still be pushing its job; it is
                // counted, and once none is, the inbox holds every job that will ever come.
                if (m_Starting.load(std::memory_order_seq_cst) == 0)
                {
                    found = TakeQueued(taken);
                    break;
                }
                m_Lock.Leave();
                YieldThread();
                m_Lock.Enter();
                found = TakeQueued(taken);
                continue;
            }
            if (!yielded)
            {
                // Once out of work, the worker first lets the starting thread go on: when the two
                // share a processor, a worker that slept at once would be woken, and would take
                // the processor, for every single job.
                yielded = true;
                m_Lock.Leave();
                YieldThread();
                m_Lock.Enter();
                found = TakeQueued(taken);
                continue;
            }
            // On the list before the lock is left: a job queued from then on takes the worker
            // off it and wakes it, and the word keeps a wake that comes before the sleep.
            slot.parked.store(1, std::memory_order_relaxed);
            m_Sleepers.push_back(&slot);
            m_SleeperCount.fetch_add(1, std::memory_order_seq_cst);
            if (!IsInboxEmpty())
            {
                // Pushed after this worker's last look, perhaps by a start that saw no sleeper.
                // The lock has been held since, so the worker is still last on the list.
                m_Sleepers.pop_back();
                m_SleeperCount.fetch_sub(1, std::memory_order_relaxed);
                slot.parked.store(0, std::memory_order_relaxed);
                found = TakeQueued(taken);
                if (!found)
                {
                    // Claimed but not yet written: its start may have lost its processor, so
                    // the lock is not kept meanwhile.
                    m_Lock.Leave();
                    YieldThread();
                    m_Lock.Enter();
                    found = TakeQueued(taken);
                }
                continue;
            }
            m_Lock.Leave();
            while (slot.parked.load(std::memory_order_acquire) != 0)
                ParkWait(slot.parked, 1);
            m_Lock.Enter();
            found = TakeQueued(taken);
        }
        if (!found)
            break;
        m_Lock.Leave();
        int32_t state = JobFailed;
        bool toFinishedList = false;
        CJob* const job = taken.job;
        RunJob(job, state, toFinishedList);
        if (toFinishedList)
        {
            finished = std::move(taken.handle);
            finishedJob = job;
            finishedState = state;
        }
        else
        {
            FinishJob(job, state);
        }
        taken.handle.Release();
        m_Lock.Enter();
    }
    m_Lock.Leave();
}

void CWorkerPool::RunJob(CJob* job, int32_t& finalState, bool& toFinishedList)
{
    // The job lives until its final state is stored: Cancel waits for that, and a job is never
    // destroyed while it is in the queue.
    finalState = JobFailed;
    toFinishedList = false;
    int32_t expected = JobQueued;
    if (!job->m_State.compare_exchange_strong(expected, JobRunning))
        return; // cancelled between the queue and here: stored as failed at once
    const int32_t priority = job->m_Priority;
    const bool changePriority = priority != m_BasePriority;
    if (changePriority)
        SetThreadPriorityLevel(GetCurrentThreadId(), priority);
    finalState = job->Run() ? JobDone : JobFailed;
    if (changePriority)
        SetThreadPriorityLevel(GetCurrentThreadId(), m_BasePriority);
    toFinishedList = job->m_ReleaseOnMainThread;
}

void CWorkerPool::FinishJob(CJob* job, int32_t finalState)
{
    // Cancel waits for this store with acquire loads; release orders the job's run before it.
    job->m_State.store(finalState, std::memory_order_release);
    // From here on the job may be gone.
}

CWorkerPool& GetWorkerPool()
{
    static CWorkerPool pool;
    return pool;
}

void StartWorkerPool()
{
    GetWorkerPool().Start(CountHardwareThreads());
}

void StartWorkerPool(uint32_t hardwareThreads)
{
    GetWorkerPool().Start(hardwareThreads);
}

void StopWorkerPool()
{
    GetWorkerPool().Stop();
}

void DeleteFinishedJobs()
{
    GetWorkerPool().DeleteFinishedJobs();
}
