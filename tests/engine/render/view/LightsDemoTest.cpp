// The lights demo drawn for real under Xvfb: its window's linear colour target, where the sun's
// shadow of a box falls on the ground, where the ground lies in the open, and the open ground near
// the eye shading smoothly from pixel to pixel (the shadow filter once dotted it in rings).
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/light/LightKinds.h"
#include "engine/render/scene/Camera.h"
#include "tests/support/DemoWindowTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
class LightsDemoTest : public CDemoWindowTest
{};

/// The target's green channel (the sun's, barely touched by the red and blue lights) where the world point lands (-1 off the screen).
float GreenAt(const std::vector<float>& texels, const CTxCamera& eye, const F32X3& p)
{
    const float* m = eye.viewProjection.m;
    const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    const int px = static_cast<int>((x / w * 0.5f + 0.5f) * 320);
    const int py = static_cast<int>((y / w * 0.5f + 0.5f) * 240);
    if (px < 0 || px >= 320 || py < 0 || py >= 240)
        return -1.0f;
    return texels[(static_cast<size_t>(py) * 320 + static_cast<size_t>(px)) * 4 + 1];
}
} // namespace

TEST_F(LightsDemoTest, TheSunShadowsTheGroundBesideABoxXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(Load(u"../../Data/Demo/Lights.qor"));
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    CWindow* window = Find<CWindow>(u"/Demo/Window");
    auto* eye = dynamic_cast<CTxCamera*>(FindNodeFrom(CName(u"/Demo/Eye"), false, GetRootNode()).Get());
    auto* sun = dynamic_cast<CTxLight*>(FindNodeFrom(CName(u"/Demo/Lights/Sun"), false, GetRootNode()).Get());
    ASSERT_NE(window, nullptr);
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(sun, nullptr);
    ASSERT_NE(window->GetWindowHandle(), nullptr);
    const std::vector<float> texels = DrawLinear(*window);

    // The shadow of the middle box's top centre (0, 1.5, -1) on the ground, along the sun's axis.
    const float* g = sun->TxGlobalProperty().Get().m;
    F32X3 toSun{g[8], g[9], g[10]};
    const float length = std::sqrt(toSun.x * toSun.x + toSun.y * toSun.y + toSun.z * toSun.z);
    toSun = F32X3{toSun.x / length, toSun.y / length, toSun.z / length};
    ASSERT_GT(toSun.y, 0.1f);
    const float t = 1.5f / toSun.y;
    const F32X3 shadowed{-toSun.x * t, 0.0f, -1.0f - toSun.z * t};
    const float dark = GreenAt(texels, *eye, shadowed);
    const float lit = GreenAt(texels, *eye, F32X3{0.0f, 0.0f, 3.5f});
    ASSERT_GE(dark, 0.0f) << "the shadow is on the screen";
    EXPECT_GT(lit, 0.2f);
    EXPECT_LT(dark, 0.1f * lit) << "shadowed " << dark << ", lit " << lit;

    // The near ground, below the boxes and their shadows, lies in the sun with the two pools over it:
    // every pixel there is the mean of its neighbours within a trace, across and up.
    int rough = 0;
    float worst = 0.0f;
    for (int y = 4; y < 48; ++y)
        for (int x = 2; x < 318; ++x)
            for (int c = 0; c < 3; ++c)
            {
                auto at = [&](int px, int py) { return texels[(static_cast<size_t>(py) * 320 + px) * 4 + c]; };
                const float across = std::fabs(2.0f * at(x, y) - at(x - 1, y) - at(x + 1, y));
                const float up = std::fabs(2.0f * at(x, y) - at(x, y - 1) - at(x, y + 1));
                worst = std::max(worst, std::max(across, up));
                rough += across > 0.01f || up > 0.01f ? 1 : 0;
            }
    EXPECT_EQ(rough, 0) << "the largest step from smooth is " << worst;
}
