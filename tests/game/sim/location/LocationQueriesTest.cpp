// The walkers' grid questions: headings, speeds by size, turning, lines of sight over regions
// (the same cell, diagonal squeezes, the grid's edge), ring cells around a target (radius 0,
// free cells first, group spots, nearest), standing points (fractions and the clamp), free cells
// near a point and the nearest dry cell.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/location/LocationMove.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

namespace
{
/// Makes its owner's instances mobile occupants of the walkers' layer.
class CQueryActorMark : public CComponent
{
public:
    CQueryActorMark() : CComponent(u"Component:Actor", kComponentKindActor) {}
};

/// A moving location reading its regions from a grid the test fills (region 1 everywhere at
/// first).
class CQueryGridMove : public CComponentLocationMove
{
public:
    bool HasRegionGrid() const override { return true; }
    uint32_t GetCellRegion(uint32_t col, uint32_t row) const override
    {
        const size_t at = size_t(col) + size_t(row) * 32;
        return col < 32 && at < regions.size() ? regions[at] : kRegionNone;
    }
    void SetRegion(uint32_t col, uint32_t row, uint32_t region) { regions[col + row * 32] = region; }
    std::vector<uint32_t> regions = std::vector<uint32_t>(32 * 32, 1);
};

/// The members of a target's group, per instance.
class CQueryGroup : public CComponent, public CGroupMembers
{
public:
    CQueryGroup() : CComponent(u"Group", 38) {}
    const std::vector<uint32_t>* GetMembers(uint16_t id) const override
    {
        const auto at = members.find(id);
        return at != members.end() ? &at->second : nullptr;
    }
    std::map<uint16_t, std::vector<uint32_t>> members;
};

/// A transform-tree visual whose scale the test sets and whose turns it records.
class CQueryVisual : public CComponent3DTx
{
public:
    float GetScale(uint16_t) override { return scale; }
    void SetAngle(uint16_t id, float angle) override { turns.push_back({id, angle}); }
    float scale = 1.0f;
    std::vector<std::pair<uint16_t, float>> turns;
};

using CQueryWalkerEntity = TLocatedEntity<CQueryGridMove>;

float g_QueryRandom = 0.0f;

class LocationQueriesTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Animal:Livestock", u"", &CreateNewNode<CQueryWalkerEntity>, true);
        g_QueryRandom = 0.0f;
        SetGameRandomSource([] { return g_QueryRandom; });
        m_Walkers = MakeEntity<CQueryWalkerEntity>(u"Entity:Animal:Livestock", u"Goat/Entity");
        m_Marks.SetOwner(m_Walkers);
        m_Trees = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Oak/Entity");
        m_Group.SetOwner(m_Trees);
        Move().RadiusProperty().Set(0.5f);
    }
    void TearDown() override
    {
        m_Visual.SetOwner(nullptr);
        m_Group.SetOwner(nullptr);
        m_Marks.SetOwner(nullptr);
        SetGameRandomSource(nullptr);
        LocationTest::TearDown();
    }

    CQueryGridMove& Move() { return m_Walkers->location; }
    uint16_t Walker(float x, float y)
    {
        const uint16_t id = Move().SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        return id;
    }
    /// A tree of the radius at (x, y); its handle.
    uint32_t Tree(float x, float y, float radius)
    {
        m_Trees->location.RadiusProperty().Set(radius);
        const uint16_t id = m_Trees->location.SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        return m_Trees->GetInstanceHandle(id);
    }
    /// The cell of spiral entry `at` around (x, y).
    static GridCell Ring(float x, float y, uint32_t at)
    {
        EnsureSpiralOffsets(at + 1);
        const F32X2 offset = GetSpiralOffsets()[at];
        return {uint32_t(x + offset.x), uint32_t(y + offset.y)};
    }

    CQueryWalkerEntity* m_Walkers = nullptr;
    CRadiusEntity* m_Trees = nullptr;
    CQueryActorMark m_Marks;
    CQueryGroup m_Group;
    CQueryVisual m_Visual;
};

std::string CellText(const GridCell& cell)
{
    return std::to_string(cell.x) + "," + std::to_string(cell.y);
}
} // namespace

