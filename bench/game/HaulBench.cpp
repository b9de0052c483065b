// Moving goods against plain loops over arrays of structs doing the same arithmetic: the search for
// a place to drop a carried log over 1,000 and 10,000 piles (the piles that offer "Unload", take
// logs and have room, each scored by its room over one plus its squared distance from the carrier,
// the first strictly highest winning), and one simulation step of 1,000 and 10,000 running effects
// (each clone's time left counted down by the step; none ends within the measure), and the refresh
// of 128 storage areas of 32 cells (each area's cell list copied and every cell checked for still
// being the area's and for what stands on it; the areas have chosen no resource yet, so nothing
// is spawned or cleared). The piles are one entity placed one a cell on a flat map with a fixed
// storage of logs and an "Unload" service; the effects play on the instances of that entity from
// one definition's clone pool; the areas lie in blocks of 8 by 4 cells on the same map.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/world/Map.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kHaulSide = 128;
/// Piles stand in rows of this many cells.
constexpr uint32_t kHaulRow = 100;
constexpr float kHaulCapacity = 10.0f;
/// Where the carrier stands.
constexpr float kHaulX = 61.25f;
constexpr float kHaulY = 23.75f;
/// An effect that outlasts every step measured, and the step: a tenth of a game minute.
constexpr float kHaulEffectDuration = 1.0e9f;
constexpr float kHaulStep = 0.1f;
/// The storage areas: how many, their cells each, and the first row of cells they take (below
/// the one pile their case places; 8 rows of areas 4 cells high end on row 51).
constexpr uint32_t kHaulAreaCount = 128;
constexpr uint32_t kHaulAreaCells = 32;
constexpr uint32_t kHaulAreaTop = 20;

CEntityMap* g_HaulMap = nullptr;

/// Log piles: placed on one cell, one resource for all, put into through "Unload", with effects.
class CHaulPiles final : public CEntity
{
public:
    explicit CHaulPiles(const char16_t* name) : CEntity(name, 16) {}
    CComponentLocationPile location;
    CComponentStorageFixed storage;
    CComponentServiceUnload unload;
    CComponentEffect effects;
};

CNode* MakeHaulEntity(const char16_t* name)
{
    return new CEntity(name);
}

/// What the yardstick loops hold per pile: the same numbers the piles keep.
struct CHaulPile
{
    float x, y;
    float amount, capacity;
    uint32_t resource;
    bool live;
};

/// The yardstick's running clone: its time left.
struct CHaulClone
{
    uint16_t row;
    float remaining;
};

