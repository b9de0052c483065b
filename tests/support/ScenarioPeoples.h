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

#include <cfloat>
#include <cmath>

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
