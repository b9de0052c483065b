// Build jobs: who may take one (not the young, not on a job with a "Problem", not while carrying
// what the stage does not take), the construction's "Build" or "Repair"
// value and the job's "ResourceLack" kept by the per-frame refresh, the traits taken off when the
// job ends, the job's value by requirements, and the start of the build behaviour.
#include "tests/game/sim/work/BuildTestSupport.h"

#include "engine/core/Frame.h"
#include "game/sim/creature/Age.h"

namespace
{
class TaskBuildTest : public BuildTestBase
{
protected:
    void SetUp() override
    {
        BuildTestBase::SetUp();
        m_House = House(10, 10, 0.2f);
        m_Job = m_Tasks->CreateFor(*m_Houses, m_House, HouseHandle(m_House));
    }
    float HouseTrait(const char16_t* name) { return GetTraitValue(m_Houses, m_House, Trait(name)); }
    uint32_t HouseTraitKey(const char16_t* name) { return GetTraitKey(m_Houses, m_House, Trait(name)); }
    float JobLack() { return GetTraitValue(m_Tasks, m_Job, Trait(u"ResourceLack")); }

    uint16_t m_House = kNoInstanceId;
    uint16_t m_Job = kNoInstanceId;
};

TEST_F(TaskBuildTest, TheYoungTheJobsWithAProblemAndCarriersOfOtherGoodsScoreNothing)
{
    ASSERT_NE(m_Job, kNoInstanceId);
    const uint16_t person = Person(8.5f, 10.5f);
    const float base = m_Tasks->ScoreWorker(m_Job, *m_People, person);
    ASSERT_GT(base, 0.0f);

    // Young from 10 years, adult from 18: three quarters of the way is 16.
    CComponentAge age;
    const CScopedAttach ageAttached(age, m_People);
    age.ScaleProperty().Set(100.0f);
    age.AgeStageProperty().Set(F32X3{10.0f, 18.0f, 60.0f});
    struct Case
    {
        float years;
        bool works;
    };
    for (const Case& test : {Case{8.0f, false}, Case{15.9f, false}, Case{16.1f, true}, Case{30.0f, true}})
    {
        age.SetAgeLevel(person, test.years / 100.0f);
        EXPECT_EQ(m_Tasks->ScoreWorker(m_Job, *m_People, person) > 0.0f, test.works) << test.years;
    }

    SetTraitValue(m_Tasks, m_Job, Trait(u"Problem"), 1.0f, kNoInstanceHandle);
    EXPECT_EQ(m_Tasks->ScoreWorker(m_Job, *m_People, person), 0.0f);
    RemoveTrait(m_Tasks, m_Job, Trait(u"Problem"), kNoInstanceHandle);

    // Stone to a Log stage: nothing; Log is what it takes.
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Stone, 2.0f), 2.0f);
    EXPECT_EQ(m_Tasks->ScoreWorker(m_Job, *m_People, person), 0.0f);
    m_Carried.DecreaseAmount(person, 2.0f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Log, 2.0f), 2.0f);
    EXPECT_FLOAT_EQ(m_Tasks->ScoreWorker(m_Job, *m_People, person), base);
}

