#pragma once
// The grid path search of the navigation entities: a budgeted, resumable best-first search over
// the square cells of a map, from a start position to a goal, written as a list of waypoints in
// reverse walking order. Each navigation kind supplies its own estimate and step cost (the
// human, region and animal finders here; their costs live in PathCosts.cpp).
//
// Threads: a finder is used by one thread at a time (slot 0 by the main thread, a reserved slot
// by its route job). While it searches it reads only what it took at its reset: the region grid
// the navigation had published then, the navigation's snapshot of cell and water heights, and
// the map's occupancy layers and tread mask, whose words it loads relaxed (the main thread keeps
// writing them; it never resizes them while a job of the navigation runs).
#include "game/sim/location/NavigationSnapshot.h"

#include <cstdint>
#include <memory>
#include <vector>

class CEntityMap;
class CNavigation;
struct CThreatGrid;

/// A waypoint: map position and height. Saved raw (12 bytes) with routes.
struct CPathPoint
{
    float x, y, z;
};
static_assert(sizeof(CPathPoint) == 12, "routes save their points as three raw floats");

/// One node of a search.
struct PathNode
{
    /// The centre of the node's cell.
    float x, y;
    /// Terrain height at (x, y); 0 until the node is written into a path.
    float height;
    int32_t cell;
    /// -1 for the start node.
    int32_t parent;
    /// Steps from the start node.
    int32_t depth;
    /// Cost from the start.
    float g;
    /// The ordering key: g plus the estimate, squared on cells outside every region.
    float f;
};

/// The answers of CPathFinder::Search.
enum : uint32_t
{
    kPathNone = 0,
    kPathFound = 1,
    kPathBudgetSpent = 2,
};
/// A budget that never runs out.
inline constexpr uint32_t kBudgetUnlimited = 0xFFFFFFFFu;
/// Base costs of an orthogonal and a diagonal step.
inline constexpr float kStepOrthogonal = 1.0f;
inline constexpr float kStepDiagonal = 1.414213f;

/// What a search reads of its map, taken at the reset and fixed for the whole search. The
/// pointers stay valid through the keepers (the grids) or through the navigation's promise not
/// to resize the map while its jobs run (the layers and the mask).
struct CPathGrid
{
    uint32_t width = 0, height = 0;
    /// width x height region ids; null while the navigation has labelled nothing, when regions
    /// restrict nobody and every cell counts as inside one region.
    const uint16_t* regions = nullptr;
    /// Cell and water heights (width x height each), or null (height 0 everywhere).
    const CNavigationSnapshot* heights = nullptr;
    /// The occupancy layers (width x height handles each), null where the map keeps none.
    const uint32_t* layers[4] = {nullptr, nullptr, nullptr, nullptr};
    /// The tread mask (width x height), null where the map keeps none (untrodden everywhere).
    const float* tread = nullptr;
    /// Keep the region grid and the snapshot alive while the search reads them.
    std::shared_ptr<const void> regionKeeper;
    std::shared_ptr<const CNavigationSnapshot> heightKeeper;
};

/// One path finder: its node store, visited cells and open list persist between searches.
class CPathFinder
{
public:
    /// nodeCapacity and visitedCapacity are the kind's limits: the most nodes one search makes and
    /// the largest map (in cells) it serves. Nothing is allocated until the first search.
    CPathFinder(uint32_t nodeCapacity, uint32_t visitedCapacity);
    virtual ~CPathFinder();
    CPathFinder(const CPathFinder&) = delete;
    CPathFinder& operator=(const CPathFinder&) = delete;

    /// Runs or resumes the search for at most budget node expansions: kPathNone (over, out
    /// untouched), kPathFound (the path appended to out) or kPathBudgetSpent (call again to go on).
    /// goal must be the one given to the reset; start is not read.
    virtual uint32_t Search(std::vector<CPathPoint>& out, const CPathPoint& goal, const CPathPoint& start,
                            uint32_t budget);
    /// Prepares a new search on the navigation's map and its current grids.
    virtual void Reset(CNavigation& navigation, const CPathPoint& goal, float startX, float startY);
    /// The estimate of the remaining cost from (x, y) to the goal.
    virtual float Heuristic(const CPathPoint& goal, float x, float y) = 0;
    /// The cost of entering the cell at (x, y) from the parent, given the base cost of the step.
    virtual float StepCost(float x, float y, const PathNode& parent, float base) = 0;

