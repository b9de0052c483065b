// The animal location: animals keep off build sites and fields, keep their distance from walkers
// of other kinds and from cells that people are near, and wild ones trample the crops of fields.
// Also the animal navigation's edge band and the threat grid its finders read.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/creature/Attribute.h"
#include "game/sim/location/LocationAnimal.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/NavigationAnimal.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/location/Threat.h"

#include <cfloat>

namespace
{
/// Makes its owner's instances mobile occupants of the walkers' layer.
class CAnimalTestActor : public CComponent
{
public:
    CAnimalTestActor() : CComponent(u"Component:Actor", kComponentKindActor) {}
};

/// A Height attribute with one effective value for every instance (its scale stays "Height").
class CAnimalTestHeight : public CComponentAttribute
{
public:
    // The name is the scale's; the value handed to the location comes from the field below, the
    // same for each instance.
    CAnimalTestHeight() : CComponentAttribute(u"Height", 31) {}
    float GetEffectiveValue(uint16_t) override { return value; }
    float value = 1.0f;
};

using CAnimalWalkers = TLocatedEntity<CComponentLocationAnimal>;
using CPeopleWalkers = TLocatedEntity<CComponentLocationHuman>;

// The fixture builds a level, dry map with one deer type, one people type and the navigation the
// deer uses. It spawns no instances and runs no threat round, so each test chooses who stands
// where and when threats become known.
class AnimalLocationTest : public LocationTest
{
protected:
    /// A wider map than the base fixture's, so that a person's square ends inside it: cells 4 to
    /// 67 are playable.
    static constexpr uint32_t kWideSide = 72;
    // The other 8 cells of the side are a border of 4 on each edge: playable cells run from 4 to 4
    // + 64 - 1 = 67.
    static constexpr uint32_t kWidePlayable = 64;

    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CAnimalWalkers>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CPeopleWalkers>, true);
        RegisterNodeType(u"Entity:Navigation:Animal", u"", &CreateNewNode<CEntityNavigationAnimal>, true);
        // The first number is the playable side, the second the whole side with its border. The
        // arrays below are sized by the whole side, and the slope grid is computed only once the
        // ground has its heights.
        Map()->SizeProperty().Set(U32X2{kWidePlayable, kWideSide});
        Map()->ClearOccupancyLayers();
        Map()->ground.assign(kWideSide * kWideSide, 10.0f);
        Map()->water.assign(kWideSide * kWideSide, 0.0f);
        Map()->ComputeSlopeGrid();
        Map()->SetMapReady(true);
        s_People = nullptr;
        // The lambda captures nothing and reads the static pointer when it is called, so it can be
        // installed here while the people type does not exist yet. Until that pointer is set it
        // answers null.
        CComponentThreat::SetPeopleSource([]() -> CEntity* { return s_People; });
        CComponentThreat::SetPaintMode(EThreatPaint::kSerial);

