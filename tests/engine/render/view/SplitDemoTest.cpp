// The split and mask demo drawn for real under Xvfb: the board shows and shadows only its lower
// part, and the tile's red layer shows only on its mask texture's ring.
#include "tests/support/DemoWindowTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Adds no state or setup of its own: m_Started, Load, OpenWindow and DrawSettled all come from the
// base.
class SplitDemoTest : public CDemoWindowTest
{
};
} // namespace

TEST_F(SplitDemoTest, TheBoardShowsAndShadowsItsLowerPartAndTheTileItsRingXvfb)
{
    ASSERT_TRUE(m_Started);
    // The device is asked about only after one frame, so a machine without a display skips before
    // the demo is loaded.
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(Load(u"../../Data/Demo/Split.qor"));
    CWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    const std::vector<float> texels = DrawSettled(*window);
    auto count = [&](int x0, int y0, int x1, int y1, const auto& test) {
        return CountPixels(texels, x0, y0, x1, y1, test);
    };
    const auto& orange = IsOrange;
    auto ground = [](float r, float g, float b) { return r > 0.2f && std::abs(r - g) < 0.05f && b > 0.15f; };
    const auto& dark = IsBlack;
    auto red = [](float r, float g, float b) { return r > 0.5f && g < 0.2f && b < 0.2f; };
    auto blue = [](float r, float g, float b) { return b > 0.5f && r < 0.3f && g < 0.4f; };
    // The second corner is exclusive and y grows downwards: 80 to 105 by 95 to 125 is 25 x 30 =
    // 750 pixels, and every one must be orange.
    EXPECT_EQ(count(80, 95, 105, 125, orange), 25 * 30) << "the board's kept lower part";
    EXPECT_EQ(count(85, 74, 105, 81, ground), 20 * 7) << "the ground shows where its upper part is cut";
    EXPECT_GT(count(40, 135, 110, 158, dark), 400) << "its shadow on the ground";
    EXPECT_EQ(count(40, 100, 64, 130, dark), 0) << "no shadow of the cut part";
    EXPECT_GT(count(180, 112, 280, 158, red), 300) << "the ring";
    EXPECT_GT(count(180, 112, 280, 158, blue), 300) << "the tile off the ring";
    // The texels start with the bottom row, 320 to a row, so row 133 from the top is row 239 - 133
    // = 106, and its red value is at (106 * 320 + 228) * 4 = 136592.
    EXPECT_TRUE(blue(texels[(static_cast<size_t>(239 - 133) * 320 + 228) * 4], texels[(static_cast<size_t>(239 - 133) * 320 + 228) * 4 + 1],
                     texels[(static_cast<size_t>(239 - 133) * 320 + 228) * 4 + 2]))
        << "the ring's hole";
}
