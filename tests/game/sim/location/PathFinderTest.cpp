// The grid path search: the order of expansion and the diagonal rule, equal keys popped in the
// order they were opened, budgets (0, spent and resumed), the written path, the map's edge, the
// node limit, the visited stamps, the human and region costs; and through a human navigation on a
// local map, what the search reads of the map and the route job.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/location/RouteJob.h"
#include "game/sim/world/Map.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
/// A map of its own for one finder: regions (none: every cell in one region), heights, the four
/// layers and the tread mask, each left out while empty.
struct CPathTestGrid
{
    CPathTestGrid(uint32_t w, uint32_t h) : width(w), height(h)
    {
        heights->width = w;
        heights->height = h;
        heights->ground.assign(size_t(w) * h, 0.0f);
        heights->water.assign(size_t(w) * h, -10.0f);
    }
    uint32_t At(uint32_t column, uint32_t row) const { return row * width + column; }
    void SetRegion(uint32_t column, uint32_t row, uint16_t region)
    {
        if (regions.empty())
            regions.assign(size_t(width) * height, 1);
        regions[At(column, row)] = region;
    }
    void SetOccupant(uint32_t layer, uint32_t column, uint32_t row, uint32_t handle)
    {
        if (layers[layer].empty())
            layers[layer].assign(size_t(width) * height, kFreeCell);
        layers[layer][At(column, row)] = handle;
    }
    void SetTread(uint32_t column, uint32_t row, float value)
    {
        if (tread.empty())
            tread.assign(size_t(width) * height, 1.0f);
        tread[At(column, row)] = value;
    }
    CPathGrid Make() const
    {
        CPathGrid grid;
        grid.width = width;
        grid.height = height;
        grid.regions = regions.empty() ? nullptr : regions.data();
        grid.heights = heights.get();
        grid.heightKeeper = heights;
        for (uint32_t layer = 0; layer < 4; ++layer)
            grid.layers[layer] = layers[layer].empty() ? nullptr : layers[layer].data();
        grid.tread = tread.empty() ? nullptr : tread.data();
        return grid;
    }

    uint32_t width, height;
    std::vector<uint16_t> regions;
    std::shared_ptr<CNavigationSnapshot> heights = std::make_shared<CNavigationSnapshot>();
    std::vector<uint32_t> layers[4];
    std::vector<float> tread;
};

struct CCellOffset
{
    int32_t dx, dy;
};

/// The offset of a node's cell from the start node's.
CCellOffset OffsetOf(const CPathFinder& finder, uint32_t node)
{
    const PathNode& start = finder.GetNode(0);
    const PathNode& other = finder.GetNode(node);
    return {int32_t(other.x - start.x), int32_t(other.y - start.y)};
}

/// Pops one node at a time; the nodes popped, in order, until the search ends.
std::vector<int32_t> PopOrder(CPathFinder& finder, const CPathPoint& goal, uint32_t pops)
{
    std::vector<int32_t> order;
    std::vector<CPathPoint> out;
    for (uint32_t pop = 0; pop < pops; ++pop)
    {
        if (finder.Search(out, goal, goal, 1) != kPathBudgetSpent)
            break;
        order.push_back(finder.GetCurrentNode());
    }
    return order;
}
} // namespace

TEST(PathFinderTest, ExpandsOrthogonalsThenDiagonalsInFixedOrder)
{
    CPathTestGrid map(9, 9);
    CPathFinderRegion finder;
    const CPathPoint goal{8.5f, 8.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 4.5f, 4.5f);
    std::vector<CPathPoint> out;
    ASSERT_EQ(finder.Search(out, goal, goal, 1), kPathBudgetSpent);
    ASSERT_EQ(finder.GetNodeCount(), 9u);
    const CCellOffset expected[] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
    for (uint32_t node = 1; node < 9; ++node)
    {
        EXPECT_EQ(OffsetOf(finder, node).dx, expected[node - 1].dx) << node;
        EXPECT_EQ(OffsetOf(finder, node).dy, expected[node - 1].dy) << node;
        EXPECT_EQ(finder.GetNode(node).parent, 0);
        EXPECT_EQ(finder.GetNode(node).depth, 1);
        EXPECT_FLOAT_EQ(finder.GetNode(node).g, node <= 4 ? 1.0f : 1.414213f);
    }
}