        m_Deer = MakeEntity<CAnimalWalkers>(u"Entity:Animal:Wild", u"Deer/Entity");
        m_People = MakeEntity<CPeopleWalkers>(u"Entity:Human:Alive", u"Human/Entity");
        ASSERT_TRUE(m_Deer != nullptr && m_People != nullptr);
        s_People = m_People;
        for (CEntity* entity : {static_cast<CEntity*>(m_Deer), static_cast<CEntity*>(m_People)})
            Attach(*entity, *new CAnimalTestActor);
        Attach(*m_Deer, m_Height);
        // The navigation is made by hand and sent its create message before the deer's location is
        // pointed at it by handle. Threat rounds are started by the tests through this same
        // object.
        m_Navigation = dynamic_cast<CEntityNavigationAnimal*>(
            MakeNode(u"Entity:Navigation:Animal", u"Tarvion/Entity/Navigation/Animal"));
        ASSERT_NE(m_Navigation, nullptr);
        m_Navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Deer->location.NavigationProperty().SetTargetNode(m_Navigation->GetHandle());
    }
    void TearDown() override
    {
        // The source goes first, because its pointer leads to an entity that the base fixture is
        // about to take down.
        CComponentThreat::SetPeopleSource(nullptr);
        s_People = nullptr;
        for (CComponent* component : m_Extras)
        {
            // Components are detached while their owners still exist, so no owner is torn down
            // with a component of this fixture attached. Only the actors came from new; m_Height
            // is a member of the fixture and must not be deleted, hence the cast.
            component->SetOwner(nullptr);
            if (dynamic_cast<CAnimalTestActor*>(component) != nullptr)
                delete component;
        }
        m_Extras.clear();
        LocationTest::TearDown();
    }

    // Remembers the component for TearDown, which detaches all of them but deletes only actors.
    // Another heap-made component type would need its own case there.
    void Attach(CEntity& entity, CComponent& component)
    {
        component.SetOwner(&entity);
        m_Extras.push_back(&component);
    }
    uint16_t Spawn(CEntity&, CComponentLocation& location, uint32_t col, uint32_t row)
    {
        // The half added to each coordinate puts the instance at the centre of the cell. Tests
        // compare the returned id with kNoInstanceId before relying on it.
        return location.SpawnAt(float(col) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    }
    uint32_t LayerAt(int32_t layer, uint32_t col, uint32_t row)
    {
        // Rows follow one another, each kWideSide long, so cell (20, 10) is entry 20 + 10 * 72 =
        // 740. The index holds only while the map keeps that whole side.
        return Map()->GetOccupancyLayer(uint32_t(layer))[col + row * kWideSide];
    }
    void SetLayerAt(int32_t layer, uint32_t col, uint32_t row, uint32_t handle)
    {
        // Writes the occupant straight into the layer without any location claiming the cell, so a
        // test can mark a field or site with the handle of instance 0 and never create that
        // instance.
        Map()->GetOccupancyLayer(uint32_t(layer))[col + row * kWideSide] = handle;
    }

    static inline CEntity* s_People = nullptr;
    CAnimalWalkers* m_Deer = nullptr;
    CPeopleWalkers* m_People = nullptr;
    CEntityNavigationAnimal* m_Navigation = nullptr;
    std::vector<CComponent*> m_Extras;
    // Shared by all deer. Its scale drives the keep-off distance and its value the trampling, so a
    // test can change one without the other.
    CAnimalTestHeight m_Height;
};
} // namespace

TEST_F(AnimalLocationTest, AnimalsKeepOffFieldsSitesAndOtherKindsOfWalkers)
{
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity");
    auto* sites = MakeEntity<CEntityAreaBuild>(u"Entity:Area:Build", u"Site/Entity");
    auto* stores = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Store/Entity");
    const uint16_t deer = Spawn(*m_Deer, m_Deer->location, 10, 10);
    const uint16_t other = Spawn(*m_Deer, m_Deer->location, 40, 12);
    // No threat round runs in this test, so the refusals near this person come from the distance
    // rule alone.
    const uint16_t person = Spawn(*m_People, m_People->location, 40, 30);
    ASSERT_TRUE(deer != kNoInstanceId && other != kNoInstanceId && person != kNoInstanceId);
    SetLayerAt(kOccupancyAreas, 20, 10, farms->GetInstanceHandle(0));
    SetLayerAt(kOccupancyAreas, 22, 10, sites->GetInstanceHandle(0));
    SetLayerAt(kOccupancyAreas, 24, 10, stores->GetInstanceHandle(0));
    // Height scale 1: the distance rule walks an 8 x 8 square (64 spiral offsets) around the cell.
    EXPECT_EQ(m_Deer->location.GetKeepOffCount(), 64u);

    struct Case
    {
        uint32_t col, row;
        bool allowed;
        const char* what;
    };
    const Case cases[] = {
        {16, 16, true, "open land"},
        {20, 10, false, "a farm field"},
        {22, 10, false, "a build site"},
        {24, 10, true, "a storage area"},
        {42, 12, true, "two cells from a deer of its own herd"},
        {40, 33, false, "three cells from a person"},
        {40, 35, true, "five cells from a person"},
    };
    // The deer stays at (10, 10); the rule is asked about cells it might go to, not about the one
    // it holds.
    for (const Case& c : cases)
        EXPECT_EQ(m_Deer->location.IsCellAllowed(deer, c.col, c.row), c.allowed) << c.what;

    // A bigger animal keeps farther off: scale 2 walks a 14 x 14 square.
    m_Height.ScaleProperty().Set(2.0f);
    EXPECT_EQ(m_Deer->location.GetKeepOffCount(), 196u);
    EXPECT_FALSE(m_Deer->location.IsCellAllowed(deer, 40, 35));
    // A small one still keeps two cells: h is at least 2.
    m_Height.ScaleProperty().Set(0.1f);
    // The three expected counts fit a square of side 2h + 2 with h three times the scale: 3 gives
    // 8, 6 gives 14, and the floor of 2 gives 6, which is 36 offsets.
    EXPECT_EQ(m_Deer->location.GetKeepOffCount(), 36u);
}

