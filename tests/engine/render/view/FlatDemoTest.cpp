// The flat demo drawn for real under Xvfb: the engine started over the source tree's data, the demo
// loaded, its window's back buffer read after the gamma pass.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/view/Layer3d.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include "tests/support/DemoWindowTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace
{
class FlatDemoTest : public CDemoWindowTest
{
};

/// The pixel at (x, y) from the lower left.
const uint8_t* At(const std::vector<uint8_t>& pixels, uint32_t width, int x, int y)
{
    return &pixels[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4];
}
} // namespace

TEST_F(FlatDemoTest, BoxesInDepthOrderAndTheSquareAtTheLowerLeftXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CLogCapture log;
    ASSERT_TRUE(Load(u"../../Data/Demo/Flat.qor"));
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    CWindow* window = Find<CWindow>(u"/Demo/Window");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->GetWindowHandle(), nullptr);
    auto* scene = FindNodeFrom(CName(u"/Demo/Scene"), false, GetRootNode()).As<CLayer3d>();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetObjects().size(), 3u);

    window->Render(0);
    std::vector<uint8_t> pixels;
    ReadBackBufferRGBA8(pixels, 320, 240);
    ASSERT_EQ(pixels.size(), 320u * 240u * 4u);
    // The box centres, from the camera's 60 degrees across 320 pixels: red at x 111, green at 160,
    // blue at 194, all at y 120.
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 109, 118, 4, 4, SRgba{1, 0, 0, 1}, 2)) << "red";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 158, 118, 4, 4, SRgba{0, 1, 0, 1}, 2)) << "green";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 192, 118, 4, 4, SRgba{0, 0, 1, 1}, 2)) << "blue";
    // Where two boxes overlap on the screen the nearer one is seen.
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 139, 120, 2, 1, SRgba{1, 0, 0, 1}, 2)) << "red before green";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 178, 120, 2, 1, SRgba{0, 1, 0, 1}, 2)) << "green before blue";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 0, 0, 16, 16, SRgba{1, 1, 1, 1}, 2)) << "the white square";
    const uint8_t* outside = At(pixels, 320, 16, 16);
    EXPECT_FALSE(outside[0] == 255 && outside[1] == 255 && outside[2] == 255) << "(16, 16) is past the square";
    log.Pump();
}
