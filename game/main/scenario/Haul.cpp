// The scenario "Haul": goods carried into a stockpile. Twenty loose piles of five logs each lie
// about the Walk's camp, outside any area; a storage area of 4 x 4 cells beside them has Log
// chosen, as a player marks one with the stockpile tool. Five grown people of the player's
// faction work for it: the area lists a job for each loose pile it can reach (an emptying job,
// whose worker takes the pile's logs and drops them on the area), grows a new pile on a free cell
// when its piles are full, and the loose piles vanish as they are emptied. A person carries one
// log at a time; within three game days the hundred logs lie in ten full piles on the area.
//
// What the game holds comes from the node file data/Tarvion/Data/Demo/Haul.qor (the runner's
// Demo:Spawn, Demo:Stock and Demo:Area); the view is the scenario data's ("/Tarvion/Scenario/Haul").
// The people join the player's faction here, as its newcomers do.
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "game/app/StateGame.h"
#include "game/main/scenario/Demo.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
/// The Walk's game speed: the Band's.
constexpr uint32_t kHaulSpeed = kBandSpeed;
/// The people's age in years: grown, in their working years.
constexpr float kHaulAge = 24.0f;
constexpr uint32_t kHaulAgeKind = 24;

std::u16string HaulPath(const char16_t* below)
{
    return std::u16string(kHaulPath) + below;
}

/// Grown people of the player's faction: the faction's workers.
bool HaulEnlistPeople(CEntity& people, const std::vector<uint16_t>& made)
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->EnsurePlayerInstance())
    {
        PrintLog(kLogError, u"Scenario Haul: the game has no player's faction");
        return false;
    }
    const uint32_t player = faction->GetInstanceHandle(0);
    auto* link = dynamic_cast<CComponentFactionLink*>(people.GetComponentOfKind(kComponentKindFactionGroup));
    auto* age = dynamic_cast<CComponentAge*>(people.GetComponentOfKind(kHaulAgeKind));
    if (link == nullptr)
    {
        PrintLog(kLogError, u"Scenario Haul: %ls has no faction link", people.GetPathText().c_str());
        return false;
    }
    for (uint16_t id : made)
    {
        if (age != nullptr && age->GetEffectiveScale() > 0.0f)
        {
            age->SetAgeLevel(id, std::min(kHaulAge / age->GetEffectiveScale(), 0.99f));
            age->UpdateStageTraits(id);
        }
        link->SetGroup(id, player);
    }
    return true;
}
} // namespace

bool BuildHaulScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"Scenario Haul: the game's data holds no State:Game");
        return false;
    }
    game->SpeedProperty().Set(kHaulSpeed);
    if (PrepareMeadowMap() == nullptr)
        return false;
    const CHandle file = LoadDemoFile(kHaulDemo);
    if (!file.IsAlive() || !RunDemoNodes(file, true))
        return false;
    CEntity* people = FindBandPeople(u"Haul");
    CEntity* piles = FindNodeAtPath(kHaulPilePath).As<CEntity>();
    CNode* folder = file.As<CNode>();
    // What the spawns made: the people to enlist, and the loose piles (the stockpile may have
    // grown a pile of its own already).
    std::vector<uint16_t> made;
    uint32_t loose = 0;
    for (size_t i = 0; folder != nullptr && i < folder->GetChildCount(); ++i)
        if (auto* spawn = dynamic_cast<CDemoSpawn*>(folder->GetChild(i).As<CNode>()))
        {
            if (people != nullptr && spawn->GetEntity() == people)
                made.insert(made.end(), spawn->GetMade().begin(), spawn->GetMade().end());
            else if (piles != nullptr && spawn->GetEntity() == piles)
                loose += static_cast<uint32_t>(spawn->GetMade().size());
        }
    if (people == nullptr || piles == nullptr || !HaulEnlistPeople(*people, made))
        return false;
    PrintLog(kLogInfo, u"Scenario Haul: %u people, %u loose piles", static_cast<uint32_t>(made.size()), loose);
    return made.size() == kHaulPeople && loose == kHaulLoosePiles;
}

bool ShowHaulScenario()
{
    CEntityLocal* map = GetEntityLocal();
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (map == nullptr || window == nullptr || !FindNodeAtPath(HaulPath(u"/View/Camera").c_str()).IsAlive() ||
        !FindNodeAtPath(HaulPath(u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Haul: there is no map, no window or no %ls/View and /Scene", kHaulPath);
        return false;
    }
    if (!ShowMeadowScenario())
        return false;
    map->CameraProperty().SetLinkText(HaulPath(u"/View/Camera").c_str());
    window->LayerProperty().SetFromString(u"'" + HaulPath(u"/Scene") + u"'");
    window->Camera3Property().SetLinkText(HaulPath(u"/View/Camera").c_str());
    return true;
}
