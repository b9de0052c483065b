#include "game/main/scenario/WorldPicture.h"

#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/world/Catalogue.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/RegionComponents.h"
#include "platform/ImageWrite.h"
#include "platform/Utf.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
struct SRgb
{
    float r, g, b;
};

SRgb Mix(const SRgb& a, const SRgb& b, float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

SRgb Scale(const SRgb& c, float k)
{
    return {c.r * k, c.g * k, c.b * k};
}

uint8_t Channel(float value)
{
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0l, 255l));
}

/// Pixel writes into one half of the picture: `left` is the half's first column.
class CHalf
{
public:
    CHalf(CWorldPicture& picture, uint32_t left, uint32_t side) : m_Picture(picture), m_Left(left), m_Side(side) {}

    uint32_t Side() const { return m_Side; }
    void Set(uint32_t column, uint32_t row, const SRgb& c)
    {
        uint8_t* p = Pixel(column, row);
        p[0] = Channel(c.r);
        p[1] = Channel(c.g);
        p[2] = Channel(c.b);
        p[3] = 255;
    }
    void Set(int32_t column, int32_t row, const CWorldDotColour& c)
    {
        if (column < 0 || row < 0 || column >= int32_t(m_Side) || row >= int32_t(m_Side))
            return;
        uint8_t* p = Pixel(uint32_t(column), uint32_t(row));
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = 255;
    }
    uint8_t* Pixel(uint32_t column, uint32_t row)
    {
        return &m_Picture.rgba[(size_t{row} * m_Picture.width + m_Left + column) * 4];
    }

    /// A round dot of the radius in pixels (0: one pixel).
    void Dot(float x, float y, float radius, const CWorldDotColour& c)
    {
        const int32_t reach = static_cast<int32_t>(std::ceil(radius));
        const int32_t cx = static_cast<int32_t>(std::floor(x)), cy = static_cast<int32_t>(std::floor(y));
        for (int32_t dy = -reach; dy <= reach; ++dy)
            for (int32_t dx = -reach; dx <= reach; ++dx)
                if (float(dx * dx + dy * dy) <= radius * radius + 0.5f)
                    Set(cx + dx, cy + dy, c);
    }

    /// A line from a to b in pixel coordinates, `width` pixels thick; points are stepped at a
    /// quarter pixel, so that no gap opens at any slope.
    void Line(float ax, float ay, float bx, float by, float width, const CWorldDotColour& c)
    {
        const float length = std::hypot(bx - ax, by - ay);
        // A broken course far off the picture would step for ever: only what can show is drawn.
        if (!std::isfinite(length) || length > 16.0f * float(m_Side))
            return;
        const int32_t steps = std::max(1, static_cast<int32_t>(length * 4.0f));
        const float radius = std::max(0.0f, (width - 1.0f) * 0.5f);
        for (int32_t i = 0; i <= steps; ++i)
        {
            const float t = float(i) / float(steps);
            Dot(ax + (bx - ax) * t, ay + (by - ay) * t, radius, c);
        }
    }

    /// Fills a polygon (even-odd, pixel centres) in pixel coordinates.
    void Fill(const std::vector<F32X2>& points, const CWorldDotColour& c)
    {
        if (points.size() < 3)
            return;
        float top = FLT_MAX, bottom = -FLT_MAX;
        for (const F32X2& p : points)
        {
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        const int32_t first = std::max(0, static_cast<int32_t>(std::floor(top)));
        const int32_t last = std::min(int32_t(m_Side) - 1, static_cast<int32_t>(std::ceil(bottom)));
        std::vector<float> crossings;
        for (int32_t row = first; row <= last; ++row)
        {
            const float y = float(row) + 0.5f;
            crossings.clear();
            for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++)
            {
                const F32X2& a = points[i];
                const F32X2& b = points[j];
                if ((a.y > y) != (b.y > y))
                    crossings.push_back(a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x));
            }
            std::sort(crossings.begin(), crossings.end());
            for (size_t k = 0; k + 1 < crossings.size(); k += 2)
            {
                const int32_t from = std::max(0, static_cast<int32_t>(std::ceil(crossings[k] - 0.5f)));
                const int32_t to = std::min(int32_t(m_Side) - 1, static_cast<int32_t>(std::floor(crossings[k + 1] - 0.5f)));
                for (int32_t column = from; column <= to; ++column)
                    Set(column, row, c);
            }
        }
    }

