// The grid path search of the human finder against a plain grid A* (a binary heap with stale
// entries skipped, a cost per cell reset before each search, cells reopened when a cheaper way
// turns up) with the same step costs, the same estimate, the same region rule and the same node
// limit, on the same maps of 256, 1,024 and 4,096 cells a side: an open field, a maze of walls
// with gaps, and a goal walled off in a region of its own (both searches exhaust the start's
// region, up to the node limit). Per path in milliseconds, with the time per expansion as a
// counter; and the reset before a search alone (the first search's allocation left out).
#include "bench/support/Pairs.h"
#include "game/sim/location/PathFinder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <queue>
#include <vector>

namespace path_bench
{
enum EPathBenchMap : int64_t
{
    kOpenField = 0,
    kMaze = 1,
    kWalledGoal = 2,
};

/// One map: regions (0 walls), a tread mask of worn and fresh ground, dry flat heights.
struct CPathBenchMap
{
    uint32_t side = 0;
    int64_t kind = -1;
    std::vector<uint16_t> regions;
    std::vector<float> tread;
    std::shared_ptr<CNavigationSnapshot> heights;
    CPathPoint start{1.5f, 1.5f, 0.0f};
    CPathPoint goal{0.0f, 0.0f, 0.0f};

    uint32_t At(uint32_t column, uint32_t row) const { return row * side + column; }

    CPathGrid Grid() const
    {
        CPathGrid grid;
        grid.width = side;
        grid.height = side;
        grid.regions = regions.data();
        grid.heights = heights.get();
        grid.heightKeeper = heights;
        grid.tread = tread.data();
        return grid;
    }
};

/// A small deterministic generator, so both searches see the same maps on every run.
uint32_t NextPathBenchRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

/// Marks the cells of the start's 4-connected component with region 1, other open cells 2.
void LabelFromStart(CPathBenchMap& map)
{
    const uint32_t side = map.side;
    std::vector<uint32_t> stack;
    const uint32_t first = map.At(1, 1);
    for (uint16_t& region : map.regions)
        region = region != 0 ? 2 : 0;
    map.regions[first] = 1;
    stack.push_back(first);
    while (!stack.empty())
    {
        const uint32_t cell = stack.back();
        stack.pop_back();
        const uint32_t column = cell % side, row = cell / side;
        const uint32_t next[4] = {column + 1 < side ? cell + 1 : cell, column > 0 ? cell - 1 : cell,
                                  row + 1 < side ? cell + side : cell, row > 0 ? cell - side : cell};
        for (uint32_t neighbour : next)
        {
            if (map.regions[neighbour] == 2)
            {
                map.regions[neighbour] = 1;
                stack.push_back(neighbour);
            }
        }
    }
}

/// The map of a size and kind; the last one made is kept, so the pairs of one map share it.
const CPathBenchMap& GetPathBenchMap(uint32_t side, int64_t kind)
{
    static std::unique_ptr<CPathBenchMap> kept;
    if (kept != nullptr && kept->side == side && kept->kind == kind)
        return *kept;
    kept.reset();
    auto map = std::make_unique<CPathBenchMap>();
    map->side = side;
    map->kind = kind;
    const size_t cells = size_t(side) * side;
    map->regions.assign(cells, 1);
    map->tread.assign(cells, 1.0f);
    map->heights = std::make_shared<CNavigationSnapshot>();
    map->heights->width = side;
    map->heights->height = side;
    map->heights->ground.assign(cells, 0.0f);
    map->heights->water.assign(cells, -10.0f);
    uint32_t random = 12345u + side;
    // Worn patches: a tenth of the cells somewhat trodden.
    for (size_t cell = 0; cell < cells; ++cell)
    {
        if (NextPathBenchRandom(random) % 10 == 0)
            map->tread[cell] = 0.3f + float(NextPathBenchRandom(random) % 70) / 100.0f;
    }
    // The border ring is no region, as a navigation labels it.
    for (uint32_t at = 0; at < side; ++at)
    {
        map->regions[map->At(at, 0)] = 0;
        map->regions[map->At(at, side - 1)] = 0;
        map->regions[map->At(0, at)] = 0;
        map->regions[map->At(side - 1, at)] = 0;
    }
    map->goal = {float(side) - 2.5f, float(side) - 2.5f, 0.0f};
    if (kind == kMaze)
    {
        // Walls across the map every 16 columns and rows; each stretch of 16 cells of a wall has
        // a gap of two cells at a random place, and one stretch in four none at all.
        for (uint32_t line = 16; line + 16 < side; line += 16)
        {
            uint32_t gapColumn = 0, gapRow = 0;
            for (uint32_t at = 1; at + 1 < side; ++at)
            {
                if (at % 16 == 1)
                {
                    gapColumn = NextPathBenchRandom(random) % 4 == 0 ? 99 : 1 + NextPathBenchRandom(random) % 14;
                    gapRow = NextPathBenchRandom(random) % 4 == 0 ? 99 : 1 + NextPathBenchRandom(random) % 14;
                }
                if (at % 16 != gapColumn && at % 16 != gapColumn + 1)
                    map->regions[map->At(line, at)] = 0;
                if (at % 16 != gapRow && at % 16 != gapRow + 1)
                    map->regions[map->At(at, line + 8)] = 0;
            }
        }
        // The start's room always has a way out.
        map->regions[map->At(16, 5)] = 1;
        map->regions[map->At(5, 24)] = 1;
    }
    else if (kind == kWalledGoal)
    {
        // A ring of wall around the goal's corner.
        const uint32_t inner = side - 12;
        for (uint32_t at = inner; at < side; ++at)
        {
            map->regions[map->At(inner, at)] = 0;
            map->regions[map->At(at, inner)] = 0;
        }
    }
    LabelFromStart(*map);
    kept = std::move(map);
    return *kept;
}

/// The human finder's arithmetic, read with plain loads (the yardstick's own copy).
struct CPlainHumanCosts
{
    const CPathBenchMap* map;

