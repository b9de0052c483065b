// The view base over the test device: its define list, TAA switching Velocity on, the result of a
// frame without layers, the jitter index of the gamma pass, targets that cannot be made, and the
// 2D layer's presets.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Window.h"
#include "engine/render/view/Layer3d.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
// Gives each test a fresh window node named View with a 16 x 8 render size, so the tests can call
// its view methods directly, without running engine frames.
class ViewBaseTest : public CRenderTypesTest
{
protected:
    void SetUp() override
    {
        CRenderTypesTest::SetUp();
        // A skip inside the base's SetUp only returns from that function, so it has to be checked
        // here before any node is made.
        if (IsSkipped())
            return;
        m_Window = CreateNode(CName(u"Window"), CName(u"View"), GetRootNode()).As<CWindow>();
        ASSERT_NE(m_Window, nullptr);
        m_Window->SetRenderSize(16, 8);
    }

    CWindow* m_Window = nullptr;
};
} // namespace

TEST_F(ViewBaseTest, DefinesFollowMsaaAndTaaAndTaaSwitchesVelocityOn)
{
    EXPECT_TRUE(m_Window->GetDefines().empty());
    m_Window->MSAAProperty().SetFromString(u"true");
    m_Window->TAAProperty().SetFromString(u"true");
    // Asserted rather than expected, because the next line reads element 0 and must not run on an
    // empty list.
    ASSERT_EQ(m_Window->GetDefines().size(), 2u);
    EXPECT_EQ(std::u16string(m_Window->GetDefines()[0]), u"MSAA");
    EXPECT_TRUE(m_Window->VelocityProperty().Get());
    m_Window->TAAProperty().SetFromString(u"false");
    EXPECT_TRUE(m_Window->VelocityProperty().Get()) << "switching TAA off leaves Velocity on";
    EXPECT_EQ(m_Window->GetDefines().size(), 1u);
}

// Follows the targets through three set-ups of one window: the defaults, MSAA on, then HDR off
// with MSAA still on. The properties are changed between frames, so each RenderLayers call has to
// bring the targets in line with the new values.
TEST_F(ViewBaseTest, AFrameWithoutLayersAnswersTheClearedTarget)
{
    CGpuTexture* result = m_Window->RenderLayers();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, m_Window->GetColorTarget());
    EXPECT_EQ(result->Format(), kPixelFormatRGBA16F);
    EXPECT_EQ(m_Window->GetDepthTarget()->Format(), 15u) << "Z24S8: the mask layer needs stencil";
    m_Window->MSAAProperty().SetFromString(u"true");
    result = m_Window->RenderLayers();
    ASSERT_NE(result, nullptr);
    // With MSAA on, the frame's result is the multisample target, not the plain colour target that
    // was returned before.
    EXPECT_EQ(result, m_Window->GetMultisampleColorTarget());
    EXPECT_EQ(m_Window->GetDepthTarget()->Format(), 38u) << "Z24S8_MSX4";
    m_Window->HDRProperty().SetFromString(u"false");
    result = m_Window->RenderLayers();
    EXPECT_EQ(m_Window->GetColorTarget()->Format(), kPixelFormatRGBA8);
}

// The layers are rendered once and only ApplyGamma is repeated, which shows that the gamma pass
// alone moves the index on. It is read before each pass, so the first value is 0; after eight
// passes it is back at 0, and the tenth reading gives 1.
TEST_F(ViewBaseTest, JitterIndexRunsOncePerGammaPass)
{
    CGpuTexture* result = m_Window->RenderLayers();
    ASSERT_NE(result, nullptr);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 10; ++i)
    {
        seen.push_back(m_Window->GetJitterIndex());
        m_Window->ApplyGamma(result, 0, 0);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1}));
}

TEST_F(ViewBaseTest, TargetsThatCannotBeMadeSkipTheFrameWithOneLine)
{
    // Capturing starts before the first failing frame, so that its error line is counted.
    CLogCapture log;
    m_Window->SetRenderSize(1u << 20, 8);
    EXPECT_EQ(m_Window->RenderLayers(), nullptr);
    // The second failing frame must add no line of its own: the count below is exactly 1 for both.
    EXPECT_EQ(m_Window->RenderLayers(), nullptr);
    log.Pump();
    EXPECT_EQ(log.Count(kLogError, u"View /View: its 1048576 x 8 render targets cannot be made; the frame is skipped"),
              1u);
    m_Window->SetRenderSize(16, 8);
    EXPECT_NE(m_Window->RenderLayers(), nullptr) << "a usable size renders again";
}

TEST_F(ViewBaseTest, TheTwoDLayerStartsWithoutLightingAndFog)
{
    auto* flat = CreateNode(CName(u"Layer:2d"), CName(u"Flat"), GetRootNode()).As<CLayer3d>();
    auto* deep = CreateNode(CName(u"Layer:3d"), CName(u"Deep"), GetRootNode()).As<CLayer3d>();
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(deep, nullptr);
    EXPECT_FALSE(flat->LightingProperty().Get());
    EXPECT_FALSE(flat->FogProperty().Get());
    // The 2D layer's false counts as its own default, although the 3D layer's default is true.
    EXPECT_TRUE(flat->LightingProperty().IsDefault()) << "not written to node files";
    EXPECT_TRUE(deep->LightingProperty().Get());
    EXPECT_TRUE(flat->IsLayer2d());
    EXPECT_FALSE(deep->IsLayer2d());
    EXPECT_EQ(flat->TestProperty().GetOptionText(18), std::u16string(u"Shadow"));
}

// WarpPoint is called on the class with plain numbers, so this test needs neither a window nor the
// fixture.
TEST(WindowWarpTest, CursorCaptureByAxis)
{
    // A window from (100, 50) to (299, 149): left 100, right 299, w 199.
    struct Case
    {
        int x, y;
        // 0 is Free, 1 is Clamp and 2 is Loop, chosen for each axis separately; the Loop rows
        // leave y on Free, so 80 stays 80.
        uint32_t modeX, modeY;
        int wantX, wantY;
    };
    const Case cases[] = {
        {100, 80, 2, 0, 299, 80},  // Loop: the left edge goes to left + w
        {299, 80, 2, 0, 100, 80},  // and the right edge to right - w
        {150, 80, 2, 0, 150, 80},  // inside, nothing moves
        {20, 300, 1, 1, 100, 149}, // Clamp keeps it inside on both axes
        {20, 300, 0, 0, 20, 300},  // Free leaves it
    };
    for (const Case& c : cases)
    {
        // WarpPoint changes its first two arguments in place, so it works on copies and the
        // failure messages can still print the starting point.
        int x = c.x, y = c.y;
        CWindow::WarpPoint(x, y, 100, 50, 299, 149, c.modeX, c.modeY);
        EXPECT_EQ(x, c.wantX) << c.x << "," << c.y;
        EXPECT_EQ(y, c.wantY) << c.x << "," << c.y;
    }
}
