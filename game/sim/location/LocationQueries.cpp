// The walking location's grid questions for the movement behaviours: speeds by size, headings,
// lines of sight over the regions, cells around a target to walk to, where in a cell to stand,
// free cells around a point and the walker in a waiting Goto's way.
#include "game/sim/location/LocationMove.h"

#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kQueryKindGroup = 38;
constexpr uint32_t kQueryDrawnCategory = 6;
/// The ring of a radius up to 0.5: the 3 x 3 square.
constexpr uint32_t kQueryNearRing = 9;
/// 2^-23: keeps a direction finite between two equal points.
constexpr float kQueryTiny = 1.0f / 8388608.0f;
/// The line of sight's step.
constexpr float kQueryLineStep = 0.1f;
/// The largest square side the ring counts grow to (the spiral table would otherwise be asked
/// for billions of entries by a far distance of FLT_MAX).
constexpr float kQueryMaxSide = 4096.0f;

// The upper bound is 2^32, so a value that passes can be cast to uint32_t; a float outside that
// range has no defined cast. NaN fails both comparisons and is refused too.
bool IsQueryCoordinate(float v)
{
    return v >= 0.0f && v < 4294967296.0f;
}

/// round(d)² entries: the inner square of a ring of diameter d.
uint32_t QueryInnerCount(float diameter)
{
    // A diameter of 2.4 rounds to side 2 and gives 4 entries, and a negative one gives 0. The cap
    // comes before the square, so the product stays within 4096² and fits the integer.
    const float side = std::min(std::round(std::max(diameter, 0.0f)), kQueryMaxSide);
    return static_cast<uint32_t>(side * side);
}

/// (round(2r) + 2)² entries, or the 3 x 3 square for a radius up to 0.5.
uint32_t QueryOuterCount(float radius)
{
    // Written as a negation so that a NaN radius takes the near ring as well.
    if (!(radius > 0.5f))
        return kQueryNearRing;
    // Radius 2 gives side 4 + 2 = 6 and 36 entries. FLT_MAX doubles to infinity, which the cap
    // brings back to 4096 before the 2 is added.
    const float side = std::min(std::round(2.0f * radius), kQueryMaxSide) + 2.0f;
    return static_cast<uint32_t>(side * side);
}

/// The cell under a point; false when the point lies off the grid.
bool QueryCellOf(float x, float y, const CLocationMapInfo& info, GridCell& cell)
{
    // The range test must come before the casts below. Note that the cell is written even when the
    // last line then finds it beyond the width or height, so a caller must not use it after false.
    if (!IsQueryCoordinate(x) || !IsQueryCoordinate(y))
        return false;
    cell = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    return cell.x < info.width && cell.y < info.height;
}

/// Whether the handle is one of the members the target's group component lists for it.
bool IsQueryGroupMember(CEntity* target, uint16_t targetId, uint32_t handle)
{
    // The cast of a null component gives null, so a target without an entity, a group or a member
    // list simply has no members.
    const auto* group =
        target != nullptr ? dynamic_cast<const CGroupMembers*>(target->GetComponentOfKind(kQueryKindGroup)) : nullptr;
    const std::vector<uint32_t>* members = group != nullptr ? group->GetMembers(targetId) : nullptr;
    return members != nullptr && std::find(members->begin(), members->end(), handle) != members->end();
}

/// The located target of a handle: its entity, id and location; false when any is missing.
struct QueryTarget
{
    CEntity* entity = nullptr;
    uint16_t id = 0xFFFF;
    CComponentLocation* location = nullptr;
};

bool ResolveQueryTarget(uint32_t handle, QueryTarget& target)
{
    // The fields are filled in whatever the outcome, and the location alone decides success. After
    // false, entity and id may hold values while location is null.
    target.entity = ResolveInstanceEntity(handle);
    target.id = HandleInstanceId(handle);
    target.location = CComponentLocation::Of(target.entity);
    return target.location != nullptr;
}
} // namespace

float HeadingBetween(const F32X2& p, const F32X2& q)
{
    // The differences run from q to p and are negated again below, so the result is the heading
    // from p towards q: (0,0) to (0,1) gives atan2(1, 0), a quarter turn. The order of the
    // arguments matters to callers.
    const float dx = p.x - q.x, dy = p.y - q.y;
    const float length = std::sqrt(dx * dx + dy * dy) + kQueryTiny;
    return std::atan2(-(dy / length), -(dx / length));
}

