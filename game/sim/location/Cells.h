#pragma once
// Map grid cells and placements: the cell of a map grid, the sorted cell lists that footprints
// and areas keep, and the placement record {x, y, height, angle} of an instance on a map, with
// the creation record that carries one through an instance's birth. Main thread only.
#include <cstdint>
#include <vector>

/// A cell of a map grid: column and row. One cell is one map unit; a position (x, y) lies in the
/// cell (trunc x, trunc y).
struct GridCell
{
    uint32_t x = 0;
    uint32_t y = 0;
};

inline bool operator==(const GridCell& a, const GridCell& b)
{
    return a.x == b.x && a.y == b.y;
}
/// Row first: cell lists walk the grid the way it is stored.
inline bool operator<(const GridCell& a, const GridCell& b)
{
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}

/// The answer of a cell list search that found nothing.
inline constexpr uint32_t kCellNotFound = 0xFFFFFFFFu;

/// Cells sorted by row, then column, without duplicates.
class CellList
{
public:
    /// Inserts the cell unless it is there; answers its index either way.
    uint32_t InsertCellSorted(const GridCell& cell);
    /// The index of the cell, kCellNotFound when absent.
    uint32_t FindCellSorted(const GridCell& cell) const;
    /// The index of the first cell not less than the given one (the size when none is).
    uint32_t LowerBoundCell(const GridCell& cell) const;
    /// Removes the cell; answers the index where it stood, kCellNotFound (changing nothing) when
    /// absent.
    uint32_t RemoveCellSorted(const GridCell& cell);

    uint32_t Size() const { return static_cast<uint32_t>(m_Cells.size()); }
    bool Empty() const { return m_Cells.empty(); }
    void Clear() { m_Cells.clear(); }
    const GridCell& operator[](uint32_t i) const { return m_Cells[i]; }
    const std::vector<GridCell>& Cells() const { return m_Cells; }
    /// For fillers that write the list whole (a saved game, the lasso's strokes). A list left out
    /// of order must be emptied before it is searched or inserted into.
    std::vector<GridCell>& Storage() { return m_Cells; }
    std::vector<GridCell>::const_iterator begin() const { return m_Cells.begin(); }
    std::vector<GridCell>::const_iterator end() const { return m_Cells.end(); }

private:
    std::vector<GridCell> m_Cells;
};

/// Where an instance stands on its map: position, ground height and the angle (radians) about
/// the vertical axis. The all-zero record is nowhere: the instance is not placed.
struct PlacementRecord
{
    float x = 0.0f;
    float y = 0.0f;
    float height = 0.0f;
    float angle = 0.0f;

    /// Any component differing from 0 places the instance.
    bool IsPlaced() const { return x != 0.0f || y != 0.0f || height != 0.0f || angle != 0.0f; }
};
static_assert(sizeof(PlacementRecord) == 16, "saved games hold placements as four floats");

/// A placement travelling with a creation (instance message 40): where, inside which container
/// (-1 none), and one word handed on unchanged to the owner's other components.
struct CreationRecord
{
    PlacementRecord placement;
    uint32_t container = 0xFFFFFFFFu;
    uint32_t extra = 0xFFFFFFFFu;
};

/// The creation record a creation message carries in its second word, or null when the word
/// is not one: creations send other words too, so only records a location is sending count.
const CreationRecord* FindCreationRecord(uintptr_t word);

/// Marks a record as the one being sent for as long as the scope lasts (creations nest).
class CCreationRecordScope
{
public:
    explicit CCreationRecordScope(const CreationRecord& record);
    ~CCreationRecordScope();
    CCreationRecordScope(const CCreationRecordScope&) = delete;
    CCreationRecordScope& operator=(const CCreationRecordScope&) = delete;

private:
    const CreationRecord* m_Record;
};
