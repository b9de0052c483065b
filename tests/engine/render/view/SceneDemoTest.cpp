// The scene demo drawn for real under Xvfb: its window's linear colour target shows the two ground
// layers where the rock mask is and is not, snow on a box's top but not its side, the blue fog
// around the box at the back, and the grass quads turned to the camera.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/TxRender.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"

#include <gtest/gtest.h>

namespace
{
class SceneDemoTest : public CEngineDemoTest
{
};

/// The target's linear colour where the world point lands ((-1, -1, -1) off the screen).
F32X3 ColorAt(const std::vector<float>& texels, const CTxCamera& eye, const F32X3& p)
{
    const float* m = eye.viewProjection.m;
    const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    const int px = static_cast<int>((x / w * 0.5f + 0.5f) * 320);
    const int py = static_cast<int>((y / w * 0.5f + 0.5f) * 240);
    if (px < 0 || px >= 320 || py < 0 || py >= 240)
        return F32X3{-1, -1, -1};
    const float* t = &texels[(static_cast<size_t>(py) * 320 + static_cast<size_t>(px)) * 4];
    return F32X3{t[0], t[1], t[2]};
}
} // namespace

TEST_F(SceneDemoTest, LayersSnowFogAndGrassShowInTheDemoXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
    CGroupFile* demo = m_Demo.As<CGroupFile>();
    ASSERT_NE(demo, nullptr);
    demo->FileProperty().SetFromString(u"../../Data/Demo/Scene.qor");
    for (int frame = 0; frame < 2000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_TRUE(demo->IsLoaded());
    // The mask images load on worker threads: frames until both are in the ground's mask array.
    CNode* rockMask = FindNodeFrom(CName(u"/Demo/RockMask"), false, GetRootNode()).As<CNode>();
    ASSERT_NE(rockMask, nullptr);
    for (int frame = 0; frame < 2000 && !rockMask->GetReady(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    CWindow* window = FindNodeFrom(CName(u"/Demo/Window"), false, GetRootNode()).As<CWindow>();
    auto* eye = dynamic_cast<CTxCamera*>(FindNodeFrom(CName(u"/Demo/Eye"), false, GetRootNode()).Get());
    ASSERT_NE(window, nullptr);
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(window->GetWindowHandle(), nullptr);
    window->Render(0);
    std::vector<float> texels(320 * 240 * 4);
    ReadTextureLevel(window->GetColorTarget()->Id(), 0, texels.data(), kPixelFormatRGBA32F);

    // Ground: u = (x + 8) / 16 and v = (8 - z) / 16; the rock patch is centred at (40, 28) of 64.
    const F32X3 rock = ColorAt(texels, *eye, F32X3{0.5f, 0.0f, 1.0f});
    const F32X3 grass = ColorAt(texels, *eye, F32X3{-4.5f, 0.0f, 1.0f});
    ASSERT_GE(rock.x, 0.0f);
    ASSERT_GE(grass.x, 0.0f);
    EXPECT_GT(grass.y, grass.x * 1.3f) << "grass is green";
    EXPECT_LT(rock.y, rock.x * 1.2f) << "rock is grey-brown: " << rock.x << " " << rock.y;

    // Snow on the left box's top; its front keeps the box's colour.
    const F32X3 top = ColorAt(texels, *eye, F32X3{-3.0f, 1.5f, 0.0f});
    const F32X3 front = ColorAt(texels, *eye, F32X3{-3.0f, 0.75f, 0.75f});
    EXPECT_GT(top.z, 0.3f) << "snow is white";
    EXPECT_LT(front.z, 0.5f * front.x) << "the box's own brown";

    // The box in the fog is bluer than the boxes outside it.
    const F32X3 fogged = ColorAt(texels, *eye, F32X3{0.0f, 0.6f, -2.4f});
    EXPECT_GT(fogged.z, fogged.x) << fogged.x << " " << fogged.z;

    // The grass quads are billboards: their positions were rewritten for the camera.
    auto* tufts = dynamic_cast<CTxRender*>(FindNodeFrom(CName(u"/Demo/Objects/GrassTufts"), false, GetRootNode()).Get());
    ASSERT_NE(tufts, nullptr);
    EXPECT_EQ(tufts->GetBillboardPositions().size(), 56u);
}