TEST_F(AnimalLocationTest, CellsPeopleAreNearAreOutOfReachUntilTheyLeave)
{
    const uint16_t deer = Spawn(*m_Deer, m_Deer->location, 10, 10);
    const uint16_t person = Spawn(*m_People, m_People->location, 50, 50);
    ASSERT_TRUE(deer != kNoInstanceId && person != kNoInstanceId);
    // Before the first round there is no grid, so even the person's own cell counts as reachable.
    EXPECT_TRUE(m_Deer->location.IsCellReachable(deer, 50, 50)) << "no round yet";
    m_Navigation->GetThreat().Rebuild();
    ASSERT_NE(m_Navigation->GetThreatGrid(), nullptr);
    EXPECT_EQ(m_Navigation->GetThreatAt(50, 50), 1u);
    EXPECT_FALSE(m_Deer->location.IsCellReachable(deer, 50, 50));
    // The person's square covers a cell 14 away on both axes but not the one 20 away checked next.
    EXPECT_FALSE(m_Deer->location.IsCellReachable(deer, 36, 36));
    EXPECT_TRUE(m_Deer->location.IsCellReachable(deer, 30, 30));
    EXPECT_TRUE(m_Deer->location.IsCellAllowed(deer, 30, 30));
    // Ten cells from the person is well beyond the distance rule at scale 1, so this refusal shows
    // that IsCellAllowed heeds the threat grid too.
    EXPECT_FALSE(m_Deer->location.IsCellAllowed(deer, 40, 40));
    // The person walks away; the next round frees the cells.
    m_People->location.SetPosition(person, 10.5f, 60.5f, FLT_MAX, 0.0f);
    m_Navigation->GetThreat().Rebuild();
    EXPECT_TRUE(m_Deer->location.IsCellReachable(deer, 50, 50));
    // The threat has moved along with the person: this cell is 2 columns and 10 rows from the new
    // position.
    EXPECT_FALSE(m_Deer->location.IsCellReachable(deer, 12, 50));
}

TEST_F(AnimalLocationTest, AScanOfManyCellsAnswersAsEachCellAskedAlone)
{
    const uint16_t deer = Spawn(*m_Deer, m_Deer->location, 10, 10);
    const uint16_t person = Spawn(*m_People, m_People->location, 50, 50);
    ASSERT_TRUE(deer != kNoInstanceId && person != kNoInstanceId);
    m_Navigation->GetThreat().Rebuild();
    ASSERT_TRUE(m_Navigation->RebuildRegions());
    // Off the map, on it, threatened or not, for the deer and for one still to be made.
    for (uint16_t id : {deer, kNoInstanceId})
    {
        const CReachScan scan = m_Deer->location.MakeReachScan(id);
        EXPECT_FALSE(scan.AcceptsNone());
        uint32_t differ = 0, reachable = 0;
        // Two columns and rows beyond the side of 72 bring in coordinates 72 and 73, where the
        // scan must agree with the single question as well.
        for (uint32_t row = 0; row < kWideSide + 2; ++row)
            for (uint32_t col = 0; col < kWideSide + 2; ++col)
            {
                const bool alone = m_Deer->location.IsCellReachable(id, col, row);
                differ += scan(col, row) != alone;
                reachable += alone;
            }
        EXPECT_EQ(differ, 0u) << id;
        // Without this check, a scan and a single question that both refused everything would pass
        // as equal.
        EXPECT_GT(reachable, 0u) << id;
    }
}

