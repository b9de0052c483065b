// Chop jobs, the chop area and the choppers' group: an order chops only grown trees that bear no
// goods, a marked cell gives what stands on it a job (again at the area's visit when it grew
// usable), a worker is scored down on an order's job and refused when young or weak, and the
// group keeps its per-instance pair with the saved game.
#include "tests/game/sim/work/ChopTestSupport.h"

#include "game/sim/creature/Age.h"
#include "game/sim/world/World.h"
#include "tests/support/EntityRecord.h"

namespace
{
class TaskChopTest : public ChopTestBase
{
protected:
    void SetUp() override
    {
        ChopTestBase::SetUp();
        m_Areas = MakeEntity<CEntityAreaChop>(u"Entity:Area:Chop", u"Area/Chop", 4);
        m_Area = m_Areas->CreateInstance(kNoInstanceHandle, 0);
        m_Order = m_Orders->CreateInstance(kNoInstanceHandle, 0);
        // Young from 0.1 of the span, adult from 0.3.
        m_Trees->GetAge().AgeStageProperty().Set(F32X3{0.1f, 0.3f, 0.8f});
    }

    /// The job of the area instance for the tree, 0xFFFF when none is listed.
    uint16_t AreaJob(uint16_t tree) { return m_Tasks->FindFor(*m_Areas, m_Area, TreeHandle(tree)); }
    bool UsableForOrder(uint16_t tree) { return m_Tasks->IsTargetUsable(*m_Orders, m_Order, TreeHandle(tree)); }
    bool UsableForArea(uint16_t tree) { return m_Tasks->IsTargetUsable(*m_Areas, m_Area, TreeHandle(tree)); }