// ---- Speeds and turning ---------------------------------------------------------------------------

float CComponentLocationMove::GetSizeFactor(uint16_t id)
{
    // Each missing link, be it the owner or its visual, falls back to 1, so callers can multiply
    // and divide by the result without a check of their own.
    CEntity* owner = GetOwnerEntity();
    CComponent3DTx* visual = owner != nullptr ? GetEntityVisualTx(*owner) : nullptr;
    if (visual == nullptr)
        return 1.0f;
    const float k = visual->GetScale(id);
    // A node squashed flat (or a broken matrix) would stop the walker and turn it without limit.
    return k > 0.0f && std::isfinite(k) ? k : 1.0f;
}

F32X4 CComponentLocationMove::GetSpeeds(uint16_t id)
{
    // The first three speeds grow with the size while the fourth shrinks: a factor of 2 turns (1,
    // 2, 3, 4) into (2, 4, 6, 2). The division holds because GetSizeFactor returns only positive
    // finite values.
    const float k = GetSizeFactor(id);
    const F32X4& speeds = GetSpeeds();
    return {speeds.x * k, speeds.y * k, speeds.z * k, speeds.w / k};
}

void CComponentLocationMove::SetAngle(uint16_t id, float angle)
{
    // An id past the table is dropped before the drawn component hears of it, so the record and
    // the drawing take the same angle or neither does.
    if (id >= m_Positions.size())
        return;
    m_Positions[id].angle = angle;
    CEntityBase* owner = GetOwner();
    if (auto* drawn =
            owner != nullptr ? dynamic_cast<CComponent3D*>(owner->GetComponent(kQueryDrawnCategory)) : nullptr)
        drawn->SetAngle(id, angle);
}

// ---- Lines of sight -------------------------------------------------------------------------------

float CComponentLocationMove::ClearDistanceBetween(uint16_t id, const F32X2& a, const F32X2& b)
{
    // The line starts at b and runs towards a. With a = (3, 0) and b = (0, 0) the direction is (1,
    // 0) and the maximum 3.
    const float dx = a.x - b.x, dy = a.y - b.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Two equal points have no direction to divide out, and nothing can stand between them, so the
    // line counts as clear.
    if (!(length > 0.0f))
        return FLT_MAX;
    return ClearDistanceAlong(id, b, {dx / length, dy / length}, length);
}

// Marches along the line in small steps and tests each cell it enters. FLT_MAX means the whole
// stretch is clear; otherwise the result is the distance to the obstacle less the walker's radius,
// so a wall met at 1.2 with radius 0.3 gives 0.9. It turns negative when the obstacle is nearer
// than the radius. The direction must have length 1, as it is not normalised here. The cell the
// line starts in is not tested.
float CComponentLocationMove::ClearDistanceAlong(uint16_t id, const F32X2& start, const F32X2& direction, float maximum)
{
    CLocationMapInfo info;
    if (!(maximum > 0.0f) || !GetLocationMapInfo(GetMap(), info))
        return FLT_MAX;
    GridCell previous{};
    bool onGrid = QueryCellOf(start.x, start.y, info, previous);
    // A value no grid cell equals, so the first cell entered is tested. It also replaces what
    // QueryCellOf may have written for a point beyond the grid.
    if (!onGrid)
        previous = {0xFFFFFFFFu, 0xFFFFFFFFu};
    const float radius = GetRadius(id);
    // The line leaves the grid after at most its diagonal; stepping further would only count.
    const float reach = std::min(maximum, info.size * 1.5f + 2.0f);
    for (uint32_t step = 1;; ++step)
    {
        // Multiplying the step number keeps rounding errors from adding up, and the clamp makes
        // the last sample fall exactly on the end of the line.
        const float g = std::min(static_cast<float>(step) * kQueryLineStep, reach);
        GridCell cell{};
        if (!QueryCellOf(start.x + g * direction.x, start.y + g * direction.y, info, cell))
            return g - radius;
        // Ten steps or so fall into one cell, so the blocked test runs only when the cell changes.
        if (!(cell == previous))
        {
            if (IsCellBlocked(id, cell.x, cell.y))
                return g - radius;
            // Squeezing diagonally between two blocked cells is as good as a wall.
            if (onGrid)
            {
                // Signed 64-bit differences, since unsigned ones would wrap when the line runs
                // towards lower cells. Going from (4, 4) to (5, 5) looks at (5, 4) and (4, 5); the
                // line is stopped only if both are blocked.
                const int64_t dc = int64_t(cell.x) - int64_t(previous.x), dr = int64_t(cell.y) - int64_t(previous.y);
                if (dc != 0 && (dc == dr || dc == -dr) && IsCellBlocked(id, cell.x, previous.y) &&
                    IsCellBlocked(id, previous.x, cell.y))
                    return g - radius;
            }
            previous = cell;
            onGrid = true;
        }
        // When the grid limit cut the line short, its end counts as an obstacle; only a line
        // walked to the full maximum is clear.
        if (g >= reach)
            return reach < maximum ? g - radius : FLT_MAX;
    }
}