TEST_F(AnimalLocationTest, AScanKnowsAtOnceWhenPeopleThreatenTheWholeMap)
{
    // The playable area is the whole map, and nine people's squares cover it.
    Map()->SizeProperty().Set(U32X2{kWideSide, kWideSide});
    // The deer is made before the people and before the round, while its cell is still free of
    // both.
    const uint16_t deer = Spawn(*m_Deer, m_Deer->location, 30, 30);
    ASSERT_NE(deer, kNoInstanceId);
    uint16_t corner = kNoInstanceId;
    // People stand 26 cells apart, so a reach of 13 closes the gaps between them; the map's edges,
    // 10 and 9 cells beyond the outer ones, lie within it too.
    for (uint32_t row : {10u, 36u, 62u})
        for (uint32_t col : {10u, 36u, 62u})
        {
            const uint16_t person = Spawn(*m_People, m_People->location, col, row);
            ASSERT_NE(person, kNoInstanceId);
            if (col == 10 && row == 10)
                corner = person;
        }
    m_Navigation->GetThreat().Rebuild();
    const CReachScan scan = m_Deer->location.MakeReachScan(deer);
    EXPECT_TRUE(scan.AcceptsNone());
    for (uint32_t row = 0; row < kWideSide; ++row)
        for (uint32_t col = 0; col < kWideSide; ++col)
            ASSERT_FALSE(m_Deer->location.IsCellReachable(deer, col, row)) << col << "," << row;
    // One person leaves the map's corner clear: the scan can find something again.
    m_People->location.SetPosition(corner, 37.5f, 37.5f, FLT_MAX, 0.0f);
    m_Navigation->GetThreat().Rebuild();
    EXPECT_FALSE(m_Deer->location.MakeReachScan(deer).AcceptsNone());
}

