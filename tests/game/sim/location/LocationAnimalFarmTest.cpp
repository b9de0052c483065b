// The animal location on the real animals: a wild animal that wears a field's furrows down marks
// the farm "FenceLack", livestock leave fields alone and may stand near people, wild ones not.
#include "game/sim/location/LocationAnimal.h"

#include "game/sim/location/Area.h"
#include "game/sim/world/Mask.h"
#include "tests/game/sim/creature/AnimalLifeTestSupport.h"

namespace
{
class AnimalFarmTest : public AnimalLifeTest
{
protected:
    void SetUp() override
    {
        AnimalLifeTest::SetUp();
        RegisterNodeType(u"Entity:Area:Farm", u"", &CreateNewNode<CEntityAreaFarm>, true);
        m_FenceLack = TraitDef(u"FenceLack");
        m_Deer = Species<CEntityAnimalWild>(u"Entity:Animal:Wild", u"Deer");
        m_Goats = Species<CEntityAnimalLivestock>(u"Entity:Animal:Livestock", u"Goat");
        ASSERT_TRUE(m_Deer != nullptr && m_Goats != nullptr && m_FenceLack != nullptr);
    }
    void TearDown() override
    {
        m_FarmTraits.SetOwner(nullptr);
        AnimalLifeTest::TearDown();
    }
    void SetArea(uint32_t col, uint32_t row, uint32_t handle)
    {
        Map()->GetOccupancyLayer(kOccupancyAreas)[col + row * Map()->GetSide()] = handle;
    }

    CEntityTrait* m_FenceLack = nullptr;
    CEntityAnimalWild* m_Deer = nullptr;
    CEntityAnimalLivestock* m_Goats = nullptr;
    CComponentTrait m_FarmTraits;
};
} // namespace

TEST_F(AnimalFarmTest, WildAnimalsMarkTheFarmWhoseFurrowsTheyWoreAndLivestockLeaveIt)
{
    auto* farms = dynamic_cast<CEntityAreaFarm*>(Node(u"Entity:Area:Farm", u"Farm", 4));
    ASSERT_NE(farms, nullptr);
    m_FarmTraits.SetOwner(farms);
    farms->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t farm = farms->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(farm, kNoInstanceId);
    const uint16_t deer = At(*m_Deer, 8, 8, 1.0f);
    const uint16_t goat = At(*m_Goats, 20, 20, 1.0f);
    ASSERT_TRUE(deer != kNoInstanceId && goat != kNoInstanceId);
    CComponentMask& plow = Map()->GetMaskPlow();
    for (const uint32_t col : {12u, 16u})
    {
        SetArea(col, 12, farms->GetInstanceHandle(farm));
        plow.SetCell(int32_t(col), 12, 0.45f, 0.0f, 1.0f);
    }
    m_Goats->GetLocation().SetPosition(goat, 16.5f, 12.5f, FLT_MAX, 0.0f);
    EXPECT_FLOAT_EQ(plow.GetCell(16, 12), 0.45f);
    EXPECT_FALSE(HasTrait(farms, farm, m_FenceLack));
    m_Deer->GetLocation().SetPosition(deer, 12.5f, 12.5f, FLT_MAX, 0.0f);
    EXPECT_FLOAT_EQ(plow.GetCell(12, 12), 0.25f);
    EXPECT_EQ(GetTraitValue(farms, farm, m_FenceLack), 1.0f);
}

TEST_F(AnimalFarmTest, LivestockMayStandNearPeopleWildAnimalsMayNot)
{
    const uint16_t person = SpawnPerson();
    ASSERT_NE(person, kNoInstanceId);
    const PlacementRecord& place = CComponentLocation::Of(Alive())->GetPosition(person);
    const uint32_t col = uint32_t(place.x) + 3, row = uint32_t(place.y);
    const uint16_t deer = At(*m_Deer, 22, 8, 1.0f);
    const uint16_t goat = At(*m_Goats, 8, 24, 1.0f);
    ASSERT_TRUE(deer != kNoInstanceId && goat != kNoInstanceId);
    EXPECT_FALSE(m_Deer->GetLocation().IsCellAllowed(deer, col, row));
    EXPECT_TRUE(m_Goats->GetLocation().IsCellAllowed(goat, col, row));
}
