// The animal location on the real animals: a wild animal that wears a field's furrows down marks
// the farm "FenceLack", livestock leave fields alone and may stand near people, wild ones not, and
// people near livestock take no cell out of their reach.
#include "game/sim/location/LocationAnimal.h"

#include "game/sim/behavior/WanderSteps.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/NavigationAnimal.h"
#include "game/sim/location/Threat.h"
#include "game/sim/world/Mask.h"
#include "tests/game/sim/creature/AnimalLifeTestSupport.h"

namespace
{
class AnimalFarmTest : public AnimalLifeTest
{
protected:
    // The node types are registered before Species makes the animals' nodes. The fatal check at
    // the end keeps a test from running on a missing species or trait.
    void SetUp() override
    {
        AnimalLifeTest::SetUp();
        RegisterNodeType(u"Entity:Area:Farm", u"", &CreateNewNode<CEntityAreaFarm>, true);
        RegisterNodeType(u"Entity:Navigation:Animal", u"", &CreateNewNode<CEntityNavigationAnimal>, true);
        m_FenceLack = TraitDef(u"FenceLack");
        m_Deer = Species<CEntityAnimalWild>(u"Entity:Animal:Wild", u"Deer");
        m_Goats = Species<CEntityAnimalLivestock>(u"Entity:Animal:Livestock", u"Goat");
        ASSERT_TRUE(m_Deer != nullptr && m_Goats != nullptr && m_FenceLack != nullptr);
    }
    void TearDown() override
    {
        // The component is a fixture member and outlives this call, so it lets go of the farm
        // before the base fixture tears down.
        m_FarmTraits.SetOwner(nullptr);
        AnimalLifeTest::TearDown();
    }
    // Writes the handle straight into the area layer, row by row: column 12 of row 12 is at 12 +
    // 12 * side. The area's own AddCell is bypassed, so its cell list knows nothing of the cell,
    // and the caller must keep the column and row within the map.
    void SetArea(uint32_t col, uint32_t row, uint32_t handle)
    {
        Map()->GetOccupancyLayer(kOccupancyAreas)[col + row * Map()->GetSide()] = handle;
    }

