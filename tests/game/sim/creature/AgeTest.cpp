// Age: the stages and their fractions (thresholds belong to the stage they open, and spans of 0
// or less count as done), the start age of spawned, born and converted instances, the step's
// rise and its reports, the sweep that stops with the multiplier, deaths of old age, the stage
// traits and the saved record.
#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "tests/game/sim/creature/AgeTestSupport.h"
#include "tests/support/VectorWriter.h"

#include <cmath>

namespace
{
class AgeTest : public AgeWorldTest
{
protected:
    void SetUp() override
    {
        AgeWorldTest::SetUp();
        m_Deer = Entity<CEntity>(u"Entity:Animal:Wild", u"Animal/Deer");
        m_Deer->CountLimitProperty().Set(16);
        Start(*m_Deer, {&m_Age, &m_Probe});
        m_Age.ScaleProperty().Set(100.0f);
        m_Age.AgeStageProperty().Set(F32X3{10.0f, 20.0f, 60.0f});
    }

    /// A deer of the given age in years.
    uint16_t Deer(float years)
    {
        SetDraws({0.0f, 0.0f, 0.0f});
        const uint16_t id = m_Deer->CreateInstance(kNoInstanceHandle, 0);
        m_Age.SetAgeLevel(id, years / 100.0f);
        return id;
    }

    CEntity* m_Deer = nullptr;
    CComponentAge m_Age;
    CAgeReportProbe m_Probe;
};
} // namespace

TEST_F(AgeTest, StagesBeginAtTheirThresholdAndFractionsMeasureTheSpan)
{
    struct Case
    {
        float years;
        uint32_t stage;
        float fraction;
    };
    const Case cases[] = {
        {5.0f, 0, 0.5f},  {10.0f, 1, 0.0f}, {15.0f, 1, 0.5f},
        {20.0f, 2, 0.0f}, {60.0f, 3, 0.0f}, {120.0f, 3, 1.5f}, // the last stage runs past the span
    };
    for (const Case& c : cases)
    {
        const uint16_t id = Deer(c.years);
        EXPECT_EQ(m_Age.GetStage(id), c.stage) << c.years;
        EXPECT_NEAR(m_Age.GetStageFraction(id, c.stage), c.fraction, 1e-5f) << c.years;
        m_Deer->DestroyInstance(id, nullptr, nullptr);
    }
    // Earlier stages read as done, later ones as not reached (negative fractions are not capped
    // below).
    const uint16_t adult = Deer(40.0f);
    EXPECT_FLOAT_EQ(m_Age.GetStageFraction(adult, 0), 1.0f);
    EXPECT_FLOAT_EQ(m_Age.GetStageFraction(adult, 1), 1.0f);
}

TEST_F(AgeTest, ThresholdsWithoutASpanCountAsCompletedStages)
{
    // The default (0, 0, 0), equal thresholds and thresholds out of order leave nothing to divide
    // by; an "Old" beyond the life span likewise.
    for (const F32X3& stages : {F32X3{0.0f, 0.0f, 0.0f}, F32X3{10.0f, 10.0f, 10.0f}, F32X3{30.0f, 20.0f, 10.0f}})
    {
        m_Age.AgeStageProperty().Set(stages);
        const uint16_t id = Deer(15.0f);
        for (uint32_t stage = 0; stage < 3; ++stage)
        {
            const float fraction = m_Age.GetStageFraction(id, stage);
            EXPECT_TRUE(std::isfinite(fraction)) << stages.x << " stage " << stage;
            if (stages.x == stages.y)
            {
                EXPECT_EQ(fraction, 1.0f) << stages.x << " stage " << stage;
            }
        }
        m_Deer->DestroyInstance(id, nullptr, nullptr);
    }
    m_Age.AgeStageProperty().Set(F32X3{0.0f, 0.0f, 0.0f});
    EXPECT_EQ(AgeStageSpanFraction(15.0f, 0.0f, 0.0f, true), 1.0f);
    EXPECT_EQ(AgeStageSpanFraction(150.0f, 120.0f, 100.0f, false), 1.0f) << "Old beyond the life span";

    // A step with the default thresholds reports finite values and no growth.
    const uint16_t id = Deer(30.0f);
    m_Probe.reports.clear();
    m_Age.Step(id);
    ASSERT_EQ(m_Probe.reports.size(), 1u);
    const CAgeChange& change = m_Probe.reports[0].change;
    EXPECT_EQ(change.stage, 3u);
    EXPECT_NEAR(change.fraction, 0.3f, 1e-3f) << "the last stage spans Old to the life span";
    EXPECT_EQ(change.growth, 0.0f);
    EXPECT_TRUE(std::isfinite(change.previousFraction));
}

