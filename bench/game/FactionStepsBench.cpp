// The tribe's needs: a game hour of the faction's steps at midnight (when all of them run: mood,
// housing, work, livestock and grazing, food and hunger) for 1,000 and 10,000 members, each with
// eight trait entries (unrest, the two angry thoughts among them), against a plain loop over flat
// arrays doing the same arithmetic: per member a row of {handle, key, value} walked once for the
// unrest and the two thoughts, the buckets and counts, and the traits' values from them.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionSteps.h"
#include "game/sim/faction/Trait.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kStepsEntries = 8;

CNode* MakeStepsBenchPeople(const char16_t* name)
{
    return new CEntity(name);
}

/// The unrest, angry-work and angry-nutrition values of member p.
float StepsUnrest(size_t p)
{
    return static_cast<float>(p % 10) * 0.1f;
}
float StepsAngryWork(size_t p)
{
    return static_cast<float>(p % 7) * 0.15f;
}
float StepsAngryNutrition(size_t p)
{
    return static_cast<float>(p % 5) * 0.2f;
}

/// The player's people and its members, each with eight trait entries.
class CStepsWorld
{
public:
    explicit CStepsWorld(uint32_t members)
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterEngineNodeTypes();
            RegisterNodeType(u"Entity:Human:Alive", u"", &MakeStepsBenchPeople, true);
            RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
            RegisterNodeType(u"Entity:Thought", u"", &CreateNewNode<CEntityThought>, true);
            RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
            RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
            registered = true;
        }
        // Definitions are looked for below the entities' folder only.
        m_Folder = CreateNodeAtPath(CName(u"Group"), CName(u"Tarvion/Entity/StepsBench"), GetRootNode());
        // The definitions are found by name from the planet's folder.
        CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/StepsBench/Global"), GetRootNode());
        // The faction's own traits, and five of the members' beside the three read.
        for (const char16_t* name : {u"FactionHappy", u"FactionUnrest", u"FactionWork", u"FactionNutrition",
                                     u"FactionFood", u"FactionHousing", u"Humidity", u"GrazeLack", u"FactionLivestock"})
            Definition(u"Entity:Trait", name);
        unrest = Definition(u"Entity:Trait", u"Unrest");
        unrest->UIThresholdProperty().Set(0.25f);
        angryWork = Definition(u"Entity:Thought", u"AngryWork");
        angryWork->UIThresholdProperty().Set(0.25f);
        angryNutrition = Definition(u"Entity:Thought", u"AngryNutrition");
        angryNutrition->UIThresholdProperty().Set(0.25f);
        for (uint32_t k = 0; k < kStepsEntries - 3; ++k)
            others.push_back(Definition(u"Entity:Trait", (u"Other" + std::u16string(1, char16_t(u'A' + k))).c_str()));

        faction = CreateNode(CName(u"Entity:Faction"), CName(u"Faction"), m_Folder).As<CEntityFaction>();
        faction->CountLimitProperty().Set(2);
        faction->SetState(kStateEnabled);
        SetTribeFoundingEnabled(false);
        faction->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        if (!faction->IsInstanceLive(0))
            faction->CreateInstance(kNoInstanceHandle, 0);
        SetTribeFoundingEnabled(true);

        people = CreateNode(CName(u"Entity:Human:Alive"), CName(u"People"), m_Folder).As<CEntity>();
        people->CountLimitProperty().Set(members);
        people->SetState(kStateEnabled);
        traits.SetOwner(people);
        people->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t p = 0; p < members; ++p)
        {
            const uint16_t id = people->CreateInstance(kNoInstanceHandle, 0);
            traits.SetValue(id, unrest, StepsUnrest(p), kNoInstanceHandle);
            traits.SetValue(id, angryWork, StepsAngryWork(p), kNoInstanceHandle);
            traits.SetValue(id, angryNutrition, StepsAngryNutrition(p), kNoInstanceHandle);
            for (size_t k = 0; k < others.size(); ++k)
                traits.SetValue(id, others[k], 0.5f, kNoInstanceHandle);
            handles.push_back(people->GetInstanceHandle(id));
        }
    }
    ~CStepsWorld()
    {
        traits.SetOwner(nullptr);
        DeleteNode(m_Folder);
        ClearEntityTypeTable();
    }

    CEntityTrait* Definition(const char16_t* type, const char16_t* name)
    {
        const std::u16string category = std::u16string(type) == u"Entity:Thought" ? u"Thought" : u"Trait";
        const std::u16string folder = u"Tarvion/Entity/StepsBench/" + category + u"/List/" + name;
        CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), GetRootNode());
        const std::u16string path = folder + u"/Entity";
        auto* trait = CreateNodeAtPath(CName(type), CName(path.c_str()), GetRootNode()).As<CEntityTrait>();
        trait->SetState(kStateEnabled);
        return trait;
    }

    CEntityFaction* faction = nullptr;
    CEntity* people = nullptr;
    CComponentTrait traits;
    CEntityTrait* unrest = nullptr;
    CEntityTrait* angryWork = nullptr;
    CEntityTrait* angryNutrition = nullptr;
    std::vector<CEntityTrait*> others;
    std::vector<uint32_t> handles;

