// A notification posted while a new game plays on its generated local map, in the window (xvfb):
// its panel appears in the top right corner over the map and goes again once its life time has
// run out.
#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "game/entity/Notification.h"
#include "engine/ui/Control.h"
#include "game/sim/world/World.h"
#include "tests/support/ScenarioMeadow.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace
{
/// The panel's amber edge (Entity/Trait/NotificationPanel.qor: 0.75, 0.55, 0.25).
bool IsPanelEdge(const uint8_t* p)
{
    return std::abs(int(p[0]) - 191) < 30 && std::abs(int(p[1]) - 140) < 30 && std::abs(int(p[2]) - 64) < 30;
}

/// Edge pixels in the top right corner below the speed bar (whose lit button shares the amber),
/// where the panels stack.
size_t EdgePixels(const CMeadowPicture& picture)
{
    size_t count = 0;
    for (uint32_t y = 60; y < std::min(picture.height, 200u); ++y)
        for (uint32_t x = picture.width > 520 ? picture.width - 520 : 0; x < picture.width; ++x)
            count += IsPanelEdge(&picture.pixels[(size_t(y) * picture.width + x) * picture.channels]) ? 1 : 0;
    return count;
}

class ScenarioNotificationTest : public ScenarioMeadowFixture
{
};
} // namespace

TEST_F(ScenarioNotificationTest, APostedPanelShowsOverTheMapAndGoesAfterItsLifeTime)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    CScenarioOptions options = SmallNewGameOptions(7);
    ASSERT_TRUE(StartScenario(options, 20000)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    auto* birth = FindNodeAtPath(u"/Tarvion/Entity/Notification/Birth/Entity").As<CEntityNotificationTarget>();
    auto* people = FindNodeAtPath(u"/Tarvion/Entity/Local/Human/Alive").As<CEntity>();
    ASSERT_NE(birth, nullptr);
    ASSERT_NE(people, nullptr);
    // Paused, the panel stays however slow the frames are; the life time runs once play runs.
    ASSERT_NE(GetNotificationHooks().setTimeSpeed, nullptr);
    GetNotificationHooks().setTimeSpeed(0);
    constexpr float kLifeTime = 2.0f;
    birth->LifeTimeProperty().Set(kLifeTime);

    const std::filesystem::path home(std::getenv("HOME"));
    const size_t before = EdgePixels(ShootPicture(home / "NotificationBefore.png"));
    const uint16_t id = birth->Post(*people, kNoInstanceId);
    ASSERT_NE(id, kNoInstanceId);
    ASSERT_TRUE(birth->GetPanel(id).IsAlive());
    EXPECT_EQ(birth->GetRemainingLife(id), kLifeTime);
    const size_t shown = EdgePixels(ShootPicture(home / "NotificationShown.png"));
    EXPECT_GT(shown, before + 100) << "no panel in the top right corner of " << home / "NotificationShown.png";

    EXPECT_EQ(birth->GetRemainingLife(id), kLifeTime);
    GetNotificationHooks().setTimeSpeed(1);
    // Frames until it is gone (the frames of this build are slow: their seconds, not their
    // number, count).
    double seconds = 0.0;
    while (birth->IsInstanceLive(id) && seconds < 30.0)
    {
        RunFrame();
        seconds += GetFrameDeltaF64();
    }
    EXPECT_FALSE(birth->IsInstanceLive(id));
    const size_t gone = EdgePixels(ShootPicture(home / "NotificationGone.png"));
    EXPECT_LE(gone, before + 20) << "the panel stayed in " << home / "NotificationGone.png";

    // The panel's "OK" button dismisses it, and its "Destroy" ends the notification.
    const uint16_t clicked = birth->Post(*people, kNoInstanceId);
    ASSERT_NE(clicked, kNoInstanceId);
    // The panel is built from its file, read by the worker threads, over the next frames; on a
    // busy machine that takes more of them, so the wait is bounded in real time, not in frames.
    CName path(u"Pick");
    CUiButton* ok = nullptr;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ok == nullptr && std::chrono::steady_clock::now() < giveUp)
    {
        RunFrame();
        ok = dynamic_cast<CUiButton*>(FindNode(birth->GetPanel(clicked).As<CNode>(), path, false).As<CNode>());
    }
    ASSERT_NE(ok, nullptr);
    ok->ControlEventProperty().SetIndex(3);
    ok->ControlEventProperty().SetIndex(0);
    RunFrame();
    EXPECT_FALSE(birth->IsInstanceLive(clicked));
}
