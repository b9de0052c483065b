// The plow and plant jobs: the months and cell states that open a cell to each, what a cell is
// worth to young, weak and fit workers, the seed a plant job asks for, the requirement check that
// follows the people's culture and knowledge one job a frame, and the steps that hand the cell to
// the behaviours under the cell's request key.
#include "tests/game/sim/work/PlowTestSupport.h"

#include "engine/core/Frame.h"
#include "game/sim/creature/Age.h"

namespace
{
// Sets furrow depth, month, standing plants and traits around one farm and checks how the plow and
// plant job kinds answer. IsTargetUsable decides whether a cell is open, CreateFor turns the
// cell's packed key into a job or returns kNoInstanceId, and ScoreWorker and Step then act on that
// job for one worker. Both kinds look at the same farm, whose target is the crop, so clearing that
// target changes the answers of both. The tests change this shared state step by step, so the
// order of lines inside a test matters.
class TaskFarmTest : public PlowTestBase
{
protected:
    bool Plowable(uint32_t x, uint32_t y) { return m_Plows->IsTargetUsable(*m_Farms, m_Farm, x, y); }
    bool Sowable(uint32_t x, uint32_t y) { return m_Plants->IsTargetUsable(*m_Farms, m_Farm, x, y); }
};

// The window is counted back from the crop's seed month and wraps over the turn of the year. With
// seed month 0, month 9 is (0 - 9 + 12) % 12 = 3 months ahead, so only plowing is open; month 10
// is 2 ahead and opens both; month 1 is 11 ahead and closes both.
TEST_F(TaskFarmTest, PlowingIsOpenFromThreeMonthsBeforeTheSeedMonthAndSowingFromTwo)
{
    struct Case
    {
        uint32_t seedMonth;
        uint32_t month;
        bool plow;
        bool sow;
    };
    const Case cases[] = {
        {5, 1, false, false}, {5, 2, true, false},  {5, 3, true, true},   {5, 4, true, true},
        {5, 5, true, true},   {5, 6, false, false}, {0, 9, true, false},  {0, 10, true, true},
        {0, 11, true, true},  {0, 0, true, true},   {0, 1, false, false},
    };
    // 0.8 suits both jobs, deep enough to sow and not yet fully plowed, so the month alone decides
    // the answers below.
    SetFurrows(10, 10, 0.8f);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << "seed month " << test.seedMonth << ", month " << test.month);
        m_Grain->GetAge().SeedMonthProperty().SetIndex(test.seedMonth);
        SetMonth(test.month);
        EXPECT_EQ(Plowable(10, 10), test.plow);
        EXPECT_EQ(Sowable(10, 10), test.sow);
    }
}

// The two furrow limits overlap: sowing needs at least 0.75 and plowing needs less than 1.0, so a
// cell at 0.8 is open to both.
TEST_F(TaskFarmTest, OnlyAnEmptyCellOfAFarmWithACropCanBePlowedOrSown)
{
    SetFurrows(10, 10, 0.74f);
    EXPECT_TRUE(Plowable(10, 10));
    EXPECT_FALSE(Sowable(10, 10)) << "0.74 is not plowed enough";
    SetFurrows(10, 10, 0.75f);
    EXPECT_TRUE(Sowable(10, 10));
    SetFurrows(10, 10, 1.0f);
    EXPECT_FALSE(Plowable(10, 10)) << "fully plowed";
    EXPECT_TRUE(Sowable(10, 10));

    // Something standing there: neither.
    const uint16_t weed = Sprout(*m_Weeds, 10, 10);
    ASSERT_NE(weed, kNoInstanceId);
    // Back from 1.0 to a depth that suits both jobs; otherwise full furrows would already refuse
    // the plow and the weed would prove nothing.
    SetFurrows(10, 10, 0.8f);
    EXPECT_FALSE(Plowable(10, 10));
    EXPECT_FALSE(Sowable(10, 10));
    m_Weeds->DestroyInstance(weed, nullptr, nullptr);
    EXPECT_TRUE(Sowable(10, 10));

    // A crop at its instance capacity cannot be sown anywhere.
    m_Grain->CountLimitProperty().Set(1);
    m_Grain->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    // One sprout at (20, 20) uses up the limit of 1, so sowing closes at (10, 10) too, although
    // that cell itself is still empty and plowed.
    ASSERT_NE(Sprout(*m_Grain, 20, 20), kNoInstanceId);
    EXPECT_FALSE(Sowable(10, 10));
    EXPECT_TRUE(Plowable(10, 10));

    // Without a crop, or on the map's rim, or for an owner that is no farm: nothing.
    EXPECT_FALSE(m_Plows->IsTargetUsable(*m_People, 0, 10, 10));
    EXPECT_FALSE(Plowable(0, 10));
    // The farm finds its crop through its target. Plowing was open at this cell just before, so
    // its refusal now comes from the missing crop alone.
    m_Farms->SetTarget(m_Farm, kNoInstanceHandle);
    EXPECT_FALSE(Plowable(10, 10));
    EXPECT_FALSE(Sowable(10, 10));
}