// ---- Cells around a target ------------------------------------------------------------------------

namespace
{
/// The spiral entries from inner up to outer around a target's snapped centre, which both cell
/// picks search.
struct QueryRing
{
    QueryTarget goal;
    CLocationMapInfo info{};
    float x = 0.0f;
    float y = 0.0f;
    // Indexes into the spiral table: inner is the first entry searched and outer is one past the
    // last.
    uint32_t inner = 0;
    uint32_t outer = 0;
    const F32X2* offsets = nullptr;
};

/// How a pick's set-up ends: nothing to pick, the target's own cell (a target without a radius,
/// already written to the cell), or a ring to search.
enum class QueryRingStart
{
    None,
    OwnCell,
    Ring
};

// Sets up the search shared by the random and the nearest pick. On None the cell is untouched; on
// OwnCell it is already the answer; on Ring, outer is greater than inner and offsets points at the
// table.
QueryRingStart StartQueryRing(CComponentLocationMove& self, uint16_t id, uint32_t target, float margin,
                              QueryRing& ring, GridCell& cell)
{
    if (!ResolveQueryTarget(target, ring.goal) || !GetLocationMapInfo(self.GetMap(), ring.info))
        return QueryRingStart::None;
    const PlacementRecord& place = ring.goal.location->GetPosition(ring.goal.id);
    const float r = ring.goal.location->GetRadius(ring.goal.id);
    // Without a radius there is no ring: the margin plays no part and the target's own cell must
    // be reachable, or the pick fails.
    if (r == 0.0f)
    {
        GridCell own{};
        if (!QueryCellOf(place.x, place.y, ring.info, own) || !self.IsCellReachable(id, own.x, own.y))
            return QueryRingStart::None;
        cell = own;
        return QueryRingStart::OwnCell;
    }
    ring.x = place.x;
    ring.y = place.y;
    // Works on the ring's copies, so the target's own record keeps its exact position.
    ring.goal.location->SnapToGrid(ring.x, ring.y, 0.0f);
    // The ring is one cell wide or a little more. Radius 1 with margin 0 gives an outer radius of
    // 1 and an inner one of 0, so entries 1 to 15 are searched. With margin 1 both radii are 2,
    // which gives entries 16 to 35. Inner never falls below 1, so entry 0 is not tried.
    const float outerRadius = std::max(margin, 0.0f) + r;
    const float innerRadius = margin >= 1.0f ? outerRadius : outerRadius - 1.0f;
    ring.inner = innerRadius > 0.5f ? QueryInnerCount(2.0f * innerRadius) : 1;
    ring.outer = QueryOuterCount(outerRadius);
    // An empty ring finds nothing either way; the spiral table need not grow for it.
    if (ring.outer <= ring.inner)
        return QueryRingStart::None;
    // The table is capped: a wider ring walks what it holds.
    ring.outer = EnsureSpiralOffsets(ring.outer);
    // Tested again because the cap may have brought outer down to inner or below, and the picks
    // subtract the two as unsigned numbers.
    if (ring.outer <= ring.inner)
        return QueryRingStart::None;
    // Fetched only after the table has grown, so a growth that moves its storage cannot leave a
    // stale pointer here.
    ring.offsets = GetSpiralOffsets();
    return QueryRingStart::Ring;
}
} // namespace

