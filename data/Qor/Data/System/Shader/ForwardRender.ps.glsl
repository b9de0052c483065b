// Lit colour in linear space: Color x SurfaceColor x the colour texture (unit 7) x the colour
// mask (unit 0), times the sum over the lights reaching the object of colour x intensity x
// max(0, n.l) x shadow. Directional lights shine with their Emission; point, omni and spot lights
// with Emission / (1 + d^2) within their range (Far). There is no ambient term. With SPECULAR a
// GGX-family term is added. A light's two components (LightComponent) scale what it brings: the
// first its diffuse light, the second its specular light and glints. UNLIT draws the surface
// colour alone. Layer materials blend over the surface colour first (MaterialLayer.glsl), which
// may also change its normal, gloss, specular colour and emission, and the environment modifier
// then wets, lights and occludes it; fog volumes thicken the result last (Fog.glsl). The cavity
// texture (unit 11, white without one) darkens colour and specular; the height texture (unit 12)
// is the height layers rise above. The "TangentSpace" test view (TEST_TANGENTSPACE) shows the
// surface's tangent in the world instead, each axis from -1 to 1 as 0 to 1.
layout(binding = 0) uniform sampler2D ColorMask;
layout(binding = 7) uniform sampler2D ColorTexture;
layout(binding = 11) uniform sampler2D CavityTexture;
// How thick the object is (white: opaque to light); thin parts let light through from behind.
layout(binding = 2) uniform sampler2D ThicknessTexture;
#ifdef HEIGHT
layout(binding = 12) uniform sampler2D HeightTexture;
uniform float Height;
#endif
// Depth layers compared in the sampler: 1 where the reference is not behind the stored depth.
layout(binding = 26) uniform sampler2DArrayShadow ShadowMaps;
uniform vec3 Color;
uniform vec3 SurfaceColor;
uniform vec2 Emission;
uniform vec2 Gloss;
uniform vec3 Specular;
in vec3 vPositionView;
in vec3 vNormalView;
in vec2 vUvRender;
in vec2 vUvSurface;
in vec4 vColor;
#if defined(VERTEX_TANGENT) || defined(TEST_TANGENTSPACE)
in vec3 vTangentWorld;
#endif
#ifdef UV_COUNT
in vec2 vUvSet[UV_COUNT];
#endif
out vec4 Target;

#include ObjectFragment.glsl
#include MaskTexture.glsl
#include SceneCopies.glsl
#include MaterialLayer.glsl
#include Fog.glsl
#ifdef FOG
uniform float FogTxFactor;
#endif

/// The colour that leaves the shader: with the scene behind or reflected (SceneCopies.glsl), then
/// fogged when the pass has fog volumes.
vec4 FinishColor(vec3 colour, float alpha)
{
#if defined(REFRACTION) || defined(SSR)
    colour = ApplySceneCopies(colour, normalize(gl_FrontFacing ? vNormalView : -vNormalView), vPositionView, Gloss.x);
#endif
#ifdef FOG
    colour = ApplyFog(colour, vPositionView, FogTxFactor);
#endif
    return vec4(colour, alpha);
}

#ifdef LIGHT_DIRECTIONAL
struct SLightDirectional
{
    mat4 cameraToShadow;
    mat4 mapTx;
    vec3 color;
    float emission;
    vec2 component;
    float overshoot;
    float radius;
    vec3 axis;
    float blur;
    float falloff;
    int shadowSlot;
    int mapSlot;
    float unused;
};
layout(std140) uniform LightDirectional
{
    SLightDirectional LightDirectionalData[16];
};
uniform int LightDirectionalCount;
uniform int vLightDirectionalIndex[8];
#endif

#ifdef LIGHT_SPOT
struct SLightSpot
{
    mat4 cameraToShadow;
    vec3 color;
    float emission;
    vec2 component;
    float far;
    float falloff;
    vec3 axis;
    float blur;
    vec3 position;
    float radius;
    float cosCone;
    float coneFalloff;
    float specularOvershot;
    float unused;
    int shadowSlot;
    int mapSlot;
    float unused2;
    float unused3;
};
layout(std140) uniform LightSpot
{
    SLightSpot LightSpotData[64];
};
uniform int LightSpotCount;
uniform int vLightSpotIndex[8];
#endif

