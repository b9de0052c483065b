// Knowledge: a game day of the daily sweep that moves the shown values of 10,000 people (three
// known definitions each) towards their values, driven by the day and its 1,440 minute events,
// against a plain loop over flat arrays doing the same arithmetic; and the announcement check over
// 500 definitions with requirements (each needing one of three knowledge definitions at a
// threshold) for the player's people, against a plain loop that compares the people's values with
// the thresholds and looks each definition up in the sorted snapshot.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Both sides of each pair count with this constant, so 10,000 people give 30,000 items a day.
// Raising it also needs new entries in the values array of BM_FlatAnnounceAvailabilityChanges,
// where a missing entry would silently become 0.0f.
constexpr uint32_t kKnowledgeBenchKnown = 3;

CNode* MakeKnowledgeBenchPeople(const char16_t* name)
{
    return new CEntity(name);
}

void RegisterKnowledgeBenchTypes()
{
    // Google Benchmark may call a benchmark function several times while it settles the iteration
    // count, and each call builds a new world. The flag keeps the type registration to once per
    // process.
    static bool registered = false;
    if (registered)
        return;
    RegisterBaseNodeTypes();
    RegisterNodeType(u"Entity:Human:Alive", u"", &MakeKnowledgeBenchPeople, true);
    RegisterNodeType(u"Entity:Object", u"", &MakeKnowledgeBenchPeople, true);
    RegisterNodeType(u"Entity:Knowledge", u"", &CreateNewNode<CEntityKnowledge>, true);
    RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
    registered = true;
}

/// Three knowledge definitions in a folder of their own.
class CKnowledgeBenchFolder
{
public:
    CKnowledgeBenchFolder()
    {
        RegisterKnowledgeBenchTypes();
        // The other nodes of these worlds are created under this folder, and it is the only node
        // the destructor deletes.
        folder = CreateNode(CName(u"Group"), CName(u"KnowledgeBench"), GetRootNode());
        for (uint32_t i = 0; i < kKnowledgeBenchKnown; ++i)
        {
            const std::u16string name = u"Knowledge" + std::u16string(1, static_cast<char16_t>(u'A' + i));
            CHandle node = CreateNode(CName(u"Entity:Knowledge"), CName(name.c_str()), folder);
            auto* knowledge = dynamic_cast<CEntityKnowledge*>(node.As<CNode>());
            knowledge->SetState(kStateEnabled);
            knowledges.push_back(knowledge);
        }
    }
    // Runs after the destructor body of a derived world, which has by then detached its components
    // from entities that still exist.
    ~CKnowledgeBenchFolder()
    {
        DeleteNode(folder);
        ClearEntityTypeTable();
    }

    CHandle folder;
    // Borrowed pointers into the nodes under the folder, not to be used once the folder is
    // deleted. The index is the k by which traits, requirements and the flat loops pick a
    // definition.
    std::vector<CEntityKnowledge*> knowledges;
};

/// People with traits and the knowledge component, each knowing the three definitions.
class CKnowledgeBenchPeople : public CKnowledgeBenchFolder
{
public:
    explicit CKnowledgeBenchPeople(uint32_t people)
    {
        m_People = CreateNode(CName(u"Entity:Human:Alive"), CName(u"People"), folder);
        entity = dynamic_cast<CEntity*>(m_People.As<CNode>());
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(people);
        // Both components get their owner before the create event is sent, and the count limit is
        // set before the first instance is made.
        traits.SetOwner(entity);
        knowledge.SetOwner(entity);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t i = 0; i < people; ++i)
        {
            // Instance ids are 16 bits wide, which bounds the number of people a benchmark
            // argument may ask for.
            const uint16_t id = entity->CreateInstance(kNoInstanceHandle, 0);
            // Person 250 gets 0.1 + 0.4 + 0.0001 * 50 = 0.505 for k = 2. The flat loop fills its
            // values with the same formula, so both sides move towards the same numbers.
            for (uint32_t k = 0; k < kKnowledgeBenchKnown; ++k)
                traits.SetValue(id, knowledges[k], 0.1f + 0.2f * float(k) + 0.0001f * float(i % 100),
                                kNoInstanceHandle);
        }
    }
    // The components are members of this class, so they are destroyed before the base destructor
    // deletes the entity's node. Detaching them here keeps the entity from holding pointers to
    // dead components in between.
    ~CKnowledgeBenchPeople()
    {
        knowledge.SetOwner(nullptr);
        traits.SetOwner(nullptr);
    }

    CEntity* entity = nullptr;
    CComponentTrait traits;
    CComponentKnowledge knowledge;

