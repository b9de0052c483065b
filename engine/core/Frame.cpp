#include "engine/core/Frame.h"

#include "platform/Clock.h"

namespace
{
// Written by ResetFrameState, BeginFrameClock and EndFrameCount only.
uint64_t g_FrameTime = 0;
uint64_t g_MonotonicReading = 0;
uint64_t g_PreviousReading = 0;
bool g_PreviousReadingTaken = false;
double g_FrameDelta = 0.0;
float g_FrameDeltaF32 = 0.0f;
uint64_t g_FrameStamp = 0;
uint32_t g_FrameCount = 0;
}

void ResetFrameState()
{
    g_FrameTime = 0;
    g_FrameDelta = 0.0;
    g_FrameDeltaF32 = 0.0f;
    g_FrameStamp = 0;
    g_FrameCount = 0;
    g_PreviousReadingTaken = false;
    g_MonotonicReading = GetMonotonicMicroseconds();
}

void BeginFrameClock()
{
    if (!g_PreviousReadingTaken)
    {
        g_PreviousReading = GetMonotonicMicroseconds();
        g_PreviousReadingTaken = true;
    }
    g_FrameTime = static_cast<uint64_t>(GetEngineClock());
    g_MonotonicReading = GetMonotonicMicroseconds();
    uint64_t delta = g_MonotonicReading - g_PreviousReading;
    g_FrameDelta = static_cast<double>(delta) * 0.000001;
    g_FrameDeltaF32 = static_cast<float>(g_FrameDelta);
    g_PreviousReading = g_MonotonicReading;
}

void EndFrameCount()
{
    g_FrameStamp = NextChangeStamp();
    ++g_FrameCount;
}

uint64_t GetFrameTime()
{
    return g_FrameTime;
}

float GetFrameDelta()
{
    return g_FrameDeltaF32;
}

double GetFrameDeltaF64()
{
    return g_FrameDelta;
}

uint64_t GetFrameStamp()
{
    return g_FrameStamp;
}

uint32_t GetFrameCount()
{
    return g_FrameCount;
}

uint64_t GetFrameMonotonicReading()
{
    return g_MonotonicReading;
}
