// The threat component: its rounds over the living people, the grid each person marks, and the
// published grid that route jobs read while newer rounds go on.
#include "game/sim/location/Threat.h"

#include "engine/core/Job.h"
#include "game/sim/world/Spiral.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <cfloat>
#include <cmath>
#include <numeric>

namespace
{
class ThreatTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        // A map wide enough for the squares to end inside it: cells 4 to 99 are playable.
        Map()->SizeProperty().Set(U32X2{kWide, kWide + 8});
        Map()->ClearOccupancyLayers();
        Map()->ComputeSlopeGrid();
        CComponentThreat::SetPaintMode(EThreatPaint::kSerial);
    }
    void TearDown() override
    {
        CComponentThreat::SetPaintMode(EThreatPaint::kSerial);
        CreatureTest::TearDown();
    }

    /// A person standing at the cell's centre; its id.
    uint16_t PersonAt(uint32_t col, uint32_t row)
    {
        CComponentLocation* location = CComponentLocation::Of(Alive());
        const uint16_t id = location->SpawnAt(float(col) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX, kNoInstanceHandle,
                                              kNoInstanceHandle);
        EXPECT_NE(id, kNoInstanceId);
        return id;
    }
    void Move(uint16_t id, uint32_t col, uint32_t row)
    {
        CComponentLocation::Of(Alive())->SetPosition(id, float(col) + 0.5f, float(row) + 0.5f, 10.0f, 0.0f);
    }
    static void Minutes(CComponentThreat& threat, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            threat.OnEvent(kGameMessageMinute, nullptr);
    }
    static uint64_t Sum(const CThreatGrid& grid)
    {
        return std::accumulate(grid.counts.begin(), grid.counts.end(), uint64_t(0));
    }

    static constexpr uint32_t kWide = 96;
};
} // namespace

TEST(ThreatRound, LengthFollowsThePlaySpeed)
{
    const std::pair<float, uint32_t> cases[] = {{0.0f, 10}, {1.0f, 10}, {4.0f / 3.0f, 10}, {2.0f, 15},
                                                {3.0f, 23}, {NAN, 10},  {-5.0f, 10}};
    for (const auto& [speed, length] : cases)
        EXPECT_EQ(CComponentThreat::GetRoundLength(speed), length) << speed;
}

TEST(ThreatGrid, AnswersZeroOutsideItsRectangle)
{
    CThreatGrid grid;
    grid.x0 = 2;
    grid.y0 = 3;
    grid.x1 = 4;
    grid.y1 = 4;
    grid.width = 3;
    grid.height = 2;
    grid.counts = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(grid.At(2, 3), 1);
    EXPECT_EQ(grid.At(4, 4), 6);
    for (const auto& [col, row] : {std::pair{1, 3}, {5, 3}, {2, 2}, {2, 5}, {-1, -1}})
        EXPECT_EQ(grid.At(col, row), 0) << col << "," << row;
}

TEST_F(ThreatTest, TheLocalMapsCreationPaintsEveryPersonAtOnce)
{
    CComponentThreat threat;
    EXPECT_EQ(threat.GetPublished(), nullptr);
    PersonAt(30, 30);
    PersonAt(70, 70);
    threat.OnEvent(kGameMessageLocalMapCreated, nullptr);
    std::shared_ptr<const CThreatGrid> grid = threat.GetPublished();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->x0, 4);
    EXPECT_EQ(grid->x1, 99);
    EXPECT_EQ(grid->width, 96u);
    EXPECT_EQ(grid->height, 96u);
    // Each person marks the 1024 cells of its square, once each.
    EXPECT_EQ(Sum(*grid), 2u * kThreatOffsets);
    EXPECT_EQ(grid->At(30, 30), 1);
    EXPECT_EQ(grid->At(70, 70), 1);
    EXPECT_EQ(grid->At(50, 50), 0);
    // The square: 15 cells on each side, some cells of the next ring, nothing beyond it.
    EXPECT_EQ(grid->At(15, 45), 1);
    EXPECT_EQ(grid->At(15, 15), 1);
    EXPECT_EQ(grid->At(13, 30), 0);
    EXPECT_EQ(grid->At(30, 47), 0);
    // A round starts with the next minute; nothing is published until it ends.
    Minutes(threat, 1);
    EXPECT_EQ(threat.GetPeriod(), 10u);
    EXPECT_EQ(threat.GetCount(), 2u);
    EXPECT_EQ(threat.GetPublished(), grid);
}

TEST_F(ThreatTest, SquaresAreCutAtThePlayableEdgeAndOverlapsAddUp)
{
    CComponentThreat threat;
    PersonAt(6, 6);
    PersonAt(8, 6);
    threat.OnEvent(kGameMessageLocalMapCreated, nullptr);
    std::shared_ptr<const CThreatGrid> grid = threat.GetPublished();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->At(7, 6), 2);
    EXPECT_EQ(grid->At(4, 4), 2);
    EXPECT_EQ(grid->At(3, 3), 0);
    EXPECT_LT(Sum(*grid), 2u * kThreatOffsets);
}

