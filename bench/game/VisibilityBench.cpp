// The visibility pass of the drawn entities: one plant entity of 50,000 placed instances, a
// quarter of them outside the view and a tenth inside containers, culled against a camera's
// planes through the visual's own operations (the location's position and container, the map's
// conversion to world space, the drawn check) against a hand loop over a structure of arrays
// doing the same five plane tests and the same comparison. The pass is measured in its steady
// state: the view does not move, so no instance changes and no message is sent.
// Then the entity instancer's slot table: 100,000 slots added for the instances of an entity and
// removed again in a scattered order, each removal moving the last slot and telling its owner,
// against a hand loop over plain vectors doing the same moves.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"
#include "game/entity/Instancer.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DEntity.h"
#include "game/sim/world/Map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
constexpr uint32_t kVisibilityInstances = 50000;
constexpr uint32_t kSlotOperations = 100000;

CNode* MakeEntity(const char16_t* name)
{
    return new CEntity(name);
}

CEntityMap* g_Map = nullptr;
/// The map's side: the instances stand on the playable square of 1016 cells.
constexpr uint32_t kMapSide = 1024;

void RegisterTypes()
{
    static bool registered = false;
    if (registered)
        return;
    RegisterBaseNodeTypes();
    RegisterNodeType(u"Entity:Vegetal:Plant", u"", &MakeEntity, true);
    RegisterNodeType(u"Instancer:Entity", u"", &CreateNewNode<CInstancerEntity>, true);
    RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
    registered = true;
}

/// A camera at world (0, 20, 500) looking down +x with a 90-degree view, near 0.1, far 1000: the
/// map's columns run along world z, its rows along world x.
CViewPlanes MakeView()
{
    CViewPlanes view;
    view.planes[0] = F32X4{1, 0, 0, -0.1f};                         // near
    view.planes[1] = F32X4{-1, 0, 0, 1000.0f};                      // far
    view.planes[2] = F32X4{0.7071f, 0, -0.7071f, 0.7071f * 500.0f}; // right
    view.planes[3] = F32X4{0.7071f, 0, 0.7071f, -0.7071f * 500.0f}; // left
    view.planes[4] = F32X4{0.7071f, -0.7071f, 0, 0.7071f * 20.0f};  // top
    view.planes[5] = F32X4{0.7071f, 0.7071f, 0, -0.7071f * 20.0f};  // bottom
    return view;
}

/// Where instance i stands on the map: scattered over the playable square, so that the view
/// (rows 0 to 1000 ahead, a 90-degree wedge around column 500) holds some and misses others.
void PlaceOf(uint32_t i, float& x, float& y)
{
    // 7,919 is prime to 1,000,000: every instance gets a cell of its own.
    const uint32_t cell = (i * 7919u) % 1000000u;
    x = 8.5f + static_cast<float>(cell % 1000u);
    y = 8.5f + static_cast<float>(cell / 1000u);
}

/// 50,000 plants with a location and a visual; a tenth in a container.
class CVisibilityWorld
{
public:
    CVisibilityWorld()
    {
        RegisterTypes();
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"VisibilityBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        map->SizeProperty().Set(U32X2{kMapSide - 8, kMapSide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_Map = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_Map : nullptr; });
        m_Node = CreateNodeAtPath(CName(u"Entity:Vegetal:Plant"), CName(u"Tarvion/Entity/VisibilityBench/Plant"),
                                  GetRootNode());
        m_Instancer = CreateNodeAtPath(CName(u"Instancer:Entity"), CName(u"Tarvion/Entity/VisibilityBench/Instancer"),
                                       GetRootNode());
        m_Instancer.As<CNode>()->SetState(kStateEnabled);
        entity = dynamic_cast<CEntity*>(m_Node.As<CNode>());
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(kVisibilityInstances);
        location.SetOwner(entity);
        visual.SetOwner(entity);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t i = 0; i < kVisibilityInstances; ++i)
        {
            float x = 0.0f;
            float y = 0.0f;
            PlaceOf(i, x, y);
            const uint16_t id = location.SpawnAt(x, y, 0.0f, 10.0f, kNoInstanceHandle, 0);
            if (id == kNoInstanceId)
                continue;
            if (i % 10 == 5)
                location.SetContainer(id, MakeInstanceHandle(1, 0));
        }
    }
    ~CVisibilityWorld()
    {
        visual.SetOwner(nullptr);
        location.SetOwner(nullptr);
        DeleteNode(m_Node);
        DeleteNode(m_Instancer);
        SetLocationMapSource(nullptr);
        g_Map = nullptr;
        DeleteNode(m_Map);
        ClearEntityTypeTable();
    }

    CEntity* entity = nullptr;
    CComponentLocationFootprint location;
    CComponent3DEntity visual;

private:
    CHandle m_Map;
    CHandle m_Node;
    CHandle m_Instancer;
};

void BM_VisibilityPass(benchmark::State& state)
{
    CVisibilityWorld world;
    const CViewPlanes view = MakeView();
    // The first pass shows what is in view; the measured ones change nothing.
    world.visual.RunVisibilityPass(view);
    uint32_t shown = 0;
    for (uint16_t id : world.entity->GetUsedIds())
        shown += world.visual.HasVisual(id);
    for (auto _ : state)
        world.visual.RunVisibilityPass(view);
    state.counters["instances"] = static_cast<double>(world.entity->GetUsedIds().size());
    state.counters["shown"] = shown;
    state.SetItemsProcessed(state.iterations() * kVisibilityInstances);
}
BENCHMARK(BM_VisibilityPass)->Unit(benchmark::kMicrosecond);

