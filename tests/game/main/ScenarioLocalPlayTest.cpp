// A new game on a small local map (NewGame --seed 7 --size 256, xvfb), played from its first
// frame as a player would: the people wait in their faction while the camera goes to the map,
// the ring under the pointer says where they may stand, and a click there sets them down; then
// what the X screen shows is the ground, the plants and the people where their instances project.
// Every node the local tools look up is in the game's data.
#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Input.h"
#include "engine/core/Window.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/shape/ShapeSpline.h"
#include "engine/ui/Localization.h"
#include "engine/ui/Ui.h"
#include "game/play/DeployTools.h"
#include "game/play/StatePlayLocal.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionGroup.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/ScenarioMeadow.h"
#include "tests/support/Screen.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char16_t* kCamera = u"/Tarvion/Entity/Local/Map/View/Camera";
constexpr const char16_t* kLocalState = u"/Tarvion/State/Game/State/Play/State/Local";

/// Every node the local tools look up, with the node type it must be of (empty: any).
const struct
{
    const char16_t* path;
    const char16_t* type;
} kLookedUp[] = {
    {u"/Tarvion/Input/Esc", u"Input"},
    {u"/Tarvion/Input/Alt", u"Input"},
    {u"/Tarvion/Input/Ctrl", u"Input"},
    {u"/Tarvion/Layer/Pick2D", u""},
    {u"/Tarvion/Entity/Local/UI3D/Property/Target", u"Tx"},
    {u"/Tarvion/Entity/Local/UI3D/Property/Target/Spline", u"Shape:Spline"},
    {u"/Tarvion/Entity/Local/UI3D/Property/Deploy", u"Tx"},
    {u"/Tarvion/Entity/Local/UI3D/Property/Deploy/Check", u"Bool"},
    {u"/Tarvion/Entity/Local/UI3D/Overlay", u""},
    {u"/Tarvion/Entity/Local/Map/View/Target", u"Tx"},
    {u"/Tarvion/State/Game/State/Play/State/Local/Input/Pointer", u"Tx"},
    {u"/Tarvion/Entity/Local/UI3D/Ground/Terrain:Pick", u"Tx:Pick"},
    {u"/Tarvion/Entity/Local/UI3D/Picking", u"Layer:Pick"},
    {u"/Tarvion/Localization/InGameTip/LocalDeploy", u"String:Localization"},
    {u"/Tarvion/Localization/InGameTip/SuccessInsert", u"String:Localization:Script"},
    {u"/Tarvion/Localization/InGameTip/WarningInsertAnimalWild", u"String:Localization"},
};

std::string LocalNarrow(std::u16string_view text)
{
    return std::string(text.begin(), text.end());
}

/// Whether the two images differ by more than a little within `reach` pixels of (x, y).
bool DiffersNear(const SScreenImage& a, const SScreenImage& b, int x, int y, int reach)
{
    for (int py = std::max(y - reach, 0); py <= std::min(y + reach, a.height - 1); ++py)
        for (int px = std::max(x - reach, 0); px <= std::min(x + reach, a.width - 1); ++px)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.At(px, py)[c]) - int(b.At(px, py)[c])) > 24)
                    return true;
    return false;
}

/// The world position of an instance as it is drawn; false when it has no place.
bool WorldPosition(CEntity& entity, uint16_t id, F32X3& position)
{
    if (auto* look = dynamic_cast<CComponent3D*>(entity.GetComponent(kComponentCategory3D)))
    {
        position = look->GetWorldPosition(id);
        return true;
    }
    CComponentLocation* location = CComponentLocation::Of(&entity);
    CEntityLocal* map = GetEntityLocal();
    if (location == nullptr || map == nullptr || !location->IsOnMap(id))
        return false;
    const PlacementRecord& p = location->GetPosition(id);
    position = map->PositionToRender(CMapPosition{p.x, p.y, p.height});
    return true;
}

class ScenarioLocalPlayTest : public ScenarioFixture
{
protected:
    /// The window's part of the X screen after a few frames, once the frame has reached it.
    bool Shot(SScreenImage& image)
    {
        for (int frame = 0; frame < 4; ++frame)
            RunFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        RunFrame();
        return ReadScreenUnderWindow(m_X, image);
    }