TEST(PathFinderTest, DiagonalNeedsBothSidesAccepted)
{
    struct CCase
    {
        const char* what;
        float startX, startY;
        /// A cell of another region beside the start (-1: none).
        int32_t wallColumn, wallRow;
        std::vector<CCellOffset> made;
    };
    const std::vector<CCase> cases = {
        // The right neighbour lies in another region: both right diagonals are forbidden.
        {"region border on the right", 4.5f, 4.5f, 5, 4, {{0, 1}, {0, -1}, {-1, 0}, {-1, -1}, {-1, 1}}},
        // The top row: the row above is off the grid and refused like a border.
        {"top edge", 4.5f, 8.5f, -1, -1, {{1, 0}, {0, -1}, {-1, 0}, {1, -1}, {-1, -1}}},
        // The corner cell: only what lies on the grid.
        {"corner", 0.5f, 0.5f, -1, -1, {{0, 1}, {1, 0}, {1, 1}}},
    };
    for (const CCase& test : cases)
    {
        CPathTestGrid map(9, 9);
        map.SetRegion(0, 0, 1);
        if (test.wallColumn >= 0)
            map.SetRegion(uint32_t(test.wallColumn), uint32_t(test.wallRow), 2);
        CPathFinderRegion finder;
        const CPathPoint goal{2.5f, 2.5f, 0.0f};
        finder.ResetOnGrid(map.Make(), goal, test.startX, test.startY);
        std::vector<CPathPoint> out;
        ASSERT_EQ(finder.Search(out, goal, goal, 1), kPathBudgetSpent) << test.what;
        ASSERT_EQ(finder.GetNodeCount(), test.made.size() + 1) << test.what;
        for (uint32_t node = 1; node < finder.GetNodeCount(); ++node)
        {
            EXPECT_EQ(OffsetOf(finder, node).dx, test.made[node - 1].dx) << test.what << " node " << node;
            EXPECT_EQ(OffsetOf(finder, node).dy, test.made[node - 1].dy) << test.what << " node " << node;
        }
    }
}

TEST(PathFinderTest, DiagonalBesideAVisitedCellIsTaken)
{
    // From (4, 4) the first expansion opens (4, 5); expanding (4, 5) finds (4, 4) visited, which
    // still counts as accepted for the diagonals beside it.
    CPathTestGrid map(9, 9);
    CPathFinderRegion finder;
    const CPathPoint goal{4.5f, 8.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 4.5f, 4.5f);
    std::vector<CPathPoint> out;
    ASSERT_EQ(finder.Search(out, goal, goal, 2), kPathBudgetSpent);
    EXPECT_EQ(finder.GetCurrentNode(), 1);
    // (4, 5) adds (4, 6) and the diagonals (5, 6) and (3, 6) beside its visited neighbours.
    EXPECT_EQ(finder.GetNodeCount(), 9u + 3u);
}

TEST(PathFinderTest, EqualKeysPopInTheOrderTheyOpened)
{
    // Flat dry ground of height 0: every estimate is 0, so the keys are the costs alone and the
    // four orthogonal neighbours tie, as do the four diagonals.
    CPathTestGrid map(9, 9);
    CPathFinderRegion finder;
    const CPathPoint goal{8.5f, 0.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 4.5f, 4.5f);
    // The start first; the first neighbour took the best slot and the tied ones went behind it.
    EXPECT_EQ(PopOrder(finder, goal, 9), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PathFinderTest, BudgetZeroPopsNothing)
{
    CPathTestGrid map(4, 4);
    CPathFinderHuman finder;
    const CPathPoint goal{2.5f, 1.5f, 3.0f};
    finder.ResetOnGrid(map.Make(), goal, 1.5f, 1.5f);
    std::vector<CPathPoint> out;
    EXPECT_EQ(finder.Search(out, goal, goal, 0), kPathBudgetSpent);
    EXPECT_EQ(finder.GetNodeCount(), 1u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathFound);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].z, 3.0f);
}

