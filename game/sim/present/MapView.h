#pragma once
// What the visuals ask of the map entities, in one place: a location's position record to the
// render (world) frame and back, a map height to world y, and the camera that views the map.
// Main thread only.
#include "engine/core/MathUtil.h"

class CEntityMap;
class CNode;
class CHandle;
struct PlacementRecord;

/// The record's position in world space; the record's own x, height, y without a map.
F32X3 MapPositionToWorld(CEntityMap* map, const PlacementRecord& position);
/// A world position and a turn about +y (quaternion) back to a position record.
PlacementRecord MapWorldToPosition(CEntityMap* map, const F32X3& world, const F32X4& rotation);
/// Fills a transform from a position record: the world position of the record, the turn about
/// +y by its angle, and the transform's present uniform scale (its second diagonal element; 1
/// when that is not above 0). Row vectors, translation in m[12..14].
void BuildYawScaleMatrix(CEntityMap* map, F32X4X4& transform, const PlacementRecord& position);
/// A map height as world y.
float MapHeightToWorld(CEntityMap* map, float height);
/// The camera viewing the map: the map's camera link when it names a camera, else the child
/// "Camera" of the node it names (kept in `kept`); null without either.
CNode* MapViewCamera(CEntityMap* map, CHandle& kept);
/// The ground height under a map position (0 without a map).
float MapGroundHeight(CEntityMap* map, float x, float y);
/// The humidity (0 to 1) the region map's climate gives a position; 0 until the region map
/// keeps a climate.
float MapHumidityAt(CEntityMap* map, const PlacementRecord& position);
