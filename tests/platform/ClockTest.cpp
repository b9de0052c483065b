/*
 * Checks the time functions from the tick scale up to calendar dates. The scale turns counter
 * ticks into microseconds, and the engine clock adds counter time to a wall-clock start taken by
 * StartClock. The date tests run in UTC, set through the process's environment and put back at the
 * end.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

TEST(Clock, ClockFactorIsMicrosecondsPerTickIn4096ths)
{
    // The factor is 4096000000 / frequency, rounded down: 409.6 gives 409, and a counter above
    // 4096000000 ticks a second gives 0.
    const struct
    {
        uint64_t frequency;
        uint64_t factor;
    } cases[] = {{10000000, 409}, {1000000, 4096}, {3000000000ULL, 1}, {8192000001ULL, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ComputeClockScale(c.frequency), c.factor) << c.frequency;

    EXPECT_EQ(GetPerformanceFrequency(), 10000000u);
    EXPECT_EQ(GetClockScale(), 409u);
    // One second of ticks counts 409/4096 microseconds each: slightly short of a second.
    EXPECT_EQ((10000000ULL * GetClockScale()) >> 12, 998535u);
}

TEST(Clock, EngineClockIsTheWallStartPlusCounterTime)
{
    const int64_t wallStart = StartClock();
    EXPECT_EQ(wallStart % 1000000, 0);
    EXPECT_NEAR(static_cast<double>(wallStart), static_cast<double>(time(nullptr)) * 1e6, 2e6);

    const uint64_t monotonic = GetMonotonicMicroseconds();
    const int64_t engine = GetEngineClock();
    EXPECT_GE(engine, wallStart);
    // The engine clock was read after the counter, so it may be later but not earlier; a second is
    // allowed between the two reads.
    EXPECT_GE(engine, ToEngineTime(monotonic));
    EXPECT_LT(engine - ToEngineTime(monotonic), 1000000);
    EXPECT_EQ(ToEngineTime(monotonic + 5000) - ToEngineTime(monotonic), 5000);

    int64_t previous = GetEngineClock();
    for (int i = 0; i < 1000; ++i)
    {
        const int64_t now = GetEngineClock();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(Clock, LocalDateTimeCountsMonthsFromZero)
{
    const char* savedZone = getenv("TZ");
    // Copied because setenv may invalidate the pointer. Later the pointer is only compared with
    // null, which keeps an empty zone apart from an unset one.
    const std::string saved = savedZone != nullptr ? savedZone : "";
    setenv("TZ", "UTC", 1);
    tzset();

    const struct
    {
        int64_t seconds;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {1705320000, 2024, 0, 15, 12, 0, 0},  // 2024-01-15 12:00:00
        {1704067199, 2023, 11, 31, 23, 59, 59}, // the last second of 2023
        {0, 1970, 0, 1, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        int year, month, day, hour, minute, second;
        SplitLocalDateTime(c.seconds, year, month, day, hour, minute, second);
        EXPECT_EQ(year, c.year) << c.seconds;
        EXPECT_EQ(month, c.month) << c.seconds;
        EXPECT_EQ(day, c.day) << c.seconds;
        EXPECT_EQ(hour, c.hour) << c.seconds;
        EXPECT_EQ(minute, c.minute) << c.seconds;
        EXPECT_EQ(second, c.second) << c.seconds;
    }

    int year, month, day, hour, minute, second;
    GetLocalDateTime(year, month, day, hour, minute, second);
    std::tm now{};
    ASSERT_TRUE(LocalTime64(Time64(), now));
    EXPECT_EQ(year, now.tm_year + 1900);
    EXPECT_EQ(month, now.tm_mon);

    CTimeB timeB;
    FTime64(timeB);
    EXPECT_LE(timeB.millitm, 999);
    EXPECT_NEAR(static_cast<double>(timeB.time), static_cast<double>(Time64()), 2.0);
    EXPECT_EQ(timeB.timezone, 0);
    EXPECT_EQ(timeB.dstflag, 0);

    if (savedZone != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Clock, IsAfterComparesUnsigned)
{
    // The top bit of big is set, so a signed comparison would take it for negative and turn the
    // answers round.
    const uint64_t small = 1, big = 0x8000000000000000ULL;
    EXPECT_TRUE(IsAfter(&big, &small));
    EXPECT_FALSE(IsAfter(&small, &big));
    EXPECT_FALSE(IsAfter(&small, &small));
}