    /// Reset's work once the grids are taken (tools and tests give a grid of their own).
    void ResetOnGrid(CPathGrid grid, const CPathPoint& goal, float startX, float startY);
    /// Lowers the node limit below the kind's capacity (0 restores the capacity).
    void SetNodeLimit(uint32_t limit);

    const CPathGrid& GetGrid() const { return m_Grid; }
    uint32_t GetNodeCount() const { return static_cast<uint32_t>(m_Nodes.size()); }
    const PathNode& GetNode(uint32_t index) const { return m_Nodes[index]; }
    int32_t GetCurrentNode() const { return m_Current; }
    int32_t GetGoalNode() const { return m_GoalNode; }
    uint32_t GetNodeCapacity() const { return m_NodeCapacity; }
    uint32_t GetVisitedCapacity() const { return m_VisitedCapacity; }
    /// Expansions so far in this search (the benchmarks' unit).
    uint64_t GetExpansionCount() const { return m_Expansions; }
    /// Bytes held by the node store, the visited cells and the open list.
    size_t GetMemoryUse() const;

    /// Cell index of (x, y) on the grid (row x width + column), -1 off the grid.
    int32_t CellAt(float x, float y) const;
    /// The region id of a cell (1 everywhere while the grid has no regions).
    uint32_t RegionOf(int32_t cell) const { return m_Grid.regions != nullptr ? m_Grid.regions[cell] : 1u; }

protected:
    /// The search with the kind's costs called directly; each final kind's Search forwards here.
    template <class TFinder>
    uint32_t SearchWith(TFinder& finder, std::vector<CPathPoint>& out, const CPathPoint& goal, uint32_t budget);

    /// An occupancy layer's word at a cell (kFreeCell where the layer is absent).
    uint32_t Occupant(uint32_t layer, int32_t cell) const;
    /// The tread mask at a cell (1 where there is none).
    float Tread(int32_t cell) const;
    /// Water height minus cell height at a cell (0 without heights).
    float WaterDepth(int32_t cell) const;
    float CellHeight(int32_t cell) const;
    /// The ground height sampled between cell centres at (x, y).
    float SampleHeight(float x, float y) const;

    CPathPoint m_Goal{0.0f, 0.0f, 0.0f};

private:
    /// The f of the empty best slot.
    static constexpr float kOpenEmptyF = 3.402823466e+38f;
    struct COpenEntry
    {
        int32_t node;
        float f;
    };

    template <class TFinder>
    bool ExpandWith(TFinder& finder, int32_t parent, int32_t dx, int32_t dy, float base);
    void InsertOpen(int32_t node, float f);
    /// Takes the cheapest entry of the open list (not empty).
    COpenEntry PopOpen();
    void WritePath(std::vector<CPathPoint>& out, const CPathPoint& goal);

    CPathGrid m_Grid;
    std::vector<PathNode> m_Nodes;
    /// The search's stamp marks a visited cell; bumping it empties them all at once.
    std::vector<uint16_t> m_Visited;
    uint16_t m_Stamp = 0;
    /// A binary heap, cheapest first, equal f by node index: the entry of the lowest f that was
    /// opened first is popped first, exactly as from a list kept sorted by descending f in which a
    /// new entry goes in front of older ones of equal f, without moving the list at each insertion.
    std::vector<COpenEntry> m_Open;
    /// Held in front of the open list; never more expensive than any entry of it.
    COpenEntry m_Best{-1, kOpenEmptyF};
    int32_t m_GoalCell = -1;
    int32_t m_Current = 0;
    int32_t m_GoalNode = -1;
    /// The search answered 0 or 1; it answers the same until the next reset.
    bool m_Finished = false;
    uint32_t m_NodeCapacity;
    uint32_t m_VisitedCapacity;
    uint32_t m_NodeLimit;
    uint64_t m_Expansions = 0;
};