// Goes once round the ring from a random entry and keeps the reachable cell with the least against
// it. Occupied cells stay eligible, so a crowded target still gets a cell as long as one is
// reachable.
bool CComponentLocationMove::PickCellAroundRandom(uint16_t id, uint32_t target, float margin, GridCell& cell)
{
    QueryRing ring;
    const QueryRingStart begun = StartQueryRing(*this, id, target, margin, ring, cell);
    if (begun != QueryRingStart::Ring)
        return begun == QueryRingStart::OwnCell;
    // The ring holds at least one entry here, so the subtraction cannot wrap. The clamp below
    // keeps the start inside the ring even if rounding pushes the product up to the entry count.
    const float span = static_cast<float>(ring.outer - ring.inner - 1) + 0.9999f;
    const uint32_t start =
        ring.inner + std::min(static_cast<uint32_t>(0.5f * DrawGameRandom() * span), ring.outer - ring.inner - 1);
    const uint32_t own = GetInstanceHandle(id);
    bool found = false;
    float best = -FLT_MAX;
    // n counts the entries while at wraps from the last one back to inner, so each entry is
    // visited once wherever the walk starts.
    for (uint32_t n = 0, at = start; n < ring.outer - ring.inner; ++n, at = at + 1 < ring.outer ? at + 1 : ring.inner)
    {
        GridCell candidate{};
        if (!QueryCellOf(ring.x + ring.offsets[at].x, ring.y + ring.offsets[at].y, ring.info, candidate))
            continue;
        float penalty = 0.0f;
        // No occupancy entry costs nothing, and neither does the walker's own mark, so it may pick
        // the cell it stands in.
        const uint32_t* walker = GetOccupancyEntry(kOccupancyWalkers, candidate.x, candidate.y);
        if (walker != nullptr && *walker != kFreeCell && *walker != own)
            penalty -= 100.0f;
        const uint32_t* spot = GetOccupancyEntry(kOccupancySpots, candidate.x, candidate.y);
        // A spot held by a member of the target's group costs half as much as a stranger's. Either
        // outweighs a walker's 100, and a walker on a stranger's spot makes 500, the worst case.
        if (spot != nullptr && *spot != kFreeCell)
            penalty -= IsQueryGroupMember(ring.goal.entity, ring.goal.id, *spot) ? 200.0f : 400.0f;
        // The strict comparison keeps the first of equal cells, which is what lets the random
        // start decide. Reachability is asked last, only for a cell that would win.
        if (!(penalty > best) || !IsCellReachable(id, candidate.x, candidate.y))
            continue;
        cell = candidate;
        best = penalty;
        found = true;
        // Nothing can beat zero, so the first free reachable cell ends the walk.
        if (penalty == 0.0f)
            break;
    }
    return found;
}

// Scans the whole ring for the reachable cell with the lowest score, which is the squared distance
// from the walker, raised to a power for occupied cells.
bool CComponentLocationMove::PickCellAroundNearest(uint16_t id, uint32_t target, float margin, GridCell& cell)
{
    QueryRing ring;
    const QueryRingStart begun = StartQueryRing(*this, id, target, margin, ring, cell);
    if (begun != QueryRingStart::Ring)
        return begun == QueryRingStart::OwnCell;
    const PlacementRecord self = GetPosition(id);
    const uint32_t own = GetInstanceHandle(id);
    bool found = false;
    float best = 0.0f;
    for (uint32_t at = ring.inner; at < ring.outer; ++at)
    {
        const float px = ring.x + ring.offsets[at].x, py = ring.y + ring.offsets[at].y;
        GridCell candidate{};
        if (!QueryCellOf(px, py, ring.info, candidate))
            continue;
        const float dx = px - self.x, dy = py - self.y;
        float score = dx * dx + dy * dy;
        // For a squared distance of 4, a group member's spot scores 64 and a stranger's 256.
        // Another walker squares whatever stands so far, so 4 becomes 16, which still beats a free
        // cell at 25.
        const uint32_t* spot = GetOccupancyEntry(kOccupancySpots, candidate.x, candidate.y);
        if (spot != nullptr && *spot != kFreeCell)
            score = IsQueryGroupMember(ring.goal.entity, ring.goal.id, *spot) ? score * score * score
                                                                              : score * score * score * score;
        const uint32_t* walker = GetOccupancyEntry(kOccupancyWalkers, candidate.x, candidate.y);
        if (walker != nullptr && *walker != kFreeCell && *walker != own)
            score *= score;
        // Until something is found, best holds no real score, hence the flag. Equal scores keep
        // the earlier entry of the spiral.
        if ((found && !(score < best)) || !IsCellReachable(id, candidate.x, candidate.y))
            continue;
        cell = candidate;
        best = score;
        found = true;
    }
    return found;
}

