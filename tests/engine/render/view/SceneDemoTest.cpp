// The scene demo drawn for real under Xvfb, read back from its window's linear colour target: the
// two ground layers where the rock mask is and is not, snow on a box's top but not its side, the
// blue fog around the box at the back, the grass quads turned to the camera, the cascaded sun's
// shadows near the camera and far down the field, the corner quad showing the second view that
// looks down on the scene into a texture, and the occlusion target's ambient occlusion and contact
// shadows with the environment light's sky cube.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "engine/render/Window.h"
#include "engine/render/light/LightCascade.h"
#include "engine/render/light/LightProbes.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/TxRender.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace
{
class SceneDemoTest : public CEngineDemoTest
{
protected:
    /// Loads the demo, waits for its images and the top view's picture, and reads the window back;
    /// false without a display.
    bool LoadAndRender()
    {
        EXPECT_TRUE(m_Started);
        if (!m_Started)
            return false;
        EngineFrame();
        if (!IsRenderDeviceRunning())
            return false;
        m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
        CGroupFile* demo = m_Demo.As<CGroupFile>();
        EXPECT_NE(demo, nullptr);
        if (demo == nullptr)
            return false;
        demo->FileProperty().SetFromString(u"../../Data/Demo/Scene.qor");
        for (int frame = 0; frame < 2000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        EXPECT_TRUE(demo->IsLoaded());
        // The images load on worker threads: frames until the mask is in the ground's mask array and
        // the sky cube is in the environment light's.
        CNode* rockMask = Find<CNode>(u"/Demo/RockMask");
        CNode* sky = Find<CNode>(u"/Demo/Sky");
        EXPECT_NE(rockMask, nullptr);
        EXPECT_NE(sky, nullptr);
        if (!demo->IsLoaded() || rockMask == nullptr || sky == nullptr)
            return false;
        for (int frame = 0; frame < 2000 && !(rockMask->GetReady() && sky->GetReady()); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        for (int frame = 0; frame < 3; ++frame)
            EngineFrame();
        m_Window = Find<CWindow>(u"/Demo/Window");
        m_Eye = Find<CTxCamera>(u"/Demo/Eye");
        EXPECT_NE(m_Window, nullptr);
        EXPECT_NE(m_Eye, nullptr);
        if (m_Window == nullptr || m_Eye == nullptr || m_Window->GetWindowHandle() == nullptr)
            return false;
        m_Window->Render(0);
        m_Width = static_cast<int>(m_Window->GetRenderWidth());
        m_Height = static_cast<int>(m_Window->GetRenderHeight());
        m_Texels.assign(static_cast<size_t>(m_Width * m_Height * 4), 0.0f);
        ReadTextureLevel(m_Window->GetColorTarget()->Id(), 0, m_Texels.data(), kPixelFormatRGBA32F);
        return true;
    }

    template <class T>
    T* Find(const char16_t* path)
    {
        return dynamic_cast<T*>(FindNodeFrom(CName(path), false, GetRootNode()).Get());
    }

    F32X3 Pixel(int x, int y) const
    {
        const float* t = &m_Texels[static_cast<size_t>(y * m_Width + x) * 4];
        return F32X3{t[0], t[1], t[2]};
    }

    /// The texel index where the world point lands (SIZE_MAX off the screen); the point must be on
    /// the screen and clear of the corner quad.
    size_t PixelIndex(const F32X3& p) const
    {
        const float* m = m_Eye->viewProjection.m;
        const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
        const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
        const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
        const int px = static_cast<int>((x / w * 0.5f + 0.5f) * static_cast<float>(m_Width));
        const int py = static_cast<int>((y / w * 0.5f + 0.5f) * static_cast<float>(m_Height));
        EXPECT_TRUE(px >= 0 && px < m_Width && py >= 0 && py < m_Height) << px << "," << py;
        EXPECT_FALSE(px < 140 && py < 140) << "under the corner quad: " << px << "," << py;
        if (px < 0 || px >= m_Width || py < 0 || py >= m_Height)
            return SIZE_MAX;
        return static_cast<size_t>(py * m_Width + px);
    }

    /// The linear colour where the world point lands ((-1, -1, -1) off the screen).
    F32X3 At(const F32X3& p) const
    {
        const size_t at = PixelIndex(p);
        if (at == SIZE_MAX)
            return F32X3{-1, -1, -1};
        return F32X3{m_Texels[at * 4], m_Texels[at * 4 + 1], m_Texels[at * 4 + 2]};
    }

    CWindow* m_Window = nullptr;
    CTxCamera* m_Eye = nullptr;
    std::vector<float> m_Texels;
    int m_Width = 0;
    int m_Height = 0;
};

float Sum(const F32X3& c)
{
    return c.x + c.y + c.z;
}

bool IsMagenta(const F32X3& c)
{
    return c.x > 0.5f && c.y < 0.2f && c.z > 0.5f;
}
} // namespace

TEST_F(SceneDemoTest, LayersSnowFogAndGrassShowInTheDemoXvfb)
{
    if (!LoadAndRender())
    {
        ASSERT_TRUE(m_Started);
        GTEST_SKIP() << "no display";
    }

    // Ground: u = (x + 8) / 16 and v = (8 - z) / 16; the rock patch is centred at (40, 28) of 64.
    const F32X3 rock = At(F32X3{0.5f, 0.0f, 1.0f});
    const F32X3 grass = At(F32X3{-4.5f, 0.0f, -1.5f});
    ASSERT_GE(rock.x, 0.0f);
    ASSERT_GE(grass.x, 0.0f);
    EXPECT_GT(grass.y, grass.x * 1.3f) << "grass is green";
    EXPECT_LT(rock.y, rock.x * 1.2f) << "rock is grey-brown: " << rock.x << " " << rock.y;

    // Snow on the left box's top; its front keeps the box's colour.
    const F32X3 top = At(F32X3{-3.0f, 1.5f, 0.0f});
    const F32X3 front = At(F32X3{-3.0f, 0.75f, 0.75f});
    EXPECT_GT(top.z, 0.3f) << "snow is white";
    EXPECT_LT(front.z, 0.5f * front.x) << "the box's own brown";

    // The box in the fog is bluer than the boxes outside it.
    const F32X3 fogged = At(F32X3{0.0f, 0.6f, -2.4f});
    EXPECT_GT(fogged.z, fogged.x) << fogged.x << " " << fogged.z;

    // The grass quads are billboards: their positions were rewritten for the camera.
    auto* tufts = Find<CTxRender>(u"/Demo/Objects/GrassTufts");
    ASSERT_NE(tufts, nullptr);
    EXPECT_EQ(tufts->GetBillboardPositions().size(), 56u);
}

TEST_F(SceneDemoTest, TheCornerQuadShowsTheTopViewAndTheSunShadowsNearAndFarXvfb)
{
    if (!LoadAndRender())
    {
        ASSERT_TRUE(m_Started);
        GTEST_SKIP() << "no display";
    }

    // The top view's picture holds the marker at its centre, and the corner quad (8 to 136 pixels
    // from the lower left) shows it at its middle; the main view never sees the marker.
    auto* picture = Find<CTexture2>(u"/Demo/TopPicture");
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->GetDeviceTexture(), 0u);
    std::vector<float> topTexels(static_cast<size_t>(128 * 128 * 4));
    ReadTextureLevel(picture->GetDeviceTexture(), 0, topTexels.data(), kPixelFormatRGBA32F);
    const float* centre = &topTexels[(static_cast<size_t>(64) * 128 + 64) * 4];
    EXPECT_TRUE(IsMagenta(F32X3{centre[0], centre[1], centre[2]}))
        << "the top view sees the marker: " << centre[0] << " " << centre[1] << " " << centre[2];
    const F32X3 middle = Pixel(72, 72);
    EXPECT_TRUE(IsMagenta(middle)) << "the corner quad: " << middle.x << " " << middle.y << " " << middle.z;
    EXPECT_FALSE(IsMagenta(Pixel(m_Width / 2, m_Height / 2)));
    EXPECT_FALSE(IsMagenta(At(F32X3{0.0f, 0.05f, 0.0f}))) << "the marker is the top view's only";

    // Shadows of points on the casters' sides away from the sun, along the sun's axis onto the
    // ground: the left snowy box near the camera and the long block far down the field.
    auto* sun = Find<CTxLightCascade>(u"/Demo/Lights/Sun");
    ASSERT_NE(sun, nullptr);
    const float* g = sun->TxGlobalProperty().Get().m;
    F32X3 toSun{g[8], g[9], g[10]};
    const float length = std::sqrt(toSun.x * toSun.x + toSun.y * toSun.y + toSun.z * toSun.z);
    toSun = F32X3{toSun.x / length, toSun.y / length, toSun.z / length};
    ASSERT_GT(toSun.y, 0.1f);
    ASSERT_LT(toSun.x, -0.5f) << "the sun stands on the left";
    auto shadowOf = [&](const F32X3& p) {
        const float t = p.y / toSun.y;
        return F32X3{p.x - toSun.x * t, 0.0f, p.z - toSun.z * t};
    };
    const F32X3 nearShadow = shadowOf(F32X3{-3.0f, 1.5f, 0.0f});
    const F32X3 farShadow = shadowOf(F32X3{-5.0f, 6.0f, -120.0f});
    const F32X3 eye = m_Eye->PositionProperty().Get();
    auto distance = [&](const F32X3& p) {
        return std::sqrt((p.x - eye.x) * (p.x - eye.x) + (p.y - eye.y) * (p.y - eye.y) + (p.z - eye.z) * (p.z - eye.z));
    };
    EXPECT_LT(distance(nearShadow), 16.0f);
    EXPECT_GT(distance(farShadow), 120.0f);
    // Lit ground of the same kinds: grass on the near ground, the field far off.
    const float litNear = Sum(At(F32X3{-5.5f, 0.0f, -1.0f}));
    const float litFar = Sum(At(F32X3{40.0f, 0.0f, -125.0f}));
    const float darkNear = Sum(At(nearShadow));
    const float darkFar = Sum(At(farShadow));
    EXPECT_GT(litNear, 0.6f);
    EXPECT_GT(litFar, 0.6f);
    EXPECT_LT(darkNear, 0.1f * litNear) << "near shadow " << darkNear << ", lit " << litNear;
    EXPECT_LT(darkFar, 0.1f * litFar) << "far shadow " << darkFar << ", lit " << litFar;
}

TEST_F(SceneDemoTest, OcclusionContactShadowsAndTheSkyLightShowInTheDemoXvfb)
{
    if (!LoadAndRender())
    {
        ASSERT_TRUE(m_Started);
        GTEST_SKIP() << "no display";
    }

    // The environment light has its small sky cube.
    auto* skyLight = Find<CTxLightEnvironment>(u"/Demo/Lights/SkyLight");
    ASSERT_NE(skyLight, nullptr);
    EXPECT_TRUE(skyLight->ReadyProperty().Get());

    // Horizon-based occlusion into the red of the occlusion target at the front foot of the right
    // box, open on the grass beside it; contact shadows into its green on the ground at the left
    // box's side away from the sun.
    ASSERT_NE(m_Window->GetAuxTarget(), nullptr);
    std::vector<float> occlusion(static_cast<size_t>(m_Width * m_Height * 4), 0.0f);
    ReadTextureLevel(m_Window->GetAuxTarget()->Id(), 0, occlusion.data(), kPixelFormatRGBA32F);
    auto occlusionAt = [&](const F32X3& p, int channel) {
        const size_t at = PixelIndex(p);
        return at == SIZE_MAX ? -1.0f : occlusion[at * 4 + static_cast<size_t>(channel)];
    };
    EXPECT_LT(occlusionAt(F32X3{2.5f, 0.0f, 1.05f}, 0), 0.9f) << "the right box's front foot";
    EXPECT_GE(occlusionAt(F32X3{-6.0f, 0.0f, -5.0f}, 0), 0.98f) << "open ground";
    EXPECT_LT(occlusionAt(F32X3{-2.1f, 0.0f, 0.0f}, 1), 0.5f) << "beside the left box";
    EXPECT_GE(occlusionAt(F32X3{-6.0f, 0.0f, -5.0f}, 1), 0.98f) << "open ground";
}
