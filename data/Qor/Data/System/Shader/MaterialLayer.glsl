// Layer materials of the lit material shader: the records of the storage block "Material" (one
// 336-byte record per packed Material:Render, as many as the frame packed), the layers an object
// lists (vMaterialIndex, each blended over the surface by its mask image in vMaterialMaskLayer and
// its procedural masks) and the environment modifier's water, wetness, caustics, puddles,
// occlusion and its snow and moss layers.
//
// A layer is read as a whole surface: colour (up to 8 colour textures, one chosen per UV tile so
// the tiling does not repeat), opacity, specular, gloss, a tangent-space normal with gloss in
// alpha, cavity, radiance and height. Its weight is its mask image x its noise, fractal, isoline,
// flow, direction, height-map and distance masks, within MaskLimit, by MaskFactor; a layer with a height texture then shows where
// it stands above the surface below it. Far variants take over from the near textures where a
// texel of the near colour texture shrinks below a quarter of a pixel.

// The surface the layers and the modifier rework; the lit shader shades it.
struct SSurface
{
    vec3 color;
    float alpha;
    vec3 normal;    // view space, unit length
    float gloss;
    vec3 specular;
    float height;   // 0..1, what a height layer has to rise above
    vec3 emission;
    float occlusion; // of the ambient (probe) light
    float wet;
    float glint;      // the share of sparkling facets
    vec2 glintUv;     // where they lie: the glinting layer's tiled UV
    float shadowBlur; // widens the shadow filter, in shadow-map UV
};

uniform mat4 TxView;

/// The fragment's world position (the view matrix is rigid).
vec3 WorldPosition(vec3 positionView)
{
    mat3 r = mat3(TxView);
    return transpose(r) * (positionView - TxView[3].xyz);
}

/// The world up axis seen from the view.
vec3 WorldUpInView()
{
    return mat3(TxView) * vec3(0.0, 1.0, 0.0);
}

