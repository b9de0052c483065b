// The local map's marks in the "Building" layer without a radius: 200 areas of 500 cells each and
// 500 constructions of 3 x 3 cells, each frame emptying and refilling one clone's cell list per
// entity with every cell swapped, the footprints laid out from the stored placements. Against a
// hand loop copying the same cells, swapped, into one reused vector.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/render/SystemRender.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/play/LocalMapMarks.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/EmbeddedComponents.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationTerrain.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
// Read by the captureless lambda given to SetLocationMapSource. It is set before that source is
// installed and cleared after the source is removed.
CEntityMap* g_MarksMap = nullptr;
constexpr uint32_t kMarksMapSide = 1024;
constexpr uint32_t kMarkAreas = 200;
// Must stay equal to the 25 x 20 block laid out per area; more cells would run into the block of
// the row below.
constexpr uint32_t kMarkAreaCells = 500;
constexpr uint32_t kMarkConstructions = 500;

class CMarkBenchArea final : public CArea
{
public:
    using CArea::CArea;
    // Leaves room above the 500 cells that each area receives.
    uint32_t GetCellLimit() override { return 1000; }
};

class CMarkBenchConstruction final : public CEntity
{
public:
    explicit CMarkBenchConstruction(const char16_t* name) : CEntity(name) {}
    // The body runs before the location member is destroyed, so the component is detached while
    // both it and the entity are still whole.
    ~CMarkBenchConstruction() override { DetachEmbeddedComponents(*this, {&location}); }
    void OnCreate() override
    {
        // Detaching first keeps a repeated OnCreate from attaching the same component twice. The
        // attachment follows the base call, so it is made on an entity whose own creation is done.
        DetachEmbeddedComponents(*this, {&location});
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&location});
    }
    void Destroy() override
    {
        // Detached before the base class tears the entity down; the destructor repeats the call
        // for an entity deleted without Destroy.
        DetachEmbeddedComponents(*this, {&location});
        CEntity::Destroy();
    }
    CComponentLocationFootprint location;
};

void RegisterMarkBenchTypes()
{
    static bool registered = false;
    if (registered)
        return;
    RegisterEngineNodeTypes();
    RegisterRenderNodeTypes();
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
    RegisterNodeType(u"Entity:Area:MarkBench", u"", &CreateNewNode<CMarkBenchArea>, true);
    RegisterNodeType(u"Entity:Construction:MarkBench", u"", &CreateNewNode<CMarkBenchConstruction>, true);
    registered = true;
}

class CMarksWorld
{
public:
    CMarksWorld()
    {
        RegisterMarkBenchTypes();
        CHandle root = GetRootNode();
        m_Nodes.push_back(CreateNode(CName(u"Entity:Local"), CName(u"MarksBenchMap"), root));
        auto* map = m_Nodes.back().As<qor_bench::CFlatLocal>();
        // The size comes first, because the occupancy layers and the slope grid are prepared for
        // the map afterwards, and the map is published only when both are done.
        map->SizeProperty().Set(U32X2{kMarksMapSide - 8, kMarksMapSide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_MarksMap = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_MarksMap : nullptr; });

        Make(u"Group:File", u"MarksBenchUi/Mark");
        Make(u"Mesh:QZCell", u"MarksBenchUi/Mark/Mesh");
        Make(u"Tx:Render", u"MarksBenchUi/Mark/Render");
        Make(u"Switch", u"MarksBenchUi/Mark/MaterialType");
        // The pool's link names the mark built just above as the asset to clone, so the path here
        // and the paths of those nodes must change together.
        Make(u"Group:Clone", u"Tarvion/Entity/Local/UI3D/Area/Pool")
            .As<CGroupClone>()
            ->AssetProperty()
            .SetLinkText(u"/MarksBenchUi/Mark");
        Make(u"Render:Full", u"Tarvion/Entity/Local/UI3D/Area/MaterialDistance");

        // The areas in blocks of 25 x 20 cells, 20 blocks a row.
        areas = Entity<CMarkBenchArea>(u"Entity:Area:MarkBench", u"Tarvion/Entity/MarkBench/Area", kMarkAreas);
        std::vector<GridCell> cells;
        for (uint32_t i = 0; i < kMarkAreas; ++i)
        {
            const uint16_t id = areas->CreateInstance(kNoInstanceHandle, 0);
            cells.clear();
            // Area 21 with k = 26 gives the cell (10 + 25 + 1, 10 + 20 + 1) = (36, 31). The 200
            // blocks touch without overlapping and span 10 to 509 by 10 to 209.
            for (uint32_t k = 0; k < kMarkAreaCells; ++k)
                cells.push_back({10 + (i % 20) * 25 + k % 25, 10 + (i / 20) * 20 + k / 25});
            areas->AddCells(id, cells);
        }
        // The buildings below them, 25 a row, a cell apart.
        constructions = Entity<CMarkBenchConstruction>(u"Entity:Construction:MarkBench",
                                                       u"Tarvion/Entity/MarkBench/Construction", kMarkConstructions);
        // The size is set before the first spawn, so that the buildings are placed as 3 x 3.
        // Building 26 stands at (15.5, 255.5); a step of 4 leaves one free cell between
        // neighbours, and the rows start well below the last area row at 209.
        constructions->location.SizeProperty().Set(U32X2{3, 3});
        for (uint32_t j = 0; j < kMarkConstructions; ++j)
            constructions->location.SpawnAt(11.5f + static_cast<float>((j % 25) * 4),
                                            251.5f + static_cast<float>((j / 25) * 4), 0.0f, 10.0f, kNoInstanceHandle,
                                            0);
        input.enabled = true;
        input.layer = kMarkLayerBuilding;
        // The marks keep state outside this class, so it is reset here and again in the
        // destructor, before the nodes go.
        ResetLocalMapMarks();
    }
    ~CMarksWorld()
    {
        ResetLocalMapMarks();
        // Reverse order of creation, so the mark's children are deleted before the mark, and the
        // map, made first, goes last.
        for (auto it = m_Nodes.rbegin(); it != m_Nodes.rend(); ++it)
            DeleteNode(*it);
        SetLocationMapSource(nullptr);
        g_MarksMap = nullptr;
        ClearEntityTypeTable();
    }

