// The scenario "Village": the Walk's land (the meadow with the ridge, its gap and the pond) with a
// camp of twenty grown people of the player's faction round a pile of 400 berries, eight deer
// grazing beyond the pond, a flock of birds circling over the meadow and ten boulders lying about.
// Nobody has work: the people eat from the pile at dawn and dusk when they are hungry, sleep on
// the ground at night and otherwise idle; the deer follow the tallest of them and keep away from
// the people; couples form and children are born. The camera stands over the near edge as the
// Walk's does, a little closer to the camp.
//
// The people sleep by the dark and eat by the time of day, so the Village needs a sun that rises
// and sets. While the game's data has no sun of its own, the Village puts one at the place where
// the maps read the sun's height and moves it with the clock: it rises at the start of the day
// ("Dawn"), stands highest in the middle of "Midday" and sets at the end of "Dusk", and is below
// the horizon from "Evening" to "Latenight".
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Map.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
/// Where the maps read the sun's height over the horizon (daylight is (value - 0.4) x 2, clamped).
constexpr const char16_t* kVillageHorizonPath = u"/Tarvion/Environment/Light/Sun/HorizonValue";
/// The part of the day the sun is up (from the start of "Dawn" to the end of "Dusk").
constexpr float kVillageDayLength = 0.625f;
constexpr double kVillagePi = 3.14159265358979323846;

/// A place on the Walk's map (x runs towards the camera, y across the view; the ridge lies along
/// x = 56, its gap across y = 61 to 66, the pond round (86, 63.5)).
struct CVillagePlace
{
    float x, y;
};

/// The camp: the pile in its middle, on the camera's side of the pond, the people round it.
constexpr CVillagePlace kVillagePile = {104.0f, 52.0f};
/// The deer graze beyond the pond, near the gap; the birds circle over the meadow's middle.
constexpr CVillagePlace kVillageDeerPlace = {80.0f, 88.0f};
constexpr CVillagePlace kVillageFlockPlace = {92.0f, 72.0f};
/// The boulders lie about the meadow on both sides of the ridge.
const CVillagePlace kVillageBoulderPlaces[kVillageBoulders] = {
    {112.0f, 28.0f}, {96.0f, 36.0f}, {70.0f, 44.0f}, {118.0f, 80.0f}, {100.0f, 100.0f},
    {66.0f, 104.0f}, {40.0f, 40.0f}, {30.0f, 90.0f}, {20.0f, 56.0f},  {44.0f, 112.0f},
};
/// Grown people are between these ages (years), spread evenly, the same in every run; the people
/// of Entity.qor are grown from 15 to 45.
constexpr float kVillageYoungest = 17.0f;
constexpr float kVillageOldest = 42.0f;
/// Rings of cells searched round a wanted place.
constexpr int32_t kVillageSearch = 16;
/// The Age component's kind.
constexpr uint32_t kVillageAgeKind = 24;
/// The people's navigation refuses cells steeper than this (Entity/Navigation/Human.qor).
constexpr float kVillageSlope = 1.5f;

std::u16string VillagePath(const char16_t* below)
{
    return std::u16string(kVillagePath) + below;
}

/// The sun's height for a day fraction: 0 at the start of the day and at the end of "Dusk", 1 at
/// the middle of the day's light, -1 at the middle of the night.
float VillageSunHeight(float dayFraction)
{
    const double f = std::fmod(std::max(static_cast<double>(dayFraction), 0.0), 1.0);
    if (f < kVillageDayLength)
        return static_cast<float>(std::sin(kVillagePi * f / kVillageDayLength));
    return static_cast<float>(-std::sin(kVillagePi * (f - kVillageDayLength) / (1.0 - kVillageDayLength)));
}

/// Moves the Village's sun with the clock: hears every game message, acts on the minute's and on
/// the load's.
class CVillageSun final : public CGameEntityHandler
{
public:
    void OnEntityEvent(uint32_t code, void*) override
    {
        if (code == kGameMessageMinute || code == kGameMessageLoaded || code == kGameMessageCreated)
            Update();
    }

    void Update()
    {
        CStateGame* game = GetStateGameNode().As<CStateGame>();
        CNode* sun = m_Sun.As<CNode>();
        CPropertyF32* height = sun != nullptr ? sun->FindProperty(CName(u"Value")).As<CPropertyF32>() : nullptr;
        if (game == nullptr || height == nullptr)
            return;
        // Full daylight from 0.9 up, none below 0.4.
        height->Set(0.4f + 0.6f * VillageSunHeight(game->GetDayFraction()));
    }

    CHandle m_Sun;
};

CVillageSun g_VillageSun;

