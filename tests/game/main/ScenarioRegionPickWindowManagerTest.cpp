// The region map's pointer under real mouse input: openbox manages the window, xdotool moves the
// pointer through XTEST, and the window's pick pass puts the migration's target where the ray meets
// the drawn ground. A land pixel puts it on the ground that pixel shows; a sea pixel marks it
// invalid. Suites named *WindowManager* run one at a time, each on a server of its own.
#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/StringUtil.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/view/Layer.h"
#include "engine/ui/Control.h"
#include "game/app/State.h"
#include "game/main/scenario/Scenario.h"
#include "game/play/PlayWindows.h"
#include "game/play/StatePlay.h"
#include "game/play/StatePlayRegion.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioWindowManagerFixture.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char16_t* kRegionPointerPath = u"/Tarvion/State/Game/State/Play/State/Region/Input/Pointer";
constexpr const char16_t* kRegionInvalidPath = u"/Tarvion/Entity/Region/UI3D/Property/LocalArea/Invalid";
constexpr const char16_t* kRegionGroundPickPath = u"/Tarvion/Entity/Region/UI3D/Pick/Terrain:Pick";

class ScenarioRegionPickWindowManagerTest : public ScenarioWindowManagerFixture
{
protected:
    static CTx* Pointer() { return dynamic_cast<CTx*>(FindNodeAtPath(kRegionPointerPath).As<CNode>()); }
    static bool Invalid()
    {
        CNode* invalid = FindNodeAtPath(kRegionInvalidPath).As<CNode>();
        auto* value = invalid != nullptr ? invalid->FindProperty(CName(u"Value")).As<CPropertyBool>() : nullptr;
        return value == nullptr || value->Get();
    }
    /// Where the region camera draws a world point, in client pixels; false behind the camera.
    static bool PixelOf(const F32X3& at, const CWindow& window, float& x, float& y)
    {
        auto* camera = dynamic_cast<CTxCamera*>(GetEntityRegion()->GetCameraNode());
        if (camera == nullptr)
            return false;
        const float* m = camera->GetCameraMatrices()->viewProjection.m;
        const float cx = at.x * m[0] + at.y * m[4] + at.z * m[8] + m[12];
        const float cy = at.x * m[1] + at.y * m[5] + at.z * m[9] + m[13];
        const float cw = at.x * m[3] + at.y * m[7] + at.z * m[11] + m[15];
        if (cw <= 0.0f)
            return false;
        x = (cx / cw + 1.0f) * 0.5f * static_cast<float>(window.GetRenderWidth());
        y = (1.0f - cy / cw) * 0.5f * static_cast<float>(window.GetRenderHeight());
        return true;
    }
    static bool Inside(const CWindow& window, float x, float y)
    {
        return x > 40.0f && y > 80.0f && x < static_cast<float>(window.GetRenderWidth()) - 40.0f &&
               y < static_cast<float>(window.GetRenderHeight()) - 40.0f;
    }
    /// What takes a pointer at client pixel (x, y): the window's layers are asked from the top
    /// down, as its pick pass asks them, and the first that answers gives its pick.
    static CNode* FirstAnswer(CWindow& window, float x, float y)
    {
        const U32X2 client = window.SizeProperty().Get();
        const float fx = x / static_cast<float>(client.x != 0 ? client.x : window.GetRenderWidth());
        const float fy = y / static_cast<float>(client.y != 0 ? client.y : window.GetRenderHeight());
        const std::vector<CPropertyLink>& links = window.LayerProperty().GetLinks();
        for (size_t i = links.size(); i-- > 0;)
        {
            auto* layer = dynamic_cast<CLayer*>(links[i].GetTargetNode().As<CNode>());
            if (layer == nullptr || !layer->TypeNameStartsWith(CName(u"Layer")) || layer->IsDisabledGlobally())
                continue;
            F32X3 hit{}, direction{};
            int32_t primitive = 0;
            const CHandle answer = layer->Pick(hit, direction, primitive, fx, fy, 0, false);
            if (answer.IsAlive())
                return answer.As<CNode>();
        }
        return nullptr;
    }
    /// Whether a pointer at (x, y) reaches the region's ground. A panel (the tribe's window,
    /// opened on the new game's selection) or a people's plate over that pixel rightly takes the
    /// pointer first.
    static bool GroundTakes(CWindow& window, float x, float y)
    {
        CNode* answer = FirstAnswer(window, x, y);
        return answer != nullptr && answer == FindNodeAtPath(kRegionGroundPickPath).As<CNode>();
    }
    struct CCandidate
    {
        float far, x, y, px, py;
    };
    /// The first candidate, farthest first, whose pixel reaches the ground; null when none does.
    static const CCandidate* FarthestOnGround(std::vector<CCandidate>& candidates, CWindow& window)
    {
        std::sort(candidates.begin(), candidates.end(),
                  [](const CCandidate& a, const CCandidate& b) { return a.far > b.far; });
        for (const CCandidate& candidate : candidates)
            if (GroundTakes(window, candidate.px, candidate.py))
                return &candidate;
        return nullptr;
    }
};
} // namespace