TEST(LocationQueriesHeadingTest, HeadingLooksFromTheSecondPointTowardTheFirst)
{
    struct Case
    {
        F32X2 p, q;
    };
    const Case cases[] = {{{0, 0}, {1, 0}}, {{1, 0}, {0, 0}}, {{3, 7}, {5, 2}}, {{-2, 4}, {1, -1}}, {{0, 1}, {0, 0}}};
    for (const Case& c : cases)
    {
        const float heading = HeadingBetween(c.p, c.q);
        const float dx = c.p.x - c.q.x, dy = c.p.y - c.q.y, length = std::sqrt(dx * dx + dy * dy);
        // A heading a faces (-cos a, -sin a).
        EXPECT_NEAR(-std::cos(heading), dx / length, 1e-5f) << c.p.x << "," << c.p.y;
        EXPECT_NEAR(-std::sin(heading), dy / length, 1e-5f) << c.p.x << "," << c.p.y;
    }
    EXPECT_FLOAT_EQ(HeadingBetween({0, 0}, {1, 0}), 0.0f);
    EXPECT_TRUE(std::isfinite(HeadingBetween({4, 4}, {4, 4})));
}

TEST_F(LocationQueriesTest, SpeedsScaleWithTheDrawnSizeAndTurnsReachTheDrawnObject)
{
    Move().SpeedProperty().Set(F32X4{3.6f, 7.2f, 10.8f, 0.5f});
    const uint16_t goat = Walker(10.5f, 10.5f);
    // Without a transform tree the values stand as converted.
    F32X4 speeds = Move().GetSpeeds(goat);
    EXPECT_NEAR(speeds.x, 1.0f, 1e-5f);
    EXPECT_NEAR(speeds.z, 3.0f, 1e-5f);
    EXPECT_FLOAT_EQ(speeds.w, 0.5f);

    m_Visual.SetOwner(m_Walkers);
    struct Case
    {
        float scale, speed2, turn;
    };
    // A node scaled flat counts as unscaled rather than stopping the walker.
    for (const Case& c : {Case{2.0f, 6.0f, 0.25f}, Case{0.5f, 1.5f, 1.0f}, Case{0.0f, 3.0f, 0.5f}})
    {
        m_Visual.scale = c.scale;
        speeds = Move().GetSpeeds(goat);
        EXPECT_NEAR(speeds.z, c.speed2, 1e-5f) << c.scale;
        EXPECT_NEAR(speeds.w, c.turn, 1e-5f) << c.scale;
    }

    Move().SetAngle(goat, 1.25f);
    EXPECT_FLOAT_EQ(Move().GetStoredPosition(goat).angle, 1.25f);
    ASSERT_EQ(m_Visual.turns.size(), 1u);
    EXPECT_EQ(m_Visual.turns[0].first, goat);
    EXPECT_FLOAT_EQ(m_Visual.turns[0].second, 1.25f);
}

TEST_F(LocationQueriesTest, LinesOfSightStopAtOtherRegionsAndDiagonalSqueezes)
{
    // Column 20 is another region; so are (8, 11) and (7, 12), the two sides of the diagonal
    // step from (7, 11) to (8, 12).
    for (uint32_t row = 0; row < 32; ++row)
        Move().SetRegion(20, row, 2);
    Move().SetRegion(8, 11, 2);
    Move().SetRegion(7, 12, 2);
    const uint16_t goat = Walker(7.5f, 11.5f);
    const float r = 0.5f;

    struct Case
    {
        F32X2 a, b;
        float expected; // FLT_MAX: clear
    };
    const Case cases[] = {
        {{7.5f, 11.5f}, {7.5f, 11.5f}, FLT_MAX},  // L = 0
        {{7.2f, 11.3f}, {7.5f, 11.5f}, FLT_MAX},  // within one cell
        {{8.5f, 12.5f}, {7.5f, 11.5f}, 0.8f - r}, // squeezes between two blocked cells
        {{25.5f, 5.5f}, {12.5f, 5.5f}, 7.5f - r}, // enters column 20
        {{18.5f, 5.5f}, {12.5f, 5.5f}, FLT_MAX},  // stops short of it
        {{12.5f, 5.5f}, {25.5f, 5.5f}, 4.6f - r}, // the other way: enters at 20.9
    };
    for (const Case& c : cases)
    {
        const float got = Move().ClearDistanceBetween(goat, c.a, c.b);
        if (c.expected == FLT_MAX)
            EXPECT_EQ(got, FLT_MAX) << c.a.x << "," << c.a.y;
        else
            EXPECT_NEAR(got, c.expected, 0.11f) << c.a.x << "," << c.a.y;
    }
    // One blocked side is no squeeze.
    Move().SetRegion(7, 12, 1);
    EXPECT_EQ(Move().ClearDistanceBetween(goat, {8.5f, 12.5f}, {7.5f, 11.5f}), FLT_MAX);
    // Along a direction: clear within the maximum; an endless maximum stops at the grid's edge.
    EXPECT_EQ(Move().ClearDistanceAlong(goat, {12.5f, 5.5f}, {-1.0f, 0.0f}, 3.0f), FLT_MAX);
    EXPECT_NEAR(Move().ClearDistanceAlong(goat, {12.5f, 5.5f}, {-1.0f, 0.0f}, FLT_MAX), 12.6f - r, 0.11f);
    // A walker standing outside every region is blocked by nothing.
    Move().SetRegion(12, 5, kRegionNone);
    Move().SetPosition(goat, 12.5f, 5.5f, FLT_MAX, 0.0f);
    EXPECT_FALSE(Move().IsCellBlocked(goat, 20, 5));
    EXPECT_EQ(Move().ClearDistanceBetween(goat, {25.5f, 5.5f}, {12.5f, 5.5f}), FLT_MAX);
}

