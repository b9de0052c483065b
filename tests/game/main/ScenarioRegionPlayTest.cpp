// Region play over the real data (the Region scenario of seed 7, no local map made): the nodes the
// state looks up are there; in "Migrate" the target marker follows the pointer on the ground (drawn
// on the X screen), with the route to it when one is found, and turns invalid over the sea; a
// right click hides it; a click over the sea is refused, a click on land sends the tribe with the
// horn call and the target stays marked while the migration runs. One program run (xvfb).
#include "engine/core/Event.h"
#include "engine/ui/Ui.h"
#include "game/app/State.h"
#include "game/main/scenario/Scenario.h"
#include "game/play/StatePlayRegion.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/world/Map.h"
#include "tests/support/NarrowText.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr const char16_t* kMarks = u"/Tarvion/Entity/Region/UI3D/Property/";
constexpr const char16_t* kPick = u"/Tarvion/Entity/Region/UI3D/Pick/Terrain:Pick";
constexpr const char16_t* kPointer = u"/Tarvion/State/Game/State/Play/State/Region/Input/Pointer";
constexpr const char16_t* kSound = u"/Tarvion/State/Game/State/Play/State/Region/Sound/Migration";

CNode* RegionNodeAt(const std::u16string& path)
{
    return FindNodeAtPath(path.c_str()).As<CNode>();
}

bool RegionNodeEnabled(const std::u16string& path)
{
    CNode* node = RegionNodeAt(path);
    return node != nullptr && node->GetStateIndex() == kStateEnabled;
}

class ScenarioRegionPlayTest : public ScenarioFixture
{
protected:
    /// Puts the pointer on the drawn ground over a region point and lets the pick report a
    /// happening of the left button, as a pointer there would.
    static void Pick(float x, float y, uint32_t happening)
    {
        CEntityRegion* region = GetEntityRegion();
        auto* pointer = dynamic_cast<CTx*>(RegionNodeAt(kPointer));
        auto* pick = dynamic_cast<CTxPick*>(RegionNodeAt(kPick));
        ASSERT_NE(pointer, nullptr);
        ASSERT_NE(pick, nullptr);
        // Placed as the pick places it, through the global matrix: a written Position would stay
        // in the pointer's own transform, and the pick puts that transform on top of every hit.
        const F32X3 at = RegionPointToWorld(x, y, region->SampleHeight(x, y));
        F32X4X4& global = pointer->TxGlobalProperty().GetStored();
        global = IdentityMatrix4x4();
        global.m[12] = at.x;
        global.m[13] = at.y;
        global.m[14] = at.z;
        pointer->TxGlobalProperty().ClearFlags(PropertyFlagDirty);
        pointer->TxGlobalProperty().NotifyChanged();
        pick->ButtonProperty().Set(1);
        // As the pick pulses it: back to None, then the happening.
        pick->EventProperty().SetIndex(0);
        pick->EventProperty().SetIndex(happening);
    }
    /// Pixels of the screen in the target marker's flat red or green, after a few frames drawn.
    size_t MarkerPixels()
    {
        // The peoples' name plates lie over the map next to their camps: they are put away while
        // the ring is counted, so that a plate over the ring's place does not hide it.
        CNode* plates = FindNodeAtPath(u"/Tarvion/GUI/Marker").As<CNode>();
        const uint32_t platesState = plates != nullptr ? plates->GetStateIndex() : kStateDisabled;
        if (plates != nullptr)
            plates->SetState(kStateDisabled);
        for (int frame = 0; frame < 3; ++frame)
            RunFrame();
        SScreenImage screen;
        const size_t count = !ReadScreen(0, 0, 1280, 1024, screen) ? 0 : screen.Count([](int r, int g, int b) {
            const bool red = std::abs(r - 229) < 12 && std::abs(g - 38) < 12 && std::abs(b - 25) < 12;
            const bool green = std::abs(r - 51) < 12 && std::abs(g - 204) < 12 && std::abs(b - 76) < 12;
            return red || green;
        });
        if (plates != nullptr)
            plates->SetState(platesState);
        return count;
    }
    static bool Invalid()
    {
        CNode* invalid = RegionNodeAt(std::u16string(kMarks) + u"LocalArea/Invalid");
        auto* value = invalid != nullptr ? invalid->FindProperty(CName(u"Value")).As<CPropertyBool>() : nullptr;
        return value == nullptr || value->Get();
    }
};
} // namespace

