// The scenario "Band": twelve grown people standing together on the Meadow's land, with nothing
// to do. Each thinks once a game minute, finds no goal and no task and stands: the think step
// starts "Stand", which loops the "Stand" sequence, which loops the "Stand" animation, so that
// every person is drawn as a skinned figure breathing and looking about. The people stand in a
// loose block of four by three on dry ground near the meadow's near edge, turned towards the
// camera, which the scenario puts a few metres in front of them; the map's visibility pass tests
// against the same camera, so what is drawn is what is seen.
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Window.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/creature/Age.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/world/Map.h"

#include <cfloat>
#include <cmath>
#include <string>

namespace
{
constexpr uint32_t kBandColumns = 4;
constexpr uint32_t kBandRows = 3;
/// Cells between neighbours.
constexpr float kBandSpacing = 1.5f;
/// Where the block's middle would stand (map x runs towards the camera, y across the view), and
/// how far from it the block may move to find dry free ground.
constexpr float kBandCentreX = 104.0f;
constexpr float kBandCentreY = 64.0f;
constexpr int32_t kBandSearch = 24;
/// Grown people are between these ages (years), picked by the person's seed.
constexpr float kBandYoungest = 20.0f;
constexpr float kBandOldest = 40.0f;
/// The camera: this far behind the block's middle (towards +z), this high above its ground, and
/// looking down at this angle (degrees).
constexpr float kBandCameraDistance = 6.0f;
constexpr float kBandCameraHeight = 2.6f;
constexpr float kBandCameraPitch = -18.0f;
/// The Age component's kind.
constexpr uint32_t kBandAgeKind = 24;

std::u16string BandPath(const char16_t* below)
{
    return std::u16string(kBandPath) + below;
}

/// Whether the whole block fits with its first person at (x, y): every place dry, free and
/// allowed to a person.
bool BandFits(CEntityLocal& map, CComponentLocation& location, float x, float y)
{
    for (uint32_t row = 0; row < kBandRows; ++row)
        for (uint32_t column = 0; column < kBandColumns; ++column)
        {
            const float px = x + static_cast<float>(row) * kBandSpacing;
            const float py = y + static_cast<float>(column) * kBandSpacing;
            const int32_t cx = static_cast<int32_t>(px);
            const int32_t cy = static_cast<int32_t>(py);
            const int32_t side = static_cast<int32_t>(map.GetSide());
            if (cx < 0 || cy < 0 || cx >= side || cy >= side || map.GetWaterDepth(cx, cy) > -0.05f ||
                map.GetOccupant(kOccupancyObjects, cx, cy) != kFreeCell ||
                !location.CanPlaceAt(kNoInstanceId, px, py, 0.0f))
                return false;
        }
    return true;
}

/// Grown: an age between the youngest and the oldest, the same for a person in every run.
void MakeGrown(CEntity& people, uint16_t id)
{
    auto* age = dynamic_cast<CComponentAge*>(people.GetComponentOfKind(kBandAgeKind));
    if (age == nullptr)
        return;
    const float span = age->GetEffectiveScale();
    if (!(span > 0.0f))
        return;
    const float years =
        kBandYoungest + (kBandOldest - kBandYoungest) * static_cast<float>(people.GetInstanceSeed(id) % 1000) / 1000.0f;
    age->SetAgeLevel(id, years / span);
    age->UpdateStageTraits(id);
}
}

bool SpawnPeopleInRows(CEntity& people, CEntityLocal& map, uint32_t count, std::vector<uint16_t>* made)
{
    CComponentLocation* location = CComponentLocation::Of(&people);
    if (location == nullptr)
    {
        PrintLog(kLogError, u"Scenario: %ls has no location", people.GetPathText().c_str());
        return false;
    }
    const int32_t side = static_cast<int32_t>(map.GetSide());
    uint32_t placed = 0;
    for (int32_t row = side - 1; row >= 0 && placed < count; --row)
        for (int32_t column = 0; column < side && placed < count; ++column)
        {
            const float x = static_cast<float>(column) + 0.5f;
            const float y = static_cast<float>(row) + 0.5f;
            if (map.GetWaterDepth(column, row) > -0.05f || !location->CanPlaceAt(kNoInstanceId, x, y, 0.0f))
                continue;
            const uint16_t id = location->SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, 0xFFFFFFFFu);
            if (id == kNoInstanceId)
                continue;
            if (made != nullptr)
                made->push_back(id);
            ++placed;
        }
    if (placed < count)
        PrintLog(kLogError, u"Scenario: room for %u of %u people", placed, count);
    return placed == count;
}

CEntity* FindBandPeople(const char16_t* scenario)
{
    CEntity* people = FindNodeAtPath(kBandHumanPath).As<CEntity>();
    if (people == nullptr)
        PrintLog(kLogError, u"Scenario %ls: the game's data holds no entity %ls", scenario, kBandHumanPath);
    return people;
}