    float Step(uint32_t cell, float base) const
    {
        const float tread = map->tread[cell];
        return tread >= 1.0f ? base : std::max(tread - 0.25f, 0.1f) * base;
    }
    float Estimate(uint32_t cell, float x, float y) const
    {
        const float dx = map->goal.x - x, dy = map->goal.y - y;
        const float squared = dx * dx + dy * dy;
        const float tread = map->tread[cell];
        float d = tread >= 0.99f ? 1.0f : std::max(tread, 0.1f);
        const float water = map->heights->water[cell] - map->heights->ground[cell];
        if (water > -1.0f)
            d *= 0.25f * water + 1.25f;
        return (0.9f * std::sqrt(squared) + 0.100000024f * squared) * d;
    }
};

/// The yardstick: textbook A* on the grid with the finder's neighbour and region rules.
class CPlainAStar
{
public:
    explicit CPlainAStar(const CPathBenchMap& map) : m_Map(map), m_Costs{&map}
    {
        const size_t cells = size_t(map.side) * map.side;
        m_G.resize(cells);
        m_Parent.resize(cells);
        m_Closed.resize(cells);
    }

    void Reset()
    {
        std::fill(m_G.begin(), m_G.end(), 3.402823466e+38f);
        std::fill(m_Closed.begin(), m_Closed.end(), uint8_t{0});
        m_Heap = {};
        m_Opened = 0;
        expansions = 0;
    }

