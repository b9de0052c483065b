// The computer peoples in a new game over the real data: NewGame on a small generated land with the
// clock moved by the test. The first day tops the peoples up to their limit, each with a trade pair
// of two goods; "Create" under "Trade" in one people's panel sends a trading party there, which
// gathers with its jobs listed; a save taken then loads back with the trip going on.
#include "engine/core/PropertyString.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/ui/Control.h"
#include "engine/ui/Ui.h"
#include "game/entity/EntityText.h"
#include "game/play/PlayWindows.h"
#include "game/play/StatePlay.h"
#include "game/play/StatePlayRegion.h"
#include "tests/support/ScenarioPeoples.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using ScenarioPeoplesTest = ScenarioPeoplesFixture;

namespace
{
CNode* PeopleWindowNode(const char16_t* path)
{
    return FindNodeAtPath((std::u16string(u"/Tarvion/GUI/WindowEntity/Window/Property/Faction/") + path).c_str())
        .As<CNode>();
}

CUiButton* PeopleButton(const char16_t* section)
{
    return dynamic_cast<CUiButton*>(PeopleWindowNode((std::u16string(section) + u"/Create").c_str()));
}

bool IsShown(CNode* node)
{
    return node != nullptr && !node->IsDisabledGlobally();
}
} // namespace

// On the region map a click on a people's marker selects the people; the entity window then shows
// its "Raid" and "Trade" buttons, and "Trade", pressed as the player presses it, sends a trading
// party there and selects it. While the party is bound to the people both buttons are off.
TEST_F(ScenarioPeoplesTest, APeoplesMarkerOpensItsWindowWhoseTradeButtonSendsAParty)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    CEntityFactionAI* peoples = Peoples();
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    ASSERT_TRUE(peoples != nullptr && play != nullptr);
    ASSERT_TRUE(AdvanceMinutes(24 * 60 + 10));
    const uint16_t people = NearestPeople(*peoples);
    ASSERT_NE(people, kNoInstanceId);
    const uint32_t handle = peoples->GetInstanceHandle(people);

    // Over to the region map; the people's marker is taken as the marker pass takes it for a
    // people in view.
    if (CNode* region = GetStateGamePlayRegionNode().As<CNode>())
        region->SetState(kStateEnabled);
    RunFrame();
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayRegion);
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    ASSERT_NE(window, nullptr);
    if (peoples->GetUI().GetMarker(people).As<CNode>() == nullptr)
        CEntity::Send(*peoples, people, kInstanceMessageMarkerShown, kNoInstanceHandle, 0);
    CNode* marker = peoples->GetUI().GetMarker(people).As<CNode>();
    ASSERT_NE(marker, nullptr);
    // The marker's pick is asked by the window, over the ground's.
    std::u16string layers;
    for (const CPropertyLink& link : window->LayerProperty().GetLinks())
        layers += std::u16string(link.GetText().text) + u";";
    const size_t markerPicks = layers.find(u"/Tarvion/GUI/Marker/Picking;");
    ASSERT_NE(markerPicks, std::u16string::npos) << ToUtf8(layers.c_str());

    CName pickPath(u"At/Plate/Entity:Pick");
    auto* pick = dynamic_cast<CTxPick*>(FindNode(marker, pickPath, false).As<CNode>());
    ASSERT_NE(pick, nullptr);
    play->SetSelection(kNoInstanceHandle);
    pick->OnClick(1);
    RunFrame();
    ASSERT_EQ(play->GetSelection(), handle) << "the click on the marker selects the people";
    ASSERT_TRUE(IsEntityWindowOpen());
    const std::filesystem::path home(std::getenv("HOME"));
    EXPECT_GT(ShootPicture(home / "PeopleWindow.png").width, 0u);

    // Its window offers a raid and a trade, captioned in the player's language.
    CUiButton* raid = PeopleButton(u"Raid");
    CUiButton* trade = PeopleButton(u"Trade");
    ASSERT_TRUE(raid != nullptr && trade != nullptr);
    EXPECT_TRUE(IsShown(raid));
    EXPECT_TRUE(IsShown(trade));
    EXPECT_EQ(trade->GuiLabelProperty().Get(), u"Send traders");
    EXPECT_FALSE(raid->GuiLabelProperty().Get().empty());
    // And its trade pair: one good it offers, one it wants, each named.
    CEntityResource* offered = peoples->GetTradeResources().GetOfferedResource(people);
    CEntityResource* wanted = peoples->GetTradeResources().GetWantedResource(people);
    ASSERT_TRUE(offered != nullptr && wanted != nullptr);
    for (const auto& [pool, good] : {std::pair{u"Trade/SupplyPool", offered}, std::pair{u"Trade/DemandPool", wanted}})
    {
        auto* rows = dynamic_cast<CGroupClone*>(PeopleWindowNode(pool));
        ASSERT_NE(rows, nullptr) << ToUtf8(pool);
        CNode* row = nullptr;
        // What the pool holds, for a failure to tell: each row's state and the good it is kept for.
        std::string held = "pool " + std::string(IsShown(rows) ? "shown" : "hidden") + ", rows";
        for (const CHandle& child : rows->GetChildren())
            if (CNode* item = child.As<CNode>())
            {
                held += " " + std::to_string(item->GetStateIndex()) + ":" + std::to_string(uint32_t(item->GetTag()));
                if (!IsShown(item))
                    continue;
                EXPECT_EQ(row, nullptr) << ToUtf8(pool) << " shows one good";
                row = item;
            }
        ASSERT_NE(row, nullptr) << ToUtf8(pool) << " of people " << people << " shows no row for "
                                << ToUtf8(good->GetDefinitionName().c_str()) << " ("
                                << good->GetInstanceHandle(kNoInstanceId) << "); " << held;
        CName nounPath(u"Property/Noun");
        CNode* noun = FindNode(row, nounPath, false).As<CNode>();
        ASSERT_NE(noun, nullptr);
        std::u16string text;
        if (auto* value = noun->FindProperty(CName(u"Value")).As<CPropertyString>())
            text = value->Get();
        EXPECT_FALSE(text.empty()) << ToUtf8(pool) << " names its good";
        EXPECT_EQ(GetPanelHandle(*row), good->GetInstanceHandle(kNoInstanceId));
        // A good the people part with only dearly carries the scarce mark on screen.
        if (good == offered)
        {
            CName markPath(u"Property/Scarce/Mark");
            EXPECT_EQ(IsShown(FindNode(row, markPath, false).As<CNode>()),
                      peoples->GetTradeResources().GetOfferLevel(people) > 0.9f)
                << "offered at " << peoples->GetTradeResources().GetOfferLevel(people);
        }
    }

    // "Trade" sends a party to this people and selects it.
    CEntityWorkTrade* traders = Traders();
    ASSERT_NE(traders, nullptr);
    ASSERT_TRUE(traders->GetUsedIds().empty());
    trade->ControlEventProperty().SetIndex(3);
    RunFrame();
    ASSERT_EQ(traders->GetUsedIds().size(), 1u) << "one trading party";
    const uint16_t party = traders->GetUsedIds().front();
    EXPECT_EQ(traders->GetTarget(party), handle);
    EXPECT_EQ(play->GetSelection(), traders->GetInstanceHandle(party));
    EXPECT_FALSE(IsShown(PeopleWindowNode(u"Trade"))) << "a party's window shows no people's buttons";

    // Back on the people: both buttons are off while the party is bound to it, and pressing
    // again sends nobody.
    play->SetSelection(handle);
    RunFrame();
    ASSERT_EQ(play->GetSelection(), handle);
    EXPECT_TRUE(IsShown(PeopleWindowNode(u"Trade")));
    EXPECT_FALSE(IsShown(raid));
    EXPECT_FALSE(IsShown(trade));
    trade->ControlEventProperty().SetIndex(3);
    RunFrame();
    EXPECT_EQ(traders->GetUsedIds().size(), 1u);
}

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

