// The split and mask demo drawn for real under Xvfb: the board shows and shadows only its lower
// part, and the tile's red layer shows only on its mask texture's ring.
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

#include <cmath>
#include <vector>

namespace
{
class SplitDemoTest : public CEngineDemoTest
{
};
} // namespace

TEST_F(SplitDemoTest, TheBoardShowsAndShadowsItsLowerPartAndTheTileItsRingXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
    CGroupFile* demo = m_Demo.As<CGroupFile>();
    ASSERT_NE(demo, nullptr);
    demo->FileProperty().SetFromString(u"../../Data/Demo/Split.qor");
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
    auto ground = [](float r, float g, float b) { return r > 0.2f && std::abs(r - g) < 0.05f && b > 0.15f; };
    auto dark = [](float r, float g, float b) { return r < 0.05f && g < 0.05f && b < 0.05f; };
    auto red = [](float r, float g, float b) { return r > 0.5f && g < 0.2f && b < 0.2f; };
    auto blue = [](float r, float g, float b) { return b > 0.5f && r < 0.3f && g < 0.4f; };
    EXPECT_EQ(count(80, 95, 105, 125, orange), 25 * 30) << "the board's kept lower part";
    EXPECT_EQ(count(85, 74, 105, 81, ground), 20 * 7) << "the ground shows where its upper part is cut";
    EXPECT_GT(count(40, 135, 110, 158, dark), 400) << "its shadow on the ground";
    EXPECT_EQ(count(40, 100, 64, 130, dark), 0) << "no shadow of the cut part";
    EXPECT_GT(count(180, 112, 280, 158, red), 300) << "the ring";
    EXPECT_GT(count(180, 112, 280, 158, blue), 300) << "the tile off the ring";
    EXPECT_TRUE(blue(texels[(static_cast<size_t>(239 - 133) * 320 + 228) * 4], texels[(static_cast<size_t>(239 - 133) * 320 + 228) * 4 + 1],
                     texels[(static_cast<size_t>(239 - 133) * 320 + 228) * 4 + 2]))
        << "the ring's hole";
}
