// A tree species placed by its distribution while a new game is created (`State:Game:Create`) on a
// local map of LocalSize 2048: the component's Populate, seeded from the species, drawing places,
// weighing each by the height band, the climate of the place and the thinning noise, spawning the
// suitable ones through the location and keeping each by the survival draw. The yardstick is a
// hand loop of the same draws from the same generator and the same suitability arithmetic (the
// height band, CellToGeo, the coldest and warmest temperature, the value noise), whose "spawn"
// claims a cell of a plain grid and appends the place to arrays. Both report the trees kept a run.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Random.h"
#include "engine/main/Engine.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/ui/Control.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/world/Climate.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/world/Distribution.h"
#include "game/sim/world/World.h"

#include <benchmark/benchmark.h>
#include <libnoise/noisegen.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
// With this side the hand loop's budget of failed tries is 2048 * 2048 / 8 = 524,288.
constexpr uint32_t kLocalSize = 2048;
constexpr uint32_t kTreesWanted = 4000;
// Goes into the component's density noise property and also divides the coordinates in the hand
// loop, so both sides sample the noise at the same scale.
constexpr float kNoiseScale = 24.0f;

QOR_BENCH_PAIR("Populate of a tree species in state 9, LocalSize 2048", "BM_PopulateTreesOnCreate",
               "BM_HandPopulateTreesOnCreate", 1.5);

// Installed as the state id source, so code asking for the current state gets 9 although the
// fixture itself enters no state.
int32_t BenchStateCreate()
{
    return 9;
}

// The map source is a lambda without captures, so it reaches the map through this handle. The
// constructor sets it and the destructor releases it.
CHandle g_DistributionMap;


class CDistributionWorld
{
public:
    CDistributionWorld()
    {
        static bool registered = false;
        // Types are registered once per process. The destructor leaves them in place, and the next
        // benchmark's world uses them again.
        if (!registered)
        {
            RegisterEngineNodeTypes();
            RegisterUiControlTypes();
            RegisterStateBaseType();
            RegisterStateGameType();
            RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
            RegisterNodeType(u"Entity:Vegetal:Tree", u"", &CreateEntityVegetalTreeNode, true);
            RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
            registered = true;
        }
        CHandle root = GetRootNode();
        m_Game = CreateNodeAtPath(CName(u"State:Game"), CName(u"DistributionBench/Game"), root);
        game = m_Game.As<CStateGame>();
        game->SeedProperty().Set(7);
        m_Global = CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), root);
        // The locations' map, as the program's other benchmarks hold theirs (the flat map, or the
        // world's own when another benchmark registered it first: both stand on level ground).
        m_Local = CreateNode(CName(u"Entity:Local"), CName(u"DistributionBenchMap"), root);
        local = m_Local.As<CEntityLocal>();
        g_DistributionMap = m_Local;
        SetLocationMapSource([](uint32_t kind) {
            return kind == kLocationKindLocal ? g_DistributionMap.As<CEntityMap>() : nullptr;
        });
        local->SizeProperty().Set(U32X2{kLocalSize, kLocalSize + 64});
        local->GlobalLocationProperty().Set(F32X2{10.0f, 48.0f});
        local->SetState(kStateEnabled);
        local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Trees = CreateNodeAtPath(CName(u"Entity:Vegetal:Tree"), CName(u"Tarvion/Entity/Local/Vegetal/Oak"), root);
        trees = m_Trees.As<CEntityVegetal>();
        trees->CountLimitProperty().Set(0xFFFF);
        CComponentDistribution& d = trees->GetDistribution();
        // The four heights are the start and end of the lower ramp, then the start and end of the
        // upper one. Both ramps have no width here, so any ground from sea level up to 20000 gets
        // full height suitability.
        d.HeightRangeProperty().Set(F32X4{0.0f, 0.0f, 20000.0f, 20000.0f});
        d.TemperatureRangeProperty().Set(F32X2{-60.0f, 60.0f});
        d.HumidityProperty().Set(0.5f);
        d.DensityNoiseProperty().Set(kNoiseScale);
        trees->SetState(kStateEnabled);
        trees->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        // Installed last, so the create messages above are handled before state 9 is reported.
        SetCurrentStateIdSource(&BenchStateCreate);
    }
    // The sources are cleared before the map they lead to is deleted. Nodes go in the reverse
    // order of their creation, and the type table is emptied so that the next world does not add
    // to this one's ids.
    ~CDistributionWorld()
    {
        SetCurrentStateIdSource(nullptr);
        SetLocationMapSource(nullptr);
        g_DistributionMap.Release();
        for (CHandle* node : {&m_Trees, &m_Local, &m_Global, &m_Game})
            if (node->IsAlive())
                DeleteNode(*node);
        ClearEntityTypeTable();
    }

    // Works from a copy of the ids, because destroying an instance changes the set of used ids.
    void Wipe()
    {
        const std::vector<uint16_t> ids = trees->GetUsedIds();
        for (uint16_t id : ids)
            trees->DestroyInstance(id, nullptr, nullptr);
    }

    // Plain pointers to the nodes behind the handles below, good only until the destructor deletes
    // those nodes.
    CStateGame* game = nullptr;
    CEntityLocal* local = nullptr;
    CEntityVegetal* trees = nullptr;

