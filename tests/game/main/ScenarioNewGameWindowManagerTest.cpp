// The scenario "Region" (a new game on the region map) as a player drives it, under a virtual
// display with openbox managing the window: a held arrow key slides the region's camera and what the X server shows under the window
// changes; a wheel notch steps the camera back by one step of its DistanceLimit. Input goes through
// xdotool's XTEST and the window's own event pump. Suites named *WindowManager* run one at a time,
// each on a server of its own.
#include "engine/core/NodePath.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "game/play/CameraRadial.h"
#include "tests/support/ScenarioWindowManagerFixture.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <signal.h>
#include <string>
#include <thread>

namespace
{
/// How many sampled pixels differ clearly between two reads of the same rectangle.
size_t ChangedPixels(const SScreenImage& a, const SScreenImage& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size())
        return SIZE_MAX;
    size_t changed = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3 * 5)
        if (std::abs(int(a.rgb[i]) - int(b.rgb[i])) + std::abs(int(a.rgb[i + 1]) - int(b.rgb[i + 1])) +
                std::abs(int(a.rgb[i + 2]) - int(b.rgb[i + 2])) >
            24)
            ++changed;
    return changed;
}

class ScenarioNewGameWindowManagerTest : public ScenarioWindowManagerFixture
{
};
} // namespace

TEST_F(ScenarioNewGameWindowManagerTest, TheArrowsMoveTheRegionCameraAndTheWheelZooms)
{
    if (!StartManaged(SeededScenarioOptions("Region", 7), 5000))
        return;
    Frames(5);
    const unsigned long x = m_XWindow;
    const std::string& id = m_XId;
    auto* camera = FindNodeAtPath(u"/Tarvion/Entity/Region/View/Camera").As<CTxCamera3Radial>();
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(RunXdotool("mousemove --window " + id + " 200 200"));
    // The camera glides to the tribe a tenth of the rest of the way a frame, some forty frames
    // from where the region opens, and the frames of this build under a software rasteriser
    // come a second or so apart: it is put there at once.
    if (auto* target = dynamic_cast<CTx*>(camera->TargetProperty().GetTargetNode().As<CNode>()))
        camera->InterestPointProperty().Set(target->PositionGlobalProperty().Get());

    // The view settles: two reads a moment apart agree.
    SScreenImage before;
    SScreenImage previous;
    ASSERT_TRUE(WaitForScreen(
        x, before,
        [&](const SScreenImage& image) {
            Frames(2);
            const bool still = ChangedPixels(previous, image) == 0;
            previous = image;
            return still;
        },
        std::chrono::seconds(15)))
        << "the view does not settle";

    // Held for a while, the up arrow slides the point north (along +X in the region's frame).
    const F32X3 start = camera->InterestPointProperty().Get();
    ASSERT_TRUE(RunXdotool("keydown Up"));
    const bool slid = FramesUntil([&] { return camera->InterestPointProperty().Get().x > start.x + 20.0f; });
    ASSERT_TRUE(RunXdotool("keyup Up"));
    EXPECT_TRUE(slid) << "the point stays at x " << camera->InterestPointProperty().Get().x;
    EXPECT_NEAR(camera->InterestPointProperty().Get().z, start.z, 5.0f);
    SScreenImage after;
    size_t changed = 0;
    const bool moved = WaitForScreen(
        x, after,
        [&](const SScreenImage& image) {
            Frames(1);
            changed = ChangedPixels(before, image);
            return changed != SIZE_MAX && changed > 200;
        },
        std::chrono::seconds(10));
    RecordProperty("ChangedPixels", int(changed == SIZE_MAX ? -1 : int(changed)));
    EXPECT_TRUE(moved) << "what the screen shows hardly changed (" << changed << " sampled pixels)";

    // One notch of the wheel towards the player steps the camera back by one step.
    const float distance = camera->DistanceProperty().Get();
    const float step = camera->DistanceLimitProperty().Get().x;
    ASSERT_TRUE(RunXdotool("click --window " + id + " 5"));
    EXPECT_TRUE(FramesUntil([&] { return camera->DistanceProperty().Get() != distance; }));
    EXPECT_FLOAT_EQ(camera->DistanceProperty().Get(), distance + step);
}
