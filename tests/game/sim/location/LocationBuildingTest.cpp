// The building location: the two masks and the switch between them, the snap, the placement
// rules (what stands on a cell, sites, the share of the footprint left by overlaps), the ground
// under a building, the reachability visits with their saved record, and the neighbours placed
// again when a building goes.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/nodes/transform/Tx.h"
#include "engine/render/PixelFormat.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationBuilding.h"
#include "game/sim/service/ComponentNode.h"
#include "game/sim/work/Construction.h"
#include "game/sim/world/World.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
const char16_t* const kTestBuildModes[] = {u"Default", u"Stream", u"Circle", u"StreamFlip", u"CircleFlip", nullptr};

/// Carries "BuildMode" for entities whose components do not publish it themselves.
class CTestBuildMode : public CComponent
{
public:
    CTestBuildMode() : CComponent(u"TestBuildMode", 90), mode(u"BuildMode", 0, kTestBuildModes, 0)
    {
        AddComponentProperties({&mode});
    }
    CPropertyEnumeration mode;
};

std::vector<GridCell> CellBlock(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
{
    std::vector<GridCell> cells;
    for (uint32_t row = top; row <= bottom; ++row)
        for (uint32_t column = left; column <= right; ++column)
            cells.push_back({column, row});
    return cells;
}

class LocationBuildingTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CEntityConstructionBuilding>, true);
        RegisterNodeType(u"Entity:Construction:Gate", u"", &CreateNewNode<CEntityConstruction>, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CFootprintEntity>, true);
        RegisterNodeType(u"Component:Service:Chop", u"",
                         &CreateComponentNode<EComponentNodeType::ServiceChop>, true);
    }
    void TearDown() override
    {
        for (auto& [entity, component] : m_Modes)
            DetachEmbeddedComponents(*entity, {component.get()});
        m_Modes.clear();
        LocationTest::TearDown();
    }

    /// A building type of the size (and overlap permission) at "/Tarvion/Entity/<name>/Entity".
    CEntityConstructionBuilding* Building(const std::u16string& name, U32X2 size, bool overlap = true)
    {
        auto* entity = MakeEntity<CEntityConstructionBuilding>(u"Entity:Construction:Building", name + u"/Entity");
        entity->GetLocation().SizeProperty().Set(size);
        entity->GetLocation().OverlapProperty().SetBool(overlap);
        return entity;
    }
    /// Sets the entity's "BuildMode" by its index.
    void SetBuildMode(CEntity& entity, uint32_t index)
    {
        auto* mode = dynamic_cast<CPropertyEnumeration*>(entity.FindProperty(CName(u"BuildMode")).As<CProperty>());
        if (mode == nullptr)
        {
            auto component = std::make_unique<CTestBuildMode>();
            AttachEmbeddedComponents(entity, {component.get()});
            mode = &component->mode;
            m_Modes.emplace_back(&entity, std::move(component));
        }
        mode->SetIndex(index);
    }
    /// An R8 image of the pixels (row by row) at the path.
    void MaskImage(const std::u16string& path, U32X2 size, std::vector<uint8_t> pixels)
    {
        auto* image = dynamic_cast<CImage*>(MakeNode(u"Image", u"Tarvion/Entity/" + path));
        ASSERT_NE(image, nullptr);
        image->PixelFormatProperty().SetIndex(kPixelFormatR8);
        image->SizeProperty().Set(size);
        image->BufferProperty().Set(pixels);
    }
    /// Two stages of 10 with the readiness at 0.75.
    static void GiveStages(CEntityConstruction& entity)
    {
        const char16_t* texts[] = {u"/Tarvion/Entity/Resource/Log/Entity", u"/Tarvion/Entity/Resource/Log/Entity"};
        entity.GetConstitution().ResourceProperty().SetLinkTexts(texts, 2);
        entity.GetConstitution().CountProperty().Set({10.0f, 10.0f});
    }
    CEntityTrait* MakeTrait(const char16_t* name)
    {
        MakeNode(u"Entity:Global", u"Tarvion/Entity/Global");
        const std::u16string folder = std::u16string(u"Tarvion/Entity/Trait/List/") + name;
        MakeNode(u"Group:File", folder);
        auto* trait = dynamic_cast<CEntityTrait*>(MakeNode(u"Entity:Trait", folder + u"/Entity"));
        trait->SetState(kStateEnabled);
        return trait;
    }
    std::vector<GridCell> Cells(CComponentLocation& location, uint16_t id, float x, float y, float angle = 0.0f)
    {
        CellList cells;
        location.GetCells(id, cells, x, y, angle);
        return cells.Cells();
    }
    /// Marks the cells as held by the instance, as a footprint that shares them would.
    void Hold(const std::vector<GridCell>& cells, uint32_t handle)
    {
        for (const GridCell& cell : cells)
            SetLayer(kOccupancyObjects, cell.x, cell.y, handle);
    }

    std::vector<std::pair<CEntity*, std::unique_ptr<CTestBuildMode>>> m_Modes;
};