private:
    CWorldPicture& m_Picture;
    uint32_t m_Left;
    uint32_t m_Side;
};

/// The light of a hill-shade: from the north-west, 45 degrees up, on a surface whose height
/// rises `east` and `north` metres per metre; 1 for flat ground.
float HillShade(float east, float north)
{
    // The light's direction (x east, y north, z up), normalised.
    constexpr float kLx = -0.5f, kLy = 0.5f, kLz = 0.70710677f;
    const float length = std::sqrt(east * east + north * north + 1.0f);
    const float lit = (-east * kLx - north * kLy + kLz) / length;
    // Flat ground keeps its colour; slopes facing the light brighten, the others darken.
    return std::clamp(0.25f + 0.75f * lit / kLz, 0.25f, 1.35f);
}

/// The land's colour by its height above the sea in metres: lowland green, uplands yellow, then
/// brown and the grey of high rock. One scale for both halves, so that their land agrees.
SRgb LandColour(float metres)
{
    struct SStop
    {
        float metres;
        SRgb colour;
    };
    static const SStop kStops[] = {
        {0.0f, {88, 140, 68}},      {200.0f, {128, 162, 84}},   {700.0f, {176, 170, 108}},
        {1500.0f, {150, 118, 84}}, {3000.0f, {132, 124, 118}},
    };
    if (!(metres > kStops[0].metres))
        return kStops[0].colour;
    for (size_t i = 1; i < std::size(kStops); ++i)
        if (metres < kStops[i].metres)
            return Mix(kStops[i - 1].colour, kStops[i].colour,
                       (metres - kStops[i - 1].metres) / (kStops[i].metres - kStops[i - 1].metres));
    return kStops[std::size(kStops) - 1].colour;
}

/// Water of the depth over a scale: light blue in the shallows, deep blue far down.
SRgb WaterColour(float depth, float scale)
{
    const float t = 1.0f - std::exp(-std::max(depth, 0.0f) / scale);
    return Mix({96, 170, 224}, {12, 40, 112}, t);
}

const SRgb kSnow{242, 244, 246};

/// The weather's 0-degree line on the map's node, when the map has one that is a number.
bool ReadZeroDegreeHeight(CEntityLocal& local, float& height)
{
    CProperty* property = local.FindProperty(CName(u"ZeroDegreeHeight")).As<CProperty>();
    if (property == nullptr || property->GetType() != ValueTypeF32)
        return false;
    height = static_cast<CPropertyF32*>(property)->Get();
    return std::isfinite(height);
}

/// The first and one past the last grid line of pixel `index` of `pixels` over `cells` lines.
void CoveredCells(uint32_t index, uint32_t pixels, uint32_t cells, uint32_t& first, uint32_t& end)
{
    first = static_cast<uint32_t>(uint64_t{index} * cells / pixels);
    end = std::max(first + 1, static_cast<uint32_t>(uint64_t{index + 1} * cells / pixels));
}

/// A height grid of the local map read as the map reads a cell (CEntityLocal::GetCellHeight):
/// clamped onto the texture, HeightRange.x where there are no heights. Millions of cells are
/// read through the grid itself rather than one map call a cell.
class CCellHeights
{
public:
    CCellHeights(CShapeHeightmap* shape, const F32X3& range) : m_Range(range)
    {
        m_Values = m_Grid.Get(shape);
        m_Width = m_Grid.Width();
        m_Height = m_Grid.Height();
    }
    float At(uint32_t column, uint32_t row) const
    {
        if (m_Values == nullptr || m_Width == 0 || m_Height == 0)
            return m_Range.x;
        const uint32_t c = std::min(column, m_Width - 1), r = std::min(row, m_Height - 1);
        return m_Values[c + size_t{r} * m_Width] * m_Range.z + m_Range.x;
    }

private:
    CHeightGrid m_Grid;
    const float* m_Values = nullptr;
    uint32_t m_Width = 0, m_Height = 0;
    F32X3 m_Range;
};

