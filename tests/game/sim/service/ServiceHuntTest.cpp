// The hunt service of huntable animals: the held weapon's range (an empty one is no weapon, and
// is reported once), the prey score by the animal's sex, pregnancy and age, by the hunter's age,
// state and fitness and by the time of day, and the service's search radius.
#include "tests/game/sim/work/HuntTestSupport.h"

namespace
{
// Time of day that ReadHuntCalendar hands to the game. It keeps its value from one test to the
// next, so a test that installs the source sets it before it reads a score.
float g_HuntDayFraction = 0.0f;

// Fills in only the day fraction and leaves the calendar's other fields as the caller passed them.
bool ReadHuntCalendar(CGameCalendar& calendar)
{
    calendar.dayFraction = g_HuntDayFraction;
    return true;
}

// Scores are compared with the base class's own score, so the tests check what the hunt service
// adds and need not repeat the general service formula.
class ServiceHuntTest : public HuntTestBase
{
protected:
    void TearDown() override
    {
        // The calendar source is global. Left in place, it would go on feeding g_HuntDayFraction
        // to tests that never asked for it.
        SetGameCalendarSource(nullptr);
        HuntTestBase::TearDown();
    }
    float Score(uint16_t deer, uint16_t person) { return m_DeerHunt.GetScore(deer, *Alive(), person); }
    // The qualified call skips the hunt service's override and gives the plain service score for
    // the same pair.
    float BaseScore(uint16_t deer, uint16_t person)
    {
        return m_DeerHunt.CComponentService::GetScore(deer, *Alive(), person);
    }
};

TEST_F(ServiceHuntTest, OnlyAWeaponWithARangeCountsAsAHuntingWeapon)
{
    const uint16_t person = Person(20.5f, 20.5f);
    // Both start at -1, so the zeros checked below prove that the function writes its outputs even
    // when it returns false.
    float nearRange = -1.0f;
    float farRange = -1.0f;
    EXPECT_FALSE(GetHeldHuntRange(*Alive(), person, nearRange, farRange)) << "empty hands";
    EXPECT_EQ(nearRange, 0.0f);
    EXPECT_EQ(farRange, 0.0f);

    Hold(person, m_Knife);
    EXPECT_FALSE(GetHeldHuntRange(*Alive(), person, nearRange, farRange)) << "a knife is no hunting tool";

    Hold(person, m_Spear);
    ASSERT_TRUE(GetHeldHuntRange(*Alive(), person, nearRange, farRange));
    EXPECT_EQ(nearRange, 5.0f);
    EXPECT_EQ(farRange, 40.0f);

    // The default range (0, 0) and a range turned round both reach nowhere; each tool type is
    // reported once, however often it is asked about.
    Hold(person, m_Stick);
    // The first ask writes the log line and the other two stay silent, hence a count of 1 after
    // three calls.
    for (int ask = 0; ask < 3; ++ask)
    {
        EXPECT_FALSE(GetHeldHuntRange(*Alive(), person, nearRange, farRange));
        EXPECT_EQ(farRange, 0.0f);
    }
    EXPECT_EQ(TakeLog(u"Stick/Entity: the hunting range (0, 0) reaches nowhere"), 1u);
    // The near limit of 30 now lies beyond the far limit of 10. The same spear passed above with
    // (5, 40), so only the range can be the reason for the refusal.
    m_SpearHunt.RangeProperty().Set(F32X2{30.0f, 10.0f});
    Hold(person, m_Spear);
    EXPECT_FALSE(GetHeldHuntRange(*Alive(), person, nearRange, farRange));
    EXPECT_FALSE(GetHeldHuntRange(*Alive(), person, nearRange, farRange));
    EXPECT_EQ(TakeLog(u"Spear/Entity: the hunting range (30, 10) reaches nowhere"), 1u);
}

// Each row spawns a deer of a given sex, state and age, and compares its score with the formula,
// while the hunter and the hour stay fixed.
TEST_F(ServiceHuntTest, MalesAndOldAnimalsArePreferredAndPregnantFemalesSpared)
{
    SetGameCalendarSource(&ReadHuntCalendar);
    // A quarter of the day gone leaves 1 - 0.25 = 0.75, the first factor of the expected score.
    g_HuntDayFraction = 0.25f;
    const uint16_t person = Person(20.5f, 20.5f);
    SetEffective(Alive()->GetSkill(), person, 0.8f);
    SetEffective(Alive()->GetFitness(), person, 0.9f);
    struct Case
    {
        const char* what;
        bool female;
        bool pregnant;
        float years;
        float factor;
    };
    // The factors multiply: a male counts 2 and a female 0.5, old age adds x 1.5 (2 x 1.5 = 3, 0.5
    // x 1.5 = 0.75), youth x 0.25 (2 x 0.25 = 0.5) and a female's pregnancy x 0.05 (0.5 x 0.05 =
    // 0.025). The baby male keeps the full 2: the cut for the young does not reach down to babies.
    const Case cases[] = {
        {"a grown male", false, false, 4.0f, 2.0f},
        {"a grown female", true, false, 4.0f, 0.5f},
        {"a pregnant female", true, true, 4.0f, 0.025f},
        {"a pregnant male counts as a male", false, true, 4.0f, 2.0f},
        {"a young male", false, false, 1.5f, 0.5f},
        {"an old male", false, false, 9.0f, 3.0f},
        {"an old female", true, false, 8.0f, 0.75f},
        {"a baby male", false, false, 0.5f, 2.0f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const uint16_t deer = Animal(*m_Deer, 10, 10, test.years);
        ASSERT_NE(deer, kNoInstanceId);
        // The sex drawn at birth is overruled.
        if (test.female)
            m_Deer->GetTraits().SetValue(deer, m_Female, 1.0f, 0);
        else
            RemoveTrait(m_Deer, deer, m_Female, kNoInstanceHandle);
        // Set whatever the sex, because one row needs a male with the trait to show that it is
        // ignored there.
        if (test.pregnant)
            m_Deer->GetTraits().SetValue(deer, m_Pregnant, 1.0f, 0);
        // (1 - t) x factor x (base + Skill x Fitness).
        const float expected = 0.75f * test.factor * (BaseScore(deer, person) + 0.8f * 0.9f);
        // The grown male, for example, must score 0.75 x 2 x (base + 0.72), so the day and prey
        // factors scale the base score as well as the hunter's bonus.
        EXPECT_NEAR(Score(deer, person), expected, 1e-4f);
        m_Deer->DestroyInstance(deer, nullptr, nullptr);
    }
}

// A hunter who is ruled out scores exactly 0, without even the base score.
TEST_F(ServiceHuntTest, TheYoungThePregnantBabiesAndTheUnfitDoNotHunt)
{
    const uint16_t deer = Animal(*m_Deer, 10, 10);
    // Ages are built from the thresholds of the people's own age component, so the rows stay in
    // the intended stage if those numbers change: half of x is a child, midway between x and y a
    // youth, and y + 1 an adult.
    const F32X3 stages = Alive()->GetAge().GetAgeStageThresholds();
    struct Case
    {
        const char* what;
        CEntityTrait* trait;
        float years;
        float fitness;
        bool hunts;
    };
    // The fitness limit lies above 0.7 and no higher than 0.75. The pregnant woman and the baby
    // have adult years and full fitness, so the trait alone rules them out.
    const Case cases[] = {
        {"a fit adult", nullptr, stages.y + 1.0f, 1.0f, true},
        {"just fit enough", nullptr, stages.y + 1.0f, 0.75f, true},
        {"a child", nullptr, stages.x * 0.5f, 1.0f, false},
        {"a youth", nullptr, (stages.x + stages.y) * 0.5f, 1.0f, false},
        {"a pregnant woman", m_Pregnant, stages.y + 1.0f, 1.0f, false},
        {"a baby", m_Baby, stages.y + 1.0f, 1.0f, false},
        {"fitness 0.7", nullptr, stages.y + 1.0f, 0.7f, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const uint16_t person = Person(20.5f, 20.5f);
        ASSERT_NE(person, kNoInstanceId);
        if (test.trait != nullptr)
            Alive()->GetTraits().SetValue(person, test.trait, 1.0f, 0);
        SetYears(Alive()->GetAge(), person, test.years);
        SetEffective(Alive()->GetFitness(), person, test.fitness);
        if (test.hunts)
            EXPECT_GT(Score(deer, person), 0.0f);
        else
            EXPECT_EQ(Score(deer, person), 0.0f);
        Alive()->DestroyInstance(person, nullptr, nullptr);
    }
}

// The score at day fraction 0 is the reference: half remains at 0.5 and nothing at 1.
TEST_F(ServiceHuntTest, TheScoreFallsThroughTheDayAndTheSearchReaches500)
{
    SetGameCalendarSource(&ReadHuntCalendar);
    const uint16_t deer = Animal(*m_Deer, 10, 10);
    const uint16_t person = Person(20.5f, 20.5f);
    g_HuntDayFraction = 0.0f;
    const float morning = Score(deer, person);
    g_HuntDayFraction = 0.5f;
    EXPECT_NEAR(Score(deer, person), morning * 0.5f, 1e-5f);
    g_HuntDayFraction = 1.0f;
    EXPECT_EQ(Score(deer, person), 0.0f);
    EXPECT_EQ(m_DeerHunt.GetSearchRadius(deer), 500.0f);
}
} // namespace