TEST_F(ScenarioRegionPickWindowManagerTest, TheMigrationTargetFollowsARealPointerOnTheDrawnGround)
{
    if (!StartManaged(SeededScenarioOptions("Region", 7), 5000))
        return;
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayRegion);
    CWindow* window = m_Window;
    const std::string& id = m_XId;
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    CEntityFaction* faction = FindPlayerFaction();
    CEntityRegion* region = GetEntityRegion();
    ASSERT_NE(play, nullptr);
    ASSERT_NE(faction, nullptr);
    ASSERT_NE(region, nullptr);
    ASSERT_NE(Pointer(), nullptr);
    play->UserModeProperty().SetIndex(kUserModeMigrate);
    Frames(5);

    // A land cell and a sea cell, each drawn well inside the window, where no panel or plate
    // lies over the ground, and as far from its middle as can be: a ray through the middle is
    // right whatever the view's shape.
    const float midX = 0.5f * static_cast<float>(window->GetRenderWidth());
    const float midY = 0.5f * static_cast<float>(window->GetRenderHeight());
    std::vector<CCandidate> lands, seas;
    const uint32_t side = region->GetSide();
    for (uint32_t cy = 2; cy + 2 < side; cy += 4)
        for (uint32_t cx = 2; cx + 2 < side; cx += 4)
        {
            const float sx = float(cx) + 0.5f, sy = float(cy) + 0.5f;
            const float depth = region->GetSeaLevel() - region->GetCellHeight(int32_t(cx), int32_t(cy));
            // Clear of the coast, so that the cells around are of the same kind.
            const bool land = depth < -0.3f, sea = depth > 0.3f;
            if (!land && !sea)
                continue;
            float px = 0.0f, py = 0.0f;
            const F32X3 at = RegionPointToWorld(sx, sy, land ? region->SampleHeight(sx, sy) : region->GetSeaLevel());
            if (!PixelOf(at, *window, px, py) || !Inside(*window, px, py))
                continue;
            (land ? lands : seas).push_back(CCandidate{std::hypot(px - midX, py - midY), sx, sy, px, py});
        }
    const CCandidate* landAt = FarthestOnGround(lands, *window);
    ASSERT_NE(landAt, nullptr) << "no land drawn in the window clear of the panels";
    const float landX = landAt->x, landY = landAt->y, landPx = landAt->px, landPy = landAt->py;

    // Over the land pixel the pointer stands on the ground that pixel shows.
    const F32X3 before = Pointer()->PositionGlobalProperty().Get();
    ASSERT_TRUE(RunXdotool("mousemove --window " + id + " " + std::to_string(int(std::lround(landPx))) + " " +
                           std::to_string(int(std::lround(landPy)))));
    ASSERT_TRUE(FramesUntil([&] {
        const F32X3 now = Pointer()->PositionGlobalProperty().Get();
        return now.x != before.x || now.z != before.z;
    })) << "the pointer did not move";
    Frames(2);
    const F32X3 land = RegionPointToWorld(landX, landY, region->SampleHeight(landX, landY));
    const F32X3 picked = Pointer()->PositionGlobalProperty().Get();
    // Half a unit is a cell: the pixel's footprint and the drawn heights' finer grid allow two.
    EXPECT_NEAR(picked.x, land.x, 1.0f) << "picked " << picked.x << ", " << picked.y << ", " << picked.z;
    EXPECT_NEAR(picked.z, land.z, 1.0f) << "picked " << picked.x << ", " << picked.y << ", " << picked.z;
    EXPECT_NEAR(picked.y, land.y, 4.0f);
    float backX = 0.0f, backY = 0.0f;
    ASSERT_TRUE(PixelOf(picked, *window, backX, backY));
    EXPECT_NEAR(backX, landPx, 1.5f);
    EXPECT_NEAR(backY, landPy, 1.5f);
    // The target marker is there, valid exactly when a route to that point is found.
    auto* target = dynamic_cast<CTx*>(FindNodeAtPath(u"/Tarvion/Entity/Region/UI3D/Property/LocalArea/Position").As<CNode>());
    ASSERT_NE(target, nullptr);
    EXPECT_NEAR(target->PositionGlobalProperty().Get().x, picked.x, 1e-3f);
    EXPECT_NEAR(target->PositionGlobalProperty().Get().z, picked.z, 1e-3f);
    const CMapPosition under = region->MatrixToPosition(Pointer()->TxGlobalProperty().Get());
    EXPECT_NEAR(under.x, landX, 2.0f);
    EXPECT_NEAR(under.y, landY, 2.0f);
    EXPECT_EQ(Invalid(), !CanReachRegionPoint(*faction, 0, under.x, under.y));

    // Over the sea it is marked invalid.
    const CCandidate* seaAt = FarthestOnGround(seas, *window);
    ASSERT_NE(seaAt, nullptr) << "no sea drawn in the window clear of the panels";
    const float seaPx = seaAt->px, seaPy = seaAt->py;
    ASSERT_TRUE(RunXdotool("mousemove --window " + id + " " + std::to_string(int(std::lround(seaPx))) + " " +
                           std::to_string(int(std::lround(seaPy)))));
    ASSERT_TRUE(FramesUntil([&] {
        const CMapPosition now = region->MatrixToPosition(Pointer()->TxGlobalProperty().Get());
        return std::abs(now.x - under.x) > 2.0f || std::abs(now.y - under.y) > 2.0f;
    })) << "the pointer did not move";
    Frames(2);
    const CMapPosition sea = region->MatrixToPosition(Pointer()->TxGlobalProperty().Get());
    EXPECT_LT(region->GetCellHeight(int32_t(sea.x), int32_t(sea.y)), region->GetSeaLevel())
        << "at " << sea.x << ", " << sea.y;
    EXPECT_TRUE(Invalid());
}