private:
    CHandle m_Game;
    CHandle m_Global;
    CHandle m_Local;
    CHandle m_Trees;
};

void BM_PopulateTreesOnCreate(benchmark::State& state)
{
    CDistributionWorld world;
    uint64_t placed = 0;
    for (auto _ : state)
    {
        // Trees of the previous run are removed off the clock, so each timed call starts with an
        // empty species.
        state.PauseTiming();
        world.Wipe();
        state.ResumeTiming();
        placed += world.trees->GetDistribution().Populate(kTreesWanted);
    }
    state.counters["kept"] = double(placed) / double(state.iterations());
}
BENCHMARK(BM_PopulateTreesOnCreate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HandPopulateTreesOnCreate(benchmark::State& state)
{
    CDistributionWorld world;
    CEntityLocal& map = *world.local;
    CComponentDistribution& d = world.trees->GetDistribution();
    const CMapBounds& bounds = map.GetMapBounds();
    const F32X4 heights = d.HeightRangeProperty().Get();
    const F32X2 temperatures = d.TemperatureRangeProperty().Get();
    const float humidity = d.HumidityProperty().Get();
    const uint32_t side = map.GetSide();
    std::vector<uint32_t> grid(size_t(side) * side);
    std::vector<float> xs, ys, angles;
    uint64_t kept = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The counterpart of the wipe, also untimed. Clearing the arrays keeps their capacity, so
        // later runs seldom pay for growth.
        std::fill(grid.begin(), grid.end(), kFreeCell);
        xs.clear();
        ys.clear();
        angles.clear();
        state.ResumeTiming();
        // Copied afresh each run, since the area is widened below. The count grows with the width:
        // if a width of 2000 gained 10 on each side, 4000 trees would become 2020 * 4000 / 2000 =
        // 4040.
        float minX = bounds.minX, minY = bounds.minY, maxX = bounds.maxX, maxY = bounds.maxY;
        const float e = (bounds.extentX - bounds.maxX) * 0.6f;
        const float oldWidth = maxX - minX;
        minX -= e;
        minY -= e;
        maxX += e;
        maxY += e;
        uint32_t count = uint32_t(double(maxX - minX) * kTreesWanted / oldWidth);
        // Reseeding from the species itself, not from one instance, makes each run repeat the same
        // sequence of draws.
        SetRandomSeed(world.trees->GetInstanceSeed(kNoInstanceId));
        // Only tries that claim no cell use up this budget. Without it the loop would not end on a
        // map with too little suitable ground.
        uint64_t failures = uint64_t(map.SizeProperty().Get().x) * map.SizeProperty().Get().x / 8;
        const float sea = map.GetSeaLevel();
        float h0 = heights.x, h1 = heights.y;
        // A lower bound of zero or less is relative to the sea. The second height is shifted only
        // when the first one is, and is then kept from falling below it.
        if (h0 <= 0.0f)
        {
            h0 += sea;
            if (h1 <= 0.0f)
                h1 += sea;
        }
        h1 = std::max(h1, h0);
        // Takes the heights after the sea level shift, so it has to follow the adjustment above.
        const int32_t seed = GetDistributionNoiseSeed(h0, h1, heights.z, heights.w, temperatures.x, temperatures.y,
                                                      humidity);
        while (count > 0)
        {
            // Place and angle are drawn before any test, so a rejected place still consumes three
            // numbers. Changing the order or skipping a draw would shift every later tree.
            const float x = minX + (maxX - minX) * float(NextRandom()) / 65535.0f;
            const float y = minY + (maxY - minY) * float(NextRandom()) / 65535.0f;
            const float angle = float(NextRandom()) * 6.2831855f / 65535.0f;
            float s = 0.0f;
            const float h = map.SampleHeight(x, y);
            if (h >= h0 && h <= heights.w)
            {
                // Rises along the lower ramp, falls along the upper one and is 1 between them:
                // with a ramp from 10 to 20, height 15 gives 0.5. A ramp without width is never
                // entered, so its zero difference is never a divisor.
                s = h < h1 ? (h - h0) / (h1 - h0) : h > heights.z ? 1.0f - (h - heights.z) / (heights.w - heights.z) : 1.0f;
                const double n = noise::ValueCoherentNoise3D(x / kNoiseScale, y / kNoiseScale, 0.0, seed,
                                                             noise::QUALITY_FAST);
                // The noise only opens or closes a place and does not scale its suitability. The
                // negated test also rejects a value that is not a number.
                if (!(n > -0.25))
                    s = 0.0f;
                else
                {
                    const F32X2 geo = map.CellToGeo(x, y);
                    const float coldest = ColdestTemperatureAt(geo.x, geo.y);
                    const float warmest = WarmestTemperatureAt(geo.x, geo.y);
                    // The outer tenth of the range at each end is a fading margin. For -60 to 60
                    // it is 12 degrees wide, so a coldest temperature of -54 halves the
                    // suitability, as does a warmest of 54.
                    const float m = (temperatures.y - temperatures.x) * 0.1f;
                    if (!(coldest >= temperatures.x && warmest <= temperatures.y))
                        s = 0.0f;
                    else
                    {
                        if (coldest < temperatures.x + m)
                            s *= (coldest - temperatures.x) / m;
                        if (warmest > temperatures.y - m)
                            s *= 1.0f - (warmest - (temperatures.y - m)) / m;
                    }
                }
            }
            bool spawned = false;
            if (s > 0.0f)
            {
                // A tree stands at the centre of its cell, so x 12.7 becomes 12.5, and a second
                // tree drawn for the same cell is refused.
                const float cx = std::floor(x) + 0.5f, cy = std::floor(y) + 0.5f;
                const size_t cell = size_t(cy) * side + size_t(cx);
                if (cx >= 0.0f && cy >= 0.0f && cx < float(side) && cy < float(side) && grid[cell] == kFreeCell)
                {
                    grid[cell] = uint32_t(xs.size());
                    xs.push_back(cx);
                    ys.push_back(cy);
                    angles.push_back(angle);
                    spawned = true;
                    // The survival draw comes after the cell is claimed, and only then is a fourth
                    // number used. At suitability 0.25 about one tree in four stays; a loser frees
                    // its cell and leaves the arrays.
                    if (float(NextRandom()) / 65535.0f > s)
                    {
                        grid[cell] = kFreeCell;
                        xs.pop_back();
                        ys.pop_back();
                        angles.pop_back();
                    }
                    else
                        ++kept;
                    // Lowered for survivors and losers alike, so fewer trees than the count may be
                    // kept.
                    --count;
                }
            }
            if (!spawned)
            {
                // Tested before the decrement because the budget is unsigned. Running out ends the
                // run with part of the count unplaced.
                if (failures == 0)
                    break;
                --failures;
            }
        }
        benchmark::DoNotOptimize(xs.data());
    }
    state.counters["kept"] = double(kept) / double(state.iterations());
}
BENCHMARK(BM_HandPopulateTreesOnCreate)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
