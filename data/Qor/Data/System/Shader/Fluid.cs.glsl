// Shallow water over a heightmap by virtual pipes, one stage per dispatch:
// flux      outflow of each texel towards its four neighbours (work A: +x, -x, +y, -y) from the
//           difference of water surfaces;
// velocity  the water of each texel from the net flux, rain, sources, evaporation and absorption
//           (each texel writes only its own), and the flow texture from it;
// erosion   the flowing water lifts ground (base) into suspended sediment (work B) up to its
//           capacity, or drops what it cannot carry;
// transport sediment settles where the water slows.
// Water and ground heights are 0..1 texture values; HeightScale is their height in texels.
layout(local_size_x = GROUP_SIZE, local_size_y = GROUP_SIZE) in;

layout(binding = 0, FORMAT_FLUID) uniform image2D Water;
layout(binding = 1, FORMAT_FLOW) uniform image2D Flow;
layout(binding = 2, rgba16f) uniform image2D Flux;
#if defined(BASE)
layout(binding = 3, FORMAT_BASE) uniform image2D Base;
#endif
#if defined(STEP_EROSION) || defined(STEP_TRANSPORT)
layout(binding = 4, r16) uniform image2D Sediment;
#endif

uniform float HeightScale;
#if defined(STEP_VELOCITY)
#if defined(RAIN)
uniform float Rain;
#endif
#if defined(EVAPORATION)
uniform float Evaporation;
#endif
#if defined(ABSORPTION)
uniform float Absorption;
#endif
#if defined(SOURCE)
uniform vec4 vSource[SOURCE_COUNT];
#endif
#endif
#if defined(STEP_EROSION)
uniform vec3 Erosion;
#endif

const float kStep = 0.005; // seconds of one step
const float kGravity = 9.81;

ivec2 Size()
{
    return imageSize(Water);
}

float Ground(ivec2 p)
{
#if defined(BASE)
    return imageLoad(Base, p).r;
#else
    return 0.0;
#endif
}

bool Outside(ivec2 p)
{
    ivec2 size = Size();
    return p.x < 0 || p.y < 0 || p.x >= size.x || p.y >= size.y;
}

float Surface(ivec2 p)
{
    return (Ground(p) + imageLoad(Water, p).r) * HeightScale;
}

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (Outside(p))
        return;
#if defined(STEP_CLEAR)
    imageStore(Flux, p, vec4(0.0));
#if defined(STEP_VELOCITY)
    imageStore(Water, p, vec4(0.0));
    imageStore(Flow, p, vec4(0.5, 0.5, 0.0, 1.0));
#endif
#if defined(STEP_EROSION)
    imageStore(Sediment, p, vec4(0.0));
#endif
    return;
#endif

