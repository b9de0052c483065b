#include "platform/Clock.h"

#include <sys/time.h>

#include <atomic>

namespace
{
constexpr uint64_t kFrequency = 10000000; // the monotonic clock shown in 100 ns ticks

// Written at start-up before other threads exist; atomics only so that a later StartClock
// from the engine's start can never tear a read on another thread. Constant-initialised, so
// the clock works during other files' static initialisation too.
constexpr uint64_t g_ClockFactor = 4096000000ULL / kFrequency; // 409
std::atomic<uint64_t> g_CounterStart{0};
std::atomic<int64_t> g_WallStart{0};

const int64_t g_ClockStarted = StartClock();
}

uint64_t GetPerformanceCounter()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * kFrequency + static_cast<uint64_t>(now.tv_nsec) / 100;
}

uint64_t GetPerformanceFrequency()
{
    return kFrequency;
}

uint64_t ComputeClockScale(uint64_t frequency)
{
    return frequency == 0 ? 0 : 4096000000ULL / frequency;
}

uint64_t GetClockScale()
{
    return ComputeClockScale(GetPerformanceFrequency());
}

int64_t StartClock()
{
    g_CounterStart.store(GetMonotonicMicroseconds(), std::memory_order_relaxed);
    const int64_t wallStart = Time64() * 1000000;
    g_WallStart.store(wallStart, std::memory_order_relaxed);
    return wallStart;
}

uint64_t GetMonotonicMicroseconds()
{
    return (GetPerformanceCounter() * g_ClockFactor) >> 12;
}

int64_t GetEngineClock()
{
    return ToEngineTime(GetMonotonicMicroseconds());
}

int64_t ToEngineTime(uint64_t monotonicMicroseconds)
{
    return g_WallStart.load(std::memory_order_relaxed) +
           static_cast<int64_t>(monotonicMicroseconds - g_CounterStart.load(std::memory_order_relaxed));
}

void SplitLocalDateTime(int64_t seconds, int& year, int& month, int& day, int& hour, int& minute, int& second)
{
    std::tm local{};
    LocalTime64(seconds, local);
    year = local.tm_year + 1900;
    month = local.tm_mon;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
}

void GetLocalDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second)
{
    SplitLocalDateTime(Time64(), year, month, day, hour, minute, second);
}

bool IsAfter(const uint64_t* a, const uint64_t* b)
{
    return *a > *b;
}

int64_t Time64()
{
    return static_cast<int64_t>(time(nullptr));
}

void FTime64(CTimeB& out)
{
    timeval now;
    gettimeofday(&now, nullptr);
    out.time = now.tv_sec;
    out.millitm = static_cast<uint16_t>(now.tv_usec / 1000);
    std::tm local{};
    const time_t seconds = now.tv_sec;
    if (localtime_r(&seconds, &local) != nullptr)
    {
        // tm_gmtoff is east of UTC and includes daylight saving; the C runtime's field is the
        // standard offset west of UTC.
        const long dst = local.tm_isdst > 0 ? 3600 : 0;
        out.timezone = static_cast<int16_t>(-(local.tm_gmtoff - dst) / 60);
        out.dstflag = static_cast<int16_t>(local.tm_isdst > 0 ? 1 : 0);
    }
}

bool LocalTime64(int64_t seconds, std::tm& out)
{
    const time_t t = static_cast<time_t>(seconds);
    if (localtime_r(&t, &out) == nullptr)
    {
        out = std::tm{};
        return false;
    }
    return true;
}