void DrawLocal(CEntityLocal& local, CHalf& half)
{
    const uint32_t n = half.Side();
    const uint32_t side = local.GetSide();
    const float seaLevel = local.GetSeaLevel();
    float snowLine = 0.0f;
    const bool snow = ReadZeroDegreeHeight(local, snowLine);
    // Metres between pixel centres, for the slopes of the shade.
    const float pixelMetres = local.GetCellMetres() * float(side) / float(n);

    // The ground averaged over each pixel's cells (a map smaller than the picture is sampled
    // between cell centres, so that its relief does not shade in steps); the water's depth
    // over the wet cells, wet when at least half of them are.
    std::vector<float> ground(size_t{n} * n);
    std::vector<float> depth(size_t{n} * n, -1.0f);
    const bool spread = side < n;
    const CCellHeights terrain(local.GetTerrainShape(), local.HeightRangeProperty().Get());
    const CCellHeights water(local.GetWaterShape(), local.HeightRangeProperty().Get());
    for (uint32_t row = 0; row < n; ++row)
    {
        // Rows of the picture run from the north: the map's rows from the south.
        uint32_t rowFirst, rowEnd;
        CoveredCells(n - 1 - row, n, side, rowFirst, rowEnd);
        for (uint32_t column = 0; column < n; ++column)
        {
            uint32_t columnFirst, columnEnd;
            CoveredCells(column, n, side, columnFirst, columnEnd);
            double sum = 0.0, wetSum = 0.0;
            uint32_t cells = 0, wet = 0;
            for (uint32_t y = rowFirst; y < rowEnd; ++y)
                for (uint32_t x = columnFirst; x < columnEnd; ++x)
                {
                    const float h = terrain.At(x, y);
                    const float d = water.At(x, y) - h;
                    sum += h;
                    ++cells;
                    if (d > 0.0f)
                    {
                        wetSum += d;
                        ++wet;
                    }
                }
            const size_t at = size_t{row} * n + column;
            if (spread)
            {
                const float x = (float(column) + 0.5f) * float(side) / float(n);
                const float y = (float(n - 1 - row) + 0.5f) * float(side) / float(n);
                ground[at] = local.SampleHeight(x, y);
            }
            else
                ground[at] = static_cast<float>(sum / cells);
            if (wet * 2 >= cells && wet != 0)
                depth[at] = static_cast<float>(wetSum / wet);
        }
    }

    for (uint32_t row = 0; row < n; ++row)
        for (uint32_t column = 0; column < n; ++column)
        {
            const size_t at = size_t{row} * n + column;
            const float h = ground[at];
            if (depth[at] > 0.0f)
            {
                half.Set(column, row, WaterColour(depth[at], 12.0f));
                continue;
            }
            const uint32_t west = column > 0 ? column - 1 : column, east = column + 1 < n ? column + 1 : column;
            const uint32_t north = row > 0 ? row - 1 : row, south = row + 1 < n ? row + 1 : row;
            const float dx = (ground[size_t{row} * n + east] - ground[size_t{row} * n + west]) /
                             (float(east - west) * pixelMetres);
            const float dy = (ground[size_t{north} * n + column] - ground[size_t{south} * n + column]) /
                             (float(south - north) * pixelMetres);
            // The relief is drawn twice as steep as it stands: a gentle land still shows its hills.
            const float light = HillShade(2.0f * dx, 2.0f * dy);
            const SRgb base = snow && h > snowLine ? kSnow : LandColour(h - seaLevel);
            half.Set(column, row, Scale(base, light));
        }

    // The dots, in the entity list's order and each entity's id order: the same game draws the
    // same overlaps.
    const float cellPixels = float(n) / float(side);
    for (const CHandle& handle : GetEntityList())
    {
        auto* entity = dynamic_cast<CEntity*>(handle.Get());
        if (entity == nullptr)
            continue;
        const uint32_t kind = entity->GetKind();
        const CWorldDotColour* colour = nullptr;
        float radius = 0.0f;
        switch (kind)
        {
        case kEntityKindPlant:
            colour = &kWorldDotPlant;
            radius = 0.0f;
            break;
        case kEntityKindBush:
            colour = &kWorldDotBush;
            radius = 1.0f;
            break;
        case kEntityKindTree:
            colour = &kWorldDotTree;
            radius = 1.5f;
            break;
        case kEntityKindHeap:
            colour = &kWorldDotHeap;
            radius = 2.0f;
            break;
        default:
            continue;
        }
        CComponentLocation* location = CComponentLocation::Of(entity);
        if (location == nullptr || location->GetMap() != &local)
            continue;
        // On a map spread over the picture a dot keeps to its cell.
        radius = std::max(radius, std::min(cellPixels * 0.35f, 4.0f));
        for (uint16_t id : entity->GetUsedIds())
        {
            if (!entity->IsInstanceLive(id) || !location->IsOnMap(id))
                continue;
            const PlacementRecord& position = location->GetPosition(id);
            uint32_t column = 0, row = 0;
            if (LocalPositionToWorldPixel(local, position.x, position.y, n, column, row))
                half.Dot(float(column) + 0.5f, float(row) + 0.5f, radius, *colour);
        }
    }
}

