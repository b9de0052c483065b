// The economy's kernel against plain loops over arrays of structs doing the same arithmetic: the
// best-service search over 1,000 and 10,000 stores (each scored by its amount over one plus its
// squared distance from a point, the first strictly highest winning), an hour's decay cycle over
// 10,000 storage instances (every instance visited once: its decay raised by the cycle's share of
// the lifetime, and from three quarters of the lifetime on a part of the amount lost), and the
// count of the berries within reach over 10,000 stores. The stores are one entity of granaries,
// each placed on its own cell of a flat map, with a fixed storage of berries and a "Load" service.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr uint32_t kEconomySide = 128;
/// Stores stand in rows of this many cells.
constexpr uint32_t kEconomyRow = 100;
constexpr float kEconomyUnits = 10.0f;
/// Where the searching person stands.
constexpr float kEconomyX = 37.25f;
constexpr float kEconomyY = 81.75f;
/// Berries last 51,840 x 0.05 minutes at Speed 0; the bench's last ten times longer, so that
/// every visit of the cycles measured does the whole step.
constexpr float kEconomyDecay = 0.5f;
constexpr float kEconomyYear = 51840.0f;
constexpr float kEconomyPeriod = 60.0f;

CEntityMap* g_EconomyMap = nullptr;

/// A granary: placed on one cell, one resource for all its instances, taken from through "Load".
class CEconomyStores final : public CEntity
{
public:
    explicit CEconomyStores(const char16_t* name) : CEntity(name, 16) {}
    CComponentLocationPile location;
    CComponentStorageFixed storage;
    CComponentServiceLoad load;
};

CNode* MakeEconomyEntity(const char16_t* name)
{
    return new CEntity(name);
}

/// What the yardstick loops hold per store: the same numbers the stores keep.
struct CEconomyStore
{
    float x, y;
    float amount, decay;
    uint32_t resource;
    bool live;
};

/// The stores on their map, the berries and the person who searches.
class CEconomyWorld
{
public:
    explicit CEconomyWorld(uint32_t count)
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CEconomyStores>, true);
            RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
            RegisterNodeType(u"Entity:Human:Alive", u"", &MakeEconomyEntity, true);
            RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
            registered = true;
        }
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"EconomyBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        map->SizeProperty().Set(U32X2{kEconomySide, kEconomySide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_EconomyMap = map;
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_EconomyMap : nullptr; });

        m_Berries = CreateNodeAtPath(CName(u"Entity:Resource"), CName(u"Tarvion/Entity/EconomyBench/Berries"),
                                     GetRootNode());
        berries = m_Berries.As<CEntityResource>();
        berries->DecayProperty().Set(kEconomyDecay);
        berries->SetState(kStateEnabled);
        m_Stores =
            CreateNodeAtPath(CName(u"Entity:Object"), CName(u"Tarvion/Entity/EconomyBench/Stores"), GetRootNode());
        stores = m_Stores.As<CEconomyStores>();
        stores->SetState(kStateEnabled);
        stores->CountLimitProperty().Set(count);
        stores->location.SetOwner(stores);
        stores->storage.SetOwner(stores);
        stores->load.SetOwner(stores);
        stores->storage.StorageResourceProperty().SetNode(m_Berries);
        stores->storage.StorageCountProperty().Set(kEconomyUnits);
        m_People = CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"Tarvion/Entity/EconomyBench/People"),
                                    GetRootNode());
        people = m_People.As<CEntity>();
        people->SetState(kStateEnabled);
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        person = people->CreateInstance(kNoInstanceHandle, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            const float x = 10.5f + static_cast<float>(i % kEconomyRow);
            const float y = 10.5f + static_cast<float>(i / kEconomyRow);
            const uint16_t id = stores->location.SpawnAt(x, y, 0.0f, 10.0f, kNoInstanceHandle, 0);
            // Fuller and fresher towards the middle of the list, so that the best lies inside it.
            stores->storage.AddResource(id, 1.0f + static_cast<float>((i * 7u) % 9u), 0.0f);
        }
    }
    ~CEconomyWorld()
    {
        stores->load.SetOwner(nullptr);
        stores->storage.SetOwner(nullptr);
        stores->location.SetOwner(nullptr);
        DeleteNode(m_People);
        DeleteNode(m_Stores);
        DeleteNode(m_Berries);
        SetLocationMapSource(nullptr);
        g_EconomyMap = nullptr;
        DeleteNode(m_Map);
        ClearEntityTypeTable();
    }

    /// The same stores as structs, in id order.
    std::vector<CEconomyStore> Flatten()
    {
        std::vector<CEconomyStore> flat(stores->GetCountLimit());
        for (uint16_t id : stores->GetUsedIds())
        {
            const PlacementRecord& at = stores->location.GetPosition(id);
            flat[id] = {at.x,
                        at.y,
                        stores->storage.GetAmount(id),
                        stores->storage.GetDecay(id),
                        berries->GetEntityTypeId(),
                        true};
        }
        return flat;
    }

    CEconomyStores* stores = nullptr;
    CEntityResource* berries = nullptr;
    CEntity* people = nullptr;
    uint16_t person = kNoInstanceId;

private:
    CHandle m_Map;
    CHandle m_Berries;
    CHandle m_Stores;
    CHandle m_People;
};

float EconomyScore(float amount, float x, float y)
{
    const float dx = x - kEconomyX;
    const float dy = y - kEconomyY;
    return amount / (1.0f + dx * dx + dy * dy);
}

// ---- The best-service search ----------------------------------------------------------------------

