// The plant behaviour: the sowing that uses a little seed and puts the farm's crop near the cell's
// centre (scattered less the more the sower knows), clearing a weed but never a building or a
// pile, the failed fetch of seed that leaves the sower "Fail", the crop it names through its job,
// and the job handles kept with the saved game.
#include "tests/game/sim/work/PlowTestSupport.h"

#include "tests/support/EntityRecord.h"

#include <cmath>
#include <cstring>

namespace
{
class PlantBehaviorTest : public PlowTestBase
{
protected:
    void SetUp() override
    {
        PlowTestBase::SetUp();
        SetFurrows(10, 10, 1.0f);
        m_Job = m_Plants->CreateFor(*m_Farms, m_Farm, MakeCellKey(10, 10));
        ASSERT_NE(m_Job, kNoInstanceId);
    }

    /// A plant instance of the person for the job, in the given step state.
    uint16_t Sowing(uint16_t person, uint8_t state)
    {
        const uint16_t id = m_Plant->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        m_Plant->SetStepState(id, state);
        m_Plant->SetTaskHandle(id, m_Plants->GetInstanceHandle(m_Job));
        m_Plant->SetArguments(CellCentre(10, 10));
        return id;
    }
    /// A person at the cell holding one unit of seed.
    uint16_t Sower()
    {
        const uint16_t person = Person(9.5f, 10.5f);
        EXPECT_FLOAT_EQ(m_Carried.Add(person, m_Seed, 1.0f), 1.0f);
        return person;
    }
    BehaviorStatus Update(uint16_t id, uint16_t person) { return m_Plant->Update(id, m_People, person); }
    /// The crop standing on the cell, 0xFFFF when none.
    uint16_t CropOnCell()
    {
        const uint32_t held = Layer(kOccupancyObjects, 10, 10);
        return held != kFreeCell && HandleTypeId(held) == m_Grain->GetEntityTypeId() ? HandleInstanceId(held)
                                                                                     : kNoInstanceId;
    }

    uint16_t m_Job = kNoInstanceId;
};

TEST_F(PlantBehaviorTest, TheScatterShrinksWithKnowledge)
{
    struct Case
    {
        uint32_t draw;
        float knowledge;
        float offset;
    };
    const Case cases[] = {
        {0, 0.0f, -0.375f}, {65535, 0.0f, 0.375f}, {0, 1.0f, -0.125f}, {65535, 1.0f, 0.125f}, {32768, 0.5f, 0.0f},
    };
    for (const Case& test : cases)
        EXPECT_NEAR(GetPlantScatter(test.draw, test.knowledge), test.offset, 1e-4f)
            << test.draw << " " << test.knowledge;
}

TEST_F(PlantBehaviorTest, SowingUsesALittleSeedAndPutsTheCropNearTheCentre)
{
    struct Case
    {
        const char* what;
        float knowledge;
        bool dibble;
        float used;
        float scatter;
    };
    const Case cases[] = {
        {"by hand, knowing nothing", 0.0f, false, 0.05f, 0.375f},
        {"with a dibble of 1", 0.0f, true, 0.025f, 0.375f},
        {"by hand, knowing all", 1.0f, false, 0.025f, 0.125f},
    };
    m_Point.ScaleProperty().Set(1.0f);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const uint16_t person = Sower();
        if (test.dibble)
            m_Hands.SetStoredResource(person, m_Dibble);
        SetTraitValue(m_People, person, m_Agriculture, test.knowledge, kNoInstanceHandle);
        // Sown over a weed, which gives way.
        const uint16_t weed = Sprout(*m_Weeds, 10, 10);
        ASSERT_NE(weed, kNoInstanceId);
        const uint16_t id = Sowing(person, kBehaviorStepEnabled);
        EXPECT_EQ(Update(id, person), kBehaviorStatusDone);
        EXPECT_FALSE(m_Weeds->IsInstanceLive(weed));
        EXPECT_NEAR(m_Carried.GetAmount(person), 1.0f - test.used, 1e-5f);
        const uint16_t crop = CropOnCell();
        ASSERT_NE(crop, kNoInstanceId);
        const PlacementRecord& at = m_Grain->GetLocation().GetPosition(crop);
        EXPECT_LE(std::fabs(at.x - 10.5f), test.scatter + 1e-5f);
        EXPECT_FLOAT_EQ(at.x - 10.5f, at.y - 10.5f) << "one draw for both axes";
        EXPECT_FALSE(m_Plants->IsInstanceLive(m_Job) && m_Plants->IsStillValid(m_Job)) << "the cell is sown";

        m_Grain->DestroyInstance(crop, nullptr, nullptr);
        m_Plant->DestroyInstance(id, nullptr, nullptr);
        m_People->DestroyInstance(person, nullptr, nullptr);
    }
}

TEST_F(PlantBehaviorTest, ABuildingOrAPileOnTheCellIsNeverSownOver)
{
    const uint16_t person = Sower();
    const uint16_t pile = Pile(10, 10, m_Stone, 3.0f);
    ASSERT_NE(pile, kNoInstanceId);
    ASSERT_EQ(Layer(kOccupancyObjects, 10, 10), PileHandle(pile));
    const uint16_t id = Sowing(person, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_TRUE(m_Piles->IsInstanceLive(pile));
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 3.0f);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 1.0f) << "no seed spent";
    EXPECT_EQ(m_Grain->GetInstanceCount(), 0u);

    // A building likewise.
    m_Piles->DestroyInstance(pile, nullptr, nullptr);
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"Hut/Entity");
    ASSERT_EQ(huts->GetKind(), kEntityKindConstruction);
    const uint16_t hut = huts->location.SpawnAt(10.5f, 10.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    ASSERT_NE(hut, kNoInstanceId);
    ASSERT_EQ(Layer(kOccupancyObjects, 10, 10), huts->GetInstanceHandle(hut));
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_TRUE(huts->IsInstanceLive(hut));
    EXPECT_EQ(m_Grain->GetInstanceCount(), 0u);
}

