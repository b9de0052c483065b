// 1,000 crafters' work steps against a plain loop of the step formula: each crafter, at work at a
// craft place, adds (T + 1) x S x k / work (k = 1/60 without knowledge) times (Speed + 1) to its
// job's progress, never past 1. The crafters are one entity with a load and a Skill, their jobs
// one craft job entity, the places one entity with the craft service; no map, tool, stamina or
// requirement takes part, so that the step is the arithmetic and the lookups it needs.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Craft.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/ServiceCraft.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/Crafting.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
/// A unit takes this much work: thousands of steps, so that no job finishes between resets.
constexpr float kCraftBenchWork = 1000.0f;
/// Every crafter's Skill.
constexpr float kCraftBenchSkill = 1.25f;
/// The places, each taking up to 255 crafters.
constexpr uint32_t kCraftBenchPlaces = 8;
/// The progress is set back after this many measured rounds.
constexpr uint32_t kCraftBenchRoundsPerReset = 256;

/// Crafters: a load and a Skill.
class CCraftBenchPeople final : public CEntity
{
public:
    explicit CCraftBenchPeople(const char16_t* name) : CEntity(name, 16) {}
    CComponentStorageSelection load;
    CComponentAttribute skill{u"Skill", kComponentKindSkill};
};

/// Workshops: the craft service.
class CCraftBenchPlaces final : public CEntity
{
public:
    explicit CCraftBenchPlaces(const char16_t* name) : CEntity(name, 16) {}
    CComponentService craft{u"Craft", kComponentKindServiceCraft};
};

// Holds the whole scene both benchmarks start from. Crafter i has a job and a behavior instance of
// its own and shares one of the eight places, while all jobs aim at the same product. The
// constructor builds it in full, Reset() sets only the jobs' progress back, and the destructor
// takes the nodes and the type table down again, so that the next benchmark can register and build
// anew.
class CCraftWorld
{
public:
    // The ids handed out per instance are 16 bits wide, so count has to stay within that range;
    // the benchmarks pass 1000.
    explicit CCraftWorld(uint32_t count)
    {
        // Make() asks for nodes by these type names, so the registrations come before the first
        // node.
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CCraftBenchPeople>, true);
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CCraftBenchPlaces>, true);
        RegisterNodeType(u"Entity:Task:Craft", u"", &CreateKeptNode<CEntityTaskCraft>, true);
        RegisterNodeType(u"Entity:Behavior:Craft", u"", &CreateBehaviorNode<CEntityBehaviorCraft>, true);
        m_Log = Make(u"Entity:Resource", u"Log");
        m_Spear = Make(u"Entity:Resource", u"Spear");
        spear = m_Spear.As<CEntityResource>();
        // The craft and recipe components are members of this world, not of the resource's class;
        // setting the owner is what ties them to the spear.
        m_Craft.SetOwner(spear);
        m_Recipe.SetOwner(spear);
        const std::u16string log = m_Log.As<CNode>()->GetPathText();
        // The array points into the string above, which therefore has to live until SetLinkTexts
        // has been called.
        const char16_t* links[] = {log.c_str()};
        m_Recipe.ResourceProperty().SetLinkTexts(links, 1);
        // One count for the one link: a spear takes 1 Log.
        m_Recipe.CountProperty().Set(std::vector<float>{1.0f});
        m_Craft.WorkProperty().Set(kCraftBenchWork);

        m_People = Make(u"Entity:Human:Alive", u"People", count);
        people = m_People.As<CCraftBenchPeople>();
        people->load.SetOwner(people);
        people->skill.SetOwner(people);
        people->load.StorageWeightProperty().Set(20.0f);
        people->skill.ScaleProperty().Set(kCraftBenchSkill);
        m_Places = Make(u"Entity:Object", u"Places", kCraftBenchPlaces);
        places = m_Places.As<CCraftBenchPlaces>();
        places->craft.SetOwner(places);
        m_Jobs = Make(u"Entity:Task:Craft", u"Jobs", count);
        jobs = m_Jobs.As<CEntityTaskCraft>();
        m_Behaviors = Make(u"Entity:Behavior:Craft", u"Crafting", count);
        crafting = m_Behaviors.As<CEntityBehaviorCraft>();
        BroadcastEntityEvent(kGameMessageCreate, nullptr);

        for (uint32_t i = 0; i < kCraftBenchPlaces; ++i)
            places->CreateInstance(kNoInstanceHandle, 0);
        // No spear instance is created here, so the handle is taken with kNoInstanceId and stands
        // for the resource as a whole. Every job gets this same key.
        const uint32_t key = spear->GetInstanceHandle(kNoInstanceId);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint16_t person = people->CreateInstance(kNoInstanceHandle, 0);
            const uint16_t job = jobs->CreateInstance(kNoInstanceHandle, 0);
            jobs->SetTarget(job, key);
            // The behavior instance is created with its crafter's handle; the job and the place
            // are then set on it before its step state is enabled.
            const uint16_t id = crafting->CreateInstance(people->GetInstanceHandle(person), 0);
            crafting->SetJob(id, jobs->GetInstanceHandle(job));
            // Uses i % 8 directly as an instance id, which relies on the fresh places entity
            // numbering its instances from 0. With 1000 crafters each place gets 125, below its
            // limit of 255.
            crafting->SetService(id, places->GetInstanceHandle(static_cast<uint16_t>(i % kCraftBenchPlaces)));
            crafting->SetStepState(id, kBehaviorStepEnabled);
            actors.push_back({id, person});
            skills.push_back(kCraftBenchSkill);
        }
    }
    // Components are detached while the entities they point to still exist. The nodes then go
    // roughly in reverse order of creation, behaviors and jobs before the people, places and
    // resources they refer to, and the type table is cleared last.
    ~CCraftWorld()
    {
        people->skill.SetOwner(nullptr);
        people->load.SetOwner(nullptr);
        places->craft.SetOwner(nullptr);
        m_Recipe.SetOwner(nullptr);
        m_Craft.SetOwner(nullptr);
        for (CHandle* node : {&m_Behaviors, &m_Jobs, &m_Places, &m_People, &m_Spear, &m_Log})
            DeleteNode(*node);
        ClearEntityTypeTable();
    }

    void Reset()
    {
        for (uint16_t job : jobs->GetUsedIds())
            jobs->SetProgress(job, 0.0f);
    }

    // The two ids one Update call needs, stored together so that the measured loop does no
    // searching for them.
    struct CActorRow
    {
        uint16_t behavior;
        uint16_t person;
    };
    std::vector<CActorRow> actors;
    // In the same order as actors, so that index i means the same crafter in the plain loop.
    std::vector<float> skills;
    CCraftBenchPeople* people = nullptr;
    CCraftBenchPlaces* places = nullptr;
    CEntityTaskCraft* jobs = nullptr;
    CEntityBehaviorCraft* crafting = nullptr;
    CEntityResource* spear = nullptr;

