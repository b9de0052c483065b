#include "engine/core/Random.h"

#include <atomic>

namespace
{
std::atomic<uint32_t> g_seed{0};
std::atomic<uint32_t> g_seed2{0};
std::atomic<uint32_t> g_effectSeed{0};

// A compare-and-swap step, so that two threads drawing at once never both take the same number
// and no step of the sequence is lost.
uint32_t Step(std::atomic<uint32_t>& seed)
{
    uint32_t current = seed.load(std::memory_order_relaxed);
    uint32_t next;
    do
        next = current * 214013u + 13737667u;
    while (!seed.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next >> 16;
}
}

uint32_t NextRandom()
{
    return Step(g_seed);
}

uint32_t GetRandomSeed()
{
    return g_seed.load(std::memory_order_relaxed);
}

void SetRandomSeed(uint32_t seed)
{
    g_seed.store(seed, std::memory_order_relaxed);
}

uint32_t NextRandom2()
{
    return Step(g_seed2);
}

void SetRandomSeed2(uint32_t seed)
{
    g_seed2.store(seed, std::memory_order_relaxed);
}

uint32_t NextEffectRandom()
{
    return Step(g_effectSeed);
}

void SetEffectRandomSeed(uint32_t seed)
{
    g_effectSeed.store(seed, std::memory_order_relaxed);
}