    CEntityTrait* m_FenceLack = nullptr;
    CEntityAnimalWild* m_Deer = nullptr;
    CEntityAnimalLivestock* m_Goats = nullptr;
    // Gives the farm a place to hold traits. Only the furrow test attaches it; in the others it
    // has no owner.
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
    // Two furrowed cells of the same farm in row 12, with equal plow values: column 12 is for the
    // deer and column 16 for the goat.
    for (const uint32_t col : {12u, 16u})
    {
        SetArea(col, 12, farms->GetInstanceHandle(farm));
        plow.SetCell(int32_t(col), 12, 0.45f, 0.0f, 1.0f);
    }
    // The goat moves first, to the centre of cell (16, 12). The farm must still be unmarked after
    // it, so the mark found later can only come from the deer.
    m_Goats->GetLocation().SetPosition(goat, 16.5f, 12.5f, FLT_MAX, 0.0f);
    EXPECT_FLOAT_EQ(plow.GetCell(16, 12), 0.45f);
    EXPECT_FALSE(HasTrait(farms, farm, m_FenceLack));
    // The deer's move into cell (12, 12) takes the plow value from 0.45 down to 0.25, and the farm
    // whose handle is on that cell gets the trait at 1.
    m_Deer->GetLocation().SetPosition(deer, 12.5f, 12.5f, FLT_MAX, 0.0f);
    EXPECT_FLOAT_EQ(plow.GetCell(12, 12), 0.25f);
    EXPECT_EQ(GetTraitValue(farms, farm, m_FenceLack), 1.0f);
}

TEST_F(AnimalFarmTest, LivestockMayStandNearPeopleWildAnimalsMayNot)
{
    const uint16_t person = SpawnPerson();
    ASSERT_NE(person, kNoInstanceId);
    const PlacementRecord& place = CComponentLocation::Of(Alive())->GetPosition(person);
    // The cell three columns from the person in the same row; the cast drops the fraction, so a
    // person at x 10.5 gives column 13.
    const uint32_t col = uint32_t(place.x) + 3, row = uint32_t(place.y);
    const uint16_t deer = At(*m_Deer, 22, 8, 1.0f);
    const uint16_t goat = At(*m_Goats, 8, 24, 1.0f);
    ASSERT_TRUE(deer != kNoInstanceId && goat != kNoInstanceId);
    // Both species are asked about the same cell beside the person, not the cells they stand on,
    // so only the species can make the answers differ.
    EXPECT_FALSE(m_Deer->GetLocation().IsCellAllowed(deer, col, row));
    EXPECT_TRUE(m_Goats->GetLocation().IsCellAllowed(goat, col, row));
}

// Kept animals live among their keepers, who walk up to them to milk them: a person near them
// takes no cell out of their reach, asked alone or in a flight's scan, so that a calm goat does not
// run from its herder. Wild animals keep away.
TEST_F(AnimalFarmTest, PeopleNearLivestockTakeNoCellOutOfTheirReach)
{
    // The source is static, shared by all threat components, and looks the living people up by
    // path when it is called.
    CComponentThreat::SetPeopleSource(
        []() -> CEntity* { return FindNodeAtPath(u"/Tarvion/Entity/Human/Alive").As<CEntity>(); });
    CComponentThreat::SetPaintMode(EThreatPaint::kSerial);
    auto* navigation = dynamic_cast<CEntityNavigationAnimal*>(Node(u"Entity:Navigation:Animal", u"Navigation/Animal"));
    ASSERT_NE(navigation, nullptr);
    // Both species use one navigation node and so read the same threat. The casts give the list a
    // single element type.
    for (CEntityAnimalWild* species :
         {static_cast<CEntityAnimalWild*>(m_Deer), static_cast<CEntityAnimalWild*>(m_Goats)})
        species->GetLocation().NavigationProperty().SetTargetNode(navigation->GetHandle());
    const uint16_t person = SpawnPerson();
    ASSERT_NE(person, kNoInstanceId);
    const PlacementRecord& place = CComponentLocation::Of(Alive())->GetPosition(person);
    // For a person in cell (10, 10) this is cell (15, 15), with the deer at (19, 15) and the goat
    // at (15, 19), each four cells from it.
    const uint32_t col = uint32_t(place.x) + 5, row = uint32_t(place.y) + 5;
    const uint16_t deer = At(*m_Deer, col + 4, row, 1.0f);
    const uint16_t goat = At(*m_Goats, col, row + 4, 1.0f);
    ASSERT_TRUE(deer != kNoInstanceId && goat != kNoInstanceId);
    // The rebuild comes after the person is spawned and while the people source is set. The source
    // is cleared right afterwards so that it does not carry over into other tests; the checks
    // below use the threat already built.
    navigation->GetThreat().Rebuild();
    CComponentThreat::SetPeopleSource(nullptr);
    // Without threat on this cell the goat's answers would prove nothing, as an empty threat map
    // could also leave every cell in reach.
    ASSERT_GT(navigation->GetThreatAt(int32_t(col), int32_t(row)), 0u);
    EXPECT_TRUE(WalkAboutSteps::IsOwnCellReachable(m_Goats->GetLocation(), goat));
    EXPECT_FALSE(WalkAboutSteps::IsOwnCellReachable(m_Deer->GetLocation(), deer));
    EXPECT_TRUE(m_Goats->GetLocation().IsCellReachable(goat, col, row));
    EXPECT_FALSE(m_Deer->GetLocation().IsCellReachable(deer, col, row));
    // The scan is made once for an animal and then asked cell by cell; it has to agree with the
    // single question above for both species.
    EXPECT_TRUE(m_Goats->GetLocation().MakeReachScan(goat)(col, row));
    EXPECT_FALSE(m_Deer->GetLocation().MakeReachScan(deer)(col, row));
}
