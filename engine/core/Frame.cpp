/*
 * Keeps the clock state of the current frame and hands it out through plain getters.
 * BeginFrameClock takes one reading from the chosen source and derives the engine time and the
 * delta from it; EndFrameCount then stamps and counts the frame. Readings go through
 * g_ClockSource, which points at the platform clock, the fixed-step clock or a caller's function.
 * The state is plain globals without a lock, so all of it belongs to one thread.
 */
#include "engine/core/Frame.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace
{
uint64_t ReadPlatformClock()
{
    return GetMonotonicMicroseconds();
}

// The fixed source: each reading one step after the one before.
constexpr double kMaxFixedStepMicroseconds = 86400.0 * 1000000.0;
uint64_t g_FixedStep = 0;
uint64_t g_FixedReading = 0;

uint64_t ReadFixedClock()
{
    g_FixedReading += g_FixedStep;
    return g_FixedReading;
}

FrameClockSource g_ClockSource = &ReadPlatformClock;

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
    const uint64_t reading = g_ClockSource();
    if (!g_PreviousReadingTaken)
    {
        g_PreviousReading = reading;
        g_PreviousReadingTaken = true;
    }
    g_FrameTime = static_cast<uint64_t>(ToEngineTime(reading));
    g_MonotonicReading = reading;
    // A source that steps back gives a zero delta, never a wrapped one.
    uint64_t delta = reading >= g_PreviousReading ? reading - g_PreviousReading : 0;
    g_FrameDelta = static_cast<double>(delta) * 0.000001;
    g_FrameDeltaF32 = static_cast<float>(g_FrameDelta);
    // Follows the source even when it stepped back: readings 5000, 3000, 4000 give deltas of 0 and
    // then 1000 microseconds.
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

void SetFrameClockSource(FrameClockSource source)
{
    g_ClockSource = source != nullptr ? source : &ReadPlatformClock;
    g_FixedStep = 0;
    // Readings of two sources cannot be compared, so the next frame takes its own reading as the
    // previous one.
    g_PreviousReadingTaken = false;
}

void SetFixedFrameDelta(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0)
    {
        SetFrameClockSource(nullptr);
        return;
    }
    // 1/60 s gives 16666.67 and is kept as 16667 microseconds; a tiny positive value that rounds
    // to 0 is raised to 1, so the clock still moves.
    const double step = std::clamp(std::round(seconds * 1000000.0), 1.0, kMaxFixedStepMicroseconds);
    // Continue from the last frame's reading, so that the next frame is exactly one step long.
    g_FixedReading = g_PreviousReadingTaken ? g_PreviousReading : GetMonotonicMicroseconds();
    g_FixedStep = static_cast<uint64_t>(step);
    g_ClockSource = &ReadFixedClock;
}

double GetFixedFrameDelta()
{
    return g_ClockSource == &ReadFixedClock ? static_cast<double>(g_FixedStep) * 0.000001 : 0.0;
}
