// The wind demo drawn for real under Xvfb: the meadow's blades drawn as instances, and the reed's
// upper stem swept along the wind at the top of its sway while its foot stays. The demo's wind is
// pointed at a time base only the test moves.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/main/Engine.h"
#include "engine/nodes/time/Time.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/TxRender.h"
#include "tests/support/DemoWindowTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
class WindDemoTest : public CDemoWindowTest
{
protected:
    /// The window's linear colour where the world point lands, seen by the demo's eye.
    F32X3 ColourAt(const F32X3& p)
    {
        auto* eye = FindNodeFrom(CName(u"/Demo/Eye"), false, GetRootNode()).As<CTxCamera>();
        const float* m = eye->viewProjection.m;
        const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
        const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
        const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
        const int px = static_cast<int>((x / w * 0.5f + 0.5f) * 320.0f);
        const int py = static_cast<int>((y / w * 0.5f + 0.5f) * 240.0f);
        EXPECT_TRUE(px >= 0 && px < 320 && py >= 0 && py < 240) << px << "," << py;
        if (px < 0 || px >= 320 || py < 0 || py >= 240)
            return F32X3{-1, -1, -1};
        const float* t = &m_Texels[static_cast<size_t>(py * 320 + px) * 4];
        return F32X3{t[0], t[1], t[2]};
    }

    void Render(CWindow* window)
    {
        for (int frame = 0; frame < 2; ++frame)
            EngineFrame();
        m_Texels = DrawLinear(*window);
    }

    std::vector<float> m_Texels;
};

/// The reed's linear colour (0.75, 0.7, 0.3)^2.2 within the tolerance, on the blue that tells it
/// from the ground, the blades and the sky.
bool IsReed(const F32X3& c)
{
    return std::abs(c.x - 0.531f) < 0.05f && std::abs(c.y - 0.456f) < 0.05f && std::abs(c.z - 0.071f) < 0.03f;
}
} // namespace

TEST_F(WindDemoTest, TheMeadowIsInstancedAndTheReedSwaysAtItsTopOnlyXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(Load(u"../../Data/Demo/Wind.qor"));
    CWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr) << "the demo's window never opened";

    CHandle clock = CreateNode(CName(u"Time"), CName(u"Clock"), m_Demo);
    auto* time = clock.As<CTime>();
    time->ScaleProperty().Set(0.0f);
    CNode* wind = FindNodeFrom(CName(u"/Demo/Breeze/Wind"), false, GetRootNode()).As<CNode>();
    ASSERT_NE(wind, nullptr);
    wind->GetProperty(u"Time").As<CProperty>()->SetFromString(u"../../Clock");

    Render(window);
    auto* blades = FindNodeFrom(CName(u"/Demo/Drawn/Blades"), false, GetRootNode()).As<CTxRender>();
    ASSERT_NE(blades, nullptr);
    EXPECT_EQ(blades->GetDrawInstanceCount(), 230) << "23 x 10 blades, all in view";
    // At time 0 the reed stands: its stem at 0.8 above its foot.
    EXPECT_TRUE(IsReed(ColourAt(F32X3{0.7f, 0.05f, -0.2f}))) << "foot";
    EXPECT_TRUE(IsReed(ColourAt(F32X3{0.7f, 0.8f, -0.2f}))) << "stem";

    // A quarter of the reed's sway: 0.8 x 0.5 x its factor 0.6 sways a second.
    const double quarter = 0.25 / (0.8 * 0.5 * 0.6);
    time->ScaleProperty().Set(1.0f);
    time->Step(1.0);
    time->Step(quarter - 1.0);
    time->ScaleProperty().Set(0.0f);
    Render(window);
    // Along the wind (its parent's z axis, 70 degrees about y) by amplitude x factor x height.
    const float reach = 0.35f * 1.0f * 0.8f;
    const float angle = 70.0f * std::numbers::pi_v<float> / 180.0f;
    const F32X3 swept{0.7f + std::sin(angle) * reach, 0.8f, -0.2f + std::cos(angle) * reach};
    EXPECT_FALSE(IsReed(ColourAt(F32X3{0.7f, 0.8f, -0.2f}))) << "the stem left its place";
    EXPECT_TRUE(IsReed(ColourAt(swept))) << "the stem leans along the wind";
    EXPECT_TRUE(IsReed(ColourAt(F32X3{0.7f, 0.05f, -0.2f}))) << "the foot stays";
}
