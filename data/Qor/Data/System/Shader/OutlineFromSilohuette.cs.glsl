// Outlines from the screen-id buffer (id + 1 per object pixel, 0 for none): a pixel that is not
// of an object but lies within RADIUS pixels (Euclidean) of one takes that object's colour,
// vColorById[id - 1]; the nearest object wins. EARLY_TEST skips work groups with no object in
// reach, read from the tile maxima at level LOD_GROUP. DEPTH keeps outlines off pixels nearer the
// camera than the object by more than Depth.
layout(local_size_x = GROUP_SIZE, local_size_y = GROUP_SIZE) in;
layout(binding = 0, rgba16f) uniform image2D Color;
layout(binding = 1, r8) readonly uniform image2D Ids;
#ifdef EARLY_TEST
layout(binding = 2, r8) readonly uniform image2D Tiles;
#endif
#ifdef DEPTH
layout(binding = 0) uniform sampler2D SceneDepth;
uniform float Depth;
uniform vec2 ZRange;
#endif
uniform float Gradient;
uniform float MaxDistance;
uniform vec3 vColorById[DATA_COUNT];

int IdAt(ivec2 p, ivec2 size)
{
    if (p.x < 0 || p.y < 0 || p.x >= size.x || p.y >= size.y)
        return 0;
    return int(imageLoad(Ids, p).r * 255.0 + 0.5);
}

#ifdef DEPTH
float LinearDepth(ivec2 p)
{
    float z = texelFetch(SceneDepth, p, 0).r * 2.0 - 1.0;
    return 2.0 * ZRange.x * ZRange.y / (ZRange.y + ZRange.x - z * (ZRange.y - ZRange.x));
}
#endif

void main()
{
    ivec2 size = imageSize(Color);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
#ifdef EARLY_TEST
    {
        ivec2 tile = ivec2(gl_WorkGroupID.xy);
        ivec2 tiles = imageSize(Tiles);
        int reach = (RADIUS + (1 << LOD_GROUP) - 1) >> LOD_GROUP;
        bool any = false;
        for (int y = -reach; y <= reach && !any; ++y)
            for (int x = -reach; x <= reach && !any; ++x)
            {
                ivec2 t = tile + ivec2(x, y);
                if (t.x >= 0 && t.y >= 0 && t.x < tiles.x && t.y < tiles.y && imageLoad(Tiles, t).r > 0.0)
                    any = true;
            }
        if (!any)
            return;
    }
#endif
    if (p.x >= size.x || p.y >= size.y)
        return;
    int own = IdAt(p, size);
    int best = 0;
    float bestDistance = 1e9;
    ivec2 bestAt = p;
    for (int y = -RADIUS; y <= RADIUS; ++y)
        for (int x = -RADIUS; x <= RADIUS; ++x)
        {
            float d = length(vec2(x, y));
            if (d > float(RADIUS) + 0.001 || d >= bestDistance)
                continue;
            int id = IdAt(p + ivec2(x, y), size);
            if (id != 0 && id != own && id <= DATA_COUNT)
            {
                best = id;
                bestDistance = d;
                bestAt = p + ivec2(x, y);
            }
        }
    if (best == 0)
        return;
#ifdef DEPTH
    if (LinearDepth(p) + Depth < LinearDepth(bestAt))
        return;
#endif
    float strength = mix(clamp(1.0 - bestDistance * MaxDistance, 0.0, 1.0), 1.0, Gradient);
    vec4 c = imageLoad(Color, p);
#ifdef DEBUG
    strength = 1.0;
#endif
    imageStore(Color, p, vec4(mix(c.rgb, vColorById[best - 1], strength), c.a));
}
