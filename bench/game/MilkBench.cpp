// The daily milk of 10,000 livestock against a plain loop over arrays doing the same arithmetic:
// every instance that is not a male is either of milking age (at or past Young and Adult, below
// Old), when its store is filled up to its capacity, or not, when what it holds is poured away.
// A quarter of the herd are males, a quarter kids, a quarter milking females and a quarter old
// females. The herd is one entity with the sex, age and milk components and no map, so that the
// figures measure the day's pass and not placement; every sixteenth round the stores are half
// drained again, outside the timing, so that the day keeps filling something.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/StorageMilk.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
/// A milking female holds three units; the stages are 1, 2 and 8 years.
constexpr float kMilkBenchCapacity = 3.0f;
constexpr F32X3 kMilkBenchStages{1.0f, 2.0f, 8.0f};
constexpr float kMilkBenchYears[4] = {4.0f, 0.5f, 4.0f, 9.0f};
constexpr uint8_t kMilkBenchSexes[4] = {1, 2, 2, 2};
constexpr float kMilkBenchStart = 1.2f;
constexpr uint32_t kMilkBenchRoundsPerDrain = 16;

/// The herd: sex, age and the milk store.
class CMilkBenchHerd final : public CEntity
{
public:
    explicit CMilkBenchHerd(const char16_t* name) : CEntity(name, 16) {}
    CComponentSex sex;
    CComponentAge age;
    CComponentMilk milk;
};

/// What the yardstick holds per animal.
struct CMilkBenchAnimal
{
    float years;
    float amount;
    float capacity;
    uint8_t sex;
    bool live;
};

class CMilkBenchWorld
{
public:
    explicit CMilkBenchWorld(uint32_t count)
    {
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Entity:Animal:Livestock", u"", &CreateNewNode<CMilkBenchHerd>, true);
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        m_Milk = CreateNodeAtPath(CName(u"Entity:Resource"), CName(kMilkResourcePath + 1), GetRootNode());
        m_Milk.As<CEntityResource>()->SetState(kStateEnabled);
        m_Milk.As<CEntityResource>()->WeightProperty().Set(1.0f);
        m_Herd = CreateNodeAtPath(CName(u"Entity:Animal:Livestock"), CName(u"Tarvion/Entity/MilkBench/Goats"),
                                  GetRootNode());
        herd = m_Herd.As<CMilkBenchHerd>();
        herd->SetState(kStateEnabled);
        herd->CountLimitProperty().Set(count);
        herd->sex.SetOwner(herd);
        herd->age.SetOwner(herd);
        herd->milk.SetOwner(herd);
        herd->age.AgeStageProperty().Set(kMilkBenchStages);
        herd->milk.StorageCountProperty().Set(kMilkBenchCapacity);
        herd->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint16_t id = herd->CreateInstance(kNoInstanceHandle, 0);
            if (id == kNoInstanceId)
                break;
            herd->sex.SetSex(id, kMilkBenchSexes[id % 4]);
            herd->age.SetAgeLevel(id, 1.0f);
            const float full = herd->age.GetAgeOf(id);
            herd->age.SetAgeLevel(id, full > 0.0f ? kMilkBenchYears[id % 4] / full : 0.0f);
            herd->milk.AddResource(id, kMilkBenchStart, 0.0f);
        }
    }
    ~CMilkBenchWorld()
    {
        herd->milk.SetOwner(nullptr);
        herd->age.SetOwner(nullptr);
        herd->sex.SetOwner(nullptr);
        DeleteNode(m_Herd);
        DeleteNode(m_Milk);
        ClearEntityTypeTable();
    }

    /// Every store half drained.
    void Drain()
    {
        for (uint16_t id : herd->GetUsedIds())
            herd->milk.DecreaseAmount(id, herd->milk.GetAmount(id) * 0.5f);
    }
    std::vector<CMilkBenchAnimal> Flatten()
    {
        std::vector<CMilkBenchAnimal> flat(herd->GetCountLimit(), CMilkBenchAnimal{0.0f, 0.0f, 0.0f, 0, false});
        for (uint16_t id : herd->GetUsedIds())
            flat[id] = {herd->age.GetAgeOf(id), herd->milk.GetAmount(id), herd->milk.GetUnitCapacity(id),
                        static_cast<uint8_t>(herd->sex.GetSex(id)), true};
        return flat;
    }
    /// Whether the first milking female holds something, and a kid nothing.
    bool LooksMilked() { return herd->milk.GetAmount(2) > 0.0f && herd->milk.GetAmount(1) == 0.0f; }

    CMilkBenchHerd* herd = nullptr;

private:
    CHandle m_Milk;
    CHandle m_Herd;
};

void BM_MilkDay(benchmark::State& state)
{
    CMilkBenchWorld world(static_cast<uint32_t>(state.range(0)));
    uint32_t rounds = 0;
    for (auto _ : state)
    {
        world.herd->milk.OnEvent(kGameMessageDay, nullptr);
        if (++rounds % kMilkBenchRoundsPerDrain == 0)
        {
            state.PauseTiming();
            world.Drain();
            state.ResumeTiming();
        }
    }
    if (!world.LooksMilked())
        state.SkipWithError("the herd gave no milk");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MilkDay)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PlainMilkDay(benchmark::State& state)
{
    CMilkBenchWorld world(static_cast<uint32_t>(state.range(0)));
    std::vector<CMilkBenchAnimal> flat = world.Flatten();
    const F32X3 stages = kMilkBenchStages;
    uint32_t rounds = 0;
    for (auto _ : state)
    {
        for (CMilkBenchAnimal& animal : flat)
        {
            if (!animal.live || animal.sex == 1)
                continue;
            const float a = animal.years;
            if (a < stages.x || a < stages.y || a >= stages.z)
                animal.amount = 0.0f;
            else if (animal.capacity - animal.amount > 0.0f)
                animal.amount = animal.capacity;
        }
        benchmark::DoNotOptimize(flat.data());
        if (++rounds % kMilkBenchRoundsPerDrain == 0)
        {
            state.PauseTiming();
            for (CMilkBenchAnimal& animal : flat)
                animal.amount *= 0.5f;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainMilkDay)->Arg(10000)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Daily milk of 10,000 livestock", "BM_MilkDay/10000", "BM_PlainMilkDay/10000", 4.0);
} // namespace
