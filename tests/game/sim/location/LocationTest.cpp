// Locations on the local map: cell claims in the occupancy layers, the terrain rules of border,
// medium and slope, footprint cells under turns, masks and corner pruning, the creation handler
// that clears the cells it takes, containers, event 27 and the saved records.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/render/Image.h"
#include "engine/render/PixelFormat.h"
#include "game/entity/GameMessages.h"

#include <cfloat>
#include <cmath>

namespace
{
// Asks for the cells a footprint would cover at the given place and angle, whatever place the
// instance has stored; tests pass id 0 without having made an instance. The vector is returned by
// value, as the list it comes from ends with the call.
std::vector<GridCell> CellsOf(CComponentLocation& location, uint16_t id, float x, float y, float angle)
{
    CellList cells;
    location.GetCells(id, cells, x, y, angle);
    return cells.Cells();
}

// Both corners are included, and cells run row by row from the top: Rect(9, 9, 10, 10) gives
// (9,9), (10,9), (9,10), (10,10). Comparing vectors is sensitive to order, so this must stay the
// order in which footprints and held cells are listed.
std::vector<GridCell> Rect(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
{
    std::vector<GridCell> cells;
    for (uint32_t y = top; y <= bottom; ++y)
        for (uint32_t x = left; x <= right; ++x)
            cells.push_back({x, y});
    return cells;
}
} // namespace

TEST_F(LocationTest, ClaimsSkipCellsOfOthersAndReleaseOnlyTheirOwn)
{
    auto* rocks = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Rock/Entity");
    rocks->location.SizeProperty().Set(U32X2{2, 2});
    // SpawnAt takes the angle before the height. A height of FLT_MAX asks for the ground's own,
    // which is why 10 is read back below.
    const uint16_t rock = rocks->location.SpawnAt(10.0f, 10.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(rock, kNoInstanceId);
    const uint32_t handle = rocks->GetInstanceHandle(rock);
    const std::vector<GridCell> footprint = Rect(9, 9, 10, 10);
    EXPECT_EQ(CellsHeld(kOccupancyObjects, handle), footprint);
    EXPECT_EQ(rocks->location.GetPosition(rock).height, 10.0f);

    rocks->location.ReleaseCells(rock);
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, handle).empty());
    const uint32_t other = MakeInstanceHandle(200, 7);
    for (const GridCell& cell : footprint)
        SetLayer(kOccupancyObjects, cell.x, cell.y, other);
    // With all four cells in another's hands the claim gets nothing and answers false. Below, one
    // free cell of the four is enough for true, and the instance then holds just that cell.
    EXPECT_FALSE(rocks->location.ClaimCells(rock));
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, handle).empty());

    SetLayer(kOccupancyObjects, 10, 10, kFreeCell);
    EXPECT_TRUE(rocks->location.ClaimCells(rock));
    EXPECT_EQ(CellsHeld(kOccupancyObjects, handle), (std::vector<GridCell>{{10, 10}}));
    // Releasing compares the holder first: a cell held by another handle is left as it is and the
    // answer is false. Without that check, moving a partly blocked rock would erase its
    // neighbour's claim.
    EXPECT_FALSE(rocks->location.ReleaseCell(rock, 9, 9));
    EXPECT_EQ(Layer(kOccupancyObjects, 9, 9), other);

    // Moving releases the old cells and claims the new ones.
    rocks->location.SetPosition(rock, 14.0f, 14.0f, FLT_MAX, 0.0f);
    // The rock held only (10, 10) before the move. Since CellsHeld lists what the handle holds on
    // the whole layer, equality also shows that the old cell was let go.
    EXPECT_EQ(CellsHeld(kOccupancyObjects, handle), Rect(13, 13, 14, 14));
    // Nowhere claims nothing, and (0, 0, 0, 0) is not placed whoever sets it.
    rocks->location.SetPosition(rock, 0.0f, 0.0f, 5.0f, 1.0f);
    // The height of 5 and the angle of 1 do not make it placed: x and y of 0 are enough to mean
    // nowhere.
    EXPECT_FALSE(rocks->location.IsPlaced(rock));
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, handle).empty());
}

