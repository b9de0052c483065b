// The Migrate scenario over the real data (a small land of seed 7): the tribe in its camp is sent
// to a fixed place of the region; the camp is packed and broken, the tribe walks there, pitches a
// new camp, and a new local map is made where it settled, the three events of the move coming in
// their order; play comes back on the new map after its history, waiting for the people to be set
// down, and they are set down there. One program run.
#include "game/app/State.h"
#include "game/play/DeployTools.h"
#include "game/play/StatePlay.h"
#include "game/play/StatePlayLocal.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/world/World.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/faction/City.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/world/Map.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NarrowText.h"
#include "tests/support/ScenarioFixture.h"

#include <gtest/gtest.h>

namespace
{
/// Game minutes between frames, and the most the move may take (three game days: the tribe rests
/// at night).
constexpr uint32_t kMinutesPerFrame = 10;
constexpr uint32_t kMoveMinuteLimit = 3 * 1440;

class ScenarioMigrateTest : public ScenarioFixture
{
protected:
    /// The local map's ground on an 8 x 8 lattice over its square, in metres.
    static std::vector<float> SampleGround(CEntityLocal& local)
    {
        std::vector<float> heights;
        const float step = float(local.GetSide()) / 8.0f;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                heights.push_back(local.SampleHeight((float(i) + 0.5f) * step, (float(j) + 0.5f) * step));
        return heights;
    }

    static std::vector<uint32_t> HumanMembers(CEntityFaction& faction)
    {
        const std::vector<uint32_t>* members = faction.GetGroup().GetHumanMembers(0);
        return members != nullptr ? *members : std::vector<uint32_t>{};
    }

    /// How many of the instances stand on a map (out of every container).
    static size_t CountOnMap(const std::vector<uint32_t>& instances)
    {
        size_t on = 0;
        for (uint32_t handle : instances)
        {
            CComponentLocation* location = CComponentLocation::Of(ResolveInstanceEntity(handle));
            on += location != nullptr && location->IsOnMap(HandleInstanceId(handle)) ? 1 : 0;
        }
        return on;
    }
};
} // namespace

