#include "platform/Park.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

// The kernel reads the word as a plain aligned 32-bit integer.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a parking word must be a plain 32-bit word");

namespace
{
/// About as long as a short hold lasts on a loaded core; beyond that the holder has most likely
/// been preempted and spinning on only steals its processor.
constexpr int kLockSpins = 128;

long Futex(std::atomic<uint32_t>& word, int operation, uint32_t value)
{
    // Private: the words never live in memory shared between processes.
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value, nullptr,
                   nullptr, 0);
}
} // namespace

void ParkWait(std::atomic<uint32_t>& word, uint32_t expected)
{
    // EAGAIN (the word changed) and EINTR (a signal) both come back to the caller's loop.
    Futex(word, FUTEX_WAIT, expected);
}

void ParkWake(std::atomic<uint32_t>& word, uint32_t count)
{
    Futex(word, FUTEX_WAKE, count > INT_MAX ? INT_MAX : count);
}

void CQuickLock::EnterContended()
{
    for (int spin = 0; spin < kLockSpins; ++spin)
    {
        SpinPause();
        uint32_t state = m_State.load(std::memory_order_relaxed);
        if (state == kFree &&
            m_State.compare_exchange_weak(state, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // Marked as having sleepers before parking, so that the holder's Leave wakes one. A thread
    // that gets the lock this way keeps the mark: it cannot know whether others still sleep, and
    // one wake too many costs less than one too few.
    while (m_State.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree)
        ParkWait(m_State, kHeldWithSleepers);
}
