#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "game/app/State.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/world/World.h"

#include <string>

namespace
{
constexpr const char16_t* kPlayHud = u"/Tarvion/State/Game/State/Play/Hud";
constexpr const char16_t* kPlayLoseWindow = u"/Tarvion/State/Game/State/Play/State/Lose";
constexpr const char16_t* kMessageBox = u"/Tarvion/MsgBox";
constexpr const char16_t* kTutorialWindow = u"/Tarvion/GUI/TutorialGuided";
// The play windows: the selection's and the tribe's three.
constexpr const char16_t* kEntityWindow = u"/Tarvion/GUI/WindowEntity";
constexpr const char16_t* kGroupWindow = u"/Tarvion/GUI/WindowGroup";
constexpr const char16_t* kKnowledgeWindow = u"/Tarvion/GUI/WindowKnowledge";
constexpr const char16_t* kResourceWindow = u"/Tarvion/GUI/WindowResource";
// The selection's action panels and the in-game tip.
constexpr const char16_t* kSelectWindow = u"/Tarvion/GUI/WindowSelect";
constexpr const char16_t* kTipPanel = u"/Tarvion/GUI/Tip";
constexpr const char16_t* kPlayHudCamera = u"/Tarvion/State/Game/State/Play/Hud/Camera";
/// The notification panels' layers (Entity/Trait/Notification.qor); they share the bar's
/// screen camera.
constexpr const char16_t* kNotificationLayers =
    u"'/Tarvion/Entity/Notification/Overlay','/Tarvion/Entity/Notification/Picking'";

/// The play state's own layers over the map (its speed bar), when the data has them.
std::u16string PlayHudLayers()
{
    const std::u16string hud(kPlayHud);
    if (!FindNodeAtPath((hud + u"/Overlay").c_str()).IsAlive())
        return std::u16string();
    std::u16string layers = u",'" + hud + u"/Overlay','" + hud + u"/Picking'";
    // The lose window, the tutorial's, the tip and the message box, over the rest; each draws
    // only while it is on.
    for (const char16_t* window : {kEntityWindow, kGroupWindow, kKnowledgeWindow, kResourceWindow, kSelectWindow,
                                   kPlayLoseWindow, kTutorialWindow, kTipPanel, kMessageBox})
    {
        const std::u16string path(window);
        for (const char16_t* layer : {u"/Overlay", u"/Picking"})
        {
            if (FindNodeAtPath((path + layer).c_str()).IsAlive())
                layers += u",'" + path + layer + u"'";
        }
    }
    return layers;
}

/// The on-screen markers (GUI/Marker.qor), just over the map and under every panel, when the data
/// has them.
std::u16string MarkerLayers()
{
    const std::u16string markers(u"/Tarvion/GUI/Marker");
    if (!FindNodeAtPath((markers + u"/Overlay").c_str()).IsAlive())
        return std::u16string();
    return u",'" + markers + u"/Overlay'";
}

/// The region's ground pick (its pointer and the landmarks' picks), just over the map and under
/// every panel, so that a panel under the pointer takes the click first.
std::u16string RegionPickLayers(const std::u16string& region)
{
    const std::u16string picking = region + u"/UI3D/Pick/Picking";
    if (!FindNodeAtPath(picking.c_str()).IsAlive())
        return std::u16string();
    return u",'" + picking + u"'";
}

/// The people's toolbar (GUI/Toolbar.qor) at the top left, when the data has it.
std::u16string ToolbarLayers()
{
    const std::u16string toolbar(u"/Tarvion/GUI/Toolbarr");
    if (!FindNodeAtPath((toolbar + u"/Overlay").c_str()).IsAlive())
        return std::u16string();
    return u",'" + toolbar + u"/Overlay','" + toolbar + u"/Picking'";
}
}

bool SetRegionSetting(float u, float v)
{
    CNode* setting = FindNodeAtPath(u"/Tarvion/User/Configuration/Game/Region").As<CNode>();
    CProperty* value = setting != nullptr ? setting->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    if (value == nullptr || value->GetType() != ValueTypeF32X2)
    {
        PrintLog(kLogError, u"Scenario: the game's data holds no setting /Tarvion/User/Configuration/Game/Region");
        return false;
    }
    static_cast<CPropertyF32X2*>(value)->Set(F32X2{u, v});
    return true;
}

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
    const std::u16string region(kRegionContentPath);
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (window == nullptr || !FindNodeAtPath((region + u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Region: there is no window or no %ls/Scene", kRegionContentPath);
        return false;
    }
    // The region's layer takes the loading screen's place, seen through the region's camera.
    window->LayerProperty().SetFromString(u"'" + region + u"/Scene'" + RegionPickLayers(region) + MarkerLayers() +
                                          PlayHudLayers() + u"," + kNotificationLayers);
    window->Camera3Property().SetLinkText((region + u"/View/Camera").c_str());
    window->Camera2Property().SetLinkText(kPlayHudCamera);
    return true;
}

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
    if (local == nullptr || !local->IsMapReady())
    {
        PrintLog(kLogError, u"Scenario NewGame: the local map was not made");
        return false;
    }
    const F32X3 range = local->HeightRangeProperty().Get();
    PrintLog(kLogInfo, u"Scenario NewGame: the local map's ground lies from %.1f to %.1f m, the sea at %.1f m",
             range.x - 10000.0f, range.y - 10000.0f, local->GetSeaLevel() - 10000.0f);
    return true;
}

bool ShowNewGameScenario()
{
    const std::u16string map(kLocalMapFilePath);
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (window == nullptr || !FindNodeAtPath((map + u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario NewGame: there is no window or no %ls/Scene", kLocalMapFilePath);
        return false;
    }
    // The local map's layer takes the loading screen's place, seen through the map's camera,
    // with the play state's bar, the people's toolbar and the notifications' panels over it.
    // The ground's picks come right after the map, so every panel over it is asked first.
    const std::u16string ground(u"/Tarvion/Entity/Local/UI3D/Picking");
    const std::u16string groundPicks =
        FindNodeAtPath(ground.c_str()).IsAlive() ? u",'" + ground + u"'" : std::u16string();
    window->LayerProperty().SetFromString(u"'" + map + u"/Scene'" + groundPicks + MarkerLayers() + PlayHudLayers() +
                                          ToolbarLayers() + u"," + kNotificationLayers);
    window->Camera3Property().SetLinkText((map + u"/View/Camera").c_str());
    window->Camera2Property().SetLinkText(kPlayHudCamera);
    return true;
}