#ifdef LIGHT_OMNI
struct SLightOmni
{
    mat4 viewToLocal;
    vec3 color;
    float emission;
    vec2 component;
    float far;
    float falloff;
    vec3 position;
    float radius;
    float terminator;
    int mapSlot;
    float unused;
    float unused2;
};
layout(std140) uniform LightOmni
{
    SLightOmni LightOmniData[128];
};
uniform int LightOmniCount;
uniform int vLightOmniIndex[32];
#endif

#ifdef LIGHT_FILL
struct SLightFill
{
    mat4 viewToLight;
    vec3 color;
    float emission;
    vec3 falloff;
    float margin;
    int shape;
    float unused;
    float unused2;
    float unused3;
};
layout(std140) uniform LightFill
{
    SLightFill LightFillData[64];
};
uniform int LightFillCount;
uniform int vLightFillIndex[16];
#endif

#ifdef LIGHT_POINT
uniform vec3 vLightPointPosition[LIGHT_POINT];
uniform vec4 vLightPointColorEmission[LIGHT_POINT];
uniform vec4 vLightPointComponent[LIGHT_POINT];
#endif

#ifdef LIGHT_AREA
uniform mat4 vLightAreaTxCameraToLight[LIGHT_AREA];
uniform vec4 vLightAreaColorEmission[LIGHT_AREA];
uniform vec2 vLightAreaSize[LIGHT_AREA];
uniform vec2 vLightAreaComponent[LIGHT_AREA];
#ifdef LIGHT_AREA_TEXTURE
uniform int vLightAreaTextureLayer[LIGHT_AREA];
#endif
#endif

#include LightImages.glsl

const float kPi = 3.14159265;

// Screen-space ambient occlusion: the red of the view's occlusion target (unit 24), 1 where open.
#ifdef SSAO
layout(binding = 24) uniform sampler2D AmbientOcclusionMap;
float AmbientOcclusion()
{
    return textureLod(AmbientOcclusionMap, gl_FragCoord.xy / vec2(textureSize(AmbientOcclusionMap, 0)), 0.0).r;
}
#else
float AmbientOcclusion()
{
    return 1.0;
}
#endif

// Extra width of the shadow filter, in shadow-map UV.
float gShadowBlur = 0.0;

/// How the surface's depth in a shadow map changes per unit of the map's UV, from the pixel's
/// screen derivatives (px, py) of the view position and its map position h before the divide.
vec2 ShadowDepthSlope(mat4 cameraToShadow, vec4 h, vec3 px, vec3 py)
{
    vec4 hx = cameraToShadow * vec4(px, 0.0);
    vec4 hy = cameraToShadow * vec4(py, 0.0);
    vec3 dx = (hx.xyz * h.w - h.xyz * hx.w) / (h.w * h.w);
    vec3 dy = (hy.xyz * h.w - h.xyz * hy.w) / (h.w * h.w);
    float det = dx.x * dy.y - dx.y * dy.x;
    if (abs(det) < 1e-20)
        return vec2(0.0);
    return vec2(dy.y * dx.z - dx.y * dy.z, dx.x * dy.z - dy.x * dx.z) / det;
}

/// The fraction of a 3 x 3 neighbourhood of the shadow map that sees the light. Each tap compares
/// the depth the surface's own plane has there, not the pixel's: on a surface sloping away from the
/// light the outer taps would otherwise shadow the surface itself, in rings over the whole ground.
float ShadowAt(mat4 cameraToShadow, int slot, float bias)
{
#ifdef LIGHT_SHADOW
    // Taken before any branch, where every pixel of the quad still runs.
    vec3 px = dFdx(vPositionView);
    vec3 py = dFdy(vPositionView);
    if (slot < 0)
        return 1.0;
    vec4 h = cameraToShadow * vec4(vPositionView, 1.0);
    vec3 s = h.xyz / h.w;
    if (s.x < 0.0 || s.y < 0.0 || s.x > 1.0 || s.y > 1.0 || s.z > 1.0)
        return 1.0;
    vec2 mapTexel = 1.0 / vec2(textureSize(ShadowMaps, 0).xy);
    vec2 texel = max(mapTexel, vec2(gShadowBlur));
    vec2 slope = ShadowDepthSlope(cameraToShadow, h, px, py);
    // The map holds one depth per texel: a sloped surface strays from it by up to a texel's slope.
    // Both terms are bounded, so a silhouette's huge slope cannot lift its shadow away.
    float reference = s.z - bias - min(dot(abs(slope), mapTexel), 0.01);
    float lit = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            vec2 offset = vec2(x, y) * texel;
            float z = reference + clamp(dot(offset, slope), -0.01, 0.01);
            lit += texture(ShadowMaps, vec4(s.xy + offset, float(slot), z));
        }
    return lit / 9.0;