TEST_F(LocationQueriesTest, ATargetOfRadiusZeroGivesItsOwnCellWhenReachable)
{
    const uint16_t goat = Walker(10.5f, 10.5f);
    const uint32_t stump = Tree(14.5f, 14.5f, 0.0f);
    GridCell cell{};
    PlacementRecord place{};
    EXPECT_TRUE(Move().PickCellAroundRandom(goat, stump, 2.0f, cell));
    EXPECT_EQ(CellText(cell), "14,14");
    cell = {};
    EXPECT_TRUE(Move().PickCellAroundNearest(goat, stump, 2.0f, cell));
    EXPECT_EQ(CellText(cell), "14,14");
    cell = {};
    EXPECT_TRUE(Move().FindReachableCellAround(goat, stump, cell));
    EXPECT_EQ(CellText(cell), "14,14");
    // The target's own cell is the standing point: its record unchanged.
    EXPECT_TRUE(Move().ApproachTargetNearest(goat, place, stump, 2.0f, true));
    EXPECT_FLOAT_EQ(place.x, 14.5f);
    EXPECT_FLOAT_EQ(place.y, 14.5f);

    Move().SetRegion(14, 14, 2);
    EXPECT_FALSE(Move().PickCellAroundRandom(goat, stump, 2.0f, cell));
    EXPECT_FALSE(Move().PickCellAroundNearest(goat, stump, 2.0f, cell));
    EXPECT_FALSE(Move().FindReachableCellAround(goat, stump, cell));
    EXPECT_FALSE(Move().ApproachTargetRandom(goat, place, stump, 2.0f, true));
}

TEST_F(LocationQueriesTest, RandomRingPickPrefersFreeCellsThenTheTargetsOwnSpots)
{
    const uint16_t goat = Walker(6.5f, 6.5f);
    const uint16_t other = Walker(6.5f, 8.5f);
    const uint32_t oak = Tree(15.5f, 15.5f, 1.0f);
    m_Group.members[HandleInstanceId(oak)] = {0x00AB0001u};
    // Radius 1, margin 0: ring entries 1 to 15; a draw of 0.9 starts at entry 7, so entry 3 is
    // only found after the walk wraps.
    g_QueryRandom = 0.9f;
    const GridCell wrapped = Ring(15.5f, 15.5f, 3), spot = Ring(15.5f, 15.5f, 4), late = Ring(15.5f, 15.5f, 12);
    for (uint32_t at = 1; at < 16; ++at)
    {
        const GridCell cell = Ring(15.5f, 15.5f, at);
        if (!(cell == wrapped))
            SetLayer(kOccupancyWalkers, cell.x, cell.y, m_Walkers->GetInstanceHandle(other));
    }
    GridCell cell{};
    ASSERT_TRUE(Move().PickCellAroundRandom(goat, oak, 0.0f, cell));
    EXPECT_EQ(CellText(cell), CellText(wrapped));
    // A cell of another region is never taken, however free.
    Move().SetRegion(wrapped.x, wrapped.y, 2);
    ASSERT_TRUE(Move().PickCellAroundRandom(goat, oak, 0.0f, cell));
    EXPECT_FALSE(cell == wrapped);
    Move().SetRegion(wrapped.x, wrapped.y, 1);

    // Spots: the target's own member costs less than a stranger's; a free cell beats both.
    for (uint32_t at = 1; at < 16; ++at)
    {
        const GridCell c = Ring(15.5f, 15.5f, at);
        SetLayer(kOccupancyWalkers, c.x, c.y, kFreeCell);
        SetLayer(kOccupancySpots, c.x, c.y, c == spot ? 0x00AB0001u : 0x00AC0001u);
    }
    ASSERT_TRUE(Move().PickCellAroundRandom(goat, oak, 0.0f, cell));
    EXPECT_EQ(CellText(cell), CellText(spot));
    SetLayer(kOccupancySpots, late.x, late.y, kFreeCell);
    ASSERT_TRUE(Move().PickCellAroundRandom(goat, oak, 0.0f, cell));
    EXPECT_EQ(CellText(cell), CellText(late));
}