TEST_F(ThreatTest, ARoundSpreadsItsVisitsAndPublishesAFreshGridAtItsEnd)
{
    CComponentThreat threat;
    PersonAt(30, 30);
    uint16_t last = kNoInstanceId;
    for (uint32_t i = 1; i < 10; ++i)
        last = PersonAt(30 + 3 * i, 60);
    threat.OnEvent(kGameMessageLocalMapCreated, nullptr);
    std::shared_ptr<const CThreatGrid> held = threat.GetPublished();
    ASSERT_NE(held, nullptr);
    const std::vector<uint16_t> before = held->counts;
    Minutes(threat, 1);
    ASSERT_EQ(threat.GetCount(), 10u);
    // 5 of the round's 10 minutes: the visits due by the start of the fifth.
    Minutes(threat, 5);
    EXPECT_EQ(threat.GetCursor(), 4u);
    float half = 0.5f;
    threat.OnEvent(kGameMessageStep, &half);
    EXPECT_EQ(threat.GetCursor(), 6u);
    // The last person is visited where it stands when its turn comes.
    Move(last, 80, 80);
    Minutes(threat, 4);
    EXPECT_EQ(threat.GetPublished(), held);
    Minutes(threat, 1);
    std::shared_ptr<const CThreatGrid> fresh = threat.GetPublished();
    ASSERT_NE(fresh, held);
    EXPECT_EQ(Sum(*fresh), 10u * kThreatOffsets);
    EXPECT_EQ(fresh->At(80, 80), 1);
    EXPECT_EQ(fresh->At(30, 30), 1);
    // The grid a reader holds is never written again.
    EXPECT_EQ(held->counts, before);
    EXPECT_EQ(held->At(80, 80), 0);
}

TEST_F(ThreatTest, ChangingThePlaySpeedKeepsTheRoundsShare)
{
    CComponentThreat threat;
    PersonAt(30, 30);
    threat.OnEvent(kGameMessageLocalMapCreated, nullptr);
    threat.CheckRound(1.0f);
    ASSERT_EQ(threat.GetPeriod(), 10u);
    // 4 of 10 minutes run; at speed 2 the round lasts 15, so 6 of them are done.
    for (uint32_t i = 0; i < 4; ++i)
        threat.OnEvent(kGameMessageMinute, nullptr);
    threat.CheckRound(2.0f);
    EXPECT_EQ(threat.GetPeriod(), 15u);
    EXPECT_EQ(threat.GetElapsed(), 6u);
    // Back to speed 1: 6 of 15 is 4 of 10.
    threat.CheckRound(1.0f);
    EXPECT_EQ(threat.GetPeriod(), 10u);
    EXPECT_EQ(threat.GetElapsed(), 4u);
}

TEST_F(ThreatTest, WithNobodyAliveTheLastGridStaysUntilPeopleReturn)
{
    CComponentThreat threat;
    const uint16_t only = PersonAt(30, 30);
    threat.OnEvent(kGameMessageLocalMapCreated, nullptr);
    Minutes(threat, 1);
    Alive()->DestroyInstance(only, nullptr, nullptr);
    ASSERT_EQ(Alive()->GetInstanceCount(), 0u);
    // The round under way ends with nobody near anything.
    Minutes(threat, 10);
    std::shared_ptr<const CThreatGrid> last = threat.GetPublished();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Sum(*last), 0u);
    // Rounds with nobody to visit publish nothing.
    Minutes(threat, 30);
    EXPECT_EQ(threat.GetPublished(), last);
    PersonAt(60, 60);
    Minutes(threat, 20);
    std::shared_ptr<const CThreatGrid> rebuilt = threat.GetPublished();
    ASSERT_NE(rebuilt, last);
    EXPECT_EQ(rebuilt->At(60, 60), 1);
}

TEST_F(ThreatTest, ContainedAndMissingPeopleMarkNothing)
{
    CComponentThreat threat;
    const uint16_t inside = PersonAt(30, 30);
    const uint16_t holder = PersonAt(60, 60);
    threat.OnEvent(kGameMessageLocalMapCreated, nullptr);
    threat.Clear();
    // A visit past the living paints nothing.
    threat.PaintAround(2);
    EXPECT_EQ(Sum(threat.GetWorking()), 0u);
    CComponentLocation::Of(Alive())->SetContainer(inside, Alive()->GetInstanceHandle(holder));
    threat.PaintAround(0);
    threat.PaintAround(1);
    EXPECT_EQ(Sum(threat.GetWorking()), uint64_t(kThreatOffsets));
    EXPECT_EQ(threat.GetWorking().At(60, 60), 1);
}

TEST_F(ThreatTest, TheParallelPaintMarksTheSameCells)
{
    for (uint32_t i = 0; i < 12; ++i)
        PersonAt(10 + 7 * i, 20 + 5 * (i % 5));
    CComponentThreat serial;
    serial.OnEvent(kGameMessageLocalMapCreated, nullptr);
    // Workers of their own, so that the offsets really are split.
    const bool started = GetWorkerPool().GetStartedCount() == 0;
    if (started)
        StartWorkerPool(4);
    CComponentThreat::SetPaintMode(EThreatPaint::kParallel);
    CComponentThreat parallel;
    parallel.OnEvent(kGameMessageLocalMapCreated, nullptr);
    if (started)
        StopWorkerPool();
    ASSERT_NE(serial.GetPublished(), nullptr);
    ASSERT_NE(parallel.GetPublished(), nullptr);
    EXPECT_EQ(serial.GetPublished()->counts, parallel.GetPublished()->counts);
}

TEST_F(ThreatTest, ANewGameOrAClearForgetsTheRound)
{
    CComponentThreat threat;
    PersonAt(30, 30);
    threat.OnEvent(kGameMessageLocalMapCreated, nullptr);
    Minutes(threat, 3);
    EXPECT_NE(threat.GetPeriod(), 0u);
    threat.OnEvent(kGameMessageCreate, nullptr);
    EXPECT_EQ(threat.GetPeriod(), 0u);
    EXPECT_EQ(threat.GetCount(), 0u);
    EXPECT_NE(threat.GetPublished(), nullptr);
    threat.OnEvent(kGameMessageClear, nullptr);
    EXPECT_EQ(threat.GetPublished(), nullptr);
}