bool PrepareBandGround(CStateGame& game, CEntity& people, const char16_t* scenario, CEntityLocal*& map,
                       CComponentLocation*& location)
{
    game.SpeedProperty().Set(kBandSpeed);
    map = PrepareMeadowMap();
    if (map == nullptr)
        return false;
    location = CComponentLocation::Of(&people);
    if (location == nullptr)
    {
        PrintLog(kLogError, u"Scenario %ls: %ls has no location", scenario, kBandHumanPath);
        return false;
    }
    return true;
}

bool BuildBandScenario()
{
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    CEntity* people = FindBandPeople(u"Band");
    CEntityLocal* map = nullptr;
    CComponentLocation* location = nullptr;
    if (game == nullptr || people == nullptr || !PrepareBandGround(*game, *people, u"Band", map, location))
        return false;
    // The nearest place to the wanted middle where the whole block stands on dry free ground.
    const float firstX = kBandCentreX - 0.5f * kBandSpacing * static_cast<float>(kBandRows - 1);
    const float firstY = kBandCentreY - 0.5f * kBandSpacing * static_cast<float>(kBandColumns - 1);
    bool found = false;
    float x = firstX;
    float y = firstY;
    for (int32_t ring = 0; ring <= kBandSearch && !found; ++ring)
        for (int32_t dx = -ring; dx <= ring && !found; ++dx)
            for (int32_t dy = -ring; dy <= ring && !found; ++dy)
            {
                if (std::abs(dx) != ring && std::abs(dy) != ring)
                    continue;
                x = firstX + static_cast<float>(dx);
                y = firstY + static_cast<float>(dy);
                found = BandFits(*map, *location, x, y);
            }
    if (!found)
    {
        PrintLog(kLogError, u"Scenario Band: no dry ground for the band near %g, %g", firstX, firstY);
        return false;
    }
    for (uint32_t row = 0; row < kBandRows; ++row)
        for (uint32_t column = 0; column < kBandColumns; ++column)
        {
            // Turned towards the camera, each a little differently.
            const float angle = 0.3f * (static_cast<float>(column) - 1.5f) / 1.5f;
            const uint16_t id = location->SpawnAt(x + static_cast<float>(row) * kBandSpacing,
                                                  y + static_cast<float>(column) * kBandSpacing, angle, FLT_MAX,
                                                  kNoInstanceHandle, 0xFFFFFFFFu);
            if (id == kNoInstanceId)
            {
                PrintLog(kLogError, u"Scenario Band: %ls refused person %u", kBandHumanPath,
                         row * kBandColumns + column + 1);
                return false;
            }
            MakeGrown(*people, id);
        }
    PrintLog(kLogInfo, u"Scenario Band: %u people", people->GetInstanceCount());
    return people->GetInstanceCount() == kBandPeople;
}

bool ShowBandScenario()
{
    CEntityLocal* map = GetEntityLocal();
    CEntity* people = FindBandPeople(u"Band");
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    CTx* camera = FindNodeAtPath(BandPath(u"/View/Camera").c_str()).As<CTx>();
    if (map == nullptr || people == nullptr || window == nullptr || camera == nullptr ||
        !FindNodeAtPath(BandPath(u"/Scene").c_str()).IsAlive())
    {
        PrintLog(kLogError, u"Scenario Band: there is no map, no people, no window or no %ls/View and /Scene",
                 kBandPath);
        return false;
    }
    if (!ShowMeadowScenario())
        return false;
    // The camera stands behind the middle of the people, whoever of them lives.
    CComponentLocation* location = CComponentLocation::Of(people);
    F32X3 sum{0.0f, 0.0f, 0.0f};
    uint32_t counted = 0;
    if (location != nullptr)
        for (uint16_t id : people->GetUsedIds())
        {
            const PlacementRecord p = location->GetPosition(id);
            if (!p.IsPlaced())
                continue;
            const F32X3 w = map->PositionToRender(CMapPosition{p.x, p.y, p.height});
            sum = F32X3{sum.x + w.x, sum.y + w.y, sum.z + w.z};
            ++counted;
        }
    if (counted != 0)
    {
        const float n = static_cast<float>(counted);
        camera->PositionProperty().Set(
            F32X3{sum.x / n, sum.y / n + kBandCameraHeight, sum.z / n + kBandCameraDistance});
        camera->AngleProperty().Set(F32X3{kBandCameraPitch, 0.0f, 0.0f});
    }
    // The visibility pass tests against the map's camera: the band's, so that the people it
    // draws are the ones in the picture.
    map->CameraProperty().SetLinkText(BandPath(u"/View/Camera").c_str());
    window->LayerProperty().SetFromString(u"'" + BandPath(u"/Scene") + u"'");
    window->Camera3Property().SetLinkText(BandPath(u"/View/Camera").c_str());
    return true;
}
