// Building work against a plain loop over arrays doing the same arithmetic: 1,000 builders each
// add one update's work to a construction of their own. A builder's work is Skill x Fitness x k
// (k by how far the builder meets the construction's requirements: 2.25 when nothing is needed),
// no more than the builder carries and the stage still takes; the stage gains it and the load
// gives it up. The yardstick walks the same two stages of 10 per construction. Builders and
// constructions stand on no map.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Build.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
/// Two stages of 10 Log each; a builder carries up to 20 and starts each refill with 10.
constexpr float kBuildStage = 10.0f;
constexpr float kBuildLoad = 10.0f;
/// Where the constructions start again: a tenth of the way.
constexpr float kBuildStart = 0.1f;
/// A builder's Skill and Fitness, and the requirement factor when nothing is needed.
constexpr float kBuildSkill = 1.0f;
constexpr float kBuildFitness = 0.8f;
constexpr float kBuildFactor = 2.25f;
/// The stores start again after this many measured rounds, before any construction is complete.
constexpr uint32_t kBuildRoundsPerRefill = 4;

/// Builders: a load, Skill and Fitness.
class CBuildBenchBuilders final : public CEntity
{
public:
    explicit CBuildBenchBuilders(const char16_t* name) : CEntity(name, 16) {}
    CComponentStorageSelection load;
    CComponentAttribute skill{u"Skill", kComponentKindSkill};
    CComponentAttribute fitness{u"Fitness", kComponentKindFitness};
};

/// Constructions: stages and the requirements of their builders.
class CBuildBenchConstructions final : public CEntity
{
public:
    explicit CBuildBenchConstructions(const char16_t* name) : CEntity(name, 16) {}
    CComponentConstitution constitution;
    CComponentRequirement requirement;
};

/// What the yardstick holds per builder and construction.
struct CBuildPair
{
    float skill;
    float fitness;
    float carried;
    float progress;
};

class CBuildWorld
{
public:
    explicit CBuildWorld(uint32_t count)
    {
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CBuildBenchBuilders>, true);
        RegisterNodeType(u"Entity:Construction:Structure", u"", &CreateNewNode<CBuildBenchConstructions>, true);
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        RegisterNodeType(u"Entity:Behavior:Build", u"", &CreateBehaviorNode<CEntityBehaviorBuild>, true);
        m_Log = CreateNodeAtPath(CName(u"Entity:Resource"), CName(u"Tarvion/Entity/BuildBench/Log"), GetRootNode());
        log = m_Log.As<CEntityResource>();
        log->SetState(kStateEnabled);
        log->WeightProperty().Set(1.0f);
        m_Behavior =
            CreateNodeAtPath(CName(u"Entity:Behavior:Build"), CName(u"Tarvion/Entity/BuildBench/Build"), GetRootNode());
        behavior = m_Behavior.As<CEntityBehaviorBuild>();