TEST_F(LocationTest, MediaAllowCellsByWaterDepthAndSea)
{
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Reed/Entity");
    CComponentLocationTerrain& location = plants->location;
    struct Case
    {
        uint32_t medium;
        F32X2 deep;
        bool sea;
        float ground, water;
        bool allowed;
    };
    // Sea level 5 throughout.
    const Case cases[] = {
        {kLocationMediumLand, {0, 0}, false, 10, 10, true}, // depth 0
        {kLocationMediumLand, {0, 0}, false, 10, 10.1f, false},
        {kLocationMediumLand, {0, 0}, false, 10, 0, true},
        {kLocationMediumAir, {0, 0}, false, 10, 0, true},
        {kLocationMediumAmphibious, {0.5f, 2}, false, 10, 11, true},
        {kLocationMediumAmphibious, {0.5f, 2}, false, 10, 10.2f, false}, // too shallow
        {kLocationMediumAmphibious, {0.5f, 2}, false, 10, 13, false},    // too deep
        {kLocationMediumAmphibious, {0.5f, 2}, false, 4, 5, false},      // below the sea margin
        {kLocationMediumAmphibious, {0.5f, 2}, true, 4, 5, true},        // in the sea
        {kLocationMediumAmphibious, {0.5f, 2}, true, 10, 11, false},
        {kLocationMediumWater, {1, 5}, false, 10, 12, true},
        {kLocationMediumWater, {1, 5}, false, 10, 10.5f, false},
        {kLocationMediumWaterFloor, {1, 5}, false, 10, 16, false},
        {kLocationMediumWaterSurface, {1, 5}, true, 3, 5, true},
    };
    Map()->SeaLevelProperty().Set(5.0f);
    for (const Case& c : cases)
    {
        location.MediumProperty().SetIndex(c.medium);
        location.DeepProperty().Set(c.deep);
        // The flag is written straight into the property's storage, so the change notice has to be
        // sent by hand before the cell is judged.
        location.SeaProperty().GetStored() = c.sea;
        location.SeaProperty().NotifyChanged();
        // Every case reuses cell (10, 10), which lies well inside the playable square, so the
        // border rule never decides the outcome.
        Map()->SetGround(10, 10, c.ground);
        Map()->SetWater(10, 10, c.water);
        EXPECT_EQ(location.IsCellAllowed(0, 10, 10), c.allowed)
            << "medium " << c.medium << " ground " << c.ground << " water " << c.water;
    }
}

TEST_F(LocationTest, SlopeLimitsBoundTheCellsSlope)
{
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Reed/Entity");
    CComponentLocationTerrain& location = plants->location;
    Map()->SetGround(11, 10, 11.0f);
    // The slope grid is recomputed after the ground is changed. One cell of 11 beside cells of 10
    // gives (10, 10) a slope of 1, while (20, 20) stays flat.
    Map()->ComputeSlopeGrid();
    ASSERT_EQ(Map()->GetSlope(10, 10), 1.0f);
    EXPECT_TRUE(location.IsCellAllowed(0, 10, 10));
    // The first limit is the greatest slope: 1 exceeds 0.5 and is refused, the flat cell passes. A
    // limit of 0 switches that side off, as the next pair shows by allowing slope 1 with a
    // greatest slope of 0.
    location.SlopeProperty().Set(F32X2{0.5f, 0.0f});
    EXPECT_FALSE(location.IsCellAllowed(0, 10, 10));
    EXPECT_TRUE(location.IsCellAllowed(0, 20, 20));
    // The second limit is a least slope.
    location.SlopeProperty().Set(F32X2{0.0f, 0.5f});
    EXPECT_TRUE(location.IsCellAllowed(0, 10, 10));
    EXPECT_FALSE(location.IsCellAllowed(0, 20, 20));
    // Swimmers and fliers know no slope.
    location.MediumProperty().SetIndex(kLocationMediumAir);
    // The least slope of 0.5 is still set and refused this flat cell a moment ago; changing the
    // medium alone makes it allowed.
    EXPECT_TRUE(location.IsCellAllowed(0, 20, 20));
}

TEST_F(LocationTest, TreesKeepOffTheGridsRimAndOthersOffThePlayableRim)
{
    auto* trees = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Oak/Entity");
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Fern/Entity");
    // Both entities use the same class and location component, so the kind that comes with the
    // registered type is what selects the wider border for trees.
    ASSERT_EQ(trees->GetKind(), kEntityKindTree);
    // Trees: columns 2 to side - 2 of the whole grid.
    for (const auto& [column, allowed] : {std::pair{1u, false}, {2u, true}, {30u, true}, {31u, false}})
        EXPECT_EQ(trees->location.IsCellAllowed(0, column, 10), allowed) << column;
    // Rows follow the same bounds as columns, so row 1 is refused although column 10 is fine.
    EXPECT_FALSE(trees->location.IsCellAllowed(0, 10, 1));
    // Others: inside the playable square (4 to 27) less its outermost ring.
    for (const auto& [column, allowed] : {std::pair{4u, false}, {5u, true}, {26u, true}, {27u, false}})
        EXPECT_EQ(plants->location.IsCellAllowed(0, column, 10), allowed) << column;
    EXPECT_FALSE(plants->location.IsCellAllowed(0, 10, 27));
    // A negative position must be refused before it becomes an unsigned cell number, where it
    // would turn into a huge or meaningless column.
    EXPECT_FALSE(plants->location.CanPlaceAt(kNoInstanceId, -3.0f, 10.0f, 0.0f));
}

