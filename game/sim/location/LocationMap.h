#pragma once
// What the locations read and write of the map entities, in one place: the bounds, the heights
// and water, the slope grid, the occupancy layers and the tread mask. Main thread only.
#include <cstdint>
#include <vector>

class CEntityMap;

/// The grid figures a location works with.
struct CLocationMapInfo
{
    /// The playable cell bounds, inclusive.
    uint32_t minCol = 0, minRow = 0, maxCol = 0, maxRow = 0;
    /// The playable world bounds, inclusive.
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    /// The whole grid, in cells.
    uint32_t width = 0, height = 0;
    /// The grid's extent in map units (the whole grid's side).
    float size = 0.0f;
};

/// The current map entity of a location kind (22 local, 21 region), null when none.
CEntityMap* GetCurrentLocationMap(uint32_t kind);
/// Where GetCurrentLocationMap finds the maps; null restores the world's kept map nodes. Tools
/// and tests that hold a map of their own install it here.
using LocationMapSource = CEntityMap* (*)(uint32_t kind);
void SetLocationMapSource(LocationMapSource source);
/// False (and info untouched) without a map.
bool GetLocationMapInfo(CEntityMap* map, CLocationMapInfo& info);
float GetMapCellHeight(CEntityMap& map, uint32_t col, uint32_t row);
float GetMapCellWaterHeight(CEntityMap& map, uint32_t col, uint32_t row);
float SampleMapHeight(CEntityMap& map, float x, float y);
float SampleMapWaterHeight(CEntityMap& map, float x, float y);
float GetMapSeaLevel(CEntityMap& map);
/// The slope value of a cell, 0 outside the grid.
float GetMapCellSlope(CEntityMap& map, uint32_t col, uint32_t row);
/// An occupancy layer (0 to 3) with its row stride; null when the map keeps no such layer.
std::vector<uint32_t>* GetMapOccupancyLayer(CEntityMap& map, int32_t layer, uint32_t& stride);
/// Sets a cell of the local map's tread mask (clamped), spreading to the neighbours.
void SetMapTreadCell(CEntityMap& map, uint32_t col, uint32_t row, float value, float low, float high);
