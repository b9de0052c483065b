// The building tool in a new game over the real data (small land, seed 7): every node the tool
// looks up is there, the house picked as the blueprint shows its preview mesh, the preview follows
// the pointer's record over the ground, turns 10 degrees a wheel notch, drops out of sight where a
// house cannot stand, and a click stakes out a site for the player's people (the tip's script says
// so); the right button goes back to the blueprint panel.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/Reference.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/ui/Localization.h"
#include "game/play/BuildTools.h"
#include "game/play/StatePlay.h"
#include "game/play/WallPlanning.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/world/Map.h"
#include "tests/support/NarrowText.h"
#include "tests/support/ScenarioFixture.h"

#include <cmath>
#include <string>

namespace
{
constexpr uint32_t kMove = 4;
constexpr uint32_t kClick = 7;

class ScenarioBuildToolTest : public ScenarioFixture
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
    static CStateGamePlay* Play() { return GetStateGamePlayNode().As<CStateGamePlay>(); }
    static CTx* Preview()
    {
        CNode* pool = FindNodeAtPath(u"/Tarvion/Entity/Local/UI3D/BuildingPreview/Pool").As<CNode>();
        return pool != nullptr ? FindChildWithState(pool, kStateEnabled).As<CTx>() : nullptr;
    }
};