/// Humans on the local map: trodden ground is cheap, areas, piles, spots and walkers are not.
class CPathFinderHuman final : public CPathFinder
{
public:
    static constexpr uint32_t kNodeCapacity = 1u << 21;
    static constexpr uint32_t kVisitedCapacity = 1u << 24;
    CPathFinderHuman() : CPathFinder(kNodeCapacity, kVisitedCapacity) {}

    uint32_t Search(std::vector<CPathPoint>& out, const CPathPoint& goal, const CPathPoint& start,
                    uint32_t budget) override;
    float Heuristic(const CPathPoint& goal, float x, float y) override;
    float StepCost(float x, float y, const PathNode& parent, float base) override;

    /// Whether an occupant handle names an instance of a pile entity.
    bool IsPile(uint32_t handle) const;
    /// The two costs for a cell on the grid already found (what the search calls).
    float HeuristicAt(const CPathPoint& goal, float x, float y, int32_t cell) const;
    float StepCostAt(int32_t cell, float base) const;
};

/// Travelling groups on the region map: every step costs its base; the estimate grows with water
/// and with the square of the ground height.
class CPathFinderRegion : public CPathFinder
{
public:
    static constexpr uint32_t kNodeCapacity = 1u << 17;
    static constexpr uint32_t kVisitedCapacity = 1u << 20;
    CPathFinderRegion() : CPathFinder(kNodeCapacity, kVisitedCapacity) {}

    uint32_t Search(std::vector<CPathPoint>& out, const CPathPoint& goal, const CPathPoint& start,
                    uint32_t budget) override;
    float Heuristic(const CPathPoint& goal, float x, float y) override;
    float StepCost(float x, float y, const PathNode& parent, float base) override;
    /// The two costs for a cell on the grid already found (what the search calls).
    float HeuristicAt(const CPathPoint& goal, float x, float y, int32_t cell) const;
    float StepCostAt(int32_t, float base) const { return base; }

protected:
    CPathFinderRegion(uint32_t nodeCapacity, uint32_t visitedCapacity) : CPathFinder(nodeCapacity, visitedCapacity) {}
};

/// Animals on the local map: piles, spots and other walkers cost more to cross; the estimate
/// grows with the squared distance and with water, and cells that people are near estimate at
/// the number of people plus one.
class CPathFinderAnimal final : public CPathFinder
{
public:
    static constexpr uint32_t kNodeCapacity = 1u << 20;
    static constexpr uint32_t kVisitedCapacity = 1u << 24;
    CPathFinderAnimal() : CPathFinder(kNodeCapacity, kVisitedCapacity) {}

    uint32_t Search(std::vector<CPathPoint>& out, const CPathPoint& goal, const CPathPoint& start,
                    uint32_t budget) override;
    /// The base reset, then the threat grid the animal navigation published last.
    void Reset(CNavigation& navigation, const CPathPoint& goal, float startX, float startY) override;
    float Heuristic(const CPathPoint& goal, float x, float y) override;
    float StepCost(float x, float y, const PathNode& parent, float base) override;

    /// The threat grid the search reads (tools and tests set their own after ResetOnGrid).
    void SetThreatGrid(std::shared_ptr<const CThreatGrid> grid) { m_Threat = std::move(grid); }
    /// Whether an occupant handle names an instance of a pile entity.
    bool IsPile(uint32_t handle) const;
    /// The people near a cell at the threat round the search took (0 without a grid).
    uint32_t ThreatAt(int32_t cell) const;
    /// The two costs for a cell on the grid already found (what the search calls).
    float HeuristicAt(const CPathPoint& goal, float x, float y, int32_t cell) const;
    float StepCostAt(int32_t cell, float base) const;

private:
    std::shared_ptr<const CThreatGrid> m_Threat;
};

/// The grid a search on a map reads, taken from the map and the navigation's published data.
/// regions and heights may be null.
CPathGrid MakePathGrid(CEntityMap* map, std::shared_ptr<const void> regionKeeper, const uint16_t* regions,
                       uint32_t regionCount, std::shared_ptr<const CNavigationSnapshot> heights);