/// The piles on their map, the logs and the carrier.
class CHaulWorld
{
public:
    explicit CHaulWorld(uint32_t count)
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CHaulPiles>, true);
            RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
            RegisterNodeType(u"Entity:Human:Alive", u"", &MakeHaulEntity, true);
            RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
            RegisterNodeType(u"Entity:Area:Storage", u"", &CreateNewNode<CEntityAreaStorage>, true);
            // What an effect definition is made of.
            for (const char16_t* type : {u"F32", u"Group:Clone", u"Tx"})
                if (!FindNodeType(CName(type)).IsAlive())
                    RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
            registered = true;
        }
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"HaulBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        map->SizeProperty().Set(U32X2{kHaulSide, kHaulSide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_HaulMap = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_HaulMap : nullptr; });

        m_Logs = CreateNodeAtPath(CName(u"Entity:Resource"), CName(u"Tarvion/Entity/HaulBench/Logs"), GetRootNode());
        logs = m_Logs.As<CEntityResource>();
        logs->SetState(kStateEnabled);
        m_Piles = CreateNodeAtPath(CName(u"Entity:Object"), CName(u"Tarvion/Entity/HaulBench/Piles"), GetRootNode());
        piles = m_Piles.As<CHaulPiles>();
        piles->SetState(kStateEnabled);
        piles->CountLimitProperty().Set(count);
        piles->location.SetOwner(piles);
        piles->storage.SetOwner(piles);
        piles->unload.SetOwner(piles);
        piles->effects.SetOwner(piles);
        piles->storage.StorageResourceProperty().SetNode(m_Logs);
        piles->storage.StorageCountProperty().Set(kHaulCapacity);
        m_People =
            CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"Tarvion/Entity/HaulBench/People"), GetRootNode());
        people = m_People.As<CEntity>();
        people->SetState(kStateEnabled);
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        person = people->CreateInstance(kNoInstanceHandle, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            const float x = 10.5f + static_cast<float>(i % kHaulRow);
            const float y = 10.5f + static_cast<float>(i / kHaulRow);
            const uint16_t id = piles->location.SpawnAt(x, y, 0.0f, 10.0f, kNoInstanceHandle, 0);
            // Every third pile full, the rest part full, so that room and distance both count.
            piles->storage.AddResource(id, i % 3 == 0 ? kHaulCapacity : static_cast<float>(1 + (i * 7u) % 8u), 0.0f);
        }
    }
    ~CHaulWorld()
    {
        piles->effects.SetOwner(nullptr);
        piles->unload.SetOwner(nullptr);
        piles->storage.SetOwner(nullptr);
        piles->location.SetOwner(nullptr);
        DeleteNode(m_Definition);
        DeleteNode(m_Areas);
        DeleteNode(m_People);
        DeleteNode(m_Piles);
        DeleteNode(m_Logs);
        SetLocationMapSource(nullptr);
        g_HaulMap = nullptr;
        DeleteNode(m_Map);
        ClearEntityTypeTable();
    }

    /// The same piles as structs, in id order.
    std::vector<CHaulPile> Flatten()
    {
        std::vector<CHaulPile> flat(piles->GetCountLimit());
        for (uint16_t id : piles->GetUsedIds())
        {
            const PlacementRecord& at = piles->location.GetPosition(id);
            flat[id] = {at.x, at.y, piles->storage.GetAmount(id), piles->storage.GetUnitCapacity(id),
                        logs->GetEntityTypeId(), true};
        }
        return flat;
    }

    /// An effect definition with a clone for every pile and a duration no step reaches, played on
    /// every pile; the number of rows left running.
    size_t PlayOnEveryPile()
    {
        const std::u16string path = u"Tarvion/Entity/HaulBench/Effect/Busy";
        m_Definition = CreateNodeAtPath(CName(u"Group"), CName(path.c_str()), GetRootNode());
        CNode* pool = CreateNodeAtPath(CName(u"Group:Clone"), CName((path + u"/Pool").c_str()), GetRootNode())
                          .As<CNode>();
        if (pool == nullptr)
            return 0;
        for (uint32_t at = 0; at < piles->GetCountLimit(); ++at)
        {
            std::u16string name = u"C";
            for (char c : std::to_string(at))
                name += static_cast<char16_t>(c);
            CNode* clone = CreateNode(CName(u"Tx"), CName(name.c_str()), pool->GetHandle()).As<CNode>();
            if (clone != nullptr)
                clone->SetState(kStateDisabled);
        }
        auto* duration = dynamic_cast<CValueNode<CPropertyF32>*>(
            CreateNodeAtPath(CName(u"F32"), CName((path + u"/Property/Duration").c_str()), GetRootNode()).As<CNode>());
        if (duration != nullptr)
            duration->ValueProperty().Set(kHaulEffectDuration);
        for (uint16_t id : piles->GetUsedIds())
            piles->effects.PlayEffectDefinition(id, m_Definition.As<CNode>(), false, 0.0f);
        return piles->effects.GetRunningList().size();
    }

    /// Storage areas of kHaulAreaCells cells each, 16 blocks of 8 by 4 cells a row; their ids.
    std::vector<uint16_t> MarkAreas(uint32_t count)
    {
        // Made and sized as the game makes entities: count limit first, then the create event.
        m_Areas = CreateNodeAtPath(CName(u"Entity:Area:Storage"), CName(u"Tarvion/Entity/HaulBench/Areas"),
                                   GetRootNode());
        areas = m_Areas.As<CEntityAreaStorage>();
        std::vector<uint16_t> ids;
        if (areas == nullptr)
            return ids;
        areas->SetState(kStateEnabled);
        areas->CountLimitProperty().Set(count);
        areas->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint16_t id = areas->CreateInstance(kNoInstanceHandle, 0);
            if (id == kNoInstanceId)
                return ids;
            const uint32_t left = (i % 16) * 8;
            const uint32_t top = kHaulAreaTop + (i / 16) * 4;
            std::vector<GridCell> cells;
            for (uint32_t y = top; y < top + 4; ++y)
                for (uint32_t x = left; x < left + 8; ++x)
                    cells.push_back({x, y});
            areas->AddCells(id, cells);
            if (areas->GetLocation().GetCellList(id).Size() != kHaulAreaCells)
                return ids;
            ids.push_back(id);
        }
        return ids;
    }

    CHaulPiles* piles = nullptr;
    CEntityAreaStorage* areas = nullptr;
    CEntityResource* logs = nullptr;
    CEntity* people = nullptr;
    uint16_t person = kNoInstanceId;