TEST_F(AnimalLocationTest, WildAnimalsTrampleTheCropsOfFields)
{
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity");
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Wheat/Entity");
    auto* rocks = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Rock/Entity");
    const uint16_t deer = Spawn(*m_Deer, m_Deer->location, 10, 10);
    ASSERT_NE(deer, kNoInstanceId);
    CComponentMask& plow = Map()->GetMaskPlow();

    struct Case
    {
        CEntity* entity;
        CComponentLocation* location;
        bool farm;
        float furrows, height, after;
        bool trampled;
        const char* what;
    };
    // The expected wear is 0.2 times the height: 0.8 falls to 0.6 under height 1, and 0.3 to 0.28
    // under height 0.1. Furrows already at 0.25 stay there. The last case repeats the first
    // without a field, and nothing changes.
    const Case cases[] = {
        {plants, &plants->location, true, 0.45f, 1.0f, 0.25f, true, "furrows 0.45 under height 1"},
        {plants, &plants->location, true, 0.8f, 1.0f, 0.6f, false, "deep furrows"},
        {plants, &plants->location, true, 0.3f, 0.1f, 0.28f, false, "a light animal"},
        {rocks, &rocks->location, true, 0.25f, 1.0f, 0.25f, true, "an object on worn furrows"},
        {plants, &plants->location, false, 0.45f, 1.0f, 0.45f, false, "no field"},
    };
    uint32_t col = 12;
    for (const Case& c : cases)
    {
        col += 4; // far enough apart that the spread of one cell misses the next
        const uint32_t row = 20;
        const uint16_t crop =
            c.location->SpawnAt(float(col) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        ASSERT_NE(crop, kNoInstanceId) << c.what;
        if (c.farm)
            SetLayerAt(kOccupancyAreas, col, row, farms->GetInstanceHandle(0));
        // Set after the crop is placed and just before the deer moves, so the move starts from
        // exactly this depth.
        plow.SetCell(int32_t(col), int32_t(row), c.furrows, 0.0f, 1.0f);
        m_Height.value = c.height;
        // The move itself does the trampling; no step or minute message is sent.
        m_Deer->location.SetPosition(deer, float(col) + 0.5f, float(row) + 0.5f, FLT_MAX, 0.0f);
        EXPECT_FLOAT_EQ(plow.GetCell(int32_t(col), int32_t(row)), c.after) << c.what;
        EXPECT_EQ(c.entity->IsInstanceLive(crop), !c.trampled) << c.what;
        // The deer holds the cell in the walkers' layer whether or not the crop survived.
        EXPECT_EQ(LayerAt(kOccupancyWalkers, col, row), m_Deer->GetInstanceHandle(deer)) << c.what;
    }
}

TEST_F(AnimalLocationTest, TheNavigationKeepsAnimalsABandInsideThePlayableArea)
{
    // A side of 64 keeps animals where people go: off the outermost ring.
    EXPECT_EQ(m_Navigation->GetEdgeBand(), 1u);
    EXPECT_FALSE(m_Navigation->IsCellPassable(4, 20));
    EXPECT_TRUE(m_Navigation->IsCellPassable(5, 20));
    EXPECT_TRUE(m_Navigation->IsCellPassable(66, 66));
    EXPECT_FALSE(m_Navigation->IsCellPassable(67, 20));
    // A side of 128 keeps them two cells in (cells 4 to 131 are playable).
    Map()->SizeProperty().Set(U32X2{128, 136});
    Map()->ClearOccupancyLayers();
    Map()->ground.assign(136 * 136, 10.0f);
    Map()->water.assign(136 * 136, 0.0f);
    Map()->ComputeSlopeGrid();
    // The band follows the new size without any further call to the navigation: 4 + 2 = 6 is the
    // first passable cell and 131 - 2 = 129 the last.
    EXPECT_EQ(m_Navigation->GetEdgeBand(), 2u);
    EXPECT_FALSE(m_Navigation->IsCellPassable(5, 20));
    EXPECT_TRUE(m_Navigation->IsCellPassable(6, 20));
    EXPECT_TRUE(m_Navigation->IsCellPassable(129, 129));
    EXPECT_FALSE(m_Navigation->IsCellPassable(130, 20));
    EXPECT_FALSE(m_Navigation->IsCellPassable(20, 130));
    // The navigation holds the threat component and answers its grid.
    EXPECT_EQ(m_Navigation->GetComponentOfKind(kComponentKindThreat), &m_Navigation->GetThreat());
    EXPECT_EQ(m_Navigation->GetThreatGrid(), nullptr);
    // With no grid published, the count reads as 0 instead of failing.
    EXPECT_EQ(m_Navigation->GetThreatAt(20, 20), 0u);
}

TEST_F(AnimalLocationTest, TheFinderTakesTheThreatGridPublishedAtItsReset)
{
    const uint16_t person = Spawn(*m_People, m_People->location, 50, 50);
    ASSERT_NE(person, kNoInstanceId);
    m_Navigation->GetThreat().Rebuild();
    // Holding this pointer keeps the first grid alive, so the later comparison cannot be fooled by
    // a new grid at the same address.
    std::shared_ptr<const CThreatGrid> first = m_Navigation->GetThreatGrid();
    ASSERT_NE(first, nullptr);
    CPathFinderAnimal finder;
    const CPathPoint goal{20.5f, 20.5f, 0.0f};
    finder.Reset(*m_Navigation, goal, 10.5f, 10.5f);
    // A threatened cell estimates at the count plus one; a free one at the squared distance.
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 50.5f, 50.5f), 2.0f);
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 10.5f, 20.5f), 100.0f);
    // A newer round does not change the grid a search started with.
    m_People->location.SetPosition(person, 10.5f, 60.5f, FLT_MAX, 0.0f);
    m_Navigation->GetThreat().Rebuild();
    EXPECT_NE(m_Navigation->GetThreatGrid(), first);
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 50.5f, 50.5f), 2.0f);
    finder.Reset(*m_Navigation, goal, 10.5f, 10.5f);
    // After the second reset the cell is free in the newer grid, so the squared distance applies:
    // 30 * 30 + 30 * 30 = 1800.
    EXPECT_FLOAT_EQ(finder.Heuristic(goal, 50.5f, 50.5f), 1800.0f);
}