// The whole trip, to "Return", with a save and load on the way: the party gathers, leaves the camp
// with its traders inside, travels to the nearest people, trades there, comes back and unpacks.
TEST_F(ScenarioPeoplesTest, ATradingPartyTradesAndComesHome)
{
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    // Raiding and trading parties find their routes over the region's navigation.
    for (CEntityBase* entity : GetEntityListEntities())
        if (auto* parties = dynamic_cast<CWorkRegion*>(entity))
            EXPECT_NE(parties->GetRegionLocation().GetNavigation(), nullptr) << ToUtf8(parties->GetPathText().c_str());
    ASSERT_TRUE(AdvanceMinutes(24 * 60 + 10));
    CEntityFactionAI* peoples = Peoples();
    ASSERT_TRUE(peoples != nullptr && !peoples->GetUsedIds().empty());
    // The nearest people: the shortest trip.
    CComponentLocation* home = CComponentLocation::Of(FindPlayerFaction());
    CComponentLocation* there = CComponentLocation::Of(peoples);
    ASSERT_TRUE(home != nullptr && there != nullptr);
    const PlacementRecord camp = home->GetPosition(0);
    uint16_t people = peoples->GetUsedIds().front();
    float nearest = FLT_MAX;
    for (uint16_t id : peoples->GetUsedIds())
        if (const PlacementRecord& place = there->GetPosition(id);
            std::hypot(place.x - camp.x, place.y - camp.y) < nearest)
        {
            nearest = std::hypot(place.x - camp.x, place.y - camp.y);
            people = id;
        }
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

    STripWatch trip;
    bool reloaded = false;
    bool arrived = false;
    // The notifications are asked anew: a load makes them again.
    const auto posted = [&](const char16_t* name) {
        CEntity* goals = traders->GetExpeditionGoalEntity();
        auto* notice = goals != nullptr
                           ? dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*goals, CName(name)))
                           : nullptr;
        return notice != nullptr && notice->HasPostedAbout(*traders);
    };
    const auto returned = [&]() { return posted(u"Return"); };
    // The test steps the clock without drawing frames, and each step ages the notices by the
    // last drawn frame's wall-clock length: they are kept until dismissed, as on a steady screen.
    const auto keepNotices = [&]() {
        if (CEntity* goals = traders->GetExpeditionGoalEntity())
            for (const char16_t* name : {u"Arrive", u"Return"})
                if (auto* notice = dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*goals, CName(name))))
                    notice->LifeTimeProperty().Set(0.0f);
    };
    keepNotices();
    // What the player is shown of a notice about the party: its panel on in the notification
    // layers drawn over the map, naming the party and what befell it.
    const auto expectShown = [&](const char16_t* name, std::u16string_view ending) {
        CEntity* goals = traders->GetExpeditionGoalEntity();
        auto* notice = goals != nullptr
                           ? dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*goals, CName(name)))
                           : nullptr;
        ASSERT_NE(notice, nullptr) << ToUtf8(name);
        CNode* panel = nullptr;
        for (uint16_t id : notice->GetUsedIds())
            if (notice->GetSubject(id) == traders->GetInstanceHandle(party))
                panel = notice->GetPanel(id).As<CNode>();
        ASSERT_NE(panel, nullptr) << ToUtf8(name) << " has a panel";
        EXPECT_TRUE(IsShown(panel)) << ToUtf8(name);
        CName textPath(u"Property/Text");
        CNode* text = FindNode(panel, textPath, false).As<CNode>();
        auto* value = text != nullptr ? text->FindProperty(CName(u"Value")).As<CPropertyString>() : nullptr;
        ASSERT_NE(value, nullptr) << ToUtf8(name);
        const std::u16string& said = value->Get();
        EXPECT_TRUE(said.size() > ending.size() && said.ends_with(ending)) << ToUtf8(said.c_str());
        auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
        ASSERT_NE(window, nullptr);
        bool drawn = false;
        for (const CPropertyLink& link : window->LayerProperty().GetLinks())
            drawn = drawn || std::u16string_view(link.GetText().text) == u"/Tarvion/Entity/Notification/Overlay";
        EXPECT_TRUE(drawn) << "the notification panels are drawn";
    };
    for (uint32_t step = 0; step < 6 * 24 * 6 && traders->IsInstanceLive(party) && !returned(); ++step)
    {
        ASSERT_TRUE(AdvanceMinutes(10));
        if (!traders->IsInstanceLive(party))
            break;
        trip.Look(*traders, party, *there, people);
        if (!arrived && posted(u"Arrive"))
        {
            arrived = true;
            expectShown(u"Arrive", u" has reached its goal.");
        }
        // Half way there the game is saved and loaded: the trip goes on from where it was.
        if (trip.state == 2 && !reloaded && trip.distance < 0.5f * trip.startDistance)
        {
            reloaded = true;
            ASSERT_FALSE(SaveAndRead(u"Trade").empty());
            CScenarioOptions load = SmallNewGameOptions(7);
            load.load = u"Trade";
            ASSERT_TRUE(RestartScenario(load)) << "the load stopped at phase " << Runner().GetPhase();
            traders = Traders();
            peoples = Peoples();
            ASSERT_TRUE(traders != nullptr && peoples != nullptr && traders->IsInstanceLive(party));
            there = CComponentLocation::Of(peoples);
            ASSERT_NE(there, nullptr);
            keepNotices();
            EXPECT_EQ(TripState(*traders, party), 2) << "the trip goes on after the load";
            EXPECT_EQ(traders->GetTarget(party), peoples->GetInstanceHandle(people));
            const PlacementRecord& again = traders->GetRegionLocation().GetPosition(party);
            EXPECT_NEAR(again.x, trip.at.x, 0.01f);
            EXPECT_NEAR(again.y, trip.at.y, 0.01f);
        }
    }
    EXPECT_TRUE(arrived) << "the party traded at its target";
    EXPECT_TRUE(returned()) << "the party came home from " << nearest << " cells off";
    if (returned())
        expectShown(u"Return", u" has come home.");
    EXPECT_TRUE(reloaded) << "the game was saved and loaded on the way";
    trip.ExpectTrip({17, 2, 5, 6});
}
