// The scenario "Hunt": a camp's hunters go out at dawn. On the Walk's land in June, four grown
// hunters with spears in hand make a hunters' group, which hunts every species while none is
// chosen; six grown deer, three stags and three hinds, graze the meadow beyond the camp. The
// hunters stalk them, throw, and strip each carcass of its meat where it fell, leaving a blood
// puddle. Six villagers idle at the camp's edge by a shrine, a dance ground and a speaking place;
// two of them are restless ("Unrest") and pray at the shrine, the others dance from dusk on and
// talk.
//
// What the game holds comes from the node file data/Tarvion/Data/Demo/Hunt.qor (the runner's
// Demo:Spawn and Demo:Group); the view is the scenario data's ("/Tarvion/Scenario/Hunt"). The
// people and the three places join the player's faction here, the people grown; the faction lives
// the Neolithic way and knows hunting, and so does each hunter. The sun rises and sets with the
// clock (the Village's), so that the hunters hunt by day only.
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "game/app/StateGame.h"
#include "game/main/scenario/Demo.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <string>
#include <utility>
#include <vector>

namespace
{
/// The people's age in years: grown, in their working years; the deer's: grown, far from old.
constexpr float kHuntAge = 24.0f;
constexpr float kHuntDeerAge = 4.0f;
constexpr uint32_t kHuntMinutesPerDay = 1440;
/// How much of hunting each hunter knows already, and how restless the restless are (above the
/// half of their Will that sends a person to pray).
constexpr float kHuntHunterLore = 0.5f;
constexpr float kHuntUnrest = 0.9f;

std::u16string HuntPath(const char16_t* below)
{
    return std::u16string(kHuntPath) + below;
}

/// The first half of the deer stags, the rest hinds, each with the trait of its sex.
void HuntSexDeer(CEntity& deer, const std::vector<uint16_t>& ids)
{
    GrowScenarioInstances(deer, ids, kHuntDeerAge);
    auto* sex = GetSexComponent(&deer);
    CEntityTrait* male = FindTrait(CName(u"Male"), CName(u"Trait"));
    CEntityTrait* female = FindTrait(CName(u"Female"), CName(u"Trait"));
    if (sex == nullptr)
        return;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const uint16_t id = ids[i];
        const uint8_t wanted = i < kHuntStags ? kSexMale : kSexFemale;
        if (sex->GetSex(id) == wanted)
            continue;
        CEntityTrait* from = wanted == kSexMale ? female : male;
        CEntityTrait* to = wanted == kSexMale ? male : female;
        sex->SetSex(id, wanted);
        if (from != nullptr && to != nullptr && HasTrait(&deer, id, from))
        {
            const float value = GetTraitValue(&deer, id, from);
            RemoveTrait(&deer, id, from, kNoInstanceHandle);
            SetTraitValue(&deer, id, to, value, kNoInstanceHandle);
        }
    }
}

/// The spawn of that name in the scenario's node file.
template <class TNode>
TNode* HuntStep(CNode& folder, const char16_t* name)
{
    return dynamic_cast<TNode*>(folder.FindChild(CName(name)).As<CNode>());
}

/// The people grown and the player's, the faction taught; the shrine, the dance ground and the
/// speaking place the player's too, so that the people's searches find them.
bool HuntEnlist(CEntity& people, const std::vector<uint16_t>& made,
                const std::vector<std::pair<CEntity*, std::vector<uint16_t>>>& places)
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->EnsurePlayerInstance())
    {
        PrintLog(kLogError, u"Scenario Hunt: the game has no player's faction");
        return false;
    }
    GrowScenarioInstances(people, made, kHuntAge);
    const uint32_t player = faction->GetInstanceHandle(0);
    bool whole = true;
    auto enlist = [&](CEntity& entity, const std::vector<uint16_t>& ids)
    {
        auto* link = dynamic_cast<CComponentFactionLink*>(entity.GetComponentOfKind(kComponentKindFactionGroup));
        if (link == nullptr)
        {
            PrintLog(kLogError, u"Scenario Hunt: %ls has no faction link", entity.GetPathText().c_str());
            whole = false;
            return;
        }
        for (uint16_t id : ids)
            link->SetGroup(id, player);
    };
    enlist(people, made);
    // The places stand finished from the start: a new construction is a site until it is built.
    for (const auto& place : places)
    {
        enlist(*place.first, place.second);
        auto* constitution =
            dynamic_cast<CComponentConstitution*>(place.first->GetComponentOfKind(kComponentKindConstitution));
        if (constitution == nullptr)
            continue;
        for (uint16_t id : place.second)
            constitution->SetProgress(id, 1.0f);
    }

    for (const char16_t* name : {u"Hunting"})
    {
        CEntityTrait* lore = FindKnowledge(name);
        if (lore == nullptr)
        {
            PrintLog(kLogError, u"Scenario Hunt: the game's data holds no knowledge %ls", name);
            whole = false;
            continue;
        }
        SetTraitValue(faction, 0, lore, 1.0f, kNoInstanceHandle);
    }
    if (CEntityTrait* neolithic = FindCultureTrait(u"Neolithic"))
        SetTraitValue(faction, 0, neolithic, 1.0f, kNoInstanceHandle);
    return whole;
}

