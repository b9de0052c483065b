// The local and region maps: bounds from Size, heights and water from the height grids, slope,
// the render frame and its inverse, the occupancy layers and the map's saved record.
#include "tests/game/sim/world/WorldTestSupport.h"

#include "engine/files/XmlDocument.h"
#include "tests/support/GlHarness.h"

#include <cmath>
#include <utility>

namespace
{
// A 4 x 4 grid: a hollow in the middle holds water up to 0.5; the rest is dry (water 0).
const std::vector<float> kTerrain = {
    0.50f, 0.75f, 1.00f, 0.75f, //
    0.50f, 0.25f, 0.25f, 0.50f, //
    0.50f, 0.25f, 0.00f, 0.50f, //
    0.75f, 0.50f, 0.50f, 1.00f,
};
// Water is stored as the height of its surface on the same 0 to 1 scale as the terrain, not as a
// depth. With the range below, 0.5 is a surface at 9990 + 0.5 x 40 = 10010 m, and a dry cell's 0
// lies at 9990 m, at or under its ground.
const std::vector<float> kWater = {
    0.0f, 0.0f, 0.0f, 0.0f, //
    0.0f, 0.5f, 0.5f, 0.0f, //
    0.0f, 0.5f, 0.5f, 0.0f, //
    0.0f, 0.0f, 0.0f, 0.0f,
};
// 40 metres from the lowest to the highest ground.
constexpr F32X3 kRange{9990.0f, 10030.0f, 40.0f};
} // namespace

// Size carries the playable side in x and the whole grid's side in y. The margin is half their
// difference in whole cells, and the playable square starts that many cells in on both axes.
TEST_F(WorldTest, SizeSetsMarginAndPlayableBounds)
{
    // For 128 in 160 the margin is (160 - 128) / 2 = 16, the last playable cell is 16 + 128 - 1 =
    // 143, and the largest position is 144 - 0.01 = 143.99. The small step back keeps the largest
    // position inside the last cell, since 144 would already belong to the next one.
    struct
    {
        U32X2 size;
        uint32_t margin;
        float maxX;
        int32_t maxColumn;
    } cases[] = {
        {{2048, 4096}, 1024, 3071.99f, 3071},
        {{128, 160}, 16, 143.99f, 143},
        {{4, 4}, 0, 3.99f, 3},
        // An odd difference leaves the extra cell on the far side.
        {{3, 6}, 1, 3.99f, 3},
    };
    auto* local = dynamic_cast<CEntityLocal*>(Make(u"Entity:Local", u"Tarvion/Entity/Local/Entity"));
    // One map takes the sizes in turn, so bounds left over from the previous size would fail the
    // next case.
    for (const auto& c : cases)
    {
        local->SizeProperty().Set(c.size);
        const CMapBounds& b = local->GetMapBounds();
        EXPECT_EQ(local->MarginProperty().Get(), c.margin);
        EXPECT_FLOAT_EQ(b.minX, static_cast<float>(c.margin));
        EXPECT_FLOAT_EQ(b.maxY, c.maxX);
        EXPECT_EQ(b.minRow, static_cast<int32_t>(c.margin));
        EXPECT_EQ(b.maxColumn, c.maxColumn);
        // The extent spans the whole grid, margins included: a 160 cell grid gives 159.99 whatever
        // its playable side.
        EXPECT_FLOAT_EQ(b.extentX, static_cast<float>(c.size.y) - 0.01f);
        EXPECT_FLOAT_EQ(b.inverseExtentY, 1.0f / (static_cast<float>(c.size.y) - 0.01f));
        EXPECT_EQ(b.sideX, c.size.y);
        EXPECT_EQ(local->GetSide(), c.size.y);
    }
    // The map still has the last size, 3 in 6: cells 1 to 3 are playable, column 0 is the near
    // margin and row 4 the first of the two far rows.
    EXPECT_TRUE(local->IsPlayable(1, 3));
    EXPECT_FALSE(local->IsPlayable(0, 3));
    EXPECT_FALSE(local->IsPlayable(1, 4));
}