TEST_F(AgeTest, TheStartAgeComesFromDrawsFromTheParentOrFromTheCreatureItWas)
{
    // Made from nothing: min(max(0.3 x (r1 + r2 + r3) - 0.1, Young / scale), 0.95).
    SetDraws({0.5f, 0.5f, 0.5f});
    const uint16_t spawned = m_Deer->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_NEAR(m_Age.GetAgeLevel(spawned), 0.35f, 1e-6f);
    EXPECT_EQ(DrawCount(), 3);
    SetDraws({0.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(m_Age.GetAgeLevel(m_Deer->CreateInstance(kNoInstanceHandle, 0)), 0.1f) << "never below Young";
    SetDraws({1.0f, 1.0f, 1.0f});
    EXPECT_FLOAT_EQ(m_Age.GetAgeLevel(m_Deer->CreateInstance(kNoInstanceHandle, 0)), 0.8f);

    // Born in the same entity: exactly Young, so stage 1, never 0.
    const int drawn = DrawCount();
    const uint16_t fawn = m_Deer->CreateInstance(m_Deer->GetInstanceHandle(spawned), 0);
    EXPECT_FLOAT_EQ(m_Age.GetAgeLevel(fawn), 0.1f);
    EXPECT_EQ(m_Age.GetStage(fawn), 1u);
    EXPECT_EQ(DrawCount(), drawn);

    // A carcass keeps the age of the deer it was.
    auto* carcasses = Entity<CEntity>(u"Entity:Animal:Dead", u"Animal/DeerDead");
    CComponentAge carcassAge;
    Start(*carcasses, {&carcassAge});
    const uint16_t body = carcasses->CreateInstance(m_Deer->GetInstanceHandle(spawned), 0);
    EXPECT_FLOAT_EQ(carcassAge.GetAgeLevel(body), m_Age.GetAgeLevel(spawned));
    EXPECT_FLOAT_EQ(carcassAge.GetMaximum(), std::max(1.0f, m_Age.GetAgeLevel(spawned)));

    // A tree placed outside the local pre-simulation starts as a seed.
    auto* oaks = Entity<CEntity>(u"Entity:Vegetal:Tree", u"Vegetal/Oak");
    CComponentAge oakAge;
    Start(*oaks, {&oakAge});
    oakAge.AgeStageProperty().Set(F32X3{10.0f, 20.0f, 60.0f});
    SetDraws({0.9f, 0.9f, 0.9f});
    const uint16_t oak = oaks->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_EQ(oakAge.GetAgeLevel(oak), 0.0f);
    TestStateId() = 13;
    const uint16_t grown = oaks->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_NEAR(oakAge.GetAgeLevel(grown), 0.95f, 1e-6f) << "placed grown while the map is simulated ahead";
}

TEST_F(AgeTest, AStepAgesByTheGameYearAndReportsANewStageBeforeTheAgeing)
{
    const uint16_t id = Deer(19.99f);
    m_Probe.reports.clear();
    m_Age.Step(id);
    // 240 minutes of a 51840-minute year, over a life span of 100 years.
    const float increment = 240.0f / (51840.0f * 100.0f);
    EXPECT_NEAR(m_Age.GetAgeLevel(id), 0.1999f + increment, 1e-7f);
    ASSERT_EQ(m_Probe.reports.size(), 1u) << "still young";

    m_Age.AgeMultiplierProperty().Set(1000.0f);
    m_Probe.reports.clear();
    m_Age.Step(id);
    ASSERT_EQ(m_Probe.reports.size(), 2u);
    EXPECT_EQ(m_Probe.reports[0].code, static_cast<uint32_t>(kInstanceMessageAgeStage));
    EXPECT_EQ(m_Probe.reports[1].code, static_cast<uint32_t>(kInstanceMessageAged));
    const CAgeChange& change = m_Probe.reports[0].change;
    EXPECT_EQ(change.previousStage, 1u);
    EXPECT_EQ(change.stage, 2u);
    EXPECT_NEAR(change.increment, 1000.0f * increment, 1e-6f);
    // Young to adult grows by what was left of youth, halved since Young is above 0.
    EXPECT_NEAR(change.growth, (1.0f - change.previousFraction) * 0.5f, 1e-6f);

    // Speed 2 makes the year a third as long.
    m_Age.AgeMultiplierProperty().Set(1.0f);
    m_Speed.Set(2);
    const float before = m_Age.GetAgeLevel(id);
    m_Age.Step(id);
    EXPECT_NEAR(m_Age.GetAgeLevel(id) - before, 3.0f * increment, 1e-7f);
}

TEST_F(AgeTest, WithoutAMultiplierTheSweepNeverStartsAndNobodyAges)
{
    const uint16_t id = Deer(99.0f);
    m_Age.AgeMultiplierProperty().Set(0.0f);
    const float level = m_Age.GetAgeLevel(id);
    float minute = 1.0f;
    for (int hour = 0; hour < 10; ++hour)
    {
        m_Age.OnEvent(kGameMessageHour, nullptr);
        for (int i = 0; i < 60; ++i)
        {
            m_Age.OnEvent(kGameMessageStep, &minute);
            m_Age.OnEvent(kGameMessageMinute, nullptr);
        }
    }
    EXPECT_EQ(m_Age.GetSweep().GetCount(), 0u);
    EXPECT_EQ(m_Age.GetAgeLevel(id), level);
    EXPECT_TRUE(m_Deer->IsInstanceLive(id));

    // With the multiplier back, the next hour starts a cycle of 240 minutes over the living.
    m_Age.AgeMultiplierProperty().Set(1.0f);
    m_Age.OnEvent(kGameMessageHour, nullptr);
    EXPECT_EQ(m_Age.GetSweep().GetPeriod(), 240.0f);
    EXPECT_EQ(m_Age.GetSweep().GetCount(), 1u);
}

TEST_F(AgeTest, OldAgeKillsTheUntendedByChanceAndSparesPeopleAndLivestock)
{
    struct Case
    {
        float level;
        float draw;
        bool dies;
    };
    // Above 0.95 the chance is (level - 0.95) x 4; past 1.2 it is certain.
    const Case cases[] = {{0.96f, 0.03f, true}, {0.96f, 0.05f, false}, {0.95f, 0.0f, false}, {1.2f, 0.999f, true}};
    for (const Case& c : cases)
    {
        const uint16_t id = Deer(0.0f);
        m_Age.SetAgeLevel(id, c.level);
        SetDraws({c.draw});
        m_Age.Step(id);
        EXPECT_EQ(!m_Deer->IsInstanceLive(id), c.dies) << c.level << " " << c.draw;
        if (m_Deer->IsInstanceLive(id))
            m_Deer->DestroyInstance(id, nullptr, nullptr);
    }

    // Traits and fitness together (people, livestock) keep the instance alive; either alone
    // does not.
    auto* herd = Entity<CEntity>(u"Entity:Animal:Wild", u"Animal/Cattle");
    CComponentAge age;
    CComponentTrait traits;
    CComponentFitness fitness;
    Start(*herd, {&traits, &fitness, &age});
    SetDraws({0.0f, 0.0f, 0.0f});
    const uint16_t cow = herd->CreateInstance(kNoInstanceHandle, 0);
    age.SetAgeLevel(cow, 1.5f);
    SetDraws({0.0f});
    age.Step(cow);
    EXPECT_TRUE(herd->IsInstanceLive(cow));
    fitness.SetOwner(nullptr);
    age.Step(cow);
    EXPECT_FALSE(herd->IsInstanceLive(cow)) << "a body has traits but no fitness";
}

TEST_F(AgeTest, PeopleCarryTheTraitOfTheirStage)
{
    CEntityTrait* young = TraitDef(u"Young");
    CEntityTrait* adult = TraitDef(u"Adult");
    TraitDef(u"Old");
    auto* people = Entity<CEntity>(u"Entity:Human:Alive", u"Human/Alive");
    CComponentTrait traits;
    CComponentAge age;
    Start(*people, {&traits, &age});
    age.ScaleProperty().Set(100.0f);
    age.AgeStageProperty().Set(F32X3{10.0f, 20.0f, 60.0f});
    SetDraws({0.0f, 0.0f, 0.0f});
    const uint16_t id = people->CreateInstance(kNoInstanceHandle, 0);
    // Exactly Young: the trait is set at its least, not 0.
    age.UpdateStageTraits(id);
    EXPECT_FLOAT_EQ(GetTraitValue(people, id, young), 0.001f);
    age.SetAgeLevel(id, 0.4f);
    age.Step(id);
    EXPECT_NEAR(GetTraitValue(people, id, adult), 0.5f, 1e-3f);
    EXPECT_GT(GetTraitValue(people, id, young), 0.0f) << "earlier stage traits are not taken away here";
}

TEST_F(AgeTest, TheRecordKeepsTheSweepTheLevelsAndTheLargestAge)
{
    const uint16_t a = Deer(30.0f);
    const uint16_t b = Deer(45.0f);
    m_Age.OnEvent(kGameMessageHour, nullptr);
    CVectorWriter writer;
    m_Age.OnEvent(kGameMessageWrite, &writer);

    m_Age.OnEvent(kGameMessageClear, nullptr);
    CMemoryReader reader(writer.data.data(), writer.data.size());
    CStreamFormReadScope scope;
    m_Age.OnEvent(kGameMessageRead, &reader);
    EXPECT_FALSE(HasSavedGameReadFailed());
    EXPECT_FLOAT_EQ(m_Age.GetAgeOf(a), 30.0f);
    EXPECT_FLOAT_EQ(m_Age.GetAgeOf(b), 45.0f);
    EXPECT_FLOAT_EQ(m_Age.GetMaximum(), 100.0f);
    EXPECT_EQ(m_Age.GetSweep().GetCount(), 2u);
}
