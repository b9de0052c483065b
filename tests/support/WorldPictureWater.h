#pragma once
// The world picture's water against the local map it shows: a pixel stands for a block of cells
// (or a share of one on a small map) and is water when at least half of them hold water above the
// ground; pixels covered by a plant, bush, tree or heap dot are not compared.
#include "game/main/scenario/WorldPicture.h"
#include "game/sim/world/Map.h"
#include "tests/support/Picture.h"

#include <algorithm>
#include <cstdint>
#include <string>

struct CWorldWaterComparison
{
    size_t wetPixels = 0;
    size_t mismatched = 0;
    /// The first pixel that disagrees, as "column,row wet|dry".
    std::string first;
};

inline CWorldWaterComparison CompareWorldPictureWater(const CPicture& picture, CEntityLocal& local)
{
    CWorldWaterComparison result;
    const uint32_t side = local.GetSide();
    const uint32_t n = kWorldPictureSide;
    for (uint32_t row = 0; row < n; ++row)
    {
        const uint32_t south = n - 1 - row;
        const uint32_t y0 = uint32_t(uint64_t{south} * side / n);
        const uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t{south + 1} * side / n));
        for (uint32_t column = 0; column < n; ++column)
        {
            const uint32_t x0 = uint32_t(uint64_t{column} * side / n);
            const uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t{column + 1} * side / n));
            uint32_t cells = 0, wet = 0;
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x, ++cells)
                    wet += local.GetCellWaterHeight(int32_t(x), int32_t(y)) > local.GetCellHeight(int32_t(x), int32_t(y));
            const bool water = wet != 0 && wet * 2 >= cells;
            const uint8_t* p = &picture.pixels[(size_t{row} * picture.width + column) * picture.channels];
            bool dot = false;
            for (const CWorldDotColour& c : {kWorldDotPlant, kWorldDotBush, kWorldDotTree, kWorldDotHeap})
                dot = dot || (p[0] == c.r && p[1] == c.g && p[2] == c.b);
            result.wetPixels += water ? 1 : 0;
            if (!dot && water != IsWorldWaterColour(p) && result.mismatched++ == 0)
                result.first = std::to_string(column) + "," + std::to_string(row) + (water ? " wet" : " dry");
        }
    }
    return result;
}
