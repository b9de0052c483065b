// Work groups' production against plain loops over arrays doing the same arithmetic: the task
// distribution of one owner over 1,000 and 10,000 plants (every plant that offers the task's
// service ranked by its squared distance from the owner, the nearest twice-the-booked-places
// candidates getting a job each; the yardstick squares the distances and sorts the first
// 20 b + 1 of them with std::partial_sort), one day's
// production over 10,000 bushes (each bush in season that is not full gets its share of the
// season, ((1 - a) x 0.05 + a) x a day over the month's minutes times the season's months, a being
// its room in units), and 1,000 gatherers' portions (each gatherer's load takes a portion of the
// berries its bush holds, up to what the load has room for, and the bush gives up only what the
// load took). The bushes are one entity with a fixed storage of berries and a season all year, the
// gatherers another with a storage of their own; neither stands on a map, so that no climate or
// age scales the shares.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Production.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/Distribute.h"
#include "game/sim/work/TaskSet.h"
#include "game/sim/work/TaskTarget.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace
{
/// A bush holds ten units; a day's share is a thirty-sixth of a season of a year at Speed 0.
constexpr float kHarvestBushRoom = 10.0f;
constexpr uint32_t kHarvestSeasonMonths = 12;
constexpr float kHarvestDayMinutes = 1440.0f;
constexpr float kHarvestMonthMinutes = 4320.0f;
/// A gatherer's basket and the portion one pick takes (Skill 1, weight 1, Speed 2: 0.1 x 3).
constexpr float kHarvestBasket = 10.0f;
constexpr float kHarvestPortion = 0.3f;
/// The stores are emptied again after this many measured rounds, so that none fills up.
constexpr uint32_t kHarvestRoundsPerRefill = 16;

/// Bushes: a fixed storage of berries and a production all year.
class CHarvestBushes final : public CEntity
{
public:
    explicit CHarvestBushes(const char16_t* name) : CEntity(name, 16) {}
    CComponentStorageFixed storage;
    CComponentProduction production;
};

/// Gatherers: a storage of their own, the basket.
class CHarvestGatherers final : public CEntity
{
public:
    explicit CHarvestGatherers(const char16_t* name) : CEntity(name, 16) {}
    CComponentStorageFixed basket;
};

/// What the yardstick loops hold per bush or basket.
struct CHarvestStore
{
    float amount;
    float room;
    bool live;
};

class CHarvestWorld
{
public:
    explicit CHarvestWorld(uint32_t count)
    {
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CHarvestBushes>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CHarvestGatherers>, true);
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        m_Berries =
            CreateNodeAtPath(CName(u"Entity:Resource"), CName(u"Tarvion/Entity/HarvestBench/Berries"), GetRootNode());
        berries = m_Berries.As<CEntityResource>();
        berries->SetState(kStateEnabled);
        m_Bushes = CreateNodeAtPath(CName(u"Entity:Object"), CName(u"Tarvion/Entity/HarvestBench/Bushes"), GetRootNode());
        bushes = m_Bushes.As<CHarvestBushes>();
        bushes->SetState(kStateEnabled);
        bushes->CountLimitProperty().Set(count);
        bushes->storage.SetOwner(bushes);
        bushes->production.SetOwner(bushes);
        bushes->storage.StorageResourceProperty().SetNode(m_Berries);
        bushes->storage.StorageCountProperty().Set(kHarvestBushRoom);
        bushes->production.DurationProperty().Set(kHarvestSeasonMonths);
        m_Gatherers =
            CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"Tarvion/Entity/HarvestBench/Gatherers"), GetRootNode());
        gatherers = m_Gatherers.As<CHarvestGatherers>();
        gatherers->SetState(kStateEnabled);
        gatherers->CountLimitProperty().Set(count);
        gatherers->basket.SetOwner(gatherers);
        gatherers->basket.StorageResourceProperty().SetNode(m_Berries);
        gatherers->basket.StorageCountProperty().Set(kHarvestBasket);
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        for (uint32_t i = 0; i < count; ++i)
        {
            bushes->CreateInstance(kNoInstanceHandle, 0);
            gatherers->CreateInstance(kNoInstanceHandle, 0);
        }
        Refill();
    }
    ~CHarvestWorld()
    {
        gatherers->basket.SetOwner(nullptr);
        bushes->production.SetOwner(nullptr);
        bushes->storage.SetOwner(nullptr);
        DeleteNode(m_Gatherers);
        DeleteNode(m_Bushes);
        DeleteNode(m_Berries);
        ClearEntityTypeTable();
    }

    /// Bushes a third full, every third one full; baskets empty.
    void Refill()
    {
        for (uint16_t id : bushes->GetUsedIds())
        {
            bushes->storage.DecreaseAmount(id, bushes->storage.GetAmount(id));
            bushes->storage.AddResource(id, id % 3 == 0 ? kHarvestBushRoom : kHarvestBushRoom / 3.0f, 0.0f);
        }
        for (uint16_t id : gatherers->GetUsedIds())
            gatherers->basket.DecreaseAmount(id, gatherers->basket.GetAmount(id));
    }

    /// The same stores as structs, in id order.
    static std::vector<CHarvestStore> Flatten(CEntity& entity, CComponentStock& stock)
    {
        std::vector<CHarvestStore> flat(entity.GetCountLimit(), CHarvestStore{0.0f, 0.0f, false});
        for (uint16_t id : entity.GetUsedIds())
            flat[id] = {stock.GetAmount(id), stock.GetUnitCapacity(id), true};
        return flat;
    }

    CHarvestBushes* bushes = nullptr;
    CHarvestGatherers* gatherers = nullptr;
    CEntityResource* berries = nullptr;

