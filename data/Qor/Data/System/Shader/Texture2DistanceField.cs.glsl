// Distance fields by jump flooding. Work texels hold the position of the nearest seed found so
// far as (x + 1, y + 1) / 65535 in two 16-bit channels; 0 means none yet. Seeds are the texels
// beyond InputLimit (with INVERT_SHAPE those at or below it); for the signed outputs they are
// the texels of the shape's edge, and the sign comes from the input.
layout(local_size_x = 32, local_size_y = 32) in;

#if defined(STEP_INITIALIZATION)
layout(binding = 0, ORIGIN_FORMAT) readonly uniform image2D Origin;
layout(binding = 1, rg16) writeonly uniform image2D Seeds;
#elif defined(STEP_PROCESS)
layout(binding = 0, ORIGIN_FORMAT) readonly uniform image2D Origin;
layout(binding = 1, rg16) readonly uniform image2D SeedsIn;
layout(binding = 2, rg16) writeonly uniform image2D SeedsOut;
uniform int StepLength;
#elif defined(STEP_RESOLVE)
layout(binding = 0, rg16) uniform image2D Seeds;
#if defined(SIGNED)
layout(binding = 1, ORIGIN_FORMAT) readonly uniform image2D Origin;
#endif
uniform float DistanceRangei;
#endif
uniform float InputLimit;

const float kScale = 65535.0;

vec2 Encode(ivec2 p)
{
    return (vec2(p) + 1.0) / kScale;
}

ivec2 Decode(vec2 value)
{
    return ivec2(floor(value * kScale + 0.5)) - 1;
}

bool HasSeed(vec2 value)
{
    return value.x > 0.5 / kScale;
}

#if defined(STEP_INITIALIZATION) || defined(SIGNED)
bool Inside(ivec2 p)
{
    bool inside = imageLoad(Origin, p).r > InputLimit;
#if defined(INVERT_SHAPE)
    inside = !inside;
#endif
    return inside;
}
#endif

void main()
{
#if defined(STEP_INITIALIZATION)
    ivec2 size = imageSize(Origin);
#elif defined(STEP_PROCESS)
    ivec2 size = imageSize(SeedsIn);
#else
    ivec2 size = imageSize(Seeds);
#endif
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y)
        return;
#if defined(STEP_INITIALIZATION)
    bool seed = Inside(p);
#if defined(SIGNED)
    if (seed)
    {
        bool edge = false;
        for (int i = 0; i < 4; ++i)
        {
            ivec2 q = p + ivec2(i == 0 ? 1 : (i == 1 ? -1 : 0), i == 2 ? 1 : (i == 3 ? -1 : 0));
            if (q.x >= 0 && q.y >= 0 && q.x < size.x && q.y < size.y && !Inside(q))
                edge = true;
        }
        seed = edge;
    }
#endif
    imageStore(Seeds, p, vec4(seed ? Encode(p) : vec2(0.0), 0.0, 0.0));
#elif defined(STEP_PROCESS)
    vec2 best = imageLoad(SeedsIn, p).rg;
    float bestDistance = HasSeed(best) ? distance(vec2(Decode(best)), vec2(p)) : 1e20;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            ivec2 q = p + ivec2(x, y) * StepLength;
            if (q.x < 0 || q.y < 0 || q.x >= size.x || q.y >= size.y)
                continue;
            vec2 candidate = imageLoad(SeedsIn, q).rg;
            if (!HasSeed(candidate))
                continue;
            float d = distance(vec2(Decode(candidate)), vec2(p));
            if (d < bestDistance)
            {
                bestDistance = d;
                best = candidate;
            }
        }
    imageStore(SeedsOut, p, vec4(best, 0.0, 0.0));
#elif defined(STEP_RESOLVE)
    vec2 stored = imageLoad(Seeds, p).rg;
    float longest = float(max(size.x, size.y));
    ivec2 seed = HasSeed(stored) ? Decode(stored) : p;
    vec2 toSeed = vec2(seed - p);
    float d = HasSeed(stored) ? length(toSeed) / longest : 1.0;
    vec2 result = vec2(0.0);
#if defined(SIGNED)
    float signedDistance = Inside(p) ? -d : d;
#endif
#if defined(DISTANCE)
    result = vec2(clamp(d * DistanceRangei, 0.0, 1.0));
#elif defined(DISTANCE_SIGNED)
    result = vec2(clamp(0.5 + 0.5 * signedDistance * DistanceRangei, 0.0, 1.0));
#elif defined(DISTANCE_SIGNED_NORMALIZED)
    result = vec2(clamp(0.5 + 0.5 * signedDistance * DistanceRangei * 4.0, 0.0, 1.0));
#elif defined(DIRECTION)
    result = length(toSeed) > 0.0 ? normalize(toSeed) * 0.5 + 0.5 : vec2(0.5);
#elif defined(ANGLE)
    result = vec2(atan(toSeed.y, toSeed.x) / 6.2831853 + 0.5);
#endif
#if defined(INVERT)
    result = 1.0 - result;
#endif
    imageStore(Seeds, p, vec4(result, 0.0, 0.0));
#endif
}
