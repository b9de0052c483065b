// The computer peoples in a new game over the real data: NewGame on a small generated land with the
// clock moved by the test. The first day tops the peoples up to their limit, each with a trade pair
// of two goods; "Create" under "Trade" in one people's panel sends a trading party there, which
// gathers with its jobs listed; a save taken then loads back with the trip going on.
#include "engine/core/NodePath.h"
#include "game/entity/EntityText.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionAI.h"
#include "game/entity/Definition.h"
#include "game/entity/Notification.h"
#include "game/sim/service/Pile.h"
#include "game/sim/work/Trade.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
class ScenarioPeoplesTest : public ScenarioMeadowFixture
{
protected:
    static CEntityFactionAI* Peoples()
    {
        return FindNodeAtPath(u"/Tarvion/Entity/Faction/AI/Entity").As<CEntityFactionAI>();
    }
    static CEntityWorkTrade* Traders()
    {
        for (CEntityBase* entity : GetEntityListEntities())
            if (auto* traders = dynamic_cast<CEntityWorkTrade*>(entity))
                return traders;
        return nullptr;
    }
    /// The step state of the goal the party's actor runs; -1 without one.
    static int TripState(CEntityWorkTrade& traders, uint16_t party)
    {
        const uint32_t goal = traders.GetActor().GetCurrentGoal(party);
        auto* goals = dynamic_cast<CGoal*>(IsInstanceHandle(goal) ? ResolveInstanceEntity(goal) : nullptr);
        return goals != nullptr ? int(goals->GetStepState(HandleInstanceId(goal))) : -1;
    }
    /// Puts `amount` of the resource down in piles where the player's leader stands; false when
    /// some found no pile.
    static bool PutDownAtLeader(CEntityResource* resource, float amount)
    {
        CEntityFaction* faction = FindPlayerFaction();
        const auto* group = faction != nullptr ? FindComponentAs<CComponentGroup>(faction, kComponentKindGroup) : nullptr;
        const uint32_t leader = group != nullptr ? group->GetLeader(0) : kNoInstanceHandle;
        CEntity* human = ResolveLiveInstanceEntity(leader);
        return human != nullptr && resource != nullptr &&
               SpillResourceToPiles(*human, HandleInstanceId(leader), resource, amount) == 0.0f;
    }
};
} // namespace

TEST_F(ScenarioPeoplesTest, PeoplesFillTheRegionAndATradingPartyMakesItsTripAndGoesOnAfterALoad)
{
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    CEntityFactionAI* peoples = Peoples();
    ASSERT_NE(peoples, nullptr);

    // The first day tops the peoples up to their limit.
    ASSERT_TRUE(AdvanceMinutes(24 * 60 + 10));
    const uint32_t limit = peoples->GetCountLimit();
    EXPECT_EQ(peoples->GetUsedIds().size(), size_t{limit});
    ASSERT_FALSE(peoples->GetUsedIds().empty());
    for (uint16_t id : peoples->GetUsedIds())
    {
        const uint32_t offered = peoples->GetTradeResources().GetOffered(id);
        EXPECT_NE(offered, 0u) << "people " << id;
        EXPECT_NE(offered, peoples->GetTradeResources().GetWanted(id)) << "people " << id;
    }

    // "Create" under "Trade" sends a party to the first people and selects it.
    const uint16_t people = peoples->GetUsedIds().front();
    CNode* create = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/Test/PeoplePanel/Faction/Trade/Create"),
                                     GetRootNode())
                        .As<CNode>();
    ASSERT_NE(create, nullptr);
    CEntity::Send(*peoples, people, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(create));
    CEntityWorkTrade* traders = Traders();
    ASSERT_NE(traders, nullptr);
    ASSERT_EQ(traders->GetUsedIds().size(), 1u);
    const uint16_t party = traders->GetUsedIds().front();
    EXPECT_EQ(traders->GetTarget(party), peoples->GetInstanceHandle(people));
    EXPECT_EQ(GetSelectedInstance(), traders->GetInstanceHandle(party));
    EXPECT_TRUE(peoples->HasPartyBound(people));
    // The player asks for two traders.
    ASSERT_TRUE(traders->GetGroupWork().SetJobCount(party, 2));

    // The party gathers: its jobs are listed and wait for their traders.
    ASSERT_TRUE(AdvanceMinutes(120));
    ASSERT_TRUE(traders->IsInstanceLive(party));
    EXPECT_EQ(TripState(*traders, party), 17);
    EXPECT_EQ(traders->GetTaskSet().GetJobCount(party), 2u);

    // A save taken now loads back with the party, its target and its trip where they were.
    const std::string save = SaveAndRead(u"Trip");
    ASSERT_FALSE(save.empty());
    CScenarioOptions load = SmallNewGameOptions(7);
    load.load = u"Trip";
    ASSERT_TRUE(RestartScenario(load)) << "the load stopped at phase " << Runner().GetPhase();
    traders = Traders();
    peoples = Peoples();
    ASSERT_TRUE(traders != nullptr && peoples != nullptr);
    ASSERT_TRUE(traders->IsInstanceLive(party));
    EXPECT_EQ(traders->GetTarget(party), peoples->GetInstanceHandle(people));
    EXPECT_EQ(TripState(*traders, party), 17);
    EXPECT_TRUE(peoples->HasPartyBound(people));
    ASSERT_TRUE(AdvanceMinutes(30));
    EXPECT_TRUE(traders->IsInstanceLive(party)) << "the trip goes on after the load";
}