TEST(PathFinderTest, WritesThePathGoalFirst)
{
    CPathTestGrid map(8, 8);
    for (uint32_t column = 0; column < 8; ++column)
        map.heights->ground[map.At(column, 1)] = float(column);
    const CPathPoint goal{6.25f, 1.75f, 42.0f};

    // An empty list starts with the exact goal; the start cell is never written.
    CPathFinderHuman finder;
    finder.ResetOnGrid(map.Make(), goal, 1.5f, 1.5f);
    std::vector<CPathPoint> out;
    ASSERT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathFound);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].x, 6.25f);
    EXPECT_EQ(out[0].y, 1.75f);
    EXPECT_EQ(out[0].z, 42.0f);
    for (uint32_t at = 1; at < out.size(); ++at)
    {
        EXPECT_EQ(out[at].x, 6.5f - float(at));
        EXPECT_EQ(out[at].y, 1.5f);
        EXPECT_EQ(out[at].z, 6.0f - float(at)) << "heights are sampled for path points";
    }

    // A list that holds points already gets the goal cell's centre and its height instead.
    finder.ResetOnGrid(map.Make(), goal, 1.5f, 1.5f);
    std::vector<CPathPoint> joined = {{9.0f, 9.0f, 9.0f}};
    ASSERT_EQ(finder.Search(joined, goal, goal, kBudgetUnlimited), kPathFound);
    ASSERT_EQ(joined.size(), 6u);
    EXPECT_EQ(joined[1].x, 6.5f);
    EXPECT_EQ(joined[1].y, 1.5f);
    EXPECT_EQ(joined[1].z, 6.0f);
    EXPECT_EQ(joined.back().x, 2.5f);

    // A finished search answers the same again.
    std::vector<CPathPoint> again;
    EXPECT_EQ(finder.Search(again, goal, goal, kBudgetUnlimited), kPathFound);
    EXPECT_EQ(again.size(), 5u);
}

TEST(PathFinderTest, NoPathLeavesTheListAlone)
{
    // A wall of another region across the map: the start's region is exhausted.
    CPathTestGrid map(8, 8);
    for (uint32_t row = 0; row < 8; ++row)
        map.SetRegion(4, row, 2);
    CPathFinderHuman finder;
    const CPathPoint goal{6.5f, 6.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 1.5f, 1.5f);
    std::vector<CPathPoint> out = {{1.0f, 2.0f, 3.0f}};
    EXPECT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathNone);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(finder.GetNodeCount(), 32u);
    EXPECT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathNone);
}

TEST(PathFinderTest, StaysOnTheGridOutsideEveryRegion)
{
    // Every cell outside every region: every neighbour may be entered, yet none off the grid, and
    // every key is squared.
    CPathTestGrid map(6, 6);
    map.regions.assign(36, 0);
    for (float& height : map.heights->ground)
        height = 1.0f;
    CPathFinderRegion finder;
    const CPathPoint goal{5.5f, 5.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
    std::vector<CPathPoint> out;
    ASSERT_EQ(finder.Search(out, goal, goal, 1), kPathBudgetSpent);
    ASSERT_EQ(finder.GetNodeCount(), 4u);
    for (uint32_t node = 1; node < 4; ++node)
    {
        const PathNode& made = finder.GetNode(node);
        const float estimate = std::sqrt((5.5f - made.x) * (5.5f - made.x) + (5.5f - made.y) * (5.5f - made.y));
        EXPECT_FLOAT_EQ(made.f, (made.g + estimate) * (made.g + estimate));
    }
    EXPECT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathFound);
    for (const CPathPoint& point : out)
    {
        EXPECT_GE(point.x, 0.0f);
        EXPECT_LT(point.x, 6.0f);
    }

    // A goal or start off the grid ends the search at once.
    const CPathPoint away{6.5f, 2.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), away, 0.5f, 0.5f);
    EXPECT_EQ(finder.Search(out, away, away, kBudgetUnlimited), kPathNone);
    EXPECT_EQ(finder.GetExpansionCount(), 0u);
    finder.ResetOnGrid(map.Make(), goal, -0.5f, 0.5f);
    EXPECT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathNone);
}

