// The scenario "Stores": goods spoiling in store. Ten granaries of ten berries each stand near the
// Walk's camp at the slowest game speed (Speed 0: a year of 51,840 minutes), so that berries, which
// last a twentieth of a year, keep for 2,592 minutes, a day and three quarters. Their storages
// visit them once an hour: the decay climbs by an hour's share of the lifetime at each visit, from
// three quarters of the lifetime on a growing part of what is left is lost, and the rest at the
// full lifetime; by the end of the second day every granary is empty. Nobody lives here to eat
// the berries. One granary's storage panel is watched: its amount, a bar for how full it is and
// one for how far its berries have decayed.
//
// What the game holds comes from the node file data/Tarvion/Data/Demo/Stores.qor (the runner's
// Demo:Spawn, Demo:Stock and Demo:Watch); the view and the panel are the scenario data's
// ("/Tarvion/Scenario/Stores"). A loaded game binds the panel again, since panels are not saved.
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/main/scenario/Demo.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/world/Map.h"

#include <string>

namespace
{
/// The slowest game: the year is 51,840 minutes long.
constexpr uint32_t kStoresSpeed = 0;

std::u16string StoresPath(const char16_t* below)
{
    return std::u16string(kStoresPath) + below;
}

/// The scenario's node file, read now when it is not there yet (a loaded game); null when it
/// cannot be read (logged).
CHandle StoresDemoFile()
{
    CHandle file = FindNodeAtPath(kDemoPath);
    if (file.IsAlive())
        return file;
    return LoadDemoFile(kStoresDemo);
}
} // namespace

bool BuildStoresScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"Scenario Stores: the game's data holds no State:Game");
        return false;
    }
    game->SpeedProperty().Set(kStoresSpeed);
    if (PrepareMeadowMap() == nullptr)
        return false;
    const CHandle file = LoadDemoFile(kStoresDemo);
    if (!file.IsAlive() || !RunDemoNodes(file, true))
        return false;
    CEntity* granaries = FindNodeAtPath(kStoresGranaryPath).As<CEntity>();
    PrintLog(kLogInfo, u"Scenario Stores: %u granaries", granaries != nullptr ? granaries->GetInstanceCount() : 0u);
    return granaries != nullptr && granaries->GetInstanceCount() == kStoresGranaries;
}

bool ShowStoresScenario()
{
    CEntityLocal* map = GetEntityLocal();
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    CNode* ui = FindNodeAtPath(kStoresPath).As<CNode>();
    if (map == nullptr || window == nullptr || ui == nullptr ||
        !FindNodeAtPath(StoresPath(u"/View/Camera").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Stores: there is no map, no window or no %ls/View", kStoresPath);
        return false;
    }
    if (!ShowMeadowScenario())
        return false;
    ui->SetState(kStateEnabled);
    // The visibility pass tests against the map's camera: the Stores', so that the granaries it
    // draws are the ones in the picture.
    map->CameraProperty().SetLinkText(StoresPath(u"/View/Camera").c_str());
    window->LayerProperty().SetFromString(u"'" + StoresPath(u"/Scene") + u"','" + StoresPath(u"/Overlay") + u"'");
    window->Camera3Property().SetLinkText(StoresPath(u"/View/Camera").c_str());
    window->Camera2Property().SetLinkText(StoresPath(u"/Camera").c_str());
    // A new game ran every node of the file already; binding the watch again only refreshes it.
    const CHandle file = StoresDemoFile();
    return file.IsAlive() && RunDemoNodes(file, false);
}
