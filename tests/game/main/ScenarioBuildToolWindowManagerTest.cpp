// The building tool on the X screen, in a new game on a small land (seed 7), under openbox: the
// house picked for building stands pale where the pointer is, a notch of the real wheel turns it
// by 10 degrees and leaves the camera where it is, a real click of the right button goes back to
// the blueprint panel, and the site a click orders is drawn where it was staked out once the game
// runs (bare earth and stakes, where grass was). The pointer's place over the ground reaches the
// tool as its pick record. Suites named *WindowManager* run one at a time, each on a server of
// its own.
#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "game/play/BuildTools.h"
#include "game/play/CameraRadial.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioMeadow.h"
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
constexpr uint32_t kToolPickMove = 4;
constexpr uint32_t kToolPickClick = 7;
constexpr const char16_t* kLocalCameraPath = u"/Tarvion/Entity/Local/Map/View/Camera";

class ScenarioBuildToolWindowManagerTest : public ScenarioWindowManagerFixture
{
protected:
    void TearDown() override
    {
        SetFixedFrameDelta(0.0);
        SetPlayClockScale(1.0);
        ScenarioFixture::TearDown();
    }
};

/// Pixels within the box around (x, y) that pass the colour test.
size_t CountAroundSite(const SScreenImage& image, int x, int y, int half,
                       const std::function<bool(const uint8_t*)>& test)
{
    size_t count = 0;
    for (int py = y - half; py <= y + half; ++py)
        for (int px = x - half; px <= x + half; ++px)
            if (px >= 0 && py >= 0 && px < image.width && py < image.height && test(image.At(px, py)))
                ++count;
    return count;
}

/// The preview's pale blue-white, unshaded.
bool IsPreviewPale(const uint8_t* p)
{
    return p[0] > 180 && p[1] > 195 && p[2] > 210;
}

/// The site's bare earth and stakes: browns, red above green above blue.
bool IsSiteEarth(const uint8_t* p)
{
    return p[0] > 30 && p[0] > p[1] + 4 && p[1] >= p[2];
}
} // namespace

