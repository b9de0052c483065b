#pragma once
// The engine clock: a monotonic counter presented as a 10 MHz performance counter, scaled to
// microseconds with a fixed-point factor, and anchored to the wall clock once at start-up.
#include <cstdint>
#include <ctime>

/// Monotonic ticks at GetPerformanceFrequency per second.
uint64_t GetPerformanceCounter();
/// Always 10,000,000.
uint64_t GetPerformanceFrequency();
/// floor(4,096,000,000 / frequency): microseconds per tick in units of 1/4096 (409 at 10 MHz).
uint64_t ComputeClockScale(uint64_t frequency);
/// The clock factor for GetPerformanceFrequency.
uint64_t GetClockScale();
/// Notes the counter start and the wall start (whole seconds since 1970 x 1,000,000) and
/// answers the wall start. Also runs once before main, so the clock works from the start.
int64_t StartClock();
/// (counter x factor) >> 12 in unsigned 64-bit arithmetic.
uint64_t GetMonotonicMicroseconds();
/// Microseconds since 1970 (UTC): the wall start plus the counter's time since start-up.
/// It never follows later changes of the system's wall clock.
int64_t GetEngineClock();
/// Engine time of a value of GetMonotonicMicroseconds.
int64_t ToEngineTime(uint64_t monotonicMicroseconds);
/// Local time now: year with 1900 added, month 0 to 11, day 1 to 31, hour, minute, second.
void GetLocalDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second);
/// As GetLocalDateTime for a time in seconds since 1970.
void SplitLocalDateTime(int64_t seconds, int& year, int& month, int& day, int& hour, int& minute, int& second);
/// Whether *a > *b.
bool IsAfter(const uint64_t* a, const uint64_t* b);

/// The C runtime's time with milliseconds.
struct CTimeB
{
    int64_t time = 0;       ///< seconds since 1970 (UTC)
    uint16_t millitm = 0;   ///< milliseconds within the second
    int16_t timezone = 0;   ///< minutes west of UTC
    int16_t dstflag = 0;    ///< non-zero while daylight saving time is in force
};
/// Seconds since 1970 (UTC).
int64_t Time64();
void FTime64(CTimeB& out);
/// Local broken-down time of seconds since 1970; false when the time cannot be represented.
bool LocalTime64(int64_t seconds, std::tm& out);
