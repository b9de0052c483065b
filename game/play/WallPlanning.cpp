/*
 * Turns the points of a drawn stroke into wall segment placements, either end to end along its
 * legs or spread round a circle, and pulls a point onto the ends and centres of walls nearby. The
 * caller fills the shared stroke list first; a plan function then clears the shared placement list
 * and refills it, taking yaw from the longer side of the type's footprint and height from the
 * cells under each segment. Snapping reads the placements left by the last plan, so its result
 * depends on what was planned before it. The lists, the preview angle and the flip seed are plain
 * globals, so calls must not overlap.
 */
#include "game/play/WallPlanning.h"

#include "engine/core/Log.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/play/StatePlay.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kTiny = 1.0f / 8388608.0f; // 2^-23: keeps a direction finite at a zero length
constexpr float kHalfTurn = 3.14159f;
constexpr float kTwoPi = 6.2831853f;
// Answer of the height lookup when there is no location component, no local map or no covered
// cell; planning stores it in the placement like any other height.
constexpr float kNoFootprintHeight = -99999.0f;
constexpr float kRingRadiusMax = 100.0f;
constexpr float kRingGapMin = 2.0f;
// Radius of the disc of cells searched for walls. It is wider than the snap distance itself, which
// has to be below 1.
constexpr float kSnapReach = 4.0f;

std::vector<F32X2> g_Stroke;
std::vector<PlacementRecord> g_Planned;
std::vector<F32X2> g_Snap;
// In degrees, and used only when a ring is too small and falls back to a single placement.
float g_PlanAngle = 0.0f;
uint32_t g_FlipSeed = 0;
/// The types already reported as unusable for a plan (a short list: a log line each).
std::vector<uint32_t> g_Reported;
/// Reused by the snapping's disc of cells.
std::vector<S32X2> g_Disc;

CEntityMap* PlanMap()
{
    return GetCurrentLocationMap(kLocationKindLocal);
}

F32X2 Sub(const F32X2& a, const F32X2& b)
{
    return {a.x - b.x, a.y - b.y};
}

float Length(const F32X2& a)
{
    return std::sqrt(a.x * a.x + a.y * a.y);
}

bool IsFlipMode(CEntityBase* type)
{
    const uint32_t mode = GetEntityBuildMode(type);
    return mode == kBuildModeStreamFlip || mode == kBuildModeCircleFlip;
}

/// The segment axis, or a zero length reported once per type: such a type cannot be planned (its
/// segments would be 0 long and a leg would never fill).
bool UsableAxis(CEntity& type, CSegmentAxis& axis)
{
    axis = GetSegmentAxis(&type);
    if (axis.length > 0.0f)
        return true;
    // The key carries no instance id, so all instances of one type share a single report, however
    // often a plan is retried.
    const uint32_t key = MakeInstanceHandle(type.GetEntityTypeId(), kNoInstanceId);
    if (std::find(g_Reported.begin(), g_Reported.end(), key) == g_Reported.end())
    {
        g_Reported.push_back(key);
        PrintLog(kLogWarning, u"%ls: a LocationSize of 0 along its length, no walls or rings can be planned",
                 type.GetPathText().c_str());
    }
    return false;
}

bool IsInsideCellBounds(CEntityMap& map, const F32X2& p)
{
    if (!(std::isfinite(p.x) && std::isfinite(p.y)))
        return false;
    // The bounds are inclusive and the comparison stays in float, so a huge coordinate is never
    // converted to an integer it does not fit. Truncation goes towards zero: -0.5 counts as cell
    // 0.
    const float cu = std::trunc(p.x), cv = std::trunc(p.y);
    const CMapBounds& b = map.GetMapBounds();
    return cu >= float(b.minColumn) && cu <= float(b.maxColumn) && cv >= float(b.minRow) && cv <= float(b.maxRow);
}

/// Inserts a point into the sorted snap list (v, then u) unless it is there.
void InsertSnapPoint(const F32X2& p)
{
    // The search and the insertion rely on this one order. Only exactly equal points count as
    // duplicates; two ends that differ by rounding are both kept.
    const auto less = [](const F32X2& a, const F32X2& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); };
    const auto at = std::lower_bound(g_Snap.begin(), g_Snap.end(), p, less);
    if (at != g_Snap.end() && at->x == p.x && at->y == p.y)
        return;
    g_Snap.insert(at, p);
}