TEST_F(WorldTest, NodeFileSetsTheMapAndItsClimate)
{
    auto* local = dynamic_cast<CEntityLocal*>(Make(u"Entity:Local", u"Tarvion/Entity/Local/Entity"));
    CXmlElement element;
    // The values arrive as attribute text, as from a node file, so this covers parsing as well as
    // what the setters derive from the values.
    for (const auto& [name, value] : {std::pair{u"Size", u"128,160"},
                                      {u"HeightRange", u"10040,10064,24"},
                                      {u"SeaLevel", u"10000"},
                                      {u"Humidity", u"0.5"},
                                      {u"HumidityRange", u"0.55,0.45"},
                                      {u"TemperatureRange", u"14,12"},
                                      {u"Precipitation", u"0.25"},
                                      {u"PrecipitationCover", u"0.5,0.125"}})
        element.AddAttribute(name, value);
    ASSERT_TRUE(local->LoadProperties(&element));
    EXPECT_EQ(local->GetSide(), 160u);
    // Loading has to update the bounds as a direct Set does: (160 - 128) / 2 = 16.
    EXPECT_EQ(local->GetMapBounds().minColumn, 16);
    EXPECT_FLOAT_EQ(local->GetHighestHeight(), 10064.0f);
    EXPECT_FLOAT_EQ(local->GetSeaLevel(), 10000.0f);
    // The climate attributes stand on the map's own element, yet they are read back here from its
    // weather component.
    CComponentWeatherLocal& weather = local->GetWeather();
    EXPECT_FLOAT_EQ(weather.HumidityProperty().Get(), 0.5f);
    EXPECT_FLOAT_EQ(weather.HumidityRangeProperty().Get().y, 0.45f);
    EXPECT_FLOAT_EQ(weather.GetTemperatureRange().x, 14.0f);
    EXPECT_FLOAT_EQ(weather.PrecipitationProperty().Get(), 0.25f);
    EXPECT_FLOAT_EQ(weather.PrecipitationCoverProperty().Get().y, 0.125f);
}

TEST_F(WorldTest, SizeBeyondTheGridIsRefused)
{
    auto* local = dynamic_cast<CEntityLocal*>(Make(u"Entity:Local", u"Tarvion/Entity/Local/Entity"));
    local->SizeProperty().Set(U32X2{128, 160});
    // The first size has a playable square wider than its grid, the second a grid one cell over
    // the limit.
    for (const U32X2 size : {U32X2{200, 160}, U32X2{128, kMaxMapSide + 1}})
    {
        local->SizeProperty().Set(size);
        EXPECT_EQ(TakeLog(u"refused"), 1u);
        // A refusal puts the property itself back, not just the values derived from it. Otherwise
        // Size would disagree with the side and margin that the rest of the map works by.
        EXPECT_EQ(local->SizeProperty().Get().y, 160u);
        EXPECT_EQ(local->GetSide(), 160u);
        EXPECT_EQ(local->MarginProperty().Get(), 16u);
    }
}

