// The estimates and step costs of the human, region and animal finders, and each kind's search
// with them called directly.
#include "game/entity/EntityTypeTable.h"
#include "game/sim/location/NavigationAnimal.h"
#include "game/sim/location/PathFinderSearch.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

bool CPathFinderHuman::IsPile(uint32_t handle) const
{
    const CNavigationSnapshot* snapshot = GetGrid().heights;
    if (handle == kFreeCell || snapshot == nullptr)
        return false;
    const uint16_t type = HandleTypeId(handle);
    // A type id beyond the snapshot's table, such as one added after it was taken, counts as no
    // pile.
    return type < snapshot->pileTypes.size() && snapshot->pileTypes[type] != 0;
}

// Off the grid there is no cell to read, so only the distance part of HeuristicAt is used. A goal
// 3 and 4 units away is at distance 5: 0.9 * 5 + 0.1 * 25 = 7.
float CPathFinderHuman::Heuristic(const CPathPoint& goal, float x, float y)
{
    const int32_t cell = CellAt(x, y);
    if (cell < 0)
    {
        const float dx = goal.x - x;
        const float dy = goal.y - y;
        const float squared = dx * dx + dy * dy;
        return 0.9f * std::sqrt(squared) + 0.100000024f * squared;
    }
    return HeuristicAt(goal, x, y, cell);
}

inline float CPathFinderHuman::HeuristicAt(const CPathPoint& goal, float x, float y, int32_t cell) const
{
    const float dx = goal.x - x;
    const float dy = goal.y - y;
    const float squared = dx * dx + dy * dy;
    const float estimate = 0.9f * std::sqrt(squared) + 0.100000024f * squared;
    const float tread = Tread(cell);
    // Lower tread shrinks the estimate in proportion, down to a tenth: 0.5 halves it, and 0.05 is
    // raised to 0.1, so it never reaches zero.
    float d = tread >= 0.99f ? 1.0f : std::max(tread, 0.1f);
    const float water = WaterDepth(cell);
    // At a depth of -1 the factor is exactly 1, so the estimate rises without a jump as water
    // nears the surface. Depth 0 gives 1.25 and depth 1 gives 1.5.
    if (water > -1.0f)
        d *= 0.25f * water + 1.25f;
    if (Occupant(kOccupancyAreas, cell) != kFreeCell)
        d *= 2.0f;
    return estimate * d;
}

float CPathFinderHuman::StepCost(float x, float y, const PathNode&, float base)
{
    const int32_t cell = CellAt(x, y);
    return cell < 0 ? base : StepCostAt(cell, base);
}

// The first match wins and the factors don't multiply, so the checks must stay ordered from
// dearest to cheapest. A cell with both an area and a walker costs 26 times the base, not 156.
// Tread counts only when none of the four applies.
inline float CPathFinderHuman::StepCostAt(int32_t cell, float base) const
{
    if (Occupant(kOccupancyAreas, cell) != kFreeCell)
        return 26.0f * base;
    if (IsPile(Occupant(kOccupancyObjects, cell)))
        return 21.0f * base;
    if (Occupant(kOccupancySpots, cell) != kFreeCell)
        return 11.0f * base;
    if (Occupant(kOccupancyWalkers, cell) != kFreeCell)
        return 6.0f * base;
    // Well-trodden ground is up to ten times cheaper than fresh cover.
    const float tread = Tread(cell);
    // Tread 0.9 costs 0.65 of the base, and 0.35 or less costs the minimum of 0.1. Full tread
    // skips the subtraction and pays the whole base.
    return tread >= 1.0f ? base : std::max(tread - 0.25f, 0.1f) * base;
}

uint32_t CPathFinderHuman::Search(std::vector<CPathPoint>& out, const CPathPoint& goal, const CPathPoint&,
                                  uint32_t budget)
{
    // The inline HeuristicAt and StepCostAt are defined only in this file, so a search that calls
    // them directly has to be compiled here.
    return SearchWith(*this, out, goal, budget);
}

float CPathFinderRegion::Heuristic(const CPathPoint& goal, float x, float y)
{
    const int32_t cell = CellAt(x, y);
    if (cell < 0)
    {
        const float dx = goal.x - x;
        const float dy = goal.y - y;
        return std::sqrt(dx * dx + dy * dy);
    }
    return HeuristicAt(goal, x, y, cell);
}

