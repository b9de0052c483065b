// Who may join a trading party, against a plain loop over arrays doing the same tests: one trade
// job of a party at home in the player's people is asked about each of 1,000 and of 10,000
// humans. A quarter are already in the party; the others stand in the people's camp. Their ages
// run through baby, young, adult and old, and every fifth carries one of "Baby", "Pregnant" or
// "Leader". The people have no map, so that the figures measure the tests and not placement.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/Expedition.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/service/Container.h"
#include "game/sim/work/Trade.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// One age in years for each stage under the limits 10, 16 and 60 set below: 1 is a baby, 12 young,
// 30 adult and 70 old. Changing either side without the other would shift the mix of stages both
// benchmarks see.
constexpr float kEligibleBenchYears[4] = {1.0f, 12.0f, 30.0f, 70.0f};

/// The humans: a place (inside a container), an age and traits.
class CEligibleBenchPeople final : public CEntity
{
public:
    explicit CEligibleBenchPeople(const char16_t* name) : CEntity(name, 16) {}
    CComponentLocationMove location;
    CComponentAge age;
    CComponentTrait traits;
};

/// The party: a place on the region map and the jobs it lists.
class CEligibleBenchParty final : public CEntity
{
public:
    explicit CEligibleBenchParty(const char16_t* name) : CEntity(name, 4) {}
    CComponentLocationMove location{kLocationKindRegion};
    CComponentTaskSet tasks;
    CComponentContainer contents;
};

/// What the yardstick holds per human.
struct CEligibleBenchHuman
{
    // Handle of what holds the human, the party or the people's camp; kNoInstanceHandle when
    // nothing does.
    uint32_t container;
    bool placed;
    // Counted from 0 for babies, so 2 is the adult stage the yardstick asks for.
    uint32_t stage;
    // True when the human carries at least one of the three traits in m_Barring.
    bool barred;
};