TEST_F(ScenarioMigrateTest, TheTribeBreaksCampWalksSettlesAndGetsANewLocalMap)
{
    CLogCapture log;
    CScenarioOptions options = SmallNewGameOptions(7);
    options.name = "Migrate";
    // Both maps are made and given their history: the smallest land that plays keeps the run short.
    options.localSize = 128;
    ASSERT_TRUE(StartScenario(options)) << "stopped at phase " << Runner().GetPhase();
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    CEntityCity* camps = FindCityEntity();
    ASSERT_NE(camps, nullptr);
    const uint32_t firstCamp = faction->GetLocation().GetContainer(0);
    ASSERT_NE(firstCamp, kNoInstanceHandle);
    const PlacementRecord firstCampAt = camps->GetLocation().GetPosition(HandleInstanceId(firstCamp));
    auto* goals = GetKeptNodeHandle<CEntityGoalMigrate>().As<CEntityGoalMigrate>();
    ASSERT_NE(goals, nullptr);
    // The computer peoples wander with goals of their own: the player's is the one it owns.
    const uint32_t owner = faction->GetInstanceHandle(0);
    auto playerGoals = [&] {
        std::vector<uint16_t> ids;
        for (uint16_t id : goals->GetUsedIds())
            if (goals->GetOwnerOf(id) == owner)
                ids.push_back(id);
        return ids;
    };
    ASSERT_EQ(playerGoals().size(), 1u);
    const F32X4 target = goals->GetTargetPoint(playerGoals().front());
    const uint32_t people = faction->GetGroup().GetHumanMembers(0) != nullptr
                                ? uint32_t(faction->GetGroup().GetHumanMembers(0)->size())
                                : 0u;

    CEntityLocal* firstLocal = GetEntityLocal();
    ASSERT_NE(firstLocal, nullptr);
    ASSERT_TRUE(firstLocal->IsMapReady());
    const std::vector<float> firstGround = SampleGround(*firstLocal);
    const F32X3 firstRange = firstLocal->HeightRangeProperty().Get();

    const std::vector<std::u16string>& events = GetMigrateScenarioEvents();
    bool broke = false;
    uint32_t minutes = 0;
    while (events.size() < 3 && minutes < kMoveMinuteLimit)
    {
        ASSERT_TRUE(AdvanceMinutes(kMinutesPerFrame));
        minutes += kMinutesPerFrame;
        RunFrame();
        if (!broke && !events.empty())
        {
            broke = true;
            // The camp went with the breaking: the tribe lives in none. Camp ids are reused, and
            // the computer peoples pitch camps of their own: a live id is another people's camp,
            // elsewhere.
            EXPECT_EQ(faction->GetLocation().GetContainer(0), kNoInstanceHandle);
            if (camps->IsInstanceLive(HandleInstanceId(firstCamp)))
            {
                const PlacementRecord other = camps->GetLocation().GetPosition(HandleInstanceId(firstCamp));
                EXPECT_FALSE(other.x == firstCampAt.x && other.y == firstCampAt.y);
            }
            EXPECT_EQ(events.front(), kEventLocalDestroy);
        }
    }
    ASSERT_EQ(events.size(), 3u) << "after " << minutes << " game minutes";
    EXPECT_EQ(events, (std::vector<std::u16string>{kEventLocalDestroy, kEventMigrationArrive, kEventLocalCreate}));

    // Settled in a new camp at the place it was sent to.
    const uint32_t newCamp = faction->GetLocation().GetContainer(0);
    ASSERT_NE(newCamp, kNoInstanceHandle);
    EXPECT_TRUE(camps->IsInstanceLive(HandleInstanceId(newCamp)));
    const PlacementRecord at = faction->GetLocation().GetPosition(0);
    EXPECT_NEAR(at.x, target.x, 2.5f);
    EXPECT_NEAR(at.y, target.y, 2.5f);
    EXPECT_TRUE(playerGoals().empty());
    if (faction->GetGroup().GetHumanMembers(0) != nullptr)
        EXPECT_EQ(faction->GetGroup().GetHumanMembers(0)->size(), people);

    // The new local map is asked for where the tribe stands: its place is set and the game
    // turns to making it.
    CEntityLocal* local = GetEntityLocal();
    ASSERT_NE(local, nullptr);
    const F32X2 geo = faction->GetLocation().GetGeoPosition(0);
    EXPECT_EQ(local->GlobalLocationProperty().Get().x, geo.x);
    EXPECT_EQ(local->GlobalLocationProperty().Get().y, geo.y);
    // The new map is made: the game turns to making it, and its terrain is generated anew, not
    // the first map's ground.
    bool created = false, made = false;
    for (int frame = 0; frame < 20000 && !made && GetCurrentStateId() != kStateIdMenu; ++frame)
    {
        RunFrame();
        created = created || GetCurrentStateId() == kStateIdGameLocalCreate;
        made = created && local->IsTerrainGenerated() && SampleGround(*local) != firstGround;
        SleepMicroseconds(500);
    }
    EXPECT_TRUE(created);
    log.Pump();
    EXPECT_FALSE(log.Contains(u"terrain generation file"));
    if (!made)
        for (const CLogCapture::SLine& line : log.Lines())
            if (line.level >= kLogWarning)
                ADD_FAILURE() << Narrow(line.text);
    ASSERT_TRUE(made) << "state " << GetCurrentStateId();
    ASSERT_EQ(GetEntityLocal(), local);
    EXPECT_NE(local->HeightRangeProperty().Get().x, firstRange.x);


    // Play comes back on the new map as on the first: its history, then local play waiting for
    // the people to be set down, paused, with nobody standing on the ground the old map left.
    // Play must not be back before the land is made: the new map's history comes between.
    ASSERT_NE(GetCurrentStateId(), kStateIdGamePlayLocal);
    bool history = false;
    for (int frame = 0; frame < 6000 && GetCurrentStateId() != kStateIdGamePlayLocal &&
                        GetCurrentStateId() != kStateIdMenu;
         ++frame)
    {
        RunFrame();
        history = history || GetCurrentStateId() == kStateIdGameLocalSimulate;
        SleepMicroseconds(500);
    }
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayLocal);
    EXPECT_TRUE(history);
    EXPECT_EQ(GetStateGamePlayLocalNode().As<CState>()->GetPreviousStateId(), kStateIdGameLocalSimulate);
    EXPECT_TRUE(local->IsMapReady());
    CStateGamePlay* play = GetStateGamePlayNode().As<CStateGamePlay>();
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeDeploy);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedPaused);
    const std::vector<uint32_t> tribe = HumanMembers(*faction);
    ASSERT_FALSE(tribe.empty());
    EXPECT_EQ(tribe.size(), people);
    EXPECT_EQ(CountOnMap(tribe), 0u) << "someone stands on the new map before the people are set down";

    // The click's work sets everyone down around a cell near the middle.
    const CMapBounds& bounds = local->GetMapBounds();
    float u = 0.0f, v = 0.0f;
    ASSERT_TRUE(FindDeployPointNear(0.5f * float(bounds.minColumn + bounds.maxColumn),
                                    0.5f * float(bounds.minRow + bounds.maxRow), 60, u, v));
    ASSERT_TRUE(DeployTribeAt(u, v));
    RunFrame();
    EXPECT_NE(play->UserModeProperty().GetIndex(), kUserModeDeploy);
    EXPECT_EQ(play->GetSelection(), faction->GetInstanceHandle(0));
    EXPECT_EQ(CountOnMap(tribe), tribe.size());
}
