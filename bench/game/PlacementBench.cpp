// The building placement test against a plain loop over a grid array: 10,000 placements of a
// 3 x 3 house over a local map on which 1,000 constructions stand (3 x 3 huts on a lattice, with
// gaps between them where a house may fit). The yardstick snaps each placement to its cell
// centre and tests the same nine cells for bounds and occupants in a copy of the objects' layer.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/location/LocationBuilding.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/work/Construction.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr uint32_t kPlacementSide = 256;
// The hut count is also the huts' instance limit, and 1,000 at 40 a row gives 25 full rows.
constexpr uint32_t kPlacementHuts = 1000;
/// Huts stand every kPlacementPitch cells, kPlacementRow to a row.
constexpr uint32_t kPlacementPitch = 6;
// Forty huts at pitch 6 put the last centre at column 238.5 and the last row's centre at 148.5, so
// the lattice stays inside the 256-cell side.
constexpr uint32_t kPlacementRow = 40;
constexpr uint32_t kPlacementTries = 10000;

// The map source is a lambda without captures, so it reaches the current world's map through this
// pointer; one world at a time may exist, as each constructor overwrites it and each destructor
// clears it.
CEntityMap* g_PlacementMap = nullptr;

// Builds the map first, then the two building entities, then the huts and the list of places to
// try. The raw entity pointers stay valid until the destructor deletes their nodes.
class CPlacementWorld
{
public:
    CPlacementWorld()
    {
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CEntityConstructionBuilding>, true);
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"PlacementBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        map->SizeProperty().Set(U32X2{kPlacementSide, kPlacementSide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_PlacementMap = map;
        // Only the local kind gets a map; any other kind is answered with null.
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_PlacementMap : nullptr; });
        m_Huts = CreateNodeAtPath(CName(u"Entity:Construction:Building"), CName(u"Tarvion/Entity/PlacementBench/Hut"),
                                  GetRootNode());
        huts = m_Huts.As<CEntityConstructionBuilding>();
        huts->SetState(kStateEnabled);
        huts->CountLimitProperty().Set(kPlacementHuts);
        huts->GetLocation().SizeProperty().Set(U32X2{3, 3});
        m_Houses = CreateNodeAtPath(CName(u"Entity:Construction:Building"),
                                    CName(u"Tarvion/Entity/PlacementBench/House"), GetRootNode());
        houses = m_Houses.As<CEntityConstructionBuilding>();
        houses->SetState(kStateEnabled);
        houses->GetLocation().SizeProperty().Set(U32X2{3, 3});
        // Sent once both entities are enabled and sized, and before the first hut is spawned.
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        for (uint32_t i = 0; i < kPlacementHuts; ++i)
        {
            // Centres fall mid-cell: hut 0 at 4.5 covers columns 3 to 5 and hut 1 at 10.5 covers 9
            // to 11, leaving a gap of exactly three cells, 6 to 8.
            const float x = 4.5f + static_cast<float>((i % kPlacementRow) * kPlacementPitch);
            const float y = 4.5f + static_cast<float>((i / kPlacementRow) * kPlacementPitch);
            huts->GetLocation().SpawnAt(x, y, 0.0f, 0.0f, kNoInstanceHandle, 0);
        }
        // Spread over the lattice: some on huts, some beside them, some in the gaps.
        uint32_t seed = 12345;
        // The fixed seed gives both benchmarks the same places. The low eight bits are shifted out
        // because they repeat with short periods in such a generator.
        for (uint32_t i = 0; i < kPlacementTries; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float x = 2.0f + static_cast<float>((seed >> 8) % (kPlacementRow * kPlacementPitch));
            seed = seed * 1664525u + 1013904223u;
            // The division runs first, so the range is 25 rows times 6, or 150 cells.
            const float y = 2.0f + static_cast<float>((seed >> 8) % (kPlacementHuts / kPlacementRow * kPlacementPitch));
            // The uneven fractions keep places off cell centres, so snapping has work to do.
            places.push_back({x + 0.3f, y + 0.7f});
        }
    }
    ~CPlacementWorld()
    {
        DeleteNode(m_Houses);
        DeleteNode(m_Huts);
        // The source is withdrawn before the map is deleted, so no lookup can return a dead node.
        SetLocationMapSource(nullptr);
        g_PlacementMap = nullptr;
        DeleteNode(m_Map);
        ClearEntityTypeTable();
    }

    CEntityConstructionBuilding* huts = nullptr;
    CEntityConstructionBuilding* houses = nullptr;
    std::vector<std::pair<float, float>> places;

