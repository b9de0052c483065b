// Selecting as a new player selects: a new game on a small local map under a virtual display with
// openbox managing the window; real clicks only (xdotool): one on green ground sets the tribe
// down, one on a person selects that person, and the entity window shows the person's name at
// the bottom left of the screen.
#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/nodes/value/Set.h"
#include "game/entity/Panels.h"
#include "game/sim/present/Component3DTx.h"
#include "game/entity/EntityTypeTable.h"
#include "game/play/DeployTools.h"
#include "game/play/PlayWindows.h"
#include "game/play/StatePlay.h"
#include "game/play/StatePlayLocal.h"
#include "game/sim/creature/ComponentName.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioWindowManagerFixture.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace
{
std::string SelectNarrow(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}

class ScenarioSelectWindowManagerTest : public ScenarioWindowManagerFixture
{
protected:
    /// Where a world point falls in the window, through the local map's camera.
    static bool Project(const F32X3& p, const U32X2& size, int& x, int& y)
    {
        CEntityLocal* local = GetEntityLocal();
        auto* camera = local != nullptr ? dynamic_cast<CTx*>(local->GetCameraNode()) : nullptr;
        const CCameraMatrices* matrices = camera != nullptr ? camera->GetCameraMatrices() : nullptr;
        if (matrices == nullptr)
            return false;
        const float* m = matrices->viewProjection.m;
        const float cx = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
        const float cy = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
        const float cw = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
        if (!(cw > 0.0f))
            return false;
        x = static_cast<int>((cx / cw * 0.5f + 0.5f) * static_cast<float>(size.x));
        y = static_cast<int>((0.5f - cy / cw * 0.5f) * static_cast<float>(size.y));
        return x >= 0 && y >= 0 && x < static_cast<int>(size.x) && y < static_cast<int>(size.y);
    }
};
} // namespace

