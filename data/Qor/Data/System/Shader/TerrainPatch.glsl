// Terrain patches: a square grid of unit size, centred on the origin in the x-z plane, placed and
// scaled onto one patch of `Instancer:Terrain` and lifted onto its heightmap. Every vertex stage
// that draws terrain includes this after InstanceVertex.glsl (the patches come as instances), so
// that the depth prepass and the shading pass compute the same positions.
// A patch is its instance's position entry (centre x, its level's distance, centre z, edge
// length), from the instance blocks. ("patch" is a word GLSL keeps for itself: the variables say
// "tile".)
// Camera x, its height above the ground under it, camera z, and the morph fraction.
uniform vec4 TerrainCameraPosition;
uniform int TerrainGridResolution;
// Texels per unit along z and along x, then `Offset`.z and `Offset`.x in texels.
uniform vec4 TerrainTexels;
// Heightmap width and height in texels, `Height` and `Offset`.y.
uniform vec4 TerrainHeights;
layout(binding = 21) uniform sampler2D TerrainHeightmap;

// Columns run along z and rows along x, as the heightmap shape samples them. The four texels are
// fetched and blended here rather than by the texture unit: a unit's filter may blend with fewer
// bits and need not blend the same point alike in two draws or two vertices of one draw (a
// software rasteriser's vertex stage did not), which opened the seams between patches. Texel
// centres and edge clamping are those of the shape's own sampling.
float TerrainHeightAt(vec2 xz)
{
    precise vec2 texel = vec2(xz.y * TerrainTexels.x + TerrainTexels.z, xz.x * TerrainTexels.y + TerrainTexels.w);
    ivec2 last = max(ivec2(TerrainHeights.xy) - 1, ivec2(0));
    precise vec2 at = clamp(texel, vec2(-1.0), TerrainHeights.xy + 1.0) - 0.5;
    precise vec2 low = floor(at);
    precise vec2 f = at - low;
    ivec2 i0 = clamp(ivec2(low), ivec2(0), last);
    ivec2 i1 = clamp(ivec2(low) + 1, ivec2(0), last);
    float s00 = texelFetch(TerrainHeightmap, ivec2(i0.x, i0.y), 0).r;
    float s10 = texelFetch(TerrainHeightmap, ivec2(i1.x, i0.y), 0).r;
    float s01 = texelFetch(TerrainHeightmap, ivec2(i0.x, i1.y), 0).r;
    float s11 = texelFetch(TerrainHeightmap, ivec2(i1.x, i1.y), 0).r;
    precise float h = mix(mix(s00, s10, f.x), mix(s01, s11, f.x), f.y);
    precise float height = h * TerrainHeights.z + TerrainHeights.w;
    return height;
}

vec4 TerrainPatchOf()
{
    return InstancePositionScale(gl_InstanceID);
}

#ifdef INSTANCER_TERRAIN_MORPH
// Near its level's distance a patch takes the shape of the next coarser level: its odd grid
// vertices slide onto their even neighbours, so that at the distance where a coarser neighbour
// begins the shared edge has the coarser grid. That coarser neighbour may itself be sliding
// towards the level above it, so a vertex that has reached the coarser grid goes on through the
// coarser levels' slides, computed from the same point, with the same distances and spacings as
// the coarser patch computes them: both sides of every seam land on the same positions, bit for
// bit, and sample the same heights. (Patch edges and level distances double from level to level.)
float TerrainMorphAmount(vec2 at, float distance)
{
    precise vec3 toCamera = vec3(at.x - TerrainCameraPosition.x, TerrainCameraPosition.y, at.y - TerrainCameraPosition.z);
    precise float start = distance * (1.0 - TerrainCameraPosition.w);
    precise float amount = clamp((length(toCamera) - start) / max(distance - start, 1e-6), 0.0, 1.0);
    return amount;
}

vec2 TerrainMorph(vec2 xz, vec4 tile, float cells)
{
    const int kLevels = 8;
    precise vec2 from[kLevels];
    precise vec2 to[kLevels];
    precise float amount[kLevels];
    int used = 0;
    precise vec2 at = xz;
    precise float spacing = tile.w / cells;
    precise float distance = tile.y;
    for (int level = 0; level < kLevels; ++level)
    {
        precise float a = TerrainMorphAmount(at, distance);
        if (a <= 0.0)
            break;
        // The odd vertices of this level's grid (counted from the terrain's origin, where every
        // patch corner lies on a multiple of its edge) move one step towards negative x and z.
        precise vec2 odd = mod(round(at / spacing), 2.0);
        from[level] = at;
        to[level] = at - odd * spacing;
        amount[level] = a;
        used = level + 1;
        at = to[level];
        spacing *= 2.0;
        distance *= 2.0;
    }
    // From the coarsest slide back down: a level fully slid takes its coarser point as it is.
    precise vec2 result = at;
    for (int level = used - 1; level >= 0; --level)
        if (amount[level] < 1.0)
            result = from[level] + (result - from[level]) * amount[level];
    return result;
}
#endif

// The grid vertex in terrain space, with the normal of the heights around it.
void TerrainVertex(inout vec3 position, inout vec3 normal)
{
    vec4 tile = TerrainPatchOf();
    float cells = float(max(TerrainGridResolution, 1));
    // The depth prepass and the shading pass must agree on every position to the last bit: the
    // computations that feed it are kept exactly as written.
    precise vec2 xz = tile.xz + position.xz * tile.w;
#ifdef INSTANCER_TERRAIN_MORPH
    xz = TerrainMorph(xz, tile, cells);
#endif
    float spacing = tile.w / cells;
    float hl = TerrainHeightAt(xz - vec2(spacing, 0.0));
    float hr = TerrainHeightAt(xz + vec2(spacing, 0.0));
    float hd = TerrainHeightAt(xz - vec2(0.0, spacing));
    float hu = TerrainHeightAt(xz + vec2(0.0, spacing));
    normal = normalize(vec3(hl - hr, 2.0 * spacing, hd - hu));
    // A skirted grid hangs a band below its border (y below 0, in units of the patch's edge):
    // it hides the gaps where a coarser neighbour's edge runs straight past finer heights.
    precise float y = TerrainHeightAt(xz) + min(position.y, 0.0) * tile.w;
    position = vec3(xz.x, y, xz.y);
}

#ifdef INSTANCER_TERRAIN_DEBUG
// One colour per patch size, so that the levels show.
vec4 TerrainDebugColor()
{
    float level = log2(max(TerrainPatchOf().w, 1.0));
    return vec4(0.5 + 0.5 * cos(level * 1.7 + vec3(0.0, 2.1, 4.2)), 1.0);
}
#endif
