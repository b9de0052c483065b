// What the tests of the computer peoples and their trading parties read of a running new game:
// the peoples and the trading parties, the step state of a party's trip, goods put down at the
// leader for the traders to take, the people nearest the camp, and a party sent there as the
// people's panel sends it.
#pragma once

#include "engine/core/NodePath.h"
#include "game/entity/Definition.h"
#include "game/entity/Notification.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Pile.h"
#include "game/sim/work/Trade.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <vector>

class ScenarioPeoplesFixture : public ScenarioMeadowFixture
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

    /// A trading party's trip as the steps see it: the states it passed, whether it left the camp
    /// with its traders inside (state 14 passes within one step), and its distance from the people
    /// it travels to when it set out and at its closest; the last look's state, place and distance.
    struct STripWatch
    {
        std::vector<int> states;
        size_t carried = 0;
        bool left = false;
        float startDistance = FLT_MAX;
        float closest = FLT_MAX;
        int state = -1;
        PlacementRecord at{};
        float distance = FLT_MAX;

        void Look(CEntityWorkTrade& traders, uint16_t party, CComponentLocation& there, uint16_t people)
        {
            state = TripState(traders, party);
            if (states.empty() || states.back() != state)
                states.push_back(state);
            at = traders.GetRegionLocation().GetPosition(party);
            const PlacementRecord target = there.GetPosition(people);
            distance = std::hypot(at.x - target.x, at.y - target.y);
            if (state == 2 && !left)
            {
                left = traders.GetRegionLocation().GetContainer(party) == kNoInstanceHandle;
                const std::vector<uint32_t>* inside = traders.GetContainer().GetContents(party);
                carried = inside != nullptr ? inside->size() : 0;
                startDistance = distance;
            }
            if (state == 2 || state == 5)
                closest = std::min(closest, distance);
        }

        /// The party left with its traders inside, came within 3 cells of its target, and passed
        /// the states in this order.
        void ExpectTrip(std::initializer_list<int> order) const
        {
            EXPECT_TRUE(left) << "the party left the camp";
            EXPECT_GE(carried, 2u) << "the traders travel inside the party";
            EXPECT_LT(closest, 3.0f) << "the party reached its target";
            auto next = states.begin();
            for (int passed : order)
            {
                next = std::find(next, states.end(), passed);
                EXPECT_NE(next, states.end()) << "the trip passes state " << passed;
            }
        }
    };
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
    /// The live people nearest the player's camp on the region map (the shortest trip); 0xFFFF
    /// when there is none.
    static uint16_t NearestPeople(CEntityFactionAI& peoples)
    {
        CComponentLocation* home = CComponentLocation::Of(FindPlayerFaction());
        CComponentLocation* there = CComponentLocation::Of(&peoples);
        if (home == nullptr || there == nullptr)
            return kNoInstanceId;
        const PlacementRecord camp = home->GetPosition(0);
        uint16_t nearest = kNoInstanceId;
        float best = FLT_MAX;
        for (uint16_t id : peoples.GetUsedIds())
            if (const PlacementRecord& place = there->GetPosition(id);
                std::hypot(place.x - camp.x, place.y - camp.y) < best)
            {
                best = std::hypot(place.x - camp.x, place.y - camp.y);
                nearest = id;
            }
        return nearest;
    }
    /// Presses "Create" under "Trade" in the people's panel: a trading party sets out for it.
    static bool PressTrade(CEntityFactionAI& peoples, uint16_t people)
    {
        CNode* create = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/Test/PeoplePanel/Faction/Trade/Create"),
                                         GetRootNode())
                            .As<CNode>();
        if (create == nullptr)
            return false;
        CEntity::Send(peoples, people, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(create));
        return true;
    }
    /// Whether the notification of the party's goal entity was posted about the parties; asked
    /// anew each time, as a load makes the notifications again.
    static bool PartyPosted(CEntityWorkTrade& traders, const char16_t* name)
    {
        CEntity* goals = traders.GetExpeditionGoalEntity();
        auto* notice =
            goals != nullptr ? dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*goals, CName(name)))
                             : nullptr;
        return notice != nullptr && notice->HasPostedAbout(traders);
    }
};