private:
    CHandle m_Map;
    CHandle m_Logs;
    CHandle m_Piles;
    CHandle m_People;
    CHandle m_Definition;
    CHandle m_Areas;
};

float HaulScore(float amount, float capacity, float x, float y)
{
    const float dx = x - kHaulX;
    const float dy = y - kHaulY;
    return (capacity - amount) / (1.0f + dx * dx + dy * dy);
}

// ---- The drop search --------------------------------------------------------------------------------

void BM_HaulDropSearch(benchmark::State& state)
{
    CHaulWorld world(static_cast<uint32_t>(state.range(0)));
    CHaulPiles& piles = *world.piles;
    CEntityResource* logs = world.logs;
    // The carried kind's piles with room, scored by room and nearness.
    const ServiceFilter filter = [&piles, logs](CEntity&, uint16_t id) {
        return piles.storage.GetStoredResource(id) == logs && !piles.storage.IsFull(id);
    };
    const ServiceScore score = [&piles](CEntity&, uint16_t id) {
        const PlacementRecord& at = piles.location.GetPosition(id);
        return HaulScore(piles.storage.GetAmount(id), piles.storage.GetUnitCapacity(id), at.x, at.y);
    };
    uint32_t best = kNoInstanceHandle;
    for (auto _ : state)
    {
        best = FindBestServiceInstance(*world.people, world.person, kComponentKindServiceUnload, filter, score);
        benchmark::DoNotOptimize(best);
    }
    if (best == kNoInstanceHandle)
        state.SkipWithError("no pile was found");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HaulDropSearch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PlainDropSearch(benchmark::State& state)
{
    CHaulWorld world(static_cast<uint32_t>(state.range(0)));
    const std::vector<CHaulPile> flat = world.Flatten();
    const uint32_t logs = world.logs->GetEntityTypeId();
    uint32_t best = kNoInstanceHandle;
    for (auto _ : state)
    {
        float top = 0.0f;
        best = kNoInstanceHandle;
        for (uint32_t id = 0; id < flat.size(); ++id)
        {
            const CHaulPile& pile = flat[id];
            if (!pile.live || pile.resource != logs || !(pile.amount < pile.capacity))
                continue;
            const float value = HaulScore(pile.amount, pile.capacity, pile.x, pile.y);
            if (value > top)
            {
                top = value;
                best = id;
            }
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainDropSearch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- The effect step -------------------------------------------------------------------------------

void BM_HaulEffectStep(benchmark::State& state)
{
    CHaulWorld world(static_cast<uint32_t>(state.range(0)));
    if (world.PlayOnEveryPile() != static_cast<size_t>(state.range(0)))
    {
        state.SkipWithError("not every pile plays the effect");
        return;
    }
    CComponentEffect& effects = world.piles->effects;
    effects.SetStepLength(kHaulStep);
    for (auto _ : state)
        effects.StepRunning();
    if (effects.GetRunningList().size() != static_cast<size_t>(state.range(0)))
        state.SkipWithError("an effect ended within the measure");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HaulEffectStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// The yardstick: a sorted list of rows, each with its clones' time left, walked through a copy
/// and counted down; an ended clone would leave its row's list.
void BM_PlainEffectStep(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    std::vector<uint16_t> running(count);
    std::vector<std::vector<CHaulClone>> clones(count);
    for (uint32_t row = 0; row < count; ++row)
    {
        running[row] = static_cast<uint16_t>(row);
        clones[row].push_back({static_cast<uint16_t>(row), kHaulEffectDuration});
    }
    std::vector<uint16_t> copy;
    for (auto _ : state)
    {
        copy = running;
        for (uint16_t row : copy)
        {
            std::vector<CHaulClone>& list = clones[row];
            for (size_t at = 0; at < list.size();)
            {
                list[at].remaining -= kHaulStep;
                if (list[at].remaining <= 0.0f)
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                else
                    ++at;
            }
        }
        benchmark::DoNotOptimize(clones.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PlainEffectStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- The storage area refresh ---------------------------------------------------------------------

void BM_HaulAreaRefresh(benchmark::State& state)
{
    CHaulWorld world(1);
    const std::vector<uint16_t> ids = world.MarkAreas(kHaulAreaCount);
    if (ids.size() != kHaulAreaCount)
    {
        state.SkipWithError("an area did not take all of its cells");
        return;
    }
    CEntityAreaStorage& areas = *world.areas;
    for (auto _ : state)
        for (uint16_t id : ids)
            areas.Refresh(id);
    state.SetItemsProcessed(state.iterations() * kHaulAreaCount * kHaulAreaCells);
}
BENCHMARK(BM_HaulAreaRefresh)->Unit(benchmark::kMicrosecond);

/// The yardstick's cell: its place on the map.
struct CHaulCell
{
    uint32_t x, y;
};

/// The yardstick: per area a copy of its cell list, every cell checked in an area layer and an
/// object layer of the map's size, and the first free cell kept.
void BM_PlainAreaRefresh(benchmark::State& state)
{
    std::vector<uint32_t> areaLayer(kHaulSide * kHaulSide, kFreeCell);
    std::vector<uint32_t> objectLayer(kHaulSide * kHaulSide, kFreeCell);
    std::vector<std::vector<CHaulCell>> lists(kHaulAreaCount);
    for (uint32_t i = 0; i < kHaulAreaCount; ++i)
    {
        const uint32_t left = (i % 16) * 8;
        const uint32_t top = kHaulAreaTop + (i / 16) * 4;
        for (uint32_t y = top; y < top + 4; ++y)
            for (uint32_t x = left; x < left + 8; ++x)
            {
                lists[i].push_back({x, y});
                areaLayer[y * kHaulSide + x] = i;
            }
    }
    for (auto _ : state)
        for (uint32_t i = 0; i < kHaulAreaCount; ++i)
        {
            const std::vector<CHaulCell> cells = lists[i];
            bool hasFree = false;
            CHaulCell freeCell{};
            for (const CHaulCell& cell : cells)
            {
                const uint32_t at = cell.y * kHaulSide + cell.x;
                if (areaLayer[at] != i)
                    continue;
                if (!hasFree && objectLayer[at] == kFreeCell)
                {
                    hasFree = true;
                    freeCell = cell;
                }
            }
            benchmark::DoNotOptimize(freeCell);
        }
    state.SetItemsProcessed(state.iterations() * kHaulAreaCount * kHaulAreaCells);
}
BENCHMARK(BM_PlainAreaRefresh)->Unit(benchmark::kMicrosecond);
QOR_BENCH_PAIR("Refresh of 128 storage areas of 32 cells", "BM_HaulAreaRefresh", "BM_PlainAreaRefresh", 4.0);

// The pairs of the piles and their effects.
QOR_BENCH_PAIR("Drop search over 1,000 piles", "BM_HaulDropSearch/1000", "BM_PlainDropSearch/1000", 4.0);
QOR_BENCH_PAIR("Drop search over 10,000 piles", "BM_HaulDropSearch/10000", "BM_PlainDropSearch/10000", 4.0);
QOR_BENCH_PAIR("Effect step over 1,000 running effects", "BM_HaulEffectStep/1000", "BM_PlainEffectStep/1000", 4.0);
QOR_BENCH_PAIR("Effect step over 10,000 running effects", "BM_HaulEffectStep/10000", "BM_PlainEffectStep/10000",
               4.0);
} // namespace
