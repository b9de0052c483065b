// The farms' refresh against a plain loop over arrays doing the same arithmetic: 64 farms of 900
// cells (30 x 30 each, side by side on a flat map), each growing a grain out of its months with
// nothing standing on its cells and no job type to ask, the steady state of a farm waiting for
// its season. Our refresh finds the farm's place (the mean of its cell centres), the grain's
// suitability there and the farm's warmth from it, and walks the cells for what stands on them;
// the yardstick does the same over a flat array of the cells' occupants with the suitability
// computed once.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/Resource.h"
#include "game/sim/world/Distribution.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
// Also the stride of the yardstick's cell indices. Eight farms of 30 cells from origin 8 cover 8
// to 247 on both axes, which stays inside the map's 252 by 256.
constexpr uint32_t kFarmBenchSide = 256;
constexpr uint32_t kFarmBenchFarms = 64;
constexpr uint32_t kFarmBenchEdge = 30;
constexpr uint32_t kFarmBenchPerRow = 8;
constexpr uint32_t kFarmBenchOrigin = 8;

// The map source below is a lambda without captures, so it reaches the map through this global.
CEntityMap* g_FarmBenchMap = nullptr;

// Builds a flat map, a seed, a grain that yields it and 64 farms targeting the grain. Both
// benchmarks build the same world, one to refresh its farms and the other to copy their cells into
// flat arrays.
class CFarmBenchWorld
{
public:
    CFarmBenchWorld()
    {
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        RegisterNodeType(u"Entity:Vegetal:Plant", u"", &CreateEntityVegetalPlantNode, true);
        RegisterNodeType(u"Entity:Area:Farm", u"", &CreateNewNode<CEntityAreaFarm>, true);
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"FarmBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        // The size comes first, since the occupancy layers and the slope grid prepared next cover
        // the map's cells.
        map->SizeProperty().Set(U32X2{kFarmBenchSide - 4, kFarmBenchSide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_FarmBenchMap = map;
        // Only the local kind has a map here; any other kind gets null. It is set before the farms
        // exist, as they are given cells on it.
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_FarmBenchMap : nullptr; });

        m_Seed = CreateNodeAtPath(CName(u"Entity:Resource"), CName(u"Tarvion/Entity/FarmBench/Seed"), GetRootNode());
        m_Seed.As<CEntity>()->SetState(kStateEnabled);
        m_Grain =
            CreateNodeAtPath(CName(u"Entity:Vegetal:Plant"), CName(u"Tarvion/Entity/FarmBench/Grain"), GetRootNode());
        grain = m_Grain.As<CEntityVegetal>();
        grain->SetState(kStateEnabled);
        // Linked before the create messages go out, so the grain already has its seed when it
        // receives its own.
        grain->GetAge().SeedResourceProperty().SetNode(m_Seed);
        m_Farms = CreateNodeAtPath(CName(u"Entity:Area:Farm"), CName(u"Tarvion/Entity/FarmBench/Farm"), GetRootNode());
        farms = m_Farms.As<CEntityAreaFarm>();
        farms->SetState(kStateEnabled);
        farms->CountLimitProperty().Set(kFarmBenchFarms);
        for (CEntity* entity :
             {static_cast<CEntity*>(m_Seed.As<CEntity>()), static_cast<CEntity*>(grain), static_cast<CEntity*>(farms)})
            entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);

        // The handle carries the grain's type and no instance: a farm targets the kind of plant,
        // not one plant.
        const uint32_t target = MakeInstanceHandle(grain->GetEntityTypeId(), kNoInstanceId);
        std::vector<GridCell> cells;
        for (uint32_t n = 0; n < kFarmBenchFarms; ++n)
        {
            const uint16_t id = farms->CreateInstance(kNoInstanceHandle, 0);
            if (id == kNoInstanceId)
                break;
            farms->SetTarget(id, target);
            // Farms fill rows of eight. Farm 10 is in column 2 of row 1, so it starts at x 8 + 60
            // = 68 and y 8 + 30 = 38 and ends at 97 and 67; neighbours touch but never overlap.
            const uint32_t x0 = kFarmBenchOrigin + (n % kFarmBenchPerRow) * kFarmBenchEdge;
            const uint32_t y0 = kFarmBenchOrigin + (n / kFarmBenchPerRow) * kFarmBenchEdge;
            cells.clear();
            for (uint32_t y = y0; y < y0 + kFarmBenchEdge; ++y)
                for (uint32_t x = x0; x < x0 + kFarmBenchEdge; ++x)
                    cells.push_back({x, y});
            farms->AddCells(id, cells);
            // Only farms that were really made are listed, so a loop that broke off leaves fewer
            // than 64 ids and IsWhole fails.
            ids.push_back(id);
        }
    }
    ~CFarmBenchWorld()
    {
        // Users go before what they refer to: farms, then grain, then seed. The map source is
        // cleared before the map is deleted, so it cannot hand out a dead pointer.
        DeleteNode(m_Farms);
        DeleteNode(m_Grain);
        DeleteNode(m_Seed);
        SetLocationMapSource(nullptr);
        g_FarmBenchMap = nullptr;
        DeleteNode(m_Map);
        ClearEntityTypeTable();
    }

    /// Whether every farm holds its 900 cells.
    bool IsWhole() const
    {
        if (ids.size() != kFarmBenchFarms)
            return false;
        // A farm that was refused some of its cells would have less to walk and make the refresh
        // look faster than it is.
        for (uint16_t id : ids)
            if (farms->GetLocation().GetCellList(id).Size() != kFarmBenchEdge * kFarmBenchEdge)
                return false;
        return true;
    }

    CEntityAreaFarm* farms = nullptr;
    CEntityVegetal* grain = nullptr;
    std::vector<uint16_t> ids;