TEST_F(ScenarioBuildToolTest, AHouseIsPreviewedTurnedSunkWhereItCannotStandAndStakedOutByAClick)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run): the new game's land needs a device";
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    // The test places the pointer itself: the ground pick would follow the X pointer instead.
    if (CNode* picking = FindNodeAtPath(u"/Tarvion/Entity/Local/UI3D/Picking").As<CNode>())
        picking->SetState(kStateDisabled);
    for (const char16_t* path :
         {u"/Tarvion/Entity/Local/UI3D/BuildingPreview/Pool", u"/Tarvion/Entity/Local/UI3D/BuildingPreview/Mesh",
          u"/Tarvion/Entity/Local/UI3D/BuildingPreview/Cursor/Tx/Render",
          u"/Tarvion/Entity/Local/UI3D/BuildingPreview/Snap/Pool", u"/Tarvion/Entity/Local/UI3D/BuildingPreview/Drawn",
          u"/Tarvion/Entity/Local/UI3D/BuildingPreview/Input/WheelBackward", kWillBeBuiltTipPath,
          kStructureLimitTipPath})
        EXPECT_NE(FindNodeAtPath(path).As<CNode>(), nullptr) << Narrow(path);
    CEntityLocal* map = GetEntityLocal();
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->IsMapReady());
    auto* house = FindNodeAtPath(u"/Tarvion/Entity/Local/Construction/List/House/Entity").As<CEntity>();
    ASSERT_NE(house, nullptr);
    CComponentLocation* location = CComponentLocation::Of(house);
    ASSERT_NE(location, nullptr);
    auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayView>();
    ASSERT_NE(local, nullptr);

    // A free place near the middle of the land.
    const CMapBounds& bounds = map->GetMapBounds();
    const float midU = 0.5f * float(bounds.minColumn + bounds.maxColumn);
    const float midV = 0.5f * float(bounds.minRow + bounds.maxRow);
    PlacementRecord free{};
    bool found = false;
    for (int ring = 0; ring < 60 && !found; ++ring)
        for (int step = 0; step < 8 * (ring + 1) && !found; ++step)
        {
            const float a = 6.2831853f * float(step) / float(8 * (ring + 1));
            const float u = std::floor(midU + float(ring) * std::cos(a)) + 0.5f;
            const float v = std::floor(midV + float(ring) * std::sin(a)) + 0.5f;
            if (location->CanPlaceAt(kNoInstanceId, u, v, 0.0f))
            {
                free = PlacementRecord{u, v, map->GetCellHeight(int32_t(u), int32_t(v)), 0.0f};
                found = true;
            }
        }
    ASSERT_TRUE(found) << "no place for a house on the land";
    // A place within the land where a house cannot stand (water, a slope, what cannot be cleared):
    // the first one out from the middle that still has cells under it.
    PlacementRecord blocked{};
    bool refused = false;
    CellList cells;
    for (int ring = 1; ring < 120 && !refused; ++ring)
        for (int step = 0; step < 8 * ring && !refused; ++step)
        {
            const float a = 6.2831853f * float(step) / float(8 * ring);
            const float u = std::floor(midU + float(ring) * std::cos(a)) + 0.5f;
            const float v = std::floor(midV + float(ring) * std::sin(a)) + 0.5f;
            if (u < float(bounds.minColumn + 3) || u > float(bounds.maxColumn - 3) || v < float(bounds.minRow + 3) ||
                v > float(bounds.maxRow - 3))
                continue;
            cells.Clear();
            if (!location->CanPlaceAt(kNoInstanceId, u, v, 0.0f) &&
                location->GetCells(kNoInstanceId, cells, u, v, 0.0f) != 0)
            {
                blocked = PlacementRecord{u, v, map->GetCellHeight(int32_t(u), int32_t(v)), 0.0f};
                refused = true;
            }
        }
    ASSERT_TRUE(refused) << "the whole land takes a house";

    // The house from the build menu of the selected tribe: the tool takes over the map.
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    Play()->SetSelection(faction->GetInstanceHandle(0));
    local->BlueprintNode() = house->GetHandle();
    Play()->UserModeProperty().SetIndex(kUserModeBuild);
    ASSERT_TRUE(IsBuildModeEntered());
    auto* mesh = FindNodeAtPath(u"/Tarvion/Entity/Local/UI3D/BuildingPreview/Mesh").As<CReference>();
    ASSERT_NE(mesh, nullptr);
    EXPECT_NE(mesh->ReferenceNodeProperty().GetTargetNode().As<CNode>(), nullptr) << "the house's preview mesh";

    // The preview stands where the pointer is, on the ground.
    SetPreviewAngle(0.0f);
    HandleBuildPick(kMove, 0, free);
    Frames(2);
    CTx* preview = Preview();
    ASSERT_NE(preview, nullptr);
    F32X4X4 m = preview->TxLocalProperty().Get();
    EXPECT_NEAR(m.m[12], free.y, 0.51f);
    EXPECT_NEAR(m.m[14], free.x, 0.51f);
    EXPECT_NEAR(m.m[13], map->HeightToRender(free.height), 1.0f);
    EXPECT_NEAR(m.m[0], 1.0f, 1e-4f) << "not turned yet";

    // A notch of the wheel turns it by 10 degrees.
    SendEvent(u"Mouse:Wheel:Down", nullptr, nullptr);
    Frames(1);
    EXPECT_FLOAT_EQ(GetPreviewAngle(), 10.0f);
    m = Preview()->TxLocalProperty().Get();
    EXPECT_NEAR(std::fabs(m.m[0]), std::cos(10.0f * 3.14159265f / 180.0f), 1e-3f);

    // Where it cannot stand it drops out of sight; its footprint stays marked.
    HandleBuildPick(kMove, 0, blocked);
    Frames(1);
    EXPECT_LT(Preview()->TxLocalProperty().Get().m[13], -1000.0f);
    EXPECT_FALSE(GetPlayCellSet().Empty());

    // A click stakes out a site for the player's people.
    auto* sites = FindNodeAtPath(u"/Tarvion/Entity/Local/Area/Build/Entity").As<CEntityAreaBuild>();
    ASSERT_NE(sites, nullptr);
    const uint32_t before = sites->GetInstanceCount();
    HandleBuildPick(kMove, 0, free);
    Frames(1);
    HandleBuildPick(kClick, 1, free);
    Frames(1);
    EXPECT_EQ(sites->GetInstanceCount(), before + 1);
    // The tip's text: what will stand there and who builds it.
    const std::u16string tip = RunLocalizationScript(
        FindNodeAtPath(kWillBeBuiltTipPath),
        LocalizationArguments{CLocalizationArgument::Text(u"house"), CLocalizationArgument::Text(u"the Riverfolk")});
    EXPECT_NE(tip.find(u"house will be built by the Riverfolk"), std::u16string::npos) << Narrow(tip);

    // The right button goes back to the blueprint panel and gives the map back.
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeBlueprint);
    EXPECT_FALSE(IsBuildModeEntered());
    EXPECT_EQ(Preview(), nullptr);
}
} // namespace