/// The two ends (those on the map) and the centre of a segment at the placement of a type.
void AddAnchor(CEntityMap& map, CEntityBase* type, const PlacementRecord& where)
{
    const CSegmentAxis axis = GetSegmentAxis(type);
    const bool alongU = axis.d.x != 0.0f;
    // A placement's angle is relative to the type's own length axis, so an axis along v adds a
    // quarter turn. A wall of length 4 along v at (10, 10) with angle 0 has its ends near (10, 12)
    // and (10, 8).
    const float a = where.angle + (alongU ? 0.0f : 1.5707963f);
    const float half = axis.length * 0.5f;
    const float c = std::cos(a), s = std::sin(a);
    const F32X2 ends[2] = {{where.x + c * half, where.y + s * half}, {where.x - c * half, where.y - s * half}};
    for (const F32X2& end : ends)
        if (IsInsideCellBounds(map, end))
            InsertSnapPoint(end);
    InsertSnapPoint({where.x, where.y});
}

bool IsStreamType(CEntityBase* type)
{
    const uint32_t mode = GetEntityBuildMode(type);
    return mode == kBuildModeStream || mode == kBuildModeStreamFlip;
}

/// The wall standing on a cell (objects layer) or the wall site owning it (areas layer).
void AddCellAnchors(CEntityMap& map, uint32_t column, uint32_t row)
{
    uint32_t stride = 0;
    std::vector<uint32_t>* objects = GetMapOccupancyLayer(map, int32_t(kOccupancyObjects), stride);
    // The index is 64 bits wide so that a large row cannot wrap back into the layer. A negative
    // cell arrives here as a huge unsigned number and fails the column or the size test. The same
    // index serves both layers, which therefore need the same stride.
    const uint64_t at = uint64_t(row) * stride + column;
    if (objects != nullptr && column < stride && at < objects->size() && (*objects)[at] != kFreeCell)
    {
        const uint32_t handle = (*objects)[at];
        CEntity* entity = ResolveInstanceEntity(handle);
        if (entity != nullptr && entity->GetKind() == kEntityKindConstruction && IsStreamType(entity))
            if (CComponentLocation* location = CComponentLocation::Of(entity))
                AddAnchor(map, entity, location->GetPosition(HandleInstanceId(handle)));
    }
    std::vector<uint32_t>* areas = GetMapOccupancyLayer(map, int32_t(kOccupancyAreas), stride);
    if (areas != nullptr && column < stride && at < areas->size() && (*areas)[at] != kFreeCell)
    {
        const uint32_t handle = (*areas)[at];
        auto* sites = dynamic_cast<CEntityAreaBuild*>(ResolveInstanceEntity(handle));
        if (sites == nullptr)
            return;
        const uint16_t site = HandleInstanceId(handle);
        // A site is not yet a wall entity, so the type comes from the building it is meant for and
        // the placement from the site itself.
        CEntityBase* type = ResolveEntityHandle(sites->GetBuildingType(site));
        if (type != nullptr && IsStreamType(type))
            AddAnchor(map, type, sites->GetSitePlacement(site));
    }
}
} // namespace

uint32_t GetEntityBuildMode(CEntityBase* entity)
{
    // A null entity, a missing property and a property that is not an enumeration all count as the
    // default mode.
    if (entity == nullptr)
        return kBuildModeDefault;
    static const CName name(u"BuildMode");
    auto* mode = dynamic_cast<CPropertyEnumeration*>(entity->FindProperty(name).As<CProperty>());
    return mode != nullptr ? mode->GetIndex() : kBuildModeDefault;
}

uint32_t GetPlainBuildMode(uint32_t mode)
{
    switch (mode)
    {
    case kBuildModeStream:
    case kBuildModeStreamFlip:
        return kBuildModeStream;
    case kBuildModeCircle:
    case kBuildModeCircleFlip:
        return kBuildModeCircle;
    default:
        return kBuildModeDefault;
    }
}

CSegmentAxis GetSegmentAxis(CEntityBase* type)
{
    CSegmentAxis axis;
    auto* footprint = dynamic_cast<CComponentLocationFootprint*>(CComponentLocation::Of(type));
    if (footprint == nullptr)
        return axis;
    const U32X2 size = footprint->SizeProperty().Get();
    // The longer side is the length. A square footprint takes the v axis: 3 by 1 gives (1, 0) and
    // 3, while 2 by 2 gives (0, 1) and 2.
    if (size.y < size.x)
    {
        axis.d = {1.0f, 0.0f};
        axis.length = float(size.x);
    }
    else
    {
        axis.d = {0.0f, 1.0f};
        axis.length = float(size.y);
    }
    return axis;
}