private:
    CHandle m_Folder;
};

void BM_FactionStepsHour(benchmark::State& state)
{
    CStepsWorld world(static_cast<uint32_t>(state.range(0)));
    if (FindPlayerFaction() != world.faction)
    {
        state.SkipWithError("the faction is not the player's");
        return;
    }
    if (FindTrait(CName(u"Unrest"), CName(u"Trait")) != world.unrest ||
        FindTrait(CName(u"AngryWork"), CName(u"Thought")) != world.angryWork)
    {
        state.SkipWithError("the definitions are not found by name");
        return;
    }
    for (auto _ : state)
    {
        // The component hands the steps a copy of its members.
        const std::vector<uint32_t> members = world.handles;
        RunFactionHourlySteps(*world.faction, members, 0, 0);
    }
    benchmark::DoNotOptimize(GetTraitValue(world.faction, 0, FindTrait(CName(u"FactionWork"), CName(u"Trait"))));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FactionStepsHour)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// The yardstick: rows of {handle, key, value} per member laid end to end, sorted by handle,
/// walked once for the three handles read; the same buckets, counts and values, written to a small array of results.
void BM_FlatFactionStepsHour(benchmark::State& state)
{
    const size_t members = static_cast<size_t>(state.range(0));
    // The same entries as the trait rows hold: the trait, the key and the value.
    struct CEntry
    {
        uint32_t handle;
        uint32_t key;
        float value;
    };
    constexpr uint32_t kUnrest = 3, kWork = 5, kNutrition = 6;
    // The rows one after the other, each found through its start (rows may differ in length).
    std::vector<CEntry> rows(members * kStepsEntries);
    std::vector<uint32_t> starts(members + 1);
    std::vector<uint8_t> dead(members, 0);
    for (size_t p = 0; p < members; ++p)
    {
        starts[p] = static_cast<uint32_t>(p * kStepsEntries);
        for (uint32_t k = 0; k < kStepsEntries; ++k)
        {
            const float value = k == kUnrest      ? StepsUnrest(p)
                                : k == kWork      ? StepsAngryWork(p)
                                : k == kNutrition ? StepsAngryNutrition(p)
                                                  : 0.5f;
            rows[p * kStepsEntries + k] = CEntry{k, 0xFFFFFFFFu, value};
        }
    }
    starts[members] = static_cast<uint32_t>(members * kStepsEntries);
    benchmark::DoNotOptimize(starts.data());
    std::array<float, 6> out{};
    const float t = 0.25f;
    for (auto _ : state)
    {
        const std::vector<uint8_t> copy = dead;
        std::array<uint32_t, 4> b{0, 0, 0, 0};
        uint32_t work = 0, hungry = 0;
        for (size_t p = 0; p < members; ++p)
        {
            if (copy[p])
                continue;
            float u = 0.0f, w = 0.0f, n = 0.0f;
            const CEntry* row = &rows[starts[p]];
            const uint32_t length = starts[p + 1] - starts[p];
            for (uint32_t k = 0; k < length; ++k)
            {
                if (row[k].handle == kUnrest)
                    u = row[k].value;
                else if (row[k].handle == kWork)
                    w = row[k].value;
                else if (row[k].handle == kNutrition)
                    n = row[k].value;
            }
            for (uint32_t i = 0; i < 4; ++i)
                if (u <= t + static_cast<float>(i) * (1.0f - t) * 0.25f)
                {
                    ++b[i];
                    break;
                }
            work += w > t + 0.1f ? 1u : 0u;
            hungry += n > t ? 1u : 0u;
        }
        const uint32_t m = static_cast<uint32_t>(members);
        const CFactionMood mood = ComputeFactionMood(b, m);
        out[0] = mood.happy.value_or(-1.0f);
        out[1] = mood.unrest.value_or(-1.0f);
        // No houses.
        out[2] = ComputeHousingValue(0, m, true).value_or(-1.0f);
        out[3] = ComputeShareValue(work, m).value_or(-1.0f);
        out[4] = ComputeFoodValue(0.0f, m).value_or(-1.0f);
        out[5] = ComputeShareValue(hungry, m).value_or(-1.0f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlatFactionStepsHour)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
QOR_BENCH_PAIR("Faction steps, a game hour of 1,000 members", "BM_FactionStepsHour/1000",
               "BM_FlatFactionStepsHour/1000", 2.0);
QOR_BENCH_PAIR("Faction steps, a game hour of 10,000 members", "BM_FactionStepsHour/10000",
               "BM_FlatFactionStepsHour/10000", 2.0);
} // namespace