    /// Of the instances of the entity (at most `limit` in view), how many show a change between
    /// the two images where they project; in `seen` how many were in view.
    int ChangedWhereShown(CEntity& entity, const SScreenImage& a, const SScreenImage& b, float lift, int& seen,
                          int limit = 200)
    {
        int changed = 0;
        seen = 0;
        for (uint16_t id : entity.GetUsedIds())
        {
            F32X3 p{};
            CComponentLocation* location = CComponentLocation::Of(&entity);
            if (location == nullptr || !location->IsOnMap(id) || !WorldPosition(entity, id, p))
                continue;
            int32_t x = 0, y = 0;
            if (!ProjectThroughCamera(kCamera, F32X3{p.x, p.y + lift, p.z}, uint32_t(a.width), uint32_t(a.height), x,
                                      y) ||
                x < 4 || y < 4 || x >= a.width - 4 || y >= a.height - 4)
                continue;
            if (++seen > limit)
                break;
            changed += DiffersNear(a, b, x, y, 2) ? 1 : 0;
        }
        seen = std::min(seen, limit);
        return changed;
    }

    static void SetDrawn(const char16_t* path, bool on)
    {
        if (CNode* node = FindNodeAtPath(path).As<CNode>())
            node->SetState(on ? kStateEnabled : kStateDisabled);
    }

    unsigned long m_X = 0;
};
} // namespace