float SignedAngle(const F32X2& d, const F32X2& e)
{
    // Cross product over dot product gives the turn from d to e in radians, between -pi and pi,
    // without needing unit vectors. From (0, 1) to (1, 0) the cross is -1 and the dot 0, so the
    // answer is -pi/2.
    return std::atan2(d.x * e.y - d.y * e.x, d.y * e.y + d.x * e.x);
}

std::vector<F32X2>& GetStrokePoints()
{
    return g_Stroke;
}

std::vector<PlacementRecord>& GetPlannedPlacements()
{
    return g_Planned;
}

const std::vector<F32X2>& GetSnapPoints()
{
    return g_Snap;
}

void SetPlanningPreviewAngle(float degrees)
{
    g_PlanAngle = degrees;
}

float GetFootprintHeight(CEntity& type, float u, float v, float yaw)
{
    // This is the play state's shared cell set: whatever it held is lost, even when the function
    // returns early.
    CellList& cells = GetPlayCellSet();
    cells.Clear();
    CComponentLocation* location = CComponentLocation::Of(&type);
    CEntityMap* map = PlanMap();
    if (location == nullptr || map == nullptr)
        return kNoFootprintHeight;
    location->GetCells(kNoInstanceId, cells, u, v, yaw);
    if (cells.Empty())
        return kNoFootprintHeight;
    double sum = 0.0;
    for (const GridCell& cell : cells)
        sum += map->GetCellHeight(int32_t(cell.x), int32_t(cell.y));
    return float(sum / double(cells.Size()));
}

void SeedFlipGenerator(uint32_t seed)
{
    g_FlipSeed = seed;
}

float DrawFlip(float yaw)
{
    // The multiplication wraps at 32 bits by design, and the upper 16 bits are the draw. The half
    // turn is added from 32768 up; seed 0 first draws 209, which leaves the yaw alone.
    g_FlipSeed = g_FlipSeed * 214013u + 13737667u;
    const uint32_t value = g_FlipSeed >> 16;
    return float(value) / 65535.0f > 0.5f ? yaw + kHalfTurn : yaw;
}

void PlanStreamPlacements(CEntity& blueprint)
{
    g_Planned.clear();
    CSegmentAxis axis;
    if (!UsableAxis(blueprint, axis) || g_Stroke.size() < 2)
        return;
    const float L = axis.length;
    const bool flip = IsFlipMode(&blueprint);
    F32X2 start = g_Stroke[0];
    uint32_t t = 0;
    for (size_t i = 0; i + 1 < g_Stroke.size(); ++i)
    {
        // Here t still holds the previous leg's count. With L = 2 and the points (0, 0), (7, 0),
        // (7, 6), the first leg gets 4 segments, so the second starts at (8, 0) and not at (7, 0).
        // A leg without segments leaves the start where it was, and the next leg runs from there.
        if (i > 0)
        {
            // The next leg begins where the last segment of the previous one ended.
            const F32X2 towards = Sub(g_Stroke[i], start);
            const float scale = float(t) * L / (Length(towards) + kTiny);
            start = {start.x + towards.x * scale, start.y + towards.y * scale};
        }
        const F32X2 span = Sub(g_Stroke[i + 1], start);
        const float A = Length(span);
        t = 0;
        // A point off every map (not finite) makes no segments rather than a count past reason.
        if (std::isfinite(A))
            t = uint32_t(A / L) + (std::fmod(A, L) > 0.5f ? 1u : 0u);
        // Seeding by leg makes the draws depend only on leg and segment number, so replanning the
        // same stroke repeats them.
        if (flip)
            SeedFlipGenerator(uint32_t(i));
        // Must come before the division by A, which is 0 when two points coincide.
        if (t == 0)
            continue;
        const F32X2 e{span.x / A, span.y / A};
        const float yaw0 = SignedAngle(axis.d, e);
        for (uint32_t j = 0; j < t; ++j)
        {
            // Placements are segment centres, hence the half: 1, 3, 5 and 7 along the leg for L =
            // 2.
            const float along = (float(j) + 0.5f) * L;
            const float u = start.x + e.x * along, v = start.y + e.y * along;
            const float h = GetFootprintHeight(blueprint, u, v, yaw0);
            g_Planned.push_back({u, v, h, flip ? DrawFlip(yaw0) : yaw0});
        }
    }
}