TEST(PathFinderTest, ResumedSearchFindsTheUnlimitedPath)
{
    // A comb of walls (another region) with trodden and occupied cells between them.
    CPathTestGrid map(24, 24);
    for (uint32_t column = 3; column < 24; column += 4)
        for (uint32_t row = (column % 8 == 3) ? 0 : 4; row < ((column % 8 == 3) ? 20 : 24); ++row)
            map.SetRegion(column, row, 2);
    for (uint32_t at = 0; at < 24; ++at)
    {
        map.SetTread(at, (at * 7) % 24, 0.3f);
        map.SetOccupant(kOccupancyWalkers, (at * 5) % 24, (at * 11) % 24, 0x00010001u);
    }
    const CPathPoint goal{22.5f, 1.5f, 0.0f};
    CPathFinderHuman whole;
    whole.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
    std::vector<CPathPoint> expected;
    ASSERT_EQ(whole.Search(expected, goal, goal, kBudgetUnlimited), kPathFound);

    CPathFinderHuman resumed;
    resumed.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
    std::vector<CPathPoint> path;
    uint32_t result = kPathBudgetSpent;
    uint32_t calls = 0;
    while (result == kPathBudgetSpent)
    {
        result = resumed.Search(path, goal, goal, 3);
        ++calls;
    }
    ASSERT_EQ(result, kPathFound);
    EXPECT_GT(calls, 10u);
    EXPECT_EQ(resumed.GetExpansionCount(), whole.GetExpansionCount());
    ASSERT_EQ(path.size(), expected.size());
    for (size_t at = 0; at < path.size(); ++at)
    {
        EXPECT_EQ(path[at].x, expected[at].x) << at;
        EXPECT_EQ(path[at].y, expected[at].y) << at;
    }
}

TEST(PathFinderTest, NodeLimitEndsWithoutPath)
{
    CPathTestGrid map(64, 1);
    CPathFinderHuman finder;
    finder.SetNodeLimit(10);
    const CPathPoint goal{60.5f, 0.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
    std::vector<CPathPoint> out;
    EXPECT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathNone);
    EXPECT_EQ(finder.GetNodeCount(), 10u);
    EXPECT_TRUE(out.empty());
    // Within the limit the goal is found.
    finder.SetNodeLimit(0);
    finder.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
    EXPECT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathFound);
    EXPECT_EQ(out.size(), 60u);
}

TEST(PathFinderTest, AllocatesForTheMapOnFirstUse)
{
    CPathFinderHuman finder;
    EXPECT_EQ(finder.GetMemoryUse(), 0u);
    CPathTestGrid map(32, 32);
    const CPathPoint goal{30.5f, 30.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 1.5f, 1.5f);
    std::vector<CPathPoint> out;
    ASSERT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathFound);
    // Sized to the 1,024 cells, not to the kind's 2^24 cells and 2^21 nodes.
    EXPECT_LT(finder.GetMemoryUse(), 64u * 1024u);

    // A map larger than the kind serves is refused.
    CPathFinderRegion region;
    CPathGrid large;
    large.width = 2048;
    large.height = 1024;
    region.ResetOnGrid(large, goal, 1.5f, 1.5f);
    EXPECT_EQ(region.Search(out, goal, goal, kBudgetUnlimited), kPathNone);
    EXPECT_EQ(region.GetMemoryUse(), 0u);
}

TEST(PathFinderTest, VisitedStampsSurviveWrapping)
{
    // More resets than a stamp holds values: each search must still see only its own cells.
    CPathTestGrid map(4, 4);
    CPathFinderHuman finder;
    const CPathPoint goal{3.5f, 3.5f, 0.0f};
    std::vector<CPathPoint> out;
    for (uint32_t search = 0; search < 70000; ++search)
    {
        finder.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
        out.clear();
        ASSERT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathFound) << search;
        ASSERT_EQ(out.size(), 3u) << search;
    }
}