/// A cell a thing may be placed on: inside the map's border, dry, no steeper than people walk,
/// nothing standing there, and the thing's location allowing it.
bool VillageCellFits(CEntityLocal& map, CComponentLocation& location, int32_t column, int32_t row)
{
    const int32_t side = static_cast<int32_t>(map.GetSide());
    if (column < 2 || row < 2 || column >= side - 2 || row >= side - 2)
        return false;
    if (map.GetWaterDepth(column, row) > -0.05f || map.GetSlope(column, row) > kVillageSlope)
        return false;
    for (uint32_t layer : {kOccupancyObjects, kOccupancyWalkers})
        if (map.GetOccupant(layer, column, row) != kFreeCell)
            return false;
    return location.CanPlaceAt(kNoInstanceId, static_cast<float>(column) + 0.5f, static_cast<float>(row) + 0.5f,
                               0.0f);
}

/// Places one instance of the entity on the free cell nearest to the wanted place, turned by the
/// angle; its id, or 0xFFFF (logged) when there is no room.
uint16_t VillageSpawnNear(CEntity& entity, CEntityLocal& map, const CVillagePlace& wanted, float angle,
                          const char16_t* what)
{
    CComponentLocation* location = CComponentLocation::Of(&entity);
    if (location == nullptr)
    {
        PrintLog(kLogError, u"Scenario Village: %ls has no location", entity.GetPathText().c_str());
        return kNoInstanceId;
    }
    const int32_t column = static_cast<int32_t>(wanted.x);
    const int32_t row = static_cast<int32_t>(wanted.y);
    for (int32_t ring = 0; ring <= kVillageSearch; ++ring)
        for (int32_t dx = -ring; dx <= ring; ++dx)
            for (int32_t dy = -ring; dy <= ring; ++dy)
            {
                if (std::abs(dx) != ring && std::abs(dy) != ring)
                    continue;
                if (!VillageCellFits(map, *location, column + dx, row + dy))
                    continue;
                const uint16_t id =
                    location->SpawnAt(static_cast<float>(column + dx) + 0.5f, static_cast<float>(row + dy) + 0.5f,
                                      angle, FLT_MAX, kNoInstanceHandle, 0xFFFFFFFFu);
                if (id != kNoInstanceId)
                    return id;
            }
    PrintLog(kLogError, u"Scenario Village: no place for %ls near %g, %g", what, wanted.x, wanted.y);
    return kNoInstanceId;
}

/// Sets an instance's age in years, the same in every run.
void VillageSetAge(CEntity& entity, uint16_t id, float years)
{
    auto* age = dynamic_cast<CComponentAge*>(entity.GetComponentOfKind(kVillageAgeKind));
    if (age == nullptr)
        return;
    const float span = age->GetEffectiveScale();
    if (!(span > 0.0f))
        return;
    age->SetAgeLevel(id, std::min(years / span, 0.99f));
    age->UpdateStageTraits(id);
}

/// The entity at a path, null (logged) when the data holds none.
CEntity* VillageEntity(const char16_t* path)
{
    CEntity* entity = FindNodeAtPath(path).As<CEntity>();
    if (entity == nullptr)
        PrintLog(kLogError, u"Scenario Village: the game's data holds no entity %ls", path);
    return entity;
}

/// Puts the scenario's berries on the pile.
bool FillVillagePile(CEntity& piles, uint16_t pile)
{
    auto* berries = dynamic_cast<CEntityResource*>(VillageEntity(kVillageBerriesPath));
    auto* stock = dynamic_cast<CComponentStock*>(piles.GetComponentOfKind(kComponentKindStorage));
    if (berries == nullptr || stock == nullptr)
    {
        PrintLog(kLogError, u"Scenario Village: no berries, or %ls holds no store", piles.GetPathText().c_str());
        return false;
    }
    if (stock->Add(pile, berries, kVillageBerries) != kVillageBerries)
    {
        PrintLog(kLogError, u"Scenario Village: the pile took %g of %g berries", stock->GetAmount(pile),
                 kVillageBerries);
        return false;
    }
    return true;
}

/// Twenty grown people round the pile, in two rings, each a member of the player's faction.
bool VillageMakePeople(CEntity& people, CEntityLocal& map)
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->EnsurePlayerInstance())
    {
        PrintLog(kLogError, u"Scenario Village: the game has no player's faction");
        return false;
    }
    const uint32_t player = faction->GetInstanceHandle(0);
    auto* link = dynamic_cast<CComponentFactionLink*>(people.GetComponentOfKind(kComponentKindFactionGroup));
    for (uint32_t n = 0; n < kVillagePeople; ++n)
    {
        // Eight on an inner ring, twelve on an outer one, facing the pile.
        const bool inner = n < 8;
        const uint32_t count = inner ? 8 : kVillagePeople - 8;
        const uint32_t at = inner ? n : n - 8;
        const double turn = 2.0 * kVillagePi * (at + (inner ? 0.0 : 0.5)) / count;
        const float radius = inner ? 4.0f : 7.5f;
        const CVillagePlace place = {kVillagePile.x + radius * static_cast<float>(std::cos(turn)),
                                     kVillagePile.y + radius * static_cast<float>(std::sin(turn))};
        const float angle = static_cast<float>(turn + kVillagePi * 0.5);
        const uint16_t id = VillageSpawnNear(people, map, place, angle, u"a person");
        if (id == kNoInstanceId)
            return false;
        VillageSetAge(people, id,
                      kVillageYoungest + (kVillageOldest - kVillageYoungest) * static_cast<float>(n) /
                                             static_cast<float>(kVillagePeople - 1));
        if (link != nullptr)
            link->SetGroup(id, player);
    }
    return true;
}
}