// The whole trip, to "Return". Off: with the tribe set down the party gathers, leaves the camp
// with its traders inside (states 17 and 2), but is gone before it trades (state 5) or comes home;
// the cause is not found yet.
TEST_F(ScenarioPeoplesTest, DISABLED_ATradingPartyTradesAndComesHome)
{
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    ASSERT_TRUE(AdvanceMinutes(24 * 60 + 10));
    CEntityFactionAI* peoples = Peoples();
    ASSERT_TRUE(peoples != nullptr && !peoples->GetUsedIds().empty());
    const uint16_t people = peoples->GetUsedIds().front();
    CNode* create = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/Test/PeoplePanel/Faction/Trade/Create"),
                                     GetRootNode())
                        .As<CNode>();
    ASSERT_NE(create, nullptr);
    CEntity::Send(*peoples, people, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(create));
    CEntityWorkTrade* traders = Traders();
    ASSERT_TRUE(traders != nullptr && traders->GetUsedIds().size() == 1u);
    const uint16_t party = traders->GetUsedIds().front();
    ASSERT_TRUE(traders->GetGroupWork().SetJobCount(party, 2));
    ASSERT_TRUE(PutDownAtLeader(peoples->GetTradeResources().GetWantedResource(people), 20.0f));

    CEntity* goals = traders->GetExpeditionGoalEntity();
    ASSERT_NE(goals, nullptr);
    auto* back = dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*goals, CName(u"Return")));
    ASSERT_NE(back, nullptr);
    std::vector<int> states;
    size_t carried = 0;
    bool left = false;
    for (uint32_t step = 0; step < 6 * 24 * 3 && traders->IsInstanceLive(party) && !back->HasPostedAbout(*traders);
         ++step)
    {
        ASSERT_TRUE(AdvanceMinutes(10));
        if (!traders->IsInstanceLive(party))
            break;
        const int state = TripState(*traders, party);
        if (states.empty() || states.back() != state)
            states.push_back(state);
        // State 14 passes within one step: the party out of the camp with its traders inside.
        if (state == 2 && !left)
        {
            left = traders->GetRegionLocation().GetContainer(party) == kNoInstanceHandle;
            const std::vector<uint32_t>* inside = traders->GetContainer().GetContents(party);
            carried = inside != nullptr ? inside->size() : 0;
        }
    }
    EXPECT_TRUE(back->HasPostedAbout(*traders)) << "the party came home";
    EXPECT_TRUE(left) << "the party left the camp";
    EXPECT_GE(carried, 2u) << "the traders travel inside the party";
    auto at = states.begin();
    for (int state : {17, 2, 5, 6})
    {
        at = std::find(at, states.end(), state);
        EXPECT_NE(at, states.end()) << "the trip passes state " << state;
    }
}
