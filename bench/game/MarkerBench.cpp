// The marker pass of the on-screen markers: one entity of 2,000 or 10,000 placed instances with
// a location, favourites and markers whose distance range keeps every marker away (the camera
// stands high above the map), so that each frame projects every instance through the camera,
// tests it against the widened view and the forced and distance rules, and changes nothing; a
// tenth stand in containers and about half fall outside the view. Against a hand loop over plain
// arrays doing the same container test, the same projection, the same view and distance tests and
// the same favourite test.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"
#include "game/sim/creature/ComponentFavorite.h"
#include "game/sim/creature/ComponentUI.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/MapView.h"
#include "game/sim/world/Map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
CEntityMap* g_MarkerMap = nullptr;
constexpr uint32_t kMarkerMapSide = 1024;

CNode* MakeMarkerEntity(const char16_t* name)
{
    return new CEntity(name);
}

void RegisterMarkerTypes()
{
    static bool registered = false;
    if (registered)
        return;
    RegisterBaseNodeTypes();
    RegisterNodeType(u"Entity:Vegetal:Plant", u"", &MakeMarkerEntity, true);
    RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
    registered = true;
}

/// count instances scattered over the playable square, a tenth of them in a container, none a
/// favourite; the view looks straight down on the middle of the map.
class CMarkerWorld
{
public:
    explicit CMarkerWorld(uint32_t count)
    {
        RegisterMarkerTypes();
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"MarkerBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        map->SizeProperty().Set(U32X2{kMarkerMapSide - 8, kMarkerMapSide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_MarkerMap = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_MarkerMap : nullptr; });
        m_Node = CreateNodeAtPath(CName(u"Entity:Vegetal:Plant"), CName(u"Tarvion/Entity/MarkerBench/Plant"), GetRootNode());
        entity = dynamic_cast<CEntity*>(m_Node.As<CNode>());
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(count);
        location.SetOwner(entity);
        favorite.SetOwner(entity);
        markers.SetOwner(entity);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        markers.UiDistanceRangeProperty().Set(F32X2{10.0f, 50.0f});
        float minX = FLT_MAX, maxX = -FLT_MAX, minZ = FLT_MAX, maxZ = -FLT_MAX;
        for (uint32_t i = 0; i < count; ++i)
        {
            // 7,919 is prime to 1,000,000: every instance gets a cell of its own.
            const uint32_t cell = (i * 7919u) % 1000000u;
            const uint16_t id = location.SpawnAt(8.5f + static_cast<float>(cell % 1000u), 8.5f + static_cast<float>(cell / 1000u),
                                                 0.0f, 10.0f, kNoInstanceHandle, 0);
            if (id == kNoInstanceId)
                continue;
            if (i % 10 == 5)
                location.SetContainer(id, MakeInstanceHandle(1, 0));
            const F32X3 p = MapPositionToWorld(map, location.GetPosition(id));
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minZ = std::min(minZ, p.z), maxZ = std::max(maxZ, p.z);
        }
        // Clip x from world x and clip y from world z over a third of the spread either side of
        // the middle: about half the instances fall in the widened view.
        const float x = (minX + maxX) * 0.5f, z = (minZ + maxZ) * 0.5f;
        const float r = std::max(maxX - minX, maxZ - minZ) / 3.0f;
        view.viewProjection.m[0] = 1.0f / r;
        view.viewProjection.m[12] = -x / r;
        view.viewProjection.m[9] = 1.0f / r;
        view.viewProjection.m[13] = -z / r;
        view.viewProjection.m[14] = 1.0f;
        view.viewProjection.m[15] = 1.0f;
        view.camera = F32X3{x, 1000.0f, z};
        view.width = 1920.0f;
        view.height = 1080.0f;
    }
    ~CMarkerWorld()
    {
        markers.SetOwner(nullptr);
        favorite.SetOwner(nullptr);
        location.SetOwner(nullptr);
        DeleteNode(m_Node);
        SetLocationMapSource(nullptr);
        g_MarkerMap = nullptr;
        DeleteNode(m_Map);
        ClearEntityTypeTable();
    }

    CEntity* entity = nullptr;
    CComponentLocationFootprint location;
    CComponentFavorite favorite;
    CComponentUI markers;
    CMarkerView view;

private:
    CHandle m_Map;
    CHandle m_Node;
};

void BM_MarkerPass(benchmark::State& state)
{
    CMarkerWorld world(static_cast<uint32_t>(state.range(0)));
    world.markers.RunMarkerPass(world.view);
    for (auto _ : state)
        world.markers.RunMarkerPass(world.view);
    state.counters["instances"] = static_cast<double>(world.entity->GetUsedIds().size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MarkerPass)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// The yardstick: the world positions, containers and favourite flags as plain arrays, the same
/// raise, projection, view, forced and distance tests, and the count of markers shown.
void BM_HandMarkerLoop(benchmark::State& state)
{
    CMarkerWorld world(static_cast<uint32_t>(state.range(0)));
    std::vector<float> xs, ys, zs;
    std::vector<uint32_t> containers;
    std::vector<uint8_t> favourites;
    for (uint16_t id : world.entity->GetUsedIds())
    {
        const F32X3 p = MapPositionToWorld(world.location.GetMap(), world.location.GetPosition(id));
        xs.push_back(p.x);
        ys.push_back(p.y);
        zs.push_back(p.z);
        containers.push_back(world.location.GetContainer(id));
        favourites.push_back(world.favorite.IsFavorite(id) ? 1 : 0);
    }
    const float* m = world.view.viewProjection.m;
    const F32X3 eye = world.view.camera;
    const float offset = world.markers.UiOffsetProperty().Get();
    const F32X2 range = world.markers.UiDistanceRangeProperty().Get();
    const size_t n = xs.size();
    for (auto _ : state)
    {
        uint32_t shown = 0;
        for (size_t i = 0; i < n; ++i)
        {
            if (containers[i] != kNoInstanceHandle)
                continue;
            const float x = xs[i], y = ys[i] + offset, z = zs[i];
            const float cx = x * m[0] + y * m[4] + z * m[8] + m[12];
            const float cy = x * m[1] + y * m[5] + z * m[9] + m[13];
            const float cz = x * m[2] + y * m[6] + z * m[10] + m[14];
            const float cw = x * m[3] + y * m[7] + z * m[11] + m[15];
            if (!(cz > 0.0f) || cw == 0.0f)
                continue;
            const float sx = cx / cw * 0.5f + 0.5f, hy = cy / cw * 0.5f;
            if (!(sx > -0.1f && sx < 1.1f && hy > -0.6f && hy < 0.6f))
                continue;
            const float dx = eye.x - x, dy = eye.y - y, dz = eye.z - z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            shown += favourites[i] != 0 || (d > range.x && d < range.y);
        }
        benchmark::DoNotOptimize(shown);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HandMarkerLoop)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);
} // namespace

QOR_BENCH_PAIR("Marker pass, 2,000 instances", "BM_MarkerPass/2000", "BM_HandMarkerLoop/2000", 1.5);
QOR_BENCH_PAIR("Marker pass, 10,000 instances", "BM_MarkerPass/10000", "BM_HandMarkerLoop/10000", 1.5);