private:
    // Creates a node under the bench's own path and enables it. A count of 0 leaves the entity's
    // count limit as it is, which the two resources use.
    static CHandle Make(const char16_t* type, const std::u16string& name, uint32_t count = 0)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName((u"Tarvion/Entity/CraftBench/" + name).c_str()), GetRootNode());
        auto* entity = node.As<CEntity>();
        entity->SetState(kStateEnabled);
        if (count != 0)
            entity->CountLimitProperty().Set(count);
        return node;
    }

    CComponentCraft m_Craft;
    CComponentConstitution m_Recipe;
    CHandle m_Log;
    CHandle m_Spear;
    CHandle m_People;
    CHandle m_Places;
    CHandle m_Jobs;
    CHandle m_Behaviors;
};

void BM_CraftWorkSteps(benchmark::State& state)
{
    CCraftWorld world(static_cast<uint32_t>(state.range(0)));
    uint32_t rounds = 0;
    for (auto _ : state)
    {
        for (const CCraftWorld::CActorRow& row : world.actors)
            benchmark::DoNotOptimize(world.crafting->Update(row.behavior, world.people, row.person));
        // The reset runs inside the measured time, once in 256 rounds; the plain loop pays for its
        // own in the same way.
        if (++rounds % kCraftBenchRoundsPerReset == 0)
            world.Reset();
    }
    // Looks at the first job only. When the round count is a multiple of 256 the progress has just
    // been set to 0, so a zero proves nothing then and the check is passed over.
    if (!(world.jobs->GetProgress(world.jobs->GetUsedIds().front()) > 0.0f) && rounds % kCraftBenchRoundsPerReset != 0)
        state.SkipWithError("no crafter worked");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CraftWorkSteps)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PlainCraftWorkSteps(benchmark::State& state)
{
    // Built only for the number of crafters and their skills, so that both loops start from the
    // same input.
    CCraftWorld world(static_cast<uint32_t>(state.range(0)));
    std::vector<float> progress(world.actors.size(), 0.0f);
    const std::vector<float> skills = world.skills;
    // Speed 0: a step is the rate once.
    const float speed = 1.0f;
    const float tool = 0.0f;
    uint32_t rounds = 0;
    for (auto _ : state)
    {
        for (size_t at = 0; at < progress.size(); ++at)
        {
            // With these constants a step adds 1 x 1.25 / 60 / 1000, about 0.0000208. A job would
            // need 48,000 steps to finish; 256 rounds bring it to about 0.0053, so the cap at 1 is
            // computed but never reached.
            const float rate = (tool + 1.0f) * skills[at] * (1.0f / 60.0f) / kCraftBenchWork;
            progress[at] = std::min(progress[at] + speed * rate, 1.0f);
        }
        benchmark::DoNotOptimize(progress.data());
        if (++rounds % kCraftBenchRoundsPerReset == 0)
            std::fill(progress.begin(), progress.end(), 0.0f);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainCraftWorkSteps)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The names have to match the registered ones, including the "/1000" that Arg(1000) appends.
QOR_BENCH_PAIR("1,000 crafters' work steps", "BM_CraftWorkSteps/1000", "BM_PlainCraftWorkSteps/1000", 4.0);
} // namespace
