// Herding: the tallest reachable animal of a species leads, an animal that finds none becomes
// "Leader", adults drop a leader that follows another, and a follower runs after its leader only
// once it has fallen behind.
#include "game/sim/behavior/Herd.h"

#include "game/sim/creature/Sex.h"

#include "tests/game/sim/creature/AnimalLifeTestSupport.h"

namespace
{
class HerdTest : public AnimalLifeTest
{
protected:
    void SetUp() override
    {
        AnimalLifeTest::SetUp();
        MakeBehaviors();
        m_Leader = TraitDef(u"Leader");
        m_Deer = Species<CEntityAnimalWild>(u"Entity:Animal:Wild", u"Deer");
        ASSERT_TRUE(m_Deer != nullptr && m_Leader != nullptr);
        m_Deer->GetHeight().ScaleProperty().Set(2.0f);
        m_Herd = FindBehaviorEntity<CEntityBehaviorHerd>();
        ASSERT_NE(m_Herd, nullptr);
    }
    uint32_t Handle(uint16_t id) { return m_Deer->GetInstanceHandle(id); }
    bool IsLeader(uint16_t id) { return HasTrait(m_Deer, id, m_Leader); }
    /// A herd instance for the animal, updated directly.
    BehaviorStatus Update(uint16_t instance, uint16_t deer)
    {
        const BehaviorStatus status = m_Herd->Update(instance, m_Deer, deer);
        m_Deer->GetActor().CommitBehaviorPath(deer);
        return status;
    }

    CEntityTrait* m_Leader = nullptr;
    CEntityAnimalWild* m_Deer = nullptr;
    CEntityBehaviorHerd* m_Herd = nullptr;
};
} // namespace

TEST_F(HerdTest, TheTallestLeadsAndWhoFindsNoneBecomesLeader)
{
    const uint16_t small = At(*m_Deer, 8, 8, 0.8f);
    const uint16_t middle = At(*m_Deer, 10, 8, 1.0f);
    const uint16_t tall = At(*m_Deer, 12, 8, 1.2f);
    ASSERT_TRUE(small != kNoInstanceId && middle != kNoInstanceId && tall != kNoInstanceId);
    ASSERT_FLOAT_EQ(m_Deer->GetHeight().GetEffectiveValue(tall), 1.2f);

    EXPECT_EQ(m_Herd->SearchLeader(*m_Deer, small), Handle(tall));
    EXPECT_EQ(m_Deer->GetHerdLink(small), Handle(tall));
    EXPECT_EQ(m_Herd->SearchLeader(*m_Deer, middle), Handle(tall));
    EXPECT_FALSE(IsLeader(middle));
    // The tallest finds only itself: it leads, and its herding ends for the idle choice to go on.
    const uint16_t instance = m_Herd->CreateInstance(Handle(tall), 0);
    EXPECT_EQ(Update(instance, tall), kBehaviorStatusNotPossible);
    EXPECT_TRUE(IsLeader(tall));
    EXPECT_EQ(m_Deer->GetHerdLink(tall), kNoInstanceHandle);
    // A taller newcomer takes the lead at the old leader's next search, which drops the trait.
    const uint16_t giant = At(*m_Deer, 14, 8, 1.5f);
    EXPECT_EQ(m_Herd->SearchLeader(*m_Deer, tall), Handle(giant));
    EXPECT_FALSE(IsLeader(tall));
    // A leader's death clears its followers' links.
    m_Deer->DestroyInstance(giant, nullptr, nullptr);
    EXPECT_EQ(m_Deer->GetHerdLink(tall), kNoInstanceHandle);
}

TEST_F(HerdTest, AnimalsTooFarAwayOrOfNoHeightLeadNobody)
{
    // r is the species' radius: candidates lie within 50 r.
    const float r = m_Deer->GetLocation().GetRadius(kNoInstanceId);
    ASSERT_GT(r, 0.0f);
    const uint16_t here = At(*m_Deer, 6, 6, 1.0f);
    const uint16_t flat = At(*m_Deer, 8, 6, 0.0f);
    ASSERT_TRUE(here != kNoInstanceId && flat != kNoInstanceId);
    EXPECT_EQ(m_Herd->SearchLeader(*m_Deer, flat), Handle(here));
    EXPECT_EQ(m_Herd->SearchLeader(*m_Deer, here), kNoInstanceHandle) << "a height of 0 never counts";
    EXPECT_TRUE(IsLeader(here));
    m_Deer->GetLocation().RadiusProperty().Set(0.01f);
    const uint16_t other = At(*m_Deer, 20, 20, 0.5f);
    ASSERT_NE(other, kNoInstanceId);
    EXPECT_EQ(m_Herd->SearchLeader(*m_Deer, other), kNoInstanceHandle) << "beyond 50 r";
    // A kept link to an instance now too far away is dropped.
    m_Deer->SetHerdLink(other, Handle(here));
    EXPECT_EQ(m_Herd->SearchLeader(*m_Deer, other), kNoInstanceHandle);
    EXPECT_EQ(m_Deer->GetHerdLink(other), kNoInstanceHandle);
}

