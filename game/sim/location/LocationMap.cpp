/*
 * Stands between the locations and the map entities, so that a location works with unsigned cells
 * and plain floats while the map keeps signed grid indices. A caller gets a map from
 * GetCurrentLocationMap, through the installed source or else from the world's node of that kind,
 * and hands it to the other functions. Queries by cell go through ToSigned first and answer 0 for
 * an index the map cannot express. The installed source is the only state kept here.
 */
#include "game/sim/location/LocationMap.h"

#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/World.h"

#include <algorithm>
#include <cstdint>

namespace
{
/// Grid indices travel as unsigned cells here and as signed ones in the map: a cell beyond the
/// signed range lies off every grid.
bool ToSigned(uint32_t col, uint32_t row, int32_t& c, int32_t& r)
{
    if (col > uint32_t(INT32_MAX) || row > uint32_t(INT32_MAX))
        return false;
    c = static_cast<int32_t>(col);
    r = static_cast<int32_t>(row);
    return true;
}
LocationMapSource g_MapSource = nullptr;
} // namespace

void SetLocationMapSource(LocationMapSource source)
{
    g_MapSource = source;
}

CEntityMap* GetCurrentLocationMap(uint32_t kind)
{
    if (g_MapSource != nullptr)
        return g_MapSource(kind);
    // A kind other than the local one falls to the region node, and an object that is no map
    // becomes null through the cast.
    const CHandle& node = kind == kLocationKindLocal ? GetEntityLocalNode() : GetEntityRegionNode();
    return dynamic_cast<CEntityMap*>(node.As<CObject>());
}

bool GetLocationMapInfo(CEntityMap* map, CLocationMapInfo& info)
{
    if (map == nullptr)
        return false;
    const CMapBounds& bounds = map->GetMapBounds();
    // Negative bounds are raised to 0 before the cast; -1 would otherwise become 4294967295 and
    // put the edge beyond the grid.
    info.minCol = static_cast<uint32_t>(std::max(bounds.minColumn, 0));
    info.minRow = static_cast<uint32_t>(std::max(bounds.minRow, 0));
    info.maxCol = static_cast<uint32_t>(std::max(bounds.maxColumn, 0));
    info.maxRow = static_cast<uint32_t>(std::max(bounds.maxRow, 0));
    info.minX = bounds.minX;
    info.minY = bounds.minY;
    info.maxX = bounds.maxX;
    info.maxY = bounds.maxY;
    info.width = bounds.sideX;
    info.height = bounds.sideY;
    info.size = static_cast<float>(bounds.sideY);
    return true;
}

float GetMapCellHeight(CEntityMap& map, uint32_t col, uint32_t row)
{
    int32_t c = 0, r = 0;
    return ToSigned(col, row, c, r) ? map.GetCellHeight(c, r) : 0.0f;
}

float GetMapCellWaterHeight(CEntityMap& map, uint32_t col, uint32_t row)
{
    int32_t c = 0, r = 0;
    return ToSigned(col, row, c, r) ? map.GetCellWaterHeight(c, r) : 0.0f;
}

float SampleMapHeight(CEntityMap& map, float x, float y)
{
    return map.SampleHeight(x, y);
}

float SampleMapWaterHeight(CEntityMap& map, float x, float y)
{
    return map.SampleWaterHeight(x, y);
}

float GetMapSeaLevel(CEntityMap& map)
{
    return map.GetSeaLevel();
}

float GetMapCellSlope(CEntityMap& map, uint32_t col, uint32_t row)
{
    int32_t c = 0, r = 0;
    return ToSigned(col, row, c, r) ? map.GetSlope(c, r) : 0.0f;
}

std::vector<uint32_t>* GetMapOccupancyLayer(CEntityMap& map, int32_t layer, uint32_t& stride)
{
    // Tested while still signed, since a negative layer cast to unsigned would index far past the
    // last one. The stride stays untouched on refusal.
    if (layer < 0 || layer >= int32_t(kOccupancyLayerCount))
        return nullptr;
    stride = map.GetSide();
    return &map.GetOccupancyLayer(static_cast<uint32_t>(layer));
}

void SetMapTreadCell(CEntityMap& map, uint32_t col, uint32_t row, float value, float low, float high)
{
    // The tread mask belongs to the local map, so for another map nothing happens.
    auto* local = dynamic_cast<CEntityLocal*>(&map);
    int32_t c = 0, r = 0;
    if (local != nullptr && ToSigned(col, row, c, r))
        local->GetMaskTread().SetCell(c, r, value, low, high);
}
