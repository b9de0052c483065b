// The debug tools: god mode read from its switch, the overlay's band of the frame, its radius marks
// kept inside the texture, and "Block" painted over a real local map and read back from the GPU.
#include "game/play/DebugTools.h"

#include "engine/core/Frame.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Spiral.h"
#include "tests/game/sim/location/LocationTestSupport.h"
#include "tests/support/GlHarness.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

TEST(DebugOverlayBand, OneBandOf128RowsAFrameAndNoneBelow128)
{
    const struct
    {
        uint32_t side, frame;
        bool band;
        uint32_t row;
    } cases[] = {
        {0, 0, false, 0},    {127, 5, false, 0},  {128, 0, true, 0},   {128, 7, true, 0},    {200, 3, true, 0},
        {512, 0, true, 0},   {512, 1, true, 128}, {512, 3, true, 384}, {512, 5, true, 128},
        {4096, 33, true, 128}, {4096, UINT32_MAX, true, 31 * 128},
    };
    for (const auto& c : cases)
    {
        uint32_t row = 12345;
        EXPECT_EQ(GetOverlayBandRow(c.side, c.frame, row), c.band) << c.side << " frame " << c.frame;
        if (c.band)
            EXPECT_EQ(row, c.row) << c.side << " frame " << c.frame;
    }
}

TEST(DebugOverlayMarks, MarksPastTheRightAndBottomEdgesAreLeftOutAndNegativeOnesClampToTheFirstRowOrColumn)
{
    constexpr uint32_t side = 128;
    constexpr uint32_t guard = 4096;
    constexpr uint32_t kGuard = 0xDEADBEEF;
    std::vector<uint32_t> pixels(side * side + guard, kGuard);
    std::fill(pixels.begin(), pixels.begin() + side * side, kOverlayClear);

    // A wide instance in the bottom right corner: nothing may land past the texture.
    PaintOverlayRadiusMarks(pixels.data(), side, 126, 127, 6.0f);
    for (uint32_t i = side * side; i < pixels.size(); ++i)
        ASSERT_EQ(pixels[i], kGuard) << "written past the texture at " << i - side * side;
    EXPECT_EQ(pixels[127 * side + 126], kOverlayRadius);
    // Columns left of the instance are on the texture; the right edge cut the square, it did not
    // wrap onto the next row.
    EXPECT_EQ(pixels[127 * side + 121], kOverlayRadius);
    EXPECT_EQ(pixels[0 * side + 0], kOverlayClear);

    // Off the top left: the offsets land on row 0 and column 0.
    PaintOverlayRadiusMarks(pixels.data(), side, -10, -10, 0.5f);
    EXPECT_EQ(pixels[0], kOverlayRadius);
    EXPECT_EQ(pixels[1], kOverlayClear);
    // Wild radii from node data stay bounded.
    PaintOverlayRadiusMarks(pixels.data(), side, 64, 64, std::numeric_limits<float>::infinity());
    PaintOverlayRadiusMarks(pixels.data(), side, 64, 64, std::nanf(""));
    PaintOverlayRadiusMarks(pixels.data(), side, 64, 64, 1.0e30f);
    for (uint32_t i = side * side; i < pixels.size(); ++i)
        ASSERT_EQ(pixels[i], kGuard);
}

TEST(DebugOverlayBlock, TheBandIsPaintedInsideTheBoundsOnly)
{
    // A 256 map with a 192 texture: the band may not go past either.
    constexpr uint32_t layerSide = 256;
    constexpr uint32_t side = 192;
    std::vector<uint32_t> walkers(layerSide * layerSide, kFreeCell);
    std::vector<uint8_t> reach(layerSide * layerSide, 0);
    for (uint32_t row = 0; row < layerSide; ++row)
        for (uint32_t col = 0; col < 100; ++col)
            reach[row * layerSide + col] = 1;
    walkers[130 * layerSide + 10] = 7;
    walkers[130 * layerSide + 11] = 9;
    walkers[130 * layerSide + 150] = 9;
    COverlayBlockSource source;
    source.walkers = walkers.data();
    source.layerSide = layerSide;
    source.selected = 7;
    source.minColumn = 4;
    source.minRow = 4;
    source.maxColumn = 251;
    source.maxRow = 251;
    source.reachMask = reach.data();
    constexpr uint32_t kUnpainted = 0x12345678;
    std::vector<uint32_t> pixels(side * side, kUnpainted);
    // Frame 1 of a 192 texture still paints band 0 (one band fits).
    uint32_t first = 0;
    ASSERT_TRUE(GetOverlayBandRow(side, 1, first));
    ASSERT_EQ(first, 0u);
    PaintOverlayBlockBand(pixels.data(), side, 128, source, 1);
    EXPECT_EQ(pixels[130 * side + 10], kOverlayOwn);
    EXPECT_EQ(pixels[130 * side + 11], kOverlayReachableHeld);
    EXPECT_EQ(pixels[130 * side + 12], kOverlayClear);
    EXPECT_EQ(pixels[130 * side + 150], kOverlayUnreachable);
    EXPECT_EQ(pixels[130 * side + 3], kUnpainted);
    EXPECT_EQ(pixels[127 * side + 50], kUnpainted);
    EXPECT_EQ(pixels[191 * side + 191], kOverlayUnreachable);

    // Every thread count paints the same band.
    std::vector<uint32_t> spread(side * side, kUnpainted);
    PaintOverlayBlockBand(spread.data(), side, 128, source, 0);
    EXPECT_EQ(spread, pixels);
}