/// What the group and the spawns made that the node file cannot say: the hunters' own lore, the
/// villagers' unrest.
bool HuntTeachAndStir(CNode& folder, CEntity& people)
{
    auto* group = HuntStep<CDemoGroup>(folder, u"HuntersGroup");
    auto* villagers = HuntStep<CDemoSpawn>(folder, u"Villagers");
    CEntityTrait* hunting = FindKnowledge(u"Hunting");
    CEntityTrait* unrest = FindTrait(CName(u"Unrest"), CName(u"Trait"));
    if (group == nullptr || villagers == nullptr || hunting == nullptr || unrest == nullptr)
    {
        PrintLog(kLogError, u"Scenario Hunt: no hunters' group, no villagers, or no Hunting or Unrest in the data");
        return false;
    }
    for (uint16_t id : group->GetMembers())
        SetTraitValue(&people, id, hunting, kHuntHunterLore, kNoInstanceHandle);
    const std::vector<uint16_t>& ids = villagers->GetMade();
    for (size_t i = 0; i < ids.size() && i < kHuntRestless; ++i)
        SetTraitValue(&people, ids[i], unrest, kHuntUnrest, kNoInstanceHandle);
    return group->GetMembers().size() == kHuntHunters && ids.size() >= kHuntRestless;
}
} // namespace

bool BuildHuntScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"Scenario Hunt: the game's data holds no State:Game");
        return false;
    }
    game->SpeedProperty().Set(kHuntSpeed);
    // June's first dawn: the sun rises as play begins.
    const uint32_t monthMinutes = GetYearMinutes(game->GetSpeed()) / 12;
    game->SetCalendar(kHuntMonth * monthMinutes / kHuntMinutesPerDay, 0, 0);
    if (CEntityGlobal* global = GetEntityGlobal())
        global->FollowCalendar(false);
    if (PrepareMeadowMap() == nullptr || !PrepareVillage())
        return false;
    const CHandle file = LoadDemoFile(kHuntDemo);
    CNode* folder = file.As<CNode>();
    if (folder == nullptr)
        return false;
    CEntity* people = FindBandPeople(u"Hunt");
    if (people == nullptr)
        return false;
    std::vector<uint16_t> made;
    std::vector<std::pair<CEntity*, std::vector<uint16_t>>> places;
    bool whole = RunScenarioDemoFile(
        *folder, *people, made,
        [&](CEntity& entity, const std::vector<uint16_t>& ids)
        {
            if (entity.GetPathText() == kHuntDeerPath)
                HuntSexDeer(entity, ids);
            else if (entity.GetComponentOfKind(kComponentKindFactionGroup) != nullptr)
                places.emplace_back(&entity, ids);
        },
        [&] { return HuntEnlist(*people, made, places); });
    whole = HuntTeachAndStir(*folder, *people) && whole;
    PrintLog(kLogInfo, u"Scenario Hunt: %u people", static_cast<uint32_t>(made.size()));
    return whole && made.size() == kHuntPeople;
}

bool ShowHuntScenario()
{
    CEntityLocal* map = GetEntityLocal();
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    CNode* ui = FindNodeAtPath(kHuntPath).As<CNode>();
    if (map == nullptr || window == nullptr || ui == nullptr ||
        !FindNodeAtPath(HuntPath(u"/View/Camera").c_str()).IsAlive() ||
        !FindNodeAtPath(HuntPath(u"/Scene").c_str()).IsAlive() || !FindNodeAtPath(HuntPath(u"/Overlay").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Hunt: there is no map, no window or no %ls/View, /Scene and /Overlay", kHuntPath);
        return false;
    }
    if (!ShowMeadowScenario())
        return false;
    ui->SetState(kStateEnabled);
    map->CameraProperty().SetLinkText(HuntPath(u"/View/Camera").c_str());
    window->LayerProperty().SetFromString(u"'" + HuntPath(u"/Scene") + u"','" + HuntPath(u"/Overlay") + u"'");
    window->Camera3Property().SetLinkText(HuntPath(u"/View/Camera").c_str());
    window->Camera2Property().SetLinkText(HuntPath(u"/Camera").c_str());
    return true;
}
