/*
 * Converts between map position records and world space for the visuals, fills their transforms,
 * and finds the camera that views the map. The conversions go through the map entity; without one,
 * map x and y simply become world x and z, so a position still survives the trip there and back.
 * In that case there is no camera either, and the ground height is 0.
 */
#include "game/sim/present/MapView.h"

#include "engine/render/scene/Camera.h"
#include "game/entity/Instancer.h"
#include "game/sim/location/Cells.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>
#include <iterator>

F32X3 MapPositionToWorld(CEntityMap* map, const PlacementRecord& position)
{
    if (map == nullptr)
        return F32X3{position.x, position.height, position.y};
    return map->PositionToRender(CMapPosition{position.x, position.y, position.height});
}

PlacementRecord MapWorldToPosition(CEntityMap* map, const F32X3& world, const F32X4& rotation)
{
    // Twice atan2(y, w) is the whole turn only while the rotation is purely about +y: y = w =
    // 0.7071 gives 2 * 0.785 = 1.571, a quarter turn.
    if (map == nullptr)
        return PlacementRecord{world.x, world.z, world.y, 2.0f * std::atan2(rotation.y, rotation.w)};
    const CMapPlacement placement = map->TxToPlacement(world, rotation);
    return PlacementRecord{placement.x, placement.y, placement.height, placement.angle};
}

void BuildYawScaleMatrix(CEntityMap* map, F32X4X4& transform, const PlacementRecord& position)
{
    // The scale is the one thing of the old transform that stays; a matrix without one (zero or
    // broken) starts again at 1.
    const float kept = transform.m[5];
    const float scale = kept > 0.0f && std::isfinite(kept) ? kept : 1.0f;
    const float c = std::cos(position.angle) * scale;
    const float s = std::sin(position.angle) * scale;
    const F32X3 world = MapPositionToWorld(map, position);
    // At scale 2 and a quarter turn c is 0 and s is 2, so the first row is (0, 0, -2). The copy
    // overwrites m[5], so the old scale must be read before it.
    const float rows[12] = {c, 0.0f, -s, 0.0f, 0.0f, scale, 0.0f, 0.0f, s, 0.0f, c, 0.0f};
    std::copy(std::begin(rows), std::end(rows), transform.m);
    transform.m[12] = world.x;
    transform.m[13] = world.y;
    transform.m[14] = world.z;
    transform.m[15] = 1.0f;
}

float MapHeightToWorld(CEntityMap* map, float height)
{
    return map != nullptr ? map->HeightToRender(height) : height;
}

CNode* MapViewCamera(CEntityMap* map, CHandle& kept)
{
    if (map == nullptr)
        return nullptr;
    CNode* linked = map->GetCameraNode();
    if (linked == nullptr)
        return nullptr;
    if (dynamic_cast<CTxCamera*>(linked) != nullptr)
        return linked;
    return GetCachedCameraNode(*linked, kept).As<CNode>();
}

float MapGroundHeight(CEntityMap* map, float x, float y)
{
    return map != nullptr ? map->SampleHeight(x, y) : 0.0f;
}

float MapHumidityAt(CEntityMap*, const PlacementRecord&)
{
    return 0.0f;
}
