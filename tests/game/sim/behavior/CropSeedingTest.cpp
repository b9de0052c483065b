// Cropping on a real local map: a wild plant cropped away seeds its surroundings as it goes; grass
// and what grows on an area's cells do not.
#include "game/sim/behavior/Crop.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/location/Area.h"
#include "tests/game/sim/creature/PlantTestSupport.h"

#include <cfloat>

namespace
{
class CropSeedingTest : public PlantTest
{
protected:
    void SetUp() override
    {
        PlantTest::SetUp();
        RegisterNodeType(u"Entity:Behavior:Crop", u"", &CreateBehaviorNode<CEntityBehaviorCrop>, true);
        RegisterNodeType(u"Entity:Area:Farm", u"", &CreateNewNode<CEntityAreaFarm>, true);
        m_Crop = Species<CEntityBehaviorCrop>(u"Entity:Behavior:Crop", u"Crop/Entity", 64);
        m_Farms = Species<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity", 4);
        ASSERT_NE(m_Crop, nullptr);
        ASSERT_NE(m_Farms, nullptr);
    }

    /// A species that seeds whenever asked, two to three cells away, grown enough to seed.
    template <class TEntity>
    TEntity* Seeder(const char16_t* type, const std::u16string& name)
    {
        TEntity* entity = Species<TEntity>(type, name, 64);
        entity->GetSeeding().SeedProbabilityProperty().Set(1.0e9f);
        entity->GetSeeding().SeedRadiusProperty().Set(F32X2{2.0f, 3.0f});
        return entity;
    }
    /// Crops the instance to its end (the actor only has to be someone).
    BehaviorStatus CropAway(CEntity& species, uint16_t id)
    {
        const uint16_t crop = m_Crop->CreateInstance(kNoInstanceHandle, 0);
        m_Crop->SetService(crop, species.GetInstanceHandle(id));
        m_Crop->SetStepState(crop, kBehaviorStepDone);
        return m_Crop->Update(crop, &species, 0);
    }
    void ClaimForFarm(uint32_t column, uint32_t row, uint16_t farm)
    {
        Local()->GetOccupancyLayer(kOccupancyAreas)[column + row * Local()->GetSide()] = m_Farms->GetInstanceHandle(farm);
    }

    CEntityBehaviorCrop* m_Crop = nullptr;
    CEntityAreaFarm* m_Farms = nullptr;
};

TEST_F(CropSeedingTest, OnlyAWildPlantThatIsNoGrassReseedsWhenItIsCroppedAway)
{
    CEntityVegetal* bushes = Seeder<CEntityVegetal>(u"Entity:Vegetal:Bush", u"Hazel");
    bushes->FindProperty(CName(u"Age")).As<CPropertyF32>()->Set(20.0f);
    bushes->GetAge().AgeStageProperty().Set(F32X3{1.0f, 2.0f, 15.0f});
    CEntityGrass* grass = Seeder<CEntityGrass>(u"Entity:Grass", u"Meadow");
    const uint16_t farm = m_Farms->CreateInstance(kNoInstanceHandle, 0);
    // Each crop is one draw: twelve of each make the seedlings of the wild ones certain.
    uint32_t wild = 0;
    for (uint32_t i = 0; i < 12; ++i)
    {
        // A seedling of the bushes before may have taken the cell: the new bush replaces it.
        const uint32_t seedling = Local()->GetOccupant(kOccupancyObjects, 8 + 2 * i, 10);
        if (CEntity* held = seedling != kFreeCell ? ResolveInstanceEntity(seedling) : nullptr)
            held->DestroyInstance(HandleInstanceId(seedling), nullptr, nullptr);
        const uint16_t bush = Place(*bushes, 8 + 2 * i, 10);
        ASSERT_NE(bush, kNoInstanceId);
        bushes->GetAge().SetAgeLevel(bush, 0.5f);
        ASSERT_EQ(CropAway(*bushes, bush), kBehaviorStatusDone);
        EXPECT_FALSE(bushes->IsInstanceLive(bush));
        wild = bushes->GetInstanceCount();
    }
    EXPECT_GT(wild, 0u) << "wild bushes reseed";
    for (uint16_t id : std::vector<uint16_t>(bushes->GetUsedIds()))
        bushes->DestroyInstance(id, nullptr, nullptr);

    for (uint32_t i = 0; i < 12; ++i)
    {
        ClaimForFarm(8 + 2 * i, 20, farm);
        const uint16_t bush = Place(*bushes, 8 + 2 * i, 20);
        ASSERT_NE(bush, kNoInstanceId);
        bushes->GetAge().SetAgeLevel(bush, 0.5f);
        ASSERT_EQ(CropAway(*bushes, bush), kBehaviorStatusDone);
        const uint16_t tuft = Place(*grass, 8 + 2 * i, 26);
        ASSERT_NE(tuft, kNoInstanceId);
        ASSERT_EQ(CropAway(*grass, tuft), kBehaviorStatusDone);
    }
    EXPECT_EQ(bushes->GetInstanceCount(), 0u) << "bushes on a farm do not reseed";
    EXPECT_EQ(grass->GetInstanceCount(), 0u) << "grass never reseeds";
}
} // namespace