TEST_F(ScenarioSelectWindowManagerTest, AClickOnAPersonSelectsItAndTheEntityWindowShowsItsName)
{
    if (!StartManaged())
        return;
    CWindow* window = m_Window;
    const unsigned long x = m_XWindow;
    const std::string& id = m_XId;
    ASSERT_NE(Play(), nullptr);
    auto* people = FindNodeAtPath(u"/Tarvion/Entity/Local/Human/Alive").As<CEntity>();
    ASSERT_NE(people, nullptr);
    ASSERT_FALSE(people->GetUsedIds().empty()) << "the tribe has no people on the local map";
    auto* look = dynamic_cast<CComponent3D*>(people->GetComponent(kComponentCategory3D));
    auto* names = dynamic_cast<CComponentName*>(people->GetComponentOfKind(kComponentKindName));
    ASSERT_NE(look, nullptr);
    ASSERT_NE(names, nullptr);
    // The tribe arrives packed in its camp and the game waits, in "Deploy", for the player to set
    // it down: once the camera is over the map's middle, the pointer over ground where people may
    // stand turns the ring green, and a click there sets everyone down around it.
    ASSERT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeDeploy);
    auto* localPlay = GetStateGamePlayLocalNode().As<CStateGamePlayLocal>();
    ASSERT_NE(localPlay, nullptr);
    ASSERT_TRUE(FramesUntil([&] { return !localPlay->IsCameraFocusPending(); })) << "the camera never reached the map";
    Frames(2);
    CEntityLocal* map = GetEntityLocal();
    const CMapBounds& bounds = map->GetMapBounds();
    float u = 0.0f, v = 0.0f;
    ASSERT_TRUE(FindDeployPointNear(0.5f * float(bounds.minColumn + bounds.maxColumn),
                                    0.5f * float(bounds.minRow + bounds.maxRow), 40, u, v))
        << "no ground near the middle where people may stand";
    const U32X2 size = window->SizeProperty().Get();
    int gx = 0, gy = 0;
    ASSERT_TRUE(Project(LocalPointToWorld(u, v, map->SampleHeight(u, v), map->GetLowestHeight()), size, gx, gy));
    auto* ring = FindNodeAtPath(u"/Tarvion/Entity/Local/UI3D/Property/Deploy").As<CNode>();
    auto* check = FindNodeAtPath(u"/Tarvion/Entity/Local/UI3D/Property/Deploy/Check").As<CNode>();
    ASSERT_TRUE(ring != nullptr && check != nullptr);
    ASSERT_TRUE(RunXdotool("mousemove --window " + id + " " + std::to_string(gx - 8) + " " + std::to_string(gy)));
    Frames(2);
    ASSERT_TRUE(RunXdotool("mousemove --window " + id + " " + std::to_string(gx) + " " + std::to_string(gy)));
    EXPECT_TRUE(FramesUntil([&] {
        CProperty* value = check->FindProperty(CName(u"Value")).As<CProperty>();
        return ring->GetStateIndex() == kStateEnabled && value != nullptr && value->GetType() == ValueTypeBool &&
               static_cast<CPropertyBool*>(value)->Get();
    })) << "the cell under the pointer is refused";
    auto* green = FindNodeAtPath(u"/Tarvion/Entity/Local/UI3D/Property/Deploy/Accepted").As<CNode>();
    auto* red = FindNodeAtPath(u"/Tarvion/Entity/Local/UI3D/Property/Deploy/Refusal").As<CNode>();
    ASSERT_TRUE(green != nullptr && red != nullptr);
    EXPECT_EQ(green->GetStateIndex(), kStateEnabled) << "the ring is not drawn green";
    EXPECT_EQ(red->GetStateIndex(), kStateDisabled) << "the ring is drawn red";
    // Meanwhile the play bar's and the toolbar's buttons take no clicks, so that the tribe is set
    // down before anything else.
    const char16_t* const bars[] = {u"/Tarvion/State/Game/State/Play/Hud/Picking", u"/Tarvion/GUI/Toolbarr/Picking"};
    for (const char16_t* bar : bars)
    {
        auto* layer = FindNodeAtPath(bar).As<CNode>();
        ASSERT_NE(layer, nullptr) << SelectNarrow(bar);
        EXPECT_TRUE(layer->IsDisabledGlobally()) << SelectNarrow(bar) << " takes clicks while the tribe waits";
    }
    ASSERT_TRUE(RunXdotool("click --window " + id + " 1"));
    ASSERT_TRUE(FramesUntil([&] { return Play()->UserModeProperty().GetIndex() != kUserModeDeploy; }))
        << "the click on green ground did not set the people down";
    for (const char16_t* bar : bars)
        EXPECT_FALSE(FindNodeAtPath(bar).As<CNode>()->IsDisabledGlobally()) << SelectNarrow(bar) << " stays off";
    const uint16_t first = people->GetUsedIds().front();
    auto* location = dynamic_cast<CComponentLocation*>(people->GetComponent(kComponentCategoryLocation));
    ASSERT_NE(location, nullptr);
    ASSERT_EQ(location->GetRootContainer(first), kNoInstanceHandle) << "the people are still packed";
    // The view goes to the first of them; then nothing is selected, so the click below is the
    // one that selects.
    Frames(30);
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayLocal);
    Play()->SetSelection(kNoInstanceHandle);
    Play()->FocusOn(kNoInstanceHandle);
    Frames(2);

    // The first person the camera shows, clicked at the middle of the body.
    uint16_t person = kNoInstanceId;
    int px = 0, py = 0;
    for (uint16_t candidate : people->GetUsedIds())
    {
        const F32X3 at = look->GetWorldPosition(candidate);
        if (Project(F32X3{at.x, at.y + 0.4f, at.z}, size, px, py))
        {
            person = candidate;
            break;
        }
    }
    if (person == kNoInstanceId)
    {
        // What the camera saw, to tell a camera without a picture from one looking elsewhere.
        auto* camera = dynamic_cast<CTx*>(GetEntityLocal()->GetCameraNode());
        auto* target = camera != nullptr && camera->GetParent() != nullptr
                           ? camera->GetParent()->FindChild(CName(u"Target")).As<CTx>()
                           : nullptr;
        const F32X3 at = look->GetWorldPosition(first);
        const F32X3 aim = target != nullptr ? target->PositionProperty().Get() : F32X3{};
        int qx = 0, qy = 0;
        const bool seen = Project(F32X3{at.x, at.y + 0.4f, at.z}, size, qx, qy);
        FAIL() << "no person in the picture: camera " << (camera != nullptr)
               << (camera != nullptr && camera->GetCameraMatrices() != nullptr) << ", person at " << at.x << " " << at.y
               << " " << at.z << ", target at " << aim.x << " " << aim.y << " " << aim.z << ", projected " << seen
               << " " << qx << " " << qy;
    }
    EXPECT_FALSE(IsEntityWindowOpen());
    SScreenImage before;
    ASSERT_TRUE(ReadScreenUnderWindow(x, before));
    ASSERT_TRUE(RunXdotool("mousemove --window " + id + " " + std::to_string(px) + " " + std::to_string(py)));
    ASSERT_TRUE(RunXdotool("click --window " + id + " 1"));
    const uint32_t handle = people->GetInstanceHandle(person);
    // Where a failed click went: the map's pick layer must hold the people's picks, the person
    // must be shown (a transform from the pool, which carries the pick) and bound to its instance.
    const auto diagnose = [&] {
        auto* set = FindNodeAtPath(u"/Tarvion/Entity/Local/Set/Pick").As<CSet>();
        auto* visual = dynamic_cast<CComponent3DTx*>(look);
        CNode* node = visual != nullptr ? visual->GetNode(person).As<CNode>() : nullptr;
        return "picks in the set " + std::to_string(set != nullptr ? int(set->GetNodeCount()) : -1) + ", person shown " +
               std::to_string(node != nullptr) + ", bound to " +
               std::to_string(node != nullptr ? GetPanelHandle(*node) : kNoInstanceHandle);
    };
    ASSERT_TRUE(FramesUntil([&] { return Play()->GetSelection() != kNoInstanceHandle; })) << "the click selected nothing: " << diagnose();
    // People stand close together: any of them will do, as long as a person was clicked.
    const uint32_t selected = Play()->GetSelection();
    EXPECT_EQ(ResolveInstanceEntity(selected), people) << "selected " << selected << ", not a person (" << handle << ")";
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeSelection);
    ASSERT_TRUE(IsEntityWindowOpen());
    const std::u16string& name = names->GetName(HandleInstanceId(selected));
    EXPECT_FALSE(name.empty());
    auto* shown = FindNodeAtPath(u"/Tarvion/GUI/WindowEntity/Window/Property/Name").As<CNode>();
    ASSERT_NE(shown, nullptr);
    std::u16string text;
    shown->FindProperty(CName(u"Value")).As<CProperty>()->GetAsString(text);
    EXPECT_EQ(text, name);

    // On the X screen: the window's name box at the bottom left fills with light letters.
    const auto letters = [&](const SScreenImage& image) {
        int count = 0;
        for (int y = image.height - 70; y < image.height - 20; ++y)
            for (int x = 20; x < 360 && x < image.width; ++x)
            {
                if (y < 0)
                    continue;
                const uint8_t* p = image.At(x, y);
                count += p[0] > 200 && p[1] > 190 && p[2] > 160;
            }
        return count;
    };
    SScreenImage after;
    const bool drawn = WaitForScreen(
        x, after,
        [&](const SScreenImage& image) {
            Frames(1);
            return letters(image) > 30;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(drawn) << "light pixels in the name box: " << letters(after) << " (before the click: "
                       << letters(before) << ")";
}
