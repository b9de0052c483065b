// Joining and leaving a group: 10,000 members added to one group instance and then removed, each
// in a shuffled order, through AddMember and RemoveMember (both sides of each membership, the
// back-link, and the messages to the group and to the member), against inserting the same
// handles into a sorted std::vector and erasing them in the same orders.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/faction/Group.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
constexpr uint16_t kMemberCount = 10000;

CNode* MakeGroupBenchEntity(const char16_t* name)
{
    return new CEntity(name);
}

/// One group entity with one instance and one member entity with 10,000 instances, and the two
/// shuffled orders of joining and leaving.
class CGroupWorld
{
public:
    CGroupWorld()
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            RegisterNodeType(u"Entity:Object", u"", &MakeGroupBenchEntity, true);
            registered = true;
        }
        m_Folder = CreateNode(CName(u"Group"), CName(u"Bench"), GetRootNode());
        m_Groups = MakeEntity(u"Groups", 1);
        m_People = MakeEntity(u"People", kMemberCount);
        m_Group.SetOwner(m_Groups);
        m_Member.SetOwner(m_People);
        for (CEntity* entity : {m_Groups, m_People})
            entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Row = m_Groups->CreateInstance(kNoInstanceHandle, 0);
        for (uint16_t i = 0; i < kMemberCount; ++i)
            m_Joining.push_back(m_People->GetInstanceHandle(m_People->CreateInstance(kNoInstanceHandle, 0)));
        std::mt19937 draw(7);
        std::shuffle(m_Joining.begin(), m_Joining.end(), draw);
        m_Leaving = m_Joining;
        std::shuffle(m_Leaving.begin(), m_Leaving.end(), draw);
    }
    ~CGroupWorld()
    {
        m_Group.SetOwner(nullptr);
        m_Member.SetOwner(nullptr);
        DeleteNode(m_Folder);
        ClearEntityTypeTable();
    }

    CEntity* MakeEntity(const char16_t* name, uint32_t limit)
    {
        auto* entity = dynamic_cast<CEntity*>(CreateNode(CName(u"Entity:Object"), CName(name), m_Folder).As<CNode>());
        entity->CountLimitProperty().Set(limit);
        entity->SetState(kStateEnabled);
        return entity;
    }

    CHandle m_Folder;
    CEntity* m_Groups = nullptr;
    CEntity* m_People = nullptr;
    CComponentGroup m_Group;
    CComponentMember m_Member;
    uint16_t m_Row = 0;
    std::vector<uint32_t> m_Joining;
    std::vector<uint32_t> m_Leaving;
};

void BM_GroupAddRemoveMembers(benchmark::State& state)
{
    CGroupWorld world;
    for (auto _ : state)
    {
        for (const uint32_t member : world.m_Joining)
            world.m_Group.AddMember(world.m_Row, member);
        for (const uint32_t member : world.m_Leaving)
            world.m_Group.RemoveMember(world.m_Row, member);
    }
    if (!world.m_Group.GetMembers(world.m_Row)->empty())
        state.SkipWithError("the group did not empty");
    state.SetItemsProcessed(state.iterations() * kMemberCount * 2);
}
BENCHMARK(BM_GroupAddRemoveMembers)->Unit(benchmark::kMillisecond);

/// The yardstick: the same handles inserted into and erased from an ascending vector.
void BM_SortedVectorInsertErase(benchmark::State& state)
{
    CGroupWorld world;
    std::vector<uint32_t> list;
    for (auto _ : state)
    {
        for (const uint32_t member : world.m_Joining)
        {
            const auto at = std::lower_bound(list.begin(), list.end(), member);
            if (at == list.end() || *at != member)
                list.insert(at, member);
        }
        for (const uint32_t member : world.m_Leaving)
        {
            const auto at = std::lower_bound(list.begin(), list.end(), member);
            if (at != list.end() && *at == member)
                list.erase(at);
        }
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * kMemberCount * 2);
}
BENCHMARK(BM_SortedVectorInsertErase)->Unit(benchmark::kMillisecond);

QOR_BENCH_PAIR("AddMember and RemoveMember of 10,000 members against a sorted vector", "BM_GroupAddRemoveMembers",
               "BM_SortedVectorInsertErase", 1.5);
} // namespace
