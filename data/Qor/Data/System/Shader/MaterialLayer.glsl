// Layer materials of the lit material shader: the records of the block "Material" (one 336-byte
// record per packed Material:Render), the layers an object lists (vMaterialIndex, each blended
// over the surface by its mask image in vMaterialMaskLayer, else everywhere) and the snow and moss
// layers of an environment modifier (on the faces that look up, or along the ground).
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
#ifndef MATERIAL_RECORDS
// 48 records fill the 16 KB every OpenGL 4 device gives a uniform block.
#define MATERIAL_RECORDS 48
#endif
layout(std140) uniform Material
{
    SMaterial MaterialData[MATERIAL_RECORDS];
};
layout(binding = 15) uniform sampler2DArray MaterialColorArray;

/// The layer's colour: its linear colour times its first colour texture.
vec4 LayerColor(int index, vec2 uv)
{
    SMaterial m = MaterialData[index];
    vec4 colour = vec4(m.colorLinear, m.opacity);
    if (m.colorCount > 0)
        colour *= texture(MaterialColorArray, vec3(uv * m.uvTile + m.uvOffset, float(m.colorLayers[0].x)));
    return colour;
}

/// How much of the layer shows where its mask reads mask: the mask within MaskLimit, by MaskFactor.
float LayerWeight(int index, float mask)
{
    SMaterial m = MaterialData[index];
    float span = max(m.maskLimitHigh - m.maskLimitLow, 1e-4);
    return m.maskFactor * clamp((mask - m.maskLimitLow) / span, 0.0, 1.0);
}
#endif

#ifdef RENDER_MATERIAL
uniform int vMaterialIndex[MATERIAL_COUNT];
#ifdef MATERIAL_MASK_TEXTURE
uniform int vMaterialMaskLayer[MATERIAL_COUNT];
layout(binding = 14) uniform sampler2DArray MaterialMaskArray;
#endif

/// The object's layers over the surface, first listed at the bottom (the indices arrive last first).
vec3 ApplyLayerMaterials(vec3 surface, vec2 uv)
{
    for (int i = MATERIAL_COUNT - 1; i >= 0; --i)
    {
        float mask = 1.0;
#ifdef MATERIAL_MASK_TEXTURE
        if (vMaterialMaskLayer[i] >= 0)
            mask = texture(MaterialMaskArray, vec3(uv, float(vMaterialMaskLayer[i]))).r;
#endif
        vec4 layer = LayerColor(vMaterialIndex[i], uv);
        surface = mix(surface, layer.rgb, LayerWeight(vMaterialIndex[i], mask) * layer.a);
    }
    return surface;
}
#endif

#ifdef ENVIRONMENT_MATERIAL
uniform vec3 UPv;
#ifdef ENVIRONMENT_SNOW
uniform int iMaterialSnow;
#endif
#ifdef ENVIRONMENT_MOSS
uniform int iMaterialMoss;
#endif

/// Snow settles on the faces that look up; moss grows on the ones that look sideways.
vec3 ApplyEnvironmentMaterials(vec3 surface, vec2 uv, vec3 normalView)
{
    float up = dot(normalize(normalView), normalize(UPv));
#ifdef ENVIRONMENT_MOSS
    if (iMaterialMoss >= 0)
    {
        vec4 moss = LayerColor(iMaterialMoss, uv);
        surface = mix(surface, moss.rgb, LayerWeight(iMaterialMoss, 1.0 - abs(up)) * moss.a);
    }
#endif
#ifdef ENVIRONMENT_SNOW
    if (iMaterialSnow >= 0)
    {
        vec4 snow = LayerColor(iMaterialSnow, uv);
        surface = mix(surface, snow.rgb, LayerWeight(iMaterialSnow, smoothstep(0.4, 0.9, up)) * snow.a);
    }
#endif
    return surface;
}
#endif