void CComponentLocationMove::PlaceInCellTowards(uint16_t id, PlacementRecord& out, const PlacementRecord& target,
                                                const GridCell& cell, bool face, float reach)
{
    // With the target in this very cell its whole record is taken over, angle and height included,
    // and face has no effect. The range tests guard the casts.
    if (IsQueryCoordinate(target.x) && IsQueryCoordinate(target.y) && static_cast<uint32_t>(target.x) == cell.x &&
        static_cast<uint32_t>(target.y) == cell.y)
    {
        out = target;
        return;
    }
    const float col = static_cast<float>(cell.x), row = static_cast<float>(cell.y);
    const float cx = col + 0.5f, cy = row + 0.5f;
    const float dx = target.x - cx, dy = target.y - cy;
    const float length = std::sqrt(dx * dx + dy * dy);
    const float ux = dx / (length + kQueryTiny), uy = dy / (length + kQueryTiny);
    const float advance = length - reach - GetRadius(id);
    // Tried from the largest down, so the spot stays as near the wanted distance as the cell
    // allows. An advance of 0.6 along x lands at 1.1, then 1.04, then 0.98 of the cell, and the
    // third try fits.
    static constexpr float kFractions[] = {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.25f};
    bool placed = false;
    float x = 0.0f, y = 0.0f;
    for (float f : kFractions)
    {
        x = cx + f * advance * ux;
        y = cy + f * advance * uy;
        // The upper edges are excluded because a point on them already belongs to the next cell.
        if (x >= col && x < col + 1.0f && y >= row && y < row + 1.0f)
        {
            placed = true;
            break;
        }
    }
    if (!placed)
    {
        // Each axis is clamped on its own, and 0.99 keeps the point short of the next cell. An
        // advance of 3 along x, too far even at a quarter, ends at 0.99.
        x = col + std::min(std::max(0.5f + advance * ux, 0.0f), 0.99f);
        y = row + std::min(std::max(0.5f + advance * uy, 0.0f), 0.99f);
    }
    CEntityMap* map = GetMap();
    out.x = x;
    out.y = y;
    out.height = map != nullptr ? SampleMapHeight(*map, x, y) : 0.0f;
    // The heading runs from the target to the chosen spot. Without face the angle is FLT_MAX in
    // place of a heading.
    out.angle = face ? HeadingBetween({target.x, target.y}, {x, y}) : FLT_MAX;
}

namespace
{
/// Places the walker in a picked cell towards the target it was picked around (the pick resolved
/// the target already).
void PlaceTowardsQueryTarget(CComponentLocationMove& self, uint16_t id, PlacementRecord& out, uint32_t target,
                             const GridCell& cell, float margin, bool face)
{
    QueryTarget goal;
    // The result is not checked and the location is used at once, so call this only straight after
    // a successful pick for the same target.
    ResolveQueryTarget(target, goal);
    self.PlaceInCellTowards(id, out, goal.location->GetPosition(goal.id), cell, face,
                            goal.location->GetRadius(goal.id) + margin);
}
} // namespace

bool CComponentLocationMove::ApproachTargetRandom(uint16_t id, PlacementRecord& out, uint32_t target, float margin,
                                                  bool face)
{
    // The placement record is written only after a cell was found, so on false the caller's record
    // is unchanged.
    GridCell cell{};
    if (!PickCellAroundRandom(id, target, margin, cell))
        return false;
    PlaceTowardsQueryTarget(*this, id, out, target, cell, margin, face);
    return true;
}

bool CComponentLocationMove::ApproachTargetNearest(uint16_t id, PlacementRecord& out, uint32_t target, float margin,
                                                   bool face)
{
    // Same contract as the random approach: out stays untouched when the ring offers no reachable
    // cell.
    GridCell cell{};
    if (!PickCellAroundNearest(id, target, margin, cell))
        return false;
    PlaceTowardsQueryTarget(*this, id, out, target, cell, margin, face);
    return true;
}