TEST(PathFinderTest, HumanStepCosts)
{
    // Handles of entity type 5 are piles; type 6 are other objects.
    CPathTestGrid map(8, 1);
    map.heights->pileTypes.assign(8, 0);
    map.heights->pileTypes[5] = 1;
    map.SetOccupant(kOccupancyAreas, 1, 0, MakeInstanceHandle(7, 1));
    map.SetOccupant(kOccupancyObjects, 1, 0, MakeInstanceHandle(5, 1));
    map.SetOccupant(kOccupancyObjects, 2, 0, MakeInstanceHandle(5, 2));
    map.SetOccupant(kOccupancyObjects, 3, 0, MakeInstanceHandle(6, 1));
    map.SetOccupant(kOccupancySpots, 4, 0, MakeInstanceHandle(9, 1));
    map.SetOccupant(kOccupancyWalkers, 4, 0, MakeInstanceHandle(8, 1));
    map.SetOccupant(kOccupancyWalkers, 5, 0, MakeInstanceHandle(8, 2));
    map.SetTread(6, 0, 0.3f);
    map.SetTread(7, 0, 0.99f);

    CPathFinderHuman finder;
    const CPathPoint goal{7.5f, 0.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
    const PathNode parent{};
    struct CCase
    {
        const char* what;
        float x;
        float cost;
    };
    const CCase cases[] = {
        {"untrodden", 0.5f, 1.0f},
        {"area, over a pile too", 1.5f, 26.0f},
        {"pile", 2.5f, 21.0f},
        {"another object", 3.5f, 1.0f},
        {"spot, over a walker", 4.5f, 11.0f},
        {"walker", 5.5f, 6.0f},
        {"trodden 0.3: a tenth of untrodden", 6.5f, 0.1f},
        {"barely trodden", 7.5f, 0.74f},
    };
    for (const CCase& test : cases)
    {
        EXPECT_FLOAT_EQ(finder.StepCost(test.x, 0.5f, parent, kStepOrthogonal), test.cost) << test.what;
        EXPECT_FLOAT_EQ(finder.StepCost(test.x, 0.5f, parent, kStepDiagonal), test.cost * kStepDiagonal) << test.what;
    }
}

TEST(PathFinderTest, HumanEstimate)
{
    CPathTestGrid map(8, 2);
    map.SetTread(1, 0, 0.995f);
    map.SetTread(2, 0, 0.5f);
    map.SetTread(3, 0, 0.01f);
    map.heights->water[map.At(4, 0)] = -0.5f;
    map.heights->water[map.At(5, 0)] = 2.0f;
    map.SetOccupant(kOccupancyAreas, 6, 0, MakeInstanceHandle(7, 1));
    CPathFinderHuman finder;
    const CPathPoint goal{0.5f, 4.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
    const auto plain = [](float x) {
        const float squared = (0.5f - x) * (0.5f - x) + 16.0f;
        return 0.9f * std::sqrt(squared) + 0.100000024f * squared;
    };
    struct CCase
    {
        const char* what;
        float x;
        float factor;
    };
    const CCase cases[] = {
        {"untrodden and dry", 0.5f, 1.0f},
        {"tread at 0.99 or more", 1.5f, 1.0f},
        {"trodden", 2.5f, 0.5f},
        {"worn bare: at least 0.1", 3.5f, 0.1f},
        {"wet ground 0.5 deep below the surface", 4.5f, 0.25f * -0.5f + 1.25f},
        {"water 2 deep", 5.5f, 1.75f},
        {"area", 6.5f, 2.0f},
    };
    for (const CCase& test : cases)
        EXPECT_FLOAT_EQ(finder.Heuristic(goal, test.x, 0.5f), plain(test.x) * test.factor) << test.what;
}

TEST(PathFinderTest, RegionCosts)
{
    CPathTestGrid map(4, 1);
    map.heights->ground = {2.0f, 2.0f, 3.0f, 3.0f};
    map.heights->water = {-5.0f, 2.0f, 3.0f, 3.5f};
    CPathFinderRegion finder;
    const CPathPoint goal{0.5f, 4.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
    const float dry = finder.Heuristic(goal, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(dry, 4.0f * 2.0f * 2.0f);
    // Shallow water (depth 0) at the same height: 1.25 times the dry estimate.
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 1.5f, 0.5f), 1.25f * std::sqrt(17.0f) * 4.0f);
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 1.5f, 0.5f) / std::sqrt(17.0f), 1.25f * dry / 4.0f);
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 3.5f, 0.5f), (0.25f * 0.5f + 1.25f) * std::sqrt(25.0f) * 9.0f);
    const PathNode parent{};
    EXPECT_EQ(finder.StepCost(1.5f, 0.5f, parent, kStepDiagonal), kStepDiagonal);
}

