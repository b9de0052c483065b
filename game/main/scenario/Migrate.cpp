#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "game/app/State.h"
#include "game/main/scenario/Scenario.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/City.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Spiral.h"
#include "game/entity/GameMessages.h"
#include "game/sim/world/World.h"

#include <cfloat>
#include <string>
#include <vector>

namespace
{
/// The place the tribe is sent to: this far east and south of where it was founded, or the
/// first place around it (along the spiral) that a camp can reach.
constexpr float kMigrateOffsetX = 6.0f;
constexpr float kMigrateOffsetY = 4.0f;
constexpr uint32_t kMigrateSearchEntries = 441;
/// The play state's slot.
constexpr int32_t kMigratePlayStateSlot = 15;

std::vector<std::u16string> g_MigrateEvents;
bool g_MigrateListening = false;

bool RecordMigrateEvent(CEventPayload*, void* userData)
{
    const auto* name = static_cast<const char16_t*>(userData);
    g_MigrateEvents.emplace_back(name);
    PrintLog(kLogInfo, u"Scenario Migrate: %ls", name);
    return false;
}

void ListenToMigrateEvents()
{
    g_MigrateEvents.clear();
    if (g_MigrateListening)
        return;
    for (const char16_t* name : {kEventLocalDestroy, kEventMigrationArrive, kEventLocalCreate})
        RegisterEventHandler(name, &RecordMigrateEvent, const_cast<char16_t*>(name), nullptr, nullptr);
    g_MigrateListening = true;
}
} // namespace

const std::vector<std::u16string>& GetMigrateScenarioEvents()
{
    return g_MigrateEvents;
}

bool FindMigrateScenarioTarget(CEntity& faction, F32X4& point)
{
    CComponentLocation* location = CComponentLocation::Of(&faction);
    if (location == nullptr || !faction.IsInstanceLive(0))
        return false;
    const PlacementRecord here = location->GetPosition(0);
    CEntityMap* region = location->GetMap();
    const uint32_t count = EnsureSpiralOffsets(kMigrateSearchEntries);
    const F32X2* offsets = GetSpiralOffsets();
    for (uint32_t i = 0; i < count; ++i)
    {
        const float x = float(int32_t(here.x + kMigrateOffsetX + offsets[i].x)) + 0.5f;
        const float y = float(int32_t(here.y + kMigrateOffsetY + offsets[i].y)) + 0.5f;
        if (!IsRegionPointReachable(faction, 0, x, y))
            continue;
        point = F32X4{x, y, region != nullptr ? region->SampleHeight(x, y) : 0.0f, kGoalPointAnyAngle};
        return true;
    }
    return false;
}

bool BuildMigrateScenario()
{
    if (!BuildNewGameScenario())
        return false;
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->IsInstanceLive(0))
    {
        PrintLog(kLogError, u"Scenario Migrate: the game has no player's people");
        return false;
    }
    // A new game's tribe lives in a camp: the move packs and breaks it.
    if (faction->GetLocation().GetContainer(0) == kNoInstanceHandle)
    {
        PrintLog(kLogError, u"Scenario Migrate: the people live in no camp");
        return false;
    }
    F32X4 point{};
    if (!FindMigrateScenarioTarget(*faction, point))
    {
        PrintLog(kLogError, u"Scenario Migrate: no place near the people can be reached");
        return false;
    }
    // A run from the command line begins paused: the move is watched at the speed a player's
    // move takes.
    CNode* play = GetGameStateSlot(kMigratePlayStateSlot).As<CNode>();
    CProperty* speed = play != nullptr ? play->FindProperty(CName(u"TimeSpeed")).As<CProperty>() : nullptr;
    if (speed != nullptr && speed->GetType() == ValueTypeEnumeration)
        static_cast<CPropertyEnumeration*>(speed)->SetIndex(kMigrateTravelSpeed);
    ListenToMigrateEvents();
    const uint16_t goal = CEntityGoalMigrate::StartForInstance(*faction, 0, point);
    if (goal == kNoInstanceId)
    {
        PrintLog(kLogError, u"Scenario Migrate: the game has no migration goal");
        return false;
    }
    const PlacementRecord here = faction->GetLocation().GetPosition(0);
    PrintLog(kLogInfo, u"Scenario Migrate: the people move from (%.1f, %.1f) to (%.1f, %.1f)", here.x, here.y, point.x,
             point.y);
    return true;
}

