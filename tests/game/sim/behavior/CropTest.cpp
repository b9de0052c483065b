// Cropping: the crop service's usability on and off farms and its score, and the crop behaviour's
// strokes (scaled by the tool, the weight, the constitution's scale and the game's speed, never
// more than the stage or the load holds), its release of a plant that stops serving, and the end
// that removes the plant and reseeds only a wild one.
#include "tests/game/sim/behavior/CropTestSupport.h"

namespace
{
class CropBehaviorTest : public CropTestBase
{
protected:
    /// A crop instance of the person on the plant, in the given step state.
    uint16_t Cropping(uint16_t person, uint32_t plant, uint8_t state)
    {
        const uint16_t id = m_Crop->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        m_Crop->SetService(id, plant);
        m_Crop->SetStepState(id, state);
        return id;
    }
    BehaviorStatus Update(uint16_t id, uint16_t person) { return m_Crop->Update(id, m_People, person); }
};

TEST_F(CropBehaviorTest, TheServiceKeepsOffSaplingsAndTheFarmsOwnCropUntilItsSeasonIsThrough)
{
    const uint16_t farm = Farm({{10, 10}, {11, 10}, {12, 10}, {13, 10}}, Whole(*m_Grain));
    Farm({{14, 10}}, kNoInstanceHandle);
    struct Case
    {
        const char* what;
        CEntityVegetal* species;
        uint32_t column;
        float age;
        bool usable;
    };
    const Case cases[] = {
        {"a grown bush off any farm", m_Bushes, 20, 0.5f, true},
        {"a sapling of age exactly 0", m_Bushes, 21, 0.0f, false},
        {"a barely grown sapling", m_Bushes, 22, 1e-6f, true},
        {"the farm's crop off the farm", m_Grain, 23, 0.5f, true},
        {"the farm's crop on the farm", m_Grain, 10, 0.5f, false},
        {"what the crop becomes, before the season is through", m_RipeGrain, 11, 0.5f, false},
        {"another bush on the farm", m_Bushes, 12, 0.5f, true},
        {"the crop on a farm that grows nothing", m_Grain, 14, 0.5f, true},
    };
    ASSERT_LT(m_Farms->GetSeasonProgress(farm), 1.0f);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const uint16_t id = Grow(*test.species, test.column, 10, test.age);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(CropOf(*test.species).IsUsable(id), test.usable);
    }
    // Grass has no age: it is cropped wherever no farm keeps it.
    EXPECT_TRUE(CropOf(*m_Grass).IsUsable(GrassAt(24, 12)));
    EXPECT_FALSE(CropOf(*m_Bushes).IsUsable(31)) << "no such instance";
}

TEST_F(CropBehaviorTest, TheScoreFavoursARequesterCarryingWhatThePlantYields)
{
    auto* stones = MakeEntity<CEntityVegetal>(u"Entity:Vegetal:Bush", u"Vegetal/Flint/Entity", 4);
    SetConstitutionStages(stones->GetConstitution(), {{m_Stone, 5.0f}});
    const uint16_t berry = Grow(*m_Bushes, 10, 10);
    const uint16_t flint = Grow(*stones, 12, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    EXPECT_FLOAT_EQ(CropOf(*m_Bushes).GetScore(berry, *m_People, person), kCropScoreOtherResource) << "empty hands";
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Berries, 2.0f), 2.0f);
    EXPECT_FLOAT_EQ(CropOf(*m_Bushes).GetScore(berry, *m_People, person), 1.875f);
    EXPECT_FLOAT_EQ(CropOf(*stones).GetScore(flint, *m_People, person), 1.25f);

    // One cropper at a time.
    EXPECT_TRUE(CropOf(*m_Bushes).HasFreePlace(berry));
    CropOf(*m_Bushes).AddOccupant(berry);
    EXPECT_FALSE(CropOf(*m_Bushes).HasFreePlace(berry));
}