TEST_F(LocationQueriesTest, NearestRingPickWeighsOccupiedCellsFarther)
{
    const uint16_t goat = Walker(8.5f, 15.5f);
    const uint16_t other = Walker(6.5f, 6.5f);
    const uint32_t oak = Tree(15.5f, 15.5f, 1.0f);
    // The reference: the ring entry nearest the goat, first of equals.
    const auto nearest = [&](const std::vector<GridCell>& skip) {
        GridCell best{};
        float bestDistance = FLT_MAX;
        EnsureSpiralOffsets(16);
        for (uint32_t at = 1; at < 16; ++at)
        {
            const F32X2 o = GetSpiralOffsets()[at];
            const GridCell c{uint32_t(15.5f + o.x), uint32_t(15.5f + o.y)};
            const float dx = 15.5f + o.x - 8.5f, dy = 15.5f + o.y - 15.5f;
            if (std::find(skip.begin(), skip.end(), c) == skip.end() && dx * dx + dy * dy < bestDistance)
            {
                best = c;
                bestDistance = dx * dx + dy * dy;
            }
        }
        return best;
    };
    GridCell cell{};
    const GridCell first = nearest({});
    ASSERT_TRUE(Move().PickCellAroundNearest(goat, oak, 0.0f, cell));
    EXPECT_EQ(CellText(cell), CellText(first));
    // Another walker on it squares its distance (above 1): the next nearest wins.
    SetLayer(kOccupancyWalkers, first.x, first.y, m_Walkers->GetInstanceHandle(other));
    const GridCell second = nearest({first});
    ASSERT_TRUE(Move().PickCellAroundNearest(goat, oak, 0.0f, cell));
    EXPECT_EQ(CellText(cell), CellText(second));
    // A stranger's spot there too: the third.
    SetLayer(kOccupancySpots, second.x, second.y, 0x00AC0001u);
    ASSERT_TRUE(Move().PickCellAroundNearest(goat, oak, 0.0f, cell));
    EXPECT_EQ(CellText(cell), CellText(nearest({first, second})));
}

TEST_F(LocationQueriesTest, StandingPointTakesTheFirstFractionInTheCellElseTheClamp)
{
    const uint16_t goat = Walker(6.5f, 6.5f);
    Map()->SetGround(15, 10, 3.0f);
    const PlacementRecord target{20.5f, 10.5f, 7.0f, 1.25f};
    struct Case
    {
        float reach, x;
    };
    // Own radius 0.5, 5 units from the cell's centre: the advance is 4.5 - reach.
    const Case cases[] = {
        {4.4f, 15.6f},   // 1.0 x 0.1
        {3.6f, 15.95f},  // 0.5 x 0.9; 1.0 to 0.6 leave the cell
        {6.0f, 15.125f}, // too near already: 0.25 x -1.5 backs off
        {0.0f, 15.99f},  // even 0.25 x 4.5 leaves the cell: clamped within 0.99 of the corner
    };
    for (const Case& c : cases)
    {
        PlacementRecord out{};
        Move().PlaceInCellTowards(goat, out, target, {15, 10}, true, c.reach);
        EXPECT_NEAR(out.x, c.x, 1e-4f) << c.reach;
        EXPECT_NEAR(out.y, 10.5f, 1e-4f) << c.reach;
        EXPECT_FLOAT_EQ(out.height, 3.0f) << c.reach;
        EXPECT_FLOAT_EQ(out.angle, HeadingBetween({20.5f, 10.5f}, {out.x, out.y})) << c.reach;
        Move().PlaceInCellTowards(goat, out, target, {15, 10}, false, c.reach);
        EXPECT_EQ(out.angle, FLT_MAX) << c.reach;
    }
    PlacementRecord out{};
    Move().PlaceInCellTowards(goat, out, target, {20, 10}, false, 1.0f);
    EXPECT_FLOAT_EQ(out.height, 7.0f);
    EXPECT_FLOAT_EQ(out.angle, 1.25f);
}

