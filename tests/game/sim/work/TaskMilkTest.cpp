// The milking and slaughter jobs: the herders pick only old animals that are not pregnant while
// the player's mark takes any; a slaughtered animal's carcass is offered for stripping to the
// group that owned the animal; an animal that leaves no carcass leaves no job.
#include "tests/game/sim/work/MilkTestSupport.h"

namespace
{
// Checks who may have an animal slaughtered and what remains of it afterwards. The owner passed to
// the job kind selects the rule: the herd gets the strict one, while the goat as its own owner
// stands for the player's mark. A disband message to the goat creates the slaughter job, and
// destroying the goat ends that job and, if a carcass takes its place, opens a strip job for the
// owning herd.
class TaskMilkTest : public MilkTestBase
{
protected:
    void SetUp() override
    {
        MilkTestBase::SetUp();
        m_Pregnant = TraitDef(u"Pregnant");
        m_Herd = m_Herds->CreateInstance(kNoInstanceHandle, 0);
        ASSERT_NE(m_Herd, kNoInstanceId);
    }
    bool UsableFor(CEntity& owner, uint16_t ownerRow, uint16_t goat)
    {
        return m_SlaughterTasks->IsTargetUsable(owner, ownerRow, GoatHandle(goat));
    }

    CEntityTrait* m_Pregnant = nullptr;
    uint16_t m_Herd = kNoInstanceId;
};

TEST_F(TaskMilkTest, HerdersPickOnlyOldAnimalsThatAreNotPregnantWhileAMarkTakesAny)
{
    struct Case
    {
        const char* what;
        float years;
        bool pregnant;
        bool byHerders;
        bool byMark;
    };
    // With these ages 9 years counts as old and 4 does not. Pregnancy overrides age for the
    // herders, and neither matters to a mark.
    const Case cases[] = {
        {"an old goat", 9.0f, false, true, true},
        {"an adult goat", 4.0f, false, false, true},
        {"a kid", 0.5f, false, false, true},
        {"an old pregnant goat", 9.0f, true, false, true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const uint16_t goat = Goat(10, 10, test.years);
        ASSERT_NE(goat, kNoInstanceId);
        if (test.pregnant)
            m_Goats->GetTraits().SetValue(goat, m_Pregnant, 1.0f, 0);
        EXPECT_EQ(UsableFor(*m_Herds, m_Herd, goat), test.byHerders);
        EXPECT_EQ(UsableFor(*m_Goats, goat, goat), test.byMark);
        // Removed so that the next goat starts on an empty cell and without this one's Pregnant
        // trait.
        m_Goats->DestroyInstance(goat, nullptr, nullptr);
    }
}

TEST_F(TaskMilkTest, TheCarcassOfASlaughteredAnimalIsOfferedToItsOwnersForStripping)
{
    // Names the carcass kind as what a dying goat turns into. It must be set before the goat is
    // destroyed, since GetSuccessorEntity supplies it there.
    m_Goats->OnInstanceDestroyProperty().SetNode(m_Carcasses->GetHandle());
    const uint16_t goat = Goat(10, 10);
    // The herd has to own the goat while it is alive: the strip job is later found under this
    // group, though the goat is gone by then.
    m_Goats->GetOwnerLink().SetGroup(goat, m_Herds->GetInstanceHandle(m_Herd));
    CEntity::Send(*m_Goats, goat, kInstanceMessageDisband, 0, 0);
    ASSERT_EQ(m_SlaughterTasks->GetInstanceCount(), 1u);

    m_Goats->DestroyInstance(goat, m_Goats->GetSuccessorEntity(), nullptr);
    ASSERT_EQ(m_Carcasses->GetInstanceCount(), 1u);
    const uint32_t carcass = m_Carcasses->GetInstanceHandle(m_Carcasses->GetUsedIds().front());
    EXPECT_EQ(m_SlaughterTasks->GetInstanceCount(), 0u) << "the job ends with its animal";
    const uint16_t strip = m_StripTasks->FindFor(*m_Herds, m_Herd, carcass);
    ASSERT_NE(strip, kNoInstanceId) << "the herders who owned the goat strip it";
    EXPECT_EQ(m_StripTasks->GetTarget(strip), carcass);
}

// The same steps as the carcass test except that no successor is set, so the missing strip job
// comes from the missing carcass alone.
TEST_F(TaskMilkTest, AnAnimalThatLeavesNoCarcassLeavesNoStripJob)
{
    const uint16_t goat = Goat(10, 10);
    m_Goats->GetOwnerLink().SetGroup(goat, m_Herds->GetInstanceHandle(m_Herd));
    CEntity::Send(*m_Goats, goat, kInstanceMessageDisband, 0, 0);
    m_Goats->DestroyInstance(goat, m_Goats->GetSuccessorEntity(), nullptr);
    EXPECT_EQ(m_Carcasses->GetInstanceCount(), 0u);
    EXPECT_EQ(m_SlaughterTasks->GetInstanceCount(), 0u);
    EXPECT_EQ(m_StripTasks->GetInstanceCount(), 0u);
}

TEST_F(TaskMilkTest, TheJobsStartTheirBehavioursOnTheWorker)
{
    const uint16_t goat = Goat(10, 10, 4.0f, 2, 1.0f);
    const uint16_t person = Person(11.5f, 10.5f);
    const uint16_t milking = m_MilkTasks->CreateFor(*m_Goats, goat, GoatHandle(goat));
    ASSERT_NE(milking, kNoInstanceId);
    EXPECT_EQ(m_MilkTasks->Step(milking, *Alive(), person), kBehaviorStatusRunning);
    ASSERT_EQ(m_MilkBehavior->GetInstanceCount(), 1u);
    const uint16_t behavior = m_MilkBehavior->GetUsedIds().front();
    EXPECT_EQ(m_MilkBehavior->GetStoredService(behavior), GoatHandle(goat));
    // One milker at a time: the store has no place for a second.
    const uint16_t other = Person(9.5f, 10.5f);
    // The first worker still holds the only milking place, so the same job refuses the second at
    // once instead of letting them wait.
    EXPECT_EQ(m_MilkTasks->Step(milking, *Alive(), other), kBehaviorStatusNotPossible);

    // Being milked doesn't block a slaughter job on the same goat, and the worker just turned away
    // is free to start it.
    const uint16_t slaughter = m_SlaughterTasks->CreateFor(*m_Goats, goat, GoatHandle(goat));
    ASSERT_NE(slaughter, kNoInstanceId);
    EXPECT_EQ(m_SlaughterTasks->Step(slaughter, *Alive(), other), kBehaviorStatusRunning);
    ASSERT_EQ(m_SlaughterBehavior->GetInstanceCount(), 1u);
    // The slaughter behaviour opens with fetching a tool, so a running status here doesn't mean
    // the goat has been touched yet.
    EXPECT_EQ(m_SlaughterBehavior->GetStepState(m_SlaughterBehavior->GetUsedIds().front()), kBehaviorStepPickTool);
}
} // namespace
