// Bury jobs: only bodies are buried; a worker is scored by how far the body has decayed, times the
// job's distance factor unless a body is in its hands already, and not at all when young, off the
// map or when the body has a problem; a job nobody holds shows "TombLack" while no religious
// construction offers a usable container place.
#include "tests/game/sim/work/BuryTestSupport.h"

namespace
{
class TaskBuryTest : public BuryTestBase
{
protected:
    /// The job's "TombLack" value after the frame event has visited it.
    float TombLackAfterFrame(uint16_t job)
    {
        // One live job: every frame visits it.
        m_Task->OnEvent(kGameMessageFrame, nullptr, kNoInstanceHandle);
        return GetTraitValue(m_Task, job, m_TombLack);
    }
};
} // namespace

TEST_F(TaskBuryTest, OnlyABodyIsBuried)
{
    const uint16_t worker = Worker();
    const uint16_t body = Body();
    const uint16_t tomb = Tomb(14, 14);
    EXPECT_TRUE(m_Task->IsTargetUsable(*m_Faction, 0, BodyHandle(body)));
    EXPECT_FALSE(m_Task->IsTargetUsable(*m_Faction, 0, Alive()->GetInstanceHandle(worker))) << "the living";
    EXPECT_FALSE(m_Task->IsTargetUsable(*m_Faction, 0, TombHandle(tomb)));
    EXPECT_FALSE(m_Task->IsTargetUsable(*m_Faction, 0, kNoInstanceHandle));
    EXPECT_EQ(m_Task->CreateFor(*m_Faction, 0, Alive()->GetInstanceHandle(worker)), kNoInstanceId);
    // A new body of the player's people asks for its burial itself.
    const uint16_t job = m_Task->FindFor(*m_Faction, 0, BodyHandle(body));
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_EQ(m_Task->GetUsedIds().size(), 1u);
    EXPECT_EQ(m_Task->GetTarget(job), BodyHandle(body));
    // The body's end is the job's.
    Dead()->DestroyInstance(body, nullptr, nullptr);
    EXPECT_FALSE(m_Task->IsInstanceLive(job));
}

TEST_F(TaskBuryTest, AWorkerIsScoredByTheBodysDecayAndTheDistanceUnlessItCarriesABody)
{
    const uint16_t worker = Worker();
    const uint16_t body = Body();
    const uint16_t job = Job(body);
    ASSERT_NE(job, kNoInstanceId);
    const float factor = m_Task->CTaskTarget::ScoreWorker(job, *Alive(), worker);
    ASSERT_GT(factor, 0.0f);
    ASSERT_LT(factor, 1.0f);
    struct Case
    {
        float constitution;
        float score;
    };
    // 20000 - 2500 d^5.
    // A scale of 0 reads as 1: next to nothing is left of a body of scale 0.001.
    const Case cases[] = {{1.0f, 17500.0f}, {0.001f, 20000.0f}, {0.5f, 20000.0f - 2500.0f / 32.0f}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.constitution);
        Dead()->GetConstitution().ScaleProperty().Set(test.constitution);
        ASSERT_FLOAT_EQ(Dead()->GetConstitution().GetEffectiveValue(body), test.constitution);
        EXPECT_FLOAT_EQ(m_Task->ScoreWorker(job, *Alive(), worker), test.score * factor);
    }
    Dead()->GetConstitution().ScaleProperty().Set(1.0f);

    // A body in the hands (an earlier burial broke off): the plain score, however far away.
    const uint16_t carried = Body();
    ASSERT_TRUE(Alive()->Carry(worker, BodyHandle(carried)));
    EXPECT_FLOAT_EQ(m_Task->ScoreWorker(job, *Alive(), worker), 17500.0f);
    Alive()->DropCarried(worker, kNoInstanceHandle);

    // A problem with the body, a worker not yet adult, a worker placed nowhere: nothing.
    SetTraitValue(Dead(), body, m_Problem, 1.0f, kNoInstanceHandle);
    EXPECT_EQ(m_Task->ScoreWorker(job, *Alive(), worker), 0.0f);
    RemoveTrait(Dead(), body, m_Problem, kNoInstanceHandle);
    Alive()->GetAge().SetAgeLevel(worker, 0.19f);
    EXPECT_EQ(m_Task->ScoreWorker(job, *Alive(), worker), 0.0f) << "past Young, short of Adult";
    Alive()->GetAge().SetAgeLevel(worker, 0.3f);
    EXPECT_GT(m_Task->ScoreWorker(job, *Alive(), worker), 0.0f);
    Alive()->GetLocation().SetPosition(worker, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(m_Task->ScoreWorker(job, *Alive(), worker), 0.0f);
    EXPECT_EQ(m_Task->Step(job, *Alive(), worker), kBehaviorStatusNotPossible);
}

TEST_F(TaskBuryTest, AnUnheldJobShowsTombLackWhileNoReligiousConstructionOffersAPlace)
{
    const uint16_t worker = Worker();
    const uint16_t job = Job(Body());
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_FALSE(CEntityTaskBury::IsTombAvailable());
    EXPECT_FLOAT_EQ(TombLackAfterFrame(job), 0.01f);
    EXPECT_EQ(GetTraitKey(m_Task, job, m_TombLack), kNoInstanceHandle);

    // A tomb: the trait goes.
    const uint16_t tomb = Tomb(14, 14);
    EXPECT_TRUE(CEntityTaskBury::IsTombAvailable());
    EXPECT_EQ(TombLackAfterFrame(job), 0.0f);

    // The same building of another category is no tomb.
    m_Tombs->CategoryProperty().SetIndex(0);
    EXPECT_FLOAT_EQ(TombLackAfterFrame(job), 0.01f);
    m_Tombs->CategoryProperty().SetIndex(kEntityCategoryReligion);
    EXPECT_EQ(TombLackAfterFrame(job), 0.0f);

    // A tomb full of the dead takes no more; the living visiting it do not fill it.
    std::vector<uint16_t> laid;
    for (int i = 0; i < 3; ++i)
    {
        laid.push_back(Body());
        Dead()->GetLocation().SetContainer(laid.back(), TombHandle(tomb));
    }
    const uint16_t visitor = Worker();
    Alive()->GetLocation().SetContainer(visitor, TombHandle(tomb));
    EXPECT_FALSE(CEntityTaskBury::IsTombAvailable());
    EXPECT_FLOAT_EQ(TombLackAfterFrame(job), 0.01f);

    // Someone on the job: the trait goes, whatever the tombs.
    CEntity::AddLink(m_Task, job, Alive(), worker);
    ASSERT_EQ(m_Task->GetWorkerCount(job), 1u);
    EXPECT_EQ(TombLackAfterFrame(job), 0.0f);
    CEntity::RemoveLink(m_Task, job, Alive(), worker);
    EXPECT_FLOAT_EQ(TombLackAfterFrame(job), 0.01f);
    Dead()->GetLocation().SetContainer(laid.front(), kNoInstanceHandle);
    EXPECT_EQ(TombLackAfterFrame(job), 0.0f);
}
