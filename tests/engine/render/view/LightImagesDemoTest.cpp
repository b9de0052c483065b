// The light images demo drawn for real under Xvfb: the spot light's cookie shows its four panes
// on the wall, split by its dark frame, and the water strip shows its bands.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "tests/support/DemoWindowTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
class LightImagesDemoTest : public CDemoWindowTest
{
};

constexpr int kWidth = 320;
constexpr int kHeight = 240;

/// The target's linear colour where the world point lands ((-1, -1, -1) off the screen).
F32X3 ColourAt(const std::vector<float>& texels, const CTxCamera& eye, const F32X3& p)
{
    const float* m = eye.viewProjection.m;
    const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    const int px = static_cast<int>((x / w * 0.5f + 0.5f) * kWidth);
    const int py = static_cast<int>((y / w * 0.5f + 0.5f) * kHeight);
    if (px < 0 || px >= kWidth || py < 0 || py >= kHeight)
        return F32X3{-1, -1, -1};
    const size_t at = (static_cast<size_t>(py) * kWidth + static_cast<size_t>(px)) * 4;
    return F32X3{texels[at], texels[at + 1], texels[at + 2]};
}

float Difference(const F32X3& a, const F32X3& b)
{
    return std::max({std::abs(a.x - b.x), std::abs(a.y - b.y), std::abs(a.z - b.z)});
}
} // namespace

TEST_F(LightImagesDemoTest, TheCookiesPanesColourTheWallAndTheWaterShowsItsBandsXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(Load(u"../../Data/Demo/LightImages.qor"));
    auto* eye = dynamic_cast<CTxCamera*>(FindNodeFrom(CName(u"/Demo/Eye"), false, GetRootNode()).Get());
    ASSERT_NE(eye, nullptr);
    CWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr) << "the demo's window never opened";
    // The images reach the light arrays over a few frames.
    for (int frame = 0; frame < 5; ++frame)
        EngineFrame();
    const std::vector<float> texels = DrawLinear(*window);

    // The spot at (0, 2.5, 2) looks straight at the wall's face (z -2.9): its cookie's panes lie
    // around (0, 2.5), its frame's cross through it.
    const float z = -2.89f;
    const F32X3 panes[4] = {ColourAt(texels, *eye, F32X3{-1, 1.5f, z}), ColourAt(texels, *eye, F32X3{1, 1.5f, z}),
                            ColourAt(texels, *eye, F32X3{-1, 3.5f, z}), ColourAt(texels, *eye, F32X3{1, 3.5f, z})};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_GE(panes[i].x, 0.0f) << "pane " << i << " on the screen";
        for (int j = i + 1; j < 4; ++j)
            EXPECT_GT(Difference(panes[i], panes[j]), 0.2f) << "panes " << i << " and " << j;
    }
    const F32X3 cross = ColourAt(texels, *eye, F32X3{0, 1.5f, z});
    for (const F32X3& pane : panes)
        EXPECT_LT(cross.x + cross.y + cross.z, pane.x + pane.y + pane.z) << "the frame is darker";

    // Along the strip the water's deep and pale bands alternate.
    float lowest = 10.0f;
    float highest = 0.0f;
    for (int i = 0; i <= 40; ++i)
    {
        const F32X3 c = ColourAt(texels, *eye, F32X3{-3.5f + 7.0f * static_cast<float>(i) / 40.0f, 0.03f, 1.5f});
        lowest = std::min(lowest, c.x);
        highest = std::max(highest, c.x);
    }
    EXPECT_LT(lowest, 0.1f) << "deep bands";
    EXPECT_GT(highest, 0.3f) << "pale bands";
}
