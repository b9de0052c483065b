// Processing work: a work step by skill, tool, knowledge and speed against the batch's work, a job
// that ends after its share and the next one that opens, a product without work done at the first
// step and nothing learnt from it, the rest and the trips before the work, the ends of the work;
// the process job's score, value, requirement upkeep and step; the process place's score.
#include "game/sim/behavior/Process.h"

#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "tests/game/sim/work/ProcessTestSupport.h"

namespace
{
class ProcessTest : public ProcessTestBase
{
protected:
    void SetUp() override
    {
        ProcessTestBase::SetUp();
        RegisterNodeType(u"Entity:Knowledge", u"", &CreateNewNode<CEntityKnowledge>, true);
        m_Drying = MakeEntity<CEntityKnowledge>(u"Entity:Knowledge", u"Knowledge/List/Drying/Entity");
        // A culture first: the job's knowledge is the first knowledge required.
        ASSERT_TRUE(m_RackRequirement.AddRequired(Trait(u"Masonry")));
        ASSERT_TRUE(m_RackRequirement.AddRequired(m_Drying));
        // Four jobs of a quarter each; 6 Berry make a batch of work 6 x 2 / 3 x 60 = 240.
        m_Store.TaskCountProperty().Set(4);
        m_Store.TaskWorkPercentProperty().Set(0.25f);
    }
    /// A rack with the batch of 6 Berry, and its open job.
    uint16_t LoadedRack(uint32_t column)
    {
        const uint16_t rack = Rack(column, 10, m_Dried);
        if (rack != kNoInstanceId)
            m_Store.Add(rack, m_Berry, 6.0f);
        return rack;
    }
    /// A process instance of the person for the rack's open job, in the step state; the job is
    /// published as its step would.
    uint16_t Working(uint16_t person, uint16_t rack, uint8_t state)
    {
        const uint16_t job = ProcessJob(rack);
        if (job == kNoInstanceId)
            return kNoInstanceId;
        const uint16_t id = m_Process->CreateInstance(PersonHandle(person), 0);
        m_Process->SetStepState(id, state);
        CEntityTaskProcess::PublishCurrentJob(m_Jobs->GetInstanceHandle(job));
        return id;
    }
    BehaviorStatus Update(uint16_t id, uint16_t person) { return m_Process->Update(id, m_People, person); }