TEST_F(HerdTest, AnAdultDropsALeaderThatFollowsAnother)
{
    const uint16_t top = At(*m_Deer, 8, 8, 1.5f);
    const uint16_t middle = At(*m_Deer, 10, 8, 1.0f);
    const uint16_t follower = At(*m_Deer, 12, 8, 0.5f);
    ASSERT_TRUE(top != kNoInstanceId && middle != kNoInstanceId && follower != kNoInstanceId);
    m_Deer->SetHerdLink(middle, Handle(top));
    m_Deer->SetHerdLink(follower, Handle(middle));
    const uint16_t instance = m_Herd->CreateInstance(Handle(follower), 0);
    m_Herd->SetStepState(instance, kBehaviorStepEnable);
    // Near its new leader it has nothing to do: the search ran again and found the tallest.
    EXPECT_EQ(Update(instance, follower), kBehaviorStatusDone);
    EXPECT_EQ(m_Deer->GetHerdLink(follower), Handle(top));
}

TEST_F(HerdTest, AFollowerRunsAfterItsLeaderOnlyOnceFallenBehind)
{
    const float r = m_Deer->GetLocation().GetRadius(kNoInstanceId);
    const uint16_t leader = At(*m_Deer, 6, 6, 1.5f);
    const uint16_t near = At(*m_Deer, 8, 6, 1.0f);
    ASSERT_TRUE(leader != kNoInstanceId && near != kNoInstanceId);
    // Within 15 r of the leader the herd is together.
    const uint16_t calm = m_Herd->CreateInstance(Handle(near), 0);
    EXPECT_EQ(Update(calm, near), kBehaviorStatusDone);
    EXPECT_EQ(m_Deer->GetHerdLink(near), Handle(leader));
    // Farther off it follows.
    const float far = 6.5f + 15.0f * r + 1.0f;
    ASSERT_LT(far, 26.0f) << "the map must hold the distance";
    const uint16_t behind = At(*m_Deer, uint32_t(far), 6, 1.0f);
    ASSERT_NE(behind, kNoInstanceId);
    const uint16_t chase = m_Herd->CreateInstance(Handle(behind), 0);
    const BehaviorStatus status = Update(chase, behind);
    EXPECT_EQ(m_Deer->GetHerdLink(behind), Handle(leader));
    EXPECT_EQ(m_Herd->GetStepState(chase), kBehaviorStepEnabled);
    EXPECT_NE(status, kBehaviorStatusDone);
}

TEST_F(HerdTest, AYoungAnimalFollowsItsMotherEvenWhenSheFollowsAnother)
{
    // Ages 0 to 10 are young.
    m_Deer->GetAge().AgeStageProperty().Set(F32X3{0.0f, 10.0f, 50.0f});
    const uint16_t top = At(*m_Deer, 8, 8, 1.5f);
    const uint16_t mother = At(*m_Deer, 10, 8, 1.0f);
    const uint16_t fawn = At(*m_Deer, 12, 8, 0.3f);
    ASSERT_TRUE(top != kNoInstanceId && mother != kNoInstanceId && fawn != kNoInstanceId);
    auto* sex = dynamic_cast<CComponentSex*>(m_Deer->GetComponentOfKind(kComponentKindSex));
    ASSERT_NE(sex, nullptr);
    sex->SetMother(fawn, Handle(mother));
    m_Deer->GetAge().AddCapacity(fawn, -m_Deer->GetAge().GetRawCapacity(fawn));
    m_Deer->GetAge().AddCapacity(mother, 30.0f / m_Deer->GetAge().GetEffectiveScale() -
                                             m_Deer->GetAge().GetRawCapacity(mother));
    ASSERT_EQ(m_Deer->GetAge().GetStage(fawn), 1u);
    ASSERT_NE(m_Deer->GetAge().GetStage(mother), 1u);
    m_Deer->SetHerdLink(mother, Handle(top));

    EXPECT_EQ(m_Herd->SearchLeader(*m_Deer, fawn), Handle(mother));
    const uint16_t instance = m_Herd->CreateInstance(Handle(fawn), 0);
    m_Herd->SetStepState(instance, kBehaviorStepEnable);
    Update(instance, fawn);
    EXPECT_EQ(m_Deer->GetHerdLink(fawn), Handle(mother)) << "the young keep to her";
}

TEST_F(HerdTest, HerdingAndEatingKeepTheirCatalogueRows)
{
    const CBehaviorTypeInfo* herd = FindBehaviorTypeInfo(u"Entity:Behavior:Herd");
    const CBehaviorTypeInfo* eating = FindBehaviorTypeInfo(u"Entity:Behavior:Nutrition:Animal");
    ASSERT_TRUE(herd != nullptr && eating != nullptr);
    EXPECT_EQ(m_Herd->GetCountLimit(), herd->countLimit);
    EXPECT_EQ(dynamic_cast<CBehaviorService*>(m_Herd), nullptr);
    auto* nutrition = FindBehaviorEntity<CEntityBehaviorNutritionAnimal>();
    ASSERT_NE(nutrition, nullptr);
    EXPECT_EQ(nutrition->GetCountLimit(), eating->countLimit);
    EXPECT_TRUE(eating->service);
    EXPECT_EQ(nutrition->GetServiceKind(), eating->serviceKind);
}
