// The scenario "Walk": twenty people of every age on a meadow of their own (tools/meadowgen's
// walkgen.py), which a steep ridge crosses from edge to edge with one gap in it, a pond lying in
// front of the gap. Nobody has work: each thinks once a game minute, and what people do when they
// are idle (stand, wander, seek others out, rest) takes them about the meadow, round the pond and
// through the gap, on routes their navigation finds on worker threads. The people start in small
// groups on both sides of the ridge, the ages spread over childhood, youth, the grown years and
// old age. The camera stands over the near edge and frames the pond, the ridge and the gap.
//
// The game has a single local map, whose heights come from the Meadow's images until a scenario
// says otherwise: the Walk points the map at its own land before its game is made or loaded. The
// game has no sun yet either, and walkers that wander for pleasure do so by daylight only (the
// maps read it from the sun's height over the horizon): the Walk puts a sun high in the sky that
// stays there, unless the game's data has a sun of its own.
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Window.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/creature/Age.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/world/Map.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
/// Where each person would start (map x runs towards the camera, y across the view; the ridge
/// lies along x = 56, its gap across y = 61 to 66, the pond round (86, 63.5)), and the age in
/// years. The nearest cell where a person may stand is taken.
struct CWalkStart
{
    float x, y;
    float years;
};

const CWalkStart kWalkStarts[] = {
    // On the camera's side of the ridge, round the pond; an old man and a child between the pond
    // and the gap, whose like stand just beyond it.
    {108.0f, 34.0f, 34.0f},
    {110.0f, 37.0f, 6.0f},
    {66.0f, 72.0f, 52.0f},
    {109.0f, 66.0f, 24.0f},
    {110.0f, 69.0f, 2.5f},
    {104.0f, 80.0f, 43.0f},
    {108.0f, 92.0f, 17.0f},
    {64.0f, 56.0f, 10.0f},
    {90.0f, 40.0f, 55.0f},
    {94.0f, 88.0f, 28.0f},
    {76.0f, 32.0f, 14.0f},
    {74.0f, 98.0f, 38.0f},
    // Beyond the ridge.
    {40.0f, 30.0f, 20.0f},
    {46.0f, 58.0f, 49.0f},
    {44.0f, 70.0f, 8.0f},
    {24.0f, 80.0f, 32.0f},
    {36.0f, 96.0f, 46.0f},
    {16.0f, 40.0f, 12.0f},
    {46.0f, 108.0f, 1.5f},
    {20.0f, 64.0f, 40.0f},
};

/// Rings of cells searched round a start for a place.
constexpr int32_t kWalkSearch = 12;
/// The people's navigation refuses cells steeper than this when its node says nothing else
/// (Entity/Navigation/Human.qor has the same).
constexpr float kWalkDefaultSlope = 1.5f;
/// The Age component's kind.
constexpr uint32_t kWalkAgeKind = 24;
/// Where the maps read the sun's height over the horizon (above 0.9 is full daylight), and the
/// height of the Walk's steady sun.
constexpr const char16_t* kWalkHorizonPath = u"/Tarvion/Environment/Light/Sun/HorizonValue";
constexpr float kWalkHorizon = 0.95f;

std::u16string WalkPath(const char16_t* below)
{
    return std::u16string(kWalkPath) + below;
}

/// The steepest slope the people's navigation lets them walk; 0 for no limit.
float WalkSlopeLimit(CEntity& people)
{
    CPropertyReference* link = people.FindProperty(CName(u"Navigation")).As<CPropertyReference>();
    CNode* navigation = link != nullptr ? link->GetTargetNode().As<CNode>() : nullptr;
    CPropertyF32* slope =
        navigation != nullptr ? navigation->FindProperty(CName(u"Slope")).As<CPropertyF32>() : nullptr;
    return slope != nullptr ? slope->Get() : kWalkDefaultSlope;
}

/// A cell a person may start on: inside the map's border, dry, no steeper than the people may
/// walk, nobody else on it and their location allowing it.
bool WalkCellFits(CEntityLocal& map, CComponentLocation& location, float slopeLimit, int32_t column, int32_t row)
{
    const int32_t side = static_cast<int32_t>(map.GetSide());
    if (column < 1 || row < 1 || column >= side - 1 || row >= side - 1)
        return false;
    if (map.GetWaterDepth(column, row) > 0.0f || (slopeLimit > 0.0f && map.GetSlope(column, row) > slopeLimit))
        return false;
    if (map.GetOccupant(kOccupancyObjects, column, row) != kFreeCell ||
        map.GetOccupant(kOccupancyWalkers, column, row) != kFreeCell)
        return false;
    return location.CanPlaceAt(kNoInstanceId, static_cast<float>(column) + 0.5f, static_cast<float>(row) + 0.5f,
                               0.0f);
}