// Creation applies the same test as IsTargetUsable, but a job that exists is not removed when its
// cell is done: it stays and answers false to IsStillValid.
TEST_F(TaskFarmTest, AJobIsMadeOnlyForAnOpenCellAndLeftInvalidWhenTheCellIsDone)
{
    const uint32_t key = MakeCellKey(10, 12);
    SetMonth(0);
    EXPECT_EQ(m_Plows->CreateFor(*m_Farms, m_Farm, key), kNoInstanceId) << "out of season";
    SetMonth(kSeedMonth);
    const uint16_t plow = m_Plows->CreateFor(*m_Farms, m_Farm, key);
    ASSERT_NE(plow, kNoInstanceId);
    EXPECT_EQ(m_Plows->GetTarget(plow), key);
    EXPECT_EQ(m_Plows->GetFarmOf(plow), m_Farms);
    EXPECT_TRUE(m_Plows->IsStillValid(plow));
    SetFurrows(10, 12, 1.0f);
    EXPECT_FALSE(m_Plows->IsStillValid(plow));

    // The full furrows that ended the plow job are what open the cell for sowing, so the plant job
    // can take the same key.
    const uint16_t plant = m_Plants->CreateFor(*m_Farms, m_Farm, key);
    ASSERT_NE(plant, kNoInstanceId);
    EXPECT_TRUE(m_Plants->IsStillValid(plant));
    ASSERT_NE(Sprout(*m_Grain, 10, 12), kNoInstanceId);
    EXPECT_FALSE(m_Plants->IsStillValid(plant)) << "sown";
}

// A plow cell is worth 2 x Fitness, or nothing below a cut: 0.7 gives 1.4 while 0.69 gives 0. The
// age cut lies above 17 and no higher than 18 years, so a worker qualifies shortly before the
// adult stage at 20.
TEST_F(TaskFarmTest, APlowCellIsWorthTwiceTheFitnessOfAGrownFitWorker)
{
    const uint16_t person = Person(8.5f, 10.5f);
    EXPECT_FLOAT_EQ(m_Plows->GetCellValue(0, *m_People, person), 2.0f) << "no Fitness: full value";

    // Young from 10 years, adult from 20.
    CComponentAge& age = m_Age;
    // Age and Fitness are attached only after the first expectation, which needs a worker without
    // them.
    Attach(age, m_People);
    age.ScaleProperty().Set(100.0f);
    age.AgeStageProperty().Set(F32X3{10.0f, 20.0f, 60.0f});
    CComponentAttribute& fitness = m_Fitness;
    Attach(fitness, m_People);
    struct Case
    {
        float years;
        float fitness;
        float value;
    };
    const Case cases[] = {
        {17.0f, 1.0f, 0.0f}, {18.0f, 0.7f, 1.4f}, {30.0f, 0.69f, 0.0f}, {30.0f, 1.0f, 2.0f}, {5.0f, 1.0f, 0.0f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.years << " years, Fitness " << test.fitness);
        // The age level is a fraction of the scale of 100 years, so 18 years is stored as 0.18.
        age.SetAgeLevel(person, test.years / 100.0f);
        fitness.ScaleProperty().Set(test.fitness);
        EXPECT_NEAR(m_Plows->GetCellValue(0, *m_People, person), test.value, 1e-5f);
    }
    // Sowing asks no strength.
    EXPECT_FLOAT_EQ(m_Plants->GetCellValue(0, *m_People, person), 2.0f);
    // Both are worth the worker's Agriculture to the worker.
    SetTraitValue(m_People, person, m_Agriculture, 0.4f, kNoInstanceHandle);
    // The job value does not depend on the cell value: this child's plow cell is worth 0, yet the
    // job is still worth the trait's 0.4.
    EXPECT_FLOAT_EQ(m_Plows->GetJobValue(0, *m_People, person), 0.4f);
    EXPECT_FLOAT_EQ(m_Plants->GetJobValue(0, *m_People, person), 0.4f);
}

