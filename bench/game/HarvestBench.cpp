// Work groups' production against plain loops over arrays doing the same arithmetic: one day's
// production over 10,000 bushes (each bush in season that is not full gets its share of the
// season, ((1 - a) x 0.05 + a) x a day over the month's minutes times the season's months, a being
// its room in units), and 1,000 gatherers' portions (each gatherer's load takes a portion of the
// berries its bush holds, up to what the load has room for, and the bush gives up only what the
// load took). The bushes are one entity with a fixed storage of berries and a season all year, the
// gatherers another with a storage of their own; neither stands on a map, so that no climate or
// age scales the shares.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/service/Production.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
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
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CHarvestBushes>, true);
            RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CHarvestGatherers>, true);
            RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
            registered = true;
        }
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