#else
    return 1.0;
#endif
}

vec3 gSpecular = vec3(0.0);
// The surface's gloss and specular colour after its layers.
float gGloss = 1.0;
vec3 gSpecularColor = vec3(0.04);
// The share of the light from behind that passes through: 1 - thickness.
float gThin = 0.0;
// Glints: the share of sparkling facets and the UV their cells lie on.
float gGlint = 0.0;
vec2 gGlintUv = vec2(0.0);

/// The sparkle of the glinting facets for a light along l: the layer's tiled UV holds 16 x 16
/// cells a tile; a share `gGlint` of the cells holds a facet tilted at random up to about 17
/// degrees, which flashes when it mirrors the light into the eye.
vec3 GlintAt(vec3 n, vec3 v, vec3 l, vec3 radiance)
{
    if (gGlint <= 0.0)
        return vec3(0.0);
    uvec2 cell = uvec2(ivec2(floor(gGlintUv * 16.0)) + ivec2(1 << 20));
    uint h = cell.x * 0x8da6b343u ^ cell.y * 0xd8163841u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    float present = float(h & 0xffffu) / 65535.0;
    if (present >= gGlint)
        return vec3(0.0);
    h *= 0x297a2d39u;
    h ^= h >> 15;
    vec2 tilt = (vec2(float(h & 0xffu), float((h >> 8) & 0xffu)) / 255.0 - 0.5) * 0.6;
    vec3 t = normalize(abs(n.y) < 0.9 ? cross(n, vec3(0.0, 1.0, 0.0)) : cross(n, vec3(1.0, 0.0, 0.0)));
    vec3 b = cross(n, t);
    vec3 facet = normalize(n + t * tilt.x + b * tilt.y);
    vec3 halfway = normalize(l + v);
    float flash = smoothstep(0.995, 0.999, dot(facet, halfway));
    return radiance * max(dot(n, l), 0.0) * flash * 8.0;
}

/// The diffuse light one light of unit direction l brings, times the light's first component;
/// its specular part, times the second, goes to gSpecular, which the surface colour does not tint.
vec3 Shade(vec3 n, vec3 v, vec3 l, vec3 radiance, vec2 component)
{
    float nl = max(dot(n, l), 0.0);
    vec3 result = radiance * component.x * (nl + gThin * max(-dot(n, l), 0.0));
    radiance *= component.y;
    gSpecular += GlintAt(n, v, l, radiance);
#ifdef SPECULAR
    vec3 h = normalize(l + v);
    float roughness = clamp(1.0 - gGloss, 0.05, 1.0);
    float a2 = roughness * roughness * roughness * roughness;
    float nh = max(dot(n, h), 0.0);
    float d = nh * nh * (a2 - 1.0) + 1.0;
    float distribution = a2 / (kPi * d * d);
    float nv = max(dot(n, v), 1e-4);
    float k = roughness * roughness * 0.5;
    float visibility = 1.0 / ((nl * (1.0 - k) + k) * (nv * (1.0 - k) + k) * 4.0);
    vec3 fresnel = gSpecularColor + (1.0 - gSpecularColor) * pow(1.0 - max(dot(h, v), 0.0), 5.0);
    gSpecular += radiance * nl * distribution * visibility * fresnel;
#endif
    return result;
}