TEST_F(LocationTest, FootprintSpreadOfHeightsRespectsTheSlopeLimit)
{
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Hut/Entity");
    CComponentLocationFootprint& location = huts->location;
    location.SizeProperty().Set(U32X2{2, 2});
    // One of the four cells stands x above the others: the highest is 3x/4 above the mean.
    Map()->SetGround(10, 10, 11.6f);
    Map()->ComputeSlopeGrid();
    // No slope limit is set yet, so the uneven ground does not matter. At 11.6 the four cells
    // average 10.4 and the highest stands 1.2 above that.
    EXPECT_TRUE(location.CanPlaceAt(kNoInstanceId, 10.0f, 10.0f, 0.0f));
    // With a limit of 2 the spread of 1.2 is refused, although it is smaller than the limit
    // itself; the 0.9 left after lowering the cell to 11.2 passes. The bound on the spread is
    // therefore stricter than the bound on a single cell's slope.
    location.SlopeProperty().Set(F32X2{2.0f, 0.0f});
    EXPECT_FALSE(location.CanPlaceAt(kNoInstanceId, 10.0f, 10.0f, 0.0f));
    Map()->SetGround(10, 10, 11.2f);
    Map()->ComputeSlopeGrid();
    EXPECT_TRUE(location.CanPlaceAt(kNoInstanceId, 10.0f, 10.0f, 0.0f));
}

TEST_F(LocationTest, FootprintsTurnWithTheirShape)
{
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Hut/Entity");
    CComponentLocationFootprint& location = huts->location;
    // The point (10.3, 10.7) lies off the centre of cell (10, 10), yet the footprint spreads
    // evenly around that cell: GetCells snaps the point before laying out cells.
    location.SizeProperty().Set(U32X2{3, 3});
    // A square without a mask ignores the angle.
    EXPECT_EQ(CellsOf(location, 0, 10.3f, 10.7f, 0.0f), Rect(9, 9, 11, 11));
    EXPECT_EQ(CellsOf(location, 0, 10.3f, 10.7f, 0.7853982f), Rect(9, 9, 11, 11));
    location.SizeProperty().Set(U32X2{2, 3});
    EXPECT_EQ(CellsOf(location, 0, 10.0f, 10.5f, 0.0f), Rect(9, 9, 10, 11));
    // A quarter turn lays the three cells along x.
    EXPECT_EQ(CellsOf(location, 0, 10.0f, 10.5f, 1.5707964f), Rect(9, 10, 11, 11));
    EXPECT_EQ(CellsOf(location, 0, 10.0f, 10.5f, 4.712389f), Rect(9, 10, 11, 11));
    // Oblique turns leave no cell hanging by one edge.
    location.SizeProperty().Set(U32X2{4, 6});
    // An area of 4 by 6 is 24 cells; turned by 0.6 the outline cuts through cells, so only a lower
    // bound of 20 is checked, together with the shape of the rim.
    const std::vector<GridCell> oblique = CellsOf(location, 0, 14.0f, 14.0f, 0.6f);
    ASSERT_GE(oblique.size(), 20u);
    // FindCellSorted needs its list in sorted order, so the cells are inserted one by one through
    // the sorting insert instead of relying on the order GetCells gave them.
    CellList list;
    for (const GridCell& cell : oblique)
        list.InsertCellSorted(cell);
    for (const GridCell& cell : oblique)
    {
        int neighbours = 0;
        for (const GridCell& next :
             {GridCell{cell.x, cell.y + 1}, {cell.x + 1, cell.y}, {cell.x, cell.y - 1}, {cell.x - 1, cell.y}})
            neighbours += list.FindCellSorted(next) != kCellNotFound;
        // Only cells sharing an edge count as neighbours. A cell with just one of them would stick
        // out of the footprint, which is what the pruning has to prevent.
        EXPECT_GE(neighbours, 2) << cell.x << "," << cell.y;
    }
}

TEST_F(LocationTest, FootprintSnapsOddSidesToCentresAndEvenSidesToLines)
{
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Hut/Entity");
    CComponentLocationFootprint& location = huts->location;
    location.SizeProperty().Set(U32X2{3, 2});
    float x = 10.8f, y = 10.4f;
    // Three cells along x centre on a cell, so 10.8 goes to 10.5; two along y meet on a grid line,
    // so 10.4 goes to 10.
    location.SnapToGrid(x, y, 0.0f);
    EXPECT_EQ(x, 10.5f);
    EXPECT_EQ(y, 10.0f);
    x = 10.8f, y = 10.6f;
    // At this oblique angle the point moves only half the way: 10.8 towards 10.5 stops at 10.65,
    // and 10.6 towards the line at 11 stops at 10.8.
    location.SnapToGrid(x, y, 0.5f);
    EXPECT_FLOAT_EQ(x, 10.65f);
    EXPECT_FLOAT_EQ(y, 10.8f);
    // One cell wide and longer: placed freely.
    location.SizeProperty().Set(U32X2{1, 4});
    x = 10.8f, y = 10.4f;
    location.SnapToGrid(x, y, 0.0f);
    EXPECT_EQ(x, 10.8f);
    // The base rule centres whatever the size.
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Fern/Entity");
    x = -0.2f, y = 3.9f;
    // The qualified name calls the base version directly, whatever overrides the class has.
    // Rounding goes downwards: -0.2 belongs to the cell from -1 to 0 and gives -0.5, where cutting
    // off the fraction would give 0.5.
    plants->location.CComponentLocation::SnapToGrid(x, y, 0.0f);
    EXPECT_EQ(x, -0.5f);
    EXPECT_EQ(y, 3.5f);
}