TEST_F(ScenarioLocalPlayTest, ThePeopleAreSetDownWhereTheyMayStandAndTheScreenShowsThemThere)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    // Started as the command line starts it: paused.
    CScenarioOptions options = SmallNewGameOptions(7);
    options.startsPaused = true;
    ASSERT_TRUE(StartScenario(options, 20000)) << "stopped at phase " << Runner().GetPhase();
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (window == nullptr || window->GetWindowHandle() == nullptr || !IsRenderDeviceRunning())
        GTEST_SKIP() << "no window to draw in";
    m_X = GetXWindow(window->GetWindowHandle());
    ASSERT_NE(m_X, 0u);
    // The developer console opens on an error line (a machine without sound logs one).
    if (CNode* console = FindNodeAtPath(u"/System/Console/Console").As<CNode>())
        console->SetState(kStateDisabled);

    for (const auto& node : kLookedUp)
    {
        SCOPED_TRACE(LocalNarrow(node.path));
        CNode* found = FindNodeAtPath(node.path).As<CNode>();
        ASSERT_NE(found, nullptr);
        if (node.type[0] != u'\0')
            EXPECT_EQ(LocalNarrow(found->GetNodeType()->GetName().ToString()), LocalNarrow(node.type));
    }
    EXPECT_FALSE(static_cast<CStringLocalization*>(FindNodeAtPath(kLookedUp[13].path).As<CNode>())->GetText({}).empty());
    const std::u16string said =
        RunLocalizationScript(FindNodeAtPath(kLookedUp[14].path),
                              LocalizationArguments{CLocalizationArgument::Text(u"storage area"),
                                                    CLocalizationArgument::Text(u"flint"),
                                                    CLocalizationArgument::Text(u"the hunters")});
    EXPECT_NE(said.find(u"Storage area of flint"), std::u16string::npos) << LocalNarrow(said);
    EXPECT_NE(said.find(u"the hunters"), std::u16string::npos) << LocalNarrow(said);

    // The new game waits for its people to be set down, paused.
    CStateGamePlay* play = GetStateGamePlayNode().As<CStateGamePlay>();
    auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayLocal>();
    CEntityFaction* faction = FindPlayerFaction();
    CEntityLocal* map = GetEntityLocal();
    ASSERT_TRUE(play != nullptr && local != nullptr && faction != nullptr && map != nullptr);
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeDeploy);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedPaused);
    EXPECT_TRUE(play->IsSelectionLocked());
    const std::vector<uint32_t>* members = faction->GetGroup().GetMembers(0);
    ASSERT_TRUE(members != nullptr && !members->empty());
    std::vector<uint32_t> people;
    for (uint32_t member : *members)
        if (CEntity* entity = ResolveInstanceEntity(member); entity != nullptr && entity->GetKind() == kEntityKindHuman)
            people.push_back(member);
    ASSERT_FALSE(people.empty());
    CEntity* humans = ResolveInstanceEntity(people.front());
    CComponentLocation* standing = CComponentLocation::Of(humans);
    ASSERT_NE(standing, nullptr);
    for (uint32_t person : people)
        EXPECT_FALSE(standing->IsOnMap(HandleInstanceId(person))) << "someone stands on the map before the click";

    // The camera goes to the map's middle; once there the ground hears the pointer.
    for (int frame = 0; frame < 400 && local->IsCameraFocusPending(); ++frame)
        RunFrame();
    ASSERT_FALSE(local->IsCameraFocusPending());
    RunFrame();

    // The nearest cell to the middle where people may stand, with room around it.
    const CMapBounds& bounds = map->GetMapBounds();
    const int32_t cu = (bounds.minColumn + bounds.maxColumn) / 2, cv = (bounds.minRow + bounds.maxRow) / 2;
    auto roomy = [&](int32_t c, int32_t r) {
        for (int32_t dr = -1; dr <= 1; ++dr)
            for (int32_t dc = -1; dc <= 1; ++dc)
                if (!map->IsPlayable(c + dc, r + dr) ||
                    !standing->IsCellAllowed(kNoInstanceId, uint32_t(c + dc), uint32_t(r + dr)))
                    return false;
        return true;
    };
    int32_t column = -1, row = -1;
    for (int32_t r = 0; r < 60 && column < 0; ++r)
        for (int32_t dv = -r; dv <= r && column < 0; ++dv)
            for (int32_t du = -r; du <= r && column < 0; ++du)
                if ((std::abs(du) == r || std::abs(dv) == r) && roomy(cu + du, cv + dv))
                {
                    column = cu + du;
                    row = cv + dv;
                }
    ASSERT_GE(column, 0) << "no cell near the middle where people may stand";
    const float u = column + 0.5f, v = row + 0.5f;

    // The pointer goes there through the window, as the mouse sends it: the ground's pick puts
    // local play's pointer on the ground under it and the ring shows, accepted.
    const U32X2 size = window->SizeProperty().Get();
    int32_t px = 0, py = 0;
    ASSERT_TRUE(ProjectThroughCamera(kCamera, LocalPointToWorld(u, v, map->SampleHeight(u, v), map->GetLowestHeight()),
                                     size.x, size.y, px, py));
    ASSERT_TRUE(px > 0 && py > 0 && px < int32_t(size.x) && py < int32_t(size.y)) << px << "," << py;
    const uint32_t windowValue = GetWindowValue(window->GetWindowHandle());
    for (const int32_t step : {8, 0})
    {
        CControlMotionEvent motion(windowValue, 0, px - step, py, step, 0);
        DispatchEvent(&motion);
        RunFrame();
    }
    LocalPickRecord record;
    ASSERT_TRUE(GetLocalPointerRecord(record));
    EXPECT_NEAR(record.u, u, 1.0f);
    EXPECT_NEAR(record.v, v, 1.0f);
    CNode* marker = FindNodeAtPath(kLookedUp[6].path).As<CNode>();
    EXPECT_EQ(marker->GetStateIndex(), kStateEnabled);
    EXPECT_TRUE(static_cast<CPropertyBool*>(FindNodeAtPath(kLookedUp[7].path).As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())
                    ->Get());
    // The click sets everyone down around the point.
    for (const bool down : {true, false})
    {
        CControlButtonEvent button(windowValue, ControlDeviceMouse, ControlMouseLeft, 0, down, px, py, 0, 0);
        DispatchEvent(&button);
    }
    RunFrame();
    EXPECT_NE(play->UserModeProperty().GetIndex(), kUserModeDeploy);
    EXPECT_EQ(play->GetSelection(), faction->GetInstanceHandle(0));
    EXPECT_FALSE(play->IsSelectionLocked());
    EXPECT_EQ(marker->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(FindNodeAtPath(u"/Tarvion/Input/Esc").As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedPaused) << "the speed before the people came";
    int placed = 0;
    for (uint32_t person : people)
    {
        const uint16_t id = HandleInstanceId(person);
        if (!standing->IsOnMap(id))
            continue;
        ++placed;
        const PlacementRecord& p = standing->GetPosition(id);
        EXPECT_LT(std::hypot(p.x - u, p.y - v), 20.0f) << "set down far from the click";
    }
    EXPECT_EQ(placed, int(people.size()));
    // The camera follows the first of them.
    F32X3 first{};
    ASSERT_TRUE(WorldPosition(*humans, HandleInstanceId(people.front()), first));
    const F32X3 aim = FindNodeAtPath(kLookedUp[9].path).As<CTx>()->PositionProperty().Get();
    EXPECT_NEAR(aim.x, first.x, 0.5f);
    EXPECT_NEAR(aim.z, first.z, 0.5f);
    for (int frame = 0; frame < 60; ++frame)
        RunFrame();

    // What the screen shows: each of the ground, the plants and the people, taken away, changes
    // the screen where their instances project.
    SScreenImage all;
    ASSERT_TRUE(Shot(all));
    SetDrawn(u"/Tarvion/Entity/Local/Human/3D/Drawn", false);
    SScreenImage noPeople;
    ASSERT_TRUE(Shot(noPeople));
    SetDrawn(u"/Tarvion/Entity/Local/Human/3D/Drawn", true);
    int seen = 0;
    const int shownPeople = ChangedWhereShown(*humans, all, noPeople, 0.8f, seen);
    RecordProperty("PeopleSeen", seen);
    RecordProperty("PeopleShown", shownPeople);
    EXPECT_GT(seen, 0) << "no person in view after the camera came to them";
    EXPECT_GE(shownPeople * 2, seen) << "people drawn elsewhere than where they stand";

    const char16_t* const plants[] = {u"Oak", u"Hazel", u"Fern"};
    for (const char16_t* plant : plants)
        SetDrawn((std::u16string(u"/Tarvion/Entity/Local/Vegetal/List/") + plant + u"/Drawn").c_str(), false);
    SScreenImage noPlants;
    ASSERT_TRUE(Shot(noPlants));
    for (const char16_t* plant : plants)
        SetDrawn((std::u16string(u"/Tarvion/Entity/Local/Vegetal/List/") + plant + u"/Drawn").c_str(), true);
    int plantsSeen = 0, plantsShown = 0;
    for (const char16_t* plant : plants)
    {
        auto* entity = FindNodeAtPath((std::u16string(u"/Tarvion/Entity/Local/Vegetal/List/") + plant + u"/Entity").c_str())
                           .As<CEntity>();
        if (entity == nullptr)
            continue;
        int s = 0;
        plantsShown += ChangedWhereShown(*entity, all, noPlants, 0.5f, s, 100);
        plantsSeen += s;
    }
    RecordProperty("PlantsSeen", plantsSeen);
    RecordProperty("PlantsShown", plantsShown);
    EXPECT_GT(plantsSeen, 0) << "no plant in view";
    EXPECT_GE(plantsShown * 3, plantsSeen) << "plants drawn elsewhere than where they grow";

    // The ground around the people: taken away, the screen changes where its cells project.
    SetDrawn(u"/Tarvion/Entity/Local/Terrain/Drawn", false);
    SScreenImage noGround;
    ASSERT_TRUE(Shot(noGround));
    SetDrawn(u"/Tarvion/Entity/Local/Terrain/Drawn", true);
    int groundSeen = 0, groundShown = 0;
    for (int dv = -12; dv <= 12; dv += 6)
        for (int du = -12; du <= 12; du += 6)
        {
            const float gu = u + du, gv = v + dv;
            int32_t x = 0, y = 0;
            if (!ProjectThroughCamera(kCamera, LocalPointToWorld(gu, gv, map->SampleHeight(gu, gv), map->GetLowestHeight()),
                                      uint32_t(all.width), uint32_t(all.height), x, y) ||
                x < 4 || y < 4 || x >= all.width - 4 || y >= all.height - 4)
                continue;
            ++groundSeen;
            groundShown += DiffersNear(all, noGround, x, y, 1) ? 1 : 0;
        }
    RecordProperty("GroundSeen", groundSeen);
    RecordProperty("GroundShown", groundShown);
    EXPECT_GT(groundSeen, 0);
    // Some of the cells lie behind a plant or a person.
    EXPECT_GE(groundShown * 2, groundSeen) << "the ground is not drawn where the map lies";
}