    CEntityAreaChop* m_Areas = nullptr;
    uint16_t m_Area = kNoInstanceId;
    uint16_t m_Order = kNoInstanceId;
};

TEST_F(TaskChopTest, AnOrderChopsOnlyGrownTreesThatBearNoGoods)
{
    const uint16_t grown = Tree(10, 10, 0.5f);
    const uint16_t young = Tree(12, 10, 0.2f);
    const uint16_t seedling = Tree(14, 10, 0.005f);
    EXPECT_TRUE(UsableForOrder(grown));
    EXPECT_FALSE(UsableForOrder(young));
    EXPECT_FALSE(UsableForOrder(seedling));
    // What the player marks needs only the chop service's consent.
    EXPECT_TRUE(UsableForArea(young));
    EXPECT_FALSE(UsableForArea(seedling));

    // A species that does not age counts as grown.
    m_Trees->GetAge().AgeMultiplierProperty().Set(0.0f);
    EXPECT_TRUE(UsableForOrder(young));
    m_Trees->GetAge().AgeMultiplierProperty().Set(1.0f);

    // Fruit trees are kept for their fruit.
    m_Trees->GetStorage().StorageResourceProperty().SetNode(m_Berries->GetHandle());
    EXPECT_FALSE(UsableForOrder(grown));
    EXPECT_TRUE(UsableForArea(grown));
    m_Trees->GetStorage().StorageResourceProperty().SetNode(CHandle());
    EXPECT_TRUE(UsableForOrder(grown));

    // Without constitution stages there is no wood.
    SetStages(*m_Trees, {});
    EXPECT_FALSE(UsableForOrder(grown));
    EXPECT_TRUE(UsableForArea(grown));
}

TEST_F(TaskChopTest, AMarkedCellGivesWhatStandsOnItAJob)
{
    const uint16_t tree = Tree(10, 10);
    const uint16_t other = Tree(11, 10);
    const uint16_t seedling = Tree(12, 10, 0.005f);
    for (uint32_t column : {9u, 10u, 11u, 12u})
        EXPECT_TRUE(m_Areas->AddCell(m_Area, {column, 10})) << column;
    EXPECT_NE(AreaJob(tree), kNoInstanceId);
    EXPECT_NE(AreaJob(other), kNoInstanceId);
    EXPECT_EQ(AreaJob(seedling), kNoInstanceId) << "a seedling is no wood yet";
    EXPECT_EQ(m_Areas->GetTaskSet().GetJobCount(m_Area), 2u);

    // Grown, the seedling gets its job at the area's next visit, ten game minutes on.
    m_Trees->GetAge().SetAgeLevel(seedling, 0.5f);
    for (int minute = 0; minute < 11 && AreaJob(seedling) == kNoInstanceId; ++minute)
        m_Areas->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_NE(AreaJob(seedling), kNoInstanceId);

    // Giving a cell up cancels the job of what stands on it, and only that one.
    EXPECT_TRUE(m_Areas->RemoveCell(m_Area, {10, 10}));
    EXPECT_EQ(AreaJob(tree), kNoInstanceId);
    EXPECT_NE(AreaJob(other), kNoInstanceId);
    EXPECT_NE(AreaJob(seedling), kNoInstanceId);
    EXPECT_FALSE(m_Areas->RemoveCell(m_Area, {10, 10}));

    // A cancelled job comes back at the visit; a disabled area makes none.
    m_Tasks->CancelFor(*m_Areas, m_Area, TreeHandle(other));
    EXPECT_EQ(AreaJob(other), kNoInstanceId);
    m_Areas->GetDisabled().Disable(m_Area);
    EXPECT_FALSE(m_Areas->OnCellsChanged(m_Area));
    EXPECT_EQ(AreaJob(other), kNoInstanceId);
    m_Areas->GetDisabled().Enable(m_Area);
    EXPECT_TRUE(m_Areas->OnCellsChanged(m_Area));
    EXPECT_NE(AreaJob(other), kNoInstanceId);
    EXPECT_FLOAT_EQ(m_Areas->GetAreaRadius(m_Area), 1.0f);
}

TEST_F(TaskChopTest, AWorkerIsScoredDownOnAnOrdersJobAndRefusedWhenYoungOrWeak)
{
    const uint16_t tree = Tree(10, 10);
    const uint16_t person = Person(8.5f, 10.5f);
    m_Hands.SetStoredResource(person, m_Axe);
    ASSERT_TRUE(m_Areas->AddCell(m_Area, {10, 10}));
    const uint16_t marked = AreaJob(tree);
    const uint16_t ordered = m_Tasks->CreateFor(*m_Orders, m_Order, TreeHandle(tree));
    ASSERT_NE(marked, kNoInstanceId);
    ASSERT_NE(ordered, kNoInstanceId);
    const float base = m_Tasks->ScoreWorker(marked, *m_People, person);
    ASSERT_GT(base, 0.0f);
    // An order's job on a tree: 1%; on something that does not chop by itself: 0.1% more.
    EXPECT_FLOAT_EQ(m_Tasks->ScoreWorker(ordered, *m_People, person), base * 0.01f);
    TreeChop().SwitchProperty().SetBool(false);
    EXPECT_FLOAT_EQ(m_Tasks->ScoreWorker(ordered, *m_People, person), base * 0.01f * 0.001f);
    EXPECT_FLOAT_EQ(m_Tasks->ScoreWorker(marked, *m_People, person), base);
    TreeChop().SwitchProperty().SetBool(true);

    // Young from 10 years, adult from 20: at 85% of the way no work, at 95% full work.
    CComponentAge age;
    Attach(age, m_People);
    age.ScaleProperty().Set(100.0f);
    age.AgeStageProperty().Set(F32X3{10.0f, 20.0f, 60.0f});
    age.SetAgeLevel(person, 0.185f);
    EXPECT_EQ(m_Tasks->ScoreWorker(marked, *m_People, person), 0.0f);
    age.SetAgeLevel(person, 0.195f);
    EXPECT_FLOAT_EQ(m_Tasks->ScoreWorker(marked, *m_People, person), base);

    // Fitness below 0.75 keeps a worker off.
    CComponentAttribute fitness(u"Fitness", kComponentKindFitness);
    Attach(fitness, m_People);
    fitness.ScaleProperty().Set(0.74f);
    EXPECT_EQ(m_Tasks->ScoreWorker(marked, *m_People, person), 0.0f);
    fitness.ScaleProperty().Set(0.75f);
    EXPECT_GT(m_Tasks->ScoreWorker(marked, *m_People, person), 0.0f);
    fitness.SetOwner(nullptr);
    age.SetOwner(nullptr);
    m_Attached.resize(m_Attached.size() - 2);
}

TEST_F(TaskChopTest, TheChopServiceServesOneAtATimeAndNoBabyOrPregnantWoman)
{
    const uint16_t tree = Tree(10, 10);
    const uint16_t person = Person(8.5f, 10.5f);
    CComponentTrait traits;
    Attach(traits, m_People);
    CComponentAttribute fitness(u"Fitness", kComponentKindFitness);
    Attach(fitness, m_People);
    const float strong = TreeChop().GetScore(tree, *m_People, person);
    fitness.ScaleProperty().Set(0.5f);
    EXPECT_FLOAT_EQ(strong - TreeChop().GetScore(tree, *m_People, person), 1.5f * 0.5f);
    for (const char16_t* name : {u"Baby", u"Pregnant"})
    {
        SetTraitValue(m_People, person, Trait(name), 1.0f, 0);
        EXPECT_EQ(TreeChop().GetScore(tree, *m_People, person), 0.0f);
        RemoveTrait(m_People, person, Trait(name), 0);
        EXPECT_GT(TreeChop().GetScore(tree, *m_People, person), 0.0f);
    }

    EXPECT_EQ(TreeChop().GetPlaceCapacity(tree), 1u);
    EXPECT_TRUE(TreeChop().HasFreePlace(tree));
    TreeChop().AddOccupant(tree);
    EXPECT_FALSE(TreeChop().HasFreePlace(tree));
    TreeChop().ReleaseOccupant(tree);
    EXPECT_TRUE(TreeChop().HasFreePlace(tree));
    fitness.SetOwner(nullptr);
    traits.SetOwner(nullptr);
    m_Attached.resize(m_Attached.size() - 2);
}

TEST_F(TaskChopTest, TheChoppersKeepOneLogOrderWhileTheyHaveWork)
{
    RegisterNodeType(u"Entity:Work:Chop", u"", &CreateKeptNode<CEntityWorkChop>, true);
    auto* choppers = MakeEntity<CEntityWorkChop>(u"Entity:Work:Chop", u"Work/Chop", 4);
    ASSERT_NE(choppers, nullptr);
    // The groups work only once the local map is complete.
    RegisterNodeType(u"Entity:Local:Ready", u"", &CreateEntityLocalNode, true);
    auto* local = MakeNode(u"Entity:Local:Ready", u"Tarvion/World/Ready");
    ASSERT_EQ(dynamic_cast<CEntityLocal*>(local), GetEntityLocal());
    GetEntityLocal()->SetMapReady(true);

    const uint16_t group = choppers->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(group, kNoInstanceId);
    const uint32_t key = choppers->GetLogKey();
    EXPECT_EQ(key, (uint32_t(m_LogResource->GetEntityTypeId()) << 16) | 0xFFFFu);
    EXPECT_EQ(choppers->GetTaskEntities(), (std::vector<CTask*>{m_Tasks}));
    const auto orders = [&] {
        uint32_t count = 0;
        for (uint32_t at = 0; at < choppers->GetTaskSet().GetJobCount(group); ++at)
            count += HandleTypeId(choppers->GetTaskSet().GetJob(group, at)) == m_Orders->GetEntityTypeId() ? 1 : 0;
        return count;
    };

    // Work for two: one order, however often the minute comes.
    ASSERT_TRUE(choppers->GetGroupWork().SetJobCount(group, 2));
    EXPECT_TRUE(choppers->Update(group));
    EXPECT_TRUE(choppers->Update(group));
    EXPECT_EQ(orders(), 1u);
    EXPECT_NE(m_Orders->FindFor(*choppers, group, key), kNoInstanceId);
    // Without work again the order goes, although it is listed under the Log key.
    ASSERT_TRUE(choppers->GetGroupWork().SetJobCount(group, 0));
    EXPECT_FALSE(choppers->Update(group));
    EXPECT_EQ(orders(), 0u);

    // Nor while the map is not complete.
    ASSERT_TRUE(choppers->GetGroupWork().SetJobCount(group, 1));
    GetEntityLocal()->SetMapReady(false);
    EXPECT_FALSE(choppers->Update(group));
    EXPECT_EQ(orders(), 0u);

    // The group's end ends its order too.
    GetEntityLocal()->SetMapReady(true);
    EXPECT_TRUE(choppers->Update(group));
    const uint16_t order = m_Orders->FindFor(*choppers, group, key);
    ASSERT_NE(order, kNoInstanceId);
    choppers->DestroyInstance(group, nullptr, nullptr);
    EXPECT_FALSE(m_Orders->IsInstanceLive(order));
}

TEST_F(TaskChopTest, TheChoppersFindLogWhereverTheDataKeepsIt)
{
    RegisterNodeType(u"Entity:Work:Chop", u"", &CreateKeptNode<CEntityWorkChop>, true);
    auto* choppers = MakeEntity<CEntityWorkChop>(u"Entity:Work:Chop", u"Work/Chop", 4);
    EXPECT_EQ(choppers->GetLogKey(), (uint32_t(m_LogResource->GetEntityTypeId()) << 16) | 0xFFFFu);
    CHandle listed = m_LogResource->GetHandle();
    DeleteNode(listed);
    EXPECT_EQ(choppers->GetLogKey(), 0xFFFFFFFFu) << "no Log at all: type id -1";
    auto* elsewhere = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Log/Entity");
    EXPECT_EQ(choppers->GetLogKey(), (uint32_t(elsewhere->GetEntityTypeId()) << 16) | 0xFFFFu);
}

TEST_F(TaskChopTest, TheChoppersPairComesBackFromTheRecordAndADamagedOneStartsAfresh)
{
    RegisterNodeType(u"Entity:Work:Chop", u"", &CreateKeptNode<CEntityWorkChop>, true);
    auto* choppers = MakeEntity<CEntityWorkChop>(u"Entity:Work:Chop", u"Work/Chop", 4);
    const uint16_t group = choppers->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_EQ(choppers->GetPair(group).count, 0u);
    EXPECT_EQ(choppers->GetPair(group).value, 1.0f);
    choppers->SetPair(group, {7, 0.25f});
    const std::vector<uint8_t> record = Save(*choppers);
    ASSERT_TRUE(Load(*choppers, record));
    EXPECT_EQ(choppers->GetPair(group).count, 7u);
    EXPECT_EQ(choppers->GetPair(group).value, 0.25f);

    // The pairs are the record's last block: a count beyond the capacity is refused.
    std::vector<uint8_t> damaged = record;
    ASSERT_TRUE(DamageLastBlockCount(damaged, choppers->GetCountLimit()));
    EXPECT_FALSE(Load(*choppers, damaged));
    EXPECT_EQ(m_Log.Take(u"the saved choppers' records are damaged"), 1u);
    m_Log.Take(u"");
    EXPECT_EQ(choppers->GetPair(group).count, 0u);
    EXPECT_EQ(choppers->GetPair(group).value, 1.0f);
}
} // namespace
