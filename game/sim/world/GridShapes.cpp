/*
 * Turns lines, polygons and discs in map coordinates into lists of whole cells, and averages the
 * height over such a list. The shapes first refuse coordinates that are not finite or lie too far
 * out, which also keeps the later casts to int32_t in range, and then give just the cells within
 * the map bounds. The polygon and disc fillers empty the list first, so a refused shape leaves it
 * empty, while the line filler appends to what the list already holds. A cell counts as the point
 * at its whole coordinates: a polygon or disc takes it when that point lies inside.
 */
#include "game/sim/world/GridShapes.h"

#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
/// Coordinates beyond this are no cells of any map; shapes reaching them are refused rather than
/// walked cell by cell (a broken tool position would otherwise take seconds).
constexpr float kShapeCoordinateLimit = 1048576.0f;

bool IsUsableCoordinate(float v)
{
    return std::isfinite(v) && std::fabs(v) <= kShapeCoordinateLimit;
}

bool IsInside(const CMapBounds& bounds, int32_t x, int32_t y)
{
    return x >= bounds.minColumn && x <= bounds.maxColumn && y >= bounds.minRow && y <= bounds.maxRow;
}

/// Even-odd rule over the edges from each vertex to the one before it; a vertex itself is inside.
bool IsInPolygon(const std::vector<F32X2>& vertices, float px, float py)
{
    bool inside = false;
    const size_t n = vertices.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++)
    {
        const F32X2& a = vertices[i];
        const F32X2& b = vertices[j];
        if (a.x == px && a.y == py)
            return true;
        // The one-sided test on y skips level edges, so the division by b.y - a.y never meets
        // zero.
        if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}
} // namespace

void CEntityLocal::LineCells(std::vector<S32X2>& cells, const F32X2& to, const F32X2& from)
{
    if (!IsUsableCoordinate(to.x) || !IsUsableCoordinate(to.y) || !IsUsableCoordinate(from.x) ||
        !IsUsableCoordinate(from.y))
        return;
    const CMapBounds& bounds = GetMapBounds();
    // The casts cut towards zero: 2.9 starts in cell 2 and -0.5 in cell 0.
    int32_t x = static_cast<int32_t>(from.x), y = static_cast<int32_t>(from.y);
    const int32_t endX = static_cast<int32_t>(to.x), endY = static_cast<int32_t>(to.y);
    const int32_t dx = std::abs(endX - x), dy = -std::abs(endY - y);
    const int32_t stepX = x < endX ? 1 : -1, stepY = y < endY ? 1 : -1;
    int32_t error = dx + dy;
    for (;;)
    {
        // Cells off the map are still walked, so a line that starts outside enters the map at the
        // right cell.
        if (IsInside(bounds, x, y))
            cells.push_back(S32X2{x, y});
        if (x == endX && y == endY)
            break;
        // The error decides whether x, y or both advance. From (0,0) to (3,1) it starts at 2 and
        // the walk gives (0,0), (1,0), (2,1), (3,1).
        const int32_t doubled = 2 * error;
        if (doubled >= dy)
        {
            error += dy;
            x += stepX;
        }
        if (doubled <= dx)
        {
            error += dx;
            y += stepY;
        }
    }
}

void CEntityLocal::PolygonCells(std::vector<S32X2>& cells, const std::vector<F32X2>& vertices)
{
    cells.clear();
    if (vertices.empty())
        return;
    float minX = vertices[0].x, maxX = minX, minY = vertices[0].y, maxY = minY;
    for (const F32X2& v : vertices)
    {
        if (!IsUsableCoordinate(v.x) || !IsUsableCoordinate(v.y))
            return;
        minX = std::min(minX, v.x);
        maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y);
        maxY = std::max(maxY, v.y);
    }
    // Only the part of the box on the map can give cells.
    const CMapBounds& bounds = GetMapBounds();
    // A box from 1.2 to 3.9 gives columns 2 and 3; rounding inwards drops points that cannot lie
    // in the polygon.
    const int32_t firstX = std::max(static_cast<int32_t>(std::ceil(minX)), bounds.minColumn);
    const int32_t lastX = std::min(static_cast<int32_t>(std::floor(maxX)), bounds.maxColumn);
    const int32_t firstY = std::max(static_cast<int32_t>(std::ceil(minY)), bounds.minRow);
    const int32_t lastY = std::min(static_cast<int32_t>(std::floor(maxY)), bounds.maxRow);
    for (int32_t x = firstX; x <= lastX; ++x)
        for (int32_t y = firstY; y <= lastY; ++y)
            if (IsInPolygon(vertices, static_cast<float>(x), static_cast<float>(y)))
                cells.push_back(S32X2{x, y});
}

void CEntityLocal::DiscCells(std::vector<S32X2>& cells, const F32X2& centre, float radius)
{
    cells.clear();
    if (!IsUsableCoordinate(centre.x) || !IsUsableCoordinate(centre.y) || !(radius >= 0.0f) ||
        !IsUsableCoordinate(radius))
        return;
    // With centre (10,10) and radius 1.5 the reach is 2, so x and y run from 8 to 11; the limit
    // 2.25 then keeps the nine cells from 9 to 11.
    const float reach = std::trunc(radius) + 1.0f;
    const CMapBounds& bounds = GetMapBounds();
    // x in [centre - reach, centre + reach), the whole cells of it, cut to the map.
    const int32_t firstX = std::max(static_cast<int32_t>(std::ceil(centre.x - reach)), bounds.minColumn);
    const int32_t endX = std::min(static_cast<int32_t>(std::ceil(centre.x + reach)), bounds.maxColumn + 1);
    const int32_t firstY = std::max(static_cast<int32_t>(std::ceil(centre.y - reach)), bounds.minRow);
    const int32_t endY = std::min(static_cast<int32_t>(std::ceil(centre.y + reach)), bounds.maxRow + 1);
    const float limit = radius * radius;
    // Walked x outer, y inner, so the list comes out sorted by (x, y) and each cell once.
    for (int32_t x = firstX; x < endX; ++x)
        for (int32_t y = firstY; y < endY; ++y)
        {
            const float ox = static_cast<float>(x) - centre.x, oy = static_cast<float>(y) - centre.y;
            if (ox * ox + oy * oy <= limit)
                cells.push_back(S32X2{x, y});
        }
}

float CEntityLocal::MeanCellHeight(const std::vector<S32X2>& cells)
{
    if (cells.empty())
        return 0.0f;
    double sum = 0.0;
    for (const S32X2& cell : cells)
        sum += GetCellHeight(cell.x, cell.y);
    return static_cast<float>(sum / static_cast<double>(cells.size()));
}

void InsertCellSecond(std::vector<S32X2>& cells, const S32X2& cell)
{
    // On an empty list begin() + 1 would lie past the end; with one cell, appending already puts
    // the new one second.
    if (cells.size() > 1)
        cells.insert(cells.begin() + 1, cell);
    else
        cells.push_back(cell);
}