    bool Search(std::vector<CPathPoint>& out, uint32_t limit)
    {
        const uint32_t side = m_Map.side;
        const uint32_t start = m_Map.At(uint32_t(m_Map.start.x), uint32_t(m_Map.start.y));
        const uint32_t goal = m_Map.At(uint32_t(m_Map.goal.x), uint32_t(m_Map.goal.y));
        m_G[start] = 0.0f;
        m_Parent[start] = -1;
        m_Opened = 1;
        m_Heap.push({m_Costs.Estimate(start, m_Map.start.x, m_Map.start.y), start});
        while (!m_Heap.empty())
        {
            const uint32_t cell = m_Heap.top().cell;
            m_Heap.pop();
            if (m_Closed[cell] != 0)
                continue;
            m_Closed[cell] = 1;
            if (cell == goal)
            {
                out.push_back(m_Map.goal);
                for (int32_t at = m_Parent[cell]; at >= 0 && uint32_t(at) != start; at = m_Parent[uint32_t(at)])
                    out.push_back({float(uint32_t(at) % side) + 0.5f, float(uint32_t(at) / side) + 0.5f, 0.0f});
                return true;
            }
            ++expansions;
            const int32_t column = int32_t(cell % side), row = int32_t(cell / side);
            const bool up = Open(cell, column, row + 1, 1.0f, limit);
            const bool right = Open(cell, column + 1, row, 1.0f, limit);
            const bool down = Open(cell, column, row - 1, 1.0f, limit);
            const bool left = Open(cell, column - 1, row, 1.0f, limit);
            if (up && right)
                Open(cell, column + 1, row + 1, 1.414213f, limit);
            if (right && down)
                Open(cell, column + 1, row - 1, 1.414213f, limit);
            if (down && left)
                Open(cell, column - 1, row - 1, 1.414213f, limit);
            if (left && up)
                Open(cell, column - 1, row + 1, 1.414213f, limit);
        }
        return false;
    }

    uint64_t expansions = 0;

private:
    struct CEntry
    {
        float f;
        uint32_t cell;
        bool operator>(const CEntry& other) const { return f > other.f; }
    };

    bool Open(uint32_t parent, int32_t column, int32_t row, float base, uint32_t limit)
    {
        const uint32_t side = m_Map.side;
        if (column < 0 || row < 0 || uint32_t(column) >= side || uint32_t(row) >= side)
            return false;
        const uint32_t cell = uint32_t(row) * side + uint32_t(column);
        const uint16_t from = m_Map.regions[parent];
        if (from != 0 && m_Map.regions[cell] != from)
            return false;
        const bool fresh = m_G[cell] == 3.402823466e+38f;
        if (fresh && m_Opened >= limit)
            return false;
        const float g = m_G[parent] + m_Costs.Step(cell, base);
        if (g < m_G[cell] && m_Closed[cell] == 0)
        {
            m_Opened += fresh;
            m_G[cell] = g;
            m_Parent[cell] = int32_t(parent);
            float f = g + m_Costs.Estimate(cell, float(column) + 0.5f, float(row) + 0.5f);
            if (m_Map.regions[cell] == 0)
                f *= f;
            m_Heap.push({f, cell});
        }
        return true;
    }

