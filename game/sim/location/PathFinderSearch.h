#pragma once
// The body of the grid path search, a template over the finder kind so that each kind's estimate
// and step cost are called directly inside the expansion loop. Included by the source that
// defines the kinds' Search; nothing else needs it. Threads as in PathFinder.h.
#include "game/sim/location/PathFinder.h"

#include <algorithm>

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
    node.g = from.g + finder.TFinder::StepCost(node.x, node.y, from, base);
    float f = node.g + finder.TFinder::Heuristic(m_Goal, node.x, node.y);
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
uint32_t CPathFinder::SearchWith(TFinder& finder, std::vector<CPathPoint>& out, const CPathPoint& goal,
                                 uint32_t budget)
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
            if (m_Open.empty())
                m_Best = {-1, kOpenEmptyF};
            else
            {
                m_Best = m_Open.back();
                m_Open.pop_back();
            }
        }
        else
        {
            m_Current = m_Open.back().node;
            m_Open.pop_back();
        }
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
