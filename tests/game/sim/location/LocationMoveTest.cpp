// The walking locations: converted speeds, swimming, the walking cell rule among walkers, piles,
// spots and immobile occupants, reachability by regions, blocked positions, the map-edge entry
// cell, the motion records in the saved game, the wear and trampling of the human location, and
// the heap's disc that grows with its fill.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/creature/Attribute.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/world/Spiral.h"

#include <cfloat>
#include <cmath>
#include <map>

namespace
{
/// Makes its owner's instances mobile occupants of the walkers' layer.
class CTestActor : public CComponent
{
public:
    CTestActor() : CComponent(u"Component:Actor", kComponentKindActor) {}
};

/// A Height attribute with one value for every instance.
class CTestHeight : public CComponentAttribute
{
public:
    CTestHeight() : CComponentAttribute(u"Height", 31) {}
    float GetEffectiveValue(uint16_t) override { return value; }
    float value = 1.0f;
};

/// An Age component answering ages set per instance (1 where none was set).
class CTestAge : public CComponent, public CAgeQuery
{
public:
    CTestAge() : CComponent(u"Age", 24) {}
    float GetAgeOf(uint16_t id) override { return ages.count(id) != 0 ? ages[id] : 1.0f; }
    F32X3 GetAgeStageThresholds() override { return {0.0f, 0.0f, 0.0f}; }
    std::map<uint16_t, float> ages;
};

/// A heap's storage: amounts and capacities per instance.
class CTestHeapStock : public CComponent, public CHeapStock
{
public:
    CTestHeapStock() : CComponent(u"Storage", 49) {}
    float GetHeapAmount(uint16_t id) override { return amounts.count(id) != 0 ? amounts[id] : 0.0f; }
    float GetHeapCapacity(uint16_t id) override { return capacities.count(id) != 0 ? capacities[id] : 0.0f; }
    std::map<uint16_t, float> amounts;
    std::map<uint16_t, float> capacities;
};

/// The moving location of a travelling group on the region map.
class CRegionMoveLocation : public CComponentLocationMove
{
public:
    CRegionMoveLocation() : CComponentLocationMove(kLocationKindRegion) {}
};

/// A moving location that reads its regions from a grid the test fills, as the navigation will
/// once it labels regions.
class CRegionGridMove : public CComponentLocationMove
{
public:
    bool HasRegionGrid() const override { return true; }
    uint32_t GetCellRegion(uint32_t col, uint32_t row) const override
    {
        const size_t at = size_t(col) + size_t(row) * 32;
        return at < regions.size() ? regions[at] : kRegionUnlabelled;
    }
    std::vector<uint32_t> regions;
};

using CWalkerEntity = TLocatedEntity<CComponentLocationMove>;
using CHumanEntity = TLocatedEntity<CComponentLocationHuman>;
using CGroupEntity = TLocatedEntity<CRegionMoveLocation>;
using CRegionWalkerEntity = TLocatedEntity<CRegionGridMove>;
using CHeapEntity = TLocatedEntity<CComponentLocationHeap>;

class LocationMoveTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CHumanEntity>, true);
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CWalkerEntity>, true);
        RegisterNodeType(u"Entity:Animal:Livestock", u"", &CreateNewNode<CRegionWalkerEntity>, true);
        RegisterNodeType(u"Entity:Animal:Dead", u"", &CreateNewNode<CWalkerEntity>, true);
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CGroupEntity>, true);
        RegisterNodeType(u"Entity:Grass", u"", &CreateNewNode<CRadiusEntity>, true);
        UnregisterNodeType(u"Entity:Heap");
        RegisterNodeType(u"Entity:Heap", u"", &CreateNewNode<CHeapEntity>, true);
        SetGameStateSlotSource([](int32_t slot) { return slot == kGameStateSlotGame ? s_Game : CHandle(); });
        s_Game = m_Game;
    }
    void TearDown() override
    {
        for (CComponent* component : m_Extras)
            component->SetOwner(nullptr);
        m_Extras.clear();
        SetGameStateSlotSource(nullptr);
        s_Game.Release();
        LocationTest::TearDown();
    }

    /// Attaches a component the test owns to an entity until the test ends.
    template <class TComponent>
    TComponent& Attach(CEntity& entity, TComponent& component)
    {
        component.SetOwner(&entity);
        m_Extras.push_back(&component);
        return component;
    }
    /// An entity of walkers that carry an actor.
    template <class TEntity>
    TEntity* MakeWalkers(const char16_t* type, const std::u16string& path, uint32_t limit = 64)
    {
        auto* entity = MakeEntity<TEntity>(type, path, limit);
        Attach(*entity, m_Actor);
        return entity;
    }
    void SetCover(uint32_t col, uint32_t row, float cover)
    {
        Map()->GetMaskTread().SetCell(int32_t(col), int32_t(row), cover, 0.0f, 1.0f);
    }
    float Cover(uint32_t col, uint32_t row) { return Map()->GetMaskTread().GetCell(int32_t(col), int32_t(row)); }

    static inline CHandle s_Game;
    std::vector<CComponent*> m_Extras;
    // Declared after the entities' handles go (TearDown detaches them first).
    CTestActor m_Actor;
    CTestHeight m_Height;
    CTestAge m_Ages;
    CTestHeapStock m_Stock;
};
} // namespace

