#pragma once
// The body of the grid path search, a template over the finder kind so that each kind's estimate
// and step cost are called directly inside the expansion loop. Included by the source that
// defines the kinds' Search; nothing else needs it. Threads as in PathFinder.h.
#include "game/sim/location/PathFinder.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <atomic>

inline uint32_t CPathFinder::Occupant(uint32_t layer, int32_t cell) const
{
    const uint32_t* words = m_Grid.layers[layer];
    if (words == nullptr)
        return kFreeCell;
    // The main thread keeps placing and freeing cells while a worker searches. The builtin is
    // atomic_ref's relaxed load without its calls in an unoptimised build.
    return __atomic_load_n(&words[cell], __ATOMIC_RELAXED);
}

inline float CPathFinder::Tread(int32_t cell) const
{
    if (m_Grid.tread == nullptr)
        return 1.0f;
    return std::atomic_ref<float>(const_cast<float&>(m_Grid.tread[cell])).load(std::memory_order_relaxed);
}

inline float CPathFinder::CellHeight(int32_t cell) const
{
    return m_Grid.heights != nullptr ? m_Grid.heights->ground[static_cast<uint32_t>(cell)] : 0.0f;
}

inline float CPathFinder::WaterDepth(int32_t cell) const
{
    if (m_Grid.heights == nullptr)
        return 0.0f;
    const uint32_t at = static_cast<uint32_t>(cell);
    return m_Grid.heights->water[at] - m_Grid.heights->ground[at];
}

namespace path_finder_detail
{
/// Whether entry a is popped after entry b: a larger f, or an equal f opened later (node indices
/// grow in the order nodes are opened).
template <class TEntry>
inline bool IsOpenedAfter(const TEntry& a, const TEntry& b)
{
    return a.f > b.f || (a.f == b.f && a.node > b.node);
}
} // namespace path_finder_detail

inline void CPathFinder::InsertOpen(int32_t node, float f)
{
    if (f >= m_Best.f)
    {
        // Sift up from the new leaf.
        size_t at = m_Open.size();
        m_Open.push_back({node, f});
        const COpenEntry entry{node, f};
        while (at > 0)
        {
            const size_t up = (at - 1) / 2;
            if (!path_finder_detail::IsOpenedAfter(m_Open[up], entry))
                break;
            m_Open[at] = m_Open[up];
            at = up;
        }
        m_Open[at] = entry;
        return;
    }
    // The best slot's entry is never more expensive than any open entry and, at an equal f, was
    // opened before them: it stays next in line.
    if (m_Best.node >= 0)
    {
        const COpenEntry displaced = m_Best;
        m_Best = {node, f};
        InsertOpen(displaced.node, displaced.f);
        return;
    }
    m_Best = {node, f};
}

inline CPathFinder::COpenEntry CPathFinder::PopOpen()
{
    const COpenEntry top = m_Open.front();
    const COpenEntry last = m_Open.back();
    m_Open.pop_back();
    const size_t count = m_Open.size();
    if (count == 0)
        return top;
    size_t at = 0;
    for (;;)
    {
        size_t child = 2 * at + 1;
        if (child >= count)
            break;
        if (child + 1 < count && path_finder_detail::IsOpenedAfter(m_Open[child], m_Open[child + 1]))
            ++child;
        if (!path_finder_detail::IsOpenedAfter(last, m_Open[child]))
            break;
        m_Open[at] = m_Open[child];
        at = child;
    }
    m_Open[at] = last;
    return top;
}

template <class TFinder>
bool CPathFinder::ExpandWith(TFinder& finder, int32_t parent, int32_t dx, int32_t dy, float base)
{
    if (m_Nodes.size() >= m_NodeLimit)
        return false;
    const PathNode from = m_Nodes[static_cast<uint32_t>(parent)];
    // Node centres are column + 0.5 and row + 0.5 of cells on the grid, so truncation is exact.
    const int32_t column = static_cast<int32_t>(from.x) + dx;
    const int32_t row = static_cast<int32_t>(from.y) + dy;
    // A cell outside every region may be left in any direction, the map's edge included: the
    // grid's bounds are the one limit that always holds.
    if (column < 0 || row < 0 || static_cast<uint32_t>(column) >= m_Grid.width ||
        static_cast<uint32_t>(row) >= m_Grid.height)
        return false;
    const int32_t cell = row * static_cast<int32_t>(m_Grid.width) + column;
    const uint32_t parentRegion = RegionOf(from.cell);
    const uint32_t region = RegionOf(cell);
    if (parentRegion != 0 && region != parentRegion)
        return false;
    uint16_t& visited = m_Visited[static_cast<uint32_t>(cell)];
    if (visited == m_Stamp)
        return true;
    visited = m_Stamp;

    PathNode node;
    node.x = from.x + static_cast<float>(dx);
    node.y = from.y + static_cast<float>(dy);
    node.height = 0.0f;
    node.cell = cell;
    node.parent = parent;
    node.depth = from.depth + 1;
    node.g = from.g + finder.TFinder::StepCostAt(cell, base);
    float f = node.g + finder.TFinder::HeuristicAt(m_Goal, node.x, node.y, cell);
    if (region == 0)
        f *= f;
    node.f = f;
    const int32_t index = static_cast<int32_t>(m_Nodes.size());
    m_Nodes.push_back(node);
    if (cell == m_GoalCell)
        m_GoalNode = index;
    InsertOpen(index, f);
    return true;
}

template <class TFinder>
uint32_t CPathFinder::SearchWith(TFinder& finder, std::vector<CPathPoint>& out, const CPathPoint& goal, uint32_t budget)
{
    if (m_Nodes.empty())
        return kPathNone;
    if (m_Finished)
    {
        // A finished search answers the same again; a found path is written again.
        if (m_Nodes[static_cast<uint32_t>(m_Current)].cell != m_GoalCell)
            return kPathNone;
        WritePath(out, goal);
        return kPathFound;
    }
    while (m_Best.node >= 0 || !m_Open.empty())
    {
        if (budget == 0)
            return kPathBudgetSpent;
        if (budget != kBudgetUnlimited)
            --budget;
        if (m_Best.node >= 0)
        {
            m_Current = m_Best.node;
            m_Best = m_Open.empty() ? COpenEntry{-1, kOpenEmptyF} : PopOpen();
        }
        else
            m_Current = PopOpen().node;
        if (m_Nodes[static_cast<uint32_t>(m_Current)].cell == m_GoalCell)
            break;
        ++m_Expansions;
        const int32_t current = m_Current;
        const bool up = ExpandWith(finder, current, 0, 1, kStepOrthogonal);
        const bool right = ExpandWith(finder, current, 1, 0, kStepOrthogonal);
        const bool down = ExpandWith(finder, current, 0, -1, kStepOrthogonal);
        const bool left = ExpandWith(finder, current, -1, 0, kStepOrthogonal);
        if (up && right)
            ExpandWith(finder, current, 1, 1, kStepDiagonal);
        if (right && down)
            ExpandWith(finder, current, 1, -1, kStepDiagonal);
        if (down && left)
            ExpandWith(finder, current, -1, -1, kStepDiagonal);
        if (left && up)
            ExpandWith(finder, current, -1, 1, kStepDiagonal);
        if (m_GoalNode >= 0)
        {
            m_Current = m_GoalNode;
            break;
        }
    }
    m_Finished = true;
    if (m_Nodes[static_cast<uint32_t>(m_Current)].cell != m_GoalCell)
        return kPathNone;
    WritePath(out, goal);
    return kPathFound;
}