TEST_F(TaskFarmTest, APlantJobNeedsTheCropsSeedAndNoGraveProblem)
{
    SetFurrows(10, 10, 1.0f);
    const uint16_t job = m_Plants->CreateFor(*m_Farms, m_Farm, MakeCellKey(10, 10));
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_EQ(m_Plants->GetNeededResource(job), m_Seed);
    // Asked without a job, the plant kind still returns some resource, which tells a caller that
    // its jobs need goods at all; the plow kind returns null.
    EXPECT_NE(m_Plants->GetNeededResource(kNoInstanceId), nullptr) << "the kind needs goods";
    EXPECT_EQ(m_Plows->GetNeededResource(kNoInstanceId), nullptr);

    const uint16_t person = Person(8.5f, 10.5f);
    EXPECT_EQ(m_Plants->ScoreWorker(job, *m_People, person), 0.0f) << "no seed in reach or in hand";
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Seed, 1.0f), 1.0f);
    const float score = m_Plants->ScoreWorker(job, *m_People, person);
    EXPECT_GT(score, 0.0f);
    // Problem works as a cut and not as a penalty: at 1 the score is unchanged, at 1.5 it drops
    // straight to 0.
    SetTraitValue(m_Plants, job, Trait(u"Problem"), 1.0f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_Plants->ScoreWorker(job, *m_People, person), score) << "a problem of 1 is borne";
    SetTraitValue(m_Plants, job, Trait(u"Problem"), 1.5f, kNoInstanceHandle);
    EXPECT_EQ(m_Plants->ScoreWorker(job, *m_People, person), 0.0f);

    // A farm that gives its crop up needs no seed.
    m_Farms->SetTarget(m_Farm, kNoInstanceHandle);
    // The seed is looked up through the farm's present target and not kept from the job's
    // creation, so an existing job follows a change of crop.
    EXPECT_EQ(m_Plants->GetNeededResource(job), nullptr);
}

TEST_F(TaskFarmTest, TheRequirementCheckFollowsThePeopleOneJobAFrame)
{
    SetFurrows(10, 10, 0.5f);
    const uint16_t first = m_Plows->CreateFor(*m_Farms, m_Farm, MakeCellKey(10, 10));
    const uint16_t second = m_Plows->CreateFor(*m_Farms, m_Farm, MakeCellKey(11, 10));
    ASSERT_NE(first, kNoInstanceId);
    ASSERT_NE(second, kNoInstanceId);
    CEntityTrait* lack = Trait(u"RequirementLack");
    const uint32_t agricultureKey = MakeInstanceHandle(m_Agriculture->GetEntityTypeId(), kNoInstanceId);
    const uint32_t neolithicKey = MakeInstanceHandle(m_Neolithic->GetEntityTypeId(), kNoInstanceId);

    // One job a frame: the one at frame count mod live count.
    SetTraitValue(m_Plows, first, Trait(u"ToolLack"), 1.0f, kNoInstanceHandle);
    SetTraitValue(m_Plows, second, Trait(u"ToolLack"), 1.0f, kNoInstanceHandle);
    const std::vector<uint16_t> live = m_Plows->GetUsedIds();
    // Mirrors the rotation: with two live jobs an even frame count picks live[0] and an odd one
    // live[1]. The frame count must not advance between this line and the message.
    const uint16_t checked = live[GetFrameCount() % live.size()];
    const uint16_t other = checked == first ? second : first;
    m_Plows->OnEvent(kGameMessageFrame, nullptr, kNoInstanceHandle);
    EXPECT_TRUE(HasTrait(m_Plows, checked, lack));
    EXPECT_FALSE(HasTrait(m_Plows, other, lack));
    EXPECT_FALSE(HasTrait(m_Plows, checked, Trait(u"ToolLack"))) << "nobody may take it: short of no tool";
    EXPECT_TRUE(HasTrait(m_Plows, other, Trait(u"ToolLack")));
    const uint16_t person = Person(8.5f, 10.5f);
    // With the plow tool in hand, the score of 0 can't be blamed on a missing tool.
    m_Hands.SetStoredResource(person, m_PlowTool);
    EXPECT_EQ(m_Plows->ScoreWorker(checked, *m_People, person), 0.0f);

    struct Case
    {
        bool neolithic;
        bool agriculture;
    };
    // The lack entry is keyed by the whole-kind handle of the trait that is missing, and goes away
    // once both are known. The case with both must come last, because the score after the loop
    // relies on it.
    for (const Case test : {Case{false, true}, Case{true, false}, Case{true, true}})
    {
        SCOPED_TRACE(testing::Message() << "Neolithic " << test.neolithic << ", Agriculture " << test.agriculture);
        SetPeopleKnows(test.neolithic, test.agriculture);
        // Called directly, the check runs on this job at once, whatever its turn in the frame
        // rotation.
        EXPECT_EQ(m_Plows->CheckRequirementsOf(checked), test.neolithic && test.agriculture);
        EXPECT_EQ(HasTrait(m_Plows, checked, lack), !(test.neolithic && test.agriculture));
        const uint32_t key = GetTraitKey(m_Plows, checked, lack);
        if (!test.neolithic)
            EXPECT_EQ(key, neolithicKey);
        else if (!test.agriculture)
            EXPECT_EQ(key, agricultureKey);
    }
    EXPECT_GT(m_Plows->ScoreWorker(checked, *m_People, person), 0.0f);

    // Sowing keeps its tool entries; the god mode needs neither.
    SetPeopleKnows(false, false);
    SetFurrows(12, 10, 1.0f);
    const uint16_t sow = m_Plants->CreateFor(*m_Farms, m_Farm, MakeCellKey(12, 10));
    ASSERT_NE(sow, kNoInstanceId);
    SetTraitValue(m_Plants, sow, Trait(u"ToolLack"), 1.0f, kNoInstanceHandle);
    EXPECT_FALSE(m_Plants->CheckRequirementsOf(sow));
    EXPECT_TRUE(HasTrait(m_Plants, sow, Trait(u"ToolLack")));
    CNode* god = MakeNode(u"Group", u"Tarvion/Debug/Property/GodMode");
    CPropertyBool on(u"Value", true, 0);
    god->AddProperty(&on);
    EXPECT_TRUE(m_Plants->CheckRequirementsOf(sow));
    EXPECT_FALSE(HasTrait(m_Plants, sow, lack));
    // The property is a local, so it has to come off the node before it goes out of scope.
    god->RemoveProperty(&on);
}