private:
    CHandle m_Berries;
    CHandle m_Bushes;
    CHandle m_Gatherers;
};

// ---- The task distribution -------------------------------------------------------------------------

constexpr uint32_t kDistributeSide = 128;
constexpr uint32_t kDistributeRow = 100;
constexpr float kDistributeX = 61.25f;
constexpr float kDistributeY = 63.75f;
/// What a distribution with nobody booked offers, and how far down the ranking it looks.
constexpr uint32_t kDistributeWanted = 2;
constexpr uint32_t kDistributeRankLimit = 20 * kDistributeWanted + 1;

CEntityMap* g_DistributeMap = nullptr;

/// Plants: one a cell, each a place to unload at (the service the jobs name).
class CDistributePlants final : public CEntity
{
public:
    explicit CDistributePlants(const char16_t* name) : CEntity(name, 16) {}
    CComponentLocationPile location;
    CComponentServiceUnload unload;
};

/// The owner: one place on the map with the task set its jobs are listed in.
class CDistributeOwner final : public CEntity
{
public:
    explicit CDistributeOwner(const char16_t* name) : CEntity(name, 16) {}
    CComponentLocationPile location;
    CComponentTaskSet set;
};

/// Jobs at a plant, one worker each; every plant will do.
class CDistributeJobs final : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceUnload; }
    bool IsTargetUsable(CEntity&, uint16_t, uint32_t) override { return true; }
    uint8_t GetWorkerLimit(uint16_t) override { return 1; }
};

