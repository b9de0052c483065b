// The ground demo drawn for real under Xvfb: of two flat grids lifted over the same hills, the
// one that takes the heightmap's normals is shaded by the slopes, the one that keeps its own is
// lit evenly, and neither shows the background through it.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "platform/Thread.h"
#include "tests/support/DemoWindowTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
class GroundDemoTest : public CDemoWindowTest
{
};
} // namespace

TEST_F(GroundDemoTest, OnlyTheGridWithTheHeightmapsNormalsIsShadedByTheSlopesXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(Load(u"../../Data/Demo/Ground.qor"));
    CWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr) << "the demo's window never opened";
    // The height texture loads in a job.
    for (int frame = 0; frame < 200; ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    const std::vector<float> texels = DrawLinear(*window);

    // The lower half of the frame sees only ground: the left grid in its left half, the right
    // grid in its right half (the seam between them at the middle is left out).
    auto spread = [&](int x0, int x1, int& holes) {
        float low = 1e9f, high = -1e9f;
        for (int y = 10; y < 110; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const float green = texels[(static_cast<size_t>(y) * 320 + x) * 4 + 1];
                holes += green < 0.01f ? 1 : 0;
                low = std::min(low, green);
                high = std::max(high, green);
            }
        return high - low;
    };
    int holes = 0;
    const float shaded = spread(20, 150, holes);
    const float even = spread(170, 300, holes);
    EXPECT_EQ(holes, 0);
    EXPECT_GT(shaded, 0.15f) << "the slopes shade the left grid";
    EXPECT_LT(even, 0.01f) << "the right grid keeps its upright normals";
}
