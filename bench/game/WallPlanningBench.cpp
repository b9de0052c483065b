// A pointer move while a wall is drawn, as the building tool makes it: the point snaps among the
// ends of the walls around it, then the whole stroke of 10 legs (about 40 segments, each with its
// footprint's mean height) is planned again with the point as its end. 100 walls of 1 x 3 cells
// stand in rows on the map, and the moves walk along them. The aim is an absolute one: a move well
// under a millisecond, so that drawing stays smooth however long the stroke. The yardstick does
// the arithmetic of the same move by hand: the nearest of the walls' end points by a plain scan,
// the same segment centres, and the mean of three cells' heights from a flat array for each.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/play/WallPlanning.h"
#include "game/sim/location/LocationBuilding.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/ServiceBuild.h"
#include "game/sim/work/Construction.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr uint32_t kWallSide = 256;
constexpr uint32_t kWallCount = 100;
constexpr uint32_t kWallLegs = 10;

CEntityMap* g_WallMap = nullptr;

class CWallWorld
{
public:
    CWallWorld()
    {
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CEntityConstructionBuilding>, true);
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"WallBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        map->SizeProperty().Set(U32X2{kWallSide, kWallSide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_WallMap = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_WallMap : nullptr; });
        m_Walls = CreateNodeAtPath(CName(u"Entity:Construction:Building"), CName(u"Tarvion/Entity/WallBench/Wall"),
                                   GetRootNode());
        walls = m_Walls.As<CEntityConstructionBuilding>();
        walls->SetState(kStateEnabled);
        walls->CountLimitProperty().Set(kWallCount);
        walls->GetLocation().SizeProperty().Set(U32X2{1, 3});
        walls->GetBuild().BuildModeProperty().SetIndex(kBuildModeStream);
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        // Ten rows of ten walls end to end along v, a row every 12 cells.
        for (uint32_t i = 0; i < kWallCount; ++i)
        {
            const float u = 20.5f + float(i / 10) * 12.0f;
            const float v = 20.0f + float(i % 10) * 3.0f + 1.5f;
            walls->GetLocation().SpawnAt(u, v, 0.0f, 10.0f, kNoInstanceHandle, 0);
        }
        // The stroke zigzags between the rows: 11 points, 10 legs of about 12 cells.
        for (uint32_t i = 0; i <= kWallLegs; ++i)
            stroke.push_back({26.5f + float(i % 2) * 12.0f, 20.5f + float(i) * 4.0f});
        // Pointer positions beside the wall ends of the first rows.
        for (uint32_t i = 0; i < 64; ++i)
            moves.push_back({20.5f + float(i % 4) * 12.0f + 0.3f, 20.0f + float(i % 16) * 1.5f + 0.2f});
    }
    ~CWallWorld()
    {
        GetStrokePoints().clear();
        GetPlannedPlacements().clear();
        DeleteNode(m_Walls);
        SetLocationMapSource(nullptr);
        g_WallMap = nullptr;
        DeleteNode(m_Map);
        ClearEntityTypeTable();
    }

    CEntityConstructionBuilding* walls = nullptr;
    std::vector<F32X2> stroke;
    std::vector<F32X2> moves;

private:
    CHandle m_Map;
    CHandle m_Walls;
};

void BM_StreamPointerMove(benchmark::State& state)
{
    CWallWorld world;
    if (world.walls->GetInstanceCount() != kWallCount)
    {
        state.SkipWithError("the walls did not all stand");
        return;
    }
    std::vector<F32X2>& stroke = GetStrokePoints();
    stroke = world.stroke;
    size_t at = 0;
    uint32_t snapped = 0;
    for (auto _ : state)
    {
        F32X2 p = world.moves[at++ % world.moves.size()];
        snapped += SnapStreamPoint(world.walls, p) ? 1 : 0;
        stroke.push_back(p);
        PlanStreamPlacements(*world.walls);
        stroke.pop_back();
        benchmark::DoNotOptimize(GetPlannedPlacements().data());
    }
    if (snapped == 0 || GetPlannedPlacements().size() < 30)
        state.SkipWithError("the moves neither snapped nor planned a stroke");
    state.counters["segments"] = double(GetPlannedPlacements().size());
}
BENCHMARK(BM_StreamPointerMove)->Unit(benchmark::kMicrosecond);

void BM_HandStreamPointerMove(benchmark::State& state)
{
    CWallWorld world;
    // The walls' ends and middles, and the ground as a flat array of the map's cells.
    std::vector<F32X2> anchors;
    for (uint32_t i = 0; i < kWallCount; ++i)
    {
        const float u = 20.5f + float(i / 10) * 12.0f;
        const float v = 20.0f + float(i % 10) * 3.0f + 1.5f;
        anchors.insert(anchors.end(), {{u, v - 1.5f}, {u, v}, {u, v + 1.5f}});
    }
    const std::vector<float> heights(size_t(kWallSide) * 2 * kWallSide * 2, 10.0f);
    const uint32_t side = kWallSide * 2;
    std::vector<F32X2> stroke = world.stroke;
    std::vector<PlacementRecord> planned;
    size_t at = 0;
    for (auto _ : state)
    {
        F32X2 p = world.moves[at++ % world.moves.size()];
        float best = 1.0f;
        F32X2 onto = p;
        for (const F32X2& a : anchors)
        {
            const float d = std::hypot(a.x - p.x, a.y - p.y);
            if (d < best)
            {
                best = d;
                onto = a;
            }
        }
        stroke.push_back(onto);
        planned.clear();
        F32X2 start = stroke[0];
        for (size_t i = 0; i + 1 < stroke.size(); ++i)
        {
            const F32X2 span{stroke[i + 1].x - start.x, stroke[i + 1].y - start.y};
            const float length = std::hypot(span.x, span.y);
            const uint32_t t = uint32_t(length / 3.0f) + (std::fmod(length, 3.0f) > 0.5f ? 1u : 0u);
            const F32X2 e{span.x / (length + 1e-7f), span.y / (length + 1e-7f)};
            for (uint32_t j = 0; j < t; ++j)
            {
                const float u = start.x + e.x * (float(j) + 0.5f) * 3.0f, v = start.y + e.y * (float(j) + 0.5f) * 3.0f;
                float sum = 0.0f;
                for (int k = -1; k <= 1; ++k)
                    sum += heights[size_t(uint32_t(v) + k) * side + uint32_t(u)];
                planned.push_back({u, v, sum / 3.0f, std::atan2(e.x, e.y)});
            }
            start = {start.x + e.x * float(t) * 3.0f, start.y + e.y * float(t) * 3.0f};
        }
        stroke.pop_back();
        benchmark::DoNotOptimize(planned.data());
    }
    state.counters["segments"] = double(planned.size());
}
BENCHMARK(BM_HandStreamPointerMove)->Unit(benchmark::kMicrosecond);

// The aim is a move under a millisecond, not a ratio: the table shows the ratio without one.
QOR_BENCH_PAIR("Stream pointer move, 100 walls and 10 legs", "BM_StreamPointerMove", "BM_HandStreamPointerMove",
               qor_bench::kNoAim);
} // namespace