TEST_F(TaskBuildTest, TheFrameRefreshKeepsBuildOrRepairAndTheLackOfMaterial)
{
    ASSERT_NE(m_Job, kNoInstanceId);
    const uint32_t key = HouseHandle(m_House);
    // Being built: "Build" 1.0 under the house's own handle; no Log anywhere.
    m_Tasks->UpdateJobTraits(m_Job);
    EXPECT_FLOAT_EQ(HouseTrait(u"Build"), 1.0f);
    EXPECT_EQ(HouseTraitKey(u"Build"), key);
    EXPECT_FLOAT_EQ(JobLack(), 1.0f);
    EXPECT_EQ(GetTraitKey(m_Tasks, m_Job, Trait(u"ResourceLack")), KeyOf(*m_Log));
    EXPECT_FLOAT_EQ(GetTraitValue(m_Tasks, m_Job, Trait(u"RequirementLack")), 0.0f);

    // Log within the people's reach ends the lack, and so does a worker on the job, who fetches
    // what it needs. The people stand on the local map.
    CTestRadiusLocation home;
    const CScopedAttach homeAttached(home, m_Faction);
    home.SetPosition(0, 4.5f, 4.5f, 0.0f, 0.0f);
    const uint16_t pile = Pile(20, 20, m_Log, 5.0f);
    ASSERT_NE(pile, kNoInstanceId);
    m_Tasks->UpdateJobTraits(m_Job);
    EXPECT_FLOAT_EQ(JobLack(), 0.0f);
    m_Piles->DestroyInstance(pile, nullptr, nullptr);
    m_Tasks->UpdateJobTraits(m_Job);
    EXPECT_FLOAT_EQ(JobLack(), 1.0f);
    CEntity::AddLink(m_Tasks, m_Job, m_People, Person(8.5f, 10.5f));
    m_Tasks->UpdateJobTraits(m_Job);
    EXPECT_FLOAT_EQ(JobLack(), 0.0f);

    // Standing and ready: 0.1; run down: 0.5.
    m_Constitution.SetState(m_House, kConstitutionIntact);
    m_Constitution.SetProgress(m_House, 0.9f);
    m_Tasks->UpdateJobTraits(m_Job);
    EXPECT_FLOAT_EQ(HouseTrait(u"Build"), 0.1f);
    m_Constitution.SetProgress(m_House, 0.6f);
    m_Tasks->UpdateJobTraits(m_Job);
    EXPECT_FLOAT_EQ(HouseTrait(u"Build"), 0.5f);

    // Once finished it is a repair.
    SetTraitValue(m_Houses, m_House, Trait(u"Built"), 1.0f, kNoInstanceHandle);
    m_Tasks->UpdateJobTraits(m_Job);
    EXPECT_FALSE(HasTrait(m_Houses, m_House, Trait(u"Build")));
    EXPECT_FLOAT_EQ(HouseTrait(u"Repair"), 0.5f);
    EXPECT_EQ(HouseTraitKey(u"Repair"), key);

    // The frame message refreshes the job at the frame count's place in the live list.
    RemoveTrait(m_Houses, m_House, Trait(u"Repair"), kNoInstanceHandle);
    m_Tasks->OnEvent(kGameMessageFrame, nullptr, 0);
    EXPECT_FLOAT_EQ(HouseTrait(u"Repair"), 0.5f);

    // The job's end takes its traits off the house.
    m_Tasks->DestroyInstance(m_Job, nullptr, nullptr);
    EXPECT_FALSE(HasTrait(m_Houses, m_House, Trait(u"Repair")));
    EXPECT_TRUE(HasTrait(m_Houses, m_House, Trait(u"Built")));
}

TEST_F(TaskBuildTest, TheJobsValueIsHowFarTheWorkerMeetsTheRequirementsAndItsStepStartsTheBuilding)
{
    ASSERT_NE(m_Job, kNoInstanceId);
    const uint16_t person = Person(8.5f, 10.5f);
    EXPECT_FLOAT_EQ(m_Tasks->GetJobValue(m_Job, *m_People, person), 0.0f) << "nothing is needed: no head start";
    ASSERT_TRUE(m_Requirement.AddRequired(Trait(u"Masonry")));
    EXPECT_FLOAT_EQ(m_Tasks->GetJobValue(m_Job, *m_People, person), 0.0f);
    SetTraitValue(m_People, person, Trait(u"Masonry"), 0.5f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_Tasks->GetJobValue(m_Job, *m_People, person), 0.5f);
    // The people lack the knowledge.
    m_Tasks->UpdateJobTraits(m_Job);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Tasks, m_Job, Trait(u"RequirementLack")), 1.0f);

    // The step starts the build behaviour toward the house: with the material in hand the worker
    // sets out for it (a walk this world cannot make), and the house is under construction.
    m_Constitution.SetState(m_House, kConstitutionIntact);
    m_Constitution.SetProgress(m_House, 0.3f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Log, 2.0f), 2.0f);
    m_Actor.idle = [&](uint16_t row) { return static_cast<BehaviorStatus>(m_Tasks->Step(m_Job, *m_People, row)); };
    m_Actor.Think(person);
    EXPECT_EQ(m_Constitution.GetState(m_House), kConstitutionBuilding);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 2.0f);
}
} // namespace
