// The spiral sizes a search asks for from a radius, and the table's cap.
#include "game/sim/world/Spiral.h"

#include "engine/core/Log.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(SpiralRadiusTest, ARadiusAsksForTheSquareOfTwiceItRoundedAndTheBorderAddsARing)
{
    const struct
    {
        float radius;
        uint32_t plain;
        uint32_t bordered;
    } cases[] = {
        {0.0f, 1, 9},   {0.5f, 1, 9},  {0.6f, 1, 9}, // 1.2 rounds to 1
        {1.3f, 9, 25},                               // 2.6 rounds to 3
        {2.0f, 16, 36}, {-4.0f, 1, 9}, {NAN, 1, 9},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(EnsureSpiralForRadius(c.radius), c.plain) << c.radius;
        EXPECT_EQ(EnsureSpiralForRadiusWithBorder(c.radius), c.bordered) << c.radius;
        EXPECT_GE(GetSpiralOffsetCount(), c.bordered) << "the entries answered are in the table";
    }
}

// A radius from a node file can ask for anything: the table stops at a 1024 x 1024 square, says
// so once, and answers what it holds so that callers walk no further.
TEST(SpiralRadiusTest, TheTableStopsAtAMillionEntriesWithOneLogLine)
{
    StartEngineTest();
    CLogCapture log;
    for (const float radius : {1.0e6f, INFINITY, 3000.0f})
    {
        EXPECT_EQ(EnsureSpiralForRadius(radius), kSpiralOffsetLimit) << radius;
        EXPECT_EQ(EnsureSpiralForRadiusWithBorder(radius), kSpiralOffsetLimit) << radius;
    }
    EXPECT_EQ(EnsureSpiralOffsets(UINT32_MAX), kSpiralOffsetLimit);
    EXPECT_EQ(GetSpiralOffsetCount(), kSpiralOffsetLimit);
    EXPECT_EQ(kSpiralOffsetLimit, 1048576u);
    // The last entry closes the 1024 square: offsets -512 to 511 on both axes.
    const F32X2 last = GetSpiralOffsets()[kSpiralOffsetLimit - 1];
    EXPECT_LE(std::max(std::fabs(last.x), std::fabs(last.y)), 512.0f);
    EXPECT_EQ(EnsureSpiralForRadius(511.0f), 1022u * 1022u) << "below the cap, the square itself";
    log.Pump();
    EXPECT_EQ(log.Count(u"Spiral search of"), 1u);
}
