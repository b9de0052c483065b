#pragma once
// Walls and rings: constructions whose "BuildMode" is "Stream" or "Circle" (and their "Flip"
// forms) are ordered as a series of segments planned from the points the player clicked. A stream
// lays segments end to end along the clicked polyline, a ring sets buildings around a centre, and
// stream points snap onto the ends and centres of walls that stand, wall sites and the earlier
// segments of the same plan so that lines join up. The flip forms turn each placement by half a
// turn at random from a sequence reseeded per leg or place, so a pattern stays put while the
// pointer moves. The lists are program-wide and reused: planning runs on every pointer move.
// Main thread only.
#include "engine/core/MathUtil.h"
#include "game/sim/location/Cells.h"

#include <cstdint>
#include <vector>

class CEntity;
class CEntityBase;

/// A construction type's "BuildMode" options.
enum EBuildMode : uint32_t
{
    kBuildModeDefault = 0,
    kBuildModeStream = 1,
    kBuildModeCircle = 2,
    kBuildModeStreamFlip = 3,
    kBuildModeCircleFlip = 4,
};

/// The "BuildMode" of an entity type (Default without the property).
uint32_t GetEntityBuildMode(CEntityBase* entity);
/// Default, Stream or Circle: the flip forms count as their plain ones.
uint32_t GetPlainBuildMode(uint32_t mode);

/// The axis a segment lies along in map coordinates (u, v) and its length: along u with the
/// length "LocationSize" x when its y is the smaller, else along v with the length y.
struct CSegmentAxis
{
    F32X2 d{0.0f, 1.0f};
    float length = 0.0f;
};
/// The segment axis of a construction type (length 0 without a footprint location).
CSegmentAxis GetSegmentAxis(CEntityBase* type);
/// The signed angle that turns d onto the unit vector e.
float SignedAngle(const F32X2& d, const F32X2& e);

/// The clicked map points of the stroke being planned.
std::vector<F32X2>& GetStrokePoints();
/// What a confirmation would order, in order: {u, v, map height, yaw in radians}.
std::vector<PlacementRecord>& GetPlannedPlacements();
/// The points offered for snapping, sorted by v then u, each once.
const std::vector<F32X2>& GetSnapPoints();

/// The rotation the ring's single building takes (the preview's angle, degrees).
void SetPlanningPreviewAngle(float degrees);

/// The mean map height of the type's footprint at (u, v) with the yaw, through the cell set
/// (emptied first); -99999 when the footprint covers no cell.
float GetFootprintHeight(CEntity& type, float u, float v, float yaw);

/// Replaces the planned placements with the segments of the stroke for the type.
void PlanStreamPlacements(CEntity& blueprint);
/// Replaces the planned placements with the ring of the stroke for the type.
void PlanRingPlacements(CEntity& blueprint);
/// Rebuilds the snap points around the map point and moves it onto the nearest one closer than 1;
/// whether it moved. The blueprint sizes the planned segments (null: they offer nothing).
bool SnapStreamPoint(CEntity* blueprint, F32X2& point);

/// The flip generator: reseeded per leg or ring place, one draw per placement.
void SeedFlipGenerator(uint32_t seed);
/// Draws once: the yaw turned by half a turn when the draw is above the middle.
float DrawFlip(float yaw);