        m_Builders =
            CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"Tarvion/Entity/BuildBench/Builders"), GetRootNode());
        builders = m_Builders.As<CBuildBenchBuilders>();
        builders->SetState(kStateEnabled);
        builders->CountLimitProperty().Set(count);
        for (CComponent* component : Components(*builders))
            component->SetOwner(builders);
        builders->load.StorageWeightProperty().Set(2.0f * kBuildLoad);
        builders->skill.ScaleProperty().Set(kBuildSkill);
        builders->fitness.ScaleProperty().Set(kBuildFitness);

        m_Constructions = CreateNodeAtPath(CName(u"Entity:Construction:Structure"),
                                           CName(u"Tarvion/Entity/BuildBench/Constructions"), GetRootNode());
        constructions = m_Constructions.As<CBuildBenchConstructions>();
        constructions->SetState(kStateEnabled);
        constructions->CountLimitProperty().Set(count);
        constructions->constitution.SetOwner(constructions);
        constructions->requirement.SetOwner(constructions);
        const std::u16string path = log->GetPathText();
        const char16_t* links[] = {path.c_str(), path.c_str()};
        constructions->constitution.ResourceProperty().SetLinkTexts(links, 2);
        constructions->constitution.CountProperty().Set(std::vector<float>{kBuildStage, kBuildStage});

        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        for (uint32_t i = 0; i < count; ++i)
        {
            builders->CreateInstance(kNoInstanceHandle, 0);
            constructions->CreateInstance(kNoInstanceHandle, 0);
        }
        Refill();
    }
    ~CBuildWorld()
    {
        constructions->requirement.SetOwner(nullptr);
        constructions->constitution.SetOwner(nullptr);
        for (CComponent* component : Components(*builders))
            component->SetOwner(nullptr);
        DeleteNode(m_Constructions);
        DeleteNode(m_Builders);
        DeleteNode(m_Behavior);
        DeleteNode(m_Log);
        ClearEntityTypeTable();
    }

    /// Loads of 10 Log; constructions a tenth built.
    void Refill()
    {
        for (uint16_t id : builders->GetUsedIds())
        {
            builders->load.DecreaseAmount(id, builders->load.GetAmount(id));
            builders->load.Add(id, log, kBuildLoad);
        }
        for (uint16_t id : constructions->GetUsedIds())
            constructions->constitution.SetProgress(id, kBuildStart);
    }

    /// The same builders and constructions as structs, in id order.
    std::vector<CBuildPair> Flatten()
    {
        std::vector<CBuildPair> flat;
        for (uint16_t id : builders->GetUsedIds())
            flat.push_back({builders->skill.GetEffectiveValue(id), builders->fitness.GetEffectiveValue(id),
                            builders->load.GetAmount(id), constructions->constitution.GetProgress(id)});
        return flat;
    }

    CBuildBenchBuilders* builders = nullptr;
    CBuildBenchConstructions* constructions = nullptr;
    CEntityBehaviorBuild* behavior = nullptr;
    CEntityResource* log = nullptr;

private:
    static std::vector<CComponent*> Components(CBuildBenchBuilders& entity)
    {
        return {&entity.load, &entity.skill, &entity.fitness};
    }

    CHandle m_Log;
    CHandle m_Behavior;
    CHandle m_Builders;
    CHandle m_Constructions;
};

void BM_BuildWork(benchmark::State& state)
{
    CBuildWorld world(static_cast<uint32_t>(state.range(0)));
    const std::vector<uint16_t> ids = world.builders->GetUsedIds();
    uint32_t rounds = 0;
    float added = 0.0f;
    for (auto _ : state)
    {
        for (uint16_t id : ids)
            added += world.behavior->AddWork(*world.builders, id, *world.constructions, id);
        if (++rounds % kBuildRoundsPerRefill == 0)
        {
            state.PauseTiming();
            world.Refill();
            state.ResumeTiming();
        }
    }
    if (!(added > 0.0f))
        state.SkipWithError("no work went in");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildWork)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PlainBuildWork(benchmark::State& state)
{
    CBuildWorld world(static_cast<uint32_t>(state.range(0)));
    std::vector<CBuildPair> flat = world.Flatten();
    const float total = 2.0f * kBuildStage;
    uint32_t rounds = 0;
    for (auto _ : state)
    {
        for (CBuildPair& pair : flat)
        {
            // The stage the progress reaches, and what it still takes.
            float used = pair.progress * total;
            float stage = kBuildStage;
            if (used >= stage)
                used -= stage;
            const float left = std::max(stage - used, 0.0f);
            const float work = pair.fitness * pair.skill * kBuildFactor;
            const float amount = std::min({work, pair.carried, left});
            if (!(amount > 0.0f))
                continue;
            pair.progress = std::min(pair.progress + amount / total, 1.0f);
            pair.carried -= amount;
        }
        benchmark::DoNotOptimize(flat.data());
        if (++rounds % kBuildRoundsPerRefill == 0)
        {
            state.PauseTiming();
            for (CBuildPair& pair : flat)
            {
                pair.carried = kBuildLoad;
                pair.progress = kBuildStart;
            }
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainBuildWork)->Arg(1000)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("1,000 builders' work updates", "BM_BuildWork/1000", "BM_PlainBuildWork/1000", 4.0);
} // namespace