TEST_F(LocationTest, InnerRadiusReadsSidesBelowOneAsOne)
{
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Hut/Entity");
    CComponentLocationFootprint& location = huts->location;
    // The radius is half the shorter side, and some shapes get a quarter more: 4 by 2 gives 1.0,
    // but 6 by 2 and 2 by 3 give 1.25. A change to the formula has to keep these exact values, as
    // they are compared without tolerance.
    const std::pair<U32X2, float> cases[] = {{{3, 3}, 1.5f},  {{4, 2}, 1.0f},  {{5, 2}, 1.0f},
                                             {{6, 2}, 1.25f}, {{2, 3}, 1.25f}, {{1, 1}, 0.5f}};
    for (const auto& [size, radius] : cases)
    {
        location.SizeProperty().Set(size);
        EXPECT_EQ(location.GetRadius(0), radius) << size.x << " x " << size.y;
    }
    location.SizeProperty().Set(U32X2{3, 0});
    // Setting the size already reports the bad side, once, before anything asks for the radius.
    // From then on 3 by 0 behaves as 3 by 1: a radius of 0.75 and a single row of three cells.
    EXPECT_EQ(m_Log.Take(u"LocationSize (3, 0) of /Tarvion/Entity/Hut/Entity : a side below 1 is read as 1"), 1u);
    EXPECT_EQ(location.GetRadius(0), 0.5f + 0.25f);
    EXPECT_EQ(CellsOf(location, 0, 10.5f, 10.5f, 0.0f), Rect(9, 10, 11, 10));
}

TEST_F(LocationTest, MaskImageShapesTheFootprintAndLosesHangingCorners)
{
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Hut/Entity");
    // The mask is a sibling node of the entity, found under the name LocationMask. MakeNode
    // returns a plain node, so the checked cast confirms that an image was really made.
    auto* image = dynamic_cast<CImage*>(MakeNode(u"Image", u"Tarvion/Entity/Hut/LocationMask"));
    ASSERT_NE(image, nullptr);
    image->PixelFormatProperty().SetIndex(kPixelFormatR8);
    image->SizeProperty().Set(U32X2{4, 4});
    // The top corners stand alone on their columns; the rest is full.
    image->BufferProperty().Set({255, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255});
    // A new game: the clear reads the mask, the creation sizes the records.
    huts->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    huts->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    CComponentLocationFootprint& location = huts->location;
    // Two of the sixteen pixels are 0, so the mask keeps 14 cells. The lone corners are still
    // among them here; they are dropped later, when GetCells lays the footprint out. The
    // location's size is taken from the image.
    ASSERT_EQ(location.GetMaskCells().Size(), 14u);
    EXPECT_EQ(location.SizeProperty().Get().x, 4u);
    // Four by four around (10, 10) spans 8 to 11 both ways. The corners (8, 8) and (11, 8) touch
    // only the cell below them and are pruned, which leaves rows 9 to 11.
    EXPECT_EQ(CellsOf(location, 0, 10.0f, 10.0f, 0.0f), Rect(8, 9, 11, 11));
    // The mask turns the footprint, square or not.
    const std::vector<GridCell> turned = CellsOf(location, 0, 10.0f, 10.0f, 3.1415927f);
    // Half a turn brings the thin row to the bottom, so now row 11 is lost and rows 8 to 10
    // remain.
    EXPECT_EQ(turned, Rect(8, 8, 11, 10));
    // Gates ask which of their cells lie on the footprint's edge.
    const uint16_t hut = location.SpawnAt(10.0f, 10.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(hut, kNoInstanceId);
    EXPECT_EQ(CellsHeld(kOccupancyObjects, huts->GetInstanceHandle(hut)), Rect(8, 9, 11, 11));
    // The edge is that of the whole 4 by 4 rectangle, not of the cells left by the mask. Column 8
    // and row 11 are on it, but (10, 9) is not, although it is in the topmost row the hut actually
    // holds.
    EXPECT_TRUE(location.IsCellOnEdge(hut, 8, 10));
    EXPECT_TRUE(location.IsCellOnEdge(hut, 10, 11));
    EXPECT_FALSE(location.IsCellOnEdge(hut, 9, 10));
    EXPECT_FALSE(location.IsCellOnEdge(hut, 10, 9));
    // Releasing ignores the mask: every cell of the rectangle is let go.
    SetLayer(kOccupancyObjects, 8, 8, huts->GetInstanceHandle(hut));
    location.ReleaseCells(hut);
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, huts->GetInstanceHandle(hut)).empty());
}

