// A local map without height images for the game's benchmarks: every cell's ground at 10 and no
// water, so that the figures measure the work on the map and not the sampling of its images.
#pragma once

#include "game/sim/world/Map.h"

namespace qor_bench
{
class CFlatLocal : public CEntityLocal
{
public:
    using CEntityLocal::CEntityLocal;
    float SampleHeight(float, float) override { return 10.0f; }
    float GetCellHeight(int32_t, int32_t) override { return 10.0f; }
    float SampleWaterHeight(float, float) override { return 0.0f; }
    float GetCellWaterHeight(int32_t, int32_t) override { return 0.0f; }
};
} // namespace qor_bench
