#include "game/sim/world/Spiral.h"

#include "engine/core/Log.h"

#include <cmath>
#include <vector>

namespace
{
/// The table and the walk's state, which carries over from call to call.
struct CSpiralWalk
{
    std::vector<F32X2> offsets;
    int32_t x = 0, y = 0;
    int32_t stepX = 0, stepY = -1;
};

CSpiralWalk& GetWalk()
{
    static CSpiralWalk walk;
    return walk;
}
}

uint32_t EnsureSpiralOffsets(uint32_t count)
{
    CSpiralWalk& walk = GetWalk();
    if (count > kSpiralOffsetLimit)
    {
        static bool s_Told = false;
        if (!s_Told)
            PrintLog(kLogWarning, u"Spiral search of %u cells cut to %u", count, kSpiralOffsetLimit);
        s_Told = true;
        count = kSpiralOffsetLimit;
    }
    if (walk.offsets.size() >= count)
        return count;
    walk.offsets.reserve(count);
    while (walk.offsets.size() < count)
    {
        walk.offsets.push_back({static_cast<float>(walk.x), static_cast<float>(walk.y)});
        walk.x += walk.stepX;
        walk.y += walk.stepY;
        // Turn at the square's corners; the lower right one a step late, so that the walk
        // leaves a finished square before it starts the next.
        if (walk.x == walk.y || (walk.y > 0 && walk.x == -walk.y) || (walk.y < 0 && walk.x == -walk.y - 1))
        {
            const int32_t turnedX = walk.stepY;
            walk.stepY = -walk.stepX;
            walk.stepX = turnedX;
        }
    }
    return count;
}

const F32X2* GetSpiralOffsets()
{
    return GetWalk().offsets.data();
}

uint32_t GetSpiralOffsetCount()
{
    return static_cast<uint32_t>(GetWalk().offsets.size());
}

namespace
{
/// The side of the square a radius spans, as a count; sides whose square would pass the limit
/// are all the limit's.
uint32_t SquareOfSide(float side)
{
    if (!(side < 1025.0f))
        return UINT32_MAX;
    const uint32_t k = static_cast<uint32_t>(side);
    return k * k;
}
} // namespace

uint32_t EnsureSpiralForRadius(float r)
{
    if (!(r > 0.5f))
        return EnsureSpiralOffsets(1);
    return EnsureSpiralOffsets(SquareOfSide(std::round(2.0f * r)));
}

uint32_t EnsureSpiralForRadiusWithBorder(float r)
{
    if (!(r > 0.5f))
        return EnsureSpiralOffsets(9);
    return EnsureSpiralOffsets(SquareOfSide(std::round(2.0f * r) + 2.0f));
}