    const CPathBenchMap& m_Map;
    CPlainHumanCosts m_Costs;
    std::vector<float> m_G;
    std::vector<int32_t> m_Parent;
    std::vector<uint8_t> m_Closed;
    std::priority_queue<CEntry, std::vector<CEntry>, std::greater<CEntry>> m_Heap;
    uint32_t m_Opened = 0;
};

void SetPathCounters(benchmark::State& state, uint64_t expansions, size_t points)
{
    state.counters["s/expansion"] =
        benchmark::Counter(double(expansions) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["expansions"] = double(expansions);
    state.counters["points"] = double(points);
}

void BM_PathSearch(benchmark::State& state)
{
    const CPathBenchMap& map = GetPathBenchMap(uint32_t(state.range(0)), state.range(1));
    CPathFinderHuman finder;
    std::vector<CPathPoint> out;
    // The first search allocates for the map; every later one reuses it.
    finder.ResetOnGrid(map.Grid(), map.goal, map.start.x, map.start.y);
    finder.Search(out, map.goal, map.start, kBudgetUnlimited);
    uint64_t expansions = 0;
    for (auto _ : state)
    {
        out.clear();
        finder.ResetOnGrid(map.Grid(), map.goal, map.start.x, map.start.y);
        benchmark::DoNotOptimize(finder.Search(out, map.goal, map.start, kBudgetUnlimited));
        expansions = finder.GetExpansionCount();
    }
    SetPathCounters(state, expansions, out.size());
}

void BM_PlainAStar(benchmark::State& state)
{
    const CPathBenchMap& map = GetPathBenchMap(uint32_t(state.range(0)), state.range(1));
    CPlainAStar search(map);
    std::vector<CPathPoint> out;
    search.Reset();
    search.Search(out, CPathFinderHuman::kNodeCapacity);
    for (auto _ : state)
    {
        out.clear();
        search.Reset();
        benchmark::DoNotOptimize(search.Search(out, CPathFinderHuman::kNodeCapacity));
    }
    SetPathCounters(state, search.expansions, out.size());
}

void BM_PathReset(benchmark::State& state)
{
    const CPathBenchMap& map = GetPathBenchMap(uint32_t(state.range(0)), kOpenField);
    CPathFinderHuman finder;
    const CPathGrid grid = map.Grid();
    finder.ResetOnGrid(grid, map.goal, map.start.x, map.start.y);
    for (auto _ : state)
    {
        finder.ResetOnGrid(grid, map.goal, map.start.x, map.start.y);
        benchmark::DoNotOptimize(finder.GetNodeCount());
    }
}

void BM_PlainAStarReset(benchmark::State& state)
{
    const CPathBenchMap& map = GetPathBenchMap(uint32_t(state.range(0)), kOpenField);
    CPlainAStar search(map);
    search.Reset();
    for (auto _ : state)
    {
        search.Reset();
        benchmark::ClobberMemory();
    }
}

void PathBenchSizes(benchmark::internal::Benchmark* bench)
{
    for (int64_t side : {256, 1024, 4096})
        for (int64_t kind : {kOpenField, kMaze, kWalledGoal})
            bench->Args({side, kind});
}

BENCHMARK(BM_PathSearch)->Apply(PathBenchSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAStar)->Apply(PathBenchSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathReset)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAStarReset)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Path search, open field 256", "BM_PathSearch/256/0", "BM_PlainAStar/256/0", 2.0);
QOR_BENCH_PAIR("Path search, maze 256", "BM_PathSearch/256/1", "BM_PlainAStar/256/1", 2.0);
QOR_BENCH_PAIR("Path search, walled goal 256", "BM_PathSearch/256/2", "BM_PlainAStar/256/2", 2.0);
QOR_BENCH_PAIR("Path search, open field 1024", "BM_PathSearch/1024/0", "BM_PlainAStar/1024/0", 2.0);
QOR_BENCH_PAIR("Path search, maze 1024", "BM_PathSearch/1024/1", "BM_PlainAStar/1024/1", 2.0);
QOR_BENCH_PAIR("Path search, walled goal 1024", "BM_PathSearch/1024/2", "BM_PlainAStar/1024/2", 2.0);
QOR_BENCH_PAIR("Path search, open field 4096", "BM_PathSearch/4096/0", "BM_PlainAStar/4096/0", 2.0);
QOR_BENCH_PAIR("Path search, maze 4096", "BM_PathSearch/4096/1", "BM_PlainAStar/4096/1", 2.0);
QOR_BENCH_PAIR("Path search, walled goal 4096", "BM_PathSearch/4096/2", "BM_PlainAStar/4096/2", 2.0);
QOR_BENCH_PAIR("Path search reset 256", "BM_PathReset/256", "BM_PlainAStarReset/256", 2.0);
QOR_BENCH_PAIR("Path search reset 1024", "BM_PathReset/1024", "BM_PlainAStarReset/1024", 2.0);
QOR_BENCH_PAIR("Path search reset 4096", "BM_PathReset/4096", "BM_PlainAStarReset/4096", 2.0);
} // namespace path_bench
