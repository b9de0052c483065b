// Selecting a building as a new player does: a new game on a small local map under a virtual
// display with openbox managing the window; the tribe set down, a house placed from the
// blueprint tool and raised at its site's first visit, then a real click (xdotool) on the house
// selects it, the entity window shows its name and offers the building's action panels.
#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/transform/Tx.h"
#include "game/play/BuildTools.h"
#include "game/play/CameraRadial.h"
#include "game/play/PlayWindows.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioMeadow.h"
#include "tests/support/ScenarioWindowManagerFixture.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
constexpr const char16_t* kHouseCameraPath = u"/Tarvion/Entity/Local/Map/View/Camera";

class ScenarioBuildingSelectWindowManagerTest : public ScenarioWindowManagerFixture
{
protected:
    void TearDown() override
    {
        SetFixedFrameDelta(0.0);
        SetPlayClockScale(1.0);
        ScenarioFixture::TearDown();
    }
};

std::string HouseNarrow(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}
} // namespace

TEST_F(ScenarioBuildingSelectWindowManagerTest, AClickOnAHouseSelectsItAndTheEntityWindowShowsItsName)
{
    if (!StartManaged())
        return;
    const std::string& id = m_XId;
    CEntityLocal* map = GetEntityLocal();
    ASSERT_NE(map, nullptr);
    auto* house = FindNodeAtPath(u"/Tarvion/Entity/Local/Construction/List/House/Entity").As<CEntity>();
    ASSERT_NE(house, nullptr);
    CComponentLocation* location = CComponentLocation::Of(house);
    ASSERT_NE(location, nullptr);
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    CTxCamera3Radial* camera = HoldCameraOverItsTarget(*map, 40.0f);
    ASSERT_NE(camera, nullptr) << "the camera does not settle";
    const F32X3 last = camera->InterestPointProperty().Get();
    const U32X2 size = m_Window->SizeProperty().Get();

    // Clear ground in view, away from the people (who would take the click), near the middle.
    PlacementRecord free{};
    bool found = false;
    for (int ring = 6; ring < 30 && !found; ++ring)
        for (int step = 0; step < 8 * (ring + 1) && !found; ++step)
        {
            const float a = 6.2831853f * float(step) / float(8 * (ring + 1));
            const float u = std::floor(last.z + float(ring) * std::cos(a)) + 0.5f;
            const float v = std::floor(last.x + float(ring) * std::sin(a)) + 0.5f;
            if (!location->CanPlaceAt(kNoInstanceId, u, v, 0.0f) || !IsBareFootprint(*map, *location, u, v))
                continue;
            const float h = map->GetCellHeight(int32_t(u), int32_t(v));
            int32_t px = 0, py = 0;
            if (ProjectThroughCamera(kHouseCameraPath, F32X3{v, map->HeightToRender(h) + 0.8f, u}, size.x, size.y, px,
                                     py) &&
                px > 400 && py > 120 && px < int32_t(size.x) - 320 && py < int32_t(size.y) - 200)
            {
                free = PlacementRecord{u, v, h, 0.0f};
                found = true;
            }
        }
    ASSERT_TRUE(found) << "no clear ground for a house in view";

    // The house staked out by the tribe and raised at its site's first visit.
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    Play()->SetSelection(faction->GetInstanceHandle(0));
    GetStateGamePlayLocalNode().As<CStateGamePlayView>()->BlueprintNode() = house->GetHandle();
    Play()->UserModeProperty().SetIndex(kUserModeBuild);
    ASSERT_TRUE(IsBuildModeEntered());
    SetPreviewAngle(0.0f);
    HandleBuildPick(kToolPickMove, 0, free);
    const uint32_t houses = house->GetInstanceCount();
    HandleBuildPick(kToolPickClick, 1, free);
    SetPlayClockScale(60.0);
    SetFixedFrameDelta(0.1);
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
    ASSERT_TRUE(FramesUntil([&] { return house->GetInstanceCount() > houses; })) << "the house did not rise";
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    Play()->UserModeProperty().SetIndex(kUserModeNone);
    Play()->SetSelection(kNoInstanceHandle);
    Frames(3);
    ASSERT_FALSE(IsEntityWindowOpen());

    // A real click on the house, a little above the ground at its middle.
    const uint16_t built = house->GetUsedIds().back();
    auto* look = dynamic_cast<CComponent3D*>(house->GetComponent(kComponentCategory3D));
    ASSERT_NE(look, nullptr);
    const F32X3 at = look->GetWorldPosition(built);
    int32_t cx = 0, cy = 0;
    ASSERT_TRUE(ProjectThroughCamera(kHouseCameraPath, F32X3{at.x, at.y + 1.0f, at.z}, size.x, size.y, cx, cy))
        << "the house is out of view";
    ASSERT_TRUE(RunXdotool("mousemove --window " + id + " " + std::to_string(cx) + " " + std::to_string(cy)));
    Frames(2);
    ASSERT_TRUE(RunXdotool("click --window " + id + " 1"));
    ASSERT_TRUE(FramesUntil([&] { return Play()->GetSelection() != kNoInstanceHandle; }))
        << "the click at " << cx << ", " << cy << " selected nothing";
    EXPECT_EQ(Play()->GetSelection(), house->GetInstanceHandle(built))
        << "selected " << HouseNarrow(ResolveInstanceEntity(Play()->GetSelection()) != nullptr
                                     ? ResolveInstanceEntity(Play()->GetSelection())->GetPathText()
                                     : u"nothing");
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeSelection);
    ASSERT_TRUE(IsEntityWindowOpen());
    auto* shown = FindNodeAtPath(u"/Tarvion/GUI/WindowEntity/Window/Property/Name").As<CNode>();
    ASSERT_NE(shown, nullptr);
    std::u16string name;
    shown->FindProperty(CName(u"Value")).As<CProperty>()->GetAsString(name);
    EXPECT_FALSE(name.empty()) << "the entity window shows no name";
    // A building can be copied as a blueprint from its window.
    auto* blueprint = FindNodeAtPath(u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Blueprint").As<CNode>();
    ASSERT_NE(blueprint, nullptr);
    EXPECT_FALSE(blueprint->IsDisabledGlobally());
}
