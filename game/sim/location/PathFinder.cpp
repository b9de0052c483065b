/*
 * Prepares grid searches and writes their results as waypoints. A reset collects the map's data
 * into one CPathGrid, forgets the previous search and opens the start node as node 0; SearchWith
 * then grows the node store from there. Once it reaches the goal cell, WritePath follows the
 * parent links back towards node 0. Cell indices from CellAt address the regions, heights, layers,
 * tread and visited cells alike, so these must share the grid's dimensions.
 */
#include "game/sim/location/PathFinder.h"

#include "engine/core/MathUtil.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"

#include <algorithm>
#include <atomic>
#include <cmath>

CPathFinder::CPathFinder(uint32_t nodeCapacity, uint32_t visitedCapacity)
    : m_NodeCapacity(nodeCapacity), m_VisitedCapacity(visitedCapacity), m_NodeLimit(nodeCapacity)
{}

CPathFinder::~CPathFinder() = default;

uint32_t CPathFinder::Search(std::vector<CPathPoint>&, const CPathPoint&, const CPathPoint&, uint32_t)
{
    // Every kind answers with its own costs (PathCosts.cpp); a finder without a kind has none.
    return kPathNone;
}

void CPathFinder::Reset(CNavigation& navigation, const CPathPoint& goal, float startX, float startY)
{
    CEntityMap* map = navigation.GetMap();
    std::shared_ptr<const CRegionGrid> regions = navigation.GetRegionGrid();
    // Pointer and count are read before the call below moves the shared pointer away. The cells
    // stay where they are, since only ownership moves into the grid's keeper.
    const uint16_t* cells = regions != nullptr ? regions->cells.data() : nullptr;
    const size_t count = regions != nullptr ? regions->cells.size() : 0;
    ResetOnGrid(MakePathGrid(map, std::move(regions), cells, static_cast<uint32_t>(count),
                             FindNavigationSnapshot(&navigation, map)),
                goal, startX, startY);
}

// The grid must be set first because CellAt and the estimate read it. Each early return leaves the
// node store empty, which SearchWith answers with kPathNone.
void CPathFinder::ResetOnGrid(CPathGrid grid, const CPathPoint& goal, float startX, float startY)
{
    m_Grid = std::move(grid);
    m_Goal = goal;
    m_GoalNode = -1;
    m_Current = 0;
    m_Finished = false;
    m_Expansions = 0;
    m_Nodes.clear();
    m_Open.clear();
    m_Best = {-1, kOpenEmptyF};
    m_GoalCell = -1;

    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    const uint64_t cells = uint64_t{m_Grid.width} * m_Grid.height;
    // A map larger than the kind serves gets no search (the answer is "no path").
    if (cells == 0 || cells > m_VisitedCapacity)
        return;
    // A map with the same cell count keeps the array and its old stamps, so the usual reset
    // touches no cells.
    if (m_Visited.size() != cells)
    {
        m_Visited.assign(static_cast<size_t>(cells), 0);
        m_Visited.shrink_to_fit();
        m_Stamp = 0;
    }
    // Bumping the stamp forgets every visited cell; only when it wraps are the cells cleared.
    if (++m_Stamp == 0)
    {
        // After stamp 65535 the counter returns to 0, and marks left by much older searches could
        // match the reused values.
        std::fill(m_Visited.begin(), m_Visited.end(), uint16_t{0});
        m_Stamp = 1;
    }

    const int32_t startCell = CellAt(startX, startY);
    const int32_t goalCell = CellAt(goal.x, goal.y);
    // A start or goal off the grid can never be joined: the search answers "no path" at once
    // rather than exhausting the start's region.
    if (startCell < 0 || goalCell < 0)
        return;
    m_GoalCell = goalCell;

    PathNode start;
    // Snapped to the cell centre, 12.3 becoming 12.5, because ExpandWith truncates node positions
    // to find the neighbours.
    start.x = std::floor(startX) + 0.5f;
    start.y = std::floor(startY) + 0.5f;
    start.height = 0.0f;
    start.cell = startCell;
    start.parent = -1;
    start.depth = 0;
    start.g = 0.0f;
    start.f = Heuristic(goal, startX, startY);
    m_Nodes.push_back(start);
    m_Visited[static_cast<uint32_t>(startCell)] = m_Stamp;
    // The best slot is empty here, so the first round of the search pops this entry from the heap.
    m_Open.push_back({0, start.f});
}