TEST_F(LocationQueriesTest, ReachableRingCellIsTheFirstReachableEntry)
{
    const uint16_t goat = Walker(6.5f, 6.5f);
    const uint32_t oak = Tree(15.5f, 15.5f, 1.0f);
    GridCell cell{};
    ASSERT_TRUE(Move().FindReachableCellAround(goat, oak, cell));
    EXPECT_EQ(CellText(cell), CellText(Ring(15.5f, 15.5f, 1)));
    for (uint32_t at : {1u, 2u})
    {
        const GridCell c = Ring(15.5f, 15.5f, at);
        Move().SetRegion(c.x, c.y, 2);
    }
    ASSERT_TRUE(Move().FindReachableCellAround(goat, oak, cell));
    EXPECT_EQ(CellText(cell), CellText(Ring(15.5f, 15.5f, 3)));
    // For no walker in particular any labelled region will do.
    ASSERT_TRUE(Move().FindReachableCellAround(kNoInstanceId, oak, cell));
    EXPECT_EQ(CellText(cell), CellText(Ring(15.5f, 15.5f, 1)));
}

TEST_F(LocationQueriesTest, FreeCellsNearAPointKeepWithinTheFarDistance)
{
    const uint16_t goat = Walker(8.5f, 15.5f);
    const uint16_t other = Walker(6.5f, 6.5f);
    GridCell cell{};
    // Inner radius 1, far distance 3 around (15.5, 15.5): (12, 15) lies at 3, (12, 14) beyond.
    ASSERT_TRUE(Move().FindFreeCellNearestToSelf(goat, cell, {15.5f, 15.5f}, 1.0f, 3.0f));
    EXPECT_EQ(CellText(cell), "12,15");
    SetLayer(kOccupancyWalkers, 12, 15, m_Walkers->GetInstanceHandle(other));
    ASSERT_TRUE(Move().FindFreeCellNearestToSelf(goat, cell, {15.5f, 15.5f}, 1.0f, 3.0f));
    EXPECT_EQ(CellText(cell), "13,15");
    SetLayer(kOccupancySpots, 13, 15, 0x00AC0001u);
    Move().SetRegion(13, 14, 2);
    ASSERT_TRUE(Move().FindFreeCellNearestToSelf(goat, cell, {15.5f, 15.5f}, 1.0f, 3.0f));
    EXPECT_EQ(CellText(cell), "13,16");

    for (float draw : {0.0f, 0.5f, 0.999f})
    {
        g_QueryRandom = draw;
        ASSERT_TRUE(Move().FindFreeCellRandom(goat, cell, {15.5f, 15.5f}, 1.0f, 3.0f)) << draw;
        const float dx = float(cell.x) - 15.0f, dy = float(cell.y) - 15.0f;
        EXPECT_LE(dx * dx + dy * dy, 9.0f) << draw;
        EXPECT_EQ(Layer(kOccupancyWalkers, cell.x, cell.y), kFreeCell) << draw;
        EXPECT_EQ(Layer(kOccupancySpots, cell.x, cell.y), kFreeCell) << draw;
        EXPECT_EQ(Move().GetCellRegion(cell.x, cell.y), 1u) << draw;
    }
}

TEST_F(LocationQueriesTest, NearestDryCellTakesOnlyDryReachableNearerCells)
{
    const uint16_t goat = Walker(10.5f, 10.5f);
    Map()->SetWater(11, 10, 11.0f);
    Move().SetRegion(9, 11, 2);
    GridCell cell{99, 99};
    float best = FLT_MAX;
    struct Case
    {
        uint32_t col, row;
        bool taken;
    };
    const Case cases[] = {
        {12, 10, true},  // 4
        {11, 10, false}, // under water
        {14, 10, false}, // farther
        {9, 11, false},  // nearer, but another region
        {10, 11, true},  // 1
        {40, 10, false}, // off the grid
    };
    for (const Case& c : cases)
    {
        const GridCell before = cell;
        EXPECT_EQ(Move().TryNearestDryCell(goat, cell, best, c.col, c.row), c.taken) << c.col << "," << c.row;
        EXPECT_EQ(CellText(cell), c.taken ? CellText({c.col, c.row}) : CellText(before));
    }
    EXPECT_FLOAT_EQ(best, 1.0f);
}