#if defined(STEP_FLUX)
    float water = imageLoad(Water, p).r;
    float surface = Surface(p);
    const ivec2 kOffsets[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
    vec4 flux = imageLoad(Flux, p);
    for (int i = 0; i < 4; ++i)
    {
        ivec2 q = p + kOffsets[i];
        float neighbour;
        if (Outside(q))
        {
#if defined(CLOSED_BORDER)
            flux[i] = 0.0;
            continue;
#else
            neighbour = 0.0;
#endif
        }
        else
            neighbour = Surface(q);
        flux[i] = max(0.0, flux[i] * 0.99 + kStep * kGravity * (surface - neighbour));
    }
    // Never more out than the texel holds.
    float total = flux.x + flux.y + flux.z + flux.w;
    float volume = water * HeightScale;
    if (total * kStep > volume && total > 0.0)
        flux *= volume / (total * kStep);
    imageStore(Flux, p, flux);
#elif defined(STEP_VELOCITY)
    vec4 own = imageLoad(Flux, p);
    float inflow = 0.0;
    if (!Outside(p + ivec2(-1, 0))) inflow += imageLoad(Flux, p + ivec2(-1, 0)).x;
    if (!Outside(p + ivec2(1, 0))) inflow += imageLoad(Flux, p + ivec2(1, 0)).y;
    if (!Outside(p + ivec2(0, -1))) inflow += imageLoad(Flux, p + ivec2(0, -1)).z;
    if (!Outside(p + ivec2(0, 1))) inflow += imageLoad(Flux, p + ivec2(0, 1)).w;
    float outflow = own.x + own.y + own.z + own.w;
    float water = imageLoad(Water, p).r + kStep * (inflow - outflow) / max(HeightScale, 1e-6);
#if defined(RAIN)
    water += Rain * kStep;
#endif
#if defined(SOURCE)
    for (int i = 0; i < SOURCE_COUNT; ++i)
    {
        float radius = max(vSource[i].z, 1.0);
        if (distance(vec2(p), vSource[i].xy) <= radius)
            water += kStep * max(vSource[i].w, 1.0) * 0.1;
    }
#endif
#if defined(EVAPORATION)
    water *= 1.0 - clamp(Evaporation * kStep, 0.0, 1.0);
#endif
#if defined(ABSORPTION)
    water = max(water - Absorption * kStep, 0.0);
#endif
    water = clamp(water, 0.0, 1.0);
    imageStore(Water, p, vec4(water, 0.0, 0.0, 0.0));
    float dx = 0.0;
    float dy = 0.0;
    if (!Outside(p + ivec2(-1, 0))) dx += imageLoad(Flux, p + ivec2(-1, 0)).x - own.y;
    if (!Outside(p + ivec2(1, 0))) dx += own.x - imageLoad(Flux, p + ivec2(1, 0)).y;
    if (!Outside(p + ivec2(0, -1))) dy += imageLoad(Flux, p + ivec2(0, -1)).z - own.w;
    if (!Outside(p + ivec2(0, 1))) dy += own.z - imageLoad(Flux, p + ivec2(0, 1)).w;
    vec2 velocity = vec2(dx, dy) * 0.5 / max(water * HeightScale, 1e-3);
    imageStore(Flow, p, vec4(clamp(velocity * 0.1 + 0.5, 0.0, 1.0), 0.0, 1.0));
#elif defined(STEP_EROSION)
    vec2 velocity = (imageLoad(Flow, p).rg - 0.5) * 10.0;
    float speed = length(velocity);
    float ground = Ground(p);
    float slope = 0.0;
    if (!Outside(p + ivec2(1, 0)) && !Outside(p + ivec2(-1, 0)))
        slope = abs(Ground(p + ivec2(1, 0)) - Ground(p + ivec2(-1, 0))) * HeightScale * 0.5;
    float capacity = Erosion.x * speed * max(slope, 0.05);
    float sediment = imageLoad(Sediment, p).r;
    float change = sediment < capacity ? Erosion.y * (capacity - sediment) : -Erosion.z * (sediment - capacity);
    change = clamp(change, -sediment, ground);
#if defined(BASE)
    imageStore(Base, p, vec4(ground - change, 0.0, 0.0, 0.0));
#endif
    imageStore(Sediment, p, vec4(clamp(sediment + change, 0.0, 1.0), 0.0, 0.0, 0.0));
#elif defined(STEP_TRANSPORT)
    vec2 velocity = (imageLoad(Flow, p).rg - 0.5) * 10.0;
    float sediment = imageLoad(Sediment, p).r;
    float settle = sediment * clamp(1.0 - length(velocity), 0.0, 1.0) * 0.1;
#if defined(BASE)
    imageStore(Base, p, vec4(Ground(p) + settle, 0.0, 0.0, 0.0));
#endif
    imageStore(Sediment, p, vec4(sediment - settle, 0.0, 0.0, 0.0));
#endif
#if defined(DEBUG)
    // Debug runs keep the fluid visible in the flow's blue channel.
    vec4 flow = imageLoad(Flow, p);
    imageStore(Flow, p, vec4(flow.rg, imageLoad(Water, p).r, 1.0));
#endif
}