/// Sets the person's age in years, the same in every run.
void MakeAged(CEntity& people, uint16_t id, float years)
{
    auto* age = dynamic_cast<CComponentAge*>(people.GetComponentOfKind(kWalkAgeKind));
    if (age == nullptr)
        return;
    const float span = age->GetEffectiveScale();
    if (!(span > 0.0f))
        return;
    age->SetAgeLevel(id, years / span);
    age->UpdateStageTraits(id);
}
}

bool PrepareWalk()
{
    // The Walk's scenarios keep a steady sun high in the sky: the game's own sun, which follows
    // the calendar, stops where the Walk puts it.
    CNode* sun = FindNodeAtPath(kWalkHorizonPath).As<CNode>();
    if (sun == nullptr)
        sun = CreateNodeAtPath(CName(u"F32"), CName(kWalkHorizonPath), GetRootNode()).As<CNode>();
    else
        sun->SetState(kStateDisabled);
    CPropertyF32* height = sun != nullptr ? sun->FindProperty(CName(u"Value")).As<CPropertyF32>() : nullptr;
    if (height == nullptr)
    {
        PrintLog(kLogError, u"Scenario Walk: no sun could be put at %ls", kWalkHorizonPath);
        return false;
    }
    height->Set(kWalkHorizon);
    return PrepareWalkGround();
}

bool PrepareWalkGround()
{
    CEntityLocal* map = GetEntityLocal();
    if (map == nullptr || !FindNodeAtPath(WalkPath(u"/Map/Land/Terrain").c_str()).IsAlive() ||
        !FindNodeAtPath(WalkPath(u"/Map/Land/Water").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Walk: there is no local map or no land in %ls/Map", kWalkPath);
        return false;
    }
    map->TerrainHeightProperty().SetLinkText(WalkPath(u"/Map/Land/Terrain").c_str());
    map->WaterHeightProperty().SetLinkText(WalkPath(u"/Map/Land/Water").c_str());
    return map->GetTerrainShape() != nullptr && map->GetWaterShape() != nullptr;
}

bool BuildWalkScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    CEntity* people = FindBandPeople(u"Walk");
    if (game == nullptr || people == nullptr || !PrepareWalk())
        return false;
    CEntityLocal* map = nullptr;
    CComponentLocation* location = nullptr;
    if (!PrepareBandGround(*game, *people, u"Walk", map, location))
        return false;
    const float slopeLimit = WalkSlopeLimit(*people);
    uint32_t number = 0;
    for (const CWalkStart& start : kWalkStarts)
    {
        ++number;
        const int32_t column = static_cast<int32_t>(start.x);
        const int32_t row = static_cast<int32_t>(start.y);
        bool found = false;
        int32_t x = column;
        int32_t y = row;
        for (int32_t ring = 0; ring <= kWalkSearch && !found; ++ring)
            for (int32_t dx = -ring; dx <= ring && !found; ++dx)
                for (int32_t dy = -ring; dy <= ring && !found; ++dy)
                {
                    if (std::abs(dx) != ring && std::abs(dy) != ring)
                        continue;
                    x = column + dx;
                    y = row + dy;
                    found = WalkCellFits(*map, *location, slopeLimit, x, y);
                }
        if (!found)
        {
            PrintLog(kLogError, u"Scenario Walk: no place for person %u near %g, %g", number, start.x, start.y);
            return false;
        }
        // Turned each a different way, the same in every run.
        const float angle = 0.9f * static_cast<float>(number);
        const uint16_t id = location->SpawnAt(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, angle,
                                              FLT_MAX, kNoInstanceHandle, 0xFFFFFFFFu);
        if (id == kNoInstanceId)
        {
            PrintLog(kLogError, u"Scenario Walk: %ls refused person %u", kBandHumanPath, number);
            return false;
        }
        MakeAged(*people, id, start.years);
    }
    PrintLog(kLogInfo, u"Scenario Walk: %u people", people->GetInstanceCount());
    return people->GetInstanceCount() == kWalkPeople;
}

bool ShowWalkScenario()
{
    CEntityLocal* map = GetEntityLocal();
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (map == nullptr || window == nullptr || !FindNodeAtPath(WalkPath(u"/View/Camera").c_str()).IsAlive() ||
        !FindNodeAtPath(WalkPath(u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Walk: there is no map, no window or no %ls/View and /Scene", kWalkPath);
        return false;
    }
    if (!ShowMeadowScenario())
        return false;
    // The visibility pass tests against the map's camera: the Walk's, so that the people it draws
    // are the ones in the picture.
    map->CameraProperty().SetLinkText(WalkPath(u"/View/Camera").c_str());
    // The markers over the people, seen through their own screen camera.
    std::u16string layers = u"'" + WalkPath(u"/Scene") + u"'";
    if (FindNodeAtPath(u"/Tarvion/GUI/Marker/Overlay").IsAlive())
    {
        layers += u",'/Tarvion/GUI/Marker/Overlay'";
        window->Camera2Property().SetLinkText(u"/Tarvion/GUI/Marker/Camera");
    }
    window->LayerProperty().SetFromString(layers);
    window->Camera3Property().SetLinkText(WalkPath(u"/View/Camera").c_str());
    return true;
}