/// Where the move stands, for the log: the people's place and camp, the goal's state and the
/// behaviours on the people's stack.
void LogMigrateProgress()
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->IsInstanceLive(0))
    {
        PrintLog(kLogInfo, u"Scenario Migrate: the people are gone");
        return;
    }
    const PlacementRecord at = faction->GetLocation().GetPosition(0);
    auto* goals = GetKeptNodeHandle<CEntityGoalMigrate>().As<CEntityGoalMigrate>();
    int32_t state = -1;
    if (goals != nullptr)
        for (uint16_t id : goals->GetUsedIds())
            if (goals->GetOwnerOf(id) == faction->GetInstanceHandle(0))
                state = goals->GetGoalState(id);
    std::u16string stack;
    faction->GetActor().PrintDebug(0, stack);
    const CComponentActor& actor = faction->GetActor();
    PrintLog(kLogInfo,
             u"Scenario Migrate: the people at (%.2f, %.2f), camp %08x, move state %d, thinks %u of %u, goal %08x; %ls",
             at.x, at.y, faction->GetLocation().GetContainer(0), state, actor.GetVisited(), actor.GetTotal(),
             actor.GetStoredGoal(0), stack.c_str());
}

EScenarioStatus PollMigrateScenario(const CScenarioOptions&, double seconds)
{
    static double logged = -1.0;
    if (seconds < logged)
        logged = -1.0;
    if (seconds - logged >= 5.0)
    {
        logged = seconds;
        LogMigrateProgress();
    }
    const bool created = g_MigrateEvents.size() == 3 && g_MigrateEvents.back() == kEventLocalCreate;
    // The old map stays ready, its terrain made, until the new one is begun: the move is over
    // once the map's creation has begun again and made a terrain of other heights.
    static bool remade = false;
    static float firstLow = 0.0f;
    CEntityLocal* local = GetEntityLocal();
    if (!created)
    {
        remade = false;
        if (local != nullptr)
            firstLow = local->HeightRangeProperty().Get().x;
    }
    remade = remade || (created && GetCurrentStateId() == kStateIdGameLocalCreate);
    static bool madeLogged = false;
    const bool made =
        remade && local != nullptr && local->IsTerrainGenerated() && local->HeightRangeProperty().Get().x != firstLow;
    if (!made)
        madeLogged = false;
    else if (!madeLogged)
    {
        madeLogged = true;
        CEntityFaction* faction = FindPlayerFaction();
        const PlacementRecord at = faction != nullptr ? faction->GetLocation().GetPosition(0) : PlacementRecord{};
        PrintLog(kLogInfo, u"Scenario Migrate: settled at (%.1f, %.1f); the new local map's terrain is made", at.x, at.y);
    }
    // The move is over when play is back on the new map after its history, waiting for the
    // people to be set down as on the first.
    CStateGamePlay* play = GetStateGamePlayNode().As<CStateGamePlay>();
    if (made && GetCurrentStateId() == kStateIdGamePlayLocal && play != nullptr &&
        play->UserModeProperty().GetIndex() == kUserModeDeploy)
    {
        PrintLog(kLogInfo, u"Scenario Migrate: play is back on the new local map; the people wait to be set down");
        return kScenarioDone;
    }
    if (seconds <= kMigrateReadyLimit)
        return kScenarioRunning;
    PrintLog(kLogError, u"Scenario Migrate: %u of the move's three events after %.0f seconds", unsigned(g_MigrateEvents.size()),
             kMigrateReadyLimit);
    return kScenarioFailed;
}