TEST(PathFinderTest, AnimalStepCosts)
{
    // Handles of entity type 5 are piles; type 6 are other objects.
    CPathTestGrid map(7, 1);
    map.heights->pileTypes.assign(8, 0);
    map.heights->pileTypes[5] = 1;
    map.SetOccupant(kOccupancyObjects, 1, 0, MakeInstanceHandle(5, 1));
    map.SetOccupant(kOccupancySpots, 1, 0, MakeInstanceHandle(9, 1));
    map.SetOccupant(kOccupancyObjects, 2, 0, MakeInstanceHandle(6, 1));
    map.SetOccupant(kOccupancySpots, 3, 0, MakeInstanceHandle(9, 2));
    map.SetOccupant(kOccupancyWalkers, 3, 0, MakeInstanceHandle(8, 1));
    map.SetOccupant(kOccupancyWalkers, 4, 0, MakeInstanceHandle(8, 2));
    map.SetOccupant(kOccupancyAreas, 5, 0, MakeInstanceHandle(7, 1));
    map.SetTread(6, 0, 0.3f);

    CPathFinderAnimal finder;
    EXPECT_EQ(finder.GetNodeCapacity(), 1u << 20);
    const CPathPoint goal{6.5f, 0.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
    const PathNode parent{};
    struct CCase
    {
        const char* what;
        float x;
        float cost;
    };
    const CCase cases[] = {
        {"open ground", 0.5f, 1.0f},
        {"pile, over a spot too", 1.5f, 16.0f},
        {"another object", 2.5f, 1.0f},
        {"spot, over a walker", 3.5f, 11.0f},
        {"walker", 4.5f, 6.0f},
        {"areas cost animals nothing more", 5.5f, 1.0f},
        {"nor does the tread", 6.5f, 1.0f},
    };
    for (const CCase& test : cases)
    {
        EXPECT_FLOAT_EQ(finder.StepCost(test.x, 0.5f, parent, kStepOrthogonal), test.cost) << test.what;
        EXPECT_FLOAT_EQ(finder.StepCost(test.x, 0.5f, parent, kStepDiagonal), test.cost * kStepDiagonal) << test.what;
    }
}

TEST(PathFinderTest, AnimalEstimate)
{
    CPathTestGrid map(4, 1);
    map.heights->ground = {2.0f, 2.0f, 2.0f, 2.0f};
    map.heights->water = {-5.0f, 2.0f, 4.5f, 1.0f};
    CPathFinderAnimal finder;
    const CPathPoint goal{0.5f, 4.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 0.5f, 0.5f);
    // The squared distance, grown by a fifth of the water's depth.
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 0.5f, 0.5f), 16.0f);
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 1.5f, 0.5f), 17.0f) << "water level with the ground";
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 2.5f, 0.5f), 1.5f * 20.0f) << "2.5 deep";
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 3.5f, 0.5f), 25.0f) << "water below the ground";
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 10.5f, 0.5f), 116.0f) << "off the grid";
}

TEST(PathFinderTest, HumanPrefersTroddenDetour)
{
    // Fresh cover straight ahead costs 1 a step; a trodden lane one row aside costs 0.1.
    CPathTestGrid map(12, 3);
    for (uint32_t column = 0; column < 12; ++column)
        map.SetTread(column, 2, 0.3f);
    CPathFinderHuman finder;
    const CPathPoint goal{11.5f, 1.5f, 0.0f};
    finder.ResetOnGrid(map.Make(), goal, 0.5f, 1.5f);
    std::vector<CPathPoint> out;
    ASSERT_EQ(finder.Search(out, goal, goal, kBudgetUnlimited), kPathFound);
    uint32_t onLane = 0;
    for (const CPathPoint& point : out)
        onLane += point.y == 2.5f;
    EXPECT_GT(onLane, 5u);
}

// ---- Through a navigation ----------------------------------------------------------------------

