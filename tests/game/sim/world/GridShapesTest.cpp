// The local map's grid shapes: lines, polygons and discs of cells within the map's bounds, the mean
// height over a list, and the second-place insert.
#include "game/sim/world/GridShapes.h"
#include "tests/game/sim/world/WorldTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace
{
bool CellLess(const S32X2& a, const S32X2& b)
{
    return a.x != b.x ? a.x < b.x : a.y < b.y;
}

using Cells = std::vector<S32X2>;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

/// The cells as pairs, which compare and print.
Pairs AsPairs(const Cells& cells)
{
    Pairs pairs;
    for (const S32X2& c : cells)
        pairs.emplace_back(c.x, c.y);
    return pairs;
}

bool Same(const S32X2& a, int32_t x, int32_t y)
{
    return a.x == x && a.y == y;
}

/// A 16 x 16 map whose playable square is its middle 12 x 12 (cells 2 to 13), the ground rising
/// with the column.
class GridShapesTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        std::vector<float> terrain(16 * 16);
        for (size_t i = 0; i < terrain.size(); ++i)
            terrain[i] = static_cast<float>(i % 16) / 16.0f;
        m_Local = MakeLocal(12, 16, terrain, std::vector<float>(16 * 16, 0.0f), F32X3{0.0f, 160.0f, 160.0f});
        ASSERT_NE(m_Local, nullptr);
        const CMapBounds& bounds = m_Local->GetMapBounds();
        ASSERT_EQ((std::vector<int32_t>{bounds.minColumn, bounds.maxColumn, bounds.minRow, bounds.maxRow}),
                  (std::vector<int32_t>{2, 13, 2, 13}));
    }

    CEntityLocal* m_Local = nullptr;
};
} // namespace

TEST_F(GridShapesTest, ALineStepsOneCellAtATimeFromItsStartToItsEndAndKeepsWhatTheListHeld)
{
    Cells cells{{99, 99}};
    m_Local->LineCells(cells, F32X2{9.9f, 5.2f}, F32X2{3.7f, 3.1f});
    ASSERT_EQ(cells.size(), 1u + 7u) << "the list is appended to; 6 columns and 2 rows take 7 cells";
    EXPECT_TRUE(Same(cells[0], 99, 99));
    EXPECT_TRUE(Same(cells[1], 3, 3)) << "from, truncated";
    EXPECT_TRUE(Same(cells.back(), 9, 5)) << "to, included";
    for (size_t i = 2; i < cells.size(); ++i)
    {
        EXPECT_EQ(cells[i].x - cells[i - 1].x, 1) << i;
        EXPECT_LE(std::abs(cells[i].y - cells[i - 1].y), 1) << i;
    }

    // Backwards and steep: the same kind of walk the other way.
    cells.clear();
    m_Local->LineCells(cells, F32X2{4.0f, 3.0f}, F32X2{6.5f, 12.5f});
    ASSERT_EQ(cells.size(), 10u);
    EXPECT_TRUE(Same(cells.front(), 6, 12));
    EXPECT_TRUE(Same(cells.back(), 4, 3));

    // A cell to itself is that cell on the map, nothing off it.
    cells.clear();
    m_Local->LineCells(cells, F32X2{5.5f, 6.5f}, F32X2{5.2f, 6.9f});
    EXPECT_EQ(cells.size(), 1u);
    cells.clear();
    m_Local->LineCells(cells, F32X2{0.5f, 0.5f}, F32X2{0.5f, 0.5f});
    EXPECT_TRUE(cells.empty()) << "in the margin";

    // Crossing the margin: only the cells within the bounds.
    m_Local->LineCells(cells, F32X2{15.5f, 6.5f}, F32X2{0.5f, 6.5f});
    ASSERT_EQ(cells.size(), 12u);
    EXPECT_TRUE(Same(cells.front(), 2, 6));
    EXPECT_TRUE(Same(cells.back(), 13, 6));

    // Broken end points give nothing rather than a walk to the end of the numbers.
    cells.clear();
    m_Local->LineCells(cells, F32X2{NAN, 4.0f}, F32X2{4.0f, 4.0f});
    m_Local->LineCells(cells, F32X2{3.0e9f, 4.0f}, F32X2{4.0f, 4.0f});
    EXPECT_TRUE(cells.empty());
}