    CMarkBenchArea* areas = nullptr;
    CMarkBenchConstruction* constructions = nullptr;
    CLocalMapMarkInput input;

private:
    CHandle Make(const char16_t* type, const char16_t* path)
    {
        m_Nodes.push_back(CreateNodeAtPath(CName(type), CName(path), GetRootNode()));
        return m_Nodes.back();
    }
    // Enables the entity and sets its limit before the create event. The limit must cover the
    // instances the constructor makes afterwards.
    template <class TEntity>
    TEntity* Entity(const char16_t* type, const char16_t* path, uint32_t limit)
    {
        auto* entity = Make(type, path).template As<TEntity>();
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(limit);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    std::vector<CHandle> m_Nodes;
};

void BM_LocalMapMarks(benchmark::State& state)
{
    CMarksWorld world;
    // The first update runs outside the timing, so the loop measures repeated frames rather than
    // the first filling of the marks.
    UpdateLocalMapMarks(world.input);
    for (auto _ : state)
        UpdateLocalMapMarks(world.input);
    // 200 * 500 area cells plus 500 * 9 footprint cells make 104,500 items a frame.
    state.SetItemsProcessed(state.iterations() * (kMarkAreas * kMarkAreaCells + kMarkConstructions * 9));
}
BENCHMARK(BM_LocalMapMarks)->Unit(benchmark::kMicrosecond);

/// The yardstick: the same cells, gathered once, copied swapped into one reused vector a frame.
void BM_HandLocalMarksCopy(benchmark::State& state)
{
    // Builds the same world as the measured side and reads the cells back from it, so both work on
    // the same layout.
    CMarksWorld world;
    std::vector<GridCell> source;
    for (uint16_t id : world.areas->GetUsedIds())
        for (const GridCell& cell : world.areas->GetLocation().GetCellList(id))
            source.push_back(cell);
    CellList footprint;
    for (uint16_t id : world.constructions->GetUsedIds())
    {
        const PlacementRecord& at = world.constructions->location.GetPosition(id);
        // Emptied for each building, so that no cell of the previous one is gathered twice.
        footprint.Clear();
        world.constructions->location.GetCells(id, footprint, at.x, at.y, at.angle);
        for (const GridCell& cell : footprint)
            source.push_back(cell);
    }
    std::vector<U32X2> target;
    for (auto _ : state)
    {
        // Clearing keeps the capacity, so after the first frame the loop copies without
        // allocating.
        target.clear();
        for (const GridCell& cell : source)
            target.push_back(U32X2{cell.y, cell.x});
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    // Reports the number of cells really gathered, to hold against the 104,500 that
    // BM_LocalMapMarks assumes.
    state.counters["cells"] = static_cast<double>(source.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_HandLocalMarksCopy)->Unit(benchmark::kMicrosecond);
} // namespace

QOR_BENCH_PAIR("Local map marks, 200 areas x 500 cells and 500 buildings", "BM_LocalMapMarks", "BM_HandLocalMarksCopy",
               2.0);
