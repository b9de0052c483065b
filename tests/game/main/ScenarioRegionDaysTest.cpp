// Ten game days of a new game on a small land at Speed 2 (a month a day), in one run, checked along
// the way: the computer peoples fill the region up to their limit within the first days; a trading
// party sent to the nearest people gathers (17), leaves the camp with its traders inside (14),
// travels (2), trades there (5), comes home (6) with "Return" and waits there (7), with a save and
// load half way that the trip goes on from; the migrants who come are taken in and raise the
// tribe's count (the monthly draws bring them: a new game's tribe lives in a camp, which the
// load keeps). The game is a sandbox one, where newcomers come twice as often.
#include "game/sim/faction/Migrant.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/world/Global.h"
#include "tests/support/ScenarioPeoples.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

using ScenarioRegionDaysTest = ScenarioPeoplesFixture;

namespace
{
constexpr uint32_t kDayMinutes = 24 * 60;
constexpr uint32_t kDays = 10;
constexpr uint32_t kStepMinutes = 10;

CEntityMigrant* Migrants()
{
    return FindNodeAtPath(u"/Tarvion/Entity/Migrant/Entity").As<CEntityMigrant>();
}

size_t TribeCount()
{
    CEntityFaction* faction = FindPlayerFaction();
    const std::vector<uint32_t>* humans = faction != nullptr ? faction->GetGroup().GetHumanMembers(0) : nullptr;
    return humans != nullptr ? humans->size() : 0;
}
} // namespace

TEST_F(ScenarioRegionDaysTest, PeoplesFillTheRegionATradeTripComesHomeThroughALoadAndMigrantsJoin)
{
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    Game()->SpeedProperty().Set(2);
    // Sandbox doubles the monthly chance of newcomers (0.7 for a happy tribe): at the usual 0.35,
    // nine monthly draws would bring nobody in one run of fifty.
    Game()->DifficultyProperty().Set(3);
    const uint32_t start = Game()->GetElapsedMinutes();

    CEntityFactionAI* peoples = Peoples();
    CEntityWorkTrade* traders = Traders();
    ASSERT_TRUE(peoples != nullptr && traders != nullptr);
    const uint32_t limit = peoples->GetCountLimit();
    ASSERT_GT(limit, 0u);
    int fullOnDay = -1;

    uint16_t people = kNoInstanceId;
    uint16_t party = kNoInstanceId;
    STripWatch trip;
    bool reloaded = false;
    bool arrived = false;
    bool returned = false;

    size_t migrantGroups = 0;
    size_t migrantsTaken = 0;

    for (uint32_t minute = 0; minute < kDays * kDayMinutes; minute += kStepMinutes)
    {
        ASSERT_TRUE(AdvanceMinutes(kStepMinutes)) << "minute " << minute;
        const uint32_t day = (Game()->GetElapsedMinutes() - start) / kDayMinutes;
        if (fullOnDay < 0 && peoples->GetUsedIds().size() == limit)
            fullOnDay = int(day);

        // Once the first day has placed the peoples, the player sends traders to the nearest one.
        if (party == kNoInstanceId && !peoples->GetUsedIds().empty() && day >= 1)
        {
            people = NearestPeople(*peoples);
            ASSERT_NE(people, kNoInstanceId);
            ASSERT_TRUE(PressTrade(*peoples, people));
            ASSERT_EQ(traders->GetUsedIds().size(), 1u);
            party = traders->GetUsedIds().front();
            EXPECT_EQ(traders->GetTarget(party), peoples->GetInstanceHandle(people));
            ASSERT_TRUE(traders->GetGroupWork().SetJobCount(party, 2));
            ASSERT_TRUE(PutDownAtLeader(peoples->GetTradeResources().GetWantedResource(people), 20.0f));
        }

        if (party != kNoInstanceId && !returned && traders->IsInstanceLive(party))
        {
            CComponentLocation* there = CComponentLocation::Of(peoples);
            ASSERT_NE(there, nullptr);
            trip.Look(*traders, party, *there, people);
            arrived = arrived || PartyPosted(*traders, u"Arrive");
            // "Return" comes with the step into 7: the party waits at home for the next late night.
            returned = PartyPosted(*traders, u"Return");

            // Half way there the game is saved and loaded: the trip goes on from where it was.
            if (trip.state == 2 && !reloaded && trip.distance < 0.5f * trip.startDistance)
            {
                reloaded = true;
                const uint32_t elapsed = Game()->GetElapsedMinutes();
                const uint32_t camp = FindPlayerFaction()->GetLocation().GetContainer(0);
                ASSERT_NE(camp, kNoInstanceHandle) << "the tribe lives in no camp";
                const size_t count = peoples->GetUsedIds().size();
                ASSERT_FALSE(SaveAndRead(u"Days").empty());
                CScenarioOptions load = SmallNewGameOptions(7);
                load.load = u"Days";
                ASSERT_TRUE(RestartScenario(load)) << "the load stopped at phase " << Runner().GetPhase();
                peoples = Peoples();
                traders = Traders();
                ASSERT_TRUE(peoples != nullptr && traders != nullptr && traders->IsInstanceLive(party));
                EXPECT_EQ(Game()->GetElapsedMinutes(), elapsed);
                ASSERT_NE(FindPlayerFaction(), nullptr);
                EXPECT_EQ(FindPlayerFaction()->GetLocation().GetContainer(0), camp) << "the load keeps the camp";
                EXPECT_EQ(Game()->SpeedProperty().Get(), 2u) << "the calendar's speed is saved";
                EXPECT_EQ(Game()->DifficultyProperty().Get(), 3u) << "the difficulty is saved";
                EXPECT_EQ(peoples->GetUsedIds().size(), count);
                EXPECT_EQ(TripState(*traders, party), 2) << "the trip goes on after the load";
                EXPECT_EQ(traders->GetTarget(party), peoples->GetInstanceHandle(people));
                const PlacementRecord& again = traders->GetRegionLocation().GetPosition(party);
                EXPECT_NEAR(again.x, trip.at.x, 0.01f);
                EXPECT_NEAR(again.y, trip.at.y, 0.01f);
            }
        }

        // The tribe lives in its camp from the start: the monthly draws bring the newcomers.
        CEntityMigrant* migrants = Migrants();
        ASSERT_NE(migrants, nullptr);
        // Migrants wait inside the people with their notice; the player takes them in.
        for (const uint16_t group : std::vector<uint16_t>(migrants->GetUsedIds()))
        {
            const std::vector<uint32_t>* members = migrants->GetGroup().GetHumanMembers(group);
            const size_t newcomers = members != nullptr ? members->size() : 0;
            const size_t before = TribeCount();
            migrants->Accept(group);
            ++migrantGroups;
            migrantsTaken += newcomers;
            EXPECT_FALSE(migrants->IsInstanceLive(group)) << "the group ends when taken in";
            EXPECT_EQ(TribeCount(), before + newcomers) << "day " << day;
        }
    }

    EXPECT_GE(fullOnDay, 0) << "the peoples never reached their limit of " << limit;
    EXPECT_LE(fullOnDay, 2) << "the peoples fill the region within the first days";

    ASSERT_NE(party, kNoInstanceId) << "no trading party was sent";
    EXPECT_TRUE(reloaded) << "the game was saved and loaded on the way";
    EXPECT_TRUE(arrived) << "the party traded at its target";
    EXPECT_TRUE(returned) << "the party came home";
    trip.ExpectTrip({17, 2, 5, 6, 7});

    EXPECT_GT(migrantGroups, 0u) << "no migrants came in ten months";
    EXPECT_GT(migrantsTaken, 0u) << "the migrants brought no people";
}