void BM_EconomyFindBestService(benchmark::State& state)
{
    CEconomyWorld world(static_cast<uint32_t>(state.range(0)));
    CEconomyStores& stores = *world.stores;
    const ServiceScore score = [&stores](CEntity&, uint16_t id) {
        const PlacementRecord& at = stores.location.GetPosition(id);
        return EconomyScore(stores.storage.GetAmount(id), at.x, at.y);
    };
    uint32_t best = kNoInstanceHandle;
    for (auto _ : state)
    {
        best = FindBestServiceInstance(*world.people, world.person, kComponentKindServiceLoad, ServiceFilter(), score);
        benchmark::DoNotOptimize(best);
    }
    if (best == kNoInstanceHandle)
        state.SkipWithError("no store was found");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EconomyFindBestService)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PlainFindBestService(benchmark::State& state)
{
    CEconomyWorld world(static_cast<uint32_t>(state.range(0)));
    const std::vector<CEconomyStore> flat = world.Flatten();
    uint32_t best = kNoInstanceHandle;
    for (auto _ : state)
    {
        float top = 0.0f;
        best = kNoInstanceHandle;
        for (uint32_t id = 0; id < flat.size(); ++id)
        {
            const CEconomyStore& store = flat[id];
            if (!store.live)
                continue;
            const float value = EconomyScore(store.amount, store.x, store.y);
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
BENCHMARK(BM_PlainFindBestService)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- The decay cycle ----------------------------------------------------------------------------

/// One hour's cycle: the cycle started (finishing the last), then its 60 minutes.
void BM_EconomyDecayCycle(benchmark::State& state)
{
    CEconomyWorld world(10000);
    CComponentStorageFixed& storage = world.stores->storage;
    for (auto _ : state)
    {
        storage.StartCycle(kEconomyPeriod, 1.0f);
        for (int minute = 0; minute < 60; ++minute)
            storage.OnEvent(kGameMessageMinute, nullptr);
        // Fresh goods again for the next cycle, outside the measure.
        state.PauseTiming();
        for (uint16_t id : world.stores->GetUsedIds())
        {
            storage.DecreaseAmount(id, kEconomyUnits);
            storage.AddResource(id, kEconomyUnits, 0.0f);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_EconomyDecayCycle)->Unit(benchmark::kMicrosecond);

/// The yardstick: the same snapshot, the same share visited each minute, the same step.
void BM_PlainDecayCycle(benchmark::State& state)
{
    CEconomyWorld world(10000);
    std::vector<CEconomyStore> flat = world.Flatten();
    const float lifetime = kEconomyYear * kEconomyDecay;
    std::vector<uint16_t> snapshot;
    for (auto _ : state)
    {
        snapshot.assign(world.stores->GetUsedIds().begin(), world.stores->GetUsedIds().end());
        std::sort(snapshot.begin(), snapshot.end());
        const uint32_t count = static_cast<uint32_t>(snapshot.size());
        uint32_t next = 0;
        const float inverse = 1.0f / kEconomyPeriod;
        for (int minute = 0; minute < 60; ++minute)
        {
            const float elapsed = static_cast<float>(minute);
            const uint32_t target =
                elapsed > 0.0f ? std::min(count, static_cast<uint32_t>(elapsed * inverse * float(count) + 0.5f)) : 0;
            while (next < target)
            {
                CEconomyStore& store = flat[snapshot[next++]];
                if (store.amount == 0.0f)
                    continue;
                store.decay = std::min(store.decay + kEconomyPeriod / lifetime + 0.0001f, 1.0f);
                float loss = 0.0f;
                if (store.decay >= 1.0f)
                    loss = store.amount;
                else if (store.decay >= 0.75f)
                {
                    const float t = (store.decay - 0.75f) * 4.0f;
                    loss = std::floor(store.amount * t * t * t);
                }
                if (loss > 0.0f)
                    store.amount = std::max(store.amount - loss, 0.0f);
            }
        }
        while (next < count)
            ++next;
        benchmark::DoNotOptimize(flat.data());
        state.PauseTiming();
        for (CEconomyStore& store : flat)
            store.amount = kEconomyUnits, store.decay = 0.0f;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PlainDecayCycle)->Unit(benchmark::kMicrosecond);

// ---- The count of reachable goods -------------------------------------------------------------------

void BM_EconomyCountAccessible(benchmark::State& state)
{
    CEconomyWorld world(10000);
    float total = 0.0f;
    for (auto _ : state)
    {
        total = CountAccessibleResourceOfType(*world.people, world.person, world.berries, false);
        benchmark::DoNotOptimize(total);
    }
    if (!(total > 0.0f))
        state.SkipWithError("no berries were counted");
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_EconomyCountAccessible)->Unit(benchmark::kMicrosecond);

void BM_PlainCountAccessible(benchmark::State& state)
{
    CEconomyWorld world(10000);
    const std::vector<CEconomyStore> flat = world.Flatten();
    const uint32_t berries = world.berries->GetEntityTypeId();
    float total = 0.0f;
    for (auto _ : state)
    {
        total = 0.0f;
        for (const CEconomyStore& store : flat)
            if (store.live && store.resource == berries)
                total += store.amount;
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PlainCountAccessible)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Best-service search over 1,000 stores", "BM_EconomyFindBestService/1000",
               "BM_PlainFindBestService/1000", 4.0);
QOR_BENCH_PAIR("Best-service search over 10,000 stores", "BM_EconomyFindBestService/10000",
               "BM_PlainFindBestService/10000", 4.0);
QOR_BENCH_PAIR("Decay cycle over 10,000 storage instances", "BM_EconomyDecayCycle", "BM_PlainDecayCycle", 4.0);
QOR_BENCH_PAIR("Reachable berries over 10,000 stores", "BM_EconomyCountAccessible", "BM_PlainCountAccessible",
               4.0);
} // namespace