TEST_F(LocationBuildingTest, AFinishedBuildingStandsOnItsDefaultMaskAndAnUnfinishedOneOnItsLocationMask)
{
    // The unfinished mask leaves the top-left corner out; the finished one the right column.
    MaskImage(u"Hut/LocationMask", {3, 3}, {0, 255, 255, 255, 255, 255, 255, 255, 255});
    MaskImage(u"Hut/DefaultMask", {3, 3}, {200, 200, 0, 200, 129, 0, 200, 200, 128});
    auto* huts = MakeEntity<CEntityConstructionBuilding>(u"Entity:Construction:Building", u"Hut/Entity");
    GiveStages(*huts);
    huts->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    huts->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    CComponentLocationBuilding& location = huts->GetLocation();
    EXPECT_EQ(location.SizeProperty().Get().x, 3u);
    EXPECT_EQ(location.GetMaskCells().Size(), 8u);
    ASSERT_EQ(location.GetDefaultMask().Size(), 6u) << "128 is not above 128";

    // Made, a construction is taken over to be built from nothing: it stands on its unfinished
    // mask, every cell of it claimed.
    const uint16_t hut = location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(hut, kNoInstanceId);
    const uint32_t handle = huts->GetInstanceHandle(hut);
    const std::vector<GridCell> finished = CellBlock(9, 9, 10, 11);
    std::vector<GridCell> unfinished = CellBlock(9, 9, 11, 11);
    unfinished.erase(unfinished.begin());
    EXPECT_EQ(&location.GetFootprintMask(hut), &location.GetMaskCells());
    EXPECT_EQ(CellsHeld(kOccupancyObjects, handle), unfinished);
    EXPECT_EQ(&location.GetFootprintMask(kNoInstanceId), &location.GetMaskCells());

    // Finished: the finished mask, the right column free.
    huts->GetConstitution().SetProgress(hut, 1.0f);
    EXPECT_EQ(&location.GetFootprintMask(hut), &location.GetDefaultMask());
    EXPECT_EQ(CellsHeld(kOccupancyObjects, handle), finished);
    // Low (below 0.75): the unfinished mask again.
    huts->GetConstitution().SetProgress(hut, 0.5f);
    EXPECT_EQ(&location.GetFootprintMask(hut), &location.GetMaskCells());
    EXPECT_EQ(CellsHeld(kOccupancyObjects, handle), unfinished);
    // Full again: back on the finished mask.
    huts->GetConstitution().SetProgress(hut, 1.0f);
    EXPECT_EQ(CellsHeld(kOccupancyObjects, handle), finished);
    // Being taken apart counts as unfinished whatever the level.
    huts->GetConstitution().SetState(hut, kConstitutionRemoving);
    EXPECT_EQ(&location.GetFootprintMask(hut), &location.GetMaskCells());
}