// ---- Cascaded sun and probe lights ------------------------------------------------------------
// The cascaded light picks the first cascade whose bounding sphere holds the point and compares
// against that cascade's layer (the light's group starts at firstLayer); contact shadows (green of
// unit 24, written by the contact-shadow pass) darken it further. The environment light lights
// everything from its cube (diffuse along the normal, specular along the reflection); reflection
// probes add their cube inside their falloff volume, optionally bent by a box or sphere proxy;
// irradiance probes add nine spherical-harmonic coefficients sampled at the object.
#ifdef LIGHT_CASCADE
struct SLightCascade
{
    mat4 viewToShadow[4];
    mat4 cameraToShadow;
    mat4 mapTx;
    vec4 sphere[4];
    vec3 color;
    float emission;
    vec2 component;
    float overshoot;
    float radius;
    vec3 axis;
    float blur;
    float falloff;
    float depthRange;
    float unused;
    int firstLayer;
    int mapSlot;
    int unused1;
    int unused2;
    int unused3;
};
layout(std140) uniform LightCascade
{
    SLightCascade LightCascadeData[8];
};
uniform int LightCascadeCount;
uniform int vLightCascadeIndex[8];
uniform int LightCascadeLevelCount;
layout(binding = 25) uniform sampler2DArrayShadow CascadeShadows;
#ifdef SSCS
layout(binding = 24) uniform sampler2D CascadeContactShadow;
#endif

float CascadeShadowAt(SLightCascade c)
{
#if defined(LIGHT_CASCADE_SHADOW) && defined(LIGHT_SHADOW)
    // Taken before any branch, as ShadowAt does; the taps follow the surface's plane alike.
    vec3 px = dFdx(vPositionView);
    vec3 py = dFdy(vPositionView);
    if (c.firstLayer < 0)
        return 1.0;
    int levels = clamp(LightCascadeLevelCount, 1, 4);
    vec2 mapTexel = 1.0 / vec2(textureSize(CascadeShadows, 0).xy);
    vec2 texel = max(mapTexel, vec2(gShadowBlur));
    for (int j = 0; j < levels; ++j)
    {
        vec3 d = vPositionView - c.sphere[j].xyz;
        if (dot(d, d) > c.sphere[j].w * c.sphere[j].w)
            continue;
        vec4 h = c.viewToShadow[j] * vec4(vPositionView, 1.0);
        vec3 s = h.xyz / h.w;
        if (s.x < 0.0 || s.y < 0.0 || s.x > 1.0 || s.y > 1.0 || s.z > 1.0)
            continue;
        vec2 slope = ShadowDepthSlope(c.viewToShadow[j], h, px, py);
        float reference = s.z - 0.003 - min(dot(abs(slope), mapTexel), 0.01);
        float lit = 0.0;
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
            {
                vec2 offset = vec2(x, y) * texel;
                float z = reference + clamp(dot(offset, slope), -0.01, 0.01);
                lit += texture(CascadeShadows, vec4(s.xy + offset, float(c.firstLayer + j), z));
            }
        return lit / 9.0;
    }
#endif
    return 1.0;
}

vec3 CascadeLight(vec3 n, vec3 v)
{
    float contact = 1.0;
#ifdef SSCS
    contact = texture(CascadeContactShadow, gl_FragCoord.xy / vec2(textureSize(CascadeContactShadow, 0))).g;
#endif
    vec3 sum = vec3(0.0);
    for (int i = 0; i < LightCascadeCount; ++i)
    {
        SLightCascade c = LightCascadeData[vLightCascadeIndex[i]];
        vec3 image = vec3(1.0);
#ifdef LIGHT_CASCADE_TEXTURE
        image = ProjectedLightImage(c.cameraToShadow, c.mapTx, c.mapSlot);
#endif
        sum += Shade(n, v, normalize(c.axis), c.color * c.emission * CascadeShadowAt(c) * contact * image,
                     c.component);
    }
    return sum;
}
#endif

#if defined(LIGHT_ENVIRONMENT) || defined(LIGHT_REFLECTION) || defined(LIGHT_IRRADIANCE)
#ifdef LIGHT_REFLECTION_TEXTURE
layout(binding = 27) uniform samplerCubeArray ProbeCubes;
#endif

vec3 ProbeCube(vec3 direction, int layer)
{
#ifdef LIGHT_REFLECTION_TEXTURE
    if (layer >= 0)
        return textureLod(ProbeCubes, vec4(direction, float(layer)), 0.0).rgb;
#endif
    return vec3(0.0);
}

/// The probe's captured distance along a direction: its cube's alpha, a fraction of the reach.
float ProbeCubeDistance(vec3 direction, int layer)
{
#ifdef LIGHT_REFLECTION_TEXTURE
    if (layer >= 0)
        return textureLod(ProbeCubes, vec4(direction, float(layer)), 0.0).a;
#endif
    return 1.0;
}

