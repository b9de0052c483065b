// The peoples' places on the region map: where a new tribe is founded around the map's centre,
// the room kept around camps, the camp that ends with its people, the saved targets and centres,
// and the sea watch's rule.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/app/SavedGame.h"
#include "game/sim/faction/City.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/world/Spiral.h"

#include <cfloat>
#include <cmath>

namespace
{
using CFactionPlaceEntity = TLocatedEntity<CComponentLocationFaction>;
using CRegionPlaceEntity = TLocatedEntity<CComponentLocationRegion>;

// Runs the tests on the region map, which SetUp lays out dry and level: no claimed cells, ground
// at 10.5 and water at 0 in every cell. A test then makes the peoples it needs with Make, puts
// camps down through m_Cities, and floods cells to steer where a place may be found.
class LocationRegionTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        // The types are registered before Make is called below, since Make asks for its node by
        // type name.
        RegisterNodeType(u"Entity:City", u"", &CreateNewNode<CEntityCity>, true);
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CFactionPlaceEntity>, true);
        RegisterNodeType(u"Entity:Faction:AI", u"", &CreateNewNode<CRegionPlaceEntity>, true);
        Region()->ClearOccupancyLayers();
        Region()->ground.assign(kSide * kSide, 10.5f);
        Region()->water.assign(kSide * kSide, 0.0f);
        // Slopes derive from the ground heights, so they are computed after the ground has been
        // levelled.
        Region()->ComputeSlopeGrid();
        m_Cities = Make<CEntityCity>(u"Entity:City", u"City/Entity");
    }

    CTestLocal* Region() { return m_Region.As<CTestLocal>(); }

    // The cast is unchecked: TEntity must be the class registered for the type name, or the
    // pointer is used as the wrong type. The create event comes before the caller makes instances,
    // because it sizes the per-instance records.
    template <class TEntity>
    TEntity* Make(const char16_t* type, const std::u16string& path)
    {
        auto* entity = static_cast<TEntity*>(MakeNode(type, u"Tarvion/Entity/" + path));
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    /// Floods every cell of the region but the ones given.
    void FloodAllBut(std::initializer_list<std::pair<uint32_t, uint32_t>> dry)
    {
        // Water at 20 over ground at 10.5 stands 9.5 deep, which rules the cell out for a
        // founding. A dry cell gets water 0, well below its ground.
        Region()->water.assign(kSide * kSide, 20.0f);
        for (auto [col, row] : dry)
            Region()->SetWater(col, row, 0.0f);
    }

    CEntityCity* m_Cities = nullptr;
};
} // namespace

TEST_F(LocationRegionTest, ANewTribeIsFoundedAtTheFirstAllowedSpiralCellWithinTenCellsOfTheCentre)
{
    // The centre of a side of 32 is 16.5: entry 1 of the spiral gives the first cell tried, and the
    // centre's own cell is never tried.
    ASSERT_GE(EnsureSpiralOffsets(2), 2u);
    const F32X2 first = GetSpiralOffsets()[1];
    // The sum is cut to a whole cell: 16.5 + 0.5 is 17, so an offset of (0, 1) would give column
    // 17 and row 18. The expected place is that cell's centre, half a cell further on.
    const uint32_t col = uint32_t(16.5f + first.x + 0.5f), row = uint32_t(16.5f + first.y + 0.5f);
    {
        auto* peoples = Make<CFactionPlaceEntity>(u"Entity:Faction", u"Faction/Entity");
        ASSERT_EQ(peoples->CreateInstance(kNoInstanceHandle, 0), 0);
        const PlacementRecord at = peoples->location.GetPosition(0);
        EXPECT_EQ(at.x, float(col) + 0.5f);
        EXPECT_EQ(at.y, float(row) + 0.5f);
        EXPECT_FALSE(peoples->location.GetTarget(0).IsPlaced());
        peoples->DestroyInstance(0, nullptr, nullptr);
    }
    struct Case
    {
        std::pair<uint32_t, uint32_t> dry;
        bool placed;
    };
    // (17 + 7, 17 + 7) lies 98 squared from the centre, (17 + 8, 17 + 8) 128: beyond the ten cells
    // the spiral still reaches; the centre cell (17, 17) alone is never taken.
    for (const Case& test : {Case{{24, 24}, true}, Case{{25, 25}, false}, Case{{17, 17}, false}})
    {
        SCOPED_TRACE(testing::Message() << test.dry.first << "," << test.dry.second);
        // With a single dry cell left, whether the tribe is placed tells directly whether the
        // search reached and accepted that cell.
        FloodAllBut({test.dry});
        auto* peoples = Make<CFactionPlaceEntity>(u"Entity:Faction", u"Faction/Entity");
        const uint16_t id = peoples->CreateInstance(kNoInstanceHandle, 0);
        // A tribe without a place is still made: its place comes later.
        ASSERT_EQ(id, 0);
        const PlacementRecord at = peoples->location.GetPosition(0);
        EXPECT_EQ(at.IsPlaced(), test.placed);
        if (test.placed)
        {
            EXPECT_EQ(at.x, float(test.dry.first) + 0.5f);
            EXPECT_EQ(at.y, float(test.dry.second) + 0.5f);
        }
        peoples->DestroyInstance(0, nullptr, nullptr);
    }
}