/// The yardstick: the same positions in world space, containers and drawn flags as plain
/// arrays, the same five tests against the same radius, and the same count of changes.
void BM_HandVisibilityLoop(benchmark::State& state)
{
    CVisibilityWorld world;
    const CViewPlanes view = MakeView();
    world.visual.RunVisibilityPass(view);
    const float radius = world.visual.GetVisibilityRadius();
    std::vector<float> xs;
    std::vector<float> ys;
    std::vector<float> zs;
    std::vector<uint32_t> containers;
    std::vector<uint8_t> drawn;
    for (uint16_t id : world.entity->GetUsedIds())
    {
        const F32X3 p = world.visual.GetWorldPosition(id);
        xs.push_back(p.x);
        ys.push_back(p.y);
        zs.push_back(p.z);
        containers.push_back(world.location.GetContainer(id));
        drawn.push_back(world.visual.HasVisual(id) ? 1 : 0);
    }
    static constexpr int kTested[5] = {0, 2, 3, 4, 5};
    const size_t n = xs.size();
    for (auto _ : state)
    {
        uint32_t changes = 0;
        for (size_t i = 0; i < n; ++i)
        {
            bool inView = containers[i] == kNoInstanceHandle;
            for (int plane = 0; plane < 5 && inView; ++plane)
            {
                const F32X4& q = view.planes[kTested[plane]];
                inView = q.x * xs[i] + q.y * ys[i] + q.z * zs[i] + q.w > -radius;
            }
            changes += inView != (drawn[i] != 0);
        }
        benchmark::DoNotOptimize(changes);
    }
    state.SetItemsProcessed(state.iterations() * kVisibilityInstances);
}
BENCHMARK(BM_HandVisibilityLoop)->Unit(benchmark::kMicrosecond);

/// A scattered removal order: slot i mod the current count, stepping by a large prime.
uint32_t ScatteredSlot(uint32_t step, uint32_t count)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(step) * 40503u) % count);
}

/// One entity of 100,000 instances whose visual receives the moved slots.
class CSlotWorld
{
public:
    CSlotWorld()
    {
        RegisterTypes();
        m_Node = CreateNode(CName(u"Entity:Vegetal:Plant"), CName(u"SlotBench"), GetRootNode());
        entity = dynamic_cast<CEntity*>(m_Node.As<CNode>());
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(0xFFFF);
        visual.SetOwner(entity);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Instancer = CreateNode(CName(u"Instancer:Entity"), CName(u"SlotBenchInstancer"), GetRootNode());
        instancer = m_Instancer.As<CInstancerEntity>();
    }
    ~CSlotWorld()
    {
        visual.SetOwner(nullptr);
        DeleteNode(m_Instancer);
        DeleteNode(m_Node);
        ClearEntityTypeTable();
    }

    CEntity* entity = nullptr;
    CInstancerEntity* instancer = nullptr;
    CComponent3DEntity visual;

private:
    CHandle m_Node;
    CHandle m_Instancer;
};

void BM_SlotAddRemove(benchmark::State& state)
{
    CSlotWorld world;
    const uint32_t type = world.entity->GetEntityTypeId();
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kSlotOperations; ++i)
            world.instancer->AddSlot(
                MakeInstanceHandle(static_cast<uint16_t>(type), static_cast<uint16_t>(i % 0xFFFF)));
        for (uint32_t left = kSlotOperations; left > 0; --left)
            world.instancer->RemoveSlot(ScatteredSlot(left, left));
    }
    state.SetItemsProcessed(state.iterations() * kSlotOperations * 2);
}
BENCHMARK(BM_SlotAddRemove)->Unit(benchmark::kMicrosecond);

/// The yardstick: owners, placements and rotations in plain vectors, the same appends and the
/// same moves of the last entry, and the owner's slot index written into a plain array.
void BM_HandSlotAddRemove(benchmark::State& state)
{
    std::vector<uint32_t> owners;
    std::vector<F32X4> positions;
    std::vector<F32X4> rotations;
    std::vector<int32_t> slotOf(0x10000, -1);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kSlotOperations; ++i)
        {
            owners.push_back(i % 0xFFFF);
            positions.push_back(F32X4{1, 1, 1, 1});
            rotations.push_back(F32X4{0, 0, 0, 1});
        }
        for (uint32_t left = kSlotOperations; left > 0; --left)
        {
            const uint32_t slot = ScatteredSlot(left, left);
            const uint32_t last = left - 1;
            if (slot != last)
            {
                owners[slot] = owners[last];
                positions[slot] = positions[last];
                rotations[slot] = rotations[last];
                slotOf[owners[slot]] = static_cast<int32_t>(slot);
            }
            owners.pop_back();
            positions.pop_back();
            rotations.pop_back();
        }
        benchmark::DoNotOptimize(slotOf.data());
    }
    state.SetItemsProcessed(state.iterations() * kSlotOperations * 2);
}
BENCHMARK(BM_HandSlotAddRemove)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Visibility pass, 50,000 instances against five planes", "BM_VisibilityPass", "BM_HandVisibilityLoop",
               2.0);
QOR_BENCH_PAIR("Entity instancer, 100,000 slot additions and removals", "BM_SlotAddRemove", "BM_HandSlotAddRemove",
               qor_bench::kNoAim);
} // namespace