class CDistributeWorld
{
public:
    explicit CDistributeWorld(uint32_t count)
    {
        // Every world names its own classes: other benches of the program register theirs under
        // the same type names.
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CDistributePlants>, true);
        RegisterNodeType(u"Entity:Construction:Structure", u"", &CreateNewNode<CDistributeOwner>, true);
        RegisterNodeType(u"Entity:Task:Load", u"", &CreateNewNode<CDistributeJobs>, true);
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"DistributeBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        map->SizeProperty().Set(U32X2{kDistributeSide, kDistributeSide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_DistributeMap = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_DistributeMap : nullptr; });
        m_Plants = CreateNodeAtPath(CName(u"Entity:Object"), CName(u"Tarvion/Entity/DistributeBench/Plants"),
                                    GetRootNode());
        plants = m_Plants.As<CDistributePlants>();
        plants->SetState(kStateEnabled);
        plants->CountLimitProperty().Set(count);
        plants->location.SetOwner(plants);
        plants->unload.SetOwner(plants);
        m_Owner = CreateNodeAtPath(CName(u"Entity:Construction:Structure"),
                                   CName(u"Tarvion/Entity/DistributeBench/Owner"), GetRootNode());
        owners = m_Owner.As<CDistributeOwner>();
        owners->SetState(kStateEnabled);
        owners->location.SetOwner(owners);
        owners->set.SetOwner(owners);
        m_Jobs = CreateNodeAtPath(CName(u"Entity:Task:Load"), CName(u"Tarvion/Entity/DistributeBench/Jobs"),
                                  GetRootNode());
        jobs = m_Jobs.As<CDistributeJobs>();
        jobs->SetState(kStateEnabled);
        jobs->CountLimitProperty().Set(64);
        types = {jobs};
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        owner = owners->location.SpawnAt(kDistributeX, kDistributeY, 0.0f, 0.0f, kNoInstanceHandle, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            const float x = 10.5f + static_cast<float>(i % kDistributeRow);
            const float y = 10.5f + static_cast<float>(i / kDistributeRow);
            plants->location.SpawnAt(x, y, 0.0f, 0.0f, kNoInstanceHandle, 0);
        }
    }
    ~CDistributeWorld()
    {
        ClearProductionTasks(*owners, owner, &types, kNoInstanceHandle);
        owners->set.SetOwner(nullptr);
        owners->location.SetOwner(nullptr);
        plants->unload.SetOwner(nullptr);
        plants->location.SetOwner(nullptr);
        DeleteNode(m_Jobs);
        DeleteNode(m_Owner);
        DeleteNode(m_Plants);
        SetLocationMapSource(nullptr);
        g_DistributeMap = nullptr;
        DeleteNode(m_Map);
        ClearEntityTypeTable();
    }

    CDistributePlants* plants = nullptr;
    CDistributeOwner* owners = nullptr;
    CDistributeJobs* jobs = nullptr;
    std::vector<CTask*> types;
    uint16_t owner = kNoInstanceId;

private:
    CHandle m_Map;
    CHandle m_Plants;
    CHandle m_Owner;
    CHandle m_Jobs;
};

void BM_HarvestDistribute(benchmark::State& state)
{
    CDistributeWorld world(static_cast<uint32_t>(state.range(0)));
    const std::vector<uint32_t> none;
    for (auto _ : state)
    {
        DistributeTasks(*world.owners, world.owner, world.types, false, none);
        state.PauseTiming();
        if (world.owners->set.GetJobCount(world.owner) != kDistributeWanted)
        {
            state.SkipWithError("the distribution did not list two jobs");
            break;
        }
        ClearProductionTasks(*world.owners, world.owner, &world.types, kNoInstanceHandle);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HarvestDistribute)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PlainDistribute(benchmark::State& state)
{
    CDistributeWorld world(static_cast<uint32_t>(state.range(0)));
    std::vector<std::pair<float, float>> places;
    for (uint16_t id : world.plants->GetUsedIds())
    {
        const PlacementRecord& at = world.plants->location.GetPosition(id);
        places.emplace_back(at.x, at.y);
    }
    std::vector<std::pair<float, uint32_t>> ranked(places.size());
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < places.size(); ++i)
        {
            const float dx = places[i].first - kDistributeX;
            const float dy = places[i].second - kDistributeY;
            ranked[i] = {dx * dx + dy * dy, i};
        }
        const size_t top = std::min<size_t>(kDistributeRankLimit, ranked.size());
        std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(top), ranked.end());
        benchmark::DoNotOptimize(ranked.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainDistribute)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Task distribution of one owner over 1,000 plants", "BM_HarvestDistribute/1000",
               "BM_PlainDistribute/1000", 4.0);
QOR_BENCH_PAIR("Task distribution of one owner over 10,000 plants", "BM_HarvestDistribute/10000",
               "BM_PlainDistribute/10000", 4.0);

/// A day's share of the season for a bush of room a.
float HarvestDailyShare(float a)
{
    return ((1.0f - a) * 0.05f + a) * kHarvestDayMinutes / (kHarvestMonthMinutes * float(kHarvestSeasonMonths));
}