void PlanRingPlacements(CEntity& blueprint)
{
    g_Planned.clear();
    CSegmentAxis axis;
    if (!UsableAxis(blueprint, axis) || g_Stroke.empty())
        return;
    const F32X2 c = g_Stroke[0];
    uint32_t count = 0;
    float radius = 0.0f;
    if (g_Stroke.size() > 1)
    {
        // The first point is the centre, the distance to the second is the radius, and a third
        // sets the gap by its distance from the second.
        radius = std::min(Length(Sub(g_Stroke[1], c)), kRingRadiusMax);
        const float gap =
            g_Stroke.size() > 2 ? std::max(Length(Sub(g_Stroke[2], g_Stroke[1])), kRingGapMin) : kRingGapMin;
        // Rounding down widens the real gap a little instead of letting segments crowd. Radius 10,
        // length 2 and gap 2 give 62.8 / 4 = 15.7, so 15 segments.
        const float n = kTwoPi * radius / (axis.length + gap);
        count = std::isfinite(n) && n > 0.0f ? uint32_t(n) : 0u;
    }
    // Three or fewer do not make a ring: one segment goes on the centre instead, as it does while
    // the stroke has a single point.
    if (count <= 3)
    {
        const float yaw = DegreesToRadians(g_PlanAngle);
        g_Planned.push_back({c.x, c.y, GetFootprintHeight(blueprint, c.x, c.y, yaw), yaw});
        return;
    }
    const F32X2 toSecond = Sub(g_Stroke[1], c);
    const float norm = Length(toSecond) + kTiny;
    const float sigma = SignedAngle(axis.d, {toSecond.x / norm, toSecond.y / norm});
    // For an axis along v the quarter turn cancels the axis's own 90 degrees, so segment 0 lies
    // towards the second point: with that point due +u, sigma is -90 degrees and the first angle
    // 0.
    const float first = sigma + kTwoPi * 0.25f;
    const float step = kTwoPi / float(count);
    const bool flip = IsFlipMode(&blueprint);
    for (uint32_t i = 0; i < count; ++i)
    {
        const float theta = first + float(i) * step;
        const float cs = std::cos(theta), sn = std::sin(theta);
        const float u = c.x + radius * cs, v = c.y + radius * sn;
        float yaw = SignedAngle(axis.d, {cs, sn});
        const float h = GetFootprintHeight(blueprint, u, v, yaw);
        if (flip)
        {
            SeedFlipGenerator(i);
            yaw = DrawFlip(yaw);
        }
        g_Planned.push_back({u, v, h, yaw});
    }
}

bool SnapStreamPoint(CEntity* blueprint, F32X2& point)
{
    g_Snap.clear();
    CEntityMap* map = PlanMap();
    auto* local = dynamic_cast<CEntityLocal*>(map);
    // The cast of a null map is null too, so this one test covers both. The snap list is already
    // empty by then, and the point stays untouched on every false answer.
    if (local == nullptr || !(std::isfinite(point.x) && std::isfinite(point.y)))
        return false;
    local->DiscCells(g_Disc, {std::trunc(point.x), std::trunc(point.y)}, kSnapReach);
    for (const S32X2& cell : g_Disc)
        AddCellAnchors(*map, uint32_t(cell.x), uint32_t(cell.y));
    // The segments under the pointer move with it: only the earlier ones are anchors.
    if (blueprint != nullptr && g_Planned.size() > 2)
        for (size_t i = 0; i + 2 < g_Planned.size(); ++i)
            AddAnchor(*map, blueprint, g_Planned[i]);
    const F32X2* nearest = nullptr;
    float best = 1.0f;
    for (const F32X2& p : g_Snap)
    {
        const float distance = Length(Sub(p, point));
        // Equal distances keep the earlier point in the list's order, so the choice is stable. A
        // first candidate at exactly 1 gets in here but is turned down after the loop unless a
        // closer one replaces it.
        if (distance <= best && (nearest == nullptr || distance < best))
        {
            nearest = &p;
            best = distance;
        }
    }
    if (nearest == nullptr || !(best < 1.0f))
        return false;
    point = *nearest;
    return true;
}