    CEntityKnowledge* m_Drying = nullptr;
};

TEST_F(ProcessTest, AWorkStepAddsTheRateOverTheBatchsWork)
{
    CComponentAttribute skill(u"Skill", kComponentKindSkill);
    const CScopedAttach skillAttached(skill, m_People);
    struct Case
    {
        const char* what;
        float skill;
        float knowledge;
        uint32_t speed;
        float rate;
    };
    const Case cases[] = {
        {"plain work", 1.0f, 0.0f, 0, 1.0f},
        {"skill 2 at speed 1", 2.0f, 0.0f, 1, 4.0f},
        {"half the knowledge: f = 1.5", 1.0f, 0.5f, 0, 1.5f},
        {"all the knowledge: f = 2.25", 1.0f, 1.0f, 0, 2.25f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        skill.ScaleProperty().Set(test.skill);
        SetSpeed(test.speed);
        const uint16_t rack = LoadedRack(10);
        const uint16_t person = Person(11.5f, 10.5f);
        SetTraitValue(m_People, person, m_Drying, test.knowledge, kNoInstanceHandle);
        const uint16_t id = Working(person, rack, kBehaviorStepEnabled);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
        EXPECT_EQ(m_Process->GetStoredService(id), RackHandle(rack));
        EXPECT_NEAR(m_Store.GetProgress(rack), test.rate / 240.0f, 1e-6f);
        EXPECT_FLOAT_EQ(m_Jobs->GetWorkDone(ProcessJob(rack)), test.rate);
        EXPECT_EQ(m_Process->GetStepState(id), kBehaviorStepEnabled);
        m_Process->DestroyInstance(id, nullptr, nullptr);
        m_People->DestroyInstance(person, nullptr, nullptr);
        m_Racks->DestroyInstance(rack, nullptr, nullptr);
    }
    EXPECT_FLOAT_EQ(CEntityBehaviorProcess::KnowledgeFactor(-1.0f), 1.0f);
}

TEST_F(ProcessTest, AJobEndsAfterItsShareOfTheBatchAndTheNextOneOpens)
{
    const uint16_t rack = LoadedRack(10);
    const uint16_t person = Person(11.5f, 10.5f);
    const uint16_t job = ProcessJob(rack);
    const uint16_t id = Working(person, rack, kBehaviorStepEnabled);
    ASSERT_NE(id, kNoInstanceId);
    int updates = 1;
    while (updates < 100 && Update(id, person) == kBehaviorStatusRunning)
        ++updates;
    // One job is a quarter of the work of 240, at 1 a step.
    EXPECT_EQ(updates, 60);
    EXPECT_NEAR(m_Store.GetProgress(rack), 0.25f, 1e-5f);
    EXPECT_FLOAT_EQ(m_Store.GetJobsDone(rack), 0.25f);
    EXPECT_EQ(m_Store.GetStoredResource(rack), m_Berry);
    // The actor ends the job; the rack offers the next one.
    m_Process->DestroyInstance(id, nullptr, nullptr);
    m_Jobs->DestroyInstance(job, nullptr, nullptr);
    RunMinutes(10);
    EXPECT_EQ(Jobs(rack, *m_Jobs), std::vector<uint32_t>{RackHandle(rack)});
}

TEST_F(ProcessTest, WithoutWorkTheFirstStepTurnsTheBatchAndNothingIsLearnt)
{
    CComponentKnowledge learning;
    const CScopedAttach learningAttached(learning, m_People);
    m_Craft.WorkProperty().Set(0.0f);
    const uint16_t person = Person(11.5f, 10.5f);
    // Learning is a draw in five: ten batches would teach something if any step trained.
    for (uint32_t column = 10; column < 20; ++column)
    {
        SCOPED_TRACE(column);
        const uint16_t rack = LoadedRack(column);
        const uint16_t id = Working(person, rack, kBehaviorStepEnabled);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(Update(id, person), kBehaviorStatusDone);
        EXPECT_EQ(m_Store.GetStoredResource(rack), m_Dried);
        EXPECT_FLOAT_EQ(m_Store.GetAmount(rack), 2.0f);
        EXPECT_FLOAT_EQ(m_Store.GetJobsDone(rack), 0.25f);
        m_Process->DestroyInstance(id, nullptr, nullptr);
        m_Racks->DestroyInstance(rack, nullptr, nullptr);
    }
    EXPECT_FALSE(HasTrait(m_People, person, m_Drying)) << "no work, no training";

    // With work the steps train the knowledge the rack needs.
    m_Craft.WorkProperty().Set(2.0f);
    const uint16_t rack = LoadedRack(22);
    const uint16_t working = Working(person, rack, kBehaviorStepEnabled);
    for (int step = 0; step < 10; ++step)
        EXPECT_EQ(Update(working, person), kBehaviorStatusRunning);
    // Whether a lesson meets the knowledge is up to the game's draws; what is learnt stays a degree.
    EXPECT_GE(GetTraitValue(m_People, person, m_Drying), 0.0f);
    EXPECT_LE(GetTraitValue(m_People, person, m_Drying), 1.0f);
}

TEST_F(ProcessTest, TheFirstUpdateSettlesInAndATiredWorkerRestsAndWalksBackWithoutWorking)
{
    CComponentStamina stamina;
    const CScopedAttach staminaAttached(stamina, m_People);
    const uint16_t rack = LoadedRack(10);
    const uint16_t person = Person(11.5f, 10.5f);
    stamina.AddLevel(person, 1.0f - stamina.GetLevel(person));
    const uint16_t id = Working(person, rack, kBehaviorStepEnable);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_Process->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_FLOAT_EQ(m_Store.GetProgress(rack), 0.0f);

    // A level that 1/60 of effort takes below 0.01.
    stamina.AddLevel(person, 0.02f - stamina.GetLevel(person));
    // No rest kind in this world: the rest is over at once and the walk back is next, which this
    // world cannot start.
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_FLOAT_EQ(m_Store.GetProgress(rack), 0.0f);
    EXPECT_EQ(m_Process->GetStepState(id), kBehaviorStepMove);

    // From the start, a product that asks for a cutting tool none has: the tool and the load go
    // down, and the walk is next.
    m_Craft.ToolProperty().SetIndex(1);
    const uint16_t fresh = Working(person, rack, kBehaviorStepTodo);
    EXPECT_EQ(Update(fresh, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Process->GetStepState(fresh), kBehaviorStepMove);
}

TEST_F(ProcessTest, TheWorkEndsWithoutAJobOrAPlaceAndInAStateItDoesNotKnow)
{
    const uint16_t rack = LoadedRack(10);
    const uint16_t person = Person(11.5f, 10.5f);
    const uint16_t id = Working(person, rack, kBehaviorStepEnabled);
    uint32_t single = 1;
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_Process->GetTarget(id, single), MakeInstanceHandle(m_Dried->GetEntityTypeId(), kNoInstanceId));
    EXPECT_EQ(single, 0u);
    EXPECT_EQ(m_Place.GetOccupants(rack), 1u);

    // The job is gone: the place is given up.
    CEntityTaskProcess::PublishCurrentJob(kNoInstanceHandle);
    EXPECT_EQ(Update(id, person), kBehaviorStatusFailed);
    EXPECT_EQ(m_Process->GetStoredService(id), kNoInstanceHandle);
    EXPECT_EQ(m_Place.GetOccupants(rack), 0u);
    EXPECT_EQ(m_Process->GetTarget(id, single), kNoInstanceHandle);

    const uint16_t odd = Working(person, rack, kBehaviorStepGather);
    EXPECT_EQ(Update(odd, person), kBehaviorStatusFailed);
    EXPECT_EQ(m_Process->Update(odd, nullptr, person), kBehaviorStatusNotPossible);
}

TEST_F(ProcessTest, TheJobsScoreValueAndRequirementLack)
{
    const uint16_t rack = LoadedRack(10);
    const uint16_t job = ProcessJob(rack);
    ASSERT_NE(job, kNoInstanceId);
    const uint16_t person = Person(11.5f, 10.5f);
    EXPECT_EQ(m_Jobs->GetRequiredKnowledge(job), m_Drying);
    EXPECT_FLOAT_EQ(m_Jobs->GetJobValue(job, *m_People, person), 0.0f);
    SetTraitValue(m_People, person, m_Drying, 0.5f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_Jobs->GetJobValue(job, *m_People, person), 0.5f);
    EXPECT_TRUE(m_Jobs->HasFreePlace(job));

    // A job with a problem scores nothing.
    const float score = m_Jobs->CTaskTarget::ScoreWorker(job, *m_People, person);
    EXPECT_FLOAT_EQ(m_Jobs->ScoreWorker(job, *m_People, person), score);
    SetTraitValue(m_Jobs, job, Trait(u"Problem"), 1.0f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_Jobs->ScoreWorker(job, *m_People, person), 0.0f);

    // The people lack what the rack needs: the frame's upkeep marks the job.
    m_Jobs->OnEvent(kGameMessageFrame, nullptr, 0);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Jobs, job, Trait(u"RequirementLack")), 1.0f);

