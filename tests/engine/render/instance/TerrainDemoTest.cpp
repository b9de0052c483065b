// The terrain demo drawn for real under Xvfb: the engine started over the source tree's data, the
// demo loaded, its patches built around the camera and its window's back buffer read: ground where
// the terrain projects, sky above the horizon; and the patches refine as the camera comes down.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/instance/InstancerTerrain.h"
#include "engine/render/light/Light.h"
#include "engine/render/mesh/MeshPrimitive.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/MaterialFull.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "platform/Thread.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include "tests/support/DemoWindowTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
class TerrainDemoTest : public CDemoWindowTest
{
protected:
    /// Every case draws: without a display there is nothing to look at.
    void SetUp() override
    {
        CDemoWindowTest::SetUp();
        ASSERT_TRUE(m_Started);
        EngineFrame();
        if (!IsRenderDeviceRunning())
            GTEST_SKIP() << "no display";
    }

    /// Three frames, for a change to reach the patches and the lights, then the window drawn.
    std::vector<uint8_t> DrawAfterFrames()
    {
        for (int frame = 0; frame < 3; ++frame)
            EngineFrame();
        return Draw();
    }

    /// Loads the demo as "/Demo", waits for its heights and its window, and stops the camera's swoop.
    bool LoadDemo()
    {
        auto* heightmap = Load(u"../../Data/Demo/Terrain.qor") ? Find<CShapeHeightmap>(u"/Demo/Ground") : nullptr;
        if (heightmap == nullptr)
            return false;
        for (int frame = 0; frame < 2000 && !heightmap->GetReady(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        CNode* swoop = Find<CNode>(u"/Demo/Swoop");
        auto* window = Find<CWindow>(u"/Demo/Window");
        if (!heightmap->GetReady() || swoop == nullptr || window == nullptr)
            return false;
        swoop->SetState(kStateDisabled);
        for (int frame = 0; frame < 200 && window->GetWindowHandle() == nullptr; ++frame)
            EngineFrame();
        return window->GetWindowHandle() != nullptr;
    }
};

float SmallestEdge(CInstancerTerrain& terrain)
{
    float smallest = 1e9f;
    for (uint32_t i : terrain.GetVisibleList(0))
        smallest = std::min(smallest, terrain.GetPositions()[i].w);
    return smallest;
}

/// The share of pixels in the rows [y0, y1) that are close to the colour.
float ShareOf(const std::vector<uint8_t>& pixels, uint32_t width, int y0, int y1, const uint8_t (&rgb)[3])
{
    int near = 0;
    int all = 0;
    for (int y = y0; y < y1; ++y)
        for (uint32_t x = 0; x < width; ++x, ++all)
        {
            const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            if (std::abs(p[0] - rgb[0]) <= 3 && std::abs(p[1] - rgb[1]) <= 3 && std::abs(p[2] - rgb[2]) <= 3)
                ++near;
        }
    return all > 0 ? static_cast<float>(near) / static_cast<float>(all) : 0.0f;
}
} // namespace

TEST_F(TerrainDemoTest, GroundBelowTheHorizonSkyAboveAndPatchesRefineAsTheCameraComesDownXvfb)
{
    CLogCapture log;
    ASSERT_TRUE(Load(u"../../Data/Demo/Terrain.qor"));
    auto* heightmap = Find<CShapeHeightmap>(u"/Demo/Ground");
    ASSERT_NE(heightmap, nullptr);
    for (int frame = 0; frame < 2000 && !heightmap->GetReady(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_TRUE(heightmap->GetReady());
    EXPECT_EQ(heightmap->GridWidth(), 512u);
    EXPECT_EQ(heightmap->GridHeight(), 512u);
    // The camera's swoop is the demo's own; the test holds the camera where it wants it.
    Find<CNode>(u"/Demo/Swoop")->SetState(kStateDisabled);
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    auto* terrain = Find<CInstancerTerrain>(u"/Demo/Patches");
    CWindow* window = Find<CWindow>(u"/Demo/Window");
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(window, nullptr);
    // The window is made on its first update, which a loaded machine's skipped frames can delay.
    for (int frame = 0; frame < 200 && window->GetWindowHandle() == nullptr; ++frame)
        EngineFrame();
    ASSERT_NE(window->GetWindowHandle(), nullptr);

    // High above the hills: the patches are coarse.
    eye->PositionProperty().Set(F32X3{1024, 900, 2000});
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    ASSERT_GT(terrain->InstanceCountProperty().Get(), 0u);
    const float high = SmallestEdge(*terrain);
    EXPECT_EQ(terrain->LODDataProperty().Get(), (std::vector<float>{375, 750, 1500, 3000}));

    window->Render(0);
    std::vector<uint8_t> pixels;
    ReadBackBufferRGBA8(pixels, 320, 240);
    ASSERT_EQ(pixels.size(), 320u * 240u * 4u);
    // The sky's flat colour (0.45, 0.65, 0.95) through the gamma pass fills the top rows; the
    // camera, pitched 20 degrees down over 2048 units of ground, sees ground over the bottom half.
    const uint8_t* top = &pixels[(239u * 320u + 160u) * 4];
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 0, 230, 320, 10,
                            SRgba{top[0] / 255.0f, top[1] / 255.0f, top[2] / 255.0f, 1.0f}, 2))
        << "one sky colour along the top";
    EXPECT_GT(top[2], top[0]) << "the sky is blue";
    EXPECT_GT(ShareOf(pixels, 320, 200, 240, {top[0], top[1], top[2]}), 0.99f);
    EXPECT_LT(ShareOf(pixels, 320, 0, 100, {top[0], top[1], top[2]}), 0.01f) << "ground covers the lower rows";
    // Ground is lit green-brown: more green than blue, and not the sky.
    int groundLike = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 320; ++x)
        {
            const uint8_t* p = &pixels[(static_cast<size_t>(y) * 320 + x) * 4];
            if (p[1] > p[2] && p[1] > 10)
                ++groundLike;
        }
    EXPECT_GT(groundLike, 100 * 320 * 9 / 10);