// Takes the first reachable cell in spiral order and ignores who occupies it, unlike the two
// picks. Points beyond the map are pulled to its border instead of being skipped.
bool CComponentLocationMove::FindReachableCellAround(uint16_t id, uint32_t target, GridCell& cell)
{
    QueryTarget goal;
    CLocationMapInfo info;
    // An empty map is refused here because width - 1 and height - 1 below would wrap.
    if (!ResolveQueryTarget(target, goal) || !GetLocationMapInfo(GetMap(), info) || info.width == 0 || info.height == 0)
        return false;
    const PlacementRecord& place = goal.location->GetPosition(goal.id);
    const float r = goal.location->GetRadius(goal.id);
    if (r == 0.0f)
    {
        GridCell own{};
        if (!QueryCellOf(place.x, place.y, info, own) || !IsCellReachable(id, own.x, own.y))
            return false;
        cell = own;
        return true;
    }
    float x = place.x, y = place.y;
    goal.location->SnapToGrid(x, y, 0.0f);
    // Radius 2 gives inner 2² = 4 and outer 6² = 36, so entries 4 to 35 are tried.
    const uint32_t inner = r > 1.5f ? QueryInnerCount(2.0f * r - 2.0f) : 1;
    const uint32_t outer = EnsureSpiralOffsets(QueryOuterCount(r));
    const F32X2* offsets = GetSpiralOffsets();
    const float lastCol = static_cast<float>(info.width - 1), lastRow = static_cast<float>(info.height - 1);
    for (uint32_t at = inner; at < outer; ++at)
    {
        const float px = x + offsets[at].x, py = y + offsets[at].y;
        // NaN would pass through the clamps into the casts. It comes from the centre, so the
        // remaining entries would fare no better.
        if (std::isnan(px) || std::isnan(py))
            return false;
        // A point at -1.5 becomes column 0, so several entries may name the same border cell.
        const GridCell candidate{static_cast<uint32_t>(std::min(std::max(px, 0.0f), lastCol)),
                                 static_cast<uint32_t>(std::min(std::max(py, 0.0f), lastRow))};
        if (IsCellReachable(id, candidate.x, candidate.y))
        {
            cell = candidate;
            return true;
        }
    }
    return false;
}

// ---- Free cells around a point --------------------------------------------------------------------

bool CComponentLocationMove::IsCellFreeFor(uint16_t id, uint32_t col, uint32_t row)
{
    // Stricter than the picks: a cell without occupancy entries is not free. The walker's own mark
    // is allowed, but a taken spot rules the cell out whoever holds it.
    const uint32_t* walker = GetOccupancyEntry(kOccupancyWalkers, col, row);
    const uint32_t* spot = GetOccupancyEntry(kOccupancySpots, col, row);
    return walker != nullptr && (*walker == kFreeCell || *walker == GetInstanceHandle(id)) && spot != nullptr &&
           *spot == kFreeCell;
}

// Searches around the given centre but ranks by distance to the walker itself, so the winner is
// the free cell it gets to soonest in a straight line.
bool CComponentLocationMove::FindFreeCellNearestToSelf(uint16_t id, GridCell& cell, const F32X2& centre,
                                                       float innerRadius, float farDistance)
{
    CLocationMapInfo info;
    if (!GetLocationMapInfo(GetMap(), info))
        return false;
    const uint32_t inner = std::max<uint32_t>(QueryInnerCount(2.0f * innerRadius), 1);
    const uint32_t outer = EnsureSpiralOffsets(QueryOuterCount(farDistance));
    const F32X2* offsets = GetSpiralOffsets();
    const PlacementRecord self = GetPosition(id);
    bool found = false;
    float best = 0.0f;
    for (uint32_t at = inner; at < outer; ++at)
    {
        const F32X2& offset = offsets[at];
        // The table is searched as a square; this cuts its corners to a circle of farDistance.
        if (std::sqrt(offset.x * offset.x + offset.y * offset.y) > farDistance)
            continue;
        const float px = centre.x + offset.x, py = centre.y + offset.y;
        GridCell candidate{};
        if (!QueryCellOf(px, py, info, candidate) || !IsCellFreeFor(id, candidate.x, candidate.y))
            continue;
        const float dx = px - self.x, dy = py - self.y;
        const float distance = dx * dx + dy * dy;
        // Reachability comes after the cheap distance test, so it is asked only for cells that
        // would become the new best.
        if ((found && !(distance < best)) || !IsCellReachable(id, candidate.x, candidate.y))
            continue;
        cell = candidate;
        best = distance;
        found = true;
    }
    return found;
}

