#include "game/sim/world/Spiral.h"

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