/// 1 inside a falloff volume (0 none, 1 sphere, 2 box), fading to 0 across its margin.
float ProbeFade(vec3 local, vec4 falloff, int shape)
{
    if (shape == 0)
        return 1.0;
    vec3 extent = max(falloff.xyz, vec3(1e-6));
    float reach = shape == 2 ? max(max(abs(local.x) - extent.x * 0.5, abs(local.y) - extent.y * 0.5),
                                   abs(local.z) - extent.z * 0.5)
                             : length(local) - extent.x;
    return 1.0 - clamp(reach / max(falloff.w, 0.01), 0.0, 1.0);
}
#endif

#ifdef LIGHT_ENVIRONMENT
struct SLightEnvironment
{
    mat4 viewToLight;
    vec3 color;
    float emission;
    vec2 component;
    int slot;
    int unused;
};
layout(std140) uniform LightEnvironment
{
    SLightEnvironment LightEnvironmentData[8];
};
uniform int LightEnvironmentCount;
uniform int LightEnvironmentIndex[1];

vec3 EnvironmentLight(vec3 n, vec3 v)
{
    vec3 sum = vec3(0.0);
    for (int i = 0; i < min(LightEnvironmentCount, 1); ++i)
    {
        SLightEnvironment e = LightEnvironmentData[LightEnvironmentIndex[i]];
        mat3 toLight = mat3(e.viewToLight);
        vec3 radiance = e.color * e.emission;
        sum += radiance * e.component.x * ProbeCube(normalize(toLight * n), e.slot);
#ifdef SPECULAR
        gSpecular += radiance * e.component.y * gSpecularColor * ProbeCube(normalize(toLight * reflect(-v, n)), e.slot);
#endif
    }
    return sum;
}
#endif

#ifdef LIGHT_REFLECTION
uniform vec4 vLightReflectionColorEmission[LIGHT_REFLECTION];
uniform mat4 vLightReflectionTxCameraToLight[LIGHT_REFLECTION];
uniform vec4 vLightReflectionFalloff[LIGHT_REFLECTION];
uniform int vLightReflectionFalloffShape[LIGHT_REFLECTION];
uniform int vLightReflectionParallaxShape[LIGHT_REFLECTION];
uniform mat4 vLightReflectionTxLightToParallax[LIGHT_REFLECTION];
uniform mat4 vLightReflectionTxParallaxToLight[LIGHT_REFLECTION];
uniform int vLightReflectionTextureLayer[LIGHT_REFLECTION];
#ifdef TEST_REFLECTIONVOLUME
uniform vec3 vLightReflectionTestColor[LIGHT_REFLECTION];
#endif

/// Where the ray from the point leaves the proxy (a unit box or a sphere of radius 0.5 in its
/// own space), as a direction from the probe's centre.
vec3 ParallaxDirection(int k, vec3 local, vec3 direction)
{
    int mode = vLightReflectionParallaxShape[k];
    if (mode == 0)
        return direction;
    if (mode == 1)
    {
        // Depth: the cube's alpha holds how far the captured surface lies from the probe, as a
        // fraction of its falloff reach. The ray from the point meets the sphere of that radius
        // found along the last guess; three rounds settle it.
        vec4 falloff = vLightReflectionFalloff[k];
        float reach = vLightReflectionFalloffShape[k] == 2 ? 0.5 * max(max(falloff.x, falloff.y), falloff.z)
                                                           : falloff.x;
        vec3 guess = direction;
        for (int round = 0; round < 3; ++round)
        {
            float radius = max(ProbeCubeDistance(guess, vLightReflectionTextureLayer[k]) * reach, 1e-4);
            float b = dot(local, direction);
            float c = dot(local, local) - radius * radius;
            float t = -b + sqrt(max(b * b - c, 0.0));
            guess = normalize(local + direction * max(t, 0.0) + direction * 1e-4);
        }
        return guess;
    }
    vec3 p = (vLightReflectionTxLightToParallax[k] * vec4(local, 1.0)).xyz;
    vec3 d = normalize(mat3(vLightReflectionTxLightToParallax[k]) * direction);
    float t;
    if (mode == 3)
    {
        vec3 safe = mix(d, vec3(1e-6), equal(d, vec3(0.0)));
        vec3 far = max((vec3(0.5) - p) / safe, (vec3(-0.5) - p) / safe);
        t = min(min(far.x, far.y), far.z);
    }
    else
    {
        float b = dot(p, d);
        float c = dot(p, p) - 0.25;
        t = -b + sqrt(max(b * b - c, 0.0));
    }
    vec3 hit = (vLightReflectionTxParallaxToLight[k] * vec4(p + d * max(t, 0.0), 1.0)).xyz;
    return normalize(hit);
}