// A computer people is picked on the region map by its name plate: a real click there selects the
// people, and the entity window shows its "Raid" and "Trade" buttons. Beside the plate the ground
// keeps the pointer, so the markers' picks leave the migration's pointer alone.
TEST_F(ScenarioRegionPickWindowManagerTest, AClickOnAPeoplesPlateSelectsItAndOffersRaidAndTrade)
{
    if (!StartManaged(SeededScenarioOptions("Region", 7), 5000))
        return;
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayRegion);
    CWindow* window = m_Window;
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    auto* peoples = FindNodeAtPath(u"/Tarvion/Entity/Faction/AI/Entity").As<CEntityFactionAI>();
    ASSERT_TRUE(play != nullptr && peoples != nullptr);
    // The first day tops the peoples up; the marker pass then shows those in view.
    ASSERT_TRUE(AdvanceMinutes(24 * 60 + 10));
    Frames(10);

    // A people whose plate the pointer reaches: the first layer to answer at the plate's middle
    // (7 pixels and half its 22 over the marked point) is the plate's own pick.
    uint32_t chosen = kNoInstanceHandle;
    float plateX = 0.0f, plateY = 0.0f;
    size_t shown = 0;
    for (uint16_t people : peoples->GetUsedIds())
    {
        CNode* marker = peoples->GetUI().GetMarker(people).As<CNode>();
        if (marker == nullptr)
            continue;
        ++shown;
        CName pickPath(u"At/Plate/Entity:Pick"), projectionPath(u"Property/Projection");
        CNode* pick = FindNode(marker, pickPath, false).As<CNode>();
        CNode* projection = FindNode(marker, projectionPath, false).As<CNode>();
        auto* at = projection != nullptr ? projection->FindProperty(CName(u"Value")).As<CPropertyF32X3>() : nullptr;
        if (pick == nullptr || at == nullptr)
            continue;
        const float x = at->Get().x, y = at->Get().y - 18.0f;
        if (Inside(*window, x, y) && FirstAnswer(*window, x, y) == pick)
        {
            chosen = peoples->GetInstanceHandle(people);
            plateX = x, plateY = y;
            break;
        }
    }
    ASSERT_NE(chosen, kNoInstanceHandle) << peoples->GetUsedIds().size() << " peoples, " << shown
                                         << " with a marker, none with a plate the pointer reaches";
    // Thirty pixels under the marked point, clear of the plate, the ground answers.
    EXPECT_TRUE(GroundTakes(*window, plateX, plateY + 48.0f));

    ASSERT_NE(play->GetSelection(), chosen);
    ASSERT_TRUE(RunXdotool("mousemove --window " + m_XId + " " + std::to_string(int(std::lround(plateX))) + " " +
                           std::to_string(int(std::lround(plateY))) + " click 1"));
    ASSERT_TRUE(FramesUntil([&] { return play->GetSelection() == chosen; })) << "the click did not select the people";
    Frames(3);
    EXPECT_TRUE(IsEntityWindowOpen());
    for (const char16_t* section : {u"Raid", u"Trade"})
    {
        auto* button = dynamic_cast<CUiButton*>(
            FindNodeAtPath((std::u16string(u"/Tarvion/GUI/WindowEntity/Window/Property/Faction/") + section + u"/Create")
                               .c_str())
                .As<CNode>());
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->IsDisabledGlobally()) << ToUtf8(section) << " is offered";
    }
}