void RefillFlat(std::vector<CHarvestStore>& flat, float full, float part)
{
    for (uint32_t id = 0; id < flat.size(); ++id)
        flat[id].amount = id % 3 == 0 ? full : part;
}

// ---- One day's production -----------------------------------------------------------------------

void BM_HarvestProductionDay(benchmark::State& state)
{
    CHarvestWorld world(static_cast<uint32_t>(state.range(0)));
    CComponentProduction& production = world.bushes->production;
    uint32_t rounds = 0;
    for (auto _ : state)
    {
        production.OnEvent(kGameMessageDay, nullptr);
        if (++rounds % kHarvestRoundsPerRefill == 0)
            world.Refill();
    }
    if (!(world.bushes->storage.GetAmount(1) > kHarvestBushRoom / 3.0f))
        state.SkipWithError("the bushes grew nothing");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HarvestProductionDay)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PlainProductionDay(benchmark::State& state)
{
    CHarvestWorld world(static_cast<uint32_t>(state.range(0)));
    std::vector<CHarvestStore> flat = CHarvestWorld::Flatten(*world.bushes, world.bushes->storage);
    uint32_t rounds = 0;
    for (auto _ : state)
    {
        for (CHarvestStore& bush : flat)
        {
            if (!bush.live || !(bush.amount < bush.room) || !(bush.room > 0.0f))
                continue;
            bush.amount = std::min(bush.amount + HarvestDailyShare(bush.room), bush.room);
        }
        benchmark::DoNotOptimize(flat.data());
        if (++rounds % kHarvestRoundsPerRefill == 0)
            RefillFlat(flat, kHarvestBushRoom, kHarvestBushRoom / 3.0f);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainProductionDay)->Arg(10000)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Production day over 10,000 bushes", "BM_HarvestProductionDay/10000", "BM_PlainProductionDay/10000",
               4.0);

// ---- Gatherers' portions ---------------------------------------------------------------------------

void BM_HarvestPortions(benchmark::State& state)
{
    CHarvestWorld world(static_cast<uint32_t>(state.range(0)));
    CComponentStock& bushes = world.bushes->storage;
    CComponentStock& baskets = world.gatherers->basket;
    const std::vector<uint16_t> ids = world.gatherers->GetUsedIds();
    uint32_t rounds = 0;
    for (auto _ : state)
    {
        for (uint16_t id : ids)
        {
            // A portion, no more than the bush holds; the bush gives up what the basket took.
            const float portion = std::min(kHarvestPortion, bushes.GetAmount(id));
            const float taken = baskets.AddResource(id, portion, bushes.GetDecay(id));
            if (taken > 0.0f)
                bushes.DecreaseAmount(id, taken);
        }
        if (++rounds % kHarvestRoundsPerRefill == 0)
            world.Refill();
    }
    if (!(baskets.GetAmount(ids.front()) > 0.0f))
        state.SkipWithError("no basket took anything");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HarvestPortions)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PlainPortions(benchmark::State& state)
{
    CHarvestWorld world(static_cast<uint32_t>(state.range(0)));
    std::vector<CHarvestStore> bushes = CHarvestWorld::Flatten(*world.bushes, world.bushes->storage);
    std::vector<CHarvestStore> baskets = CHarvestWorld::Flatten(*world.gatherers, world.gatherers->basket);
    uint32_t rounds = 0;
    for (auto _ : state)
    {
        for (uint32_t id = 0; id < baskets.size(); ++id)
        {
            if (!baskets[id].live)
                continue;
            const float portion = std::min(kHarvestPortion, bushes[id].amount);
            const float taken = std::max(std::min(portion, baskets[id].room - baskets[id].amount), 0.0f);
            baskets[id].amount += taken;
            bushes[id].amount -= taken;
        }
        benchmark::DoNotOptimize(baskets.data());
        if (++rounds % kHarvestRoundsPerRefill == 0)
        {
            RefillFlat(bushes, kHarvestBushRoom, kHarvestBushRoom / 3.0f);
            RefillFlat(baskets, 0.0f, 0.0f);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainPortions)->Arg(1000)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("1,000 gatherers' portions", "BM_HarvestPortions/1000", "BM_PlainPortions/1000", 4.0);
} // namespace
