// Newcomers in a new game on its generated local map, in the window (xvfb): a group of migrants
// waits inside the player's people with its notification on screen; its panel's "Take them in"
// button, clicked as the player clicks it, brings them onto the map as members of the tribe. A new
// game's tribe lives in a camp where it was founded, so that the monthly draw brings newcomers
// the next morning; a tribe out of its camp draws none.
#include "engine/core/NodePath.h"
#include "engine/ui/Control.h"
#include "game/entity/Notification.h"
#include "game/play/StatePlay.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/City.h"
#include "game/sim/faction/Migrant.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/World.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace
{
class ScenarioMigrantTest : public ScenarioMeadowFixture
{
};
} // namespace

TEST_F(ScenarioMigrantTest, ANewGamesTribeLivesInItsCampWhereTheMonthlyDrawBringsMigrants)
{
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    CEntityFaction* faction = FindPlayerFaction();
    CEntityCity* camps = FindCityEntity();
    auto* migrants = FindNodeAtPath(u"/Tarvion/Entity/Migrant/Entity").As<CEntityMigrant>();
    ASSERT_TRUE(faction != nullptr && camps != nullptr && migrants != nullptr);
    const uint32_t camp = faction->GetLocation().GetContainer(0);
    ASSERT_NE(camp, kNoInstanceHandle) << "the new tribe lives in no camp";
    ASSERT_EQ(ResolveLiveInstanceEntity(camp), camps);
    const PlacementRecord campAt = camps->GetLocation().GetPosition(HandleInstanceId(camp));
    const PlacementRecord tribeAt = faction->GetLocation().GetPosition(0);
    EXPECT_NEAR(campAt.x, tribeAt.x, 0.01f);
    EXPECT_NEAR(campAt.y, tribeAt.y, 0.01f);
    ASSERT_TRUE(migrants->GetUsedIds().empty());

    // The month's draw, with the table's next value made one below the chance.
    CEntityTrait* happy = FindTrait(CName(u"FactionHappy"), CName(u"Trait"));
    const float chance =
        CEntityMigrant::GetMonthlyChance(happy != nullptr ? GetTraitValue(faction, 0, happy) : 0.0f, false);
    ASSERT_GT(chance, 0.0f);
    auto forceNextDraw = [&] {
        for (int i = 0; i < 1000 && Game()->GetRandomTable()[Game()->GetRandomCursor()] >= chance; ++i)
            DrawGameRandom();
    };
    // Out of its camp the tribe draws nobody.
    faction->GetLocation().SetContainer(0, kNoInstanceHandle);
    forceNextDraw();
    migrants->OnEvent(kGameMessagePeriod, nullptr, 0);
    EXPECT_FALSE(migrants->AreMigrantsDue()) << "a tribe without a camp drew newcomers";
    faction->GetLocation().SetContainer(0, camp);
    forceNextDraw();
    migrants->OnEvent(kGameMessagePeriod, nullptr, 0);
    ASSERT_TRUE(migrants->AreMigrantsDue());

    // They come at the first Morning hour, the clock running.
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    ASSERT_NE(play, nullptr);
    play->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
    uint32_t hours = 0;
    while (migrants->GetUsedIds().empty() && hours < 30)
    {
        ASSERT_TRUE(AdvanceMinutes(60));
        ++hours;
    }
    ASSERT_EQ(migrants->GetUsedIds().size(), 1u) << "no newcomers after " << hours << " hours";
    ASSERT_NE(GetEntityGlobal(), nullptr);
    EXPECT_EQ(GetEntityGlobal()->GetDayTime(), kDayTimeMorning);
    EXPECT_FALSE(migrants->AreMigrantsDue());
    const std::vector<uint32_t>* newcomers = migrants->GetGroup().GetHumanMembers(migrants->GetUsedIds().front());
    ASSERT_NE(newcomers, nullptr);
    EXPECT_FALSE(newcomers->empty());
}

