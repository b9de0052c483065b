// A new game played as a player plays it, under a virtual display with openbox managing the
// window: play starts paused; Space, pressed through the window (xdotool's XTEST and the window's
// own event pump), starts the calendar and the sun, and again stops them; the speed bar's buttons,
// clicked, run them 3, 6 and 12 times as fast as the normal speed. The toolbar's tool buttons,
// clicked, take up the chop order and the stockpile's area tool. Suites named *WindowManager* run
// one at a time, each on a server of its own.
#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "game/play/StatePlay.h"
#include "game/sim/world/Global.h"
#include "tests/support/ScenarioWindowManagerFixture.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace
{
/// Game minutes a real second at the normal speed; a frame is a tenth of a second.
constexpr double kClockScale = 60.0;
constexpr double kFrameSeconds = 0.1;

class ScenarioPlayWindowManagerTest : public ScenarioWindowManagerFixture
{
protected:
    void TearDown() override
    {
        SetFixedFrameDelta(0.0);
        ScenarioFixture::TearDown();
    }

    static uint32_t Speed() { return Play()->TimeSpeedProperty().GetIndex(); }

    /// The sun's turn about the sky, in degrees: the frame that carries it turns once a day.
    static double SunTurn()
    {
        auto* day = dynamic_cast<CTx*>(
            FindNodeAtPath(u"/Tarvion/Environment/Bearing/Latitude/Season/DaySecond").As<CNode>());
        return day != nullptr ? day->AngleProperty().Get().x : NAN;
    }

    /// Game minutes and the sun's turn over a number of frames.
    static void Measure(int frames, double& minutes, double& degrees)
    {
        const uint32_t before = Game()->GetElapsedMinutes();
        const double turn = SunTurn();
        Frames(frames);
        minutes = static_cast<double>(Game()->GetElapsedMinutes() - before);
        // The sun turns backwards (-360 x the day's fraction), wrapping once a day.
        degrees = std::fmod(turn - SunTurn() + 720.0, 360.0);
    }
};
} // namespace