TEST_F(CropBehaviorTest, AStrokeTakesItsShareOfTheStageIntoTheLoad)
{
    struct Case
    {
        const char* what;
        float tool;
        float weight;
        float scale;
        float remaining;
        float taken;
    };
    // Speed 0, Fitness 1: (T + 1) x 0.15 / weight, divided by a scale that is not 0.
    const Case cases[] = {
        {"by hand, weight 1, scale 0", 0.0f, 1.0f, 0.0f, 4.0f, 0.15f},
        {"a sickle of strength 1", 1.0f, 1.0f, 0.0f, 4.0f, 0.3f},
        {"heavy goods", 0.0f, 2.0f, 0.0f, 4.0f, 0.075f},
        {"a constitution of scale 2", 0.0f, 1.0f, 2.0f, 4.0f, 0.075f},
        {"the last stroke", 1.0f, 1.0f, 0.0f, 0.05f, 0.05f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        m_Berries->WeightProperty().Set(test.weight);
        m_SickleEdge.ScaleProperty().Set(test.tool);
        m_Bushes->GetConstitution().ScaleProperty().Set(test.scale);
        const uint16_t bush = Grow(*m_Bushes, 10, 10);
        const uint16_t person = Person(9.5f, 10.5f);
        m_Hands.SetStoredResource(person, test.tool > 0.0f ? m_Sickle : nullptr);
        m_Bushes->GetConstitution().SetProgress(bush, test.remaining / 5.0f);
        const uint16_t id = Cropping(person, m_Bushes->GetInstanceHandle(bush), kBehaviorStepEnabled);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
        EXPECT_NEAR(m_Carried.GetAmount(person), test.taken, 1e-5f);
        EXPECT_EQ(m_Carried.GetStoredResource(person), m_Berries);
        EXPECT_NEAR(m_Bushes->GetConstitution().GetRemainingAmount(bush), test.remaining - test.taken, 1e-4f);
        EXPECT_EQ(m_Crop->GetStepState(id), test.remaining > test.taken ? kBehaviorStepEnabled : kBehaviorStepDone);
        m_Crop->DestroyInstance(id, nullptr, nullptr);
        m_People->DestroyInstance(person, nullptr, nullptr);
        if (m_Bushes->IsInstanceLive(bush))
            m_Bushes->DestroyInstance(bush, nullptr, nullptr);
    }
}

TEST_F(CropBehaviorTest, AStrokeTakesFromThePlantOnlyWhatTheLoadReceives)
{
    const uint16_t bush = Grow(*m_Bushes, 10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    // 20 units fit; with 19.95 carried, a stroke of 0.15 has room for 0.05 only.
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Berries, 19.95f), 19.95f);
    const float before = m_Bushes->GetConstitution().GetRemainingAmount(bush);
    const uint16_t id = Cropping(person, m_Bushes->GetInstanceHandle(bush), kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_NEAR(before - m_Bushes->GetConstitution().GetRemainingAmount(bush), 0.05f, 1e-4f)
        << "the berries that did not fit stay on the bush";
    EXPECT_NEAR(m_Carried.GetAmount(person), 20.0f, 1e-4f);

    // A full load goes down before the next stroke; where no drop can take it the work ends
    // rather than coming back for ever.
    CHandle drop = m_Drop->GetHandle();
    DeleteNode(drop);
    m_Drop = nullptr;
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Crop->GetStepState(id), kBehaviorStepDropLoad);
    EXPECT_NEAR(m_Carried.GetAmount(person), 20.0f, 1e-4f);
    EXPECT_NEAR(before - m_Bushes->GetConstitution().GetRemainingAmount(bush), 0.05f, 1e-4f);
}

TEST_F(CropBehaviorTest, APlantThatStopsServingIsLetGo)
{
    const uint16_t farm = Farm({{10, 10}}, Whole(*m_Grain));
    const uint16_t grain = Grow(*m_Grain, 10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    const uint16_t id = m_Crop->CreateInstance(PersonHandle(person), 0);
    // Taken while the farm grew nothing; now the farm keeps it.
    m_Farms->SetTarget(farm, kNoInstanceHandle);
    ASSERT_EQ(m_Crop->SetService(id, m_Grain->GetInstanceHandle(grain)), m_Grain->GetInstanceHandle(grain));
    EXPECT_EQ(CropOf(*m_Grain).GetOccupants(grain), 1u);
    m_Farms->SetTarget(farm, Whole(*m_Grain));
    m_Crop->SetStepState(id, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Crop->GetStoredService(id), kNoInstanceHandle);
    EXPECT_EQ(CropOf(*m_Grain).GetOccupants(grain), 0u);
    EXPECT_TRUE(m_Grain->IsInstanceLive(grain));
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f);
    // No plant at all.
    EXPECT_EQ(Update(m_Crop->CreateInstance(PersonHandle(person), 0), person), kBehaviorStatusNotPossible);
}

TEST_F(CropBehaviorTest, TheEndRemovesThePlantWithoutASuccessor)
{
    // What the grain turns into when it dies of age is no part of cropping it.
    const uint16_t grain = Grow(*m_Grain, 16, 10);
    const uint16_t person = Person(15.5f, 10.5f);
    const uint16_t id = Cropping(person, m_Grain->GetInstanceHandle(grain), kBehaviorStepDone);
    EXPECT_EQ(Update(id, person), kBehaviorStatusDone);
    EXPECT_FALSE(m_Grain->IsInstanceLive(grain));
    EXPECT_EQ(m_RipeGrain->GetInstanceCount(), 0u);
    EXPECT_EQ(m_Crop->GetStoredService(id), kNoInstanceHandle);
}

} // namespace