private:
    CHandle m_People;
};

void BM_KnowledgeSmoothingDay(benchmark::State& state)
{
    // The world is built once, outside the timing, and is not reset between iterations: each
    // simulated day continues from the shown values the previous one left.
    CKnowledgeBenchPeople world(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state)
    {
        // One iteration is one whole day: the day event first, then its 1,440 minutes, so work
        // spread over the minutes is timed in full.
        world.entity->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
        for (int minute = 0; minute < 1440; ++minute)
            world.entity->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    }
    benchmark::DoNotOptimize(world.knowledge.GetShown(0).data());
    state.SetItemsProcessed(state.iterations() * state.range(0) * kKnowledgeBenchKnown);
}
BENCHMARK(BM_KnowledgeSmoothingDay)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// The yardstick: per person three {handle, shown} slots beside rows of {handle, value}, matched
/// by handle and moved by 8.4 % of the gap.
void BM_FlatKnowledgeSmoothingDay(benchmark::State& state)
{
    const size_t people = static_cast<size_t>(state.range(0));
    std::vector<uint32_t> known(people * kKnowledgeBenchKnown), rowHandles(people * kKnowledgeBenchKnown);
    std::vector<float> shown(people * kKnowledgeBenchKnown, 0.0f), values(people * kKnowledgeBenchKnown);
    for (size_t p = 0; p < people; ++p)
        for (uint32_t k = 0; k < kKnowledgeBenchKnown; ++k)
        {
            known[p * kKnowledgeBenchKnown + k] = k;
            rowHandles[p * kKnowledgeBenchKnown + k] = k;
            values[p * kKnowledgeBenchKnown + k] = 0.1f + 0.2f * float(k) + 0.0001f * float(p % 100);
        }
    for (auto _ : state)
    {
        for (size_t p = 0; p < people; ++p)
        {
            const size_t base = p * kKnowledgeBenchKnown;
            // The column only moves forward, which works because both handle lists ascend within a
            // person. For i = 1 it steps from 0 to 1, finds handle 1 and takes values[base + 1].
            size_t column = 0;
            for (uint32_t i = 0; i < kKnowledgeBenchKnown; ++i)
            {
                while (column < kKnowledgeBenchKnown && rowHandles[base + column] < known[base + i])
                    ++column;
                // A known handle without a row counts as value 0, so its shown value would fade
                // towards zero. The data here has a row for each handle.
                const float value = column < kKnowledgeBenchKnown && rowHandles[base + column] == known[base + i]
                                        ? values[base + column]
                                        : 0.0f;
                // With the 8.4 % step, a value of 0.3 takes shown from 0 to 0.0252 on the first
                // day and to about 0.0483 on the second.
                shown[base + i] += (value - shown[base + i]) * kKnowledgeShownDailyStep;
            }
        }
        // Makes the compiler treat the stored shown values as read after each day, so it cannot
        // drop or merge the writes of separate iterations.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(shown.data());
    state.SetItemsProcessed(state.iterations() * state.range(0) * kKnowledgeBenchKnown);
}
BENCHMARK(BM_FlatKnowledgeSmoothingDay)->Arg(10000)->Unit(benchmark::kMicrosecond);
// The strings must match the registered names including the argument suffix, so changing
// Arg(10000) means changing them too.
QOR_BENCH_PAIR("Knowledge smoothing, a day of 10,000 people", "BM_KnowledgeSmoothingDay/10000",
               "BM_FlatKnowledgeSmoothingDay/10000", 2.0);

/// The player's people and 500 definitions, definition i needing knowledge i mod 3 at a threshold
/// that half of them reach.
class CKnowledgeBenchAnnounce : public CKnowledgeBenchFolder
{
public:
    explicit CKnowledgeBenchAnnounce(uint32_t definitions)
    {
        CHandle node = CreateNode(CName(u"Entity:Faction"), CName(u"Faction"), folder);
        faction = dynamic_cast<CEntityFaction*>(node.As<CNode>());
        faction->CountLimitProperty().Set(4);
        faction->SetState(kStateEnabled);
        faction->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        // The value 0.5 lies between the two thresholds used below, so a definition's parity alone
        // decides whether it is available.
        for (uint32_t k = 0; k < kKnowledgeBenchKnown; ++k)
            SetTraitValue(faction, 0, knowledges[k], 0.5f, kNoInstanceHandle);
        for (uint32_t i = 0; i < definitions; ++i)
        {
            const std::string digits = std::to_string(i);
            const std::u16string name = u"Definition" + std::u16string(digits.begin(), digits.end());
            CHandle made = CreateNode(CName(u"Entity:Object"), CName(name.c_str()), folder);
            auto* definition = dynamic_cast<CEntity*>(made.As<CNode>());
            definition->SetState(kStateEnabled);
            auto requirement = std::make_unique<CComponentRequirement>();
            // Definition 4 needs knowledge 1 at 0.25 and is met by 0.5, while definition 5 needs
            // knowledge 2 at 0.75 and is not. The pattern repeats every six definitions, so each
            // knowledge is asked for at both thresholds.
            requirement->AddRequired(knowledges[i % kKnowledgeBenchKnown], i % 2 == 0 ? 0.25f : 0.75f);
            requirement->SetOwner(definition);
            // Held through unique_ptr so that a component already attached to its definition keeps
            // its address when the vector grows.
            requirements.push_back(std::move(requirement));
        }
    }
    // Detaches the requirements while their definitions still exist, since the base class deletes
    // the folder only afterwards.
    ~CKnowledgeBenchAnnounce()
    {
        for (auto& requirement : requirements)
            requirement->SetOwner(nullptr);
    }

    CEntityFaction* faction = nullptr;
    std::vector<std::unique_ptr<CComponentRequirement>> requirements;
};

void BM_AnnounceAvailabilityChanges(benchmark::State& state)
{
    CKnowledgeBenchAnnounce world(static_cast<uint32_t>(state.range(0)));
    std::vector<uint32_t> available;
    SnapshotAvailableDefinitions(*world.faction, 0, available);
    // Even indices pass, so the check holds for an even count only: 500 gives 250, but 5 would
    // give 3 against 5 / 2 = 2. After SkipWithError the timed loop does not run.
    if (available.size() != static_cast<size_t>(state.range(0)) / 2)
        state.SkipWithError("the snapshot does not hold half the definitions");
    // The snapshot was taken outside the timing and the benchmark changes no trait value, so this
    // times the check when nothing has become available or been lost.
    for (auto _ : state)
        benchmark::DoNotOptimize(AnnounceAvailabilityChanges(*world.faction, 0, available));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnnounceAvailabilityChanges)->Arg(500)->Unit(benchmark::kMicrosecond);

/// The yardstick: per definition its knowledge index, threshold and handle; the people's value
/// compared with the threshold and the handle looked up in the sorted snapshot.
void BM_FlatAnnounceAvailabilityChanges(benchmark::State& state)
{
    const uint32_t definitions = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> knowledge(definitions), handles(definitions);
    std::vector<float> thresholds(definitions);
    const float values[kKnowledgeBenchKnown] = {0.5f, 0.5f, 0.5f};
    std::vector<uint32_t> available;
    for (uint32_t i = 0; i < definitions; ++i)
    {
        knowledge[i] = i % kKnowledgeBenchKnown;
        thresholds[i] = i % 2 == 0 ? 0.25f : 0.75f;
        // The handles grow with i, so the available list is filled in ascending order, as
        // binary_search requires.
        handles[i] = (i + 100) << 16 | 0xFFFFu;
        if (values[knowledge[i]] >= thresholds[i])
            available.push_back(handles[i]);
    }
    for (auto _ : state)
    {
        uint32_t changes = 0;
        for (uint32_t i = 0; i < definitions; ++i)
        {
            const bool was = std::binary_search(available.begin(), available.end(), handles[i]);
            const bool is = values[knowledge[i]] >= thresholds[i];
            // The snapshot came from the same comparison, so was and is agree for each definition
            // and changes stays 0. Definition 0 is true on both sides, definition 1 false on both.
            changes += was != is;
        }
        benchmark::DoNotOptimize(changes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlatAnnounceAvailabilityChanges)->Arg(500)->Unit(benchmark::kMicrosecond);
QOR_BENCH_PAIR("Knowledge announcements over 500 definitions", "BM_AnnounceAvailabilityChanges/500",
               "BM_FlatAnnounceAvailabilityChanges/500", ::qor_bench::kNoAim);
} // namespace