    // Lower down, with finer patches, the ground is still lit: green over most of the bottom rows.
    eye->PositionProperty().Set(F32X3{1024, 680, 1600});
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    EXPECT_LT(SmallestEdge(*terrain), high);
    window->Render(0);
    ReadBackBufferRGBA8(pixels, 320, 240);
    ASSERT_EQ(pixels.size(), 320u * 240u * 4u);
    groundLike = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 320; ++x)
        {
            const uint8_t* p = &pixels[(static_cast<size_t>(y) * 320 + x) * 4];
            if (p[1] > p[2] && p[1] > 30)
                ++groundLike;
        }
    EXPECT_GT(groundLike, 80 * 320 * 9 / 10);

    // Down near the ground the finest patches appear.
    eye->PositionProperty().Set(F32X3{1024, heightmap->SampleHeight(1100, 1024) + 40, 1100});
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    const float low = SmallestEdge(*terrain);
    EXPECT_LT(low, high);
    EXPECT_FLOAT_EQ(low, 128.0f) << "the finest level: the root edge halved three times";
    log.Pump();
}

// From a low camera every ray that would meet the ground plane inside the terrain's far edge meets
// the ground: the background may show only above that edge's line. Patches of different sizes
// meet along seams where the finer grid's extra vertices must lie exactly on the coarser edge, and
// the two sides must sample the same heights: a crack shows the background through the ground.
// The demo's skirts hide small cracks, so the seams are also checked with skirts of no depth.
TEST_F(TerrainDemoTest, NoBackgroundShowsThroughTheGroundFromLowCamerasWithOrWithoutSkirtsXvfb)
{
    CLogCapture log;
    ASSERT_TRUE(LoadDemo());
    auto* heightmap = Find<CShapeHeightmap>(u"/Demo/Ground");
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    auto* terrain = Find<CInstancerTerrain>(u"/Demo/Patches");
    auto* grid = Find<CMeshPrimitive>(u"/Demo/Grid");
    auto* sky = Find<CRender>(u"/Demo/Sky");
    CWindow* window = Find<CWindow>(u"/Demo/Window");
    ASSERT_TRUE(eye != nullptr && terrain != nullptr && grid != nullptr && sky != nullptr && window != nullptr);
    // Magenta: lit green-brown ground is never more red and blue than green.
    sky->ColorProperty().Set(F32X3{1, 0, 1});
    const F32X3 demoSize = grid->SizeProperty().Get();
    constexpr int kWidth = 320, kHeight = 240;
    const float focal = (kWidth / 2.0f) / std::tan(eye->FovProperty().Get() * 0.5f * 3.14159265f / 180.0f);

    struct SView
    {
        float x, z, aboveGround, pitch;
    };
    // Cameras a little above the hills looking along -z, over patches of every size the demo has.
    const SView views[] = {{1024, 1500, 40, 10}, {900, 1400, 120, 14}, {1150, 1300, 25, 8}, {1024, 1200, 260, 18}};
    for (float skirt : {demoSize.z, 0.0f})
    {
        grid->SizeProperty().Set(F32X3{demoSize.x, demoSize.y, skirt});
        for (const SView& view : views)
        {
            SCOPED_TRACE(testing::Message() << "skirt " << skirt << ", camera at x " << view.x << " z " << view.z);
            const float y = heightmap->SampleHeight(view.z, view.x) + view.aboveGround;
            eye->PositionProperty().Set(F32X3{view.x, y, view.z});
            eye->AngleProperty().Set(F32X3{-view.pitch, 0, 0});
            for (int frame = 0; frame < 3; ++frame)
                EngineFrame();
            ASSERT_GT(terrain->InstanceCountProperty().Get(), 1u);
            window->Render(0);
            std::vector<uint8_t> pixels;
            ReadBackBufferRGBA8(pixels, kWidth, kHeight);
            ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight * 4);
            // The far edge at height 0 (the lowest the ground goes) is this many degrees below level.
            const float dip = std::atan2(y, view.z) * 180.0f / 3.14159265f;
            const float edgeRow = kHeight / 2.0f + focal * std::tan((view.pitch - dip) * 3.14159265f / 180.0f);
            const int below = static_cast<int>(std::floor(edgeRow)) - 2;
            ASSERT_GT(below, kHeight / 4) << "most of the frame lies below the far edge";
            ASSERT_LT(below, kHeight);
            int background = 0, first = -1;
            for (int row = 0; row < below; ++row)
                for (int x = 0; x < kWidth; ++x)
                {
                    const uint8_t* p = &pixels[(static_cast<size_t>(row) * kWidth + x) * 4];
                    if (p[0] > p[1] + 40 && p[2] > p[1] + 40)
                    {
                        if (first < 0)
                            first = row * kWidth + x;
                        ++background;
                    }
                }
            EXPECT_EQ(background, 0) << "first at x " << first % kWidth << " row " << first / kWidth
                                     << " (rows counted from the bottom, edge row " << edgeRow << ")";
            // The sky itself is there above the edge: the colour test sees it.
            const uint8_t* top = &pixels[(static_cast<size_t>(kHeight - 1) * kWidth + kWidth / 2) * 4];
            EXPECT_TRUE(top[0] > top[1] + 40 && top[2] > top[1] + 40);
        }
    }
    log.Pump();
}

