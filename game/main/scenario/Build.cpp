// The scenario "Build": a camp raises its first buildings. Four builders in a builders' group and
// four villagers stand by a stockpile of logs, a stone axe and a grown birch. Sites are laid out as
// the building tool lays them out: a house over the birch (which is felled first, its logs going to
// the stockpile), a storage hut and a tomb. The builders carry the logs from the stockpile and raise
// each building stage by stage from its site model to its finished look. On the second day the hut
// is taken apart again, a quarter of its logs coming back, and a villager dies; the body is carried
// into the tomb.
//
// What the game holds comes from the node file data/Tarvion/Data/Demo/Build.qor (the runner's
// Demo:Spawn, Demo:Stock, Demo:Area, Demo:Group, Demo:Site, Demo:Disband and Demo:Death); the view
// is the scenario data's ("/Tarvion/Scenario/Build"). The people join the player's faction here,
// grown and fit for the work, as in the Harvest.
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "game/app/StateGame.h"
#include "game/main/scenario/Demo.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
/// The people's age in years: grown, in their working years.
constexpr float kBuildAge = 24.0f;
/// The birch's: grown and fit to fell.
constexpr float kBuildTreeAge = 20.0f;
constexpr uint32_t kBuildMinutesPerDay = 1440;
/// The hour play begins at: the working day's start.
constexpr uint32_t kBuildMorningHour = 6;

std::u16string BuildPath(const char16_t* below)
{
    return std::u16string(kBuildPath) + below;
}

/// Grown people of the player's faction: the faction's workers.
bool BuildEnlistPeople(CEntity& people, const std::vector<uint16_t>& made)
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->EnsurePlayerInstance())
    {
        PrintLog(kLogError, u"Scenario Build: the game has no player's faction");
        return false;
    }
    auto* link = dynamic_cast<CComponentFactionLink*>(people.GetComponentOfKind(kComponentKindFactionGroup));
    if (link == nullptr)
    {
        PrintLog(kLogError, u"Scenario Build: %ls has no faction link", people.GetPathText().c_str());
        return false;
    }
    GrowScenarioInstances(people, made, kBuildAge);
    const uint32_t player = faction->GetInstanceHandle(0);
    for (uint16_t id : made)
        link->SetGroup(id, player);
    return true;
}
} // namespace

bool BuildBuildScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"Scenario Build: the game's data holds no State:Game");
        return false;
    }
    game->SpeedProperty().Set(kBuildSpeed);
    // June's first morning: no frost, a long working day.
    const uint32_t monthMinutes = GetYearMinutes(game->GetSpeed()) / 12;
    game->SetCalendar(kBuildMonth * monthMinutes / kBuildMinutesPerDay, kBuildMorningHour, 0);
    if (CEntityGlobal* global = GetEntityGlobal())
        global->FollowCalendar(false);
    if (PrepareMeadowMap() == nullptr)
        return false;
    const CHandle file = LoadDemoFile(kBuildDemo);
    CNode* folder = file.As<CNode>();
    if (folder == nullptr)
        return false;
    CEntity* people = FindBandPeople(u"Build");
    if (people == nullptr)
        return false;
    // The people grown and the player's before the groups take them in; the birch grown. Then
    // stocks, the stockpile and the group, the sites (which the group orders) and the steps of
    // later hours.
    std::vector<uint16_t> made;
    const bool whole = RunScenarioDemoFile(
        *folder, *people, made,
        [](CEntity& entity, const std::vector<uint16_t>& ids)
        {
            if (entity.GetPathText() == kBuildTreePath)
                GrowScenarioInstances(entity, ids, kBuildTreeAge);
        },
        [&] { return BuildEnlistPeople(*people, made); });
    PrintLog(kLogInfo, u"Scenario Build: %u people", static_cast<uint32_t>(made.size()));
    return whole && made.size() == kBuildPeople;
}

bool ShowBuildScenario()
{
    CEntityLocal* map = GetEntityLocal();
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    CNode* ui = FindNodeAtPath(kBuildPath).As<CNode>();
    if (map == nullptr || window == nullptr || ui == nullptr ||
        !FindNodeAtPath(BuildPath(u"/View/Camera").c_str()).IsAlive() ||
        !FindNodeAtPath(BuildPath(u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Build: there is no map, no window or no %ls/View and /Scene", kBuildPath);
        return false;
    }
    if (!ShowMeadowScenario())
        return false;
    ui->SetState(kStateEnabled);
    map->CameraProperty().SetLinkText(BuildPath(u"/View/Camera").c_str());
    window->LayerProperty().SetFromString(u"'" + BuildPath(u"/Scene") + u"'");
    window->Camera3Property().SetLinkText(BuildPath(u"/View/Camera").c_str());
    // A new game ran every node of the file already; a loaded one has its steps of later hours
    // listen to the clock again.
    CHandle demo = FindNodeAtPath(kDemoPath);
    if (!demo.IsAlive())
        demo = LoadDemoFile(kBuildDemo);
    return demo.IsAlive() && RunDemoNodes(demo, false);
}
