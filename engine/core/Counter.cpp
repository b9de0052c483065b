/*
 * One shared pointer picks the clock at each reading, so differences count only between stamps of
 * one source.
 */
#include "engine/core/Counter.h"

#include "platform/Clock.h"

namespace
{
uint64_t (*g_Source)() = nullptr;
}

uint64_t ReadCounterMicroseconds()
{
    return g_Source != nullptr ? g_Source() : GetMonotonicMicroseconds();
}

void SetCounterMicrosecondsSource(uint64_t (*source)())
{
    g_Source = source;
}
