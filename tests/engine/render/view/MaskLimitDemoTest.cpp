// The mask limit demo drawn for real under Xvfb: each board stands and shadows the ground only
// with the disc its mask limit keeps, sharp and whole from the distance field, small from the
// plain read of the same texture.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Window.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class MaskLimitDemoTest : public CEngineDemoTest
{
};
} // namespace

TEST_F(MaskLimitDemoTest, EachBoardStandsAndShadowsOnlyTheDiscItsLimitKeepsXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
    CGroupFile* demo = m_Demo.As<CGroupFile>();
    ASSERT_NE(demo, nullptr);
    demo->FileProperty().SetFromString(u"../../Data/Demo/MaskLimit.qor");
    for (int frame = 0; frame < 2000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_TRUE(demo->IsLoaded());
    CWindow* window = FindNodeFrom(CName(u"/Demo/Window"), false, GetRootNode()).As<CWindow>();
    ASSERT_NE(window, nullptr);
    for (int frame = 0; frame < 2000 && window->GetWindowHandle() == nullptr; ++frame)
        EngineFrame();
    ASSERT_NE(window->GetWindowHandle(), nullptr);
    // The mask texture loads in a job.
    for (int frame = 0; frame < 200; ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    // The first frame places the sun's shadow; the second reads it.
    window->Render(0);
    EngineFrame();
    window->Render(0);
    std::vector<float> texels(320 * 240 * 4, 0.0f);
    ReadTextureLevel(window->GetColorTarget()->Id(), 0, texels.data(), kPixelFormatRGBA32F);
    // Pixels counted in a box of the frame, given from its top left as the viewer shows it.
    auto count = [&](int x0, int y0, int x1, int y1, const auto& test) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const float* t = &texels[(static_cast<size_t>(239 - y) * 320 + x) * 4];
                n += test(t[0], t[1], t[2]) ? 1 : 0;
            }
        return n;
    };
    auto orange = [](float r, float g, float b) { return r > 0.6f && g > 0.2f && g < 0.7f && b < 0.3f; };
    auto dark = [](float r, float g, float b) { return r < 0.05f && g < 0.05f && b < 0.05f; };
    // Uncut, each 3 x 3 board would cover some 5000 pixels and shadow the ground 2.3 times as much
    // as its disc does.
    const int fieldDisc = count(0, 0, 160, 240, orange);
    const int plainDisc = count(160, 0, 320, 240, orange);
    EXPECT_GT(fieldDisc, 2000) << "the distance field's disc reaches its edge at 0.5";
    EXPECT_LT(fieldDisc, 2600);
    EXPECT_GT(plainDisc, 650) << "read plain, the same texture keeps less above 0.8";
    EXPECT_LT(plainDisc, 1000);
    const int fieldShadow = count(0, 130, 150, 240, dark);
    const int plainShadow = count(150, 130, 320, 240, dark);
    EXPECT_GT(fieldShadow, 800) << "the first disc's shadow";
    EXPECT_LT(fieldShadow, 1400) << "no shadow of the first board's cut corners";
    EXPECT_GT(plainShadow, 250) << "the second disc's shadow";
    EXPECT_LT(plainShadow, 500) << "no shadow of the second board's cut part";
    EXPECT_EQ(count(85, 83, 111, 109, orange), 26 * 26) << "the distance field's disc";
    EXPECT_EQ(count(214, 88, 230, 104, orange), 16 * 16) << "the plain read's disc";
}
