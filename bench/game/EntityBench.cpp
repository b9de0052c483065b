// The entity kernel's costs: a game minute broadcast over many entities with four components
// each against a hand loop making the same virtual calls, and filling and emptying a pool of
// 65,535 instances against a plain free list.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
/// A component that counts what it hears; the count keeps the calls from being optimised away.
class CCountingComponent : public CComponent
{
public:
    explicit CCountingComponent(uint32_t kind) : CComponent(u"Count", kind) {}
    void OnEvent(uint32_t code, void*) override { heard += code; }
    uint64_t heard = 0;
};

CNode* MakeEntity(const char16_t* name)
{
    return new CEntity(name);
}

/// Entities under "/Bench" with four components each, enabled.
class CWorld
{
public:
    explicit CWorld(int count)
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            RegisterNodeType(u"Entity:Vegetal:Tree", u"", &MakeEntity, true);
            registered = true;
        }
        m_Folder = CreateNode(CName(u"Group"), CName(u"Bench"), GetRootNode());
        for (int i = 0; i < count; ++i)
        {
            const std::u16string name = u"e" + std::u16string(1, u'a' + i % 26) +
                                        std::u16string(1, u'a' + i / 26 % 26) + std::u16string(1, u'a' + i / 676 % 26) +
                                        std::u16string(1, u'a' + i / 17576);
            CHandle node = CreateNode(CName(u"Entity:Vegetal:Tree"), CName(name.c_str()), m_Folder);
            CEntity* entity = dynamic_cast<CEntity*>(node.As<CNode>());
            entity->SetState(kStateEnabled);
            m_Entities.push_back(entity);
            for (uint32_t kind : {9u, 24u, 47u, 55u})
            {
                m_Components.push_back(std::make_unique<CCountingComponent>(kind));
                m_Components.back()->SetOwner(entity);
            }
        }
    }
    ~CWorld()
    {
        m_Components.clear();
        DeleteNode(m_Folder);
        // Ids are never handed out twice: without a fresh table, the worlds that the repeated
        // runs build would fill it, and later worlds' entities would hear nothing.
        ClearEntityTypeTable();
    }

    std::vector<CEntity*> m_Entities;
    std::vector<std::unique_ptr<CCountingComponent>> m_Components;
    CHandle m_Folder;
};

/// Game message 9 (a minute) through BroadcastEntityEvent: each entity's OnEvent, which hands
/// it to its four components.
void BM_BroadcastEntityEventMinute(benchmark::State& state)
{
    CWorld world(static_cast<int>(state.range(0)));
    for (auto _ : state)
        BroadcastEntityEvent(kGameMessageMinute, nullptr);
    benchmark::DoNotOptimize(world.m_Components.front()->heard);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BroadcastEntityEventMinute)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// One pass of the yardstick, out of line so that an instruction profiler can count it alone,
/// as it counts BroadcastEntityEvent.
[[gnu::noinline]] void HandLoopOnce(const std::vector<CEntity*>& entities,
                                    const std::vector<std::vector<CComponent*>>& components)
{
    for (size_t i = 0; i < entities.size(); ++i)
    {
        benchmark::DoNotOptimize(entities[i]->GetInstanceCount());
        for (CComponent* component : components[i])
            component->OnEvent(kGameMessageMinute, nullptr);
    }
}

/// The yardstick: the same virtual calls in a plain loop over the entities and their components,
/// one call on the entity (standing for its OnEvent) and message 9 to each of its four components,
/// from pointer lists made before the loop.
void BM_HandLoopMinute(benchmark::State& state)
{
    CWorld world(static_cast<int>(state.range(0)));
    std::vector<std::vector<CComponent*>> components;
    for (CEntity* entity : world.m_Entities)
    {
        components.emplace_back();
        for (uint32_t kind : entity->GetAttachedKinds())
            components.back().push_back(entity->GetComponentOfKind(kind));
    }
    for (auto _ : state)
        HandLoopOnce(world.m_Entities, components);
    benchmark::DoNotOptimize(world.m_Components.front()->heard);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HandLoopMinute)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Minute broadcast, 1,000 entities x 4 components", "BM_BroadcastEntityEventMinute/1000",
               "BM_HandLoopMinute/1000", 2.0);
QOR_BENCH_PAIR("Minute broadcast, 10,000 entities x 4 components", "BM_BroadcastEntityEventMinute/10000",
               "BM_HandLoopMinute/10000", 2.0);

constexpr uint32_t kPoolSize = 65535;

/// A full pool's births and deaths on an entity with four components, which hear each one.
void BM_CreateDestroyInstances(benchmark::State& state)
{
    CWorld world(1);
    CEntity* entity = world.m_Entities.front();
    entity->CountLimitProperty().Set(kPoolSize);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kPoolSize; ++i)
            benchmark::DoNotOptimize(entity->CreateInstance(kNoInstanceHandle, 0));
        for (uint32_t i = kPoolSize; i-- > 0;)
            entity->DestroyInstance(static_cast<uint16_t>(i), nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kPoolSize);
}
BENCHMARK(BM_CreateDestroyInstances)->Unit(benchmark::kMillisecond);

/// The yardstick: ids from a std::vector free list, live ids kept sorted, same order of work, and
/// the same messages to the same four components: each birth ("(", kinds ascending) and each
/// death (")", kinds descending) is one virtual call per component, as the pool makes them.
void BM_VectorFreeList(benchmark::State& state)
{
    CWorld world(1);
    std::vector<CComponent*> components;
    for (const auto& component : world.m_Components)
        components.push_back(component.get());
    std::vector<uint16_t> freeIds;
    std::vector<uint16_t> used;
    uint32_t next = 0;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kPoolSize; ++i)
        {
            uint16_t id;
            if (!freeIds.empty())
            {
                id = freeIds.back();
                freeIds.pop_back();
            }
            else
                id = static_cast<uint16_t>(next++);
            used.insert(std::lower_bound(used.begin(), used.end(), id), id);
            for (CComponent* component : components)
                component->OnInstanceMessage(id, kInstanceMessageCreated, kNoInstanceHandle, 0);
            benchmark::DoNotOptimize(id);
        }
        for (uint32_t i = kPoolSize; i-- > 0;)
        {
            const uint16_t id = static_cast<uint16_t>(i);
            used.erase(std::lower_bound(used.begin(), used.end(), id));
            for (size_t c = components.size(); c-- > 0;)
                components[c]->OnInstanceMessage(id, kInstanceMessageDestroyed, kNoInstanceHandle, 0);
            freeIds.insert(std::lower_bound(freeIds.begin(), freeIds.end(), id, std::greater<uint16_t>()), id);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPoolSize);
}
BENCHMARK(BM_VectorFreeList)->Unit(benchmark::kMillisecond);

QOR_BENCH_PAIR("65,535 instance creations and destructions", "BM_CreateDestroyInstances", "BM_VectorFreeList", 3.0);
}
