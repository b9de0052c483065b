#pragma once
// Re-entrant locks and condition variables. The engine re-enters its locks (a log line written
// while the log lock is held, a job handle locked twice), so every lock here is recursive.
#include <pthread.h>

#include <atomic>
#include <cstdint>

class CCondition;

/// A re-entrant lock: the owner thread may enter it again; it is free once left as often as entered.
class CLock
{
public:
    CLock();
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Enter();
    void Leave();
    /// Enters when the lock is free or already ours; false (and not entered) otherwise.
    bool TryEnter();
    bool IsLockedByCurrentThread() const;

private:
    friend class CCondition;
    pthread_mutex_t m_Mutex;
    /// Thread id (GetCurrentThreadId) of the owner, 0 when free; read by other threads.
    std::atomic<uint32_t> m_Owner{0};
    /// How often the owner has entered; touched only by the owner.
    uint32_t m_Depth = 0;
};

/// A condition variable used with a CLock that the waiting thread holds (entries beyond the first
/// are given up during the wait too, so the waker can never be shut out).
class CCondition
{
public:
    CCondition();
    ~CCondition();
    CCondition(const CCondition&) = delete;
    CCondition& operator=(const CCondition&) = delete;

    /// Sleeps until woken, releasing the lock meanwhile; no time-out. Wakes may be spurious,
    /// so callers test their predicate in a loop.
    void Wait(CLock& lock);
    void WakeOne();
    void WakeAll();

private:
    pthread_cond_t m_Condition;
};

/// Holds a lock (any class with Enter and Leave, CLock by default) for the life of a scope.
template <class TLock = CLock>
class CLockGuard
{
public:
    explicit CLockGuard(TLock& lock) : m_Lock(lock) { m_Lock.Enter(); }
    ~CLockGuard() { m_Lock.Leave(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    TLock& m_Lock;
};

// The engine's own names for the operations above.
CLock* CreateLock();
void DeleteLock(CLock* lock);
void EnterLock(CLock& lock);
void LeaveLock(CLock& lock);
bool IsLockedByCurrentThread(const CLock& lock);
/// The caller holds the lock once; it is released while sleeping.
void WaitCondition(CLock& lock, CCondition& condition);
/// Enters the lock, waits as WaitCondition, leaves the lock.
void WaitConditionLocked(CLock& lock, CCondition& condition);
void WakeCondition(CCondition& condition);
void WakeAllConditions(CCondition& condition);
