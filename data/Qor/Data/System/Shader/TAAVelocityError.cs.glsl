// Pixels whose velocity disagrees with their neighbours' (dis-occlusion) forget their history:
// the history texel takes the neighbourhood's mean so the next accumulation starts afresh there.
layout(local_size_x = GROUP_SIZE, local_size_y = GROUP_SIZE) in;
#ifdef IMAGE0_RGBA16
layout(binding = 0, rgba16f) uniform image2D History;
#else
layout(binding = 0, rgba8) uniform image2D History;
#endif
layout(binding = 1, rgba16f) readonly uniform image2D Velocity;
uniform vec2 PixelSize;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(History);
    if (p.x >= size.x || p.y >= size.y)
        return;
    vec2 v = imageLoad(Velocity, p).xy;
    float spread = 0.0;
    vec4 mean = vec4(0.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            ivec2 q = clamp(p + ivec2(x, y), ivec2(0), size - 1);
            spread = max(spread, length((imageLoad(Velocity, q).xy - v) / PixelSize));
            mean += imageLoad(History, q);
        }
    if (spread > 2.0)
        imageStore(History, p, mean / 9.0);
}
