// The hunters' choice of prey against a plain loop over arrays doing the same arithmetic: four
// hunters each rate every animal of a herd of 1,000 and of 10,000 by the hunt service's prey
// score and keep the best. A quarter of the herd are males, a quarter females, a quarter pregnant
// females, and their ages run through baby, young, adult and old; one hunter in four is too unfit
// to hunt. The herd and the hunters have no map, so that the figures measure the scoring and not
// placement; the yardstick reads each animal's service base score once, as it reads the ages.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ServiceHunt.h"
#include "game/sim/world/Global.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Builds a small node world with a herd and four hunters, then times the hunt component's GetScore
// for each hunter and animal against a flat loop with the same formula. Each benchmark function
// makes its own CHuntBenchWorld, whose destructor removes the nodes, the calendar source and the
// entity type table again. BM_PlainHuntPreyChoice takes its input from FlattenHerd and
// FlattenHunters, which read such a world once before the clock starts. The formula is written out
// by hand there, so a change to the service's score has to be repeated in it.
constexpr uint32_t kHuntBenchHunters = 4;
constexpr F32X3 kHuntBenchStages{1.0f, 2.0f, 8.0f};
// One age for each stage set by kHuntBenchStages: 0.5 is below 1, 1.5 below 2, 4 below 8, and 9
// past the last limit.
constexpr float kHuntBenchYears[4] = {0.5f, 1.5f, 4.0f, 9.0f};
constexpr float kHuntBenchDayFraction = 0.3f;
constexpr float kHuntBenchFitness[kHuntBenchHunters] = {1.0f, 0.9f, 0.8f, 0.5f};

bool ReadHuntBenchCalendar(CGameCalendar& calendar)
{
    // The yardstick puts the same constant into its factor 1 - 0.3 = 0.7, so both sides score at
    // the same time of day.
    calendar.dayFraction = kHuntBenchDayFraction;
    return true;
}

/// The herd: age, traits and the hunt service.
class CHuntBenchHerd final : public CEntity
{
public:
    explicit CHuntBenchHerd(const char16_t* name) : CEntity(name, 16) {}
    CComponentAge age;
    CComponentTrait traits;
    CComponentServiceHunt hunt;
};

/// The hunters: age, traits, fitness and skill.
class CHuntBenchPeople final : public CEntity
{
public:
    explicit CHuntBenchPeople(const char16_t* name) : CEntity(name, 16) {}
    CComponentAge age;
    CComponentTrait traits;
    CComponentFitness fitness;
    CComponentSkill skill;
};

/// What the yardstick holds per animal and per hunter.
struct CHuntBenchAnimal
{
    float years;
    float base;
    bool female;
    bool pregnant;
};
struct CHuntBenchHunter
{
    float years;
    float fitness;
    float skill;
    bool pregnant;
    bool baby;
};

/// Sets the age level so that the effective age is the given number of years.
void SetHuntBenchYears(CComponentAge& age, uint16_t id, float years)
{
    // Reads the age at level 1 and scales from it, which holds as long as age is proportional to
    // level. If level 1 read 20 years, 4 years would need level 0.2. A reading of 0 leaves the
    // level at 0 instead of dividing by zero.
    age.SetAgeLevel(id, 1.0f);
    const float full = age.GetAgeOf(id);
    age.SetAgeLevel(id, full > 0.0f ? years / full : 0.0f);
}

/// Sets the level so that the effective value is the given one.
void SetHuntBenchEffective(CComponentAttributeLevel& attribute, uint16_t id, float value)
{
    // AddLevel takes a change and not a level, so the current level is subtracted each time. From
    // 0.6 it adds 0.4 to reach 1; if the effective value then reads 1, a target of 0.8 adds 0.8 -
    // 1 = -0.2.
    attribute.AddLevel(id, 1.0f - attribute.GetLevel(id));
    const float full = attribute.GetEffectiveValue(id);
    attribute.AddLevel(id, (full > 0.0f ? value / full : 0.0f) - attribute.GetLevel(id));
}

