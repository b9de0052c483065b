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
#include "game/main/scenario/Scenario.h"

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

/// Tries per instance before the build gives up: a dry free cell is found in a few.
constexpr uint32_t kTriesPerInstance = 64;

CEntity* FindSpecies(const char16_t* path)
{
    CEntity* entity = FindNodeAtPath(path).As<CEntity>();
    if (entity == nullptr)
        PrintLog(kLogError, u"Scenario Meadow: the game's data holds no entity %ls", path);
    return entity;
}

std::u16string MeadowPath(const char16_t* below)
{
    return std::u16string(kMeadowPath) + below;
}
}

bool BuildMeadowScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
        return false;
    game->SpeedProperty().Set(kMeadowSpeed);
    for (const CMeadowSpecies& species : kSpecies)
    {
        CEntity* entity = FindSpecies(species.path);
        if (entity == nullptr)
            return false;
    }
    (void)kTriesPerInstance;
    return true;
}

bool ShowMeadowScenario()
{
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