TEST_F(ScenarioBuildToolWindowManagerTest, TheHouseIsPreviewedTurnedByTheWheelAndItsSiteIsDrawn)
{
    if (!StartManaged())
        return;
    const unsigned long x = m_XWindow;
    const std::string& id = m_XId;
    CEntityLocal* map = GetEntityLocal();
    ASSERT_NE(map, nullptr);
    auto* house = FindNodeAtPath(u"/Tarvion/Entity/Local/Construction/List/House/Entity").As<CEntity>();
    ASSERT_NE(house, nullptr);
    CComponentLocation* location = CComponentLocation::Of(house);
    ASSERT_NE(location, nullptr);
    auto* sites = FindNodeAtPath(u"/Tarvion/Entity/Local/Area/Build/Entity").As<CEntityAreaBuild>();
    ASSERT_NE(sites, nullptr);
    // The tribe set down near the middle; the camera then goes to the first of them, close enough
    // that a house fills a good many pixels, and the place is looked for once it stands still.
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    // The site's pixels are read from where the camera stands now.
    CTxCamera3Radial* camera = HoldCameraOverItsTarget(*map, 40.0f);
    ASSERT_NE(camera, nullptr) << "the camera does not settle";
    const F32X3 last = camera->InterestPointProperty().Get();
    SScreenImage before;
    ASSERT_TRUE(ReadScreenUnderWindow(x, before));

    // A free place in view: out from where the camera looks (its x runs along the rows).
    const float midU = last.z;
    const float midV = last.x;
    PlacementRecord free{};
    int32_t sx = -1, sy = -1;
    for (int ring = 0; ring < 30 && sx < 0; ++ring)
        for (int step = 0; step < 8 * (ring + 1) && sx < 0; ++step)
        {
            const float a = 6.2831853f * float(step) / float(8 * (ring + 1));
            const float u = std::floor(midU + float(ring) * std::cos(a)) + 0.5f;
            const float v = std::floor(midV + float(ring) * std::sin(a)) + 0.5f;
            if (!location->CanPlaceAt(kNoInstanceId, u, v, 0.0f) || !IsBareFootprint(*map, *location, u, v))
                continue;
            const float h = map->GetCellHeight(int32_t(u), int32_t(v));
            int32_t px = 0, py = 0;
            if (ProjectThroughCamera(kLocalCameraPath, F32X3{v, map->HeightToRender(h) + 0.8f, u}, before.width,
                                     before.height, px, py) &&
                px > 60 && py > 60 && px < before.width - 60 && py < before.height - 60)
            {
                free = PlacementRecord{u, v, h, 0.0f};
                sx = px;
                sy = py;
            }
        }
    ASSERT_GE(sx, 0) << "no free place for a house in view";
    const size_t paleBefore = CountAroundSite(before, sx, sy, 14, IsPreviewPale);

    // The house from the build menu of the selected tribe: its preview stands pale where the
    // pointer is.
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    Play()->SetSelection(faction->GetInstanceHandle(0));
    GetStateGamePlayLocalNode().As<CStateGamePlayView>()->BlueprintNode() = house->GetHandle();
    Play()->UserModeProperty().SetIndex(kUserModeBuild);
    ASSERT_TRUE(IsBuildModeEntered());
    SetPreviewAngle(0.0f);
    HandleBuildPick(kToolPickMove, 0, free);
    SScreenImage shown;
    EXPECT_TRUE(WaitForScreen(
        x, shown,
        [&](const SScreenImage& image) {
            Frames(1);
            return CountAroundSite(image, sx, sy, 14, IsPreviewPale) > paleBefore + 40;
        },
        std::chrono::seconds(10)))
        << "pale pixels at the pointer: " << CountAroundSite(shown, sx, sy, 14, IsPreviewPale) << ", before "
        << paleBefore;

    // A real notch of the wheel, backward, turns it by 10 degrees, and only that: the view stays
    // where the player is placing the house.
    const float distance = camera->DistanceProperty().Get();
    ASSERT_TRUE(RunXdotool("mousemove --window " + id + " " + std::to_string(sx) + " " + std::to_string(sy)));
    ASSERT_TRUE(RunXdotool("click --window " + id + " 5"));
    EXPECT_TRUE(FramesUntil([] { return GetPreviewAngle() == 10.0f; })) << "angle " << GetPreviewAngle();
    Frames(2);
    EXPECT_EQ(camera->DistanceProperty().Get(), distance) << "the wheel moved the camera as well";

    // A click stakes out the site. Once the game runs, its first visit puts up the house's site
    // there, drawn as bare earth, stakes and logs where grass was.
    const size_t earthBefore = CountAroundSite(before, sx, sy + 6, 20, IsSiteEarth);
    const uint32_t count = sites->GetInstanceCount();
    const uint32_t houses = house->GetInstanceCount();
    HandleBuildPick(kToolPickClick, 1, free);
    EXPECT_EQ(sites->GetInstanceCount(), count + 1);
    SetPlayClockScale(60.0);
    SetFixedFrameDelta(0.1);
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
    EXPECT_TRUE(FramesUntil([&] { return house->GetInstanceCount() > houses; })) << "the site was not visited";
    // The light holds still while the picture is read.
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    SScreenImage site;
    EXPECT_TRUE(WaitForScreen(
        x, site,
        [&](const SScreenImage& image) {
            Frames(1);
            return CountAroundSite(image, sx, sy + 6, 20, IsSiteEarth) > earthBefore + 20;
        },
        std::chrono::seconds(10)))
        << "earth pixels at the site: " << CountAroundSite(site, sx, sy + 6, 20, IsSiteEarth) << ", before "
        << earthBefore << "; the pixel there: " << site.Describe(sx, sy);

    // A real click of the right button goes back to the blueprint panel.
    ASSERT_TRUE(RunXdotool("click --window " + id + " 3"));
    EXPECT_TRUE(FramesUntil([] { return Play()->UserModeProperty().GetIndex() == kUserModeBlueprint; }));
    EXPECT_FALSE(IsBuildModeEntered());
}