// The hills cast shadows: with a low sun much of the ground darkens once the sun's shadow is on,
// and with the sun overhead nothing does (the patches are drawn into the shadow map where they
// are drawn on screen, so the ground does not shadow itself).
TEST_F(TerrainDemoTest, HillsShadowTheGroundUnderALowSunAndNothingUnderAHighOneXvfb)
{
    CLogCapture log;
    ASSERT_TRUE(LoadDemo());
    auto* sun = Find<CTxLight>(u"/Demo/Lights/Sun");
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    CWindow* window = Find<CWindow>(u"/Demo/Window");
    ASSERT_TRUE(sun != nullptr && eye != nullptr && window != nullptr);
    eye->PositionProperty().Set(F32X3{1024, 700, 1900});
    eye->AngleProperty().Set(F32X3{-25, 0, 0});
    constexpr int kWidth = 320, kRows = 110;
    auto frame = [&](float elevation, bool shadow) {
        sun->AngleProperty().Set(F32X3{-elevation, 0, 0});
        sun->ShadowProperty().SetFromString(shadow ? u"true" : u"false");
        return DrawAfterFrames();
    };
    // Ground pixels in the lower rows that the shadow makes clearly darker.
    auto darkened = [&](const std::vector<uint8_t>& lit, const std::vector<uint8_t>& shadowed) {
        int count = 0;
        for (size_t i = 0; i < size_t{kWidth} * kRows * 4 && i + 2 < lit.size() && i + 2 < shadowed.size(); i += 4)
            if (lit[i] + lit[i + 1] + lit[i + 2] - (shadowed[i] + shadowed[i + 1] + shadowed[i + 2]) > 30)
                ++count;
        return count;
    };
    const int all = kWidth * kRows;
    const int low = darkened(frame(8, false), frame(8, true));
    EXPECT_GT(low, all / 10) << "hills shadow the ground behind them";
    const int high = darkened(frame(80, false), frame(80, true));
    EXPECT_LT(high, all / 200) << "no ground shadows itself";
    log.Pump();
}