TEST_F(LocationBuildingTest, OddSidesSnapToTheCellCentreEvenOnesToTheNearestCornerAndNarrowOnesNotAtAll)
{
    struct Case
    {
        U32X2 size;
        uint32_t mode;
        float x, y;
        float snappedX, snappedY;
    };
    const Case cases[] = {
        {{3, 3}, 0, 10.2f, 10.9f, 10.5f, 10.5f}, {{2, 2}, 0, 10.2f, 10.6f, 10.0f, 11.0f},
        {{3, 2}, 0, 10.2f, 10.5f, 10.5f, 11.0f}, {{1, 4}, 0, 10.2f, 10.3f, 10.2f, 10.3f},
        {{4, 1}, 0, 10.2f, 10.3f, 10.2f, 10.3f}, {{3, 3}, 2, 10.2f, 10.9f, 10.2f, 10.9f},
        {{1, 1}, 0, 10.2f, 10.9f, 10.5f, 10.5f},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        auto* type = Building(u"Snap" + std::u16string(1, char16_t(u'A' + n++)), c.size);
        SetBuildMode(*type, c.mode);
        float x = c.x, y = c.y;
        type->GetLocation().SnapToGrid(x, y, 0.0f);
        EXPECT_FLOAT_EQ(x, c.snappedX) << c.size.x << " x " << c.size.y << " mode " << c.mode;
        EXPECT_FLOAT_EQ(y, c.snappedY) << c.size.x << " x " << c.size.y << " mode " << c.mode;
    }
}

TEST_F(LocationBuildingTest, TheQuickRectangleOfAnUnturnedFootprintIsTheFootprintsOwnCells)
{
    struct Case
    {
        U32X2 size;
        float angle;
    };
    // Squares at any angle and oblongs unturned take the quick way where the whole rectangle
    // lies on the map; near the edges and turned oblongs the footprint's own.
    const Case cases[] = {{{2, 2}, 0.0f}, {{3, 3}, 0.0f}, {{4, 4}, 1.0f}, {{5, 5}, 0.0f},
                          {{3, 2}, 0.0f}, {{2, 5}, 0.0f}, {{3, 2}, 1.2f}};
    int n = 0;
    for (const Case& c : cases)
    {
        auto* type = Building(u"Quick" + std::u16string(1, char16_t(u'A' + n++)), c.size);
        CComponentLocationBuilding& location = type->GetLocation();
        for (float y = -0.5f; y < float(kSide) + 1.0f; y += 0.67f)
            for (float x = -0.5f; x < float(kSide) + 1.0f; x += 0.67f)
            {
                CellList quick, plain;
                location.GetCells(kNoInstanceId, quick, x, y, c.angle);
                location.CComponentLocationFootprint::GetCells(kNoInstanceId, plain, x, y, c.angle);
                ASSERT_EQ(quick.Cells(), plain.Cells()) << c.size.x << " x " << c.size.y << " at " << x << ", " << y;
            }
    }
}

