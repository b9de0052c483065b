// The disband job: which targets take it, the "Disband" trait and the emptying job it brings
// along and takes away again, and its start of the disband behaviour.
#include "tests/game/sim/work/DisbandTestSupport.h"

namespace
{
class TaskDisbandTest : public DisbandTestBase
{
protected:
    float DisbandTraitOf(uint16_t hut) { return m_Huts->traits.GetValue(hut, m_DisbandTrait); }
};

TEST_F(TaskDisbandTest, OnlyARequestedHutOrAThingWithoutDisbandingTakesTheJob)
{
    const uint16_t hut = Hut(10, 10);
    EXPECT_EQ(m_DisbandTasks->GetTargetServiceKind(), kComponentKindDisband);
    EXPECT_FALSE(m_DisbandTasks->IsTargetUsable(*m_Huts, hut, HutHandle(hut)));
    EXPECT_EQ(m_DisbandTasks->CreateFor(*m_Huts, hut, HutHandle(hut)), kNoInstanceId);
    m_Huts->disband.RequestDisband(hut);
    EXPECT_TRUE(m_DisbandTasks->IsTargetUsable(*m_Huts, hut, HutHandle(hut)));
    // A pile has no disbanding of its own; nothing and the dead take no job.
    const uint16_t pile = Pile(12, 12, m_Stone, 1.0f);
    EXPECT_TRUE(m_DisbandTasks->IsTargetUsable(*m_Huts, hut, PileHandle(pile)));
    EXPECT_FALSE(m_DisbandTasks->IsTargetUsable(*m_Huts, hut, kNoInstanceHandle));
    m_Huts->DestroyInstance(hut, nullptr, nullptr);
    EXPECT_FALSE(m_DisbandTasks->IsTargetUsable(*m_Huts, hut, HutHandle(hut)));
}

TEST_F(TaskDisbandTest, TheJobMarksTheHutAsksForItsGoodsAndTakesBothAwayWhenItEnds)
{
    const uint16_t hut = Hut(10, 10);
    ASSERT_FLOAT_EQ(m_Huts->storage.Add(hut, m_Stone, 3.0f), 3.0f);
    m_Huts->disband.RequestDisband(hut);
    const uint16_t job = m_DisbandTasks->GetOrCreateFor(*m_Huts, hut, HutHandle(hut));
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_EQ(m_DisbandTasks->GetTarget(job), HutHandle(hut));
    EXPECT_FLOAT_EQ(DisbandTraitOf(hut), 1.0f);
    EXPECT_EQ(m_Huts->traits.FindEntry(hut, m_DisbandTrait, HutHandle(hut)), 0);
    const uint16_t emptying = m_EmptyTasks->FindFor(*m_Huts, hut, HutHandle(hut));
    ASSERT_NE(emptying, kNoInstanceId);
    // Asked again, the same job stays.
    EXPECT_EQ(m_DisbandTasks->GetOrCreateFor(*m_Huts, hut, HutHandle(hut)), job);
    EXPECT_EQ(m_EmptyTasks->GetInstanceCount(), 1u);

    m_DisbandTasks->CancelFor(*m_Huts, hut, HutHandle(hut));
    EXPECT_FALSE(m_DisbandTasks->IsInstanceLive(job));
    EXPECT_EQ(m_Huts->traits.FindEntry(hut, m_DisbandTrait, kNoInstanceHandle), -1);
    EXPECT_FALSE(m_EmptyTasks->IsInstanceLive(emptying));

    // The hut's death ends the job with it, without trouble.
    const uint16_t second = m_DisbandTasks->CreateFor(*m_Huts, hut, HutHandle(hut));
    ASSERT_NE(second, kNoInstanceId);
    m_Huts->DestroyInstance(hut, nullptr, nullptr);
    EXPECT_FALSE(m_DisbandTasks->IsInstanceLive(second));
    EXPECT_EQ(m_EmptyTasks->GetInstanceCount(), 0u);
}

TEST_F(TaskDisbandTest, WithoutTheTraitOrTheBehaviourTheJobStillWorksAsFarAsItCan)
{
    const uint16_t hut = Hut(10, 10);
    m_Huts->disband.RequestDisband(hut);
    CHandle trait = m_DisbandTrait->GetHandle();
    DeleteNode(trait);
    const uint16_t job = m_DisbandTasks->CreateFor(*m_Huts, hut, HutHandle(hut));
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_TRUE(m_Huts->traits.GetRow(hut).empty());

    // The step starts the disband behaviour on the worker; with no such kind it cannot.
    const uint16_t person = Person(9.5f, 10.5f);
    CHandle behavior = m_Disband->GetHandle();
    DeleteNode(behavior);
    EXPECT_EQ(m_DisbandTasks->Step(job, *m_People, person), kBehaviorStatusNotPossible);
}
} // namespace