// Builds the people, the party and its trade job that both benchmarks read. The constructor
// returns early when a step fails and leaves the later members at their "none" values, so IsWhole
// tells whether the world can be measured.
class CEligibleBenchWorld
{
public:
    explicit CEligibleBenchWorld(uint32_t count)
    {
        RegisterEngineNodeTypes();
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        // Traits are looked up under the planet's tree.
        m_Nodes.push_back(CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), GetRootNode()));
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CEligibleBenchPeople>, true);
        RegisterNodeType(u"Entity:Work:Trade", u"", &CreateNewNode<CEligibleBenchParty>, true);
        RegisterNodeType(u"Entity:Task:Trade", u"", &CreateNewNode<CEntityTaskTrade>, true);
        for (const char16_t* name : {u"Baby", u"Pregnant", u"Leader"})
        {
            const std::u16string path = std::u16string(u"Tarvion/Entity/Trait/List/") + name;
            m_Nodes.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(path.c_str()), GetRootNode()));
            // The trait node sits below its own folder, is enabled and gets its create message
            // before FindTrait looks it up by name.
            CHandle trait = CreateNodeAtPath(CName(u"Entity:Trait"), CName((path + u"/Entity").c_str()), GetRootNode());
            if (auto* entity = trait.As<CEntity>())
            {
                entity->SetState(kStateEnabled);
                entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
            }
            m_Nodes.push_back(trait);
            // Pushed even when the lookup gives null, so the list keeps its three places and
            // IsWhole can find the gap. The order Baby, Pregnant, Leader is what the index in the
            // spawn loop picks from.
            m_Barring.push_back(FindTrait(CName(name), CName(u"Trait")));
        }

        m_Faction = Make(u"Entity:Faction", u"Tarvion/Entity/EligibleBench/Faction", 4);
        m_Party = Make(u"Entity:Work:Trade", u"Tarvion/Entity/EligibleBench/Party", 4);
        party = m_Party.As<CEligibleBenchParty>();
        for (CComponent* component : std::initializer_list<CComponent*>{&party->location, &party->tasks, &party->contents})
            component->SetOwner(party);
        // Make sent the create message before the components had an owner; it is sent again now
        // that all three are attached.
        party->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Tasks = Make(u"Entity:Task:Trade", u"Tarvion/Entity/EligibleBench/Task", 16);
        tasks = m_Tasks.As<CEntityTaskTrade>();

        // Not built through Make: the limit, the components' owner and the age limits have to be
        // in place before the one create message is sent.
        m_People = CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"Tarvion/Entity/EligibleBench/Human"),
                                    GetRootNode());
        people = m_People.As<CEligibleBenchPeople>();
        people->SetState(kStateEnabled);
        people->CountLimitProperty().Set(count);
        for (CComponent* component :
             std::initializer_list<CComponent*>{&people->location, &people->age, &people->traits})
            component->SetOwner(people);
        // Upper limits in years of the first three stages; whoever is past 60 is old.
        people->age.AgeStageProperty().Set(F32X3{10.0f, 16.0f, 60.0f});
        people->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);

        auto* faction = m_Faction.As<CEntityFaction>();
        // Instance 0 of the faction is the home that everybody is spawned into, so nothing further
        // can be made unless it is live.
        if (faction == nullptr || !faction->IsInstanceLive(0) || party == nullptr || tasks == nullptr)
            return;
        home = faction->GetInstanceHandle(0);
        // Made inside their containers: nobody here needs a map.
        partyRow = party->location.Spawn(home, kNoInstanceHandle);
        if (partyRow == kNoInstanceId)
            return;
        partyHandle = party->GetInstanceHandle(partyRow);
        // The job is made for the party's row, so the party must already be spawned.
        job = tasks->CreateFor(*party, partyRow, kNoInstanceHandle);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Every fourth human starts inside the party, 250 of 1,000; the rest share the
            // container the party itself is in.
            const uint16_t id = people->location.Spawn(i % 4 == 0 ? partyHandle : home, kNoInstanceHandle);
            if (id == kNoInstanceId)
                break;
            // Ages are set as a level, not in years. Level 1 is set first to read the full age,
            // and the wanted years are then divided by it: were the full age 80, 30 years would be
            // level 0.375. A full age of 0 gives level 0 and avoids the division.
            people->age.SetAgeLevel(id, 1.0f);
            const float full = people->age.GetAgeOf(id);
            // The age changes every four ids, not every id, so it does not run in step with the
            // quarter placed in the party: ids 0 to 3 are 1 year old, 4 to 7 are 12, and 16 starts
            // over.
            people->age.SetAgeLevel(id, full > 0.0f ? kEligibleBenchYears[(id / 4) % 4] / full : 0.0f);
            // Ids 1, 6 and 11 get Baby, Pregnant and Leader in turn, and 16 gets Baby again. Five
            // shares no factor with the four used for places and ages, so the traits spread over
            // all of them.
            if (id % 5 == 1)
                people->traits.SetValue(id, m_Barring[(id / 5) % 3], 1.0f, kNoInstanceHandle);
        }
    }
    ~CEligibleBenchWorld()
    {
        // The components live inside the entities, so they are detached while the nodes still
        // exist.
        for (CComponent* component : std::initializer_list<CComponent*>{&people->traits, &people->age,
                                                                          &people->location, &party->contents,
                                                                          &party->tasks, &party->location})
            component->SetOwner(nullptr);
        for (CHandle* node : {&m_People, &m_Tasks, &m_Party, &m_Faction})
            DeleteNode(*node);
        // Backwards, so each trait goes before the folder it sits in and the global node goes
        // last.
        for (auto at = m_Nodes.rbegin(); at != m_Nodes.rend(); ++at)
            DeleteNode(*at);
        // Each benchmark run builds a world of its own and registers its entities anew.
        ClearEntityTypeTable();
    }

    /// The humans as the yardstick reads them.
    std::vector<CEligibleBenchHuman> Flatten()
    {
        std::vector<CEligibleBenchHuman> flat;
        for (uint16_t id : people->GetUsedIds())
        {
            bool barred = false;
            for (CEntityTrait* trait : m_Barring)
                barred = barred || HasTrait(people, id, trait);
            // Looked up once, before timing starts, so the yardstick's loop pays for the tests
            // alone and not for reaching the data.
            flat.push_back({people->location.GetContainer(id), people->location.IsPlaced(id),
                            people->age.GetStage(id), barred});
        }
        return flat;
    }
    bool IsWhole(uint32_t count) const
    {
        // A party that failed to spawn shows up here through the job, which is then never made; a
        // spawn loop that broke off shows up as a count that is too small.
        return people != nullptr && people->GetInstanceCount() == count && job != kNoInstanceId &&
               home != kNoInstanceHandle && m_Barring.size() == 3 &&
               std::find(m_Barring.begin(), m_Barring.end(), nullptr) == m_Barring.end();
    }

    // These pointers only look into nodes held by the handles below; the destructor deletes the
    // nodes through those handles.
    CEligibleBenchPeople* people = nullptr;
    CEligibleBenchParty* party = nullptr;
    CEntityTaskTrade* tasks = nullptr;
    uint16_t partyRow = kNoInstanceId;
    uint32_t partyHandle = kNoInstanceHandle;
    uint32_t home = kNoInstanceHandle;
    uint16_t job = kNoInstanceId;