namespace
{
/// A human navigation on the location tests' local map, labelled, with a height snapshot.
class PathNavigationTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Navigation:Human", u"", &CreateNewNode<CEntityNavigationHuman>, true);
        Map()->SetMapReady(true);
        CHandle node =
            CreateNodeAtPath(CName(u"Entity:Navigation:Human"), CName(u"Tarvion/Entity/Navigation/Human"), m_Root);
        m_Nodes.push_back(node);
        navigation = node.As<CEntityNavigationHuman>();
        ASSERT_NE(navigation, nullptr);
        navigation->SetState(kStateEnabled);
        navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        ASSERT_NE(navigation->GetRegionGrid(), nullptr);
        RefreshNavigationSnapshot(navigation, Map(), true);
    }

    /// Runs a route job to its end, on a worker when the pool has one; its answer.
    static bool RunToEnd(CRouteJob& job)
    {
        if (!job.Start())
            return job.Run();
        while (job.GetState() == JobQueued || job.GetState() == JobRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return job.GetState() == JobDone;
    }

    CEntityNavigationHuman* navigation = nullptr;
};
} // namespace

TEST_F(PathNavigationTest, SearchReadsTheMapThroughTheNavigation)
{
    // The same cell: the goal alone, no search.
    std::vector<CPathPoint> out;
    EXPECT_EQ(navigation->FindPath(0, out, {6.7f, 6.2f, 3.0f}, {6.5f, 6.5f, 0.0f}, 1), kPathFound);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].x, 6.7f);
    EXPECT_EQ(out[0].z, 3.0f);

    // Heights from the snapshot, walkers from the live layer.
    for (uint32_t row = 0; row < kSide; ++row)
        Map()->ground[9 + row * kSide] = 12.0f;
    RefreshNavigationSnapshot(navigation, Map(), true);
    SetLayer(kOccupancyWalkers, 8, 6, MakeInstanceHandle(3, 1));
    out.clear();
    const CPathPoint goal{10.5f, 6.5f, 10.0f};
    ASSERT_EQ(navigation->FindPath(0, out, goal, {6.5f, 6.5f, 0.0f}, 1), kPathFound);
    CPathFinder* finder = navigation->GetFinder(0);
    ASSERT_NE(finder, nullptr);
    EXPECT_EQ(finder->StepCost(8.5f, 6.5f, finder->GetNode(0), kStepOrthogonal), 6.0f);
    uint32_t crossings = 0;
    for (const CPathPoint& point : out)
    {
        EXPECT_FALSE(point.x == 8.5f && point.y == 6.5f) << "the walker's cell is dearer than a way round";
        if (point.x == 9.5f)
        {
            EXPECT_EQ(point.z, 12.0f);
            ++crossings;
        }
    }
    EXPECT_EQ(crossings, 1u);
    SetLayer(kOccupancyWalkers, 8, 6, kFreeCell);
}

TEST_F(PathNavigationTest, RouteJobSearchesCopiesAndHandsOver)
{
    uint8_t slot = navigation->AcquireFinderSlot();
    ASSERT_NE(slot, kNoFinderSlot);
    CPathPoint goal{20.5f, 20.5f, 10.0f};
    CPathPoint start{6.5f, 6.5f, 10.0f};
    auto* job = new CRouteJob(*navigation, slot, goal, start, 1);
    // The walker moves on and the goal record is reused: the job keeps what it was given.
    goal = {0.0f, 0.0f, 0.0f};
    start = {25.5f, 25.5f, 0.0f};
    EXPECT_TRUE(RunToEnd(*job));
    EXPECT_EQ(job->GetLastResult(), kPathFound);
    std::vector<CPathPoint> path;
    job->TakePath(path);
    ASSERT_GT(path.size(), 10u);
    EXPECT_EQ(path.front().x, 20.5f);
    EXPECT_EQ(path.back().x, 7.5f);
    job->Cancel();
    delete job;

    // A goal in no region of the walker's: the job ends false. (A slot's finished search answers
    // the same until the slot is reserved again.)
    navigation->ReleaseFinderSlot(slot);
    slot = navigation->AcquireFinderSlot();
    for (uint32_t row = 0; row < kSide; ++row)
        Map()->water[15 + row * kSide] = 15.0f;
    navigation->OnEvent(kGameMessageLoaded, nullptr, kNoInstanceHandle);
    auto* blocked = new CRouteJob(*navigation, slot, {20.5f, 20.5f, 10.0f}, {6.5f, 6.5f, 10.0f}, 0);
    EXPECT_FALSE(RunToEnd(*blocked));
    EXPECT_EQ(blocked->GetLastResult(), kPathNone);
    std::vector<CPathPoint> none;
    blocked->TakePath(none);
    EXPECT_TRUE(none.empty());
    blocked->Cancel();
    delete blocked;
    navigation->ReleaseFinderSlot(slot);
}