TEST_F(ScenarioPlayWindowManagerTest, SpaceStartsAndStopsTheSunAndTheSpeedButtonsHurryIt)
{
    // Started as the command line starts it.
    if (!StartManaged())
        return;
    CWindow* window = m_Window;
    const unsigned long x = m_XWindow;
    const std::string& id = m_XId;
    ASSERT_NE(Play(), nullptr);
    ASSERT_NE(GetEntityGlobal(), nullptr);
    ASSERT_FALSE(std::isnan(SunTurn())) << "no sun in the data";
    // The play bar and the keys wait for the tribe to be set down.
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    SetPlayClockScale(kClockScale);
    SetFixedFrameDelta(kFrameSeconds);
    // Nights would pass at the night speed: the rates are measured without them.
    Play()->TimeFastNightProperty().SetBool(false);

    // Paused: neither the calendar nor the sun move.
    double minutes = 0.0;
    double degrees = 0.0;
    EXPECT_EQ(Speed(), kTimeSpeedPaused);
    Measure(10, minutes, degrees);
    EXPECT_EQ(minutes, 0.0);
    EXPECT_NEAR(degrees, 0.0, 1e-3);

    // Space: the normal speed, a game minute a real second times the clock's scale.
    ASSERT_TRUE(RunXdotool("key --window " + id + " space"));
    ASSERT_TRUE(FramesUntil([] { return Speed() == kTimeSpeedNormal; })) << "Space was not heard";
    double normalMinutes = 0.0;
    double normalDegrees = 0.0;
    Measure(10, normalMinutes, normalDegrees);
    EXPECT_NEAR(normalMinutes, 10 * kFrameSeconds * kClockScale, 1.0);
    EXPECT_NEAR(normalDegrees, normalMinutes * 360.0 / 1440.0, 1.0) << "the sun does not follow the calendar";

    // Space again: both stop.
    ASSERT_TRUE(RunXdotool("key --window " + id + " space"));
    ASSERT_TRUE(FramesUntil([] { return Speed() == kTimeSpeedPaused; })) << "Space was not heard again";
    Measure(10, minutes, degrees);
    EXPECT_EQ(minutes, 0.0);
    EXPECT_NEAR(degrees, 0.0, 1e-3);

    // The speed bar lies at the top right: five buttons, Paused to UltraFast, each 56 pixels
    // wide within the bar's 12 + 4 pixels from the window's edge.
    const U32X2 size = window->SizeProperty().Get();
    auto buttonX = [&](uint32_t speed) { return static_cast<int>(size.x) - 16 - 56 * (5 - static_cast<int>(speed)) + 28; };
    const int buttonY = 33;
    // The chosen speed's button is lit amber, the others dark: count amber pixels over each box.
    auto amber = [&](const SScreenImage& image, uint32_t speed) {
        int count = 0;
        for (int y = buttonY - 10; y <= buttonY + 10; ++y)
            for (int dx = -20; dx <= 20; ++dx)
            {
                const int px = buttonX(speed) + dx;
                if (px < 0 || y < 0 || px >= image.width || y >= image.height)
                    continue;
                const uint8_t* p = image.At(px, y);
                count += p[0] > 130 && p[0] > p[2] + 60;
            }
        return count;
    };
    SScreenImage bar;
    const bool lit = WaitForScreen(
        x, bar,
        [&](const SScreenImage& image) {
            Frames(1);
            return amber(image, kTimeSpeedPaused) > 400 && amber(image, kTimeSpeedNormal) < 40;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(lit) << "amber pixels: " << amber(bar, kTimeSpeedPaused) << " on the paused button, "
                     << amber(bar, kTimeSpeedNormal) << " on the normal one";

    for (const uint32_t speed : {kTimeSpeedFast, kTimeSpeedUltra, kTimeSpeedUltraFast})
    {
        SCOPED_TRACE(speed);
        const double factor = GetTimeSpeedScale(speed);
        ASSERT_TRUE(RunXdotool("mousemove --window " + id + " " + std::to_string(buttonX(speed)) + " " +
                               std::to_string(buttonY)));
        ASSERT_TRUE(RunXdotool("click --window " + id + " 1"));
        ASSERT_TRUE(FramesUntil([&] { return Speed() == speed; })) << "the click was not heard";
        Measure(10, minutes, degrees);
        EXPECT_NEAR(minutes / normalMinutes, factor, 0.1 * factor);
        EXPECT_NEAR(degrees / normalDegrees, factor, 0.1 * factor);
    }
}

TEST_F(ScenarioPlayWindowManagerTest, TheToolbarsToolButtonsTakeUpTheChopOrderAndTheStockpile)
{
    if (!StartManaged())
        return;
    CWindow* window = m_Window;
    const std::string& id = m_XId;

    // A button's box in window pixels from the top left (its transform's y runs up).
    const auto click = [&](const char16_t* name) {
        const std::u16string path = std::u16string(u"/Tarvion/GUI/Toolbarr/Interface/Tools/") + name + u"/Main";
        auto* box = dynamic_cast<CTx*>(FindNodeAtPath(path.c_str()).As<CNode>());
        if (box == nullptr)
            return false;
        const F32X3 p = box->PositionGlobalProperty().Get();
        const int px = static_cast<int>(p.x);
        const int py = static_cast<int>(window->SizeProperty().Get().y) - static_cast<int>(p.y);
        return RunXdotool("mousemove --window " + id + " " + std::to_string(px) + " " + std::to_string(py)) &&
               RunXdotool("click --window " + id + " 1");
    };

    // The toolbar takes clicks once the tribe is set down.
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    Frames(3);
    ASSERT_TRUE(click(u"Chop")) << "no chop button on the toolbar";
    EXPECT_TRUE(FramesUntil([] { return Play()->UserModeProperty().GetIndex() == kUserModeActionChop; }))
        << "the chop button was not heard: mode " << Play()->UserModeProperty().GetIndex();

    ASSERT_TRUE(click(u"Stockpile")) << "no stockpile button on the toolbar";
    EXPECT_TRUE(FramesUntil([] { return Play()->UserModeProperty().GetIndex() == kUserModeAreaCreation; }))
        << "the stockpile button was not heard: mode " << Play()->UserModeProperty().GetIndex();
    auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayView>();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->AreaTemplateNode().As<CNode>(), FindNodeAtPath(kHaulAreaPath).As<CNode>())
        << "the area tool draws stockpiles";
}
