/*
 * Checks and logs the maps the game made for a new game, and writes the game's region setting. The
 * build functions create nothing: they read the region, and for a new game the local map too, and
 * return false when one is missing. The show functions pass on the result of the game's own play
 * views.
 */
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "game/main/PlayerGame.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/world/World.h"

#include <string>

bool SetRegionSetting(float u, float v)
{
    CNode* setting = FindNodeAtPath(u"/Tarvion/User/Configuration/Game/Region").As<CNode>();
    CProperty* value = setting != nullptr ? setting->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    // The type test must come before the static_cast below, which checks nothing at run time.
    if (value == nullptr || value->GetType() != ValueTypeF32X2)
    {
        PrintLog(kLogError, u"Scenario: the game's data holds no setting /Tarvion/User/Configuration/Game/Region");
        return false;
    }
    static_cast<CPropertyF32X2*>(value)->Set(F32X2{u, v});
    return true;
}

// Passes without a local map, which only BuildNewGameScenario asks for.
bool BuildRegionScenario()
{
    // The game makes everything itself, as for a player: the scenario only checks the region.
    CEntityRegion* region = GetEntityRegion();
    if (region == nullptr)
    {
        PrintLog(kLogError, u"Scenario Region: the game's data holds no region map");
        return false;
    }
    const F32X2 place = region->GlobalLocationProperty().Get();
    PrintLog(kLogInfo, u"Scenario Region: the region lies around longitude %.3f, latitude %.3f", place.x, place.y);
    return true;
}

bool ShowRegionScenario()
{
    return ShowRegionPlay();
}

// BuildMigrateScenario runs this first and gives up when it returns false.
bool BuildNewGameScenario()
{
    // The game makes everything itself, as for a player: the scenario only checks what it made.
    CEntityRegion* region = GetEntityRegion();
    if (region == nullptr)
    {
        PrintLog(kLogError, u"Scenario NewGame: the game's data holds no region map");
        return false;
    }
    const F32X2 place = region->GlobalLocationProperty().Get();
    PrintLog(kLogInfo, u"Scenario NewGame: the region lies around longitude %.3f, latitude %.3f", place.x, place.y);
    CEntityLocal* local = GetEntityLocal();
    // A local map that exists but is not ready fails as well.
    if (local == nullptr || !local->IsMapReady())
    {
        PrintLog(kLogError, u"Scenario NewGame: the local map was not made");
        return false;
    }
    const F32X3 range = local->HeightRangeProperty().Get();
    // Heights are stored with the sea near 10000, so a stored 10040 is logged as 40.0 m.
    PrintLog(kLogInfo, u"Scenario NewGame: the local map's ground lies from %.1f to %.1f m, the sea at %.1f m",
             range.x - 10000.0f, range.y - 10000.0f, local->GetSeaLevel() - 10000.0f);
    return true;
}

bool ShowNewGameScenario()
{
    return ShowLocalPlay();
}
