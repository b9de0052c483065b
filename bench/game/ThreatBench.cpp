// Painting the threat grid: 512 people spread over a 1024 x 1024 map, each marking the 1024 cells
// of its square, as a whole round of the threat component does, with each person's offsets split
// over the worker pool against one loop on the calling thread. Both paint the same grid; the
// faster way is the component's default.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/Job.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/Threat.h"
#include "game/sim/world/Map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
constexpr uint32_t kThreatBenchPeople = 512;
constexpr uint32_t kThreatBenchSide = 1024;
/// The workers the pool runs with: the machine's cores less the calling thread.
constexpr uint32_t kThreatBenchThreads = 8;

CEntityMap* g_ThreatBenchMap = nullptr;
CEntity* g_ThreatBenchPeople = nullptr;

CNode* MakeThreatBenchEntity(const char16_t* name)
{
    return new CEntity(name);
}

/// The people on the map and a threat component over them.
class CThreatWorld
{
public:
    CThreatWorld()
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            RegisterNodeType(u"Entity:Human:Alive", u"", &MakeThreatBenchEntity, true);
            RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
            registered = true;
        }
        if (GetWorkerPool().GetStartedCount() == 0)
            StartWorkerPool(kThreatBenchThreads);
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"ThreatBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        map->SizeProperty().Set(U32X2{kThreatBenchSide - 8, kThreatBenchSide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_ThreatBenchMap = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_ThreatBenchMap : nullptr; });
        m_People = CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"Tarvion/Entity/ThreatBench/People"),
                                    GetRootNode());
        people = dynamic_cast<CEntity*>(m_People.As<CNode>());
        people->SetState(kStateEnabled);
        people->CountLimitProperty().Set(kThreatBenchPeople);
        location.SetOwner(people);
        people->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t i = 0; i < kThreatBenchPeople; ++i)
        {
            // Scattered, with the squares of neighbours overlapping now and then.
            const uint32_t cell = (i * 7919u) % (1000u * 1000u);
            location.SpawnAt(12.5f + float(cell % 1000u), 12.5f + float((cell / 1000u + i * 37u) % 1000u), 0.0f,
                             10.0f, kNoInstanceHandle, 0);
        }
        g_ThreatBenchPeople = people;
        CComponentThreat::SetPeopleSource([] { return g_ThreatBenchPeople; });
        threat.OnEvent(kGameMessageLocalMapCreated, nullptr);
    }
    ~CThreatWorld()
    {
        CComponentThreat::SetPeopleSource(nullptr);
        CComponentThreat::SetPaintMode(EThreatPaint::kSerial);
        g_ThreatBenchPeople = nullptr;
        location.SetOwner(nullptr);
        DeleteNode(m_People);
        SetLocationMapSource(nullptr);
        g_ThreatBenchMap = nullptr;
        DeleteNode(m_Map);
        ClearEntityTypeTable();
    }

    /// One round's painting: the working grid cleared, every person visited.
    void PaintRound()
    {
        threat.Clear();
        const uint32_t count = threat.GetVisitCount();
        for (uint32_t k = 0; k < count; ++k)
            threat.PaintAround(k);
    }

    CEntity* people = nullptr;
    CComponentLocationMove location;
    CComponentThreat threat;

private:
    CHandle m_Map;
    CHandle m_People;
};

void PaintRounds(benchmark::State& state, EThreatPaint mode)
{
    CThreatWorld world;
    CComponentThreat::SetPaintMode(mode);
    for (auto _ : state)
    {
        world.PaintRound();
        benchmark::DoNotOptimize(world.threat.GetWorking().counts.data());
    }
    state.SetItemsProcessed(state.iterations() * kThreatBenchPeople);
}

void BM_ThreatPaintParallel(benchmark::State& state)
{
    PaintRounds(state, EThreatPaint::kParallel);
}
BENCHMARK(BM_ThreatPaintParallel)->Unit(benchmark::kMicrosecond);

void BM_ThreatPaintSerial(benchmark::State& state)
{
    PaintRounds(state, EThreatPaint::kSerial);
}
BENCHMARK(BM_ThreatPaintSerial)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Threat painting, 512 people, each person's offsets over the pool against one loop",
               "BM_ThreatPaintParallel", "BM_ThreatPaintSerial", qor_bench::kNoAim);
} // namespace