class CHuntBenchWorld
{
public:
    explicit CHuntBenchWorld(uint32_t count)
    {
        // Types are registered before the first node, since CreateNodeAtPath makes nodes by type
        // name.
        RegisterEngineNodeTypes();
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CHuntBenchHerd>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CHuntBenchPeople>, true);
        SetGameCalendarSource(&ReadHuntBenchCalendar);
        m_Nodes.push_back(CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), GetRootNode()));
        for (const char16_t* name : {u"Female", u"Pregnant", u"Baby"})
        {
            // The trait's name belongs to the Group:File, and the trait entity is its child called
            // Entity, so the group is made and stored first.
            const std::u16string path = std::u16string(u"Tarvion/Entity/Trait/List/") + name;
            m_Nodes.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(path.c_str()), GetRootNode()));
            CHandle trait = CreateNodeAtPath(CName(u"Entity:Trait"), CName((path + u"/Entity").c_str()), GetRootNode());
            if (auto* entity = trait.As<CEntity>())
            {
                // Each trait is enabled and gets its create message before FindTrait looks it up
                // by name.
                entity->SetState(kStateEnabled);
                entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
            }
            m_Nodes.push_back(trait);
        }
        m_Female = FindTrait(CName(u"Female"), CName(u"Trait"));
        m_Pregnant = FindTrait(CName(u"Pregnant"), CName(u"Trait"));

        m_Herd = CreateNodeAtPath(CName(u"Entity:Animal:Wild"), CName(u"Tarvion/Entity/HuntBench/Deer"), GetRootNode());
        herd = m_Herd.As<CHuntBenchHerd>();
        herd->SetState(kStateEnabled);
        // Count limit, owners and age stages are all set before the create message, and the
        // instances are made after it.
        herd->CountLimitProperty().Set(count);
        for (CComponent* component : std::initializer_list<CComponent*>{&herd->age, &herd->traits, &herd->hunt})
            component->SetOwner(herd);
        herd->age.AgeStageProperty().Set(kHuntBenchStages);
        herd->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t i = 0; i < count; ++i)
        {
            // A refused instance ends the filling; IsWhole then finds the herd too small.
            const uint16_t id = herd->CreateInstance(kNoInstanceHandle, 0);
            if (id == kNoInstanceId)
                break;
            // Age changes every four ids and the traits follow id % 4, so 16 ids in a row hold
            // each age with each remainder. Id 7 gets 1.5 years from entry 1 and, with remainder
            // 3, both Female and Pregnant. Remainders 1 and 2 get Female alone, and 0 gets no
            // trait.
            SetHuntBenchYears(herd->age, id, kHuntBenchYears[(id / 4) % 4]);
            if (id % 4 != 0)
                herd->traits.SetValue(id, m_Female, 1.0f, 0);
            if (id % 4 == 3)
                herd->traits.SetValue(id, m_Pregnant, 1.0f, 0);
        }

        m_People =
            CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"Tarvion/Entity/HuntBench/Hunter"), GetRootNode());
        people = m_People.As<CHuntBenchPeople>();
        people->SetState(kStateEnabled);
        people->CountLimitProperty().Set(kHuntBenchHunters);
        for (CComponent* component :
             std::initializer_list<CComponent*>{&people->age, &people->traits, &people->fitness, &people->skill})
            component->SetOwner(people);
        // The same limits stand again as people in BM_PlainHuntPreyChoice and must match. At 30
        // years the hunters are past the first two.
        people->age.AgeStageProperty().Set(F32X3{10.0f, 16.0f, 60.0f});
        people->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t i = 0; i < kHuntBenchHunters; ++i)
        {
            const uint16_t id = people->CreateInstance(kNoInstanceHandle, 0);
            if (id == kNoInstanceId)
                break;
            SetHuntBenchYears(people->age, id, 30.0f);
            // Fitness is looked up by id and not by i, so the four ids have to be 0 to 3.
            SetHuntBenchEffective(people->fitness, id, kHuntBenchFitness[id]);
            SetHuntBenchEffective(people->skill, id, 0.8f);
        }
    }
    ~CHuntBenchWorld()
    {
        // The components are members of the two entities, so they are detached from their owners
        // before the nodes that hold them are deleted.
        for (CComponent* component : std::initializer_list<CComponent*>{&herd->hunt, &herd->traits, &herd->age,
                                                                          &people->skill, &people->fitness,
                                                                          &people->traits, &people->age})
            component->SetOwner(nullptr);
        DeleteNode(m_People);
        DeleteNode(m_Herd);
        // Going backwards deletes each trait before the group above it, and the global entity
        // last.
        for (auto at = m_Nodes.rbegin(); at != m_Nodes.rend(); ++at)
            DeleteNode(*at);
        SetGameCalendarSource(nullptr);
        ClearEntityTypeTable();
    }

    std::vector<CHuntBenchAnimal> FlattenHerd()
    {
        std::vector<CHuntBenchAnimal> flat;
        // The qualified call runs the base class's GetScore instead of the hunt service's own,
        // because the yardstick computes the hunting factors itself. It is read for hunter 0
        // alone, so the base counts as equal for all four.
        for (uint16_t id : herd->GetUsedIds())
            flat.push_back({herd->age.GetAgeOf(id), herd->hunt.CComponentService::GetScore(id, *people, 0),
                            HasTrait(herd, id, m_Female), HasTrait(herd, id, m_Pregnant)});
        return flat;
    }
    std::vector<CHuntBenchHunter> FlattenHunters()
    {
        std::vector<CHuntBenchHunter> flat;
        // The last two flags, pregnant and baby, are false because the constructor sets no traits
        // on the hunters.
        for (uint16_t id : people->GetUsedIds())
            flat.push_back({people->age.GetAgeOf(id), people->fitness.GetEffectiveValue(id),
                            people->skill.GetEffectiveValue(id), false, false});
        return flat;
    }
    /// Whether the herd and the hunters are whole and the traits found.
    bool IsWhole(uint32_t count) const
    {
        return herd->GetInstanceCount() == count && people->GetInstanceCount() == kHuntBenchHunters &&
               m_Female != nullptr && m_Pregnant != nullptr;
    }

    CHuntBenchHerd* herd = nullptr;
    CHuntBenchPeople* people = nullptr;