void CPathFinder::SetNodeLimit(uint32_t limit)
{
    m_NodeLimit = limit == 0 ? m_NodeCapacity : std::min(limit, m_NodeCapacity);
}

size_t CPathFinder::GetMemoryUse() const
{
    // Capacities, not sizes: clearing the lists between searches keeps their memory.
    return m_Nodes.capacity() * sizeof(PathNode) + m_Visited.capacity() * sizeof(uint16_t) +
           m_Open.capacity() * sizeof(COpenEntry);
}

int32_t CPathFinder::CellAt(float x, float y) const
{
    // Not-a-number and negative positions fail the first tests.
    if (!(x >= 0.0f) || !(y >= 0.0f) || x >= static_cast<float>(m_Grid.width) || y >= static_cast<float>(m_Grid.height))
        return -1;
    // On a grid 10 wide, (3.7, 2.2) gives column 3, row 2 and cell 23.
    const uint32_t column = std::min(static_cast<uint32_t>(x), m_Grid.width - 1);
    const uint32_t row = std::min(static_cast<uint32_t>(y), m_Grid.height - 1);
    return static_cast<int32_t>(row * m_Grid.width + column);
}

// Needs a search that ended on the goal cell. Into an empty list the exact goal replaces that
// cell's centre; a list that already has points gets the centre instead. If start and goal share a
// cell, the goal alone is written.
void CPathFinder::WritePath(std::vector<CPathPoint>& out, const CPathPoint& goal)
{
    int32_t index = m_Current;
    out.reserve(out.size() + static_cast<size_t>(m_Nodes[static_cast<uint32_t>(index)].depth) + 1);
    if (out.empty())
    {
        out.push_back(goal);
        index = m_Nodes[static_cast<uint32_t>(index)].parent;
    }
    // The start node (0) is where the walker stands and is never written.
    while (index > 0)
    {
        PathNode& node = m_Nodes[static_cast<uint32_t>(index)];
        // The sampled height is stored in the node, so writing the same path again reuses it; a
        // height of exactly 0 is merely sampled again.
        if (node.height == 0.0f)
            node.height = SampleHeight(node.x, node.y);
        out.push_back({node.x, node.y, node.height});
        index = node.parent;
    }
}

float CPathFinder::SampleHeight(float x, float y) const
{
    if (m_Grid.heights == nullptr)
        return 0.0f;
    return SampleFloatGridBilinear(m_Grid.heights->ground.data(), m_Grid.width, m_Grid.height, x, y);
}

// Takes a source only if it has one entry per cell; otherwise its pointer stays null and readers
// fall back to their defaults. A null map yields a 0 x 0 grid, which ResetOnGrid refuses.
CPathGrid MakePathGrid(CEntityMap* map, std::shared_ptr<const void> regionKeeper, const uint16_t* regions,
                       uint32_t regionCount, std::shared_ptr<const CNavigationSnapshot> heights)
{
    CPathGrid grid;
    if (map == nullptr)
        return grid;
    const CMapBounds& bounds = map->GetMapBounds();
    grid.width = bounds.sideX;
    grid.height = bounds.sideY;
    const size_t cells = size_t{grid.width} * grid.height;
    if (regions != nullptr && regionCount == cells)
    {
        grid.regions = regions;
        grid.regionKeeper = std::move(regionKeeper);
    }
    if (heights != nullptr && heights->width == grid.width && heights->height == grid.height &&
        heights->ground.size() == cells && heights->water.size() == cells)
    {
        // The raw pointer must be taken before the move empties heights.
        grid.heights = heights.get();
        grid.heightKeeper = std::move(heights);
    }
    for (uint32_t layer = 0; layer < kOccupancyLayerCount; ++layer)
    {
        // Borrowed from the map without a keeper, so resizing a layer during a search would leave
        // this pointer dangling.
        const std::vector<uint32_t>& words = map->GetOccupancyLayer(layer);
        if (words.size() == cells)
            grid.layers[layer] = words.data();
    }
    if (map->GetLocationKind() == kLocationKindLocal)
    {
        if (CEntityLocal* local = dynamic_cast<CEntityLocal*>(map))
        {
            const std::span<const float> tread = local->GetMaskTread().GetValues();
            if (tread.size() == cells)
                grid.tread = tread.data();
        }
    }
    return grid;
}