private:
    CHandle m_Map;
    CHandle m_Seed;
    CHandle m_Grain;
    CHandle m_Farms;
};

void BM_FarmRefresh(benchmark::State& state)
{
    CFarmBenchWorld world;
    if (!world.IsWhole())
    {
        state.SkipWithError("the farms did not get their cells");
        return;
    }
    // Nothing on the map changes between passes, so each call repeats the same full refresh.
    for (auto _ : state)
        for (uint16_t id : world.ids)
            benchmark::DoNotOptimize(world.farms->OnCellsChanged(id));
    // Counted in farms, not cells, in both benchmarks.
    state.SetItemsProcessed(state.iterations() * kFarmBenchFarms);
}
BENCHMARK(BM_FarmRefresh)->Unit(benchmark::kMicrosecond);

/// What the yardstick holds per farm: its cells as indices into the occupant layer.
struct CFarmBenchFlat
{
    std::vector<uint32_t> cells;
    float warmth = 0.0f;
    bool waiting = false;
};

void BM_PlainFarmRefresh(benchmark::State& state)
{
    CFarmBenchWorld world;
    std::vector<CFarmBenchFlat> flat(world.ids.size());
    // Cells become x + y * 256, so (68, 38) is 9796; the loop below gets 68 back from the
    // remainder and 38 from the quotient. Both sides must use the same stride.
    for (size_t n = 0; n < world.ids.size(); ++n)
        for (const GridCell& cell : world.farms->GetLocation().GetCellList(world.ids[n]))
            flat[n].cells.push_back(cell.x + cell.y * kFarmBenchSide);
    // Every cell is free, matching farms with nothing standing on them, so each walk runs over all
    // 900 cells.
    const std::vector<uint32_t> occupants(kFarmBenchSide * kFarmBenchSide, kFreeCell);
    const uint32_t crop = world.grain->GetEntityTypeId();
    const float suitability = CComponentDistribution::GetSuitability(world.grain, 128.0f, 128.0f, 0.3f);
    for (auto _ : state)
        for (CFarmBenchFlat& farm : flat)
        {
            // The sums stand in for finding the farm's centre. Their result is not used further,
            // so DoNotOptimize is what keeps the loop alive.
            double sumX = 0.0, sumY = 0.0;
            for (uint32_t cell : farm.cells)
            {
                sumX += cell % kFarmBenchSide;
                sumY += cell / kFarmBenchSide;
            }
            benchmark::DoNotOptimize(sumX + sumY);
            // Warmth is 1.25 times the suitability, held between 0.001 and 1: 0.4 gives 0.5,
            // anything from 0.8 up gives 1, and 0 still gives 0.001.
            farm.warmth = std::min(std::max(suitability * 1.25f, 0.001f), 1.0f);
            bool planted = false, standing = false;
            for (uint32_t cell : farm.cells)
            {
                const uint32_t object = occupants[cell];
                // The upper 16 bits of an occupant are its entity type, so the crop itself counts
                // as planted and anything else as standing in the way.
                planted = planted || (object != kFreeCell && (object >> 16) == crop);
                standing = standing || (object != kFreeCell && (object >> 16) != crop);
            }
            // A farm waits only when neither was found, which holds for every farm here.
            farm.waiting = !planted && !standing;
            benchmark::DoNotOptimize(farm);
        }
    state.SetItemsProcessed(state.iterations() * kFarmBenchFarms);
}
BENCHMARK(BM_PlainFarmRefresh)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Refresh of 64 farms of 900 cells", "BM_FarmRefresh", "BM_PlainFarmRefresh", 4.0);
} // namespace
