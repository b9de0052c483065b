#pragma once
// Parking threads on a 32-bit word, and a small lock built on it, for hot hand-offs between
// threads (the worker pool). A thread parks only while the word still holds the value it last
// saw, so a wake that comes between its last look and its sleep is never lost. Any thread may
// park or wake; wakes may be spurious, so a parked thread tests its word again in a loop.
#include <atomic>
#include <cstdint>

/// Sleeps while word holds expected; returns when woken, when the word differs, or spuriously.
void ParkWait(std::atomic<uint32_t>& word, uint32_t expected);
/// Wakes at most count threads parked on word. Safe on a word whose waiters have all left.
void ParkWake(std::atomic<uint32_t>& word, uint32_t count);

/// Tells the processor that the thread is spinning, so that the core's other thread gets its
/// share and leaving the loop does not stall on a memory-order flush.
inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

/// A lock for holds of a few dozen instructions taken by several threads at once: a contended
/// Enter spins for about as long as such a hold lasts before it parks, so neither side pays a
/// sleep and a wake for a collision. Not re-entrant; no condition goes with it (park on a word).
/// CLockGuard (platform/Lock.h) holds it for a scope.
class CQuickLock
{
public:
    CQuickLock() = default;
    CQuickLock(const CQuickLock&) = delete;
    CQuickLock& operator=(const CQuickLock&) = delete;

    void Enter()
    {
        uint32_t free = kFree;
        if (!m_State.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            EnterContended();
    }
    void Leave()
    {
        if (m_State.exchange(kFree, std::memory_order_release) == kHeldWithSleepers)
            ParkWake(m_State, 1);
    }

private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kHeld = 1;
    /// Held, and a thread may be parked on the lock: the holder wakes one when it leaves.
    static constexpr uint32_t kHeldWithSleepers = 2;

    void EnterContended();

    std::atomic<uint32_t> m_State{kFree};
};