    // Its step publishes the job and starts the work: the tool, the load, then a walk this world
    // cannot make.
    EXPECT_EQ(m_Jobs->Step(job, *m_People, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(CEntityTaskProcess::GetCurrentJob(), m_Jobs->GetInstanceHandle(job));
}

TEST_F(ProcessTest, TheProcessPlaceAndTheRackScoreTheFitAndSkilledHigher)
{
    CComponentAttribute skill(u"Skill", kComponentKindSkill);
    CComponentAttribute fitness(u"Fitness", kComponentKindFitness);
    const CScopedAttach skillAttached(skill, m_People);
    const CScopedAttach fitnessAttached(fitness, m_People);
    const uint16_t rack = LoadedRack(10);
    const uint16_t person = Person(11.5f, 10.5f);
    skill.ScaleProperty().Set(2.0f);
    const float place = m_Place.CComponentService::GetScore(rack, *m_People, person);
    EXPECT_FLOAT_EQ(m_Place.GetScore(rack, *m_People, person), place + 5.0f);
    const float store = m_Store.CComponentStorageDeliveryBase::GetScore(rack, *m_People, person);
    EXPECT_FLOAT_EQ(m_Store.GetScore(rack, *m_People, person), store + 3.0f);
    fitness.ScaleProperty().Set(0.4f);
    EXPECT_FLOAT_EQ(m_Place.GetScore(rack, *m_People, person), 0.0f);
}
} // namespace