// Returns the first free and reachable cell met from a random start, without ranking the others.
bool CComponentLocationMove::FindFreeCellRandom(uint16_t id, GridCell& cell, const F32X2& centre, float innerRadius,
                                                float farDistance)
{
    CLocationMapInfo info;
    if (!GetLocationMapInfo(GetMap(), info))
        return false;
    const uint32_t inner = std::max<uint32_t>(QueryInnerCount(2.0f * innerRadius), 1);
    // Tested before the table is grown and again after its cap, since outer - inner - 1 would wrap
    // for an empty ring.
    if (QueryOuterCount(farDistance) <= inner)
        return false;
    const uint32_t outer = EnsureSpiralOffsets(QueryOuterCount(farDistance));
    if (outer <= inner)
        return false;
    const F32X2* offsets = GetSpiralOffsets();
    const float span = static_cast<float>(outer - inner - 1) + 0.9999f;
    // With inner 9 and outer 36 there are 27 entries; a draw of 0.5 gives 13 and starts at entry
    // 22.
    const uint32_t start = inner + std::min(static_cast<uint32_t>(DrawGameRandom() * span), outer - inner - 1);
    for (uint32_t n = 0, at = start; n < outer - inner; ++n, at = at + 1 < outer ? at + 1 : inner)
    {
        const F32X2& offset = offsets[at];
        if (std::sqrt(offset.x * offset.x + offset.y * offset.y) > farDistance)
            continue;
        GridCell candidate{};
        if (QueryCellOf(centre.x + offset.x, centre.y + offset.y, info, candidate) &&
            IsCellFreeFor(id, candidate.x, candidate.y) && IsCellReachable(id, candidate.x, candidate.y))
        {
            cell = candidate;
            return true;
        }
    }
    return false;
}

// One step of a search the caller runs: it keeps bestDistance, a squared distance, between calls
// and offers cells one by one. Both outputs change only when the cell wins.
bool CComponentLocationMove::TryNearestDryCell(uint16_t id, GridCell& cell, float& bestDistance, uint32_t col,
                                               uint32_t row)
{
    CEntityMap* map = GetMap();
    CLocationMapInfo info;
    if (map == nullptr || !GetLocationMapInfo(map, info) || col >= info.width || row >= info.height)
        return false;
    // Dry means the water surface is no higher than the ground. The negation makes a NaN height
    // count as wet.
    if (!(GetMapCellWaterHeight(*map, col, row) - GetMapCellHeight(*map, col, row) <= 0.0f))
        return false;
    const PlacementRecord& self = GetPosition(id);
    const float dx = static_cast<float>(col) + 0.5f - self.x, dy = static_cast<float>(row) + 0.5f - self.y;
    const float distance = dx * dx + dy * dy;
    if (!(distance < bestDistance) || !IsCellReachable(id, col, row))
        return false;
    cell = {col, row};
    bestDistance = distance;
    return true;
}

// ---- A waiting Goto's obstacle --------------------------------------------------------------------

uint32_t CComponentLocationMove::GetGotoBlocker(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    auto* actor =
        owner != nullptr ? dynamic_cast<CComponentActor*>(owner->GetComponentOfKind(kComponentKindActor)) : nullptr;
    if (actor == nullptr)
        return kNoInstanceHandle;
    // The first waiting Goto on the stack decides; entries that are other behaviours or not
    // waiting are passed over.
    for (uint32_t handle : actor->GetStack(id))
    {
        auto* walk = dynamic_cast<CEntityBehaviorGoto*>(ResolveInstanceEntity(handle));
        const uint16_t walkId = HandleInstanceId(handle);
        if (walk == nullptr || !walk->IsWaiting(walkId))
            continue;
        const PlacementRecord goal = walk->GetGoal(walkId);
        // A goal that cannot be cast to a cell ends the search instead of moving on to a later
        // Goto.
        if (!IsQueryCoordinate(goal.x) || !IsQueryCoordinate(goal.y))
            return kNoInstanceHandle;
        const uint32_t* walker =
            GetOccupancyEntry(kOccupancyWalkers, static_cast<uint32_t>(goal.x), static_cast<uint32_t>(goal.y));
        // The walker's own mark is not an obstacle. Otherwise the entry is returned as it stands,
        // so a cell nobody walks in yields kFreeCell.
        return walker != nullptr && *walker != GetInstanceHandle(id) ? *walker : kNoInstanceHandle;
    }
    return kNoInstanceHandle;
}