// The request key is row x 4096 + column + the number passed in, here 49152 + 10 + 7 = 49169. With
// 0xFFFFFFFF the sum is 4295016457, which 32 bits would wrap to 49161. A negative or NaN
// coordinate counts as cell 0, leaving just the number.
TEST_F(TaskFarmTest, TheStepsHandTheCellToTheBehavioursUnderTheCellsKey)
{
    const PlacementRecord at{10.5f, 12.5f, 10.0f, 0.0f};
    EXPECT_EQ(FarmCellRequestKey(at, 7u), 12u * 4096u + 10u + 7u);
    EXPECT_EQ(FarmCellRequestKey(at, 0xFFFFFFFFu), 12u * 4096u + 10u + 0xFFFFFFFFull) << "summed in 64 bits";
    EXPECT_EQ(FarmCellRequestKey(PlacementRecord{-3.0f, NAN, 0.0f, 0.0f}, 1u), 1u);

    // Each job gets a cell of its own at a depth that opens it, so the slots tell them apart: x is
    // 10.5 for the plow and 11.5 for the plant.
    SetFurrows(11, 12, 1.0f);
    SetFurrows(10, 12, 0.5f);
    const uint16_t plow = m_Plows->CreateFor(*m_Farms, m_Farm, MakeCellKey(10, 12));
    const uint16_t plant = m_Plants->CreateFor(*m_Farms, m_Farm, MakeCellKey(11, 12));
    ASSERT_NE(plow, kNoInstanceId);
    ASSERT_NE(plant, kNoInstanceId);
    const uint16_t person = Person(8.5f, 12.5f);
    // Nobody holds a plow and none lies about: the plow behaviour fails at its fetch.
    EXPECT_EQ(m_Plows->Step(plow, *m_People, person), kBehaviorStatusNotPossible);
    ASSERT_EQ(m_Plow->GetInstanceCount(), 0u) << "the failed run ended its instance";
    // The slots belong to the behaviour kind and not to an instance, so they still show the last
    // start after the failed run has ended.
    EXPECT_FLOAT_EQ(m_Plow->GetCellSlot().x, 10.5f);
    EXPECT_FLOAT_EQ(m_Plow->GetCellSlot().y, 12.5f);
    EXPECT_EQ(m_Plow->GetFarmSlot(), FarmHandle());

    // The plant job gives its own handle: the behaviour sows the farm's crop.
    EXPECT_EQ(m_Plants->Step(plant, *m_People, person), kBehaviorStatusNotPossible) << "no seed to fetch";
    EXPECT_FLOAT_EQ(m_Plant->GetCellSlot().x, 11.5f);
    EXPECT_GT(GetTraitValue(m_People, person, Trait(u"Fail")), 0.0f);

    // Without the behaviour kinds nothing starts.
    CHandle plowKind = m_Plow->GetHandle();
    DeleteNode(plowKind);
    CHandle plantKind = m_Plant->GetHandle();
    DeleteNode(plantKind);
    // The nodes are deleted, so the fixture's pointers to them are cleared. Both jobs are still
    // live, which leaves the missing behaviours as the reason Step fails.
    m_Plow = nullptr;
    m_Plant = nullptr;
    EXPECT_EQ(m_Plows->Step(plow, *m_People, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Plants->Step(plant, *m_People, person), kBehaviorStatusNotPossible);
}
} // namespace
