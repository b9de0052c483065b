// Work areas on the local map: cells taken over between areas, the cell rules of each kind,
// the cell limits, the tasks on removed cells, the jobs kept through a save, the area's position,
// its saved cell lists and the visits spread over game time.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/service/Components.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/Work.h"

#include <cfloat>
#include <cmath>

namespace
{
/// An area kind with no schedule of its own.
class CPlainArea : public CArea
{
public:
    using CArea::CArea;
    uint32_t GetCellLimit() override { return 16; }
};

/// A cell job open on every interior cell: the jobs here only stand on the cells.
class CAreaTestCellTask final : public CTaskCell
{
public:
    using CTaskCell::CTaskCell;
};

class AreaTest : public LocationTest
{
protected:
    template <class TArea>
    TArea* MakeArea(const char16_t* type, const char16_t* name)
    {
        return MakeEntity<TArea>(type, std::u16string(name) + u"/Entity");
    }
    static uint16_t NewInstance(CArea& area)
    {
        const uint16_t id = area.CreateInstance(kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        return id;
    }
};
} // namespace

TEST_F(AreaTest, PaintingOverAnotherAreaMovesTheCellAndEmptiesIt)
{
    auto* farms = MakeArea<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm");
    const uint16_t first = NewInstance(*farms), second = NewInstance(*farms);
    EXPECT_TRUE(farms->AddCells(first, {{10, 10}, {11, 10}}));
    EXPECT_FALSE(farms->AddCell(first, {10, 10}));
    EXPECT_TRUE(farms->AddCell(second, {10, 10}));
    EXPECT_EQ(Layer(kOccupancyAreas, 10, 10), farms->GetInstanceHandle(second));
    EXPECT_EQ(farms->GetLocation().GetCellList(first).Cells(), (std::vector<GridCell>{{11, 10}}));
    // Its last cell taken, the first farm goes.
    EXPECT_TRUE(farms->AddCell(second, {11, 10}));
    EXPECT_FALSE(farms->IsInstanceLive(first));
    EXPECT_EQ(CellsHeld(kOccupancyAreas, farms->GetInstanceHandle(second)),
              (std::vector<GridCell>{{10, 10}, {11, 10}}));
    // The tread mask marks painted cells.
    EXPECT_NEAR(Map()->GetMaskTread().GetCell(10, 10), 0.5f, 0.01f);
    EXPECT_GT(Map()->GetMaskTread().GetCell(20, 20), 0.9f);
}

TEST_F(AreaTest, BuildCellsAreNobodysToTakeAndFarmCellsGoToStores)
{
    auto* builds = MakeArea<CEntityAreaBuild>(u"Entity:Area:Build", u"Build");
    auto* farms = MakeArea<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm");
    auto* stores = MakeArea<CEntityAreaStorage>(u"Entity:Area:Storage", u"Storage");
    auto* chops = MakeArea<CEntityAreaChop>(u"Entity:Area:Chop", u"Chop");
    const uint16_t site = NewInstance(*builds), farm = NewInstance(*farms), store = NewInstance(*stores),
                   chop = NewInstance(*chops);
    ASSERT_TRUE(builds->AddCell(site, {12, 12}));
    EXPECT_FALSE(farms->AddCell(farm, {12, 12}));
    EXPECT_FALSE(stores->AddCell(store, {12, 12}));
    EXPECT_FALSE(chops->AddCell(chop, {12, 12}));
    EXPECT_FALSE(builds->AddCell(NewInstance(*builds), {12, 12}));
    ASSERT_TRUE(farms->AddCells(farm, {{13, 12}, {14, 12}}));
    EXPECT_TRUE(stores->AddCell(store, {13, 12}));
    EXPECT_TRUE(chops->AddCell(chop, {14, 12}));
    EXPECT_FALSE(farms->IsInstanceLive(farm));
}

TEST_F(AreaTest, FarmsAndStoresKeepOffSpotsWetCellsAndObjectsNoWorkerClears)
{
    auto* farms = MakeArea<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm");
    auto* chops = MakeArea<CEntityAreaChop>(u"Entity:Area:Chop", u"Chop");
    const uint16_t farm = NewInstance(*farms), chop = NewInstance(*chops);
    CComponentLocationArea& location = farms->GetLocation();
    // Dry by at least half a unit.
    for (const auto& [depth, allowed] : {std::pair{-0.4f, false}, {-0.5f, true}, {-0.6f, true}})
    {
        Map()->SetWater(10, 10, 10.0f + depth);
        EXPECT_EQ(location.IsCellAllowed(farm, 10, 10), allowed) << depth;
    }
    // A spot refuses farms, not chop areas.
    SetLayer(kOccupancySpots, 11, 10, MakeInstanceHandle(300, 1));
    EXPECT_FALSE(location.IsCellAllowed(farm, 11, 10));
    EXPECT_TRUE(chops->GetLocation().IsCellAllowed(chop, 11, 10));
    // Objects: a pile or a crop may stay, a construction may not; others only when a task can
    // clear them, and no task kind does yet.
    auto* piles = MakeEntity<CFootprintEntity>(u"Entity:Pile", u"Pile/Entity");
    auto* sites = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"Wall/Entity");
    auto* crops = MakeEntity<CFootprintEntity>(u"Entity:Vegetal:Bush", u"Berry/Entity");
    auto* rocks = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Rock/Entity");
    CComponentCrop crop;
    crop.SetOwner(crops);
    const std::pair<CEntity*, bool> objects[] = {{piles, true}, {crops, true}, {sites, false}, {rocks, false}};
    for (const auto& [entity, allowed] : objects)
    {
        const uint16_t id = dynamic_cast<CComponentLocation*>(entity->GetComponent(20))
                                ->SpawnAt(12.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(location.IsCellAllowed(farm, 12, 12), allowed) << Narrow(entity->GetPathText());
        EXPECT_TRUE(chops->GetLocation().IsCellAllowed(chop, 12, 12) || entity == sites);
        entity->DestroyInstance(id, nullptr, nullptr);
    }
    crop.SetOwner(nullptr);
    // The slope limit.
    location.SlopeProperty().Set(0.5f);
    Map()->SetGround(16, 16, 11.0f);
    Map()->ComputeSlopeGrid();
    EXPECT_FALSE(location.IsCellAllowed(farm, 15, 16));
    EXPECT_TRUE(location.IsCellAllowed(farm, 20, 20));
}

TEST_F(AreaTest, EachKindHoldsAtMostItsCellLimit)
{
    auto* stores = MakeArea<CEntityAreaStorage>(u"Entity:Area:Storage", u"Storage");
    EXPECT_EQ(stores->GetCellLimit(), 32u);
    EXPECT_EQ(MakeArea<CEntityAreaBuild>(u"Entity:Area:Build", u"Build")->GetCellLimit(), 256u);
    EXPECT_EQ(MakeArea<CEntityAreaChop>(u"Entity:Area:Chop", u"Chop")->GetCellLimit(), 5000u);
    EXPECT_EQ(MakeArea<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm")->GetCellLimit(), 900u);
    const uint16_t store = NewInstance(*stores);
    for (uint32_t i = 0; i < 32; ++i)
        ASSERT_TRUE(stores->AddCell(store, {6 + i % 8, 6 + i / 8})) << i;
    EXPECT_FALSE(stores->AddCell(store, {20, 20}));
    EXPECT_EQ(Layer(kOccupancyAreas, 20, 20), kFreeCell);
    EXPECT_FLOAT_EQ(stores->GetAreaRadius(store), 0.5f * std::sqrt(32.0f));
}

TEST_F(AreaTest, RadiiGrowWithTheSquareRootOfTheCells)
{
    auto* stores = MakeArea<CEntityAreaStorage>(u"Entity:Area:Storage", u"Storage");
    auto* chops = MakeArea<CEntityAreaChop>(u"Entity:Area:Chop", u"Chop");
    struct Case
    {
        CArea* area;
        uint32_t cells;
        float radius;
    };
    // max(1, 0.5 sqrt(n)); chop areas are sparser: max(1, 0.2 sqrt(n)).
    const Case cases[] = {{stores, 1, 1.0f}, {stores, 16, 2.0f}, {chops, 1, 1.0f}, {chops, 100, 2.0f}};
    for (const Case& c : cases)
    {
        const uint16_t id = NewInstance(*c.area);
        for (uint32_t i = 0; i < c.cells; ++i)
            ASSERT_TRUE(c.area->AddCell(id, {6 + i % 10, 6 + i / 10 + 12 * (c.area == chops)})) << i;
        EXPECT_FLOAT_EQ(c.area->GetAreaRadius(id), c.radius) << c.cells;
        c.area->DestroyInstance(id, nullptr, nullptr);
    }
    EXPECT_FLOAT_EQ(chops->GetAreaAngle(0), 0.0f);
}

TEST_F(AreaTest, ABuildSiteKeepsThePlacementItWasCreatedWith)
{
    auto* sites = MakeArea<CEntityAreaBuild>(u"Entity:Area:Build", u"Build");
    CreationRecord record;
    record.placement = PlacementRecord{12.5f, 14.5f, 3.0f, 0.75f};
    uint16_t id = kNoInstanceId;
    {
        CCreationRecordScope scope(record);
        id = sites->CreateInstance(kNoInstanceHandle, MessageWordOf(&record));
    }
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_FLOAT_EQ(sites->GetSitePlacement(id).y, 14.5f);
    EXPECT_FLOAT_EQ(sites->GetAreaAngle(id), 0.75f);
    // A creation without a record has the zero placement; an id beyond the array reads zero.
    const uint16_t plain = NewInstance(*sites);
    EXPECT_FLOAT_EQ(sites->GetAreaAngle(plain), 0.0f);
    EXPECT_FLOAT_EQ(sites->GetSitePlacement(0xFFF0).x, 0.0f);
}

TEST_F(AreaTest, RemovedCellsTakeTheirTasksWithThem)
{
    RegisterNodeType(u"Entity:Task:Plow", u"", &CreateNewNode<CAreaTestCellTask>, true);
    auto* plows = MakeEntity<CAreaTestCellTask>(u"Entity:Task:Plow", u"Plow/Task");
    auto* farms = MakeArea<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm");
    const uint16_t farm = NewInstance(*farms), other = NewInstance(*farms);
    ASSERT_TRUE(farms->AddCells(farm, {{10, 10}, {11, 10}, {12, 10}}));
    // One plowing job per cell, keyed by the cell; one more on a cell that is not the farm's.
    const auto key = [](uint32_t x, uint32_t y) { return (y << 16) | x; };
    std::vector<uint16_t> jobs;
    for (uint32_t x : {10u, 11u, 12u, 13u})
        jobs.push_back(plows->CreateFor(*farms, farm, key(x, 10)));
    ASSERT_EQ(farms->GetTaskSet().GetJobCount(farm), 4u);
    EXPECT_FALSE(farms->RemoveCell(other, {10, 10}));
    EXPECT_FALSE(farms->RemoveCell(farm, {13, 10}));
    EXPECT_TRUE(plows->IsInstanceLive(jobs[3])) << "not the farm's cell";
    EXPECT_TRUE(farms->RemoveCells(farm, {{11, 10}}));
    EXPECT_FALSE(plows->IsInstanceLive(jobs[1]));
    EXPECT_TRUE(plows->IsInstanceLive(jobs[0]));
    EXPECT_EQ(farms->GetTaskSet().GetJobCount(farm), 3u);
    EXPECT_EQ(Layer(kOccupancyAreas, 11, 10), kFreeCell);
    // A destroyed area frees its cells with their tasks, and the rest of its jobs die with it.
    farms->DestroyInstance(farm, nullptr, nullptr);
    EXPECT_EQ(plows->GetInstanceCount(), 0u);
    EXPECT_EQ(farms->GetTaskSet().GetJobCount(farm), 0u);
    EXPECT_TRUE(CellsHeld(kOccupancyAreas, farms->GetInstanceHandle(farm)).empty());
}

TEST_F(AreaTest, AnAreaKeepsItsJobsThroughASaveAndPublishesItsCellsBeforeItsJobs)
{
    RegisterNodeType(u"Entity:Task:Plow", u"", &CreateNewNode<CAreaTestCellTask>, true);
    auto* plows = MakeEntity<CAreaTestCellTask>(u"Entity:Task:Plow", u"Plow/Task");
    auto* farms = MakeArea<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm");
    // The embedded parts stand on the area node in the order they join it.
    const auto indexOf = [&](const char16_t* name) {
        for (size_t i = 0; i < farms->GetPropertyCount(); ++i)
            if (CProperty* property = farms->GetPropertyAt(i).As<CProperty>();
                property != nullptr && std::u16string(property->GetName()) == name)
                return static_cast<int64_t>(i);
        return int64_t{-1};
    };
    ASSERT_GE(indexOf(u"LocationSlope"), 0);
    EXPECT_GT(indexOf(u"TaskVacantLimit"), indexOf(u"LocationSlope"));

    const uint16_t farm = NewInstance(*farms);
    ASSERT_TRUE(farms->AddCells(farm, {{10, 10}, {11, 10}}));
    const uint16_t first = plows->CreateFor(*farms, farm, (10u << 16) | 11u);
    const uint16_t second = plows->CreateFor(*farms, farm, (10u << 16) | 10u);
    ASSERT_NE(first, kNoInstanceId);
    ASSERT_NE(second, kNoInstanceId);
    ASSERT_TRUE(farms->GetTaskSet().SetPriorityValue(farm, 0.75f));
    const std::vector<uint8_t> record = Save(*farms);
    ASSERT_TRUE(Load(*farms, record));
    CComponentTaskSet& set = farms->GetTaskSet();
    ASSERT_EQ(set.GetJobCount(farm), 2u);
    EXPECT_EQ(set.GetJob(farm, 0), plows->GetInstanceHandle(second)) << "the lower key first";
    EXPECT_EQ(set.GetJob(farm, 1), plows->GetInstanceHandle(first));
    EXPECT_FLOAT_EQ(set.GetPriorityValue(farm), 0.75f);
    EXPECT_EQ(farms->GetLocation().GetCellList(farm).Size(), 2u);
    EXPECT_EQ(Save(*farms), record);
}

TEST_F(AreaTest, AnAreaStandsAtTheMeanOfItsCellCentres)
{
    auto* chops = MakeArea<CEntityAreaChop>(u"Entity:Area:Chop", u"Chop");
    const uint16_t chop = NewInstance(*chops);
    CComponentLocationArea& location = chops->GetLocation();
    EXPECT_FALSE(location.GetPosition(chop).IsPlaced());
    EXPECT_TRUE(location.IsPlaced(chop));
    chops->AddCell(chop, {10, 12});
    PlacementRecord place = location.GetPosition(chop);
    EXPECT_EQ(place.x, 10.5f);
    EXPECT_EQ(place.y, 12.5f);
    EXPECT_EQ(place.height, 10.0f);
    chops->AddCells(chop, {{11, 12}, {10, 13}, {11, 13}});
    place = location.GetPosition(chop);
    EXPECT_EQ(place.x, 11.0f);
    EXPECT_EQ(place.y, 13.0f);
    EXPECT_EQ(&location.GetCellsAtPosition(chop), &location.GetCellList(chop));
}

TEST_F(AreaTest, CellListsSurviveASaveInOrder)
{
    auto* farms = MakeArea<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm");
    const uint16_t farm = NewInstance(*farms);
    farms->AddCells(farm, {{12, 11}, {10, 11}, {11, 10}});
    const std::vector<uint8_t> record = Save(*farms);
    ASSERT_TRUE(Load(*farms, record));
    const std::vector<GridCell> cells = {{11, 10}, {10, 11}, {12, 11}};
    EXPECT_EQ(farms->GetLocation().GetCellList(farm).Cells(), cells);
    EXPECT_EQ(Save(*farms), record);
}

TEST_F(AreaTest, VisitsSpreadOverThePeriodAndSkipTheDead)
{
    // A kind that keeps the period it is given (every game kind sets its own each minute).
    RegisterNodeType(u"Entity:Area:Plain", u"", &CreateNewNode<CPlainArea>, true);
    auto* chops = MakeArea<CPlainArea>(u"Entity:Area:Plain", u"Plain");
    std::vector<uint16_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(NewInstance(*chops));
    chops->SetVisitPeriod(4.0f);
    chops->StartVisitCycle();
    float step = 0.5f;
    chops->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(chops->GetVisitedCount(), 0u);
    // (0.5 + 1) x 1/4 x 4 = 1.5, rounded 2.
    chops->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    EXPECT_EQ(chops->GetVisitedCount(), 2u);
    // One still waiting dies: it leaves the list.
    chops->DestroyInstance(ids[3], nullptr, nullptr);
    EXPECT_EQ(chops->GetVisitTotal(), 3u);
    // Minute 2 reaches round(2.5 x 3 / 4) = 2, minute 3 round(3.5 x 3 / 4) = 3.
    for (int minute = 0; minute < 2; ++minute)
    {
        chops->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
        chops->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    }
    EXPECT_EQ(chops->GetVisitedCount(), 3u);
    EXPECT_EQ(chops->GetVisitList(), (std::vector<uint16_t>{ids[0], ids[1], ids[2]}));
    // Disbanding ends the instance at once and the message there.
    EXPECT_FALSE(CEntity::Send(*chops, ids[0], kInstanceMessageDisband, kNoInstanceHandle, 0));
    EXPECT_FALSE(chops->IsInstanceLive(ids[0]));
}

TEST_F(AreaTest, ASavedCellListIsPutInOrderAndAnOversizedOneRefused)
{
    auto* farms = MakeArea<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm");
    CComponentLocationArea& location = farms->GetLocation();
    const auto read = [&](const std::vector<uint32_t>& words) {
        CMemoryReader reader(words.data(), words.size() * 4);
        CStreamFormReadScope scope;
        ClearSavedGameReadFailure();
        location.OnEvent(kGameMessageRead, &reader);
        return !HasSavedGameReadFailed();
    };
    // One list of three cells, out of order and one twice.
    ASSERT_TRUE(read({1, 3, 5, 1, 2, 1, 5, 1}));
    EXPECT_EQ(location.GetCellList(0).Cells(), (std::vector<GridCell>{{2, 1}, {5, 1}}));
    EXPECT_EQ(location.GetCellList(63).Size(), 0u);
    // A cell count beyond what the record holds is refused before anything is sized.
    EXPECT_FALSE(read({1, 0x10000000, 5, 1}));
    // More lists than the entity has ids.
    EXPECT_FALSE(read({65, 0}));
    // The log folds a repeated line.
    EXPECT_GE(m_Log.Take(u"Loading saved game"), 1u);
}