TEST_F(GridShapesTest, APolygonGivesTheCellsWhosePointIsInsideItVerticesIncludedXOuter)
{
    Cells cells{{99, 99}};
    const std::vector<F32X2> triangle{{4.0f, 4.0f}, {10.0f, 4.0f}, {4.0f, 10.0f}};
    m_Local->PolygonCells(cells, triangle);
    ASSERT_FALSE(cells.empty());
    EXPECT_TRUE(std::is_sorted(cells.begin(), cells.end(), CellLess)) << "x outer, y inner";
    const auto has = [&](int32_t x, int32_t y) {
        return std::any_of(cells.begin(), cells.end(), [&](const S32X2& c) { return Same(c, x, y); });
    };
    for (const F32X2& v : triangle)
        EXPECT_TRUE(has(int32_t(v.x), int32_t(v.y))) << "vertex " << v.x << ", " << v.y;
    EXPECT_TRUE(has(5, 5));
    EXPECT_TRUE(has(6, 6));
    EXPECT_FALSE(has(9, 9)) << "beyond the long edge";
    EXPECT_FALSE(has(99, 99)) << "the list is emptied first";
    for (const S32X2& c : cells)
        EXPECT_LE(c.x + c.y, 14) << c.x << ", " << c.y;

    // A square reaching off the map keeps to the bounds; no vertices, no cells.
    m_Local->PolygonCells(cells, {{-5.0f, -5.0f}, {4.5f, -5.0f}, {4.5f, 4.5f}, {-5.0f, 4.5f}});
    EXPECT_EQ(cells.size(), 9u) << "cells 2 to 4 on both axes";
    EXPECT_TRUE(Same(cells.front(), 2, 2));
    m_Local->PolygonCells(cells, {});
    EXPECT_TRUE(cells.empty());
}

TEST_F(GridShapesTest, ADiscIsSortedWithoutDuplicatesAndCutAtTheBounds)
{
    Cells cells{{1, 1}, {1, 1}};
    m_Local->DiscCells(cells, F32X2{6.0f, 6.0f}, 1.0f);
    EXPECT_EQ(AsPairs(cells), (Pairs{{5, 6}, {6, 5}, {6, 6}, {6, 7}, {7, 6}}));
    m_Local->DiscCells(cells, F32X2{6.0f, 6.0f}, 1.5f);
    EXPECT_EQ(cells.size(), 9u);

    m_Local->DiscCells(cells, F32X2{7.3f, 8.6f}, 3.7f);
    EXPECT_TRUE(std::adjacent_find(cells.begin(), cells.end(),
                                   [](const S32X2& a, const S32X2& b) { return !CellLess(a, b); }) == cells.end())
        << "strictly ascending: sorted and each cell once";
    for (const S32X2& c : cells)
        EXPECT_LE(std::hypot(float(c.x) - 7.3f, float(c.y) - 8.6f), 3.7f);
    EXPECT_EQ(cells.size(), 44u) << "every cell of the map within the radius";

    // At the corner only the quarter on the map; a negative radius none.
    m_Local->DiscCells(cells, F32X2{2.0f, 2.0f}, 2.0f);
    EXPECT_EQ(AsPairs(cells), (Pairs{{2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 3}, {4, 2}}));
    m_Local->DiscCells(cells, F32X2{6.0f, 6.0f}, -1.0f);
    EXPECT_TRUE(cells.empty());
}

TEST_F(GridShapesTest, MeanCellHeightAveragesTheGroundOfTheCells)
{
    const float a = m_Local->GetCellHeight(4, 6);
    const float b = m_Local->GetCellHeight(8, 6);
    ASSERT_NE(a, b) << "the ground rises with the column";
    EXPECT_FLOAT_EQ(m_Local->MeanCellHeight({{4, 6}, {8, 6}}), 0.5f * (a + b));
    EXPECT_FLOAT_EQ(m_Local->MeanCellHeight({}), 0.0f);
}

TEST(InsertCellSecondTest, GoesSecondBehindTheFirstOfSeveralElseLast)
{
    const struct
    {
        Cells before;
        Cells after;
    } cases[] = {
        {{}, {{9, 9}}},
        {{{1, 1}}, {{1, 1}, {9, 9}}},
        {{{1, 1}, {2, 2}}, {{1, 1}, {9, 9}, {2, 2}}},
        {{{1, 1}, {2, 2}, {3, 3}}, {{1, 1}, {9, 9}, {2, 2}, {3, 3}}},
    };
    for (const auto& c : cases)
    {
        Cells cells = c.before;
        InsertCellSecond(cells, S32X2{9, 9});
        EXPECT_EQ(AsPairs(cells), AsPairs(c.after)) << c.before.size();
    }
}