// ---- Procedural masks ------------------------------------------------------------------------------
uint MaterialHash(uvec3 p)
{
    uint h = p.x * 0x8da6b343u ^ p.y * 0xd8163841u ^ p.z * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

float MaterialHash01(ivec3 p)
{
    return float(MaterialHash(uvec3(p)) & 0xffffffu) / 16777215.0;
}

/// Value noise in 0..1 on a unit lattice, smooth (quintic) between the lattice points.
float MaterialNoise(vec3 p)
{
    ivec3 i = ivec3(floor(p));
    vec3 f = fract(p);
    vec3 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
    float x00 = mix(MaterialHash01(i), MaterialHash01(i + ivec3(1, 0, 0)), u.x);
    float x10 = mix(MaterialHash01(i + ivec3(0, 1, 0)), MaterialHash01(i + ivec3(1, 1, 0)), u.x);
    float x01 = mix(MaterialHash01(i + ivec3(0, 0, 1)), MaterialHash01(i + ivec3(1, 0, 1)), u.x);
    float x11 = mix(MaterialHash01(i + ivec3(0, 1, 1)), MaterialHash01(i + ivec3(1, 1, 1)), u.x);
    return mix(mix(x00, x10, u.y), mix(x01, x11, u.y), u.z);
}

/// Five octaves of the noise (lacunarity 2, gain 0.5), back in 0..1.
float MaterialFractal(vec3 p)
{
    float sum = 0.0;
    float weight = 0.5;
    for (int octave = 0; octave < 5; ++octave)
    {
        sum += weight * MaterialNoise(p + float(octave) * 17.31);
        p *= 2.0;
        weight *= 0.5;
    }
    return sum / 0.96875;
}

/// 1 from the edge on, with a fade of that width across it (a hard step without one).
float MaterialRamp(float edge, float fade, float v)
{
    return fade > 0.0 ? clamp((v - edge) / fade + 0.5, 0.0, 1.0) : step(edge, v);
}

/// A band mask (low, high, low fade, high fade); a high of 0 leaves the band open above.
float MaterialBand(vec4 band, float v)
{
    float low = MaterialRamp(band.x, band.z, v);
    return band.y > 0.0 ? low * (1.0 - MaterialRamp(band.y, band.w, v)) : low;
}

#ifdef FLOW
layout(binding = 13) uniform sampler2D FlowTexture;
// The object's flow: x the distance its layers' UVs travel a second where the flow texture runs
// at full speed, y the seconds of one cycle; "Time" is the object's clock.
uniform vec2 Flow;
uniform float Time;
#endif

// A flowing layer's textures are read twice, half a cycle apart, each pushed back along the flow
// by the time since its cycle began and faded out as it restarts, so they stream without a jump.
struct SFlow
{
    bool on;
    vec2 shift0; // in the object's UV units
    vec2 shift1;
    float second; // the share of the second reading
};
SFlow gFlow = SFlow(false, vec2(0.0), vec2(0.0), 0.0);

// A quad's helper lanes (its pixels off the triangle, shaded only for derivatives) read zeros
// from the storage block on some drivers (llvmpipe), and the texture unit there filters the whole
// quad with their coordinates too: a layer's tiling read from its record left the quads along
// every triangle edge sampled at the wrong place, a dashed seam down a quad's diagonal. Every
// lane reads the same record, so a lane that read nothing takes a quad neighbour's value: along
// its row first, then along its column, so a lone covered corner still reaches all four. The
// fine derivatives are the differences within the pair; which lane is first comes from the
// derivative of its own parity. Where helper lanes read storage this changes nothing.
#if __VERSION__ >= 450
#define MATERIAL_DFDX dFdxFine
#define MATERIAL_DFDY dFdyFine
#else
#define MATERIAL_DFDX dFdx
#define MATERIAL_DFDY dFdy
#endif
vec4 QuadShared(vec4 v)
{
    vec2 parity = mod(floor(gl_FragCoord.xy), 2.0);
    vec2 change = vec2(MATERIAL_DFDX(parity.x), MATERIAL_DFDY(parity.y));
    // +1 for the first lane of its pair (the difference runs from it to the other), else -1.
    vec2 toOther = mix(vec2(-1.0), vec2(1.0), equal(equal(parity, vec2(0.0)), greaterThan(change, vec2(0.0))));
    vec4 row = any(notEqual(v, vec4(0.0))) ? v : v + toOther.x * MATERIAL_DFDX(v);
    return any(notEqual(row, vec4(0.0))) ? row : row + toOther.y * MATERIAL_DFDY(row);
}

// What the masks read of the fragment.
// The UV's screen derivatives are taken from the shader's input, never from values read out of
// the storage block: the helper lanes of a quad on a triangle's edge do not read storage, and
// derivatives of what they read would break up the edges.
struct SMaskInput
{
    vec3 world;
    vec3 normalWorld;
    float distance;  // from the eye
    vec2 uv;
    vec2 uvDx;
    vec2 uvDy;
    vec3 positionDx; // of the view-space position
    vec3 positionDy;
    float heightWidth; // fwidth of the world height
    float image;  // the layer's mask image (1 without one)
#ifdef UV_COUNT
    // Every UV set of the object, for the layers that read their textures on their own.
    vec2 uvSet[UV_COUNT];
    vec2 uvSetDx[UV_COUNT];
    vec2 uvSetDy[UV_COUNT];
#endif
};

SMaskInput MaskInput(vec2 uv, vec3 positionView, vec3 normalView)
{
    SMaskInput i;
    i.world = WorldPosition(positionView);
    i.normalWorld = transpose(mat3(TxView)) * normalView;
    i.distance = length(positionView);
    i.uv = uv;
    i.uvDx = dFdx(uv);
    i.uvDy = dFdy(uv);
    i.positionDx = dFdx(positionView);
    i.positionDy = dFdy(positionView);
    i.heightWidth = fwidth(i.world.y);
    i.image = 1.0;
#ifdef UV_COUNT
    for (int set = 0; set < UV_COUNT; ++set)
    {
        i.uvSet[set] = vUvSet[set];
        i.uvSetDx[set] = dFdx(vUvSet[set]);
        i.uvSetDy[set] = dFdy(vUvSet[set]);
    }
#endif
    return i;
}

#if defined(RENDER_MATERIAL) || defined(ENVIRONMENT_MATERIAL)
struct SMaterial
{
    ivec4 colorLayers[8];
    vec3 colorLinear;
    float opacity;
    float maskFactor;
    float maskLimitLow;
    float maskLimitHigh;
    float flow;
    vec4 maskHeightmap;
    vec4 maskDirection;
    vec4 maskFlow;
    vec2 maskDistance;
    vec2 maskIsoline;
    vec3 specular;
    float gloss;
    vec2 maskNoise;
    vec2 maskFrac;
    vec2 uvTile;
    vec2 uvOffset;
    vec2 uvTileFar;
    float normalScale;
    float glint;
    float radiance;
    float height;
    float shadowBlur;
    uint uv;
    int specularLayer;
    int cavityLayer;
    int radianceLayer;
    int heightLayer;
    int normalLayer;
    int normalFarLayer;
    int colorFarLayer;
    int colorCount;
};
// A storage block: the records of a frame are not bounded by a uniform block's 16 KB.
layout(std430, binding = 10) readonly buffer Material
{
    SMaterial MaterialData[];
};
layout(binding = 15) uniform sampler2DArray MaterialColorArray;
layout(binding = 16) uniform sampler2DArray MaterialNormalArray;
layout(binding = 17) uniform sampler2DArray MaterialSpecularArray;
layout(binding = 18) uniform sampler2DArray MaterialSingleArray;

/// The layer's mask before MaskLimit: its image times its procedural masks; `height` is the
/// surface's height (0..1) below the layer.
float LayerMask(SMaterial m, SMaskInput i, float height)
{
    float mask = i.image;
#ifdef MATERIAL_MASK_DIRECTION
    // Faces turned towards the world direction xyz by more than the cosine w (0.1 soft).
    if (any(notEqual(m.maskDirection, vec4(0.0))) && dot(m.maskDirection.xyz, m.maskDirection.xyz) > 0.0)
        mask *= smoothstep(m.maskDirection.w - 0.05, m.maskDirection.w + 0.05,
                           dot(normalize(i.normalWorld), normalize(m.maskDirection.xyz)));
#endif
#ifdef MATERIAL_MASK_HEIGHTMAP
    // The surface's height map value (the material's height texture and the height layers below)
    // within the band (low, high, low fade, high fade).
    if (any(notEqual(m.maskHeightmap, vec4(0.0))))
        mask *= MaterialBand(m.maskHeightmap, height);
#endif
    // The layer shows out to distance x from the eye, fading out over y beyond it.
    if (m.maskDistance.x != 0.0 || m.maskDistance.y != 0.0)
        mask *= 1.0 - clamp((i.distance - m.maskDistance.x) / max(m.maskDistance.y, 1e-4), 0.0, 1.0);
#ifdef MATERIAL_MASK_NOISE
    // (frequency over world units, amount doubled when packed: 1 leaves the noise as it is).
    if (m.maskNoise.x > 0.0)
        mask *= clamp(MaterialNoise(i.world * m.maskNoise.x) * m.maskNoise.y, 0.0, 1.0);
#endif
#ifdef MATERIAL_MASK_FRAC
    if (m.maskFrac.x > 0.0)
        mask *= clamp(MaterialFractal(i.world * m.maskFrac.x) * m.maskFrac.y, 0.0, 1.0);
#endif
#ifdef MATERIAL_MASK_ISOLINE
    // Lines along the world heights that are multiples of the spacing, of the given width.
    if (m.maskIsoline.x > 0.0)
    {
        float y = i.world.y / m.maskIsoline.x;
        float away = abs(fract(y + 0.5) - 0.5) * m.maskIsoline.x;
        float aa = max(i.heightWidth, 1e-5);
        mask *= 1.0 - smoothstep(m.maskIsoline.y * 0.5, m.maskIsoline.y * 0.5 + aa, away);
    }
#endif
#if defined(MATERIAL_MASK_FLOW) && defined(FLOW)
    // The object's flow field's speed (its red and green, -1..1) within the band.
    if (any(notEqual(m.maskFlow, vec4(0.0))))
        mask *= MaterialBand(m.maskFlow, length(textureGrad(FlowTexture, i.uv, i.uvDx, i.uvDy).rg * 2.0 - 1.0));
#endif
    return mask;
}

/// How much of the layer shows for its mask: within MaskLimit, by MaskFactor.
float LayerWeight(SMaterial m, float mask)
{
    float span = max(m.maskLimitHigh - m.maskLimitLow, 1e-4);
    return m.maskFactor * clamp((mask - m.maskLimitLow) / span, 0.0, 1.0);
}

/// 0 near, 1 where the near colour texture's texels shrink below a quarter of a pixel (its mip
/// level from 2 to 4), so the far variants hide the tiling at distance.
float LayerFar(SMaskInput i, vec2 tile)
{
    float side = float(textureSize(MaterialColorArray, 0).x);
    float footprint = max(length(i.uvDx * tile), length(i.uvDy * tile)) * max(side, 1.0);
    return smoothstep(2.0, 4.0, log2(max(footprint, 1e-8)));
}

/// The surface's tangent frame from the screen derivatives of the position and the UV.
mat3 LayerTangentFrame(vec3 n, vec3 dp1, vec3 dp2, vec2 duv1, vec2 duv2)
{
    vec3 dp2perp = cross(dp2, n);
    vec3 dp1perp = cross(n, dp1);
    vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
    vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
    float scale = inversesqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
    return mat3(t * scale, b * scale, n);
}

/// One layer of an array at the tiled UV, filtered by the tiling of the input's derivatives, and
/// streamed along the flow when the layer flows.
vec4 LayerTexel(sampler2DArray array, vec2 uv, vec2 tile, int layer, SMaskInput i)
{
    vec2 dx = i.uvDx * tile;
    vec2 dy = i.uvDy * tile;
    if (!gFlow.on)
        return textureGrad(array, vec3(uv, float(layer)), dx, dy);
    vec4 first = textureGrad(array, vec3(uv - gFlow.shift0 * tile, float(layer)), dx, dy);
    vec4 second = textureGrad(array, vec3(uv - gFlow.shift1 * tile, float(layer)), dx, dy);
    return mix(first, second, gFlow.second);
}

/// Sets the flow of the layer about to be read: on for a layer whose Flow switch is set on an
/// object with a flow texture.
void LayerFlow(float layerFlow, SMaskInput i)
{
    gFlow.on = false;
#ifdef FLOW
    // Set without a branch: what a branch assigns may skip the quad's helper lanes, and the
    // shifts place their texture reads.
    vec2 direction = textureGrad(FlowTexture, i.uv, i.uvDx, i.uvDy).rg * 2.0 - 1.0;
    float period = max(Flow.y, 1e-3);
    float phase = fract(Time / period);
    gFlow.on = layerFlow > 0.5 && Flow.x > 0.0;
    gFlow.shift0 = direction * Flow.x * period * phase;
    gFlow.shift1 = direction * Flow.x * period * fract(phase + 0.5);
    gFlow.second = abs(1.0 - 2.0 * phase);
#endif
}

/// A layer's record, with what places its texture reads shared across the quad (see QuadShared);
/// read in uniform control flow, as the derivatives need.
SMaterial LayerRecord(int index)
{
    SMaterial m = MaterialData[index];
    vec4 placing = QuadShared(vec4(m.uvTile, m.uvOffset));
    vec4 farAndFlow = QuadShared(vec4(m.uvTileFar, m.flow, float(m.uv)));
    m.uvTile = placing.xy;
    m.uvOffset = placing.zw;
    m.uvTileFar = farAndFlow.xy;
    m.flow = farAndFlow.z;
    // The UV set chooses the coordinates every read of the layer is placed by.
    m.uv = uint(farAndFlow.w + 0.5);
    return m;
}

/// Blends one layer over the surface by its weight; its height texture first moves the weight
/// towards where it stands above the surface.
void ApplyLayer(int index, inout SSurface s, SMaskInput i)
{
    if (index < 0)
        return;
    SMaterial m = LayerRecord(index);
#ifdef UV_COUNT
    uint set = min(m.uv, uint(UV_COUNT - 1));
    i.uv = i.uvSet[set];
    i.uvDx = i.uvSetDx[set];
    i.uvDy = i.uvSetDy[set];
#endif
    float w = LayerWeight(m, LayerMask(m, i, s.height));
    LayerFlow(m.flow, i);
    vec2 uvNear = i.uv * m.uvTile + m.uvOffset;
    vec2 uvFar = i.uv * m.uvTileFar + m.uvOffset;
    float far = LayerFar(i, m.uvTile);
    vec4 colour = vec4(m.colorLinear, m.opacity);
    if (m.colorCount > 0)
    {
        // One of the colour textures per tile, chosen by the tile.
        uint pick = MaterialHash(uvec3(ivec3(ivec2(floor(uvNear)), index))) % uint(max(m.colorCount, 1));
        vec4 texel = LayerTexel(MaterialColorArray, uvNear, m.uvTile, m.colorLayers[pick].x, i);
        if (m.colorFarLayer >= 0)
            texel = mix(texel, LayerTexel(MaterialColorArray, uvFar, m.uvTileFar, m.colorFarLayer, i), far);
        colour *= texel;
    }
    if (m.heightLayer >= 0)
    {
        float h = m.height * LayerTexel(MaterialSingleArray, uvNear, m.uvTile, m.heightLayer, i).r;
        // Both sides of the comparison are lifted by their share of the blend: at an even share
        // the higher one shows, with a 0.1 soft edge.
        w = clamp(((h + w) - (s.height + 1.0 - w)) / 0.2 + 0.5, 0.0, 1.0) * step(1e-4, w);
        s.height = mix(s.height, h, w);
    }
    else
        s.height = mix(s.height, 0.0, w);
    w *= colour.a;
    float cavity = 1.0;
    if (m.cavityLayer >= 0)
        cavity = LayerTexel(MaterialSingleArray, uvNear, m.uvTile, m.cavityLayer, i).r;
    vec3 specular = m.specular;
    if (m.specularLayer >= 0)
        specular *= LayerTexel(MaterialSpecularArray, uvNear, m.uvTile, m.specularLayer, i).rgb;
    float gloss = m.gloss;
    vec3 normal = s.normal;
    if (m.normalLayer >= 0)
    {
        vec4 ng = LayerTexel(MaterialNormalArray, uvNear, m.uvTile, m.normalLayer, i);
        if (m.normalFarLayer >= 0)
            ng = mix(ng, LayerTexel(MaterialNormalArray, uvFar, m.uvTileFar, m.normalFarLayer, i), far);
        vec3 t = ng.xyz * 2.0 - 1.0;
        t.xy *= m.normalScale;
        normal = normalize(LayerTangentFrame(s.normal, i.positionDx, i.positionDy, i.uvDx * m.uvTile, i.uvDy * m.uvTile) * t);
        gloss *= ng.a;
    }
    s.color = mix(s.color, colour.rgb * cavity, w);
    s.specular = mix(s.specular, specular * cavity, w);
    if (m.glint > 0.0)
        s.glintUv = uvNear;
    s.glint = mix(s.glint, m.glint, w);
    s.shadowBlur = mix(s.shadowBlur, m.shadowBlur, w);
    s.gloss = mix(s.gloss, gloss, w);
    s.normal = normalize(mix(s.normal, normal, w));
    if (m.radiance > 0.0)
    {
        vec3 glow = m.radianceLayer >= 0 ? LayerTexel(MaterialSpecularArray, uvNear, m.uvTile, m.radianceLayer, i).rgb
                                         : colour.rgb;
        s.emission += glow * m.radiance * w;
    }
    gFlow.on = false;
}
#endif

#ifdef RENDER_MATERIAL
uniform int vMaterialIndex[MATERIAL_COUNT];
#ifdef MATERIAL_MASK_TEXTURE
uniform int vMaterialMaskLayer[MATERIAL_COUNT];
layout(binding = 14) uniform sampler2DArray MaterialMaskArray;
#endif

/// The object's layers over the surface, first listed at the bottom (the indices arrive last first).
void ApplyLayerMaterials(inout SSurface s, vec2 uv, vec3 positionView)
{
    SMaskInput i = MaskInput(uv, positionView, s.normal);
    for (int k = MATERIAL_COUNT - 1; k >= 0; --k)
    {
        i.image = 1.0;
#ifdef MATERIAL_MASK_TEXTURE
        if (vMaterialMaskLayer[k] >= 0)
            i.image = textureGrad(MaterialMaskArray, vec3(uv, float(vMaterialMaskLayer[k])), i.uvDx, i.uvDy).r;
#endif
#ifdef VERTEX_MASK
        // The mesh paints where its layers may show in its colours' alpha.
        i.image *= vColor.a;
#endif
#ifdef MASK_TEXTURE
        // The material's own mask texture over each layer's mask.
        i.image = MaskTextureCombine(i.image);
#endif
        ApplyLayer(vMaterialIndex[k], s, i);
    }
}
#endif

#ifdef ENVIRONMENT
#ifdef ENVIRONMENT_SNOW
uniform int iMaterialSnow;
#endif
#ifdef ENVIRONMENT_MOSS
uniform int iMaterialMoss;
#endif
#ifdef ENVIRONMENT_WATER
uniform vec4 EnvWaterHeightOffsetScale;
uniform vec2 EnvWaterHeightSizei;
uniform vec2 EnvWetness;
layout(binding = 6) uniform sampler2D EnvWaterHeight;
#ifdef ENVIRONMENT_CAUSTIC
uniform int iMaterialCaustic;
#endif
#endif
#ifdef ENVIRONMENT_AO
uniform float EnvAoFade;
layout(binding = 4) uniform sampler2D EnvAoTexture;
#endif
#ifdef ENVIRONMENT_AO_CONTACT
uniform vec2 EnvAoContact;
#endif
#ifdef ENVIRONMENT_AO_SPHERICAL
uniform float EnvAOSpherical;
#endif
#ifdef ENVIRONMENT_PUDDLE
uniform float EnvPuddle;
#endif

/// The water surface's height above the world point (x, z): the heightmap's corner is its Offset,
/// its Size runs along z then x, its Height scales the red of its texture.
float EnvironmentWaterLevel(vec3 world)
{
#ifdef ENVIRONMENT_WATER
    vec2 uv = vec2(world.z - EnvWaterHeightOffsetScale.z, world.x - EnvWaterHeightOffsetScale.x) * EnvWaterHeightSizei;
    return EnvWaterHeightOffsetScale.y + EnvWaterHeightOffsetScale.w * texture(EnvWaterHeight, uv).r;
#else
    return 0.0;
#endif
}

/// Water, wetness and caustics, puddles, the snow and moss layers, and the occlusion terms.
void ApplyEnvironment(inout SSurface s, vec2 uv, vec3 positionView)
{
    vec3 world = WorldPosition(positionView);
    float up = dot(s.normal, normalize(WorldUpInView()));
    float ground = 0.0;
    SMaskInput i = MaskInput(uv, positionView, s.normal);
#ifdef ENVIRONMENT_WATER
    // Wet below the water line and across a band of EnvWetness.x above it; wet darkens the colour
    // by EnvWetness.y and makes the surface glossy.
    float level = EnvironmentWaterLevel(world);
    ground = level;
    float above = world.y - level;
    vec3 caustic = vec3(0.0);
    s.wet = max(s.wet, 1.0 - clamp(above / max(EnvWetness.x, 1e-4), 0.0, 1.0));
#ifdef ENVIRONMENT_CAUSTIC
    // Caustics play on what lies under the water, fading in over the wet band's depth; they are
    // light, added to the emission once the wetness has darkened the colour.
    // Read for every pixel and cut to the water after: the record's tiling is shared across the
    // quad by derivatives, which a branch on the pixel's depth would leave undefined.
    if (iMaterialCaustic >= 0)
    {
        SMaterial c = LayerRecord(iMaterialCaustic);
        i.image = clamp(-above / max(EnvWetness.x, 1e-4), 0.0, 1.0);
        float w = LayerWeight(c, LayerMask(c, i, s.height)) * (above < 0.0 ? 1.0 : 0.0);
        vec4 light = vec4(c.colorLinear, c.opacity);
        if (c.colorCount > 0)
            light *= LayerTexel(MaterialColorArray, uv * c.uvTile + c.uvOffset, c.uvTile, c.colorLayers[0].x, i);
        caustic = light.rgb * light.a * w;
        i.image = 1.0;
    }
#endif
#endif
#ifdef ENVIRONMENT_PUDDLE
    // Puddles stand on the faces that look up, in the hollows of a large fractal.
    float hollow = MaterialFractal(world * 0.25);
    s.wet = max(s.wet, EnvPuddle * smoothstep(0.7, 0.9, up) * smoothstep(0.45, 0.55, hollow + EnvPuddle * 0.5 - 0.25));
#endif
#ifdef ENVIRONMENT_MOSS
    // Moss grows on the faces that look sideways.
    if (iMaterialMoss >= 0)
    {
        i.image = 1.0 - abs(up);
        ApplyLayer(iMaterialMoss, s, i);
    }
#endif
#ifdef ENVIRONMENT_SNOW
    // Snow settles on the faces that look up.
    if (iMaterialSnow >= 0)
    {
        i.image = smoothstep(0.4, 0.9, up);
        ApplyLayer(iMaterialSnow, s, i);
    }
#endif
#ifdef ENVIRONMENT_WATER
    s.color *= 1.0 - clamp(EnvWetness.y, 0.0, 1.0) * s.wet;
    s.gloss = mix(s.gloss, 1.0, s.wet);
    // The caustic light falls on the wet colour.
    s.emission += s.color * caustic;
#else
    s.color *= 1.0 - 0.2 * s.wet;
    s.gloss = mix(s.gloss, 1.0, s.wet);
#endif
#ifdef ENVIRONMENT_AO
    // The occlusion texture on the object's UV, faded by the power 1 / AOFade.
    s.occlusion *= pow(clamp(texture(EnvAoTexture, uv).r, 0.0, 1.0), EnvAoFade);
#endif
#ifdef ENVIRONMENT_AO_SPHERICAL
    // Faces that look down see less of the sky.
    s.occlusion *= mix(1.0, 0.5 + 0.5 * up, EnvAOSpherical);
#endif
#ifdef ENVIRONMENT_AO_CONTACT
    // Darker near the ground (the water surface, or the world's y 0): (1 - x) at contact, open
    // again 1 / y above it.
    s.occlusion *= mix(EnvAoContact.x, 1.0, clamp((world.y - ground) * EnvAoContact.y, 0.0, 1.0));
#endif
}
#endif
