// The instance sweep's cost: an attribute that visits 10,000 instances over one 60-minute cycle,
// driven by the hour and 60 minute events, against a hand loop that visits the same ids in the
// same order with the same rounding and does the same step on each. Two steps: the attribute's
// own AddCapacity (a need growing by the hour: the value, M and the panel refresh), and a bare
// increment of the capacity, which leaves the sweep's bookkeeping alone against the loop's.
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
    void VisitInstance(uint16_t id)
    {
        if (bare)
            Increment(m_Capacity, id);
        else
            AddCapacity(id, 0.001f);
    }
    /// The bare step.
    static void Increment(std::vector<float>& capacity, uint16_t id) { capacity[id] += 0.001f; }
    bool bare = false;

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
void AttributeSweepCycle(benchmark::State& state, bool bare)
{
    CSweptWorld world;
    world.attribute.bare = bare;
    for (auto _ : state)
    {
        world.entity->OnEvent(kGameMessageHour, nullptr, kNoInstanceHandle);
        for (int minute = 0; minute < 60; ++minute)
            world.entity->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    }
    benchmark::DoNotOptimize(world.attribute.GetCapacities().data());
    state.SetItemsProcessed(state.iterations() * kInstances);
}

/// The yardstick: the live ids copied at the hour, and at each minute the entries up to
/// int(elapsed x (1 / 60) x count + 0.5) given the same step, the rest at the next hour.
void HandSweepCycle(benchmark::State& state, bool bare)
{
    CSweptWorld world;
    CSweptAttribute& attribute = world.attribute;
    std::vector<float> capacity(kInstances, 1.0f);
    std::vector<uint16_t> snapshot;
    uint32_t next = 0;
    const float inverse = 1.0f / kPeriod;
    const auto step = [&](uint16_t id) {
        if (bare)
            CSweptAttribute::Increment(capacity, id);
        else
            attribute.AddCapacity(id, 0.001f);
    };
    for (auto _ : state)
    {
        while (next < snapshot.size())
            step(snapshot[next++]);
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
                    step(snapshot[next++]);
            }
        }
    }
    benchmark::DoNotOptimize(capacity.data());
    benchmark::DoNotOptimize(attribute.GetCapacities().data());
    state.SetItemsProcessed(state.iterations() * kInstances);
}

void BM_AttributeSweepCycle(benchmark::State& state)
{
    AttributeSweepCycle(state, false);
}
BENCHMARK(BM_AttributeSweepCycle)->Unit(benchmark::kMicrosecond);

void BM_HandSweepCycle(benchmark::State& state)
{
    HandSweepCycle(state, false);
}
BENCHMARK(BM_HandSweepCycle)->Unit(benchmark::kMicrosecond);

void BM_AttributeSweepCycleBare(benchmark::State& state)
{
    AttributeSweepCycle(state, true);
}
BENCHMARK(BM_AttributeSweepCycleBare)->Unit(benchmark::kMicrosecond);

void BM_HandSweepCycleBare(benchmark::State& state)
{
    HandSweepCycle(state, true);
}
BENCHMARK(BM_HandSweepCycleBare)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Attribute sweep, 10,000 instances over a 60-minute cycle", "BM_AttributeSweepCycle",
               "BM_HandSweepCycle", 2.0);
QOR_BENCH_PAIR("Attribute sweep's bookkeeping, bare increment step", "BM_AttributeSweepCycleBare",
               "BM_HandSweepCycleBare", qor_bench::kNoAim);
} // namespace
