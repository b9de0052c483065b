/*
 * Pins the exact number sequence of two process-wide random generators. A draw steps the seed and
 * returns the upper 16 bits of the new seed, so a known seed fixes all that follows. The tests set
 * a seed, draw, and compare both the draw and the seed left behind, then check that the two
 * generators do not share state and that parallel draws lose no step.
 */
#include "engine/core/Random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
// Each generator is process-wide; every test starts both from a known seed and leaves them at 0.
class RandomTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetRandomSeed(0);
        SetRandomSeed2(0);
    }
    void TearDown() override
    {
        SetRandomSeed(0);
        SetRandomSeed2(0);
    }
};

TEST_F(RandomTest, FirstDrawFromSeedZeroIs209)
{
    // From seed 0 the product is 0, so the new seed is the increment 13737667, and 13737667 >> 16
    // is 209.
    EXPECT_EQ(NextRandom(), 209u);
    EXPECT_EQ(GetRandomSeed(), 13737667u);
}

TEST_F(RandomTest, SequenceFollowsTheLinearCongruentialStep)
{
    // The first three rows form a chain in which each nextSeed is the seed of the row below. In
    // the last row the seed acts as -1 modulo 2^32, so the new seed is 13737667 - 214013 =
    // 13523654.
    struct Case
    {
        uint32_t seed;
        uint32_t draw;
        uint32_t nextSeed;
    };
    // Reference values of seed x 214013 + 13737667 modulo 2^32, drawn as seed >> 16.
    const Case cases[] = {
        {13737667u, 35025u, 2295434874u},
        {2295434874u, 48035u, 3148045141u},
        {3148045141u, 17449u, 1143546052u},
        {12345u, 40523u, 2655728152u},
        {0xFFFFFFFFu, 206u, 13523654u}, // the product wraps
    };
    for (const Case& c : cases)
    {
        SetRandomSeed(c.seed);
        EXPECT_EQ(NextRandom(), c.draw) << "seed " << c.seed;
        EXPECT_EQ(GetRandomSeed(), c.nextSeed) << "seed " << c.seed;
    }
}

TEST_F(RandomTest, CallerCanDrawFromItsOwnSeedAndRestoreTheShared)
{
    SetRandomSeed(777);
    const uint32_t saved = GetRandomSeed();
    SetRandomSeed(12345);
    EXPECT_EQ(NextRandom(), 40523u);
    SetRandomSeed(saved);
    const uint32_t expected = NextRandom();
    SetRandomSeed(777);
    EXPECT_EQ(NextRandom(), expected);
}

TEST_F(RandomTest, SecondGeneratorHasTheSameStepAndItsOwnSeed)
{
    SetRandomSeed(5);
    EXPECT_EQ(NextRandom2(), 209u); // its seed is still 0
    EXPECT_EQ(GetRandomSeed(), 5u);

    SetRandomSeed2(12345);
    EXPECT_EQ(NextRandom2(), 40523u);
    EXPECT_EQ(NextRandom2(), 46470u);
    EXPECT_EQ(NextRandom2(), 52592u);
    EXPECT_EQ(GetRandomSeed(), 5u);
}

TEST_F(RandomTest, ConcurrentDrawsNeitherRepeatNorLoseSteps)
{
    constexpr int kThreads = 4;
    constexpr int kDraws = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kDraws; ++i)
                NextRandom();
        });
    for (std::thread& thread : threads)
        thread.join();
    // The seed after N steps depends only on N and not on which thread made them. After 4 x 20000
    // draws it must equal that of 80000 draws in one thread; a lost step would leave another seed.
    const uint32_t concurrentSeed = GetRandomSeed();

    SetRandomSeed(0);
    for (int i = 0; i < kThreads * kDraws; ++i)
        NextRandom();
    EXPECT_EQ(concurrentSeed, GetRandomSeed());
}
}
