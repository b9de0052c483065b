// The instance sweep's cost: an attribute that visits 10,000 instances over one 60-minute cycle,
// driven by the hour and 60 minute events, against a hand loop that visits the same ids in the
// same order with the same rounding and does the same step on each.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"
#include "game/sim/creature/Attribute.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr uint32_t kInstances = 10000;
constexpr float kPeriod = 60.0f;

CNode* MakeEntity(const char16_t* name)
{
    return new CEntity(name);
}

/// A capacity attribute whose visit adds a little to the instance's capacity, as a need that
/// grows by the hour does.
class CSweptAttribute final : public CComponentAttributeCapacity
{
public:
    CSweptAttribute() : CComponentAttributeCapacity(u"Unrest", 34) {}
    void VisitInstance(uint16_t id) { Step(m_Capacity, id); }
    /// The step both sides take.
    static void Step(std::vector<float>& capacity, uint16_t id) { capacity[id] += 0.001f; }

protected:
    CInstanceVisitor* GetSweepVisitor() override { return &m_Visitor; }
    float GetSweepPeriod() override { return kPeriod; }

private:
    TEntityInstanceVisitor<CSweptAttribute> m_Visitor{*this};
};

/// One entity of 10,000 live instances with the attribute attached.
class CSweptWorld
{
public:
    CSweptWorld()
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            RegisterNodeType(u"Entity:Vegetal:Tree", u"", &MakeEntity, true);
            registered = true;
        }
        m_Node = CreateNode(CName(u"Entity:Vegetal:Tree"), CName(u"SweepBench"), GetRootNode());
        entity = dynamic_cast<CEntity*>(m_Node.As<CNode>());
        entity->SetState(kStateEnabled);
        entity->CountLimitProperty().Set(kInstances);
        attribute.SetOwner(entity);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t i = 0; i < kInstances; ++i)
            entity->CreateInstance(kNoInstanceHandle, 0);
    }
    ~CSweptWorld()
    {
        attribute.SetOwner(nullptr);
        DeleteNode(m_Node);
        ClearEntityTypeTable();
    }

    CEntity* entity = nullptr;
    CSweptAttribute attribute;

private:
    CHandle m_Node;
};

/// One cycle: the hour that ends the last cycle and starts this one, then its 60 minutes.
void BM_AttributeSweepCycle(benchmark::State& state)
{
    CSweptWorld world;
    for (auto _ : state)
    {
        world.entity->OnEvent(kGameMessageHour, nullptr, kNoInstanceHandle);
        for (int minute = 0; minute < 60; ++minute)
            world.entity->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    }
    benchmark::DoNotOptimize(world.attribute.GetCapacities().data());
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_AttributeSweepCycle)->Unit(benchmark::kMicrosecond);

/// The yardstick: the live ids copied at the hour, and at each minute the entries up to
/// int(elapsed x (1 / 60) x count + 0.5) given the same step, the rest at the next hour.
void BM_HandSweepCycle(benchmark::State& state)
{
    CSweptWorld world;
    std::vector<float> capacity(kInstances, 1.0f);
    std::vector<uint16_t> snapshot;
    uint32_t next = 0;
    const float inverse = 1.0f / kPeriod;
    for (auto _ : state)
    {
        while (next < snapshot.size())
            CSweptAttribute::Step(capacity, snapshot[next++]);
        snapshot.assign(world.entity->GetUsedIds().begin(), world.entity->GetUsedIds().end());
        next = 0;
        const uint32_t count = static_cast<uint32_t>(snapshot.size());
        for (int minute = 0; minute < 60; ++minute)
        {
            const float elapsed = static_cast<float>(minute);
            if (elapsed > 0.0f)
            {
                const uint32_t target = static_cast<uint32_t>(elapsed * inverse * static_cast<float>(count) + 0.5f);
                while (next < std::min(count, target))
                    CSweptAttribute::Step(capacity, snapshot[next++]);
            }
        }
    }
    benchmark::DoNotOptimize(capacity.data());
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_HandSweepCycle)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Attribute sweep, 10,000 instances over a 60-minute cycle", "BM_AttributeSweepCycle",
               "BM_HandSweepCycle", 2.0);
} // namespace
