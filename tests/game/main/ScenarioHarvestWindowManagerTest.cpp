// The scenario "Harvest" as a player sees it, under a virtual display: the gatherers' group panel
// in the corner of the real window shows four of four jobs, its green "Working" bar full; the job
// slider moved to a quarter of the limit of four leaves one job, and what the X server shows under
// the window follows: the bar a quarter as long. The screen is read from the server itself, so that
// the test runs on a server of its own: its name holds "WindowManager".
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "game/main/scenario/Demo.h"
#include "game/sim/work/Work.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace
{
/// The "Working" bar's fill (Scenario/Harvest.qor): 0.2, 0.8, 0.3.
bool IsWorkingGreen(int r, int g, int b)
{
    return std::abs(r - 51) <= 4 && std::abs(g - 204) <= 4 && std::abs(b - 77) <= 4;
}

class ScenarioHarvestWindowManagerTest : public ScenarioFixture
{
protected:
    static void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            EngineFrame();
            UpdateGameFrame();
        }
    }
};
} // namespace

TEST_F(ScenarioHarvestWindowManagerTest, TheWorkingBarShrinksToAQuarterWhenTheSliderDoes)
{
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Harvest", 7))) << "stopped at phase " << Runner().GetPhase();
    Frames(5);
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (window == nullptr || window->GetWindowHandle() == nullptr || !IsRenderDeviceRunning())
        GTEST_SKIP() << "no window to draw in";
    // The developer console opens on an error line (a machine without sound logs one) and would
    // lie over the view.
    if (CNode* console = FindNodeAtPath(u"/System/Console/Console").As<CNode>())
        console->SetState(kStateDisabled);
    const unsigned long x = GetXWindow(window->GetWindowHandle());
    ASSERT_NE(x, 0u);

    SScreenImage screen;
    size_t full = 0;
    const bool drawn = WaitForScreen(
        x, screen,
        [&](const SScreenImage& image) {
            Frames(1);
            full = image.Count(&IsWorkingGreen);
            return full > 100;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(drawn) << "the full \"Working\" bar is not on the screen (" << full << " pixels of its green)";

    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    auto* demo = file != nullptr ? dynamic_cast<CDemoGroup*>(file->FindChild(CName(u"Gatherers")).As<CNode>()) : nullptr;
    ASSERT_NE(demo, nullptr);
    auto* work = dynamic_cast<CWork*>(demo->GetEntity());
    ASSERT_NE(work, nullptr);
    ASSERT_TRUE(work->GetGroupWork().SetJobNormalized(demo->GetMade(), 0.25f));
    size_t quarter = 0;
    const bool shrunk = WaitForScreen(
        x, screen,
        [&](const SScreenImage& image) {
            Frames(1);
            quarter = image.Count(&IsWorkingGreen);
            return quarter > 0 && quarter * 10 < full * 4 && quarter * 10 > full * 1;
        },
        std::chrono::seconds(10));
    RecordProperty("FullBarPixels", int(full));
    RecordProperty("QuarterBarPixels", int(quarter));
    EXPECT_TRUE(shrunk) << "the bar shows " << quarter << " of " << full << " pixels";
}
