// The mask limit demo drawn for real under Xvfb: each board stands and shadows the ground only
// with the disc its mask limit keeps, sharp and whole from the distance field, small from the
// plain read of the same texture.
#include "tests/support/DemoWindowTest.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class MaskLimitDemoTest : public CDemoWindowTest
{
};
} // namespace

TEST_F(MaskLimitDemoTest, EachBoardStandsAndShadowsOnlyTheDiscItsLimitKeepsXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(Load(u"../../Data/Demo/MaskLimit.qor"));
    CWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    const std::vector<float> texels = DrawSettled(*window);
    auto count = [&](int x0, int y0, int x1, int y1, const auto& test) {
        return CountPixels(texels, x0, y0, x1, y1, test);
    };
    const auto& orange = IsOrange;
    const auto& dark = IsBlack;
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
