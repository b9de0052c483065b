// Craft jobs, the craft order and the crafters' group: the worker score (a craft place within
// reach, "Problem", the distance weighing), the lack upkeep, the order's job upkeep that never
// makes jobs it destroys in the same visit, and the craftable list and picking.
#include "tests/game/sim/work/CraftTestSupport.h"

#include "game/sim/location/LocationMove.h"

#include <set>

namespace
{
class CraftingTest : public CraftTestBase
{
protected:
    bool HasLack(uint16_t job) { return HasTrait(m_Jobs, job, Trait(u"ResourceLack")); }
    uint32_t LackKey(uint16_t job) { return GetTraitKey(m_Jobs, job, Trait(u"ResourceLack")); }
};

TEST_F(CraftingTest, AWorkerScoresTwiceTheSkillOnlyWithACraftPlaceWithinReach)
{
    const uint16_t person = Person(20.5f, 18.5f);
    const uint16_t job = Job();
    ASSERT_NE(job, kNoInstanceId);
    CComponentAttribute skill(u"Skill", kComponentKindSkill);
    const CScopedAttach skillAttached(skill, m_People);
    skill.ScaleProperty().Set(1.5f);
    // The owner is a house that stands on the map, 1.5 away: the distance weighs in.
    const float near = 3.0f / (2.25f / kCraftDayReachSquared + 1.0000001f);
    EXPECT_NEAR(m_Jobs->ScoreWorker(job, *m_People, person), near, 1e-4f);

    // "Problem" on the job: nobody.
    SetTraitValue(m_Jobs, job, Trait(u"Problem"), 1.0f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_Jobs->ScoreWorker(job, *m_People, person), 0.0f);
    RemoveTrait(m_Jobs, job, Trait(u"Problem"), kNoInstanceHandle);

    // Without a craft place there is nothing to do.
    m_CraftPlace.SetOwner(nullptr);
    EXPECT_FLOAT_EQ(m_Jobs->ScoreWorker(job, *m_People, person), 0.0f);
    m_CraftPlace.SetOwner(m_Houses);
    m_Houses->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
}

TEST_F(CraftingTest, TheDistanceWeighingFollowsTheOwnerAndTheDaylight)
{
    struct Case
    {
        const char* what;
        bool placed;
        float distance;
        float daylight;
        float score;
    };
    const Case cases[] = {
        {"an order owns it: 2 x S", false, 1e9f, 0.0f, 2.0f},
        {"at the owner", true, 0.0f, 1.0f, 2.0f / 1.0000001f},
        {"at the day's reach", true, 562500.0f, 1.0f, 2.0f / 2.0000001f},
        {"beyond it by day", true, 600000.0f, 0.5f, 0.0f},
        {"within it at night", true, 600000.0f, 0.05f, 2.0f / (600000.0f / 843750.0f + 1.0000001f)},
        {"not placed", true, 3.4028235e38f, 1.0f, 0.0f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        EXPECT_NEAR(CEntityTaskCraft::ScoreByDistance(1.0f, test.placed, test.distance, test.daylight), test.score, 1e-5f);
    }
}

TEST_F(CraftingTest, TheLackUpkeepFollowsTheKnowledgeWhatIsReachableAndTheWorker)
{
    // The people are at home on this map: a job counts the stores on it.
    CComponentLocationMove home;
    const CScopedAttach homeAttached(home, m_Faction);
    home.SetContainer(0, HouseHandle(m_Workshop));
    ASSERT_NE(home.GetContainer(0), kNoInstanceHandle);
    const uint16_t job = Job();
    ASSERT_NE(job, kNoInstanceId);
    // The faction lacks the knowledge: only that shows.
    m_Jobs->UpdateLack(job);
    EXPECT_TRUE(HasTrait(m_Jobs, job, Trait(u"RequirementLack")));
    EXPECT_FALSE(HasLack(job));

    SetTraitValue(m_Faction, 0, Trait(u"Masonry"), 1.0f, kNoInstanceHandle);
    ASSERT_NE(Pile(16, 24, m_Stone, 5.0f), kNoInstanceId);
    m_Jobs->UpdateLack(job);
    EXPECT_FALSE(HasTrait(m_Jobs, job, Trait(u"RequirementLack")));
    // Stone lies in a pile; no Log anywhere.
    EXPECT_TRUE(HasLack(job));
    EXPECT_EQ(LackKey(job), KeyOf(*m_Log));

    // With Log fetched already, nothing is missing.
    m_Jobs->SetIngredientIndex(job, 1);
    m_Jobs->UpdateLack(job);
    EXPECT_FALSE(HasLack(job));

    // Knowledge lost again: the ingredient entries go with it.
    m_Jobs->SetIngredientIndex(job, 0);
    m_Jobs->UpdateLack(job);
    ASSERT_TRUE(HasLack(job));
    SetTraitValue(m_Faction, 0, Trait(u"Masonry"), 0.0f, kNoInstanceHandle);
    RemoveTrait(m_Faction, 0, Trait(u"Masonry"), kNoInstanceHandle);
    m_Jobs->UpdateLack(job);
    EXPECT_FALSE(HasLack(job));
    EXPECT_TRUE(HasTrait(m_Jobs, job, Trait(u"RequirementLack")));
    SetTraitValue(m_Faction, 0, Trait(u"Masonry"), 1.0f, kNoInstanceHandle);

    // A worker on the job fetches for itself: no lack shows, whatever is reachable.
    m_Jobs->SetIngredientIndex(job, 0);
    m_Jobs->UpdateLack(job);
    ASSERT_TRUE(HasLack(job));
    const uint16_t person = Person(20.5f, 18.5f);
    CEntity::AddBackLink(m_People, person, JobHandle(job));
    ASSERT_EQ(m_Jobs->GetWorkerCount(job), 1u);
    m_Jobs->UpdateLack(job);
    EXPECT_FALSE(HasLack(job));
}

TEST_F(CraftingTest, TheOrderOpensNoMoreJobsThanItKeepsAndKeepsTheJobsItHas)
{
    // The house's task set lists the order; the order's own set takes five workers.
    const uint16_t order = m_Orders->CreateFor(*m_Houses, m_Workshop, SpearKey());
    ASSERT_NE(order, kNoInstanceId);
    m_Orders->GetOwnTaskSet().VacantLimitProperty().Set(10);
    ASSERT_EQ(m_Orders->GetOwnTaskSet().GetVacancyLimit(order), 5u);
    auto jobs = [&] {
        std::set<uint32_t> handles;
        for (uint32_t index = 0; index < m_Orders->GetOwnTaskSet().GetJobCount(order); ++index)
            handles.insert(m_Orders->GetOwnTaskSet().GetJob(order, index));
        return handles;
    };

    // Two left to make: two jobs, the same ones visit after visit.
    ASSERT_TRUE(m_Orders->SetLimit(order, 2));
    m_Orders->VisitInstance(order);
    const std::set<uint32_t> first = jobs();
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(m_Orders->CountCraftTasks(order), 2u);
    m_Orders->VisitInstance(order);
    EXPECT_EQ(jobs(), first);
    // No job was made only to be destroyed: never more than two ids were handed out.
    EXPECT_EQ(m_Jobs->GetPoolSize(), 2u);
    for (uint32_t handle : first)
        EXPECT_EQ(m_Jobs->GetTarget(HandleInstanceId(handle)), SpearKey());

    // One left: the job nobody works on goes.
    const uint32_t held = *first.begin();
    const uint32_t free = *first.rbegin();
    const uint16_t person = Person(20.5f, 18.5f);
    CEntity::AddBackLink(m_People, person, held);
    ASSERT_TRUE(m_Orders->SetLimit(order, 1));
    m_Orders->VisitInstance(order);
    EXPECT_EQ(jobs(), std::set<uint32_t>{held});
    EXPECT_FALSE(m_Jobs->IsInstanceLive(HandleInstanceId(free)));

    // Without a limit the vacancy decides.
    ASSERT_TRUE(m_Orders->SetLimit(order, 0));
    m_Orders->VisitInstance(order);
    EXPECT_EQ(jobs().size(), 5u);
    EXPECT_EQ(jobs().count(held), 1u);
}

TEST_F(CraftingTest, TheCrafterGroupListsCraftableResourcesAndPicksEachOnce)
{
    RegisterNodeType(u"Entity:Work:Craft", u"", &CreateKeptNode<CEntityWorkCraft>, true);
    auto* group = MakeEntity<CEntityWorkCraft>(u"Entity:Work:Craft", u"Work/Craft", 4);
    const uint16_t row = group->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(row, kNoInstanceId);

    // A craftable resource without stages, and one kept off the list.
    auto* bare = MakeEntity<CEntityResource>(u"Entity:Resource", u"Local/Resource/List/Bare/Entity");
    CComponentCraft bareCraft;
    const CScopedAttach bareAttached(bareCraft, bare);
    auto* hidden = MakeEntity<CEntityResource>(u"Entity:Resource", u"Local/Resource/List/Hidden/Entity");
    CComponentCraft hiddenCraft;
    CComponentConstitution hiddenRecipe;
    const CScopedAttach hiddenCraftAttached(hiddenCraft, hidden);
    const CScopedAttach hiddenRecipeAttached(hiddenRecipe, hidden);
    SetConstitutionStages(hiddenRecipe, {{m_Log, 2.0f}});
    hiddenCraft.ListProperty().GetStored() = 0;

    group->RebuildCraftable();
    EXPECT_EQ(group->GetCraftableResources(), std::vector<uint32_t>{SpearKey()});

    // Picked twice: one entry and one order.
    EXPECT_TRUE(group->SetResourceSelected(row, SpearKey(), true));
    EXPECT_TRUE(group->SetResourceSelected(row, SpearKey(), true));
    EXPECT_EQ(group->GetSelection(row), std::vector<uint32_t>{SpearKey()});
    EXPECT_EQ(m_Orders->GetInstanceCount(), 1u);
    const uint16_t order = m_Orders->FindFor(*group, row, SpearKey());
    ASSERT_NE(order, kNoInstanceId);
    EXPECT_EQ(m_Orders->GetTarget(order), SpearKey());

    // Un-picked: the order goes.
    EXPECT_TRUE(group->SetResourceSelected(row, SpearKey(), false));
    EXPECT_TRUE(group->GetSelection(row).empty());
    EXPECT_EQ(m_Orders->GetInstanceCount(), 0u);
    // A handle that names no resource is refused.
    EXPECT_FALSE(group->SetResourceSelected(row, HouseHandle(m_Workshop), true));
}
} // namespace