TEST_F(PathNavigationTest, RouteJobsOnWorkersMatchTheMainThread)
{
    // Walkers keep moving on the main thread while four routes search on workers, each in its own
    // slot; the walkers stand away from the routes, so every route is the main thread's own.
    StartWorkerPool(4);
    const CPathPoint goals[] = {
        {20.5f, 20.5f, 10.0f}, {24.5f, 6.5f, 10.0f}, {6.5f, 24.5f, 10.0f}, {15.5f, 25.5f, 10.0f}};
    const CPathPoint start{6.5f, 6.5f, 10.0f};
    std::vector<CRouteJob*> jobs;
    std::vector<uint8_t> slots;
    for (const CPathPoint& goal : goals)
    {
        slots.push_back(navigation->AcquireFinderSlot());
        jobs.push_back(new CRouteJob(*navigation, slots.back(), goal, start, 2));
        navigation->RegisterRouteJob(jobs.back());
        jobs.back()->Start();
    }
    for (uint32_t step = 0; step < 200; ++step)
        SetLayer(kOccupancyWalkers, 26, 5 + step % 20, step % 2 == 0 ? MakeInstanceHandle(3, 1) : kFreeCell);
    for (size_t at = 0; at < jobs.size(); ++at)
    {
        while (jobs[at]->GetState() == JobQueued || jobs[at]->GetState() == JobRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(jobs[at]->GetState(), JobDone) << at;
        std::vector<CPathPoint> path;
        jobs[at]->TakePath(path);
        std::vector<CPathPoint> expected;
        ASSERT_EQ(navigation->FindPath(0, expected, goals[at], start, 1), kPathFound);
        ASSERT_EQ(path.size(), expected.size()) << at;
        for (size_t point = 0; point < path.size(); ++point)
        {
            EXPECT_EQ(path[point].x, expected[point].x);
            EXPECT_EQ(path[point].y, expected[point].y);
        }
        navigation->UnregisterRouteJob(jobs[at]);
        jobs[at]->Cancel();
        delete jobs[at];
        navigation->ReleaseFinderSlot(slots[at]);
    }
    StopWorkerPool();
}

TEST_F(PathNavigationTest, SnapshotsArePublishedPerNavigationAndMap)
{
    const std::shared_ptr<const CNavigationSnapshot> first = FindNavigationSnapshot(navigation, Map());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, kSide);
    EXPECT_EQ(first->ground[3 + 4 * kSide], 10.0f);
    // Kept while map, size and entity types stay; a forced refresh takes a new one, and a search
    // that started with the old one keeps it.
    RefreshNavigationSnapshot(navigation, Map(), false);
    EXPECT_EQ(FindNavigationSnapshot(navigation, Map()), first);
    Map()->ground[3 + 4 * kSide] = 11.0f;
    RefreshNavigationSnapshot(navigation, Map(), true);
    const std::shared_ptr<const CNavigationSnapshot> second = FindNavigationSnapshot(navigation, Map());
    ASSERT_NE(second, first);
    EXPECT_EQ(second->ground[3 + 4 * kSide], 11.0f);
    EXPECT_EQ(first->ground[3 + 4 * kSide], 10.0f);
    // Another map is not this snapshot's; a forgotten one is gone.
    EXPECT_EQ(FindNavigationSnapshot(navigation, g_TestRegion), nullptr);
    ForgetNavigationSnapshot(navigation);
    EXPECT_EQ(FindNavigationSnapshot(navigation, Map()), nullptr);
}