TEST_F(WorldTest, HeightsWaterAndDepthFollowTheGrids)
{
    CEntityLocal* local = MakeLocal(2, 4, kTerrain, kWater, kRange);
    // Cells are addressed as (column, row) and stored row by row, so (2, 0) is the third value,
    // 1.0, giving 9990 + 1.0 x 40 = 10030 m. Cell (1, 1) is value 1 + 1 x 4 = 5, which is 0.25 and
    // gives 10000 m.
    EXPECT_FLOAT_EQ(local->GetCellHeight(2, 0), 10030.0f);
    EXPECT_FLOAT_EQ(local->GetCellHeight(1, 1), 10000.0f);
    EXPECT_FLOAT_EQ(local->GetCellHeight(2, 2), 9990.0f);
    EXPECT_FLOAT_EQ(local->GetCellWaterHeight(1, 1), 10010.0f);
    // Below the water, at its surface and dry.
    EXPECT_FLOAT_EQ(local->GetWaterDepth(2, 2), 20.0f);
    // Depth is signed. This cell's ground is at 10010 m and its stored water at 9990 m, so it
    // reads -20; callers tell dry ground by the sign and must not expect 0.
    EXPECT_FLOAT_EQ(local->GetWaterDepth(0, 1), 0.0f + (9990.0f - 10010.0f));
    EXPECT_LT(local->GetWaterDepth(3, 3), 0.0f);
    // Cell centres sample their own value; between them the sample is bilinear.
    EXPECT_FLOAT_EQ(local->SampleHeight(1.5f, 1.5f), 10000.0f);
    // Centres lie at half positions, so x = 2.0 is midway between columns 1 and 2 while y = 2.5 is
    // exactly on row 2. Only cells (1, 2) and (2, 2) contribute, giving 9995 m.
    EXPECT_FLOAT_EQ(local->SampleHeight(2.0f, 2.5f), (10000.0f + 9990.0f) * 0.5f);
    // The corner shared by four cells, all with water at 0.5, so the blend is that same surface.
    EXPECT_FLOAT_EQ(local->SampleWaterHeight(2.0f, 2.0f), 10010.0f);
    // Off the grid the edge cells answer; nothing is read outside it.
    EXPECT_FLOAT_EQ(local->GetCellHeight(-5, 0), local->GetCellHeight(0, 0));
    EXPECT_FLOAT_EQ(local->GetCellHeight(2, 99), local->GetCellHeight(2, 3));
    // Each axis is clamped on its own: x goes to column 0 and y to row 3, the corner cell at 0.75,
    // or 10020 m.
    EXPECT_FLOAT_EQ(local->SampleHeight(-3.0f, 1e9f), local->GetCellHeight(0, 3));
    EXPECT_FLOAT_EQ(GetWaterDepthAt(*local, 2.5f, 2.5f), 20.0f);
    EXPECT_FLOAT_EQ(local->GetLowestHeight(), 9990.0f);
    EXPECT_FLOAT_EQ(local->GetHighestHeight(), 10030.0f);
}

TEST_F(WorldTest, WaterExactlyAtTheGroundHasNoDepth)
{
    // The same grid serves as ground and water, and the comparison is exact. Both heights must
    // therefore go through the same arithmetic, or rounding near 10000 m would leave a thin film
    // of water or a tiny negative depth.
    CEntityLocal* local = MakeLocal(2, 4, kTerrain, kTerrain, kRange);
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
            EXPECT_EQ(local->GetWaterDepth(column, row), 0.0f);
}

TEST_F(WorldTest, WithoutHeightGridsTheMapIsFlatAtItsLowestGround)
{
    auto* local = dynamic_cast<CEntityLocal*>(Make(u"Entity:Local", u"Tarvion/Entity/Local/Entity"));
    local->SizeProperty().Set(U32X2{2, 4});
    local->HeightRangeProperty().Set(kRange);
    // With no grid to read, the normalised height counts as 0, which the range turns into its
    // lower end.
    EXPECT_FLOAT_EQ(local->GetCellHeight(1, 1), 9990.0f);
    EXPECT_FLOAT_EQ(local->SampleWaterHeight(1.0f, 1.0f), 9990.0f);
    // The slope pass has to work without a terrain grid too; equal heights give no step anywhere.
    local->ComputeSlopeGrid();
    EXPECT_EQ(local->GetSlope(1, 1), 0.0f);
}

TEST_F(WorldTest, HeightRangeSpanFollowsItsEnds)
{
    auto* local = dynamic_cast<CEntityLocal*>(Make(u"Entity:Local", u"Tarvion/Entity/Local/Entity"));
    local->CreateScaleProperty().Set(2);
    // The third value is wrong on purpose. The span is derived from the ends, 140 - 100 = 40, and
    // the 7 is discarded.
    local->HeightRangeProperty().Set(F32X3{100.0f, 140.0f, 7.0f});
    EXPECT_FLOAT_EQ(local->HeightRangeProperty().Get().z, 40.0f);
    // Visual heights are metres divided by the create scale: 40 / 2 = 20.
    EXPECT_FLOAT_EQ(local->VisualHeightRangeProperty().Get(), 20.0f);
    local->SeaLevelProperty().Set(110.0f);
    // (110 - 100) / 40 = 0.25 of the way up the range. The visual level below is (110 - 100) / 2 =
    // 5, measured from the lowest ground and not from zero.
    EXPECT_FLOAT_EQ(local->NormalizedSeaLevelProperty().Get(), 0.25f);
    EXPECT_FLOAT_EQ(local->VisualSeaLevelProperty().Get().y, 5.0f);
    // A flat map has no span to normalise the sea level by.
    local->HeightRangeProperty().Set(F32X3{100.0f, 100.0f, 0.0f});
    // Sea level and lowest ground are now equal, so an unguarded division would be 0 / 0. The
    // result would be NaN, which fails the comparison with 0.
    local->SeaLevelProperty().Set(100.0f);
    EXPECT_EQ(local->NormalizedSeaLevelProperty().Get(), 0.0f);
}

