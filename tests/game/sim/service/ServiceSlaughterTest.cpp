// The slaughter service of livestock: who may kill (not the pregnant, the young or the unfit),
// how much a worker is worth by the time of day, its fitness and skill and the animal's fitness,
// and the job that the player's mark on an animal makes and its withdrawal takes back.
#include "tests/game/sim/work/MilkTestSupport.h"

#include "game/sim/world/Global.h"

namespace
{
// Time of day returned by ReadTestCalendar: 0 is the start of the day, and the bonus shrinks as it
// grows.
float g_DayFraction = 0.0f;

// Writes the day fraction alone; the caller's other calendar fields stay untouched.
bool ReadTestCalendar(CGameCalendar& calendar)
{
    calendar.dayFraction = g_DayFraction;
    return true;
}

// Score and BaseScore ask about the same goat and worker, so their difference is what the
// slaughter service adds for that worker.
class ServiceSlaughterTest : public MilkTestBase
{
protected:
    CComponentSlaughter& Slaughter() { return m_Goats->GetSlaughter(); }
    float Score(uint16_t goat, uint16_t person) { return Slaughter().GetScore(goat, *Alive(), person); }
    // Naming the base class avoids the virtual override and gives the general service score.
    float BaseScore(uint16_t goat, uint16_t person)
    {
        return Slaughter().CComponentService::GetScore(goat, *Alive(), person);
    }
};

// One goat is scored for a new person in each row, so only the person's state changes the result.
TEST_F(ServiceSlaughterTest, ThePregnantTheYoungAndTheUnfitScoreNothing)
{
    CEntityTrait* pregnant = TraitDef(u"Pregnant");
    ASSERT_NE(pregnant, nullptr);
    const uint16_t goat = Goat(10, 10);
    const F32X3 stages = Alive()->GetAge().GetAgeStageThresholds();
    // The youth's age is the midpoint of the two thresholds, which lies in the middle stage only
    // if they rise.
    ASSERT_LT(stages.x, stages.y);
    struct Case
    {
        const char* what;
        bool pregnant;
        float years;
        float fitness;
        bool scores;
    };
    // 0.75 passes and 0.7 does not, which brackets the fitness limit. The pregnant woman is adult
    // and fully fit, so nothing but the trait can bring her to 0.
    const Case cases[] = {
        {"a fit adult", false, stages.y + 1.0f, 1.0f, true},
        {"just fit enough", false, stages.y + 1.0f, 0.75f, true},
        {"a pregnant woman", true, stages.y + 1.0f, 1.0f, false},
        {"a child", false, stages.x * 0.5f, 1.0f, false},
        {"a youth", false, (stages.x + stages.y) * 0.5f, 1.0f, false},
        {"fitness 0.7", false, stages.y + 1.0f, 0.7f, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const uint16_t person = Person(12.5f, 10.5f);
        ASSERT_NE(person, kNoInstanceId);
        if (test.pregnant)
            Alive()->GetTraits().SetValue(person, pregnant, 1.0f, 0);
        SetYears(Alive()->GetAge(), person, test.years);
        SetEffective(Alive()->GetFitness(), person, test.fitness);
        // Checks that the effective value took hold; otherwise a row could pass or fail for a
        // fitness it never had.
        ASSERT_NEAR(Alive()->GetFitness().GetEffectiveValue(person), test.fitness, 1e-5f);
        // An allowed worker scores above the base, while one who is ruled out loses the base score
        // too and gets exactly 0.
        if (test.scores)
            EXPECT_GT(Score(goat, person), BaseScore(goat, person));
        else
            EXPECT_EQ(Score(goat, person), 0.0f);
        Alive()->DestroyInstance(person, nullptr, nullptr);
    }
}

// The worker stays the same throughout, with F x S = 0.9 x 0.8 = 0.72, so the rows vary only the
// hour and the goat's fitness.
TEST_F(ServiceSlaughterTest, TheScoreFallsThroughTheDayAndWithTheAnimalsFitness)
{
    SetGameCalendarSource(&ReadTestCalendar);
    const uint16_t goat = Goat(10, 10);
    const uint16_t person = Person(12.5f, 10.5f);
    SetEffective(Alive()->GetSkill(), person, 0.8f);
    SetEffective(Alive()->GetFitness(), person, 0.9f);
    struct Case
    {
        float dayFraction;
        float animalFitness;
        float bonus;
    };
    // (1 - t) x 2 / (Fa + 1) x F x S with F 0.9 and S 0.8.
    const Case cases[] = {
        {0.0f, 1.0f, 0.72f},
        {0.25f, 1.0f, 0.54f},
        {0.25f, 0.6f, 0.675f},
        {0.5f, 0.0f, 0.72f},
    };
    for (const Case& test : cases)
    {
        g_DayFraction = test.dayFraction;
        SetEffective(m_Goats->GetFitness(), goat, test.animalFitness);
        ASSERT_NEAR(m_Goats->GetFitness().GetEffectiveValue(goat), test.animalFitness, 1e-5f);
        // The bonus is added to the base score, so a plain difference isolates it; the hour does
        // not scale the base here.
        EXPECT_NEAR(Score(goat, person) - BaseScore(goat, person), test.bonus, 1e-4f)
            << "t " << test.dayFraction << ", animal fitness " << test.animalFitness;
    }
    // The source is global, so it is taken out once the last row has been scored.
    SetGameCalendarSource(nullptr);
}

// The job exists as soon as Send returns, so each step can be checked without advancing the
// simulation.
TEST_F(ServiceSlaughterTest, TheMarkMakesTheJobAndItsWithdrawalCancelsIt)
{
    const uint16_t goat = Goat(10, 10);
    CEntity::Send(*m_Goats, goat, kInstanceMessageDisband, 0, 0);
    ASSERT_EQ(m_SlaughterTasks->GetInstanceCount(), 1u);
    // The job is looked up by the animal's entity, id and handle, and must name that same goat as
    // its target.
    const uint16_t job = m_SlaughterTasks->FindFor(*m_Goats, goat, GoatHandle(goat));
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_EQ(m_SlaughterTasks->GetTarget(job), GoatHandle(goat));
    // A second mark keeps the one job.
    CEntity::Send(*m_Goats, goat, kInstanceMessageDisband, 0, 0);
    EXPECT_EQ(m_SlaughterTasks->GetInstanceCount(), 1u);
    // The withdrawal removes the job instance itself, so the count returns to 0 after a single
    // withdrawal even though the goat was marked twice.
    CEntity::Send(*m_Goats, goat, kInstanceMessageDisbandWithdrawn, 0, 0);
    EXPECT_EQ(m_SlaughterTasks->GetInstanceCount(), 0u);
}
} // namespace
