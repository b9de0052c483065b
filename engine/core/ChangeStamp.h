#pragma once
// The global change counter. Node touches and property changes take its next value, so any code
// can learn whether something changed since it last looked by comparing two numbers.
//
// Stamps are taken on the main thread only, as nodes and properties are changed there only. With
// one writer, taking a stamp is a plain load and store: a locked increment would be a full fence
// that makes every change wait for the memory misses before it, and a chain of node updates
// takes several stamps each. The counter stays atomic so that other threads may read it whole.
#include <atomic>
#include <cstdint>

/// The counter itself; 0 at start-up, so a stamp of 0 means "never changed".
inline std::atomic<uint64_t> g_ChangeCounter{0};

/// Takes a new stamp: the counter's incremented value (the first stamp ever taken is 1). Stamps
/// rise strictly in the order they are taken. Main thread only.
inline uint64_t NextChangeStamp()
{
    const uint64_t next = g_ChangeCounter.load(std::memory_order_relaxed) + 1;
    g_ChangeCounter.store(next, std::memory_order_relaxed);
    return next;
}

/// The last stamp taken (0 before the first); the engine frame keeps it as the frame stamp.
inline uint64_t GetCurrentChangeStamp()
{
    return g_ChangeCounter.load(std::memory_order_relaxed);
}