TEST_F(LocationMoveTest, SpeedsConvertByTheMapKindAndTheGamesPace)
{
    auto* walkers = MakeEntity<CWalkerEntity>(u"Entity:Animal:Wild", u"Deer/Entity");
    auto* groups = MakeEntity<CGroupEntity>(u"Entity:Faction", u"Band/Entity");
    // The change is answered handled: the entity's own handling does not see it.
    EXPECT_TRUE(walkers->location.OnPropertyChanged(&walkers->location.SpeedProperty()));
    walkers->location.SpeedProperty().Set(F32X4{3.6f, 7.2f, 36.0f, 5.0f});
    EXPECT_NEAR(walkers->location.GetSpeed(0), 1.0f, 1e-5f);
    EXPECT_NEAR(walkers->location.GetSpeed(1), 2.0f, 1e-5f);
    EXPECT_NEAR(walkers->location.GetSpeed(2), 10.0f, 1e-4f);
    EXPECT_EQ(walkers->location.GetSpeed(3), 5.0f);
    EXPECT_EQ(walkers->location.GetSpeed(4), 0.0f);

    struct Case
    {
        uint32_t pace;
        float factor;
    };
    // A pace beyond the fastest counts as the fastest: the divisor never reaches 0.
    const Case cases[] = {{0, 0.125f / 3.0f}, {1, 0.0625f}, {2, 0.125f}, {7, 0.125f}};
    for (const Case& c : cases)
    {
        Game()->SpeedProperty().Set(c.pace);
        groups->location.SpeedProperty().Set(F32X4{1.0f, 2.0f, 4.0f, 9.0f});
        EXPECT_NEAR(groups->location.GetSpeed(0), c.factor, 1e-6f) << c.pace;
        EXPECT_NEAR(groups->location.GetSpeed(2), 4.0f * c.factor, 1e-6f) << c.pace;
        EXPECT_EQ(groups->location.GetSpeed(3), 9.0f) << c.pace;
        EXPECT_TRUE(std::isfinite(groups->location.GetSpeed(1)));
    }
}

TEST_F(LocationMoveTest, SwimmersFloatAQuarterOfTheirHeightAboveTheSurface)
{
    auto* walkers = MakeEntity<CWalkerEntity>(u"Entity:Animal:Wild", u"Elk/Entity");
    Map()->SetWater(10, 10, 11.6f); // 1.6 deep over ground 10
    Map()->SetWater(11, 10, 11.4f); // 1.4 deep
    EXPECT_EQ(walkers->location.GetSurfaceHeight(0, 10.5f, 10.5f), 10.0f); // without a Height, the ground
    m_Height.value = 2.0f;
    Attach(*walkers, m_Height);
    EXPECT_FLOAT_EQ(walkers->location.GetSurfaceHeight(0, 10.5f, 10.5f), 11.6f - 1.5f);
    EXPECT_EQ(walkers->location.GetSurfaceHeight(0, 11.5f, 10.5f), 10.0f);
    EXPECT_EQ(walkers->location.GetSurfaceHeight(0, 12.5f, 10.5f), 10.0f); // dry
}