TEST_F(LocationTest, RandomAnglesStayWithinAFullTurn)
{
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Fern/Entity");
    int full = 0;
    const int draws = 1000;
    for (int i = 0; i < draws; ++i)
    {
        // An angle of FLT_MAX asks for a random one. Draws beyond a full turn are cut back to
        // exactly 6.2831855, so they can be counted with a plain equality.
        const uint16_t id = plants->location.SpawnAt(10.5f, 10.5f, FLT_MAX, FLT_MAX, kNoInstanceHandle, 0);
        ASSERT_NE(id, kNoInstanceId);
        const float angle = plants->location.GetPosition(id).angle;
        EXPECT_LE(angle, 6.2831855f);
        full += angle == 6.2831855f;
        // The instance is removed before the next draw, so every round finds the same cell in the
        // same condition and at most one plant is alive.
        plants->DestroyInstance(id, nullptr, nullptr);
    }
    // (7.2830853 - 2 pi) / 7.2830853 of the draws, about 14 %.
    EXPECT_GT(full, draws * 10 / 100);
    EXPECT_LT(full, draws * 18 / 100);
}

TEST_F(LocationTest, CreationClearsPlantsOnceAndYieldsToConstructions)
{
    auto* bushes = MakeEntity<CFootprintEntity>(u"Entity:Vegetal:Bush", u"Hazel/Entity");
    auto* sites = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"Wall/Entity");
    auto* rocks = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Rock/Entity");
    CMessageCounter deaths;
    deaths.SetOwner(bushes);
    bushes->location.SizeProperty().Set(U32X2{2, 2});
    rocks->location.SizeProperty().Set(U32X2{2, 2});
    const uint16_t bush = bushes->location.SpawnAt(10.0f, 10.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(bush, kNoInstanceId);
    // The rock covers all four of the bush's cells: the bush dies once.
    const uint16_t rock = rocks->location.SpawnAt(10.0f, 10.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(rock, kNoInstanceId);
    EXPECT_FALSE(bushes->IsInstanceLive(bush));
    // Each of the four shared cells names the same bush, so the clearing must notice that it is
    // already dead instead of destroying it four times.
    EXPECT_EQ(deaths.Count(kInstanceMessageDestroyed), 1);
    EXPECT_EQ(CellsHeld(kOccupancyObjects, rocks->GetInstanceHandle(rock)), Rect(9, 9, 10, 10));

    // Two bushes under one rock, the first taking the second with it when it dies: the second
    // dies once, and the new bush made in its place elsewhere is spared.
    const uint16_t left = bushes->location.SpawnAt(20.0f, 20.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t right = bushes->location.SpawnAt(22.0f, 20.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(right, kNoInstanceId);
    uint16_t elsewhere = kNoInstanceId;
    bool done = false;
    // This runs inside the rock's creation, while its cells are being cleared. `done` is set
    // before the second bush is destroyed, because that destruction calls back into this function;
    // otherwise it could start another round.
    deaths.onMessage = [&](uint16_t id, uint32_t code) {
        if (done || code != kInstanceMessageDestroyed || !bushes->IsInstanceLive(left == id ? right : left))
            return;
        done = true;
        bushes->DestroyInstance(left == id ? right : left, nullptr, nullptr);
        // The new bush covers columns 7 and 8, far from the rock. Should it be given the id of a
        // bush that just died, the clearing must still not mistake it for one of those it found
        // under the rock.
        elsewhere = bushes->location.SpawnAt(8.0f, 20.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    };
    rocks->location.SizeProperty().Set(U32X2{4, 2});
    deaths.heard.clear();
    // At (21, 20) the rock covers columns 19 to 22, which takes in the left bush on 19 and 20 and
    // the right one on 21 and 22.
    ASSERT_NE(rocks->location.SpawnAt(21.0f, 20.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0), kNoInstanceId);
    EXPECT_EQ(deaths.Count(kInstanceMessageDestroyed), 2);
    ASSERT_NE(elsewhere, kNoInstanceId);
    EXPECT_TRUE(bushes->IsInstanceLive(elsewhere));
    EXPECT_EQ(CellsHeld(kOccupancyObjects, bushes->GetInstanceHandle(elsewhere)), Rect(7, 19, 8, 20));
    rocks->location.SizeProperty().Set(U32X2{2, 2});

    // A construction's cell refuses the creation and nothing else dies.
    const uint16_t site = sites->location.SpawnAt(16.5f, 16.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(site, kNoInstanceId);
    const uint16_t second = bushes->location.SpawnAt(14.0f, 14.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(second, kNoInstanceId);
    // The rock would cover columns and rows 15 to 16, and the site holds (16, 16). That one cell
    // is enough to refuse the whole creation.
    EXPECT_EQ(rocks->location.SpawnAt(16.0f, 16.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0), kNoInstanceId);
    EXPECT_EQ(rocks->GetInstanceCount(), 2u);
    EXPECT_TRUE(sites->IsInstanceLive(site));
    EXPECT_TRUE(bushes->IsInstanceLive(second));
    // A refused place answers 0xFFFF and leaves no instance.
    EXPECT_EQ(rocks->location.SpawnAt(4.5f, 10.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0), kNoInstanceId);
    EXPECT_EQ(rocks->GetInstanceCount(), 2u);
    // The counter and the variables its callback refers to are local, so it leaves the entity
    // before they go out of scope.
    deaths.SetOwner(nullptr);
}

TEST_F(LocationTest, ContainedInstancesStandWhereTheirContainerStands)
{
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Hut/Entity");
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Seed/Entity");
    auto* herds = MakeEntity<CRegionEntity>(u"Entity:Animal", u"Herd/Entity");
    const uint16_t hut = huts->location.SpawnAt(12.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(hut, kNoInstanceId);
    const uint32_t hutHandle = huts->GetInstanceHandle(hut);
    const uint16_t seed = plants->location.Spawn(hutHandle, kNoInstanceHandle);
    ASSERT_NE(seed, kNoInstanceId);
    EXPECT_EQ(plants->location.GetContainer(seed), hutHandle);
    // A contained instance has a position but is not on the map: GetPosition answers with the
    // container's place, while IsOnMap looks at the link.
    EXPECT_FALSE(plants->location.IsOnMap(seed));
    EXPECT_EQ(plants->location.GetPosition(seed).x, 12.5f);
    // Entering claimed the container's cell in the seed's own layer... which the hut holds.
    EXPECT_EQ(Layer(kOccupancyObjects, 12, 12), hutHandle);
    // The container moves: the contained instance goes with it.
    huts->location.SetPosition(hut, 15.5f, 14.5f, FLT_MAX, 0.0f);
    EXPECT_EQ(plants->location.GetPosition(seed).x, 15.5f);
    // Taking it out leaves it where it entered.
    plants->location.SetContainer(seed, kNoInstanceHandle);
    // The hut has moved to 15.5 since, but the seed's own record still holds the place where it
    // entered, and that shows again once the link is cut.
    EXPECT_EQ(plants->location.GetPosition(seed).x, 12.5f);
    EXPECT_TRUE(plants->location.IsOnMap(seed));

    // A container on the other map: nowhere.
    const uint16_t herd = herds->location.SpawnAt(10.5f, 10.5f, 0.0f, 1.0f, kNoInstanceHandle, 0);
    ASSERT_NE(herd, kNoInstanceId);
    // The herd stands on the region map and the plants belong to the local one. Its coordinates
    // mean nothing there, so the carried plant reports no place instead of the herd's.
    const uint16_t carried = plants->location.Spawn(herds->GetInstanceHandle(herd), kNoInstanceHandle);
    ASSERT_NE(carried, kNoInstanceId);
    EXPECT_FALSE(plants->location.GetPosition(carried).IsPlaced());
    EXPECT_FALSE(plants->location.IsPlaced(carried));

    // The container's death clears the link.
    huts->DestroyInstance(hut, nullptr, nullptr);
    const uint16_t inside = plants->location.Spawn(herds->GetInstanceHandle(herd), kNoInstanceHandle);
    herds->DestroyInstance(herd, nullptr, nullptr);
    // The link must not keep the handle of a dead container, or the plant would go on looking for
    // its place there.
    EXPECT_EQ(plants->location.GetContainer(inside), kNoInstanceHandle);
}

TEST_F(LocationTest, PlayInputDestroysPlacedInstancesOfLocalLocationsOnly)
{
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Fern/Entity");
    auto* herds = MakeEntity<CRegionEntity>(u"Entity:Animal", u"Herd/Entity");
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Hut/Entity");
    const uint16_t hut = huts->location.SpawnAt(20.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t a = plants->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t b = plants->location.SpawnAt(11.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t unplaced = plants->location.SpawnAt(12.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    // Setting a place of zeros takes the plant off the map but leaves it alive, so the event has a
    // live instance without a place to pass over.
    plants->location.SetPosition(unplaced, 0.0f, 0.0f, 0.0f, 0.0f);
    const uint16_t held = plants->location.Spawn(huts->GetInstanceHandle(hut), kNoInstanceHandle);
    const uint16_t herd = herds->location.SpawnAt(10.5f, 10.5f, 0.0f, 1.0f, kNoInstanceHandle, 0);
    ASSERT_NE(herd, kNoInstanceId);
    // Both entities get the same event. The herd is placed too, so its survival comes from
    // standing on the region map.
    for (CEntity* entity : {static_cast<CEntity*>(plants), static_cast<CEntity*>(herds)})
        entity->OnEvent(kGameMessagePlayInput, nullptr, kNoInstanceHandle);
    EXPECT_FALSE(plants->IsInstanceLive(a));
    EXPECT_FALSE(plants->IsInstanceLive(b));
    EXPECT_TRUE(plants->IsInstanceLive(unplaced));
    // A contained instance reports its container's place but survives.
    EXPECT_TRUE(plants->IsInstanceLive(held));
    EXPECT_TRUE(herds->IsInstanceLive(herd));
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, plants->GetInstanceHandle(a)).empty());
}

TEST_F(LocationTest, SpotsHoldOneCellOfTheirLayer)
{
    auto* spots = MakeEntity<CEntityLocation>(u"Entity:Location", u"Camp/Entity");
    // The cell is found by cutting off the fractions: (10.7, 11.2) is in (10, 11), and so is
    // (10.2, 11.9) below, which is why that one is refused.
    const uint16_t spot = spots->GetLocation().SpawnAt(10.7f, 11.2f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(spot, kNoInstanceId);
    EXPECT_EQ(CellsHeld(kOccupancySpots, spots->GetInstanceHandle(spot)), (std::vector<GridCell>{{10, 11}}));
    // Spots do not snap, and a taken spot cell refuses another.
    EXPECT_EQ(spots->GetLocation().GetPosition(spot).x, 10.7f);
    EXPECT_EQ(spots->GetLocation().SpawnAt(10.2f, 11.9f, 0.0f, FLT_MAX, kNoInstanceHandle, 0), kNoInstanceId);
    spots->DestroyInstance(spot, nullptr, nullptr);
    EXPECT_EQ(Layer(kOccupancySpots, 10, 11), kFreeCell);
}

TEST_F(LocationTest, WhileTheLocalGameIsPlayedAPlaceNeedsACellPeopleReach)
{
    auto* spots = MakeEntity<CEntityLocation>(u"Entity:Location", u"Camp/Entity");
    CComponentLocationPlace& places = spots->GetLocation();
    EXPECT_TRUE(places.IsCellAllowed(kNoInstanceId, 12, 12)) << "out of play the terrain decides";
    // The local play state, with no labelled regions of the humans' navigation yet.
    struct CPlayState
    {
        // The state source is global, so the destructor puts it back however the test ends; a
        // failed assertion returns early and would otherwise leave later tests in the play state.
        CPlayState() { SetCurrentStateIdSource([] { return int32_t(16); }); }
        ~CPlayState() { SetCurrentStateIdSource(nullptr); }
    } play;
    // The same cell was allowed a few lines above. Nothing about the terrain has changed, so the
    // refusal comes from the lack of a region people can reach.
    EXPECT_FALSE(places.IsCellAllowed(kNoInstanceId, 12, 12));
    EXPECT_EQ(places.SpawnAt(12.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0), kNoInstanceId);
}

TEST_F(LocationTest, PlacementsSurviveASaveAndADamagedRecordFails)
{
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Fern/Entity", 8);
    const uint16_t a = plants->location.SpawnAt(10.5f, 10.5f, 0.25f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(a, kNoInstanceId);
    const std::vector<uint8_t> record = Save(*plants);
    ASSERT_TRUE(Load(*plants, record));
    const PlacementRecord& place = plants->location.GetPosition(a);
    EXPECT_EQ(place.x, 10.5f);
    EXPECT_EQ(place.angle, 0.25f);
    // Saving what was just loaded must give the same bytes, which also covers fields not compared
    // one by one.
    EXPECT_EQ(Save(*plants), record);

    // A count beyond "CountLimit" is refused before anything is sized. The location's record
    // (its placements, then its container links) closes the entity's.
    CVectorWriter writer;
    plants->location.OnEvent(kGameMessageWrite, &writer);
    std::vector<uint8_t> damaged = record;
    // Writing the location alone gives the length of its block; as that block ends the record, its
    // first byte lies that far from the end. Both bytes of the count become 0xFF, which reads as
    // 65535 against a limit of 8.
    const size_t start = record.size() - writer.data.size();
    damaged[start] = 0xFF;
    damaged[start + 1] = 0xFF;
    EXPECT_FALSE(Load(*plants, damaged));
    EXPECT_EQ(m_Log.Take(u"Loading saved game"), 1u);
}

TEST_F(LocationTest, ASuccessorTakesThePlaceAndCellsOfTheOneItReplaces)
{
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Fern/Entity");
    auto* stumps = MakeEntity<CFootprintEntity>(u"Entity:Vegetal:Bush", u"Stump/Entity");
    const uint16_t fern = plants->location.SpawnAt(10.5f, 11.5f, 0.5f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(fern, kNoInstanceId);
    // The second argument names the entity that provides the successor. One call both ends the
    // fern and creates the stump, so cell and placement pass over within it.
    plants->DestroyInstance(fern, stumps, nullptr);
    ASSERT_EQ(stumps->GetInstanceCount(), 1u);
    const uint16_t stump = stumps->GetUsedIds().front();
    const PlacementRecord& place = stumps->location.GetPosition(stump);
    EXPECT_EQ(place.x, 10.5f);
    EXPECT_EQ(place.y, 11.5f);
    EXPECT_EQ(place.angle, 0.5f);
    // The dying fern let its cell go before the stump claimed it, and did not take it back.
    EXPECT_EQ(Layer(kOccupancyObjects, 10, 11), stumps->GetInstanceHandle(stump));
}

namespace
{
/// A drawn-object component (kind 6) that notes the placements it is given.
class CTransformProbe : public CComponent, public CInstanceTransformTarget
{
public:
    CTransformProbe() : CComponent(u"3D", 6) {}
    // The placement is kept as a copy, so later moves do not alter what was noted.
    void SetTransform(uint16_t id, const PlacementRecord& placement) override { given.push_back({id, placement}); }
    std::vector<std::pair<uint16_t, PlacementRecord>> given;
};
} // namespace

TEST_F(LocationTest, TheDrawnObjectPanelAndDebugTextHearThePlacement)
{
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Hut/Entity");
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Fern/Entity");
    CTransformProbe drawn;
    // The probe is attached before the spawn so that it hears the first placement. Becoming
    // visible sends the placement again, as the second entry shows.
    drawn.SetOwner(plants);
    const uint16_t fern = plants->location.SpawnAt(10.5f, 11.5f, 0.5f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_EQ(drawn.given.size(), 1u);
    EXPECT_EQ(drawn.given[0].second.y, 11.5f);
    CEntity::Send(*plants, fern, kInstanceMessageVisible, kNoInstanceHandle, 0);
    ASSERT_EQ(drawn.given.size(), 2u);
    EXPECT_EQ(drawn.given[1].first, fern);

    CNode* local = MakeNode(u"Group", u"Ui/Sheet/Location/Local");
    CNode* panel = local->GetParent();
    CNode* sheet = panel->GetParent();
    // Both nodes are switched off first, so finding them enabled afterwards proves that filling
    // the sheet turned them on. The message carries the sheet, and the panel is found beneath it.
    local->SetState(kStateDisabled);
    panel->SetState(kStateDisabled);
    EXPECT_TRUE(CEntity::Send(*plants, fern, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(sheet)));
    EXPECT_EQ(panel->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(local->GetStateIndex(), kStateEnabled);

    std::u16string text;
    plants->location.AppendDebugText(fern, text);
    // The four numbers are x, y, height and angle, with two decimals each.
    EXPECT_EQ(text, u"Location (10.50,11.50,10.00,0.50)\n");
    const uint16_t hut = huts->location.SpawnAt(20.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    plants->location.SetContainer(fern, huts->GetInstanceHandle(hut));
    text.clear();
    plants->location.AppendDebugText(fern, text);
    // Once contained, the text gives the hut's place and its angle of 0, not the fern's 0.5.
    // Building the digit from '0' works for ids below 10.
    EXPECT_EQ(text, u"Location (20.50,20.50,10.00,0.00)\nContained in Entity #" +
                        std::u16string(1, char16_t(u'0' + hut)) + u"\n");
    drawn.SetOwner(nullptr);
}

TEST_F(LocationTest, TheRootContainerIsTheOutermostOneAndACircleEndsTheWalk)
{
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Hut/Entity");
    auto* plants = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Seed/Entity");
    const uint16_t hut = huts->location.SpawnAt(12.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(hut, kNoInstanceId);
    const uint32_t hutHandle = huts->GetInstanceHandle(hut);
    const uint16_t basket = plants->location.Spawn(hutHandle, kNoInstanceHandle);
    const uint16_t pouch = plants->location.Spawn(plants->GetInstanceHandle(basket), kNoInstanceHandle);
    const uint16_t seed = plants->location.Spawn(plants->GetInstanceHandle(pouch), kNoInstanceHandle);
    ASSERT_NE(seed, kNoInstanceId);
    EXPECT_EQ(plants->location.GetRootContainer(seed), hutHandle) << "three levels up";
    EXPECT_EQ(plants->location.GetRootContainer(basket), hutHandle);
    EXPECT_EQ(huts->location.GetRootContainer(hut), kNoInstanceHandle) << "in nothing";

    // A damaged save puts the hut inside the seed: the walk stops before it repeats itself.
    huts->location.SetContainer(hut, plants->GetInstanceHandle(seed));
    // From the seed the walk passes the pouch, the basket and the hut and comes back to the seed;
    // the next step would repeat the pouch, so it ends there. Inside a circle each instance thus
    // gets its own handle as the answer.
    EXPECT_EQ(plants->location.GetRootContainer(seed), plants->GetInstanceHandle(seed));
    EXPECT_EQ(plants->location.GetRootContainer(pouch), plants->GetInstanceHandle(pouch));
    EXPECT_EQ(m_Log.Take(u"hold each other in a circle"), 1u) << "once";
    // The circle is opened again, so nothing that follows containers during the teardown meets it.
    huts->location.SetContainer(hut, kNoInstanceHandle);
}
