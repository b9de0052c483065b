#include "engine/core/Job.h"

#include "engine/core/Log.h"

#include <algorithm>
#include <utility>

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
    bool wake = false;
    {
        CLockGuard guard(pool.m_Lock);
        if (pool.m_Started.load(std::memory_order_relaxed) == 0 || pool.m_Stopping)
            return false;
        const int32_t state = m_State.load(std::memory_order_acquire);
        if ((state == JobQueued && !m_Withdrawn) || state == JobRunning)
        {
            // Queuing it twice would let two workers run it at once.
            PrintLog(kLogWarning, u"Job started again while it is still queued or running");
            return true;
        }
        m_State.store(JobQueued, std::memory_order_release);
        m_Withdrawn = false;
        m_QueueNumber = pool.m_QueueFrontNumber + pool.m_Queue.size();
        pool.m_Queue.push_back(GetHandle());
        ++pool.m_QueuedLive;
        wake = pool.m_Idle > 0;
    }
    // Woken after the lock is left, so the worker does not wake only to wait for it. An idle
    // worker counted under the lock is already inside its wait, so the wake cannot be lost.
    if (wake)
        pool.m_Wake.WakeOne();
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
    // Only a queued job can have an entry in the queue (Start sets the state and queues under one
    // hold of the lock, and a worker leaves it queued until it has taken the entry), so a job in
    // any other state, most often a finished one being released, skips the pool's lock.
    if (state == JobQueued)
    {
        CWorkerPool& pool = *m_Pool;
        CLockGuard guard(pool.m_Lock);
        // The job's latest entry, when it is still in the queue and still holds this job.
        if (m_QueueNumber >= pool.m_QueueFrontNumber && m_QueueNumber - pool.m_QueueFrontNumber < pool.m_Queue.size())
        {
            CHandle& entry = pool.m_Queue[static_cast<size_t>(m_QueueNumber - pool.m_QueueFrontNumber)];
            if (!entry.IsNull() && entry.Block() == GetHandleBlock())
            {
                entry.Release();
                --pool.m_QueuedLive;
                m_Withdrawn = true;
                return;
            }
        }
        withdrawn = m_Withdrawn;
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
    {
        CLockGuard guard(m_Lock);
        m_Stopping = false;
    }
    m_HardwareThreads = hardwareThreads;
    m_BasePriority = ThreadPriorityBelowNormal;
    const uint32_t workers = hardwareThreads >= 2 ? hardwareThreads - 1 : 1;
    for (uint32_t i = 0; i < workers; ++i)
    {
        auto thread = std::make_unique<CThread>();
        if (!thread->Start(&CWorkerPool::WorkerMain, this, m_BasePriority))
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
        {
            CLockGuard guard(m_Lock);
            m_Stopping = true;
            m_Wake.WakeAll();
        }
        for (const auto& thread : m_Threads)
            thread->Join();
        m_Threads.clear();
        CLockGuard guard(m_Lock);
        m_Started.store(0, std::memory_order_release);
        m_Stopping = false;
    }
    DeleteFinishedJobs();
}

void CWorkerPool::DeleteFinishedJobs()
{
    // Taken out under the lock and destroyed outside it, so that workers do not wait for the
    // destructors to finish.
    std::deque<CHandle> finished;
    {
        CLockGuard guard(m_Lock);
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
}

size_t CWorkerPool::GetQueuedCount()
{
    CLockGuard guard(m_Lock);
    return m_QueuedLive;
}

size_t CWorkerPool::GetFinishedCount()
{
    CLockGuard guard(m_Lock);
    return m_Finished.size();
}

bool CWorkerPool::IsStopping()
{
    CLockGuard guard(m_Lock);
    return m_Stopping;
}

void CWorkerPool::WorkerMain(void* pool)
{
    static_cast<CWorkerPool*>(pool)->RunWorker();
}

bool CWorkerPool::TakeQueued(CHandle& handle)
{
    while (!m_Queue.empty())
    {
        CHandle& front = m_Queue.front();
        const bool live = !front.IsNull();
        if (live)
            handle = std::move(front);
        m_Queue.pop_front();
        ++m_QueueFrontNumber;
        if (live)
        {
            --m_QueuedLive;
            return true;
        }
    }
    return false;
}

void CWorkerPool::RunWorker()
{
    CHandle handle;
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
        bool taken = TakeQueued(handle);
        while (!taken && !m_Stopping)
        {
            ++m_Idle;
            m_Wake.Wait(m_Lock);
            --m_Idle;
            taken = TakeQueued(handle);
        }
        if (!taken)
            break;
        m_Lock.Leave();
        int32_t state = JobFailed;
        bool toFinishedList = false;
        CJob* const job = RunJob(handle, state, toFinishedList);
        if (job != nullptr && toFinishedList)
        {
            finished = std::move(handle);
            finishedJob = job;
            finishedState = state;
        }
        else if (job != nullptr)
        {
            FinishJob(job, state);
        }
        handle.Release();
        m_Lock.Enter();
    }
    m_Lock.Leave();
}

CJob* CWorkerPool::RunJob(const CHandle& handle, int32_t& finalState, bool& toFinishedList)
{
    // The job lives until its final state is stored: Cancel waits for that, and a job is never
    // destroyed while it is in the queue.
    CJob* const job = handle.As<CJob>();
    finalState = JobFailed;
    toFinishedList = false;
    if (job == nullptr)
        return nullptr;
    int32_t expected = JobQueued;
    if (!job->m_State.compare_exchange_strong(expected, JobRunning))
        return job; // cancelled between the queue and here: stored as failed at once
    const int32_t priority = job->m_Priority;
    const bool changePriority = priority != m_BasePriority;
    if (changePriority)
        SetThreadPriorityLevel(GetCurrentThreadId(), priority);
    finalState = job->Run() ? JobDone : JobFailed;
    if (changePriority)
        SetThreadPriorityLevel(GetCurrentThreadId(), m_BasePriority);
    toFinishedList = job->m_ReleaseOnMainThread;
    return job;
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
