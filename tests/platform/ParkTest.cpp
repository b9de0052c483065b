#include "platform/Lock.h"
#include "platform/Park.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

TEST(Park, QuickLockKeepsOutEveryOtherThread)
{
    // More threads than most test machines have processors, and holds long enough for some of
    // them to give up spinning and park: a lost wake hangs, a broken exclusion loses counts.
    constexpr int threads = 12;
    constexpr int rounds = 20000;
    CQuickLock lock;
    int64_t counter = 0;
    int64_t insideAtOnce = 0;
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i)
            {
                CLockGuard guard(lock);
                if (++insideAtOnce != 1)
                    overlapped = true;
                ++counter;
                if (i % 64 == 0)
                    std::this_thread::yield();
                --insideAtOnce;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, int64_t{threads} * rounds);
}

TEST(Park, AWakeIsNeverLostBetweenTheLastLookAndTheSleep)
{
    // Two threads hand a turn back and forth through two words; each parks only while its word
    // still says "not yet", so a wake that lands before the park must not be missed.
    constexpr uint32_t turns = 20000;
    std::atomic<uint32_t> ping{0};
    std::atomic<uint32_t> pong{0};
    std::thread other([&] {
        for (uint32_t turn = 1; turn <= turns; ++turn)
        {
            for (uint32_t seen = ping.load(); seen != turn; seen = ping.load())
                ParkWait(ping, seen);
            pong.store(turn);
            ParkWake(pong, 1);
        }
    });
    for (uint32_t turn = 1; turn <= turns; ++turn)
    {
        ping.store(turn);
        ParkWake(ping, 1);
        for (uint32_t seen = pong.load(); seen != turn; seen = pong.load())
            ParkWait(pong, seen);
    }
    other.join();
    EXPECT_EQ(pong.load(), turns);
}
