// The scenario "Harvest": work groups at work in June. Twelve berry bushes fruit from June for
// three months (they hold the first ripe fruit already when play begins); four gatherers in a gathering group that picked Berries (the group keeps a
// Berries order, whose jobs send them to the bushes) carry what the bushes hold into a stockpile
// that has Berries chosen. Ten grown trees stand beyond them; four choppers in a chopping group
// (which keeps its order for Log by itself) fell them stroke by stroke, carry the logs into a
// stockpile that has Log chosen, and each felled tree sinks into the ground and leaves its stump.
//
// What the game holds comes from the node file data/Tarvion/Data/Demo/Harvest.qor (the runner's
// Demo:Spawn, Demo:Area, Demo:Group and Demo:Watch, the last on the gatherers' group panel); the
// view is the scenario data's ("/Tarvion/Scenario/Harvest"). The people join the player's faction
// here, grown and fit for the work, as in the Haul.
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "game/app/StateGame.h"
#include "game/main/scenario/Demo.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/service/Production.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
/// The Walk's game speed: the Band's.
constexpr uint32_t kHarvestSpeed = kBandSpeed;
/// The people's age in years: grown, in their working years.
constexpr float kHarvestAge = 24.0f;
constexpr uint32_t kHarvestAgeKind = 24;
/// The bushes' and trees' age in years: grown, bearing fruit and fit to fell.
constexpr float kHarvestBushAge = 5.0f;
constexpr float kHarvestTreeAge = 20.0f;
constexpr uint32_t kHarvestMinutesPerDay = 1440;
/// The hour play begins at: the working day's start.
constexpr uint32_t kHarvestMorningHour = 6;

/// Moves the calendar to the morning of the first day of the month; the global entity follows
/// without telling anyone of a new month (nothing has happened in the old one).
void HarvestSetMonth(CStateGame& game, uint32_t month)
{
    const uint32_t monthMinutes = GetYearMinutes(game.GetSpeed()) / 12;
    game.SetCalendar(month * monthMinutes / kHarvestMinutesPerDay, kHarvestMorningHour, 0);
    if (CEntityGlobal* global = GetEntityGlobal())
        global->FollowCalendar(false);
}

std::u16string HarvestPath(const char16_t* below)
{
    return std::u16string(kHarvestPath) + below;
}

/// The scenario's node file, read now when it is not there yet (a loaded game); null when it
/// cannot be read (logged).
CHandle HarvestDemoFile()
{
    CHandle file = FindNodeAtPath(kDemoPath);
    if (file.IsAlive())
        return file;
    return LoadDemoFile(kHarvestDemo);
}

/// Grown people of the player's faction: the faction's workers.
bool HarvestEnlistPeople(CEntity& people, const std::vector<uint16_t>& made)
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->EnsurePlayerInstance())
    {
        PrintLog(kLogError, u"Scenario Harvest: the game has no player's faction");
        return false;
    }
    const uint32_t player = faction->GetInstanceHandle(0);
    auto* link = dynamic_cast<CComponentFactionLink*>(people.GetComponentOfKind(kComponentKindFactionGroup));
    auto* age = dynamic_cast<CComponentAge*>(people.GetComponentOfKind(kHarvestAgeKind));
    if (link == nullptr)
    {
        PrintLog(kLogError, u"Scenario Harvest: %ls has no faction link", people.GetPathText().c_str());
        return false;
    }
    for (uint16_t id : made)
    {
        if (age != nullptr && age->GetEffectiveScale() > 0.0f)
        {
            age->SetAgeLevel(id, std::min(kHarvestAge / age->GetEffectiveScale(), 0.99f));
            age->UpdateStageTraits(id);
        }
        link->SetGroup(id, player);
    }
    return true;
}
} // namespace

bool BuildHarvestScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"Scenario Harvest: the game's data holds no State:Game");
        return false;
    }
    game->SpeedProperty().Set(kHarvestSpeed);
    HarvestSetMonth(*game, kHarvestMonth);
    if (PrepareMeadowMap() == nullptr)
        return false;
    const CHandle file = LoadDemoFile(kHarvestDemo);
    CNode* folder = file.As<CNode>();
    if (folder == nullptr)
        return false;
    // The people join the player's people before the groups take them in: a work group of the
    // player's takes the player's people only.
    CEntity* people = FindBandPeople(u"Harvest");
    if (people == nullptr)
        return false;
    // The people grown and the player's; the bushes and trees grown.
    std::vector<uint16_t> made;
    const bool whole = RunScenarioDemoFile(
        *folder, *people, made,
        [](CEntity& entity, const std::vector<uint16_t>& ids)
        {
            if (entity.GetPathText() == kHarvestBushPath)
            {
                GrowScenarioInstances(entity, ids, kHarvestBushAge);
                // The fruit the season has ripened before play begins, as a bush found at the
                // start of a game holds it: the gatherers have work from the first hour.
                if (auto* production =
                        dynamic_cast<CComponentProduction*>(entity.GetComponentOfKind(kComponentKindProduction)))
                    for (uint16_t id : ids)
                        production->FillInitially(id);
            }
            else if (entity.GetPathText() == kHarvestTreePath)
                GrowScenarioInstances(entity, ids, kHarvestTreeAge);
        },
        [&] { return HarvestEnlistPeople(*people, made); });
    PrintLog(kLogInfo, u"Scenario Harvest: %u people", static_cast<uint32_t>(made.size()));
    return whole && made.size() == kHarvestPeople;
}

bool ShowHarvestScenario()
{
    CEntityLocal* map = GetEntityLocal();
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    CNode* ui = FindNodeAtPath(kHarvestPath).As<CNode>();
    if (map == nullptr || window == nullptr || ui == nullptr ||
        !FindNodeAtPath(HarvestPath(u"/View/Camera").c_str()).IsAlive() ||
        !FindNodeAtPath(HarvestPath(u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Harvest: there is no map, no window or no %ls/View and /Scene", kHarvestPath);
        return false;
    }
    if (!ShowMeadowScenario())
        return false;
    ui->SetState(kStateEnabled);
    // The visibility pass tests against the map's camera: the Harvest's, so that what it draws
    // is what the picture holds.
    map->CameraProperty().SetLinkText(HarvestPath(u"/View/Camera").c_str());
    window->LayerProperty().SetFromString(u"'" + HarvestPath(u"/Scene") + u"','" + HarvestPath(u"/Overlay") + u"'");
    window->Camera3Property().SetLinkText(HarvestPath(u"/View/Camera").c_str());
    window->Camera2Property().SetLinkText(HarvestPath(u"/Camera").c_str());
    // A new game ran every node of the file already; binding the watch again only refreshes it.
    const CHandle file = HarvestDemoFile();
    return file.IsAlive() && RunDemoNodes(file, false);
}