namespace
{
/// Makes its owner's instances mobile occupants of the walkers' layer.
class COverlayActor : public CComponent
{
public:
    COverlayActor() : CComponent(u"Component:Actor", kComponentKindActor) {}
};

/// A walker whose map has two regions: the left half of the grid and the right half.
class COverlayWalk : public CComponentLocationMove
{
public:
    bool HasRegionGrid() const override { return true; }
    uint32_t GetCellRegion(uint32_t col, uint32_t) const override { return col < 256 ? 1 : 2; }
};
using COverlayWalker = TLocatedEntity<COverlayWalk>;

uint32_t g_Selected = kNoInstanceHandle;

class DebugToolsTest : public LocationTest
{
protected:
    static constexpr uint32_t kMapSide = 512;

    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<COverlayWalker>, true);
        RegisterNodeType(
            u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, true);
        Map()->SizeProperty().Set(U32X2{448, kMapSide});
        Map()->ClearOccupancyLayers();
        Map()->ground.assign(kMapSide * kMapSide, 10.0f);
        Map()->water.assign(kMapSide * kMapSide, 0.0f);
        Map()->ComputeSlopeGrid();
        SetSelectionHook({[](uint32_t handle) { g_Selected = handle; }, []() { return g_Selected; }});
        g_Selected = kNoInstanceHandle;
        ResetDebugNodeLookups();
        ResetDebugOverlay();
        ResetFrameState();
    }

    void TearDown() override
    {
        m_Actor.SetOwner(nullptr);
        SetSelectionHook({});
        ResetDebugOverlay();
        ResetDebugNodeLookups();
        ResetFrameState();
        LocationTest::TearDown();
    }

    void SetOverlay(const char16_t* view)
    {
        CNode* node = FindNodeAtPath(u"/Tarvion/Debug/Property/Overlay").As<CNode>();
        if (node == nullptr)
            node = MakeNode(u"String", u"Tarvion/Debug/Property/Overlay");
        node->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(view);
    }

    CTexture2* MakeTexture(uint32_t side)
    {
        auto* texture = static_cast<CTexture2*>(MakeNode(u"Texture2", u"Tarvion/Entity/Local/UI3D/Overlay/Texture"));
        texture->SizeProperty().Set(U32X2{side, side});
        texture->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
        return texture;
    }

    COverlayActor m_Actor;
};
}

TEST_F(DebugToolsTest, GodModeFollowsItsSwitchWhileTheGameRuns)
{
    EXPECT_FALSE(IsGodModeOn());
    CNode* god = MakeNode(u"Bool", u"Tarvion/Debug/Property/GodMode");
    ASSERT_NE(god, nullptr);
    EXPECT_FALSE(IsGodModeOn());
    god->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(u"true");
    EXPECT_TRUE(IsGodModeOn());
    god->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(u"false");
    EXPECT_FALSE(IsGodModeOn());
}