TEST_F(LocationMoveTest, WalkersTakeOneCellAndKeepOffOthersPilesSpotsAndCities)
{
    auto* walkers = MakeWalkers<CWalkerEntity>(u"Entity:Animal:Wild", u"Deer/Entity");
    auto* cities = MakeEntity<CWalkerEntity>(u"Entity:Animal:Dead", u"Camp/Entity"); // no actor
    auto* piles = MakeEntity<CFootprintEntity>(u"Entity:Pile", u"Wood/Entity");
    auto* rocks = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Rock/Entity");
    walkers->location.RadiusProperty().Set(1.5f); // still one cell
    const uint16_t deer = walkers->location.SpawnAt(10.7f, 10.2f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(deer, kNoInstanceId);
    const uint32_t handle = walkers->GetInstanceHandle(deer);
    EXPECT_EQ(CellsHeld(kOccupancyWalkers, handle), (std::vector<GridCell>{{10, 10}}));
    EXPECT_EQ(walkers->location.GetPosition(deer).x, 10.7f); // no snapping
    EXPECT_EQ(walkers->location.GetExtent(deer).x, 9.0f);

    const uint16_t pile = piles->location.SpawnAt(14.5f, 14.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t rock = rocks->location.SpawnAt(16.5f, 14.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t camp = cities->location.SpawnAt(18.5f, 14.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(pile, kNoInstanceId);
    ASSERT_NE(rock, kNoInstanceId);
    ASSERT_NE(camp, kNoInstanceId);
    SetLayer(kOccupancySpots, 20, 14, MakeInstanceHandle(300, 1));
    Map()->SetWater(22, 14, 10.01f);

    struct Case
    {
        uint32_t col, row;
        uint16_t id;
        bool allowed;
        const char* what;
    };
    const Case cases[] = {
        {10, 10, deer, true, "its own cell"},
        {10, 10, kNoInstanceId, false, "another walker's cell"},
        {12, 12, deer, true, "a free dry cell"},
        {14, 14, deer, false, "a pile"},
        {16, 14, deer, true, "another object"},
        {18, 14, deer, false, "an occupant without an actor"},
        {20, 14, deer, false, "a spot"},
        {22, 14, deer, false, "water"},
        {4, 12, deer, false, "the playable rim"},
        {40, 12, deer, false, "off the grid"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walkers->location.IsCellAllowed(c.id, c.col, c.row), c.allowed) << c.what;
    // Amphibians keep to dry cells too; swimmers may enter the water.
    walkers->location.MediumProperty().SetIndex(kLocationMediumAmphibious);
    EXPECT_FALSE(walkers->location.IsCellAllowed(deer, 22, 14));
    walkers->location.MediumProperty().SetIndex(kLocationMediumWater);
    walkers->location.DeepProperty().Set(F32X2{0.0f, 1.0f});
    EXPECT_TRUE(walkers->location.IsCellAllowed(deer, 22, 14));
    walkers->location.MediumProperty().SetIndex(kLocationMediumLand);

    // Placement asks the rule of the truncated cell: a second walker cannot share the deer's.
    EXPECT_FALSE(walkers->location.CanPlaceAt(kNoInstanceId, 10.1f, 10.9f, 0.0f));
    EXPECT_EQ(walkers->location.SpawnAt(10.3f, 10.3f, 0.0f, FLT_MAX, kNoInstanceHandle, 0), kNoInstanceId);
    // Moving within and out of its cell keeps exactly one cell claimed.
    walkers->location.SetPosition(deer, 10.2f, 10.8f, FLT_MAX, 0.0f);
    walkers->location.SetPosition(deer, 12.5f, 12.5f, FLT_MAX, 0.0f);
    EXPECT_EQ(CellsHeld(kOccupancyWalkers, handle), (std::vector<GridCell>{{12, 12}}));
}

TEST_F(LocationMoveTest, WithoutRegionsEveryCellIsReachableAndNothingBlocked)
{
    auto* walkers = MakeWalkers<CWalkerEntity>(u"Entity:Animal:Wild", u"Deer/Entity");
    EXPECT_EQ(walkers->location.GetNavigation(), nullptr);
    EXPECT_EQ(walkers->location.GetCellRegion(10, 10), kRegionUnlabelled);
    const uint16_t deer = walkers->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(deer, kNoInstanceId);
    for (uint16_t id : {deer, kNoInstanceId})
    {
        EXPECT_TRUE(walkers->location.IsCellReachable(id, 0, 0));
        EXPECT_TRUE(walkers->location.IsCellReachable(id, 31, 31));
        EXPECT_FALSE(walkers->location.IsCellReachable(id, 32, 0));
        EXPECT_FALSE(walkers->location.IsCellBlocked(id, 20, 20));
        EXPECT_FALSE(walkers->location.IsPositionBlocked(id, 20.5f, 20.5f));
    }
}

TEST_F(LocationMoveTest, RegionsDecideReachabilityAndBlockedCells)
{
    auto* walkers = MakeWalkers<CRegionWalkerEntity>(u"Entity:Animal:Livestock", u"Goat/Entity");
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Hut/Entity");
    CRegionGridMove& location = walkers->location;
    // Region 1 on the left half, 2 on the right, none (0) on column 16, unlabelled on row 30.
    location.regions.assign(32 * 32, 1);
    for (uint32_t row = 0; row < 32; ++row)
        for (uint32_t col = 16; col < 32; ++col)
            location.regions[col + row * 32] = col == 16 ? 0 : 2;
    for (uint32_t col = 0; col < 32; ++col)
        location.regions[col + 30 * 32] = kRegionUnlabelled;
    const uint16_t goat = location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(goat, kNoInstanceId);

    struct Case
    {
        uint32_t col, row;
        bool goat, none;
    };
    const Case cases[] = {
        {12, 12, true, true}, {20, 12, false, true}, {16, 12, false, false}, {12, 30, false, false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(location.IsCellReachable(goat, c.col, c.row), c.goat) << c.col << "," << c.row;
        EXPECT_EQ(location.IsCellReachable(kNoInstanceId, c.col, c.row), c.none) << c.col << "," << c.row;
        EXPECT_EQ(location.IsCellBlocked(goat, c.col, c.row), !c.goat) << c.col << "," << c.row;
    }
    // A walker standing outside every region reaches every cell with a region, and nothing
    // blocks it.
    location.SetPosition(goat, 16.5f, 10.5f, FLT_MAX, 0.0f);
    EXPECT_TRUE(location.IsCellReachable(goat, 20, 12));
    EXPECT_TRUE(location.IsCellReachable(goat, 12, 12));
    EXPECT_FALSE(location.IsCellReachable(goat, 16, 12));
    EXPECT_FALSE(location.IsCellBlocked(goat, 20, 12));
    location.SetPosition(goat, 10.5f, 10.5f, FLT_MAX, 0.0f);
    // Near a region border the position is blocked; in the middle of its region it is not.
    EXPECT_TRUE(location.IsPositionBlocked(goat, 15.5f, 10.5f));
    EXPECT_FALSE(location.IsPositionBlocked(goat, 10.5f, 12.5f));

    // Inside a container without exits: the regions around the container count.
    const uint16_t hut = huts->location.SpawnAt(14.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(hut, kNoInstanceId);
    const uint16_t kept = location.Spawn(huts->GetInstanceHandle(hut), kNoInstanceHandle);
    ASSERT_NE(kept, kNoInstanceId);
    EXPECT_TRUE(location.IsCellReachable(kept, 5, 5));
    EXPECT_FALSE(location.IsCellReachable(kept, 20, 5));
}

TEST_F(LocationMoveTest, OtherWalkersBlockAPositionWithinTheirRadiiFurtherOut)
{
    auto* walkers = MakeWalkers<CWalkerEntity>(u"Entity:Animal:Wild", u"Bison/Entity");
    walkers->location.RadiusProperty().Set(1.0f);
    const uint16_t bison = walkers->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t other = walkers->location.SpawnAt(13.1f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(other, kNoInstanceId);
    // With r = 1 the region test covers the first 16 spiral cells and the walker test goes on
    // to 49; the other's cell (offset 3, 0) lies beyond the first.
    EnsureSpiralOffsets(49);
    const F32X2* offsets = GetSpiralOffsets();
    uint32_t at = 0;
    while (at < 49 && !(offsets[at].x == 3.0f && offsets[at].y == 0.0f))
        ++at;
    ASSERT_GE(at, 16u);
    ASSERT_LT(at, 49u);
    // 2.6 apart: free while the radii add up to 2, blocked once they add up to 2.8.
    EXPECT_FALSE(walkers->location.IsPositionBlocked(bison, 10.5f, 10.5f));
    walkers->location.RadiusProperty().Set(1.4f);
    EXPECT_TRUE(walkers->location.IsPositionBlocked(bison, 10.5f, 10.5f));
    EXPECT_FALSE(walkers->location.IsPositionBlocked(bison, 10.5f, 16.5f));
    walkers->DestroyInstance(other, nullptr, nullptr);
    EXPECT_FALSE(walkers->location.IsPositionBlocked(bison, 10.5f, 10.5f));
}

TEST_F(LocationMoveTest, EdgeCellIsTheNearestDryReachableCellOfTheInnerRing)
{
    auto* walkers = MakeWalkers<CWalkerEntity>(u"Entity:Animal:Wild", u"Deer/Entity");
    // Playable columns and rows 4 to 27: the inner ring runs along 5 and 26.
    const uint16_t deer = walkers->location.SpawnAt(20.5f, 24.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(deer, kNoInstanceId);
    const auto facing = [](float x, float y) { return std::atan2(-(y - 16.0f), -(x - 16.0f)); };
    PlacementRecord record;
    // Corners (20, 26) and (21, 26) lie equally near: the first found wins.
    ASSERT_TRUE(walkers->location.FindEdgeCell(deer, record));
    EXPECT_EQ(record.x, 20.5f);
    EXPECT_EQ(record.y, 26.5f);
    EXPECT_EQ(record.height, FLT_MAX);
    EXPECT_FLOAT_EQ(record.angle, facing(20.5f, 26.5f));

    Map()->SetWater(20, 26, 10.5f);
    ASSERT_TRUE(walkers->location.FindEdgeCell(deer, record));
    EXPECT_EQ(record.x, 21.5f);

    // Flood the whole inner ring but one cell on the left column.
    for (uint32_t i = 5; i <= 26; ++i)
        for (const GridCell& cell : {GridCell{i, 5}, GridCell{i, 26}, GridCell{5, i}, GridCell{26, i}})
            Map()->SetWater(cell.x, cell.y, 10.5f);
    Map()->SetWater(5, 9, 0.0f);
    ASSERT_TRUE(walkers->location.FindEdgeCell(deer, record));
    EXPECT_EQ(record.x, 5.5f);
    EXPECT_EQ(record.y, 9.5f);
    EXPECT_FLOAT_EQ(record.angle, facing(5.5f, 9.5f));
    // The last dry cell held by an immobile occupant is not reachable: no cell qualifies.
    auto* rocks = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Rock/Entity");
    SetLayer(kOccupancyWalkers, 5, 9, rocks->GetInstanceHandle(0));
    record = {1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_FALSE(walkers->location.FindEdgeCell(deer, record));
    EXPECT_EQ(record.x, 1.0f);
}

TEST_F(LocationMoveTest, MotionRecordsStartZeroFollowIsMovingAndSurviveASave)
{
    auto* walkers = MakeWalkers<CWalkerEntity>(u"Entity:Animal:Wild", u"Deer/Entity", 4);
    const uint16_t deer = walkers->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(deer, kNoInstanceId);
    EXPECT_EQ(walkers->location.GetMotions().size(), 4u);
    EXPECT_FALSE(walkers->location.IsMoving(deer));
    struct Case
    {
        float speed;
        bool moving;
    };
    for (const Case& c : {Case{1.5f, true}, Case{0.0f, false}, Case{-1.0f, false}, Case{NAN, true}})
    {
        walkers->location.SetMotion(deer, {0.6f, 0.8f, c.speed, 0.1f});
        EXPECT_EQ(walkers->location.IsMoving(deer), c.moving) << c.speed;
    }
    walkers->location.SetMotion(deer, {0.6f, 0.8f, 2.5f, 0.1f});
    const std::vector<uint8_t> record = Save(*walkers);
    walkers->location.SetMotion(deer, {});
    ASSERT_TRUE(Load(*walkers, record));
    EXPECT_EQ(walkers->location.GetMotion(deer).speed, 2.5f);
    EXPECT_EQ(walkers->location.GetMotion(deer).directionY, 0.8f);
    EXPECT_EQ(walkers->location.GetMotions().size(), 4u);
    EXPECT_EQ(Save(*walkers), record);

    // A new instance in a used id starts still.
    walkers->DestroyInstance(deer, nullptr, nullptr);
    const uint16_t fawn = walkers->location.SpawnAt(12.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_EQ(fawn, deer);
    EXPECT_EQ(walkers->location.GetMotion(fawn).speed, 0.0f);

    // The motion records close the record: a count beyond "CountLimit" fails the read.
    std::vector<uint8_t> damaged = record;
    const size_t start = record.size() - 4 - 4 * sizeof(MotionRecord);
    damaged[start] = 5;
    EXPECT_FALSE(Load(*walkers, damaged));
    EXPECT_EQ(m_Log.Take(u"Loading saved game"), 1u);
}

TEST_F(LocationMoveTest, HumansWearTheCoverAndTrampleWhatItNoLongerShelters)
{
    auto* people = MakeWalkers<CHumanEntity>(u"Entity:Human:Alive", u"Human/Entity");
    auto* grass = MakeEntity<CRadiusEntity>(u"Entity:Grass", u"Grass/Entity");
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Fern/Entity");
    auto* bushes = MakeEntity<CFootprintEntity>(u"Entity:Vegetal:Bush", u"Hazel/Entity");
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity");
    CTestAge& ages = Attach(*plants, m_Ages);
    const uint16_t person = people->location.SpawnAt(6.5f, 6.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(person, kNoInstanceId);

    struct Case
    {
        CEntity* entity;
        CComponentLocation* location;
        float cover, age;
        bool farm, trampled;
        float after;
        const char* what;
    };
    const Case cases[] = {
        {grass, &grass->location, 0.8f, 1.0f, false, false, 0.775f, "grass under good cover"},
        {grass, &grass->location, 0.7f, 1.0f, false, true, 0.675f, "grass under worn cover"},
        {plants, &plants->location, 0.6f, 1.0f, false, false, 0.575f, "a plant under 0.6"},
        {plants, &plants->location, 0.45f, 1.0f, false, true, 0.425f, "a plant under 0.45"},
        {plants, &plants->location, 0.45f, 0.0f, false, false, 0.425f, "an unsprouted plant"},
        {plants, &plants->location, 0.1f, 1.0f, true, false, 0.1f, "a plant on a farm"},
        {bushes, &bushes->location, 0.35f, 1.0f, false, false, 0.325f, "a bush under 0.35"},
        {bushes, &bushes->location, 0.26f, 1.0f, false, true, 0.25f, "a bush under 0.26"},
        {nullptr, nullptr, 0.2f, 1.0f, false, false, 0.2f, "bare ground at the lowest cover"},
    };
    uint32_t col = 6;
    for (const Case& c : cases)
    {
        col += 2; // far enough apart that the spread of one cell misses the next
        const uint32_t row = 12;
        uint16_t object = kNoInstanceId;
        if (c.location != nullptr)
        {
            object = c.location->SpawnAt(float(col) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
            ASSERT_NE(object, kNoInstanceId) << c.what;
            ages.ages[object] = c.entity == plants ? c.age : 1.0f;
        }
        if (c.farm)
            SetLayer(kOccupancyAreas, col, row, farms->GetInstanceHandle(0));
        SetCover(col, row, c.cover);
        people->location.SetPosition(person, float(col) + 0.5f, float(row) + 0.5f, FLT_MAX, 0.0f);
        EXPECT_FLOAT_EQ(Cover(col, row), c.after) << c.what;
        if (c.entity != nullptr)
        {
            EXPECT_EQ(c.entity->IsInstanceLive(object), !c.trampled) << c.what;
        }
        EXPECT_EQ(Layer(kOccupancyWalkers, col, row), people->GetInstanceHandle(person)) << c.what;
    }
    // A position on an axis (not placed, or on the grid's first row) wears nothing.
    SetCover(20, 0, 0.5f);
    people->location.SetPosition(person, 20.5f, 0.0f, FLT_MAX, 0.0f);
    EXPECT_EQ(Cover(20, 0), 0.5f);
}

TEST_F(LocationMoveTest, HumansKeepOffAreasAndPlacesWhereOthersStand)
{
    auto* people = MakeWalkers<CHumanEntity>(u"Entity:Human:Alive", u"Human/Entity");
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity");
    people->location.RadiusProperty().Set(1.2f);
    const uint16_t a = people->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(a, kNoInstanceId);
    SetLayer(kOccupancyAreas, 20, 20, farms->GetInstanceHandle(0));
    EXPECT_FALSE(people->location.IsCellAllowed(kNoInstanceId, 20, 20));
    EXPECT_TRUE(people->location.IsCellAllowed(kNoInstanceId, 20, 10));
    // The centres three cells apart: free while the radii add up to 2.4, blocked at 3.2.
    EXPECT_TRUE(people->location.IsCellAllowed(kNoInstanceId, 13, 10));
    people->location.RadiusProperty().Set(1.6f); // 3 < 3.2
    EXPECT_FALSE(people->location.IsCellAllowed(kNoInstanceId, 13, 10));
    EXPECT_EQ(people->location.SpawnAt(13.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0), kNoInstanceId);
    // The walker itself may step beside its own place.
    EXPECT_TRUE(people->location.IsCellAllowed(a, 10, 10));
}

TEST_F(LocationMoveTest, HeapDiscsGrowWithTheFillAndReleaseWhatTheyClaimed)
{
    auto* heaps = MakeEntity<CHeapEntity>(u"Entity:Heap", u"Stones/Entity");
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity");
    CTestHeapStock& stock = Attach(*heaps, m_Stock);
    CComponentLocationHeap& location = heaps->location;
    location.RadiusProperty().Set(2.0f);
    struct Case
    {
        float amount, capacity, radius;
    };
    const Case cases[] = {{5, 10, 1.0f}, {10, 10, 2.5f}, {0, 10, 0.5f}, {5, 0, 0.5f}, {-3, 10, 0.5f}};
    for (const Case& c : cases)
    {
        stock.amounts[3] = c.amount;
        stock.capacities[3] = c.capacity;
        EXPECT_FLOAT_EQ(location.GetRadius(3), c.radius) << c.amount << "/" << c.capacity;
    }
    EXPECT_EQ(location.GetRadius(kNoInstanceId), 2.5f);
    EXPECT_EQ(location.GetOccupancyLayer(), int32_t(kOccupancyObjects));

    // A full heap's disc, less the farm's cell, is claimed; emptied, it still releases all of it.
    stock.amounts[0] = 10.0f;
    stock.capacities[0] = 10.0f;
    SetLayer(kOccupancyAreas, 12, 10, farms->GetInstanceHandle(0));
    const uint16_t heap = location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_EQ(heap, 0);
    const uint32_t handle = heaps->GetInstanceHandle(heap);
    const std::vector<GridCell> held = CellsHeld(kOccupancyObjects, handle);
    EXPECT_EQ(held.size(), 20u); // the 21 cells within 2.5, less the farm's
    EXPECT_EQ(Layer(kOccupancyObjects, 12, 10), kFreeCell);
    stock.amounts[0] = 0.0f;
    location.ReleaseCells(heap);
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, handle).empty());

    // A place needs one cell of the disc free of objects and areas.
    location.ClaimCells(heap);
    EXPECT_EQ(CellsHeld(kOccupancyObjects, handle).size(), 1u);
    EXPECT_TRUE(location.CanPlaceAt(kNoInstanceId, 10.5f, 10.5f, 0.0f));
    CellList disc;
    location.GetCells(kNoInstanceId, disc, 20.5f, 20.5f, 0.0f);
    for (const GridCell& cell : disc)
        SetLayer(kOccupancyObjects, cell.x, cell.y, MakeInstanceHandle(300, 3));
    EXPECT_FALSE(location.CanPlaceAt(kNoInstanceId, 20.5f, 20.5f, 0.0f));
    SetLayer(kOccupancyObjects, disc.Cells().front().x, disc.Cells().front().y, kFreeCell);
    EXPECT_TRUE(location.CanPlaceAt(kNoInstanceId, 20.5f, 20.5f, 0.0f));
}
