#ifdef LOCAL
// The local map's river: the bed carved into the terrain height under the mesh and, with WATER,
// the river's surface and its flow written beside it. The targets are read through copies bound
// to units 0 to 2 (a texture cannot be read where it is being written), so that every texel the
// mesh covers is written back, changed or not.
//
// RiverProfile (unit 3), sampled across the river at UV.x: red, how deep the bed lies below the
// surface (1 = the full depth, mid-stream), green, how much of the ground takes the carved bed
// (1 in the channel, falling to 0 at the mesh's edges, so the banks meet the land without a step).
// Without a profile both read 0 and nothing changes.
layout(binding = 0) uniform sampler2D TerrainHeight;
layout(binding = 1) uniform sampler2D WaterHeight;
layout(binding = 2) uniform sampler2D FlowDirection;
layout(binding = 3) uniform sampler2D RiverProfile;
uniform float Normalization;
uniform float SeaLevel;
in vec2 vUV;
in float vSurface;
in float vMask;
layout(location = 0) out vec4 Terrain;
#ifdef WATER
layout(location = 1) out vec4 Water;
layout(location = 2) out vec4 Flow;
#endif

// The deepest bed below the surface in render units: two metres on a map of two-metre cells.
const float BedDepth = 1.0;

void main()
{
    // Along the river before any branch: derivatives need every fragment of the quad.
    vec2 along = vec2(dFdx(vUV.y), dFdy(vUV.y));
    ivec2 texel = ivec2(gl_FragCoord.xy);
    float ground = texelFetch(TerrainHeight, texel, 0).r;
    vec2 profile = texture(RiverProfile, vec2(clamp(vUV.x, 0.0, 1.0), 0.5)).rg;
    float depth = profile.r * clamp(vMask, 0.0, 1.0);
    // The surface never sinks below the sea it runs into.
    float surface = max(vSurface, SeaLevel);
    float bed = min(ground, surface - depth * BedDepth * Normalization);
    float carved = mix(ground, bed, clamp(profile.g, 0.0, 1.0));
    Terrain = vec4(carved, 0.0, 0.0, 1.0);
#ifdef WATER
    float water = texelFetch(WaterHeight, texel, 0).r;
    vec2 flow = texelFetch(FlowDirection, texel, 0).rg;
    if (depth > 0.0 && carved < surface)
    {
        water = max(water, surface);
        float run = length(along);
        vec2 direction = run > 0.0 ? along / run : vec2(0.0);
        flow = vec2(0.5) + direction * (0.5 * depth);
    }
    Water = vec4(water, 0.0, 0.0, 1.0);
    Flow = vec4(flow, 0.0, 1.0);
#endif
}
#else
// Where a river lies the mask is full; the distance field then measures from these texels.
out vec4 Target;

void main()
{
    Target = vec4(1.0);
}
#endif