void DrawRegion(CEntityRegion& region, CEntityLocal& local, CHalf& half)
{
    const uint32_t n = half.Side();
    const uint32_t side = region.GetSide();
    const float seaLevel = region.GetSeaLevel();
    std::vector<float> ground(size_t{n} * n);
    for (uint32_t row = 0; row < n; ++row)
    {
        uint32_t rowFirst, rowEnd;
        CoveredCells(n - 1 - row, n, side, rowFirst, rowEnd);
        for (uint32_t column = 0; column < n; ++column)
        {
            uint32_t columnFirst, columnEnd;
            CoveredCells(column, n, side, columnFirst, columnEnd);
            double sum = 0.0;
            uint32_t cells = 0;
            for (uint32_t y = rowFirst; y < rowEnd; ++y)
                for (uint32_t x = columnFirst; x < columnEnd; ++x, ++cells)
                    sum += region.GetCellHeight(int32_t(x), int32_t(y));
            ground[size_t{row} * n + column] = static_cast<float>(sum / cells);
        }
    }
    // The region's heights are in kilometres.
    const float pixelKm = float(side) / float(n);
    for (uint32_t row = 0; row < n; ++row)
        for (uint32_t column = 0; column < n; ++column)
        {
            const size_t at = size_t{row} * n + column;
            const float h = ground[at];
            if (h < seaLevel)
            {
                half.Set(column, row, WaterColour(seaLevel - h, 0.25f));
                continue;
            }
            const uint32_t west = column > 0 ? column - 1 : column, east = column + 1 < n ? column + 1 : column;
            const uint32_t north = row > 0 ? row - 1 : row, south = row + 1 < n ? row + 1 : row;
            // The coast: land beside the sea.
            if (ground[size_t{row} * n + west] < seaLevel || ground[size_t{row} * n + east] < seaLevel ||
                ground[size_t{north} * n + column] < seaLevel || ground[size_t{south} * n + column] < seaLevel)
            {
                half.Set(column, row, SRgb{52, 44, 36});
                continue;
            }
            const float dx =
                (ground[size_t{row} * n + east] - ground[size_t{row} * n + west]) / (float(east - west) * pixelKm);
            const float dy =
                (ground[size_t{north} * n + column] - ground[size_t{south} * n + column]) / (float(south - north) * pixelKm);
            // A kilometre of land a pixel flattens the relief: it is drawn ten times as steep.
            const float light = HillShade(10.0f * dx, 10.0f * dy);
            half.Set(column, row, Scale(LandColour((h - seaLevel) * 1000.0f), light));
        }

    const float scale = float(n) / float(side);
    auto toPixel = [&](const F32X2& place) {
        const F32X2 cell = region.GeoToCell(place.x, place.y);
        return F32X2{cell.x * scale, (float(side) - cell.y) * scale};
    };
    constexpr CWorldDotColour kLake = {40, 96, 184};
    constexpr CWorldDotColour kRiver = {30, 84, 196};
    // The lakes and rivers of the catalogues that reach into the region.
    if (CEntityGlobal* global = GetEntityGlobal())
    {
        const CWorldCatalogues& catalogues = global->GetCatalogues();
        const F32X4 area = region.GetHydrology().GetMapArea();
        std::vector<uint32_t> found;
        std::vector<F32X2> pixels;
        catalogues.FindLakesInRect(found, area);
        for (uint32_t index : found)
        {
            auto* list = dynamic_cast<CF32x2Vector*>(catalogues.GetLakes()[index].points.Get());
            if (list == nullptr)
                continue;
            pixels.clear();
            for (const F32X2& place : list->ValueProperty().Get())
                if (std::isfinite(place.x) && std::isfinite(place.y))
                    pixels.push_back(toPixel(place));
            half.Fill(pixels, kLake);
            for (size_t i = 0; i < pixels.size(); ++i)
            {
                const F32X2& a = pixels[i];
                const F32X2& b = pixels[(i + 1) % pixels.size()];
                half.Line(a.x, a.y, b.x, b.y, 1.0f, kLake);
            }
        }
        found.clear();
        catalogues.FindRiversInRect(found, area);
        for (uint32_t index : found)
        {
            auto* list = dynamic_cast<CF32x2Vector*>(catalogues.GetRivers()[index].points.Get());
            if (list == nullptr)
                continue;
            const std::vector<F32X2>& course = list->ValueProperty().Get();
            for (size_t i = 1; i < course.size(); ++i)
            {
                if (!std::isfinite(course[i - 1].x) || !std::isfinite(course[i - 1].y) || !std::isfinite(course[i].x) ||
                    !std::isfinite(course[i].y))
                    continue;
                const F32X2 a = toPixel(course[i - 1]), b = toPixel(course[i]);
                half.Line(a.x, a.y, b.x, b.y, 2.0f, kRiver);
            }
        }
    }

    // The local map's square, corner to corner through its own places.
    const float localSide = float(local.GetSide());
    const F32X2 corners[4] = {local.CellToGeo(0.0f, 0.0f), local.CellToGeo(localSide, 0.0f),
                              local.CellToGeo(localSide, localSide), local.CellToGeo(0.0f, localSide)};
    F32X2 low{FLT_MAX, FLT_MAX}, high{-FLT_MAX, -FLT_MAX};
    for (int i = 0; i < 4; ++i)
    {
        const F32X2 a = toPixel(corners[i]), b = toPixel(corners[(i + 1) % 4]);
        half.Line(a.x, a.y, b.x, b.y, 2.0f, kWorldLocalSquare);
        low = {std::min(low.x, a.x), std::min(low.y, a.y)};
        high = {std::max(high.x, a.x), std::max(high.y, a.y)};
    }
    // A map of a few kilometres is a few pixels of the region: a ring around it shows where.
    if (high.x - low.x < 16.0f && std::isfinite(low.x) && std::isfinite(low.y))
    {
        const F32X2 centre{(low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f};
        constexpr int kRingSteps = 96;
        constexpr float kRingRadius = 14.0f;
        for (int i = 0; i < kRingSteps; ++i)
        {
            const float a = 6.2831853f * float(i) / kRingSteps, b = 6.2831853f * float(i + 1) / kRingSteps;
            half.Line(centre.x + kRingRadius * std::cos(a), centre.y + kRingRadius * std::sin(a),
                      centre.x + kRingRadius * std::cos(b), centre.y + kRingRadius * std::sin(b), 2.0f,
                      kWorldLocalSquare);
        }
    }
}
} // namespace

