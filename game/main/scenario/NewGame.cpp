#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "game/app/State.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/world/World.h"

#include <string>

namespace
{
std::u16string RegionContent(const char16_t* child)
{
    return std::u16string(kRegionContentPath) + child;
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

bool BuildNewGameScenario()
{
    // The game makes everything itself, as for a player: the scenario only checks the region.
    CEntityRegion* region = GetEntityRegion();
    if (region == nullptr)
    {
        PrintLog(kLogError, u"Scenario NewGame: the game's data holds no region map");
        return false;
    }
    const F32X2 place = region->GlobalLocationProperty().Get();
    PrintLog(kLogInfo, u"Scenario NewGame: the region lies around longitude %.3f, latitude %.3f", place.x, place.y);
    return true;
}

bool ShowNewGameScenario()
{
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (window == nullptr || !FindNodeAtPath(RegionContent(u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario NewGame: there is no window or no %ls/Scene", kRegionContentPath);
        return false;
    }
    // The region's layer takes the loading screen's place, seen through the region's camera.
    window->LayerProperty().SetFromString(u"'" + RegionContent(u"/Scene") + u"'");
    window->Camera3Property().SetLinkText(RegionContent(u"/View/Camera").c_str());
    return true;
}