void ReflectionLight(vec3 n, vec3 v)
{
    for (int k = 0; k < LIGHT_REFLECTION; ++k)
    {
        mat4 toLight = vLightReflectionTxCameraToLight[k];
        vec3 local = (toLight * vec4(vPositionView, 1.0)).xyz;
        float fade = ProbeFade(local, vLightReflectionFalloff[k], vLightReflectionFalloffShape[k]);
        if (fade <= 0.0)
            continue;
        vec3 direction = ParallaxDirection(k, local, normalize(mat3(toLight) * reflect(-v, n)));
        vec4 ce = vLightReflectionColorEmission[k];
        gSpecular += ce.rgb * ce.a * fade * gSpecularColor * ProbeCube(direction, vLightReflectionTextureLayer[k]);
#ifdef TEST_REFLECTIONVOLUME
        gSpecular += vLightReflectionTestColor[k] * fade;
#endif
    }
}
#endif

#ifdef LIGHT_IRRADIANCE
uniform mat4 vLightIrradianceTxCameraToLight[LIGHT_IRRADIANCE];
uniform vec4 vLightIrradianceColorEmission[LIGHT_IRRADIANCE];
uniform vec4 vLightIrradianceFalloff[LIGHT_IRRADIANCE];
uniform int vLightIrradianceFalloffShape[LIGHT_IRRADIANCE];
uniform int vLightIrradianceTextureLayer[LIGHT_IRRADIANCE];
#ifdef LIGHT_IRRADIANCE_TEXTURE
layout(binding = 28) uniform sampler2DArray IrradianceCoefficients;
#endif

/// Irradiance along the world normal from coefficients L00, L1-1, L10, L11, L2-2, L2-1, L20, L21,
/// L22 of one layer.
vec3 IrradianceAt(vec3 w, int layer)
{
#ifdef LIGHT_IRRADIANCE_TEXTURE
    vec3 L[9];
    for (int q = 0; q < 9; ++q)
        L[q] = texelFetch(IrradianceCoefficients, ivec3(q, 0, layer), 0).rgb;
    const float c1 = 0.429043, c2 = 0.511664, c3 = 0.743125, c4 = 0.886227, c5 = 0.247708;
    return c1 * L[8] * (w.x * w.x - w.y * w.y) + c3 * L[6] * w.z * w.z + c4 * L[0] - c5 * L[6] +
           2.0 * c1 * (L[4] * w.x * w.y + L[7] * w.x * w.z + L[5] * w.y * w.z) +
           2.0 * c2 * (L[3] * w.x + L[1] * w.y + L[2] * w.z);
#else
    return vec3(0.0);
#endif
}

vec3 IrradianceLight(vec3 n)
{
    vec3 world = normalize(transpose(mat3(TxView)) * n);
    vec3 sum = vec3(0.0);
    for (int k = 0; k < LIGHT_IRRADIANCE; ++k)
    {
        int layer = vLightIrradianceTextureLayer[k];
        if (layer < 0)
            continue;
        vec3 local = (vLightIrradianceTxCameraToLight[k] * vec4(vPositionView, 1.0)).xyz;
        float fade = ProbeFade(local, vLightIrradianceFalloff[k], vLightIrradianceFalloffShape[k]);
        vec4 ce = vLightIrradianceColorEmission[k];
        sum += ce.rgb * ce.a * fade * max(IrradianceAt(world, layer), vec3(0.0));
    }
    return sum;
}
#endif
// ---- end of cascaded sun and probe lights -----------------------------------------------------

