// The developer's overlay on the region map, as a player switches it (the Region scenario of seed 7,
// drawn on the X screen): the region play's overlay bar is among the window's layers; its "Block"
// button writes the debug view, sends "User:Debug:Overlay" and region play lays the texture over
// the ground, so that the screen changes where the texture holds colour and stays as it was where
// it is clear; its "None" button takes the overlay away and the screen is as before. One program
// run (xvfb).
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "engine/ui/Control.h"
#include "game/app/State.h"
#include "game/main/scenario/Scenario.h"
#include "game/play/DebugTools.h"
#include "game/play/StatePlayRegion.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/ScenarioMeadow.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr const char16_t* kOverlayBar = u"/Tarvion/State/Game/State/Play/State/Region/Debug";
constexpr const char16_t* kOverlaySwitch = u"/Tarvion/State/Game/State/Play/State/Region/Debug/Interface/Overlay";
constexpr const char16_t* kOverlayViews = u"/Tarvion/State/Game/State/Play/State/Region/Debug/Interface/Views/";
constexpr const char16_t* kOverlayNode = u"/Tarvion/Entity/Region/UI3D/Overlay";
constexpr const char16_t* kDebugView = u"/Tarvion/Debug/Property/Overlay";
constexpr const char16_t* kRegionCamera = u"/Tarvion/Entity/Region/View/Camera";

/// Whether two pixels differ by more than the drawing's own noise.
bool Differs(const uint8_t* a, const uint8_t* b)
{
    return std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) + std::abs(int(a[2]) - int(b[2])) > 24;
}

class ScenarioRegionOverlayTest : public ScenarioFixture
{
protected:
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            RunFrame();
    }
    /// Clicks a button of the overlay bar as its pick does.
    static void Press(const char16_t* view)
    {
        auto* button =
            dynamic_cast<CUiButton*>(FindNodeAtPath((std::u16string(kOverlayViews) + view).c_str()).As<CNode>());
        ASSERT_NE(button, nullptr);
        button->ControlEventProperty().SetIndex(3);
        button->ControlEventProperty().SetIndex(0);
    }
    static std::u16string DebugView()
    {
        auto* view = dynamic_cast<CUiSwitch*>(FindNodeAtPath(kDebugView).As<CNode>());
        return view != nullptr ? view->ValueProperty().Get() : u"?";
    }
    /// The window's part of the screen once a full refresh of the overlay has been drawn and the
    /// camera, which glides to the tribe it focuses, stands still.
    bool Shot(SScreenImage& image)
    {
        Frames(12);
        auto* camera = dynamic_cast<CTx*>(FindNodeAtPath(kRegionCamera).As<CNode>());
        if (camera == nullptr || camera->GetCameraMatrices() == nullptr)
            return false;
        F32X4X4 last = camera->GetCameraMatrices()->viewProjection;
        for (int frame = 0, still = 0; frame < 600 && still < 5; ++frame)
        {
            RunFrame();
            const F32X4X4 now = camera->GetCameraMatrices()->viewProjection;
            still = std::memcmp(&now, &last, sizeof(now)) == 0 ? still + 1 : 0;
            last = now;
        }
        return ReadScreenUnderWindow(m_XWindow, image);
    }
    unsigned long m_XWindow = 0;
};
} // namespace