TEST_F(LocationBuildingTest, MoreThanTwoThirdsOfTheFootprintMustRemainBesideALargerOverlappingConstruction)
{
    auto* houses = Building(u"House", {3, 3});
    auto* walls = Building(u"Wall", {6, 2});
    const uint16_t wall = walls->GetLocation().SpawnAt(20.0f, 20.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(wall, kNoInstanceId);
    const uint32_t wallHandle = walls->GetInstanceHandle(wall);
    CComponentLocationBuilding& location = houses->GetLocation();
    struct Case
    {
        uint32_t under;
        uint32_t mode;
        bool placed;
    };
    // 3 of 9 under the wall leave 6 <= floor(18 / 3): refused; 2 leave 7: placed. Outside the
    // default mode any cell left will do.
    for (const Case& c : {Case{0, 0, true}, Case{2, 0, true}, Case{3, 0, false}, Case{3, 2, true},
                          Case{8, 2, true}, Case{9, 2, false}})
    {
        SetBuildMode(*houses, c.mode);
        const std::vector<GridCell> footprint = CellBlock(9, 9, 11, 11);
        const std::vector<GridCell> under(footprint.begin(), footprint.begin() + c.under);
        Hold(under, wallHandle);
        EXPECT_EQ(location.CanPlaceAt(kNoInstanceId, 10.5f, 10.5f, 0.0f), c.placed) << c.under << " mode " << c.mode;
        // The shared cells are left out of the footprint.
        EXPECT_EQ(Cells(location, kNoInstanceId, 10.5f, 10.5f),
                  std::vector<GridCell>(footprint.begin() + c.under, footprint.end()));
        Hold(under, kNoInstanceHandle);
    }
}

TEST_F(LocationBuildingTest, OverlapIsRefusedWithSmallSingleCellOrNonOverlappingConstructions)
{
    auto* houses = Building(u"House", {3, 3});
    struct Case
    {
        U32X2 size;
        bool overlap;
        bool placed;
        size_t cellsLeft;
    };
    // A third of 9 is 3: a construction of 3 cells does not exceed it, so its cell stays in the
    // footprint and refuses it; a single cell or one that forbids overlap empties the list.
    const Case cases[] = {{{2, 2}, true, true, 8}, {{3, 1}, true, false, 9}, {{1, 1}, true, false, 0},
                          {{4, 4}, false, false, 0}};
    int n = 0;
    for (const Case& c : cases)
    {
        auto* others = Building(u"Other" + std::u16string(1, char16_t(u'A' + n++)), c.size, c.overlap);
        const uint16_t other = others->GetLocation().SpawnAt(20.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        ASSERT_NE(other, kNoInstanceId);
        Hold({{9, 9}}, others->GetInstanceHandle(other));
        EXPECT_EQ(houses->GetLocation().CanPlaceAt(kNoInstanceId, 10.5f, 10.5f, 0.0f), c.placed) << n;
        EXPECT_EQ(Cells(houses->GetLocation(), kNoInstanceId, 10.5f, 10.5f).size(), c.cellsLeft) << n;
        others->DestroyInstance(other, nullptr, nullptr);
        Hold({{9, 9}}, kNoInstanceHandle);
    }
    // Without overlap of its own the building keeps its whole footprint, and the cell refuses it.
    houses->GetLocation().OverlapProperty().SetBool(false);
    auto* big = Building(u"Big", {4, 4});
    const uint16_t other = big->GetLocation().SpawnAt(20.0f, 20.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    Hold({{9, 9}}, big->GetInstanceHandle(other));
    EXPECT_EQ(Cells(houses->GetLocation(), kNoInstanceId, 10.5f, 10.5f).size(), 9u);
    EXPECT_FALSE(houses->GetLocation().CanPlaceAt(kNoInstanceId, 10.5f, 10.5f, 0.0f));
}

TEST_F(LocationBuildingTest, WhatTheSiteCanClearDoesNotBlockButOtherOccupantsAndSitesDo)
{
    auto* houses = Building(u"House", {3, 3});
    CComponentLocationBuilding& location = houses->GetLocation();
    // A tree that can be chopped, a rock that nothing clears.
    auto* trees = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Oak/Entity");
    MakeNode(u"Component:Service:Chop", u"Tarvion/Entity/Oak/Entity/Chop");
    auto* rocks = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Rock/Entity");
    const uint16_t tree = trees->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(tree, kNoInstanceId);
    ASSERT_EQ(Layer(kOccupancyObjects, 10, 10), trees->GetInstanceHandle(tree));
    EXPECT_TRUE(location.CanPlaceAt(kNoInstanceId, 10.5f, 10.5f, 0.0f));
    const uint16_t rock = rocks->location.SpawnAt(14.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(rock, kNoInstanceId);
    EXPECT_FALSE(location.IsCellAllowed(kNoInstanceId, 14, 10));
    EXPECT_FALSE(location.CanPlaceAt(kNoInstanceId, 13.5f, 10.5f, 0.0f));

    // A cell of a construction site refuses, a cell of a farm does not.
    auto* sites = MakeEntity<CEntityAreaBuild>(u"Entity:Area:Build", u"Site/Entity");
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity");
    const uint16_t site = sites->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t farm = farms->CreateInstance(kNoInstanceHandle, 0);
    SetLayer(kOccupancyAreas, 20, 20, sites->GetInstanceHandle(site));
    SetLayer(kOccupancyAreas, 21, 20, farms->GetInstanceHandle(farm));
    EXPECT_FALSE(location.IsCellAllowed(kNoInstanceId, 20, 20));
    EXPECT_TRUE(location.IsCellAllowed(kNoInstanceId, 21, 20));

    // Outside the playable area nothing is allowed.
    EXPECT_FALSE(location.IsCellAllowed(kNoInstanceId, 2, 10));
}

TEST_F(LocationBuildingTest, TheEntitiesOfTheSlotsMustFitWhereTheTurnedBuildingPutsThem)
{
    auto* gatehouses = Building(u"Gatehouse", {3, 3});
    // One slot two cells ahead along x holds a door; the cell there is under deep water.
    auto* slot = dynamic_cast<CTx*>(MakeNode(u"Tx", u"Tarvion/Entity/Gatehouse/Slot/Door"));
    ASSERT_NE(slot, nullptr);
    slot->SetState(kStateEnabled);
    F32X4X4 local{};
    local.m[0] = local.m[5] = local.m[10] = local.m[15] = 1.0f;
    local.m[14] = 2.0f;
    slot->TxLocalProperty().Set(local);
    MakeEntity<CFootprintEntity>(u"Entity:Object", u"Gatehouse/Slot/Door/Entity");
    Map()->SetWater(12, 10, 20.0f);
    CComponentLocationBuilding& location = gatehouses->GetLocation();
    EXPECT_FALSE(location.CanPlaceAt(kNoInstanceId, 10.5f, 10.5f, 0.0f));
    // Turned half round, the door stands on dry land on the other side.
    EXPECT_TRUE(location.CanPlaceAt(kNoInstanceId, 10.5f, 10.5f, 3.1415927f));
    // A slot switched off is not tested.
    slot->SetState(kStateDisabled);
    EXPECT_TRUE(location.CanPlaceAt(kNoInstanceId, 10.5f, 10.5f, 0.0f));
}

TEST_F(LocationBuildingTest, AFootprintWithASideOfZeroIsNeverPlaced)
{
    auto* broken = Building(u"Broken", {0, 3});
    EXPECT_EQ(m_Log.Take(u"a side below 1"), 1u);
    EXPECT_FALSE(broken->GetLocation().CanPlaceAt(kNoInstanceId, 10.5f, 10.5f, 0.0f));
    EXPECT_FALSE(broken->GetLocation().CanPlaceAt(kNoInstanceId, 12.5f, 10.5f, 0.0f));
    EXPECT_EQ(m_Log.Take(u"cannot be placed"), 1u) << "warned once";
    broken->GetLocation().SizeProperty().Set(U32X2{3, 3});
    EXPECT_TRUE(broken->GetLocation().CanPlaceAt(kNoInstanceId, 10.5f, 10.5f, 0.0f));
}

TEST_F(LocationBuildingTest, TheGroundUnderABuildingIsWornAndLeftWhenItGoes)
{
    auto* posts = Building(u"Post", {1, 1});
    auto* bridges = Building(u"Bridge", {1, 1});
    bridges->GetLocation().NavigableProperty().SetBool(true);
    CComponentMask& tread = Map()->GetMaskTread();
    tread.EnsureSized();
    const uint16_t post = posts->GetLocation().SpawnAt(8.5f, 8.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t bridge = bridges->GetLocation().SpawnAt(16.5f, 16.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(post, kNoInstanceId);
    ASSERT_NE(bridge, kNoInstanceId);
    EXPECT_FLOAT_EQ(tread.GetCell(8, 8), 0.5f);
    EXPECT_FLOAT_EQ(tread.GetCell(16, 16), 0.05f);
    posts->DestroyInstance(post, nullptr, nullptr);
    EXPECT_FLOAT_EQ(tread.GetCell(8, 8), 0.75f);
    EXPECT_EQ(Layer(kOccupancyObjects, 8, 8), kNoInstanceHandle);
    // A claim of a taken cell marks nothing.
    EXPECT_FALSE(posts->GetLocation().ClaimCell(0, 16, 16));
    EXPECT_FLOAT_EQ(tread.GetCell(16, 16), 0.05f);
}

TEST_F(LocationBuildingTest, EveryTenMinutesEachBuildingLearnsWhetherPeopleCanReachIt)
{
    CEntityTrait* inaccessible = MakeTrait(u"Inaccessible");
    MakeEntity<CFootprintEntity>(u"Entity:Human:Alive", u"Human/Entity");
    auto* houses = Building(u"House", {3, 3});
    auto* bridges = Building(u"Bridge", {3, 3});
    bridges->GetLocation().NavigableProperty().SetBool(true);
    auto* statues = Building(u"Statue", {3, 3});
    statues->CategoryProperty().SetIndex(kEntityCategoryDecoration);
    std::vector<uint16_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(houses->GetLocation().SpawnAt(6.5f + 4.0f * i, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0));
    const uint16_t bridge = bridges->GetLocation().SpawnAt(10.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t statue = statues->GetLocation().SpawnAt(18.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    // One house stands inside a container: it counts as reached.
    auto* carts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Cart/Entity");
    const uint16_t cart = carts->location.SpawnAt(20.5f, 6.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    houses->GetLocation().SetContainer(ids[2], carts->GetInstanceHandle(cart));
    // It had been cut off once: the entry goes.
    SetTraitValue(houses, ids[2], inaccessible, 1.0f, kNoInstanceHandle);

    const auto minute = [&] {
        for (CEntity* entity : {static_cast<CEntity*>(houses), static_cast<CEntity*>(bridges),
                                static_cast<CEntity*>(statues)})
        {
            float step = 0.5f;
            entity->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
            entity->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
        }
    };
    minute();
    EXPECT_FLOAT_EQ(houses->GetLocation().GetSweep().GetPeriod(), 10.0f);
    EXPECT_FLOAT_EQ(bridges->GetLocation().GetSweep().GetPeriod(), 0.0f) << "navigable: no visits";
    EXPECT_FLOAT_EQ(statues->GetLocation().GetSweep().GetPeriod(), 0.0f) << "decoration: no visits";
    for (int i = 0; i < 11; ++i)
        minute();
    EXPECT_FLOAT_EQ(GetTraitValue(houses, ids[0], inaccessible), 1.0f);
    EXPECT_FLOAT_EQ(GetTraitValue(houses, ids[1], inaccessible), 1.0f);
    EXPECT_EQ(GetTraitKey(houses, ids[0], inaccessible), kNoInstanceHandle);
    EXPECT_FALSE(HasTrait(houses, ids[2], inaccessible));
    EXPECT_FALSE(HasTrait(bridges, bridge, inaccessible));
    EXPECT_FALSE(HasTrait(statues, statue, inaccessible));

    // The visits are saved with the location's record and read back.
    for (int i = 0; i < 3; ++i)
        minute();
    const CInstanceSweep before = houses->GetLocation().GetSweep();
    const std::vector<uint8_t> record = Save(*houses);
    ASSERT_TRUE(Load(*houses, record));
    const CInstanceSweep& after = houses->GetLocation().GetSweep();
    EXPECT_FLOAT_EQ(after.GetPeriod(), before.GetPeriod());
    EXPECT_FLOAT_EQ(after.GetElapsed(), before.GetElapsed());
    EXPECT_EQ(after.GetNext(), before.GetNext());
    EXPECT_EQ(after.GetSnapshot(), before.GetSnapshot());
}

TEST_F(LocationBuildingTest, ADestroyedBuildingLeavesItsSharedCellsToItsNeighbours)
{
    auto* huts = Building(u"Hut", {3, 3});
    auto* halls = Building(u"Hall", {4, 4});
    const uint16_t hut = huts->GetLocation().SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(hut, kNoInstanceId);
    // The hall shares the hut's right column: the hut (9 cells, above a third of 16) keeps it.
    ASSERT_TRUE(halls->GetLocation().CanPlaceAt(kNoInstanceId, 13.0f, 11.0f, 0.0f));
    const uint16_t hall = halls->GetLocation().SpawnAt(13.0f, 11.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(hall, kNoInstanceId);
    const uint32_t hallHandle = halls->GetInstanceHandle(hall);
    EXPECT_EQ(CellsHeld(kOccupancyObjects, hallHandle).size(), 13u);
    EXPECT_EQ(Layer(kOccupancyObjects, 11, 10), huts->GetInstanceHandle(hut));

    huts->DestroyInstance(hut, nullptr, nullptr);
    EXPECT_EQ(CellsHeld(kOccupancyObjects, hallHandle), CellBlock(11, 9, 14, 12));
    EXPECT_FALSE(CComponentLocationBuilding::IsReleasing());
}
} // namespace