TEST_F(WorldTest, SlopeIsTheSteepestStepToANeighbour)
{
    CEntityLocal* local = MakeLocal(2, 4, kTerrain, kWater, kRange);
    // The grid is filled by this call, not when the heights are set. A slope is the height step in
    // metres to a neighbour, with diagonal steps scaled by 1 / sqrt(2) for their longer distance;
    // it is not divided by the cell's width in metres.
    local->ComputeSlopeGrid();
    ASSERT_EQ(local->GetSlopeGrid().size(), 16u);
    // Cell (1, 1) at 10000: its side neighbours differ by at most 10 m (up to (1, 0) at 10020 is
    // 20), its diagonals by at most 30 x 0.70710677 (up to (2, 0)).
    EXPECT_FLOAT_EQ(local->GetSlope(1, 1), std::max(20.0f, 30.0f * 0.70710677f));
    // Cell (2, 2), the bottom of the hollow: 40 m up to (3, 3) diagonally, at most 20 m to a side.
    EXPECT_FLOAT_EQ(local->GetSlope(2, 2), 40.0f * 0.70710677f);
    // Border cells keep 0; off the grid reads 0.
    EXPECT_EQ(local->GetSlope(0, 0), 0.0f);
    // Column 3 is the last one, so this cell lacks its neighbours on the right and is left at 0
    // although the ground around it is uneven.
    EXPECT_EQ(local->GetSlope(3, 1), 0.0f);
    EXPECT_EQ(local->GetSlope(-1, 1), 0.0f);
}

