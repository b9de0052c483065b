// Trait ageing: one game hour of the trait component's sweep over 1,000 and 10,000 people with 20
// entries each, driven by the hour and its 60 minute events, against a plain loop over flat arrays
// that makes the same decrements and erases the same entries. A quarter of the traits fade in one
// hour (their entries go at the visit), the others lose a hundredth. The rows are filled again
// between the timed hours.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"
#include "game/sim/faction/Trait.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr uint32_t kTraitBenchEntries = 20;

CNode* MakeTraitBenchPeople(const char16_t* name)
{
    return new CEntity(name);
}

CNode* MakeTraitBenchTrait(const char16_t* name)
{
    return new CEntityTrait(name);
}

/// The hours a trait takes to fade: every fourth in one hour, the others in a hundred.
float TraitBenchTime(uint32_t trait)
{
    return trait % 4 == 0 ? 1.0f : 100.0f;
}

/// People with the trait component and 20 fading trait definitions.
class CTraitBenchWorld
{
public:
    explicit CTraitBenchWorld(uint32_t people)
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            RegisterNodeType(u"Entity:Human:Alive", u"", &MakeTraitBenchPeople, true);
            RegisterNodeType(u"Entity:Trait", u"", &MakeTraitBenchTrait, true);
            registered = true;
        }
        m_Folder = CreateNode(CName(u"Group"), CName(u"TraitBench"), GetRootNode());
        for (uint32_t i = 0; i < kTraitBenchEntries; ++i)
        {
            const std::u16string name = u"Trait" + std::u16string(1, static_cast<char16_t>(u'A' + i));
            CHandle node = CreateNode(CName(u"Entity:Trait"), CName(name.c_str()), m_Folder);
            auto* trait = dynamic_cast<CEntityTrait*>(node.As<CNode>());
            trait->SetState(kStateEnabled);
            trait->TimeModeProperty().SetIndex(kTraitTimeDecrease);
            trait->TimeProperty().Set(TraitBenchTime(i));
            traits.push_back(trait);
        }
        m_People = CreateNode(CName(u"Entity:Human:Alive"), CName(u"People"), m_Folder);
        entity = dynamic_cast<CEntity*>(m_People.As<CNode>());
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(people);
        component.SetOwner(entity);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t i = 0; i < people; ++i)
            entity->CreateInstance(kNoInstanceHandle, 0);
        // The first hour only starts the sweep.
        entity->OnEvent(kGameMessageHour, nullptr, kNoInstanceHandle);
    }
    ~CTraitBenchWorld()
    {
        component.SetOwner(nullptr);
        DeleteNode(m_Folder);
        ClearEntityTypeTable();
    }

    /// Every entry back at 1.
    void Fill()
    {
        for (uint16_t id : entity->GetUsedIds())
            for (CEntityTrait* trait : traits)
                component.SetValue(id, trait, 1.0f, kNoInstanceHandle);
    }

    CEntity* entity = nullptr;
    CComponentTrait component;
    std::vector<CEntityTrait*> traits;

private:
    CHandle m_Folder;
    CHandle m_People;
};

void BM_TraitAgeingHour(benchmark::State& state)
{
    CTraitBenchWorld world(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state)
    {
        state.PauseTiming();
        world.Fill();
        state.ResumeTiming();
        world.entity->OnEvent(kGameMessageHour, nullptr, kNoInstanceHandle);
        for (int minute = 0; minute < 60; ++minute)
            world.entity->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    }
    benchmark::DoNotOptimize(world.component.GetRow(0).data());
    state.SetItemsProcessed(state.iterations() * state.range(0) * kTraitBenchEntries);
}
BENCHMARK(BM_TraitAgeingHour)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// The yardstick: per person a count and 20 slots of {trait, value}, each visited once an hour,
/// each value lowered by its trait's step and the entries below 0.0001 erased in place.
void BM_FlatTraitAgeingHour(benchmark::State& state)
{
    const uint32_t people = static_cast<uint32_t>(state.range(0));
    std::vector<float> step(kTraitBenchEntries);
    for (uint32_t i = 0; i < kTraitBenchEntries; ++i)
        step[i] = 1.0f / TraitBenchTime(i);
    std::vector<uint32_t> counts(people);
    std::vector<uint32_t> handles(size_t(people) * kTraitBenchEntries);
    std::vector<float> values(size_t(people) * kTraitBenchEntries);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (uint32_t p = 0; p < people; ++p)
        {
            counts[p] = kTraitBenchEntries;
            for (uint32_t i = 0; i < kTraitBenchEntries; ++i)
            {
                handles[size_t(p) * kTraitBenchEntries + i] = i;
                values[size_t(p) * kTraitBenchEntries + i] = 1.0f;
            }
        }
        state.ResumeTiming();
        for (uint32_t p = 0; p < people; ++p)
        {
            uint32_t* handle = &handles[size_t(p) * kTraitBenchEntries];
            float* value = &values[size_t(p) * kTraitBenchEntries];
            uint32_t& count = counts[p];
            for (uint32_t column = 0; column < count;)
            {
                value[column] -= step[handle[column]];
                if (value[column] < kTraitEraseBelow)
                {
                    for (uint32_t k = column + 1; k < count; ++k)
                    {
                        handle[k - 1] = handle[k];
                        value[k - 1] = value[k];
                    }
                    --count;
                }
                else
                    ++column;
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(values.data());
    state.SetItemsProcessed(state.iterations() * state.range(0) * kTraitBenchEntries);
}
BENCHMARK(BM_FlatTraitAgeingHour)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Trait ageing, one game hour of 1,000 people with 20 entries", "BM_TraitAgeingHour/1000",
               "BM_FlatTraitAgeingHour/1000", 2.0);
QOR_BENCH_PAIR("Trait ageing, one game hour of 10,000 people with 20 entries", "BM_TraitAgeingHour/10000",
               "BM_FlatTraitAgeingHour/10000", 2.0);
} // namespace