TEST_F(DebugToolsTest, TheOverlayIsHiddenWithoutAViewASelectionOrAWholeBand)
{
    auto* walkers = MakeEntity<COverlayWalker>(u"Entity:Animal:Wild", u"Deer/Entity");
    const uint16_t deer = walkers->location.SpawnAt(100.5f, 60.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    CTexture2* texture = MakeTexture(kMapSide);

    EXPECT_FALSE(DrawDebugOverlay(texture)); // no switch
    SetOverlay(u"None");
    g_Selected = walkers->location.GetInstanceHandle(deer);
    EXPECT_FALSE(DrawDebugOverlay(texture));
    SetOverlay(u"Custom");
    EXPECT_TRUE(DrawDebugOverlay(texture));
    EXPECT_TRUE(GetDebugOverlayPixels().empty()); // nothing painted
    SetOverlay(u"Sideways");
    EXPECT_FALSE(DrawDebugOverlay(texture));
    SetOverlay(u"Block");
    g_Selected = kNoInstanceHandle;
    EXPECT_FALSE(DrawDebugOverlay(texture));
    g_Selected = walkers->location.GetInstanceHandle(deer);
    // A texture below one band, or not square, holds no band.
    texture->SizeProperty().Set(U32X2{64, 64});
    EXPECT_FALSE(DrawDebugOverlay(texture));
    texture->SizeProperty().Set(U32X2{512, 256});
    EXPECT_FALSE(DrawDebugOverlay(texture));
    EXPECT_FALSE(DrawDebugOverlay(nullptr));
}

TEST_F(DebugToolsTest, BlockShowsTheWalkersCellsReachAndRadiusOnTheGpu)
{
    if (!StartTestDevice())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    auto* walkers = MakeEntity<COverlayWalker>(u"Entity:Animal:Wild", u"Deer/Entity");
    m_Actor.SetOwner(walkers);
    const uint16_t deer = walkers->location.SpawnAt(100.5f, 60.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t other = walkers->location.SpawnAt(120.5f, 200.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(deer, kNoInstanceId);
    ASSERT_NE(other, kNoInstanceId);
    // A cell of the selected walker away from its radius marks.
    ASSERT_TRUE(walkers->location.ClaimCell(deer, 140, 300));
    const uint32_t deerHandle = walkers->location.GetInstanceHandle(deer);
    ASSERT_EQ(Map()->GetOccupant(kOccupancyWalkers, 140, 300), deerHandle);

    CTexture2* texture = MakeTexture(kMapSide);
    ASSERT_TRUE(texture->CreateGpuTexture());
    const uint32_t id = texture->GetDeviceTexture();
    ASSERT_NE(id, 0u);
    std::vector<uint32_t> zero(size_t(kMapSide) * kMapSide, OverlayColor(9, 9, 9, 9));
    UploadTextureLevel(id, 0, 0, zero.data(), kPixelFormatRGBA8);
    SetOverlay(u"Block");
    g_Selected = deerHandle;

    // One band a frame: after the first frame only rows 0 to 127 are new on the device.
    ASSERT_TRUE(DrawDebugOverlay(texture));
    std::vector<uint32_t> back(size_t(kMapSide) * kMapSide);
    ASSERT_EQ(GetTextureLevelByteSize(id, 0, kPixelFormatRGBA8), back.size() * 4);
    ReadTextureLevel(id, 0, back.data(), kPixelFormatRGBA8);
    auto at = [&](uint32_t col, uint32_t row) { return back[size_t(row) * kMapSide + col]; };
    EXPECT_EQ(at(100, 60), kOverlayRadius);
    EXPECT_EQ(at(101, 61), kOverlayBorder);
    EXPECT_EQ(at(200, 100), kOverlayClear);    // free, reachable
    EXPECT_EQ(at(300, 100), kOverlayUnreachable); // the other region
    EXPECT_EQ(at(200, 200), OverlayColor(9, 9, 9, 9));

    for (int frame = 1; frame < 4; ++frame)
    {
        EndFrameCount();
        ASSERT_TRUE(DrawDebugOverlay(texture));
    }
    ReadTextureLevel(id, 0, back.data(), kPixelFormatRGBA8);
    EXPECT_EQ(at(140, 300), kOverlayOwn);
    EXPECT_EQ(at(120, 200), kOverlayReachableHeld);
    EXPECT_EQ(at(300, 400), kOverlayUnreachable);
    EXPECT_EQ(at(200, 400), kOverlayClear);
    // Outside the playable bounds (32 to 479) nothing is painted.
    EXPECT_EQ(at(10, 200), kOverlayClear);
    EXPECT_EQ(at(490, 490), kOverlayClear);
    // The device holds what was painted.
    EXPECT_EQ(std::memcmp(back.data(), GetDebugOverlayPixels().data(), back.size() * 4), 0);
}

TEST_F(DebugToolsTest, PathWithoutARouteOnTheStackShowsAnEmptyBand)
{
    auto* walkers = MakeEntity<COverlayWalker>(u"Entity:Animal:Wild", u"Deer/Entity");
    const uint16_t deer = walkers->location.SpawnAt(100.5f, 60.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    CTexture2* texture = MakeTexture(kMapSide);
    g_Selected = walkers->location.GetInstanceHandle(deer);
    SetOverlay(u"Block");
    ASSERT_TRUE(DrawDebugOverlay(texture));
    const std::vector<uint32_t>& pixels = GetDebugOverlayPixels();
    ASSERT_EQ(pixels.size(), size_t(kMapSide) * kMapSide);
    EXPECT_EQ(pixels[60 * kMapSide + 300], kOverlayUnreachable);

    // Without an actor there is no stack to show: the band stays as it was.
    SetOverlay(u"Path");
    EXPECT_TRUE(DrawDebugOverlay(texture));
    EXPECT_EQ(pixels[60 * kMapSide + 300], kOverlayUnreachable);
    CComponentActor actor;
    actor.SetOwner(walkers);
    EXPECT_TRUE(DrawDebugOverlay(texture));
    EXPECT_EQ(std::count(pixels.begin(), pixels.begin() + 128 * kMapSide, kOverlayClear), 128 * kMapSide);
    actor.SetOwner(nullptr);
}
