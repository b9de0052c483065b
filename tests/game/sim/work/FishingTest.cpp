// The fishers' group keeps one fish order while it works and the player's people know Fishing,
// and marks what it lacks otherwise; the fish job goes only to a spot with a whole fish, is worth
// the fisher's knowledge and starts the fishing.
#include "tests/game/sim/service/FishTestSupport.h"

#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"

namespace
{
class FishWorkTest : public FishTest
{
protected:
    void SetUp() override
    {
        FishTest::SetUp();
        // The groups work only once the local map is complete.
        RegisterNodeType(u"Entity:Local:Ready", u"", &CreateEntityLocalNode, true);
        MakeNode(u"Entity:Local:Ready", u"Tarvion/World/Ready");
        GetEntityLocal()->SetMapReady(true);
        m_Fishers = MakeEntity<CEntityWorkFish>(u"Entity:Work:Fish", u"Work/Fish", 4);
        ASSERT_TRUE(m_Faction->IsInstanceLive(0));
    }

    /// How many fish orders the group instance lists.
    uint32_t Orders(uint16_t group)
    {
        uint32_t count = 0;
        CComponentTaskSet& set = m_Fishers->GetTaskSet();
        for (uint32_t at = 0; at < set.GetJobCount(group); ++at)
            count += HandleTypeId(set.GetJob(group, at)) == m_Orders->GetEntityTypeId() ? 1 : 0;
        return count;
    }
    uint32_t FishingKey() const { return (uint32_t(m_Fishing->GetEntityTypeId()) << 16) | 0xFFFFu; }

    CEntityWorkFish* m_Fishers = nullptr;
};
} // namespace

TEST_F(FishWorkTest, TheFishersKeepOneOrderWhileThePeopleKnowFishing)
{
    const uint16_t group = m_Fishers->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(group, kNoInstanceId);
    const uint32_t key = CEntityWorkFish::GetFishKey();
    EXPECT_EQ(key, (uint32_t(m_FishResource->GetEntityTypeId()) << 16) | 0xFFFFu);
    EXPECT_EQ(m_Fishers->GetTaskEntities(), (std::vector<CTask*>{m_Tasks}));

    // The people do not know Fishing: no order, and the group shows what it lacks.
    EXPECT_FALSE(m_Fishers->Update(group));
    EXPECT_EQ(Orders(group), 0u);
    EXPECT_EQ(GetTraitValue(m_Fishers, group, m_RequirementLack), 1.0f);
    EXPECT_EQ(GetTraitKey(m_Fishers, group, m_RequirementLack), FishingKey());

    // Once they know it: one order under the fish key, however often the minute comes.
    SetTraitValue(m_Faction, 0, m_Fishing, 0.25f, kNoInstanceHandle);
    EXPECT_TRUE(m_Fishers->Update(group));
    EXPECT_TRUE(m_Fishers->Update(group));
    EXPECT_EQ(Orders(group), 1u);
    EXPECT_NE(m_Orders->FindFor(*m_Fishers, group, key), kNoInstanceId);
    EXPECT_FALSE(HasTrait(m_Fishers, group, m_RequirementLack));

    // Without work the order goes, although it is listed under the fish key; forgetting Fishing
    // drops it as well.
    ASSERT_TRUE(m_Fishers->GetGroupWork().SetJobCount(group, 0));
    EXPECT_FALSE(m_Fishers->Update(group));
    EXPECT_EQ(Orders(group), 0u);
    ASSERT_TRUE(m_Fishers->GetGroupWork().SetJobCount(group, 1));
    EXPECT_TRUE(m_Fishers->Update(group));
    SetTraitValue(m_Faction, 0, m_Fishing, 0.0f, kNoInstanceHandle);
    EXPECT_FALSE(m_Fishers->Update(group));
    EXPECT_EQ(Orders(group), 0u);

    // The group's end ends its order too.
    SetTraitValue(m_Faction, 0, m_Fishing, 1.0f, kNoInstanceHandle);
    EXPECT_TRUE(m_Fishers->Update(group));
    const uint16_t order = m_Orders->FindFor(*m_Fishers, group, key);
    ASSERT_NE(order, kNoInstanceId);
    m_Fishers->DestroyInstance(group, nullptr, nullptr);
    EXPECT_FALSE(m_Orders->IsInstanceLive(order));
}

TEST_F(FishWorkTest, ADisbandRequestEndsTheGroupAtOnce)
{
    const uint16_t group = m_Fishers->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(group, kNoInstanceId);
    m_Fishers->GetDisband().RequestDisband(group);
    EXPECT_FALSE(m_Fishers->IsInstanceLive(group));
}

TEST_F(FishWorkTest, TheJobGoesToASpotWithAWholeFishIsWorthTheKnowledgeAndStartsFishing)
{
    const uint16_t group = m_Fishers->CreateInstance(kNoInstanceHandle, 0);
    SetTraitValue(m_Faction, 0, m_Fishing, 1.0f, kNoInstanceHandle);
    ASSERT_TRUE(m_Fishers->Update(group));
    const uint16_t order = m_Orders->FindFor(*m_Fishers, group, CEntityWorkFish::GetFishKey());
    ASSERT_NE(order, kNoInstanceId);
    const uint16_t poor = Spot(10.5f, 12.5f, 0.99f);
    const uint16_t rich = Spot(12.5f, 12.5f, 5.0f);
    EXPECT_EQ(m_Tasks->CreateFor(*m_Orders, order, SpotHandle(poor)), kNoInstanceId);
    const uint16_t job = m_Tasks->CreateFor(*m_Orders, order, SpotHandle(rich));
    ASSERT_NE(job, kNoInstanceId);

    CComponentTrait traits;
    traits.SetOwner(m_People);
    traits.OnEvent(kGameMessageCreate, nullptr);
    const uint16_t person = Worker(1.0f);
    EXPECT_EQ(m_Tasks->GetJobValue(job, *m_People, person), 0.0f);
    SetTraitValue(m_People, person, m_Fishing, 0.7f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_Tasks->GetJobValue(job, *m_People, person), 0.7f);

    EXPECT_EQ(m_Tasks->Step(job, *m_People, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_FishService.GetOccupants(rich), 1u);
    ASSERT_EQ(m_Fish->GetUsedIds().size(), 1u);
    const uint16_t fishing = m_Fish->GetUsedIds().front();
    EXPECT_EQ(m_Fish->GetStoredService(fishing), SpotHandle(rich));
    EXPECT_EQ(m_Fish->GetActor(fishing), m_People->GetInstanceHandle(person));
    m_People->DestroyInstance(person, nullptr, nullptr);
    traits.SetOwner(nullptr);
}