TEST_F(PlantBehaviorTest, NoSeedToFetchLeavesTheSowerAFailOfAQuarterToOne)
{
    const uint16_t person = Person(9.5f, 10.5f);
    const uint16_t id = Sowing(person, kBehaviorStepTodo);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    const float fail = GetTraitValue(m_People, person, Trait(u"Fail"));
    EXPECT_GE(fail, 0.25f);
    EXPECT_LE(fail, 1.0f);
    EXPECT_EQ(m_Plants->ScoreWorker(m_Job, *m_People, person), 0.0f) << "a failed worker takes no cell job";

    // A sower who lost the seed on the way fetches again before anything else.
    const uint16_t again = Sowing(person, kBehaviorStepMove);
    RemoveTrait(m_People, person, Trait(u"Fail"), kNoInstanceHandle);
    EXPECT_EQ(Update(again, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Plant->GetStepState(again), kBehaviorStepPickLoad);
    EXPECT_TRUE(HasTrait(m_People, person, Trait(u"Fail")));

    // A farm without a crop has no seed: nothing is fetched in its place.
    ASSERT_NE(Pile(12, 10, m_Stone, 3.0f), kNoInstanceId);
    m_Farms->SetTarget(m_Farm, kNoInstanceHandle);
    const uint16_t none = Sowing(person, kBehaviorStepPickLoad);
    EXPECT_EQ(Update(none, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Carried.GetStoredResource(person), nullptr);
}

TEST_F(PlantBehaviorTest, WithSeedInHandTheSowerTakesADibbleOrGoesOnByHand)
{
    const uint16_t person = Sower();
    // No dibble about: whatever tool is held goes down, then the walk (which this world lacks).
    m_Hands.SetStoredResource(person, m_PlowTool);
    const uint16_t id = Sowing(person, kBehaviorStepPickLoad);
    const BehaviorStatus status = Update(id, person);
    EXPECT_TRUE(m_Plant->GetStepState(id) == kBehaviorStepMove || m_Plant->GetStepState(id) == kBehaviorStepDropTool);
    EXPECT_NE(status, kBehaviorStatusDone);

    // The play and the rest done, the sowing follows at once.
    const uint16_t plays = Sowing(person, kBehaviorStepEnable);
    EXPECT_EQ(Update(plays, person), kBehaviorStatusDone);
    const uint16_t crop = CropOnCell();
    EXPECT_NE(crop, kNoInstanceId);

    // Sowing the last of the seed ends the work: the empty hands send nobody back for more to
    // sow the cell over again.
    m_Grain->DestroyInstance(crop, nullptr, nullptr);
    m_Carried.Remove(person, m_Carried.GetAmount(person) - 0.05f);
    ASSERT_NEAR(m_Carried.GetAmount(person), 0.05f, 1e-6f);
    SetTraitValue(m_People, person, m_Agriculture, 0.0f, kNoInstanceHandle);
    const uint16_t last = Sowing(person, kBehaviorStepEnabled);
    EXPECT_EQ(Update(last, person), kBehaviorStatusDone);
    EXPECT_EQ(m_Carried.GetStoredResource(person), nullptr);
    EXPECT_NE(CropOnCell(), kNoInstanceId);
    EXPECT_EQ(m_Grain->GetInstanceCount(), 1u);
}

TEST_F(PlantBehaviorTest, TheSownCropIsNamedThroughTheJobAndTheJobsAreSaved)
{
    const uint16_t person = Sower();
    const uint16_t id = Sowing(person, kBehaviorStepMove);
    uint32_t single = 7;
    EXPECT_EQ(m_Plant->GetTarget(id, single), CropKey());
    EXPECT_EQ(single, 0u) << "a kind of plant, not one";
    // A handle that names no job names the type itself.
    m_Plant->SetTaskHandle(id, MakeInstanceHandle(m_Weeds->GetEntityTypeId(), kNoInstanceId));
    EXPECT_EQ(m_Plant->GetSownType(id), MakeInstanceHandle(m_Weeds->GetEntityTypeId(), kNoInstanceId));
    m_Plant->SetTaskHandle(id, kNoInstanceHandle);
    EXPECT_EQ(m_Plant->GetSownType(id), kNoInstanceHandle);

    m_Plant->SetTaskHandle(id, m_Plants->GetInstanceHandle(m_Job));
    const std::vector<uint8_t> record = Save(*m_Plant);
    ASSERT_TRUE(Load(*m_Plant, record));
    EXPECT_EQ(m_Plant->GetTaskHandle(id), m_Plants->GetInstanceHandle(m_Job));
    EXPECT_EQ(m_Plant->GetStepState(id), kBehaviorStepMove);
    EXPECT_EQ(Save(*m_Plant), record);

    std::vector<uint8_t> damaged = record;
    // The job handles lead the record: a count beyond the capacity is refused.
    ASSERT_GE(damaged.size(), 4u);
    const uint32_t beyond = m_Plant->GetCountLimit() + 1;
    std::memcpy(damaged.data(), &beyond, sizeof(beyond));
    EXPECT_FALSE(Load(*m_Plant, damaged));
    EXPECT_EQ(m_Log.Take(u"the saved plant jobs are damaged"), 1u);
    m_Log.Take(u"");
    EXPECT_EQ(m_Plant->GetTaskHandle(id), 0u);
}
} // namespace
