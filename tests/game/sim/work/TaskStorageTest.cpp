// The storage jobs: how many workers an empty or level job takes, how they score a worker, when a
// level job is on offer, and what a fill job needs.
#include "game/sim/work/TaskStorage.h"

#include "game/sim/service/StorageArea.h"
#include "tests/game/sim/service/StoreTestSupport.h"

namespace
{
class TaskStorageTest : public LogStoreTest
{
protected:
    void SetUp() override
    {
        LogStoreTest::SetUp();
        MakeLogs(16);
        MakeStorageTasks(16);
        // Storage areas offer these jobs: one stands for the owner.
        m_Areas = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Area/Storage", 4);
        m_Owner = m_Areas->CreateInstance(kNoInstanceHandle, 0);
    }
    uint32_t LogPileHandle(uint16_t id) const { return m_LogPiles->GetInstanceHandle(id); }

    CEntityAreaStorage* m_Areas = nullptr;
    uint16_t m_Owner = kNoInstanceId;
};
} // namespace

TEST_F(TaskStorageTest, EmptyingTakesAsManyWorkersAsThePileHasPlacesAndFavoursTheFit)
{
    const uint16_t pile = LogPile(10, 10, 5.0f);
    ASSERT_NE(pile, kNoInstanceId);
    EXPECT_EQ(m_Empty->GetTargetServiceKind(), kComponentKindServiceLoad);
    EXPECT_EQ(m_Level->GetTargetServiceKind(), kComponentKindServiceLoad);
    EXPECT_EQ(m_Fill->GetTargetServiceKind(), kComponentKindServiceUnload);
    const uint16_t job = m_Empty->CreateFor(*m_Areas, m_Owner, LogPileHandle(pile));
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_EQ(m_Empty->GetWorkerLimit(job), m_LogPiles->GetVacant().GetPlaceCount(pile));

    // A worker without a Fitness attribute counts as fitness 1: the empty job adds 1.75, the level
    // job multiplies by 1 and adds 1.5, to the same target job's score.
    const uint16_t worker = Person(11.5f, 12.5f);
    m_LogPiles->GetStorage().StorageCountProperty().Set(4.0f);
    const uint16_t level = m_Level->CreateFor(*m_Areas, m_Owner, LogPileHandle(pile));
    ASSERT_NE(level, kNoInstanceId) << "5 logs over a capacity of 4 are on offer";
    const float empty = m_Empty->ScoreWorker(job, *m_People, worker);
    const float levelled = m_Level->ScoreWorker(level, *m_People, worker);
    ASSERT_GT(empty, 1.75f);
    EXPECT_NEAR(empty - levelled, 0.25f, 1e-4f);
    EXPECT_FLOAT_EQ(GetWorkerFitness(*m_People, worker), 1.0f);
}

TEST_F(TaskStorageTest, LevellingIsOfferedOnlyWhileAPileHoldsMoreThanItsCapacity)
{
    const uint16_t pile = LogPile(10, 10, 6.0f);
    ASSERT_NE(pile, kNoInstanceId);
    EXPECT_FALSE(m_Level->IsTargetUsable(*m_Areas, m_Owner, LogPileHandle(pile)));
    EXPECT_EQ(m_Level->CreateFor(*m_Areas, m_Owner, LogPileHandle(pile)), kNoInstanceId);
    m_LogPiles->GetStorage().StorageCountProperty().Set(5.0f);
    EXPECT_TRUE(m_Level->IsTargetUsable(*m_Areas, m_Owner, LogPileHandle(pile)));
    m_LogPiles->GetStorage().DecreaseAmount(pile, 1.0f);
    EXPECT_FALSE(m_Level->IsTargetUsable(*m_Areas, m_Owner, LogPileHandle(pile))) << "at capacity: levelled";
    EXPECT_FALSE(m_Level->IsTargetUsable(*m_Areas, m_Owner, kNoInstanceHandle));
}

TEST_F(TaskStorageTest, AFillJobNeedsWhatItsTargetHoldsAndLacksItOnlyWhenEmpty)
{
    EXPECT_NE(m_Fill->GetNeededResource(kNoInstanceId), nullptr) << "the kind needs resources";
    const uint16_t pile = LogPile(10, 10, 3.0f);
    const uint16_t job = m_Fill->CreateFor(*m_Areas, m_Owner, LogPileHandle(pile));
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_EQ(m_Fill->GetNeededResource(job), m_Logs);
    EXPECT_FALSE(m_Fill->FlagsResourceLack(job));
    // An emptied pile goes, and its job with it.
    m_LogPiles->GetStorage().DecreaseAmount(pile, 3.0f);
    if (m_LogPiles->IsInstanceLive(pile))
        EXPECT_TRUE(m_Fill->FlagsResourceLack(job));
    else
        EXPECT_FALSE(m_Fill->IsInstanceLive(job));
}