TEST_F(LocationRegionTest, APlaceWithinEightPointOneNineTwoCellsOfACampIsRefusedToAnInstanceOnly)
{
    auto* peoples = Make<CFactionPlaceEntity>(u"Entity:Faction", u"Faction/Entity");
    ASSERT_NE(m_Cities->GetLocation().SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0), kNoInstanceId);
    // The camp stands at x 10.5, so 18.5 is 8.0 cells away and too near, while 18.7 is 8.2 away
    // and just clears 8.192. Without an instance the distance to camps is not asked.
    EXPECT_FALSE(peoples->location.IsPlaceAllowed(0, 18.5f, 10.5f));
    EXPECT_TRUE(peoples->location.IsPlaceAllowed(0, 18.7f, 10.5f));
    EXPECT_TRUE(peoples->location.IsPlaceAllowed(kNoInstanceId, 18.5f, 10.5f));
    // The cell test still decides first.
    Region()->SetWater(18, 12, 20.0f);
    // This point is about 8.25 cells from the camp, so the camp would not refuse it; the water
    // does. The next one is also far from the camp, but its negative x lies off the grid.
    EXPECT_FALSE(peoples->location.IsPlaceAllowed(kNoInstanceId, 18.5f, 12.5f));
    EXPECT_FALSE(peoples->location.IsPlaceAllowed(0, -3.0f, 12.5f));
}

TEST_F(LocationRegionTest, ACampEndsWithThePeopleInsideItButNotWithOneThatLeftIt)
{
    auto* tribes = Make<CFactionPlaceEntity>(u"Entity:Faction", u"Faction/Entity");
    auto* others = Make<CRegionPlaceEntity>(u"Entity:Faction:AI", u"Faction/AI/Entity");
    for (CEntity* peoples : {static_cast<CEntity*>(tribes), static_cast<CEntity*>(others)})
    {
        // The two peoples have different location classes, so the loop works through the terrain
        // base they share.
        auto& location = *static_cast<CComponentLocationTerrain*>(CComponentLocation::Of(peoples));
        const uint16_t camp = m_Cities->GetLocation().SpawnAt(12.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        const uint16_t other = m_Cities->GetLocation().SpawnAt(20.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        ASSERT_NE(camp, kNoInstanceId);
        ASSERT_NE(other, kNoInstanceId);
        const uint16_t id = location.SpawnAt(14.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        ASSERT_NE(id, kNoInstanceId);
        location.SetContainer(id, m_Cities->GetInstanceHandle(camp));
        // The instance was spawned at x 14.5, so 12.5 can only be the camp's own place, read
        // through the container link.
        EXPECT_EQ(location.GetPosition(id).x, 12.5f);
        peoples->DestroyInstance(id, nullptr, nullptr);
        EXPECT_FALSE(m_Cities->IsInstanceLive(camp));
        EXPECT_TRUE(m_Cities->IsInstanceLive(other));
        // The camp died with its people; removing the other one too frees both places for the
        // second pass, which spawns at the same points.
        m_Cities->DestroyInstance(other, nullptr, nullptr);
    }
}

TEST_F(LocationRegionTest, TargetsAndCentresComeBackFromTheSavedRecordAndADamagedOneIsRefused)
{
    auto* peoples = Make<CFactionPlaceEntity>(u"Entity:Faction", u"Faction/Entity");
    ASSERT_EQ(peoples->CreateInstance(kNoInstanceHandle, 0), 0);
    // A target is stored as given, even at x 40.5, beyond the map's side of 32, and its angle of
    // FLT_MAX must come back unchanged.
    peoples->location.SetTarget(0, PlacementRecord{40.5f, 3.25f, 10.5f, FLT_MAX});
    const PlacementRecord at = peoples->location.GetPosition(0);
    const std::vector<uint8_t> record = SaveEntityRecord(*peoples);
    ASSERT_TRUE(LoadEntityRecord(*peoples, record, kSavedGameVersion));
    EXPECT_EQ(peoples->location.GetTarget(0).x, 40.5f);
    EXPECT_EQ(peoples->location.GetTarget(0).angle, FLT_MAX);
    EXPECT_EQ(peoples->location.GetPosition(0).x, at.x);
    EXPECT_EQ(peoples->location.GetCentres().size(), size_t(peoples->GetCountLimit()));

    std::vector<uint8_t> damaged = record;
    ASSERT_TRUE(DamageLastBlockCount(damaged, peoples->GetCountLimit()));
    CLogCapture log;
    EXPECT_FALSE(LoadEntityRecord(*peoples, damaged, kSavedGameVersion));
    // After a refused load the targets still have one entry per possible instance, so indexing by
    // id stays valid, and the earlier target is gone rather than half kept.
    EXPECT_EQ(peoples->location.GetTargets().size(), size_t(peoples->GetCountLimit()));
    EXPECT_FALSE(peoples->location.GetTarget(0).IsPlaced());
}

TEST(SeaWatchTest, HighGroundIsSafeDeepWaterLosesAndWaterOverTheCampsDepthWarns)
{
    struct Case
    {
        float ground, depth, campDeep;
        ESeaWatch expected;
    };
    // Depth is weighed against the camp's depth: 0.001 over 0 warns, the same 0.001 over 0.001
    // does not, and 0.0004 over 0 is still too little. At 0.003 low ground is lost, but ground at
    // 10 or 12 is safe whatever the depth here. A depth that is not a number must come out as
    // safe.
    for (const Case& test : {
             Case{9.0f, 0.001f, 0.0f, ESeaWatch::Warn},
             Case{9.0f, 0.003f, 0.0f, ESeaWatch::Lose},
             Case{9.0f, 0.0004f, 0.0f, ESeaWatch::Safe},
             Case{9.0f, 0.001f, 0.001f, ESeaWatch::Safe},
             Case{10.0f, 0.5f, 0.0f, ESeaWatch::Safe},
             Case{12.0f, 0.003f, 0.0f, ESeaWatch::Safe},
             Case{9.0f, NAN, 0.0f, ESeaWatch::Safe},
         })
        EXPECT_EQ(JudgeSeaWatch(test.ground, test.depth, test.campDeep), test.expected)
            << test.ground << " " << test.depth << " " << test.campDeep;
}