void main()
{
#ifdef MASK_TEXTURE
    MaskTextureRead();
#endif
    if (ObjectPixelCut())
        discard;
#ifdef TEST_TANGENTSPACE
    Target = vec4(normalize(vTangentWorld) * 0.5 + 0.5, 1.0);
    return;
#endif
    vec4 texel = texture(ColorTexture, vUvRender);
    float vertexOpacity = vColor.a;
#if defined(VERTEX_AO) || defined(VERTEX_MASK) || defined(VERTEX_SPLIT)
    // The colours' alpha carries occlusion, the layers' mask or the split value, not opacity.
    vertexOpacity = 1.0;
#endif
    SSurface s;
    s.color = Color * SurfaceColor * texture(ColorMask, vUvSurface).rgb * vColor.rgb;
#ifdef COLOR_TEXTURE_ALPHA
    s.alpha = texel.r * vertexOpacity;
#else
    s.color *= texel.rgb;
    s.alpha = texel.a * vertexOpacity;
#endif
    float cavity = texture(CavityTexture, vUvRender).r;
    s.color *= cavity;
    s.normal = normalize(vNormalView);
    if (!gl_FrontFacing)
        s.normal = -s.normal;
    s.gloss = Gloss.x;
#ifdef SPECULAR
    s.specular = Specular * cavity;
#else
    s.specular = vec3(0.04) * cavity;
#endif
#ifdef HEIGHT
    s.height = Height * texture(HeightTexture, vUvRender).r;
#else
    s.height = 0.0;
#endif
    s.emission = Color * Emission.x;
    s.occlusion = 1.0;
#ifdef VERTEX_AO
    s.occlusion = vColor.a;
#endif
    s.wet = 0.0;
    s.glint = 0.0;
    s.glintUv = vUvRender;
    s.shadowBlur = 0.0;
#ifdef RENDER_MATERIAL
    ApplyLayerMaterials(s, vUvRender, vPositionView);
#elif defined(MASK_TEXTURE)
    // Without layers the mask texture has only the opacity to mask.
    s.alpha = MaskTextureCombine(s.alpha);
#endif
#ifdef ENVIRONMENT
    ApplyEnvironment(s, vUvRender, vPositionView);
#endif
    vec3 surface = s.color;
    float alpha = s.alpha;
#ifdef UNLIT
    Target = FinishColor(surface + s.emission - Color * Emission.x, alpha);
    return;
#else
    vec3 n = s.normal;
    gGloss = s.gloss;
    gSpecularColor = s.specular;
    gThin = 1.0 - clamp(texture(ThicknessTexture, vUvRender).r, 0.0, 1.0);
    gGlint = s.glint;
    gGlintUv = s.glintUv;
    gShadowBlur = max(s.shadowBlur, 0.0);
    vec3 v = normalize(-vPositionView);
    vec3 light = vec3(0.0);
    // Cascaded sun and probes.
#ifdef LIGHT_CASCADE
    light += CascadeLight(n, v);
#endif
    // The probes are the ambient light: screen-space occlusion darkens them, not the direct lights.
    vec3 ambient = vec3(0.0);
#ifdef LIGHT_ENVIRONMENT
    ambient += EnvironmentLight(n, v);
#endif
#ifdef LIGHT_REFLECTION
    ReflectionLight(n, v);
#endif
#ifdef LIGHT_IRRADIANCE
    ambient += IrradianceLight(n);
#endif
#ifdef SSAO
    ambient *= AmbientOcclusion();
#endif
    ambient *= s.occlusion;
    light += ambient;
#ifdef LIGHT_DIRECTIONAL
    for (int i = 0; i < LightDirectionalCount; ++i)
    {
        SLightDirectional d = LightDirectionalData[vLightDirectionalIndex[i]];
        float shadow = ShadowAt(d.cameraToShadow, d.shadowSlot, 0.001);
        vec3 image = vec3(1.0);
#ifdef LIGHT_DIRECTIONAL_TEXTURE
        image = ProjectedLightImage(d.cameraToShadow, d.mapTx, d.mapSlot);
#endif
        light += Shade(n, v, normalize(d.axis), d.color * d.emission * shadow * image, d.component);
    }
#endif
#ifdef LIGHT_SPOT
    for (int i = 0; i < LightSpotCount; ++i)
    {
        SLightSpot s = LightSpotData[vLightSpotIndex[i]];
        vec3 toLight = s.position - vPositionView;
        float d = length(toLight);
        if (d >= s.far)
            continue;
        vec3 l = toLight / max(d, 1e-6);
        float cone = dot(-l, -normalize(s.axis));
        float edge = s.coneFalloff > 0.0 ? smoothstep(s.cosCone, mix(s.cosCone, 1.0, s.coneFalloff), cone)
                                         : (cone >= s.cosCone ? 1.0 : 0.0);
        float shadow = ShadowAt(s.cameraToShadow, s.shadowSlot, 0.0002);
        vec3 image = vec3(1.0);
#ifdef LIGHT_SPOT_TEXTURE
        image = ProjectedLightImage(s.cameraToShadow, mat4(1.0), s.mapSlot);
#endif
        light += Shade(n, v, l, s.color * (s.emission / (1.0 + d * d)) * edge * shadow * image, s.component);
    }
#endif
#ifdef LIGHT_OMNI
    for (int i = 0; i < LightOmniCount; ++i)
    {
        SLightOmni o = LightOmniData[vLightOmniIndex[i]];
        vec3 toLight = o.position - vPositionView;
        float d = length(toLight);
        if (d >= o.far)
            continue;
        vec3 image = vec3(1.0);
#ifdef LIGHT_OMNI_TEXTURE
        image = OmniLightImage(o.viewToLocal, o.mapSlot);
#endif
        light += Shade(n, v, toLight / max(d, 1e-6), o.color * (o.emission / (1.0 + d * d)) * image, o.component);
    }
#endif
#ifdef LIGHT_POINT
    for (int i = 0; i < LIGHT_POINT; ++i)
    {
        vec3 toLight = vLightPointPosition[i] - vPositionView;
        float d = length(toLight);
        if (d >= vLightPointComponent[i].z)
            continue;
        vec4 ce = vLightPointColorEmission[i];
        light += Shade(n, v, toLight / max(d, 1e-6), ce.rgb * (ce.a / (1.0 + d * d)), vLightPointComponent[i].xy);
    }
#endif
#ifdef LIGHT_FILL
    for (int i = 0; i < LightFillCount; ++i)
    {
        SLightFill f = LightFillData[vLightFillIndex[i]];
        vec3 local = (f.viewToLight * vec4(vPositionView, 1.0)).xyz;
        vec3 origin = (inverse(f.viewToLight) * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
        vec3 extent = max(f.falloff, vec3(1e-6));
        float reach = f.shape == 2 ? max(max(abs(local.x) - extent.x * 0.5, abs(local.y) - extent.y * 0.5),
                                         abs(local.z) - extent.z * 0.5)
                                   : length(local) - extent.x;
        float fade = 1.0 - clamp(reach / f.margin, 0.0, 1.0);
        vec3 l = normalize(origin - vPositionView);
        light += f.color * f.emission * fade * max(dot(n, l), 0.0);
    }
#endif
#ifdef LIGHT_AREA
    for (int i = 0; i < LIGHT_AREA; ++i)
    {
        mat4 toView = inverse(vLightAreaTxCameraToLight[i]);
        vec3 centre = (toView * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
        // The panel shines along its -z axis, where its bounds lie.
        vec3 facing = normalize(mat3(toView) * vec3(0.0, 0.0, -1.0));
        vec3 toLight = centre - vPositionView;
        float d = length(toLight);
        vec3 l = toLight / max(d, 1e-6);
        float side = max(dot(-l, facing), 0.0);
        vec4 ce = vLightAreaColorEmission[i];
        vec3 image = vec3(1.0);
#ifdef LIGHT_AREA_TEXTURE
        image = AreaLightImage(vLightAreaTxCameraToLight[i], vLightAreaSize[i], vLightAreaTextureLayer[i]);
#endif
        light += Shade(n, v, l, ce.rgb * ce.a * side * image / (1.0 + d * d), vLightAreaComponent[i]);
    }
#endif
#ifdef LIGHT_MAP
    light += BakedLightMaps(vUvSurface);
#endif
#ifdef LIGHT_MAP_DIRECTIONAL
    light += BakedDirectionalLightMaps(vUvSurface, n);
#endif
    Target = FinishColor(surface * light + gSpecular + s.emission, alpha);
#endif
}