// A flat material draws without depth writes, as overlays do; it is drawn in back-to-front order
// with the other such objects. The sky, drawn at the far end of the depth range, is the farthest
// of all and so comes first: the flat terrain shows over it, not under it.
TEST_F(TerrainDemoTest, AFlatTerrainShowsInFrontOfTheSkyXvfb)
{
    CLogCapture log;
    ASSERT_TRUE(LoadDemo());
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    auto* drawn = Find<CNode>(u"/Demo/Drawn/Terrain");
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(drawn, nullptr);
    CNode* flat = CreateNode(CName(u"Render:Flat"), CName(u"FlatEarth"), m_Demo).As<CNode>();
    ASSERT_NE(flat, nullptr);
    flat->GetProperty(u"Color").As<CProperty>()->SetFromString(u"0.2,0.8,0.1");
    drawn->GetProperty(u"Render").As<CProperty>()->SetFromString(u"../../FlatEarth");
    eye->PositionProperty().Set(F32X3{1024, 900, 2000});
    const std::vector<uint8_t> pixels = DrawAfterFrames();
    ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight * 4);
    // The sky along the top; the flat colour, one colour, over the lower rows.
    const uint8_t* top = &pixels[(239u * kWidth + 160u) * 4];
    EXPECT_GT(top[2], top[0]) << "the sky is blue";
    const uint8_t* ground = &pixels[(20u * kWidth + 160u) * 4];
    EXPECT_GT(ground[1], ground[2] + 100) << int{ground[0]} << ", " << int{ground[1]} << ", " << int{ground[2]};
    EXPECT_GT(ShareOf(pixels, kWidth, 0, 100, {ground[0], ground[1], ground[2]}), 0.99f);
    log.Pump();
}

// The instancer's Debug colours each patch by its size; the colour reaches the lit shading as a
// vertex colour, so the ground's colours change under it and differ from level to level.
TEST_F(TerrainDemoTest, DebugColoursThePatchesByLevelInTheLitShadingXvfb)
{
    CLogCapture log;
    ASSERT_TRUE(LoadDemo());
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    auto* terrain = Find<CInstancerTerrain>(u"/Demo/Patches");
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(Find<CRenderFull>(u"/Demo/Earth"), nullptr);
    eye->PositionProperty().Set(F32X3{1024, 680, 1600});
    const std::vector<uint8_t> plain = DrawAfterFrames();
    ASSERT_EQ(plain.size(), size_t{kWidth} * kHeight * 4);
    terrain->DebugProperty().SetFromString(u"true");
    const std::vector<uint8_t> debug = DrawAfterFrames();
    ASSERT_EQ(debug.size(), plain.size());
    // Over the lower rows, ground everywhere: most pixels change colour, and some turn redder than
    // green, which the plain green-brown ground never is.
    int changed = 0, redder = 0, plainRedder = 0, all = 0;
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < kWidth; ++x, ++all)
        {
            const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
            int most = 0;
            for (int c = 0; c < 3; ++c)
                most = std::max(most, std::abs(int{debug[at + c]} - int{plain[at + c]}));
            changed += most > 24 ? 1 : 0;
            redder += debug[at] > debug[at + 1] + 10 ? 1 : 0;
            plainRedder += plain[at] > plain[at + 1] + 10 ? 1 : 0;
        }
    EXPECT_GT(changed, all / 2);
    EXPECT_LT(plainRedder, all / 100);
    EXPECT_GT(redder, all / 10);
    log.Pump();
}