private:
    CHandle m_Map;
    CHandle m_Huts;
    CHandle m_Houses;
};

void BM_BuildingCanPlaceAt(benchmark::State& state)
{
    CPlacementWorld world;
    // With fewer huts standing, more places would be free and the times would describe another
    // map.
    if (world.huts->GetInstanceCount() != kPlacementHuts)
    {
        state.SkipWithError("the huts did not all stand");
        return;
    }
    CComponentLocationBuilding& location = world.houses->GetLocation();
    uint32_t accepted = 0;
    for (auto _ : state)
    {
        accepted = 0;
        for (const auto& [x, y] : world.places)
            accepted += location.CanPlaceAt(kNoInstanceId, x, y, 0.0f) ? 1 : 0;
        benchmark::DoNotOptimize(accepted);
    }
    // The count left from the last pass must be mixed; all refused or all accepted would mean only
    // one outcome was timed.
    if (accepted == 0 || accepted == kPlacementTries)
        state.SkipWithError("every placement had the same answer");
    state.SetItemsProcessed(state.iterations() * kPlacementTries);
}
BENCHMARK(BM_BuildingCanPlaceAt)->Unit(benchmark::kMicrosecond);

void BM_PlainCanPlaceAt(benchmark::State& state)
{
    CPlacementWorld world;
    uint32_t stride = 0;
    // The call also fills the stride, which the index below needs to step from row to row.
    const std::vector<uint32_t> grid = *GetMapOccupancyLayer(*g_PlacementMap, kOccupancyObjects, stride);
    CLocationMapInfo info;
    GetLocationMapInfo(g_PlacementMap, info);
    for (auto _ : state)
    {
        uint32_t accepted = 0;
        for (const auto& [px, py] : world.places)
        {
            // Place (10.3, 7.7) snaps to (10.5, 7.5) and tests columns 9 to 11 and rows 6 to 8,
            // the free strip between two hut rows.
            const float x = std::floor(px) + 0.5f, y = std::floor(py) + 0.5f;
            const int32_t left = static_cast<int32_t>(x) - 1, top = static_cast<int32_t>(y) - 1;
            bool free = true;
            // Both loops stop at the first failing cell. The bounds, exclusive at both ends, are
            // tested ahead of the grid read, so a cell outside them is never used as an index.
            for (int32_t row = top; row < top + 3 && free; ++row)
                for (int32_t column = left; column < left + 3 && free; ++column)
                    free = column > static_cast<int32_t>(info.minCol) && row > static_cast<int32_t>(info.minRow) &&
                           column < static_cast<int32_t>(info.maxCol) && row < static_cast<int32_t>(info.maxRow) &&
                           grid[static_cast<size_t>(row) * stride + static_cast<size_t>(column)] == kNoInstanceHandle;
            accepted += free ? 1 : 0;
        }
        benchmark::DoNotOptimize(accepted);
    }
    state.SetItemsProcessed(state.iterations() * kPlacementTries);
}
BENCHMARK(BM_PlainCanPlaceAt)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("CanPlaceAt of 10,000 houses among 1,000 constructions", "BM_BuildingCanPlaceAt",
               "BM_PlainCanPlaceAt", 4.0);
} // namespace
