#pragma once
// The global change counter. Node touches and property changes take its next value, so any code
// can learn whether something changed since it last looked by comparing two numbers. Worker
// threads take stamps too, hence the atomic.
#include <atomic>
#include <cstdint>

/// The counter itself; 0 at start-up, so a stamp of 0 means "never changed".
inline std::atomic<uint64_t> g_ChangeCounter{0};

/// Takes a new stamp: the counter's incremented value (the first stamp ever taken is 1).
inline uint64_t NextChangeStamp()
{
    return g_ChangeCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

/// The last stamp taken (0 before the first); the engine frame keeps it as the frame stamp.
inline uint64_t GetCurrentChangeStamp()
{
    return g_ChangeCounter.load(std::memory_order_relaxed);
}