private:
    std::vector<CHandle> m_Nodes;
    CHandle m_Herd;
    CHandle m_People;
    CEntityTrait* m_Female = nullptr;
    CEntityTrait* m_Pregnant = nullptr;
};

void BM_HuntPreyChoice(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    CHuntBenchWorld world(count);
    if (!world.IsWhole(count))
    {
        state.SkipWithError("the herd or the hunters were not made");
        return;
    }
    std::vector<uint16_t> ids(world.herd->GetUsedIds());
    std::vector<uint16_t> hunters(world.people->GetUsedIds());
    for (auto _ : state)
        for (uint16_t hunter : hunters)
        {
            // Starting from 0 with a strict comparison means that a score of 0 picks nothing and
            // that the first of equal scores wins. If no animal scores above 0, chosen stays
            // kNoInstanceId.
            float best = 0.0f;
            uint16_t chosen = kNoInstanceId;
            for (uint16_t id : ids)
                if (const float score = world.herd->hunt.GetScore(id, *world.people, hunter); score > best)
                {
                    best = score;
                    chosen = id;
                }
            benchmark::DoNotOptimize(chosen);
        }
    // Counts pairs of hunter and animal, so the rate can be compared between herd sizes and with
    // the yardstick.
    state.SetItemsProcessed(state.iterations() * count * kHuntBenchHunters);
}
BENCHMARK(BM_HuntPreyChoice)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PlainHuntPreyChoice(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    CHuntBenchWorld world(count);
    const std::vector<CHuntBenchAnimal> herd = world.FlattenHerd();
    const std::vector<CHuntBenchHunter> hunters = world.FlattenHunters();
    const F32X3 people{10.0f, 16.0f, 60.0f};
    for (auto _ : state)
        for (const CHuntBenchHunter& hunter : hunters)
        {
            float best = 0.0f;
            size_t chosen = herd.size();
            // None of this depends on the animal, so it is settled once per hunter. The negated
            // comparison also rejects a fitness that is not a number. For a rejected hunter the
            // herd is still walked, with scores of 0, and chosen stays herd.size().
            const bool out = hunter.years < people.x || hunter.years < people.y || hunter.pregnant || hunter.baby ||
                             !(hunter.fitness >= kHuntMinimumFitness);
            for (size_t at = 0; at < herd.size(); ++at)
            {
                const CHuntBenchAnimal& animal = herd[at];
                float score = 0.0f;
                if (!out)
                {
                    // A pregnant female weighs a twentieth of another female, 0.025 against 0.5,
                    // and a male four times the latter. The steps below cut young animals to a
                    // quarter and raise old ones by half; babies and adults keep d.
                    float d = animal.female ? (animal.pregnant ? 0.025f : 0.5f) : 2.0f;
                    if (animal.years >= kHuntBenchStages.x && animal.years < kHuntBenchStages.y)
                        d *= 0.25f;
                    else if (animal.years >= kHuntBenchStages.z)
                        d *= 1.5f;
                    // An old male has d = 2 * 1.5 = 3. With a base of 0, skill 0.8 and fitness 1,
                    // the score is 0.7 * 3 * 0.8 = 1.68.
                    score = (1.0f - kHuntBenchDayFraction) * d * (animal.base + hunter.skill * hunter.fitness);
                }
                if (score > best)
                {
                    best = score;
                    chosen = at;
                }
            }
            benchmark::DoNotOptimize(chosen);
        }
    state.SetItemsProcessed(state.iterations() * count * kHuntBenchHunters);
}
BENCHMARK(BM_PlainHuntPreyChoice)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// These benchmarks do not ask for real time, so their names are just function and argument.
QOR_BENCH_PAIR("Prey choice of 4 hunters over 1,000 animals", "BM_HuntPreyChoice/1000", "BM_PlainHuntPreyChoice/1000",
               4.0);
QOR_BENCH_PAIR("Prey choice of 4 hunters over 10,000 animals", "BM_HuntPreyChoice/10000",
               "BM_PlainHuntPreyChoice/10000", 4.0);
} // namespace