private:
    // Makes a node at the path, enables it and sets its instance limit before sending the create
    // message. If the node is missing or is no entity, the handle is returned as it is and callers
    // find out through As.
    CHandle Make(const char16_t* type, const char16_t* path, uint32_t limit)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), GetRootNode());
        if (auto* entity = node.As<CEntity>())
        {
            entity->SetState(kStateEnabled);
            entity->CountLimitProperty().Set(limit);
            entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        }
        return node;
    }

    std::vector<CHandle> m_Nodes;
    std::vector<CEntityTrait*> m_Barring;
    CHandle m_Faction;
    CHandle m_Party;
    CHandle m_Tasks;
    CHandle m_People;
};

void BM_MemberEligibleForTask(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    CEligibleBenchWorld world(count);
    if (!world.IsWhole(count))
    {
        const std::string what = "not made: people " + std::to_string(world.people != nullptr ? world.people->GetInstanceCount() : 0) +
                                 " job " + std::to_string(world.job) + " home " + std::to_string(world.home) + " party " +
                                 std::to_string(world.partyRow);
        state.SkipWithError(what.c_str());
        return;
    }
    // Copied out before timing, so the loop walks a plain vector of ids.
    const std::vector<uint16_t> ids(world.people->GetUsedIds());
    for (auto _ : state)
    {
        float eligible = 0.0f;
        // Summing the answers and handing the sum to DoNotOptimize keeps the calls from being
        // dropped as unused.
        for (uint16_t id : ids)
            eligible += IsMemberEligibleForTask(*world.tasks, world.job, *world.people, id);
        benchmark::DoNotOptimize(eligible);
    }
    // Counted in humans, so the rates at 1,000 and 10,000 can be compared directly.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_MemberEligibleForTask)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PlainMemberEligibleForTask(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    CEligibleBenchWorld world(count);
    const std::vector<CEligibleBenchHuman> humans = world.Flatten();
    const uint32_t group = world.partyHandle;
    // The party was spawned into home, so this is its container without a lookup in the loop.
    const uint32_t groupContainer = world.home;
    for (auto _ : state)
    {
        float eligible = 0.0f;
        for (const CEligibleBenchHuman& human : humans)
        {
            // Someone already in the party gets 1 with no test of age or traits. Others must share
            // the party's container, or be placed while the party is at home, and then be adult
            // and unbarred. In the camp, a 30-year-old with no trait gives 1, a 12-year-old (stage
            // 1) gives 0. Having no container never counts as sharing one.
            const bool inside = human.container == group;
            float answer = 1.0f;
            if (!inside && (human.container == kNoInstanceHandle || human.container != groupContainer) &&
                !(human.placed && groupContainer == world.home))
                answer = 0.0f;
            else if (!inside && (human.stage != 2 || human.barred))
                answer = 0.0f;
            eligible += answer;
        }
        benchmark::DoNotOptimize(eligible);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PlainMemberEligibleForTask)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The strings are the names the library gives the runs, function and argument joined by a slash,
// so they have to follow any change to the functions or their Arg values.
QOR_BENCH_PAIR("Party eligibility over 1,000 humans", "BM_MemberEligibleForTask/1000",
               "BM_PlainMemberEligibleForTask/1000", 2.0);
QOR_BENCH_PAIR("Party eligibility over 10,000 humans", "BM_MemberEligibleForTask/10000",
               "BM_PlainMemberEligibleForTask/10000", 2.0);
} // namespace
