// Lit colour in linear space: Color x SurfaceColor x the colour texture (unit 7) x the colour
// mask (unit 0), times the sum over the lights reaching the object of colour x intensity x
// max(0, n.l) x shadow. Directional lights shine with their Emission; point, omni and spot lights
// with Emission / (1 + d^2) within their range (Far). There is no ambient term. With SPECULAR a
// GGX-family term is added. UNLIT draws the surface colour alone.
layout(binding = 0) uniform sampler2D ColorMask;
layout(binding = 7) uniform sampler2D ColorTexture;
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
out vec4 Target;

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
#endif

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

/// The fraction of a 3 x 3 neighbourhood of the shadow map that sees the light.
float ShadowAt(mat4 cameraToShadow, int slot, float bias)
{
#ifdef LIGHT_SHADOW
    if (slot < 0)
        return 1.0;
    vec4 s = cameraToShadow * vec4(vPositionView, 1.0);
    s.xyz /= s.w;
    if (s.x < 0.0 || s.y < 0.0 || s.x > 1.0 || s.y > 1.0 || s.z > 1.0)
        return 1.0;
    vec2 texel = 1.0 / vec2(textureSize(ShadowMaps, 0).xy);
    float lit = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            lit += texture(ShadowMaps, vec4(s.xy + vec2(x, y) * texel, float(slot), s.z - bias));
        }
    return lit / 9.0;
#else
    return 1.0;
#endif
}

vec3 gSpecular = vec3(0.0);

/// The diffuse light one light of unit direction l brings; its specular part goes to gSpecular,
/// which the surface colour does not tint.
vec3 Shade(vec3 n, vec3 v, vec3 l, vec3 radiance)
{
    float nl = max(dot(n, l), 0.0);
    vec3 result = radiance * nl;
#ifdef SPECULAR
    vec3 h = normalize(l + v);
    float roughness = clamp(1.0 - Gloss.x, 0.05, 1.0);
    float a2 = roughness * roughness * roughness * roughness;
    float nh = max(dot(n, h), 0.0);
    float d = nh * nh * (a2 - 1.0) + 1.0;
    float distribution = a2 / (kPi * d * d);
    float nv = max(dot(n, v), 1e-4);
    float k = roughness * roughness * 0.5;
    float visibility = 1.0 / ((nl * (1.0 - k) + k) * (nv * (1.0 - k) + k) * 4.0);
    vec3 fresnel = Specular + (1.0 - Specular) * pow(1.0 - max(dot(h, v), 0.0), 5.0);
    gSpecular += radiance * nl * distribution * visibility * fresnel;
#endif
    return result;
}

void main()
{
    vec4 texel = texture(ColorTexture, vUvRender);
    vec3 surface = Color * SurfaceColor * texture(ColorMask, vUvSurface).rgb * vColor.rgb;
#ifdef COLOR_TEXTURE_ALPHA
    float alpha = texel.r * vColor.a;
#else
    surface *= texel.rgb;
    float alpha = texel.a * vColor.a;
#endif
#ifdef UNLIT
    Target = vec4(surface, alpha);
    return;
#else
    vec3 n = normalize(vNormalView);
    if (!gl_FrontFacing)
        n = -n;
    vec3 v = normalize(-vPositionView);
    vec3 light = vec3(0.0);
#ifdef LIGHT_DIRECTIONAL
    for (int i = 0; i < LightDirectionalCount; ++i)
    {
        SLightDirectional d = LightDirectionalData[vLightDirectionalIndex[i]];
        float shadow = ShadowAt(d.cameraToShadow, d.shadowSlot, 0.001);
        light += Shade(n, v, normalize(d.axis), d.color * d.emission * shadow);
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
        light += Shade(n, v, l, s.color * (s.emission / (1.0 + d * d)) * edge * shadow);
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
        light += Shade(n, v, toLight / max(d, 1e-6), o.color * (o.emission / (1.0 + d * d)));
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
        light += Shade(n, v, toLight / max(d, 1e-6), ce.rgb * (ce.a / (1.0 + d * d)));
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
        light += Shade(n, v, l, ce.rgb * ce.a * side / (1.0 + d * d));
    }
#endif
#ifdef SSAO
    // No ambient term of its own yet: the occlusion darkens the light that reaches the surface.
    light *= AmbientOcclusion();
#endif
    Target = vec4(surface * light + gSpecular + Color * Emission.x, alpha);
#endif
}
