// The flat demo drawn for real under Xvfb: the engine started over the source tree's data, the demo
// loaded, its window's back buffer read after the gamma pass, and what the X server shows of the
// window read from the screen.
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
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace
{
class FlatDemoTest : public CDemoWindowTest
{};

// Read from the screen, a window shows whatever lies over it: this runs in the pass that has a
// server to itself (its name holds "WindowManager"), where no other test's window can cover it.
class FlatDemoWindowManagerTest : public CDemoWindowTest
{};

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

TEST_F(FlatDemoWindowManagerTest, TheScreenShowsTheBoxesAndTheSquareWhileFramesRun)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(Load(u"../../Data/Demo/Flat.qor"));
    CWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    const unsigned long x = GetXWindow(window->GetWindowHandle());
    ASSERT_NE(x, 0u);
    // Frames run as the program runs them: the colours must stay on the screen between frames, not
    // only in the back buffer while a frame is drawn.
    for (int frame = 0; frame < 5; ++frame)
        EngineFrame();
    auto is = [](const SScreenImage& image, int x, int y, int r, int g, int b) {
        const uint8_t* p = image.At(x, y);
        return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
    };
    // Top row first: the box centres on the middle row, the white square at the lower left, black
    // elsewhere.
    auto shown = [&](const SScreenImage& image) {
        return image.width == 320 && image.height == 240 && is(image, 111, 120, 255, 0, 0) &&
               is(image, 160, 120, 0, 255, 0) && is(image, 194, 120, 0, 0, 255) && is(image, 4, 235, 255, 255, 255) &&
               is(image, 300, 20, 0, 0, 0);
    };
    SScreenImage screen;
    EXPECT_TRUE(WaitForScreen(x, screen, shown, std::chrono::seconds(5)))
        << screen.width << " x " << screen.height << ": red " << screen.Describe(111, 120) << ", green "
        << screen.Describe(160, 120) << ", blue " << screen.Describe(194, 120) << ", square " << screen.Describe(4, 235)
        << ", background " << screen.Describe(300, 20);
}
