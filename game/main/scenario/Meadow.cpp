// The scenario "Meadow": vegetation left to itself. A 128 x 128 local map made from two height
// images (tools/meadowgen: a meadow rising away from the camera, a hollow holding a pond), at
// game Speed 2 so that a year lasts twelve days, with 20 oaks, 30 hazels, 50 ferns and 200 tufts
// of grass on dry cells inside the playable square. From there the species age, seed around
// themselves and die of age; nothing else acts on them. The camera is fixed over the near edge
// and shows the whole map.
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Weather.h"

#include <cfloat>
#include <cmath>
#include <string>

namespace
{
/// The game's Speed: a year of 51840 - 17280 x 2 = 17280 minutes, twelve days.
constexpr uint32_t kMeadowSpeed = 2;

struct CMeadowSpecies
{
    const char16_t* path;
    uint32_t count;
};

const CMeadowSpecies kSpecies[] = {
    {u"/Tarvion/Entity/Local/Vegetal/List/Oak/Entity", 20},
    {u"/Tarvion/Entity/Local/Vegetal/List/Hazel/Entity", 30},
    {u"/Tarvion/Entity/Local/Vegetal/List/Fern/Entity", 50},
    {u"/Tarvion/Entity/Local/Grass/List/Meadow/Entity", 200},
};

/// The map: every cell of the 128 x 128 grid playable; its ground from 40 to 64 m above the sea
/// (metres on the datum that puts the sea at 10000).
constexpr uint32_t kMeadowSide = 128;
constexpr F32X3 kMeadowHeights{10040.0f, 10064.0f, 24.0f};
constexpr float kMeadowSeaLevel = 10000.0f;
/// Degrees at the lowest and at the highest ground; the humidity and its range.
constexpr F32X2 kMeadowTemperatures{14.0f, 12.0f};
constexpr float kMeadowHumidity = 0.5f;
constexpr F32X2 kMeadowHumidityRange{0.55f, 0.45f};

/// Tries per instance before the build gives up: a dry free cell is found in a few.
constexpr uint32_t kTriesPerInstance = 64;

CEntity* FindSpecies(const char16_t* path)
{
    auto* entity = dynamic_cast<CEntity*>(FindNodeAtPath(path).Get());
    if (entity == nullptr)
        PrintLog(kLogError, u"Scenario Meadow: the game's data holds no entity %ls", path);
    return entity;
}

std::u16string MeadowPath(const char16_t* below)
{
    return std::u16string(kMeadowPath) + below;
}

/// The meadow's climate: constants the map's node file does not carry (a save does).
void SetMeadowClimate(CEntityLocal& map)
{
    CComponentWeatherLocal& weather = map.GetWeather();
    // The meadow's plants are tuned to this climate: the hours must not move it.
    weather.SetFixedClimate(true);
    weather.TemperatureRangeProperty().Set(kMeadowTemperatures);
    weather.HumidityProperty().Set(kMeadowHumidity);
    weather.HumidityRangeProperty().Set(kMeadowHumidityRange);
    weather.PrecipitationProperty().Set(0.0f);
    weather.PrecipitationCoverProperty().Set(F32X2{0.0f, 0.0f});
}

/// Plants count instances of the species on free cells its location allows, at places drawn
/// from the game's random table (so that they follow the game's seed); false (logged) when the
/// meadow has no room left for them.
bool PlantSpecies(CStateGame& game, CEntityLocal& map, CEntity& entity, uint32_t count)
{
    CComponentLocation* location = CComponentLocation::Of(&entity);
    if (location == nullptr)
    {
        PrintLog(kLogError, u"Scenario Meadow: %ls has no location", entity.GetPathText().c_str());
        return false;
    }
    const CMapBounds& bounds = map.GetMapBounds();
    const float width = bounds.maxX - bounds.minX;
    const float height = bounds.maxY - bounds.minY;
    for (uint32_t planted = 0; planted < count; ++planted)
    {
        bool done = false;
        for (uint32_t attempt = 0; attempt < kTriesPerInstance && !done; ++attempt)
        {
            const float x = bounds.minX + game.DrawRandom() * width;
            const float y = bounds.minY + game.DrawRandom() * height;
            if (map.GetOccupant(kOccupancyObjects, static_cast<int32_t>(x), static_cast<int32_t>(y)) != kFreeCell ||
                !location->CanPlaceAt(kNoInstanceId, x, y, 0.0f))
                continue;
            done = location->SpawnAt(x, y, FLT_MAX, FLT_MAX, kNoInstanceHandle, 0xFFFFFFFFu) != kNoInstanceId;
        }
        if (!done)
        {
            PrintLog(kLogError, u"Scenario Meadow: no room for %ls number %u", entity.GetPathText().c_str(),
                     planted + 1);
            return false;
        }
    }
    return true;
}
}

CEntityLocal* PrepareMeadowMap()
{
    CEntityLocal* map = GetEntityLocal();
    if (map == nullptr)
    {
        PrintLog(kLogError, u"Scenario: the game's data holds no local map");
        return nullptr;
    }
    // The map's size and height range are the game's, not its node file's: a new game sets them
    // (a save keeps them). Its heights come from the images: it is complete as it stands.
    map->SizeProperty().Set(U32X2{kMeadowSide, kMeadowSide});
    map->HeightRangeProperty().Set(kMeadowHeights);
    map->SeaLevelProperty().Set(kMeadowSeaLevel);
    map->ClearOccupancyLayers();
    SetMeadowClimate(*map);
    BroadcastEntityEvent(kGameMessageLocalMapCreated, nullptr);
    return map;
}

bool BuildMeadowScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"Scenario Meadow: the game's data holds no State:Game");
        return false;
    }
    game->SpeedProperty().Set(kMeadowSpeed);
    CEntityLocal* map = PrepareMeadowMap();
    if (map == nullptr)
        return false;
    uint32_t planted = 0;
    for (const CMeadowSpecies& species : kSpecies)
    {
        CEntity* entity = FindSpecies(species.path);
        if (entity == nullptr || !PlantSpecies(*game, *map, *entity, species.count))
            return false;
        planted += entity->GetInstanceCount();
    }
    PrintLog(kLogInfo, u"Scenario Meadow: %u instances planted", planted);
    return true;
}

bool ShowMeadowScenario()
{
    // A loaded meadow keeps the climate its save carries, as one loaded from the menu does.
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (window == nullptr || !FindNodeAtPath(MeadowPath(u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Meadow: there is no window or no %ls/Scene", kMeadowPath);
        return false;
    }
    // The meadow's layer takes the loading screen's place, seen through the map's camera.
    window->LayerProperty().SetFromString(u"'" + MeadowPath(u"/Scene") + u"'");
    window->Camera3Property().SetLinkText(MeadowPath(u"/View/Camera").c_str());
    return true;
}
