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

// Columns run along z and rows along x, as the heightmap shape samples them.
float TerrainHeightAt(vec2 xz)
{
    precise vec2 texel = vec2(xz.y * TerrainTexels.x + TerrainTexels.z, xz.x * TerrainTexels.y + TerrainTexels.w);
    precise float h = textureLod(TerrainHeightmap, texel / max(TerrainHeights.xy, vec2(1.0)), 0.0).r;
    precise float height = h * TerrainHeights.z + TerrainHeights.w;
    return height;
}

vec4 TerrainPatchOf()
{
    return InstancePositionScale(gl_InstanceID);
}

// The grid vertex in terrain space, with the normal of the heights around it.
void TerrainVertex(inout vec3 position, inout vec3 normal)
{
    vec4 tile = TerrainPatchOf();
    float cells = float(max(TerrainGridResolution, 1));
    // The depth prepass and the shading pass must agree on every position to the last bit: the
    // computations that feed it are kept exactly as written.
    precise vec2 grid = position.xz;
#ifdef INSTANCER_TERRAIN_MORPH
    // Near its level's distance a patch takes the shape of the next coarser one, so that the
    // seam to a coarser neighbour closes: odd grid vertices slide onto their even neighbours.
    vec2 world0 = tile.xz + grid * tile.w;
    vec3 toCamera = vec3(world0.x - TerrainCameraPosition.x, TerrainCameraPosition.y, world0.y - TerrainCameraPosition.z);
    float morphStart = tile.y * (1.0 - TerrainCameraPosition.w);
    float morph = clamp((length(toCamera) - morphStart) / max(tile.y - morphStart, 1e-6), 0.0, 1.0);
    vec2 cell = (grid + 0.5) * cells;
    grid -= fract(cell * 0.5) * 2.0 / cells * morph;
#endif
    precise vec2 xz = tile.xz + grid * tile.w;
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