TEST_F(ScenarioRegionPlayTest, MigrateShowsTheTargetAndRouteAndAClickSendsTheTribe)
{
    CScenarioOptions options = SeededScenarioOptions("Region", 7);
    ASSERT_TRUE(StartScenario(options)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayRegion);
    for (const char16_t* path :
         {u"/Tarvion/Entity/Region/UI3D/Property/Path/Spline", u"/Tarvion/Entity/Region/UI3D/Property/Migration/Spline",
          u"/Tarvion/Entity/Region/UI3D/Property/LocalArea/Position", u"/Tarvion/Entity/Region/UI3D/Property/LocalArea/Invalid",
          u"/Tarvion/Entity/Region/UI3D/Overlay/Texture", u"/Tarvion/Entity/Region/Human/List/Faction/Effect/User/Render",
          u"/Tarvion/Entity/Region/Relief", kPick, kPointer, kSound})
        EXPECT_NE(RegionNodeAt(path), nullptr) << Narrow(path);

    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    auto* state = GetStateGamePlayRegionNode().As<CStateGamePlayRegion>();
    CEntityFaction* faction = FindPlayerFaction();
    CEntityRegion* region = GetEntityRegion();
    ASSERT_NE(play, nullptr);
    ASSERT_NE(state, nullptr);
    ASSERT_NE(faction, nullptr);
    ASSERT_NE(region, nullptr);
    // A new game selects the tribe on the region map.
    EXPECT_EQ(play->GetSelection(), faction->GetInstanceHandle(0));

    // A reachable place near the tribe, and a place in the sea.
    const PlacementRecord home = faction->GetLocation().GetPosition(0);
    float landX = -1.0f, landY = -1.0f, seaX = -1.0f, seaY = -1.0f;
    for (int r = 4; r < 40 && landX < 0.0f; ++r)
        for (int a = 0; a < 16 && landX < 0.0f; ++a)
        {
            const float x = std::floor(home.x + r * std::cos(a * 0.3927f)) + 0.5f;
            const float y = std::floor(home.y + r * std::sin(a * 0.3927f)) + 0.5f;
            if (IsRegionPointReachable(*faction, 0, x, y))
                landX = x, landY = y;
        }
    const uint32_t side = region->GetSide();
    for (uint32_t y = 0; y < side && seaX < 0.0f; y += 8)
        for (uint32_t x = 0; x < side && seaX < 0.0f; x += 8)
            if (region->GetSeaLevel() - region->GetCellHeight(int32_t(x), int32_t(y)) > 0.05f)
                seaX = float(x) + 0.5f, seaY = float(y) + 0.5f;
    ASSERT_GE(landX, 0.0f) << "no reachable place near the tribe";
    ASSERT_GE(seaX, 0.0f) << "no sea on the region";

    // The picks here are put in place by the test: the window's own pick, which follows the X
    // pointer every frame, stays out of the way (ScenarioRegionPickWindowManagerTest drives it).
    if (CNode* picking = RegionNodeAt(u"/Tarvion/Entity/Region/UI3D/Pick/Picking"))
        picking->SetState(kStateDisabled);
    play->UserModeProperty().SetIndex(kUserModeMigrate);
    ASSERT_EQ(play->UserModeProperty().GetIndex(), kUserModeMigrate);
    RunFrame();
    Pick(landX, landY, 4);
    EXPECT_TRUE(RegionNodeEnabled(std::u16string(kMarks) + u"LocalArea"));
    // Valid, with its route drawn, exactly when the route search finds the way there (while the
    // tribe sits in its camp the search from the camp's cell finds none yet: then it is marked
    // invalid, and the order below still goes out).
    const bool route = CanReachRegionPoint(*faction, 0, landX, landY);
    EXPECT_EQ(Invalid(), !route);
    EXPECT_EQ(RegionNodeEnabled(std::u16string(kMarks) + u"Migration"), route);
    EXPECT_EQ(state->GetPreviewRoute().size() >= 2u, route);
    auto* target = dynamic_cast<CTx*>(RegionNodeAt(std::u16string(kMarks) + u"LocalArea/Position"));
    ASSERT_NE(target, nullptr);
    const F32X3 at = RegionPointToWorld(landX, landY, 0.0f);
    EXPECT_NEAR(target->PositionProperty().Get().x, at.x, 1e-3f);
    EXPECT_NEAR(target->PositionProperty().Get().z, at.z, 1e-3f);

    // The marker is drawn on the screen: it covers pixels of its colours that go with it.
    const size_t shown = MarkerPixels();
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_FALSE(RegionNodeEnabled(std::u16string(kMarks) + u"LocalArea"));
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeSelection);
    const size_t hidden = MarkerPixels();
    EXPECT_GT(shown, hidden + 20) << shown << " marker pixels shown, " << hidden << " hidden";
    play->UserModeProperty().SetIndex(kUserModeMigrate);

    RunFrame();
    Pick(seaX, seaY, 4);
    EXPECT_TRUE(RegionNodeEnabled(std::u16string(kMarks) + u"LocalArea"));
    EXPECT_TRUE(Invalid());
    EXPECT_FALSE(RegionNodeEnabled(std::u16string(kMarks) + u"Migration"));

    // A click over the sea is refused: the call sounds, the mode stays.
    Pick(seaX, seaY, 7);
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeMigrate);
    EXPECT_FALSE(state->IsMigrationOrdered());

    RunFrame();
    Pick(landX, landY, 7);
    EXPECT_TRUE(RegionNodeEnabled(kSound));
    EXPECT_TRUE(state->IsMigrationOrdered());
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeSelection);
    // The target stays marked until the migration runs, and then as the tribe's goal, valid.
    for (int frame = 0; frame < 5; ++frame)
    {
        ASSERT_TRUE(AdvanceMinutes(10));
        RunFrame();
        EXPECT_TRUE(RegionNodeEnabled(std::u16string(kMarks) + u"LocalArea")) << "frame " << frame;
    }
    if (dynamic_cast<CEntityGoalMigrate*>(ResolveLiveInstanceEntity(faction->GetActor().GetCurrentGoal(0))) != nullptr)
    {
        EXPECT_FALSE(state->IsMigrationOrdered());
        EXPECT_FALSE(Invalid());
    }
}