bool LocalPositionToWorldPixel(CEntityLocal& local, float x, float y, uint32_t side, uint32_t& column, uint32_t& row)
{
    const float cells = float(local.GetSide());
    if (!(x >= 0.0f && y >= 0.0f && x < cells && y < cells) || side == 0)
        return false;
    column = std::min(side - 1, static_cast<uint32_t>(x / cells * float(side)));
    row = side - 1 - std::min(side - 1, static_cast<uint32_t>(y / cells * float(side)));
    return true;
}

bool DrawWorldPicture(CEntityLocal& local, CEntityRegion* region, CWorldPicture& picture, uint32_t side)
{
    picture = CWorldPicture();
    if (!local.IsMapReady() || local.GetSide() == 0 || local.GetTerrainShape() == nullptr || side == 0)
    {
        PrintLog(kLogError, u"World picture: the local map is not ready or has no heights");
        return false;
    }
    picture.width = side * 2;
    picture.height = side;
    picture.rgba.assign(size_t{picture.width} * picture.height * 4, 0);
    CHalf left(picture, 0, side);
    DrawLocal(local, left);
    CHalf right(picture, side, side);
    if (region != nullptr && region->GetSide() != 0)
        DrawRegion(*region, local, right);
    else
    {
        PrintLog(kLogWarning, u"World picture: there is no region map; its half is left grey");
        for (uint32_t row = 0; row < side; ++row)
            for (uint32_t column = 0; column < side; ++column)
                right.Set(column, row, SRgb{48, 48, 48});
    }
    return true;
}

bool WriteWorldPicture(const CWorldPicture& picture, const std::string& path)
{
    if (picture.width == 0 || picture.height == 0 ||
        picture.rgba.size() != size_t{picture.width} * picture.height * 4 ||
        !WritePngRgba8(path, picture.rgba.data(), int(picture.width), int(picture.height), false))
    {
        PrintLog(kLogError, u"World picture: %ls could not be written", ToUtf16(path.c_str()).c_str());
        return false;
    }
    return true;
}