inline float CPathFinderRegion::HeuristicAt(const CPathPoint& goal, float x, float y, int32_t cell) const
{
    const float dx = goal.x - x;
    const float dy = goal.y - y;
    const float distance = std::sqrt(dx * dx + dy * dy);
    const float water = WaterDepth(cell);
    // Unlike the human estimate, this one jumps at the water line, from 1 to about 1.25, and then
    // grows with depth: 2 gives 1.75.
    const float factor = water > -0.001f ? 0.25f * water + 1.25f : 1.0f;
    const float height = CellHeight(cell);
    // Height counts squared, so the same distance is estimated four times as long at height 2 as
    // at height 1.
    return distance * factor * height * height;
}

float CPathFinderRegion::StepCost(float, float, const PathNode&, float base)
{
    // Steps cost the same on any ground; water and height steer this finder through the estimate
    // alone.
    return base;
}

uint32_t CPathFinderRegion::Search(std::vector<CPathPoint>& out, const CPathPoint& goal, const CPathPoint&,
                                   uint32_t budget)
{
    return SearchWith(*this, out, goal, budget);
}

// ---- Animals ------------------------------------------------------------------------------------

void CPathFinderAnimal::Reset(CNavigation& navigation, const CPathPoint& goal, float startX, float startY)
{
    CPathFinder::Reset(navigation, goal, startX, startY);
    auto* animal = dynamic_cast<CEntityNavigationAnimal*>(&navigation);
    // Held for the whole search, so the grid stays alive and unchanged while newer ones are
    // published. With another kind of navigation it is null, and ThreatAt then answers 0 for every
    // cell.
    m_Threat = animal != nullptr ? animal->GetThreatGrid() : nullptr;
}

bool CPathFinderAnimal::IsPile(uint32_t handle) const
{
    const CNavigationSnapshot* snapshot = GetGrid().heights;
    if (handle == kFreeCell || snapshot == nullptr)
        return false;
    const uint16_t type = HandleTypeId(handle);
    return type < snapshot->pileTypes.size() && snapshot->pileTypes[type] != 0;
}

uint32_t CPathFinderAnimal::ThreatAt(int32_t cell) const
{
    const uint32_t width = GetGrid().width;
    if (m_Threat == nullptr || cell < 0 || width == 0)
        return 0;
    // Splits the row-by-row cell index back into column and row: at width 256, cell 1000 is column
    // 232 of row 3.
    return ThreatGridAt(*m_Threat, int32_t(uint32_t(cell) % width), int32_t(uint32_t(cell) / width));
}

float CPathFinderAnimal::Heuristic(const CPathPoint& goal, float x, float y)
{
    const int32_t cell = CellAt(x, y);
    if (cell < 0)
    {
        const float dx = goal.x - x;
        const float dy = goal.y - y;
        // The squared distance, without a root, matches the scale of the on-grid estimate: 3 and 4
        // units away give 25.
        return dx * dx + dy * dy;
    }
    return HeuristicAt(goal, x, y, cell);
}

inline float CPathFinderAnimal::HeuristicAt(const CPathPoint& goal, float x, float y, int32_t cell) const
{
    // Cells people are near are estimated by the crowd alone, so that the search opens them late
    // without shutting them.
    const uint32_t threat = ThreatAt(cell);
    if (threat > 0)
        return float(threat) + 1.0f;
    const float depth = WaterDepth(cell);
    // Dry cells keep a factor of 1, and water raises it steadily from there; a depth of 5 doubles
    // the estimate.
    const float factor = depth > 0.0f ? 1.0f + 0.2f * depth : 1.0f;
    const float dx = goal.x - x;
    const float dy = goal.y - y;
    return factor * (dx * dx + dy * dy);
}

float CPathFinderAnimal::StepCost(float x, float y, const PathNode&, float base)
{
    const int32_t cell = CellAt(x, y);
    return cell < 0 ? base : StepCostAt(cell, base);
}

// As with humans, the first match decides and the dearest comes first, so a pile with a walker on
// it costs 16 times the base. Areas, tread and threat play no part in the step cost; threat acts
// only in the estimate.
inline float CPathFinderAnimal::StepCostAt(int32_t cell, float base) const
{
    if (IsPile(Occupant(kOccupancyObjects, cell)))
        return 16.0f * base;
    if (Occupant(kOccupancySpots, cell) != kFreeCell)
        return 11.0f * base;
    if (Occupant(kOccupancyWalkers, cell) == kFreeCell)
        return base;
    return 6.0f * base;
}

uint32_t CPathFinderAnimal::Search(std::vector<CPathPoint>& out, const CPathPoint& goal, const CPathPoint&,
                                   uint32_t budget)
{
    return SearchWith(*this, out, goal, budget);
}