TEST_F(ScenarioRegionOverlayTest, TheOverlayBarLaysTheDebugViewOverTheGroundAndNoneTakesItAway)
{
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Region", 7))) << "stopped at phase " << Runner().GetPhase();
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayRegion);
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (window == nullptr || window->GetWindowHandle() == nullptr)
        GTEST_SKIP() << "no window to draw in";
    m_XWindow = GetXWindow(window->GetWindowHandle());
    auto* state = GetStateGamePlayRegionNode().As<CStateGamePlayRegion>();
    CEntityRegion* region = GetEntityRegion();
    CNode* overlay = FindNodeAtPath(kOverlayNode).As<CNode>();
    auto* toggle = dynamic_cast<CUiSwitch*>(FindNodeAtPath(kOverlaySwitch).As<CNode>());
    ASSERT_TRUE(state != nullptr && region != nullptr && overlay != nullptr && toggle != nullptr);

    // The bar is drawn and clicked with the region map.
    std::u16string layers;
    for (const CPropertyLink& link : window->LayerProperty().GetLinks())
        layers += std::u16string(link.GetText().text) + u";";
    for (const char16_t* layer : {u"/Overlay;", u"/Picking;"})
        EXPECT_NE(layers.find(std::u16string(kOverlayBar) + layer), std::u16string::npos);

    // What moves on its own is held still: the console and the peoples' name plates.
    for (const char16_t* path : {u"/System/Console/Console", u"/Tarvion/GUI/Marker"})
        if (CNode* node = FindNodeAtPath(path).As<CNode>())
            node->SetState(kStateDisabled);
    // From "None", lit as the player finds it once chosen.
    Press(u"None");
    EXPECT_EQ(toggle->ValueProperty().Get(), u"None");
    EXPECT_EQ(DebugView(), u"None");
    EXPECT_EQ(state->LayerProperty().GetIndex(), 0u);
    SScreenImage before;
    ASSERT_TRUE(Shot(before));
    EXPECT_NE(overlay->GetStateIndex(), kStateEnabled);

    Press(u"Block");
    EXPECT_EQ(toggle->ValueProperty().Get(), u"Block");
    EXPECT_EQ(DebugView(), u"Block");
    EXPECT_EQ(state->LayerProperty().GetIndex(), 1u);
    SScreenImage shown;
    ASSERT_TRUE(Shot(shown));
    EXPECT_EQ(overlay->GetStateIndex(), kStateEnabled);

    // Cells over the screen: where the texture holds colour the ground's pixel changed, where it
    // is clear it did not. Only cells whose neighbours are of their kind count, so that a cell's
    // edge drawn a pixel aside does not.
    const std::vector<uint32_t>& texels = GetDebugOverlayPixels();
    const uint32_t side = region->GetSide();
    ASSERT_EQ(texels.size(), size_t(side) * side);
    auto opaque = [&](int64_t x, int64_t y) { return (texels[size_t(y) * side + size_t(x)] >> 24) != 0; };
    // Where a cell's middle is drawn; false off the map's part of the screen (the bars at the
    // top, the selection's window at the bottom).
    auto pixelOf = [&](uint32_t x, uint32_t y, int32_t& px, int32_t& py) {
        const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        return ProjectThroughCamera(kRegionCamera, RegionPointToWorld(cx, cy, region->SampleHeight(cx, cy)),
                                    uint32_t(shown.width), uint32_t(shown.height), px, py) &&
               px >= 20 && py >= 120 && px < shown.width - 20 && py < shown.height - 120;
    };
    auto changedNear = [&](int32_t px, int32_t py) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (Differs(before.At(px + dx, py + dy), shown.At(px + dx, py + dy)))
                    return true;
        return false;
    };
    size_t coloured = 0, colouredChanged = 0, clear = 0, clearKept = 0;
    int32_t px = 0, py = 0;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            if (opaque(x, y) && pixelOf(x, y, px, py))
                ++coloured, colouredChanged += changedNear(px, py) ? 1 : 0;
    // Clear cells away from any colour, so that a coloured cell drawn a pixel aside does not count.
    for (uint32_t y = 4; y + 4 < side; y += 4)
        for (uint32_t x = 4; x + 4 < side; x += 4)
        {
            bool away = true;
            for (int dy = -4; dy <= 4 && away; ++dy)
                for (int dx = -4; dx <= 4 && away; ++dx)
                    away = !opaque(int64_t(x) + dx, int64_t(y) + dy);
            if (away && pixelOf(x, y, px, py))
                ++clear, clearKept += Differs(before.At(px, py), shown.At(px, py)) ? 0 : 1;
        }
    EXPECT_GE(coloured, 20u) << "too few coloured cells in view";
    EXPECT_GE(colouredChanged * 10, coloured * 9) << colouredChanged << " of " << coloured << " coloured cells changed";
    EXPECT_GE(clearKept * 10, clear * 9) << clearKept << " of " << clear << " clear cells kept";

    // "None" takes the overlay away: the ground is drawn as before.
    Press(u"None");
    EXPECT_EQ(DebugView(), u"None");
    EXPECT_EQ(state->LayerProperty().GetIndex(), 0u);
    SScreenImage after;
    ASSERT_TRUE(Shot(after));
    EXPECT_NE(overlay->GetStateIndex(), kStateEnabled);
    ASSERT_EQ(after.rgb.size(), before.rgb.size());
    size_t differing = 0;
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x)
            differing += Differs(before.At(x, y), after.At(x, y)) ? 1 : 0;
    EXPECT_LE(differing, size_t(before.width) * before.height / 1000) << differing << " pixels differ from before";
}
