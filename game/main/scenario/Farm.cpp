// The scenario "Farm": a camp's first farming year begins. On the Walk's land in March, between
// the camp and the pond, a farm of 4 x 4 cells has grain as its crop; two farmers have two plows
// and 20 units of seed grain on a stockpile beside it, and plow the cells and sow them, a grain
// plant a cell. Two fishers fish at two spots on the pond's shore, twenty fish each; two herders
// keep three grown nannies, which give milk from the first day on; a crafter makes spears of the
// logs and flints lying by a craft place; a drying rack set to dried berries dries the six berries
// it holds by itself in two hours, shaking out seeds.
//
// What the game holds comes from the node file data/Tarvion/Data/Demo/Farm.qor (the runner's
// Demo:Spawn, Demo:Stock, Demo:Area and Demo:Group); the view is the scenario data's
// ("/Tarvion/Scenario/Farm"). The people join the player's faction here, grown, and the faction
// knows what farming and fishing need: the Neolithic way of life, Agriculture and Fishing.
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "game/app/StateGame.h"
#include "game/main/scenario/Demo.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <string>
#include <vector>

namespace
{
/// The people's age in years: grown, in their working years.
constexpr float kFarmAge = 24.0f;
/// The goats': grown nannies, of milking age and far from old.
constexpr float kFarmGoatAge = 3.0f;
constexpr uint32_t kFarmMinutesPerDay = 1440;
/// The hour play begins at: the working day's start.
constexpr uint32_t kFarmMorningHour = 6;

std::u16string FarmPath(const char16_t* below)
{
    return std::u16string(kFarmPath) + below;
}

/// The player's faction knows farming and fishing: without them farmers plow and sow nothing and
/// fishers keep no order.
bool FarmTeachFaction(CEntityFaction& faction)
{
    struct CFarmLore
    {
        CEntityTrait* trait;
        const char16_t* name;
    };
    const CFarmLore lore[] = {
        {FindCultureTrait(u"Neolithic"), u"Neolithic"},
        {FindKnowledge(u"Agriculture"), u"Agriculture"},
        {FindKnowledge(u"Fishing"), u"Fishing"},
    };
    bool whole = true;
    for (const CFarmLore& entry : lore)
    {
        if (entry.trait == nullptr)
        {
            PrintLog(kLogError, u"Scenario Farm: the game's data holds no %ls", entry.name);
            whole = false;
            continue;
        }
        SetTraitValue(&faction, 0, entry.trait, 1.0f, kNoInstanceHandle);
    }
    return whole;
}

/// Grown people of the player's faction: the faction's workers.
bool FarmEnlistPeople(CEntity& people, const std::vector<uint16_t>& made)
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->EnsurePlayerInstance())
    {
        PrintLog(kLogError, u"Scenario Farm: the game has no player's faction");
        return false;
    }
    auto* link = dynamic_cast<CComponentFactionLink*>(people.GetComponentOfKind(kComponentKindFactionGroup));
    if (link == nullptr)
    {
        PrintLog(kLogError, u"Scenario Farm: %ls has no faction link", people.GetPathText().c_str());
        return false;
    }
    GrowScenarioInstances(people, made, kFarmAge);
    const uint32_t player = faction->GetInstanceHandle(0);
    for (uint16_t id : made)
        link->SetGroup(id, player);
    return FarmTeachFaction(*faction);
}

/// The goats grown and every one a nanny, so that each gives milk.
void FarmRaiseGoats(CEntity& goats, const std::vector<uint16_t>& ids)
{
    GrowScenarioInstances(goats, ids, kFarmGoatAge);
    auto* sex = GetSexComponent(&goats);
    CEntityTrait* male = FindTrait(CName(u"Male"), CName(u"Trait"));
    CEntityTrait* female = FindTrait(CName(u"Female"), CName(u"Trait"));
    for (uint16_t id : ids)
    {
        if (sex == nullptr || sex->GetSex(id) == kSexFemale)
            continue;
        sex->SetSex(id, kSexFemale);
        if (male != nullptr && female != nullptr && HasTrait(&goats, id, male))
        {
            const float value = GetTraitValue(&goats, id, male);
            RemoveTrait(&goats, id, male, kNoInstanceHandle);
            SetTraitValue(&goats, id, female, value, kNoInstanceHandle);
        }
    }
}
} // namespace

bool BuildFarmScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"Scenario Farm: the game's data holds no State:Game");
        return false;
    }
    game->SpeedProperty().Set(kFarmSpeed);
    // March's first morning: the months of plowing and sowing before the grain's seed month.
    const uint32_t monthMinutes = GetYearMinutes(game->GetSpeed()) / 12;
    game->SetCalendar(kFarmMonth * monthMinutes / kFarmMinutesPerDay, kFarmMorningHour, 0);
    if (CEntityGlobal* global = GetEntityGlobal())
        global->FollowCalendar(false);
    if (PrepareMeadowMap() == nullptr)
        return false;
    const CHandle file = LoadDemoFile(kFarmDemo);
    CNode* folder = file.As<CNode>();
    if (folder == nullptr)
        return false;
    CEntity* people = FindBandPeople(u"Farm");
    if (people == nullptr)
        return false;
    // The people grown and the player's, and the faction taught, before the groups take them in;
    // the goats grown. Then stocks, the stockpile, the farm and the groups.
    std::vector<uint16_t> made;
    const bool whole = RunScenarioDemoFile(
        *folder, *people, made,
        [](CEntity& entity, const std::vector<uint16_t>& ids)
        {
            if (entity.GetPathText() == kFarmGoatPath)
                FarmRaiseGoats(entity, ids);
        },
        [&] { return FarmEnlistPeople(*people, made); });
    PrintLog(kLogInfo, u"Scenario Farm: %u people", static_cast<uint32_t>(made.size()));
    return whole && made.size() == kFarmPeople;
}

bool ShowFarmScenario()
{
    CEntityLocal* map = GetEntityLocal();
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    CNode* ui = FindNodeAtPath(kFarmPath).As<CNode>();
    if (map == nullptr || window == nullptr || ui == nullptr ||
        !FindNodeAtPath(FarmPath(u"/View/Camera").c_str()).IsAlive() ||
        !FindNodeAtPath(FarmPath(u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Farm: there is no map, no window or no %ls/View and /Scene", kFarmPath);
        return false;
    }
    if (!ShowMeadowScenario())
        return false;
    ui->SetState(kStateEnabled);
    map->CameraProperty().SetLinkText(FarmPath(u"/View/Camera").c_str());
    window->LayerProperty().SetFromString(u"'" + FarmPath(u"/Scene") + u"'");
    window->Camera3Property().SetLinkText(FarmPath(u"/View/Camera").c_str());
    return true;
}