bool PrepareVillage()
{
    // The Village's sun, unless the game's data has a sun of its own; it keeps moving with the
    // clock for as long as it lives, in a new game and in a loaded one.
    if (!FindNodeAtPath(kVillageHorizonPath).IsAlive())
    {
        CNode* sun = CreateNodeAtPath(CName(u"F32"), CName(kVillageHorizonPath), GetRootNode()).As<CNode>();
        if (sun == nullptr || !sun->FindProperty(CName(u"Value")).IsAlive())
        {
            PrintLog(kLogError, u"Scenario Village: no sun could be put at %ls", kVillageHorizonPath);
            return false;
        }
        g_VillageSun.m_Sun = sun->GetHandle();
        RegisterGameEntity(sun->GetHandle(), &g_VillageSun);
        g_VillageSun.Update();
    }
    return PrepareWalkGround();
}

bool BuildVillageScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    CEntity* people = FindBandPeople(u"Village");
    CEntityLocal* map = nullptr;
    CComponentLocation* location = nullptr;
    if (game == nullptr || people == nullptr || !PrepareBandGround(*game, *people, u"Village", map, location))
        return false;
    g_VillageSun.Update();
    // People go hungry and bodies decay.
    game->StarvationProperty().SetBool(true);
    game->DecayProperty().SetBool(true);
    CEntity* piles = VillageEntity(kVillagePilePath);
    CEntity* deer = VillageEntity(kVillageDeerPath);
    CEntity* flocks = VillageEntity(kVillageFlockPath);
    CEntity* boulders = VillageEntity(kVillageBoulderPath);
    if (piles == nullptr || deer == nullptr || flocks == nullptr || boulders == nullptr)
        return false;

    // The pile first, so that the people stand round it.
    const uint16_t pile = VillageSpawnNear(*piles, *map, kVillagePile, 0.0f, u"the pile");
    if (pile == kNoInstanceId || !FillVillagePile(*piles, pile))
        return false;
    if (!VillageMakePeople(*people, *map))
        return false;
    for (uint32_t n = 0; n < kVillageDeer; ++n)
    {
        const CVillagePlace place = {kVillageDeerPlace.x + static_cast<float>(n % 3) * 2.0f,
                                     kVillageDeerPlace.y + static_cast<float>(n / 3) * 2.0f};
        const uint16_t id = VillageSpawnNear(*deer, *map, place, 0.7f * static_cast<float>(n), u"a deer");
        if (id == kNoInstanceId)
            return false;
        // From a fawn of a year to an old hind: the herd follows the tallest.
        VillageSetAge(*deer, id, 1.0f + static_cast<float>(n) * 1.5f);
    }
    if (VillageSpawnNear(*flocks, *map, kVillageFlockPlace, 0.0f, u"the birds") == kNoInstanceId)
        return false;
    uint32_t number = 0;
    for (const CVillagePlace& place : kVillageBoulderPlaces)
        if (VillageSpawnNear(*boulders, *map, place, 1.3f * static_cast<float>(++number), u"a boulder") ==
            kNoInstanceId)
            return false;
    PrintLog(kLogInfo, u"Scenario Village: %u people, %u deer, %u boulders, a pile and a flock",
             people->GetInstanceCount(), deer->GetInstanceCount(), boulders->GetInstanceCount());
    return people->GetInstanceCount() == kVillagePeople && deer->GetInstanceCount() == kVillageDeer &&
           boulders->GetInstanceCount() == kVillageBoulders;
}

bool ShowVillageScenario()
{
    CEntityLocal* map = GetEntityLocal();
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (map == nullptr || window == nullptr || !FindNodeAtPath(VillagePath(u"/View/Camera").c_str()).IsAlive() ||
        !FindNodeAtPath(VillagePath(u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Village: there is no map, no window or no %ls/View and /Scene", kVillagePath);
        return false;
    }
    if (!ShowMeadowScenario())
        return false;
    g_VillageSun.Update();
    map->CameraProperty().SetLinkText(VillagePath(u"/View/Camera").c_str());
    window->LayerProperty().SetFromString(u"'" + VillagePath(u"/Scene") + u"'");
    window->Camera3Property().SetLinkText(VillagePath(u"/View/Camera").c_str());
    return true;
}