TEST_F(ScenarioMigrantTest, AcceptedMigrantsRaiseTheTribesCountOnTheMap)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    auto* migrants = FindNodeAtPath(u"/Tarvion/Entity/Migrant/Entity").As<CEntityMigrant>();
    auto* notice = FindNodeAtPath(u"/Tarvion/Entity/Notification/Migrant/Entity").As<CEntityNotificationTarget>();
    auto* people = FindNodeAtPath(u"/Tarvion/Entity/Local/Human/Alive").As<CEntityHumanAlive>();
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_TRUE(migrants != nullptr && notice != nullptr && people != nullptr && faction != nullptr);
    ASSERT_TRUE(GetEntityLocal() != nullptr && GetEntityLocal()->IsMapReady());
    const std::vector<uint32_t>* humans = faction->GetGroup().GetHumanMembers(0);
    ASSERT_NE(humans, nullptr);
    const size_t before = humans->size();
    // Paused, the panel waits for the answer however slow the frames are.
    ASSERT_NE(GetNotificationHooks().setTimeSpeed, nullptr);
    GetNotificationHooks().setTimeSpeed(0);

    const uint16_t group = migrants->SpawnGroup();
    ASSERT_NE(group, kNoInstanceId);
    // The people among them (a group may also bring livestock, which the tribe's count leaves out).
    const std::vector<uint32_t>* humanMembers = migrants->GetGroup().GetHumanMembers(group);
    ASSERT_NE(humanMembers, nullptr);
    const std::vector<uint32_t> members = *humanMembers;
    ASSERT_FALSE(members.empty());
    ASSERT_EQ(notice->GetUsedIds().size(), 1u) << "the newcomers are announced";
    const uint16_t shown = notice->GetUsedIds().front();
    EXPECT_EQ(notice->GetSubject(shown), migrants->GetInstanceHandle(group));
    RunFrame();
    // The panel's "Take them in" button (Entity/Trait/NotificationPanel.qor: 0.24, 0.40, 0.18)
    // shows in the top right corner, where the panels stack.
    const std::filesystem::path home(std::getenv("HOME"));
    const CMeadowPicture picture = ShootPicture(home / "MigrantPanel.png");
    ASSERT_GT(picture.width, 520u);
    size_t green = 0;
    for (uint32_t y = 60; y < std::min(picture.height, 200u); ++y)
        for (uint32_t x = picture.width - 520; x < picture.width; ++x)
        {
            const uint8_t* p = &picture.pixels[(size_t(y) * picture.width + x) * picture.channels];
            green += std::abs(int(p[0]) - 61) < 12 && std::abs(int(p[1]) - 102) < 12 && std::abs(int(p[2]) - 46) < 12;
        }
    EXPECT_GT(green, 1000u) << "no \"Take them in\" button in " << home / "MigrantPanel.png";

    CNode* panel = notice->GetPanel(shown).As<CNode>();
    ASSERT_NE(panel, nullptr);
    CName path(u"Target/Migrant/Accept");
    auto* accept = dynamic_cast<CUiButton*>(FindNode(panel, path, false).As<CNode>());
    ASSERT_NE(accept, nullptr);
    EXPECT_FALSE(accept->IsDisabledGlobally()) << "the group's buttons are on";
    accept->ControlEventProperty().SetIndex(3);
    RunFrame();

    EXPECT_FALSE(migrants->IsInstanceLive(group));
    EXPECT_FALSE(notice->IsInstanceLive(shown)) << "the answered notification goes with the group";
    humans = faction->GetGroup().GetHumanMembers(0);
    ASSERT_NE(humans, nullptr);
    EXPECT_EQ(humans->size(), before + members.size());
    // They come to where the tribe is: onto the map beside a leader who stands on it, else among
    // the people still waiting inside the faction to be deployed.
    CComponentLocation* place = CComponentLocation::Of(people);
    const uint32_t leader = faction->GetGroup().GetLeader(0);
    ASSERT_NE(leader, kNoInstanceHandle);
    const bool leaderOnMap = place->IsOnMap(HandleInstanceId(leader));
    for (uint32_t member : members)
    {
        const uint16_t row = HandleInstanceId(member);
        ASSERT_TRUE(people->IsInstanceLive(row));
        EXPECT_EQ(people->GetFactionLink().GetGroup(row), faction->GetInstanceHandle(0));
        if (leaderOnMap)
            EXPECT_TRUE(place->IsOnMap(row)) << "brought onto the local map";
        else
            EXPECT_EQ(place->GetContainer(row), place->GetContainer(HandleInstanceId(leader)));
    }
}
