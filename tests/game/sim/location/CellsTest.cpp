// Cell lists keep row-major order without duplicates, and a placement is nowhere only when all
// four of its values are zero.
#include "game/sim/location/Cells.h"

#include <gtest/gtest.h>

namespace
{
// Cells go in one at a time through the sorted insert, so a test may list them in any order and
// repeat them.
CellList MakeList(std::initializer_list<GridCell> cells)
{
    CellList list;
    for (const GridCell& cell : cells)
        list.InsertCellSorted(cell);
    return list;
}
} // namespace

TEST(CellListTest, KeepsRowsFirstWithoutDuplicates)
{
    // Six cells go in and {2, 1} is among them twice, so five remain. The row decides first: {5,
    // 0} stands before {0, 1} despite its larger column.
    CellList list = MakeList({{5, 0}, {0, 1}, {2, 1}, {1, 2}, {2, 1}, {0, 0}});
    const std::vector<GridCell> expected = {{0, 0}, {5, 0}, {0, 1}, {2, 1}, {1, 2}};
    EXPECT_EQ(list.Cells(), expected);
    // Inserting an existing cell answers where it stands and changes nothing.
    EXPECT_EQ(list.InsertCellSorted({2, 1}), 3u);
    EXPECT_EQ(list.Size(), 5u);
    // Unsigned compares: the largest column still sorts within its row.
    EXPECT_EQ(list.InsertCellSorted({0xFFFFFFFFu, 0}), 2u);
}

TEST(CellListTest, FindsTellsColumnFromRow)
{
    CellList list = MakeList({{1, 2}});
    EXPECT_EQ(list.FindCellSorted({1, 2}), 0u);
    // The same two numbers with column and row swapped are a different cell.
    EXPECT_EQ(list.FindCellSorted({2, 1}), kCellNotFound);
    EXPECT_EQ(CellList().FindCellSorted({0, 0}), kCellNotFound);
}

TEST(CellListTest, LowerBoundAndRemove)
{
    CellList list = MakeList({{0, 0}, {3, 0}, {1, 1}});
    EXPECT_EQ(CellList().LowerBoundCell({4, 4}), 0u);
    // {2, 0} would stand between {0, 0} and {3, 0}, hence 1. A cell beyond the last answers the
    // size, here 3, as an empty list answers 0.
    EXPECT_EQ(list.LowerBoundCell({2, 0}), 1u);
    EXPECT_EQ(list.LowerBoundCell({9, 9}), 3u);
    // Removal answers the index the cell stood at. Removing it again finds nothing and leaves the
    // others as they are.
    EXPECT_EQ(list.RemoveCellSorted({3, 0}), 1u);
    const std::vector<GridCell> left = {{0, 0}, {1, 1}};
    EXPECT_EQ(list.Cells(), left);
    EXPECT_EQ(list.RemoveCellSorted({3, 0}), kCellNotFound);
    EXPECT_EQ(list.Cells(), left);
}

TEST(PlacementRecordTest, OnlyTheAllZeroRecordIsNowhere)
{
    EXPECT_FALSE(PlacementRecord{}.IsPlaced());
    // One value differs from zero in each record, so a check that skipped a field would fail here.
    const PlacementRecord some[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (const PlacementRecord& place : some)
        EXPECT_TRUE(place.IsPlaced());
    // Minus zero compares equal to zero.
    EXPECT_FALSE((PlacementRecord{-0.0f, 0.0f, -0.0f, 0.0f}.IsPlaced()));
}

TEST(CreationRecordTest, OnlyRecordsBeingSentAreFound)
{
    CreationRecord outer, inner;
    EXPECT_EQ(FindCreationRecord(reinterpret_cast<uintptr_t>(&outer)), nullptr);
    {
        CCreationRecordScope sendingOuter(outer);
        {
            // Scopes nest: opening the inner one must not hide the outer record.
            CCreationRecordScope sendingInner(inner);
            EXPECT_EQ(FindCreationRecord(reinterpret_cast<uintptr_t>(&outer)), &outer);
            EXPECT_EQ(FindCreationRecord(reinterpret_cast<uintptr_t>(&inner)), &inner);
        }
        // The inner scope has ended while the outer is still open. Its record is no longer found,
        // though the object itself still exists, and addresses never announced by a scope answer
        // null.
        EXPECT_EQ(FindCreationRecord(reinterpret_cast<uintptr_t>(&inner)), nullptr);
        EXPECT_EQ(FindCreationRecord(0), nullptr);
        EXPECT_EQ(FindCreationRecord(0x12345), nullptr);
    }
    EXPECT_EQ(FindCreationRecord(reinterpret_cast<uintptr_t>(&outer)), nullptr);
}
