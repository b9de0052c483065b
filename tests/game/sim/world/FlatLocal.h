// A local map without height images: every cell's ground at 10 and no water, so that what stands
// on it stands at one known height.
#pragma once

#include "game/sim/world/Map.h"

class CFlatLocal : public CEntityLocal
{
public:
    using CEntityLocal::CEntityLocal;
    float SampleHeight(float, float) override { return 10.0f; }
    float GetCellHeight(int32_t, int32_t) override { return 10.0f; }
    float SampleWaterHeight(float, float) override { return 0.0f; }
    float GetCellWaterHeight(int32_t, int32_t) override { return 0.0f; }
};
