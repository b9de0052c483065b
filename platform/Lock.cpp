#include "platform/Lock.h"

#include "platform/Thread.h"

CLock::CLock()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CLock::~CLock()
{
    pthread_mutex_destroy(&m_Mutex);
}

void CLock::Enter()
{
    pthread_mutex_lock(&m_Mutex);
    if (m_Depth++ == 0)
        m_Owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

void CLock::Leave()
{
    if (m_Depth == 0 || m_Owner.load(std::memory_order_relaxed) != GetCurrentThreadId())
        return; // not ours: leaving it would corrupt the owner's count
    if (--m_Depth == 0)
        m_Owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&m_Mutex);
}

bool CLock::TryEnter()
{
    if (pthread_mutex_trylock(&m_Mutex) != 0)
        return false;
    if (m_Depth++ == 0)
        m_Owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    return true;
}

bool CLock::IsLockedByCurrentThread() const
{
    // Only the owner can find its own id here; other threads may read a stale value, but never
    // the caller's id.
    return m_Owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

CCondition::CCondition()
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_Condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

CCondition::~CCondition()
{
    pthread_cond_destroy(&m_Condition);
}

void CCondition::Wait(CLock& lock)
{
    // A recursive mutex entered more than once would stay locked through the wait and block the
    // waker for good, so the extra entries are given up here and taken back afterwards. The owner
    // bookkeeping goes with the mutex and comes back when the wait returns.
    const uint32_t depth = lock.m_Depth;
    if (depth == 0 || lock.m_Owner.load(std::memory_order_relaxed) != GetCurrentThreadId())
        return; // waiting on a lock we do not hold is undefined; refuse it
    for (uint32_t i = 1; i < depth; ++i)
        pthread_mutex_unlock(&lock.m_Mutex);
    lock.m_Depth = 0;
    lock.m_Owner.store(0, std::memory_order_relaxed);
    pthread_cond_wait(&m_Condition, &lock.m_Mutex);
    for (uint32_t i = 1; i < depth; ++i)
        pthread_mutex_lock(&lock.m_Mutex);
    lock.m_Depth = depth;
    lock.m_Owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

void CCondition::WakeOne()
{
    pthread_cond_signal(&m_Condition);
}

void CCondition::WakeAll()
{
    pthread_cond_broadcast(&m_Condition);
}

CLock* CreateLock()
{
    return new CLock();
}

void DeleteLock(CLock* lock)
{
    delete lock;
}

void EnterLock(CLock& lock)
{
    lock.Enter();
}

void LeaveLock(CLock& lock)
{
    lock.Leave();
}

bool IsLockedByCurrentThread(const CLock& lock)
{
    return lock.IsLockedByCurrentThread();
}

void WaitCondition(CLock& lock, CCondition& condition)
{
    condition.Wait(lock);
}

void WaitConditionLocked(CLock& lock, CCondition& condition)
{
    lock.Enter();
    condition.Wait(lock);
    lock.Leave();
}

void WakeCondition(CCondition& condition)
{
    condition.WakeOne();
}

void WakeAllConditions(CCondition& condition)
{
    condition.WakeAll();
}