TEST_F(WorldTest, RenderFrameRoundTripsAndStandsOnTheDrawnGround)
{
    // The drawn heightmap samples its texture once the device holds it.
    if (!StartTestDevice())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    CEntityLocal* local = MakeLocal(2, 4, kTerrain, kWater, kRange);
    // The map puts its shapes into its render frame.
    CShapeHeightmap* terrain = local->GetTerrainShape();
    // The shapes are sized by the map, not by this test: one render unit per cell across, and 40 m
    // / 2 m per cell = 20 units high.
    ASSERT_NE(terrain, nullptr);
    EXPECT_FLOAT_EQ(terrain->SizeProperty().Get().x, 4.0f);
    EXPECT_FLOAT_EQ(terrain->SizeProperty().Get().y, 4.0f);
    EXPECT_FLOAT_EQ(terrain->HeightProperty().Get(), 20.0f);
    EXPECT_FLOAT_EQ(local->GetWaterShape()->HeightProperty().Get(), 20.0f);

    const CMapPosition p{1.25f, 2.75f, 10012.0f};
    // The axes change places: map y becomes render x, map x becomes render z, and height becomes
    // render y. The height counts from the lowest ground in cells of 2 m, so 10012 m gives (10012
    // - 9990) / 2 = 11.
    const F32X3 r = local->PositionToRender(p);
    EXPECT_FLOAT_EQ(r.x, 2.75f);
    EXPECT_FLOAT_EQ(r.y, 11.0f);
    EXPECT_FLOAT_EQ(r.z, 1.25f);
    EXPECT_FLOAT_EQ(local->HeightToRender(10012.0f), 11.0f);
    const CMapPosition back = local->RenderToPosition(r);
    EXPECT_FLOAT_EQ(back.x, p.x);
    EXPECT_FLOAT_EQ(back.y, p.y);
    EXPECT_FLOAT_EQ(back.height, p.height);

    F32X4X4 m{};
    // An identity rotation with the translation in elements 12 to 14. The placement must undo the
    // axis swap and the height scale, and no rotation must read as angle 0.
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    m.m[12] = r.x;
    m.m[13] = r.y;
    m.m[14] = r.z;
    const CMapPlacement placed = local->MatrixToPlacement(m);
    EXPECT_FLOAT_EQ(placed.x, p.x);
    EXPECT_FLOAT_EQ(placed.y, p.y);
    EXPECT_FLOAT_EQ(placed.height, p.height);
    EXPECT_FLOAT_EQ(placed.angle, 0.0f);
    // The same pose as a translation and a quaternion with w last, so both routes must agree on
    // the place.
    const CMapPlacement fromTx = local->TxToPlacement(r, F32X4{0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_FLOAT_EQ(fromTx.x, p.x);
    EXPECT_FLOAT_EQ(fromTx.height, p.height);

    // Whatever stands at a map position's sampled height stands on the drawn heightmap there (to
    // the rounding of heights in metres on the 10,000 m datum).
    for (const F32X2 at : {F32X2{0.5f, 0.5f}, F32X2{1.3f, 2.9f}, F32X2{2.0f, 2.0f}, F32X2{3.4f, 0.7f}})
    {
        // The shape is sampled with render z first and then render x, which is map x and then map
        // y again. Passing them in render order would read the transposed cell.
        const F32X3 ground = local->PositionToRender({at.x, at.y, local->SampleHeight(at.x, at.y)});
        // Near 10000 a float moves in steps of about 0.001 m, so the two heights cannot be
        // expected to match more closely than this.
        EXPECT_NEAR(ground.y, terrain->SampleHeight(ground.z, ground.x), 1e-3f) << at.x << ", " << at.y;
    }
    // The whole grid side counts, not the playable 2 cells: 4 cells x 2 m = 0.008 km.
    EXPECT_FLOAT_EQ(local->GetExtentKm(), 2.0f * 4.0f * 0.001f);
}

TEST_F(WorldTest, OccupancyLayersCoverTheGridAndStartFree)
{
    CEntityLocal* local = MakeLocal(2, 4, kTerrain, kWater, kRange);
    // Before the create message there are no layers yet, and a query must answer free instead of
    // reading an empty vector.
    EXPECT_EQ(local->GetOccupant(kOccupancyObjects, 1, 1), kFreeCell);
    local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    for (uint32_t layer = 0; layer < kOccupancyLayerCount; ++layer)
    {
        ASSERT_EQ(local->GetOccupancyLayer(layer).size(), 16u);
        EXPECT_EQ(local->GetOccupancyLayer(layer)[5], kFreeCell);
    }
    // Layers are indexed column + row x side, here 1 + 2 x 4 = 9. The lookup at (2, 1) below stays
    // free, which would fail if column and row were swapped.
    local->GetOccupancyLayer(kOccupancyAreas)[1 + 2 * 4] = 0x00070003;
    EXPECT_EQ(local->GetOccupant(kOccupancyAreas, 1, 2), 0x00070003u);
    EXPECT_EQ(local->GetOccupant(kOccupancyAreas, 2, 1), kFreeCell);
    // Column 4 is off the grid. Without a range check, index 4 + 0 x 4 would quietly answer for
    // cell (0, 1).
    EXPECT_EQ(local->GetOccupant(kOccupancyAreas, 4, 0), kFreeCell);
    // The layer count is one past the last layer, and an unknown layer also reads as free.
    EXPECT_EQ(local->GetOccupant(kOccupancyLayerCount, 1, 2), kFreeCell);
    // Clearing releases the layers' storage and does not just reset the cells, so references to a
    // layer's cells must not be kept across this message.
    local->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    EXPECT_TRUE(local->GetOccupancyLayer(kOccupancyAreas).empty());
    EXPECT_EQ(local->GetOccupant(kOccupancyAreas, 1, 2), kFreeCell);
}

TEST_F(WorldTest, ReadyFlagFollowsCreationAndCompletion)
{
    CEntityLocal* local = MakeLocal(2, 4, kTerrain, kWater, kRange);
    local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    EXPECT_FALSE(local->IsMapReady());
    // The completion message also computes the slopes: nothing else in this test asks for them,
    // yet the check below finds them filled.
    local->OnEvent(kGameMessageLocalMapCreated, nullptr, kNoInstanceHandle);
    EXPECT_TRUE(local->IsMapReady());
    EXPECT_GT(local->GetSlope(1, 1), 0.0f);
    // Play input takes the ready flag back, so code that depends on the map must ask again and not
    // remember an earlier answer.
    local->OnEvent(kGameMessagePlayInput, nullptr, kNoInstanceHandle);
    EXPECT_FALSE(local->IsMapReady());
}

TEST_F(WorldTest, SavedMapReadsBackByteForByte)
{
    CEntityLocal* local = MakeLocal(2, 4, kTerrain, kWater, kRange);
    local->SeaLevelProperty().Set(10000.0f);
    local->GlobalLocationProperty().Set(F32X2{7.5f, 51.25f});
    local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    local->OnEvent(kGameMessageLocalMapCreated, nullptr, kNoInstanceHandle);
    // Index 6 is cell (2, 1) and index 9 is cell (1, 2) on the 4 cell side; the lookups after the
    // load use those coordinates.
    local->GetOccupancyLayer(kOccupancyObjects)[6] = 0x00120004;
    local->GetOccupancyLayer(kOccupancySpots)[9] = 0x00130000;
    local->GetMaskTread().SetCell(1, 1, 0.25f, 0.0f, 1.0f);
    local->GetMaskPlow().SetCell(2, 2, 1.0f, 0.0f, 1.0f);
    local->GetWeather().HumidityRangeProperty().Set(F32X2{0.6f, 0.4f});
    local->GetWeather().PrecipitationCoverProperty().Set(F32X2{0.25f, 0.0f});

    const std::vector<uint8_t> saved = Save(*local);
    // What the load must bring back, changed meanwhile.
    local->HeightRangeProperty().Set(F32X3{0.0f, 1.0f, 1.0f});
    // Without these changes a load that skipped a field would still pass, because the map would
    // simply have kept the saved value.
    local->GlobalLocationProperty().Set(F32X2{0.0f, 0.0f});
    local->GetMaskTread().SetCell(1, 1, 1.0f, 0.0f, 1.0f);
    local->GetWeather().HumidityRangeProperty().Set(F32X2{0.0f, 0.0f});
    local->SetMapReady(false);
    ASSERT_TRUE(Load(*local, saved));
    EXPECT_TRUE(local->IsMapReady());
    EXPECT_EQ(local->GetOccupant(kOccupancyObjects, 2, 1), 0x00120004u);
    EXPECT_EQ(local->GetOccupant(kOccupancySpots, 1, 2), 0x00130000u);
    EXPECT_FLOAT_EQ(local->HeightRangeProperty().Get().y, 10030.0f);
    EXPECT_FLOAT_EQ(local->GlobalLocationProperty().Get().y, 51.25f);
    EXPECT_FLOAT_EQ(local->GetMaskTread().GetCell(1, 1), 0.25f);
    EXPECT_FLOAT_EQ(local->GetWeather().HumidityRangeProperty().Get().x, 0.6f);
    // Saving again compares the whole record, so it also covers saved fields that have no check of
    // their own above.
    EXPECT_EQ(Save(*local), saved);
}

TEST_F(WorldTest, DamagedMapRecordFailsTheLoadCleanly)
{
    CEntityLocal* local = MakeLocal(2, 4, kTerrain, kWater, kRange);
    local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const std::vector<uint8_t> saved = Save(*local);

    // Cut short anywhere.
    for (const size_t length : {size_t{3}, size_t{20}, saved.size() / 2, saved.size() - 1})
    {
        // The record opens with the 8 byte map size, so 3 bytes end inside it and 20 end soon
        // after it. The longest cut lacks just the final byte, which must be noticed as well.
        const std::vector<uint8_t> cut(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(Load(*local, cut)) << length;
    }
    EXPECT_GE(TakeLog(u"Loading saved game"), 1u);
    // A grid larger than any map, and a playable square larger than its grid (the log holds a
    // repeated line once).
    for (const U32X2 size : {U32X2{4, 0x10000}, U32X2{8, 4}, U32X2{4, 0x10000}})
    {
        // Each pass starts from an intact record and overwrites only the leading size, so nothing
        // but the size can be the reason for the failure.
        std::vector<uint8_t> hostile = saved;
        std::memcpy(hostile.data(), &size, sizeof(size));
        EXPECT_FALSE(Load(*local, hostile));
        // Exactly one of the two messages may appear. A side of 0x10000 is out of range, while 8
        // in 4 is within range but has a playable square larger than its grid.
        EXPECT_EQ(TakeLog(u"map size out of range") + TakeLog(u"larger than its grid"), 1u);
        // The bad size must be turned down before it reaches the map, which keeps its side of 4.
        EXPECT_EQ(local->GetSide(), 4u);
    }
}

TEST_F(WorldTest, RegionMapAnswersItsHeightmapAndTheSeaLevel)
{
    CTexture2* image = MakeGrid(u"Tarvion/Entity/Region/Terrain/Image", 4, kTerrain);
    auto* shape =
        dynamic_cast<CShapeHeightmap*>(Make(u"Shape:Heightmap", u"Tarvion/Entity/Region/Terrain/Shape/Heightmap"));
    shape->TextureProperty().SetNode(image->GetHandle());
    shape->SizeProperty().Set(F32X2{4.0f, 4.0f});
    shape->HeightProperty().Set(2.0f);
    auto* region = dynamic_cast<CEntityRegion*>(Make(u"Entity:Region", u"Tarvion/Entity/Region/Entity"));
    region->SizeProperty().Set(U32X2{2, 4});
    // The shape was never handed to the region, so the region has to find it by itself.
    EXPECT_EQ(region->GetTerrainShape(), shape);
    // Region heights are the stored values times the shape's height: 1.0 x 2 = 2 here and 0.25 x 2
    // = 0.5 at (1, 1). There is no lowest ground to add as on a local map.
    EXPECT_FLOAT_EQ(region->GetCellHeight(2, 0), 2.0f);
    EXPECT_FLOAT_EQ(region->GetCellHeight(1, 1), 0.5f);
    // Without a planet the sea stands at today's level on the kilometre datum.
    EXPECT_FLOAT_EQ(region->GetCellWaterHeight(1, 1), 10.0f);
    // Depth is sea level minus ground, 10 - 0.5 = 9.5, from the same free function that serves
    // local maps.
    EXPECT_FLOAT_EQ(GetWaterDepthAt(*region, 1.5f, 1.5f), 9.5f);
    // The axes swap as on the local map, but here the plan position is halved, 6 to 3 and 2 to 1,
    // while the height of 1.5 passes through unscaled.
    const F32X3 r = region->PositionToRender({2.0f, 6.0f, 1.5f});
    EXPECT_FLOAT_EQ(r.x, 3.0f);
    EXPECT_FLOAT_EQ(r.y, 1.5f);
    EXPECT_FLOAT_EQ(r.z, 1.0f);
    EXPECT_FLOAT_EQ(region->GetExtentKm(), 4.0f);
    // A region needs no creation messages before it counts as ready.
    EXPECT_TRUE(region->IsMapReady());
}

TEST_F(WorldTest, DaylightFollowsTheSunAboveTheHorizon)
{
    auto* local = dynamic_cast<CEntityLocal*>(Make(u"Entity:Local", u"Tarvion/Entity/Local/Entity"));
    // The sun's node does not exist yet, and its absence reads as night instead of failing.
    EXPECT_EQ(local->GetDaylight(), 0.0f);
    CNode* horizon = Make(u"F32", u"Tarvion/Environment/Light/Sun/HorizonValue");
    auto* value = static_cast<CPropertyF32*>(horizon->FindProperty(CName(u"Value")).As<CProperty>());
    ASSERT_NE(value, nullptr);
    // Daylight rises linearly from 0.4 to 0.9 and is clamped outside: 0.65 gives (0.65 - 0.4) /
    // 0.5 = 0.5, and 2.0 stays at 1. The map is asked again after each change, so it must not hold
    // on to an earlier value.
    for (const auto& [sun, daylight] : {std::pair{0.2f, 0.0f}, {0.4f, 0.0f}, {0.65f, 0.5f}, {0.9f, 1.0f}, {2.0f, 1.0f}})
    {
        value->Set(sun);
        EXPECT_FLOAT_EQ(local->GetDaylight(), daylight) << sun;
    }
}

TEST_F(WorldTest, LocalCellsAndPlacesConvertBothWaysAndReachTheRegion)
{
    auto* global = dynamic_cast<CEntityGlobal*>(Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
    auto* region = dynamic_cast<CEntityRegion*>(Make(u"Entity:Region", u"Tarvion/Entity/Region/Entity"));
    region->GlobalLocationProperty().Set(F32X2{15.0f, 40.0f});
    CEntityLocal* local = MakeLocal(2, 4, kTerrain, kWater, kRange);
    // Only the size grows here; the height grids stay 4 x 4, which is enough because this test
    // asks about places and never about heights.
    local->SizeProperty().Set(U32X2{2048, 4096});
    local->GlobalLocationProperty().Set(F32X2{15.5f, 40.25f});
    // 4096 cells of 2 m: an 8.192 km square around the place.
    const F32X4 area = local->GlobalAreaProperty().Get();
    // The components y and w are the area's south and north edges in degrees, so their difference
    // is the 8.192 km side turned into latitude.
    EXPECT_NEAR(area.w - area.y, 8.192f * global->LatitudeDegreesPerKm(), 1e-5f);
    const F32X2 centre = local->GeoToCell(15.5f, 40.25f);
    EXPECT_NEAR(centre.x, 2048.0f, 0.5f);
    EXPECT_NEAR(centre.y, 2048.0f, 0.5f);
    for (const F32X2 cell : {F32X2{0.0f, 0.0f}, F32X2{1000.5f, 3000.25f}, F32X2{4095.0f, 17.0f}})
    {
        // Half a cell of tolerance covers the degrees being floats: near latitude 40 they step by
        // about 0.000004 degrees, some 0.4 m, or a fifth of a 2 m cell.
        const F32X2 place = local->CellToGeo(cell.x, cell.y);
        const F32X2 back = local->GeoToCell(place.x, place.y);
        EXPECT_NEAR(back.x, cell.x, 0.5f) << cell.x;
        EXPECT_NEAR(back.y, cell.y, 0.5f) << cell.y;
    }
    // Not clamped: a place beyond the map lies beyond the grid.
    EXPECT_GT(local->GeoToCell(17.0f, 40.25f).x, 4096.0f);
    // On the region, the local centre is the local place, and a local step of 500 cells is a km.
    const F32X2 onRegion = local->CellToRegion(2048.0f, 2048.0f);
    const F32X2 expected = region->GeoToCell(15.5f, 40.25f);
    EXPECT_FLOAT_EQ(onRegion.x, expected.x);
    EXPECT_FLOAT_EQ(onRegion.y, expected.y);
    // 500 cells x 2 m is 1 km, one region cell. Rounding to float degrees on the way could be off
    // by about 0.0004 of a region cell, more than this comparison allows.
    EXPECT_FLOAT_EQ(local->CellToRegion(2548.0f, 2048.0f).x - onRegion.x, 1.0f);
}

TEST_F(WorldTest, CreateScaleZeroReadsAsOneMetre)
{
    Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity");
    CEntityLocal* local = MakeLocal(2, 4, kTerrain, kWater, kRange);
    // Zero would otherwise be a divisor in the visual heights and in the conversion from places to
    // cells. It is read as 1 and logged, not refused.
    local->CreateScaleProperty().Set(0);
    EXPECT_EQ(TakeLog(u"CreateScale 0 read as 1"), 1u);
    // The range is set after the scale, so the visual values below are derived with the scale of
    // 1: 50 / 1 = 50 and (10000 - 9980) / 1 = 20.
    local->HeightRangeProperty().Set(F32X3{9980.0f, 10030.0f, 50.0f});
    local->SeaLevelProperty().Set(10000.0f);
    EXPECT_FLOAT_EQ(local->GetExtentKm(), 0.004f);
    EXPECT_FLOAT_EQ(local->VisualHeightRangeProperty().Get(), 50.0f);
    EXPECT_FLOAT_EQ(local->VisualSeaLevelProperty().Get().y, 20.0f);
    local->GlobalLocationProperty().Set(F32X2{15.0f, 40.0f});
    // The map's own location is its centre, which on a side of 4 is cell position 2.
    const F32X2 cell = local->GeoToCell(15.0f, 40.0f);
    EXPECT_TRUE(std::isfinite(cell.x) && std::isfinite(cell.y));
    // Cells of a metre on a 4 m map: a few hundredths of a cell is the floats' limit at 15 degrees.
    EXPECT_NEAR(cell.x, 2.0f, 0.1f);
}
