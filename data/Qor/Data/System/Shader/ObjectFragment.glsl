// Pixels an object does not draw, the same in the depth prepass and the shading pass (which tests
// the prepass's depths for equality), through one 4 x 4 ordered pattern fixed to the screen:
// - INSTANCE_MASKLIMIT: the part of an instance's mesh whose vertex mask lies above the
//   instance's mask limit;
// - INSTANCE_DITHER: during an instance's change of level, the share of its pixels its level has
//   handed over;
// - DITHER: the material's `Dither` share of every pixel (screen-door transparency);
// - VERTEX_SPLIT: the part of the mesh whose split value (its colours' alpha) lies outside
//   VertexRange, so one mesh can show a chosen slice of itself;
// - MASK_LIMIT: where the object's mask (its colours' alpha with VERTEX_MASK, else 1), combined
//   with the material's mask texture and times MaskFactor, lies below MaskLimit.x; over the next
//   MaskLimit.y a share falling to none, so a soft limit dissolves instead of stepping. The world
//   map's shading pass binds its land texture (QZ_LAND) on the mask texture's unit after the mask:
//   its mask texture cannot be read there, so no stage of it reads one, and the cut rests on its
//   own mask and MaskFactor alone;
// - PROXIMITY_DITHER: near the camera, all pixels nearer than ProximityDither.x and a share
//   falling to none at ProximityDither.y, so that what the camera passes through fades away.
#if defined(INSTANCE) && defined(INSTANCE_MASKLIMIT)
in float vInstanceMaskExcess;
#endif
#if defined(INSTANCE) && defined(INSTANCE_DITHER)
flat in float vInstanceTransition;
#endif
#ifdef VERTEX_SPLIT
in float vVertexSplit;
uniform vec2 VertexRange;
#endif
#ifdef MASK_LIMIT
in vec3 vMaskCut;
uniform vec2 MaskLimit;
uniform float MaskFactor;
#endif
#if defined(MASK_TEXTURE) && !defined(QZ_LAND)
#define OBJECT_MASK_TEXTURE
#endif
#ifdef OBJECT_MASK_TEXTURE
// The material's mask texture (unit 8). With MASK_DISTANCE_FIELD it holds a distance field whose
// edge lies at 0.5: it turns into a sharp edge, softened over DistanceField or a screen pixel,
// whichever is wider.
layout(binding = 8) uniform sampler2D MaskTexture;
uniform uint UvMask;
#ifdef MASK_DISTANCE_FIELD
uniform float DistanceField;
#endif

// Call where control flow is uniform: the edge of a distance field needs the field's derivatives.
float MaskTextureSample(vec2 uv)
{
    float m = textureGrad(MaskTexture, uv, dFdx(uv), dFdy(uv)).r;
#ifdef MASK_DISTANCE_FIELD
    float edge = max(0.5 * max(fwidth(m), DistanceField), 1.0e-4);
    m = smoothstep(0.5 - edge, 0.5 + edge, m);
#endif
#ifdef MASK_TEXTURE_INVERT
    m = 1.0 - m;
#endif
    return m;
}

// The mask texture's value m combined with a mask a by the material's mode, kept in 0..1.
float MaskTextureMode(float a, float m)
{
#if defined(MASK_TEXTURE_ADD)
    return clamp(a + m, 0.0, 1.0);
#elif defined(MASK_TEXTURE_SUB)
    return clamp(a - m, 0.0, 1.0);
#elif defined(MASK_TEXTURE_MIN)
    return min(a, m);
#elif defined(MASK_TEXTURE_MAX)
    return max(a, m);
#elif defined(MASK_TEXTURE_OVERLAY)
    return clamp(a < 0.5 ? 2.0 * a * m : 1.0 - 2.0 * (1.0 - a) * (1.0 - m), 0.0, 1.0);
#else
    return a * m;
#endif
}
#endif
#ifdef DITHER
uniform float DitherV;
#endif
#ifdef PROXIMITY_DITHER
uniform vec2 ProximityDither;
#endif

// The pixel's threshold in the ordered pattern, in (0, 1).
float ObjectDitherThreshold()
{
    const float kOrder[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0,
                                       7.0, 13.0, 5.0);
    ivec2 at = ivec2(gl_FragCoord.xy) & 3;
    return (kOrder[at.y * 4 + at.x] + 0.5) / 16.0;
}

bool ObjectPixelCut()
{
    float cut = 0.0;
#ifdef MASK_LIMIT
    // First, while control flow is still uniform.
    float mask = vMaskCut.z;
#ifdef OBJECT_MASK_TEXTURE
    mask = MaskTextureMode(mask, MaskTextureSample(vMaskCut.xy));
#endif
    mask *= MaskFactor;
    if (mask < MaskLimit.x)
        return true;
    if (MaskLimit.y > 0.0)
        cut = 1.0 - clamp((mask - MaskLimit.x) / MaskLimit.y, 0.0, 1.0);
#endif
#if defined(INSTANCE) && defined(INSTANCE_MASKLIMIT)
    if (vInstanceMaskExcess > 0.0)
        return true;
#endif
#ifdef VERTEX_SPLIT
    if (vVertexSplit < VertexRange.x || vVertexSplit > VertexRange.y)
        return true;
#endif
#if defined(INSTANCE) && defined(INSTANCE_DITHER)
    cut = max(cut, vInstanceTransition);
#endif
#ifdef DITHER
    cut = max(cut, DitherV);
#endif
#ifdef PROXIMITY_DITHER
    // gl_FragCoord.w is 1 / the clip w, the distance in front of the camera.
    float distance = 1.0 / gl_FragCoord.w;
    float span = ProximityDither.y - ProximityDither.x;
    cut = max(cut, span > 0.0 ? 1.0 - clamp((distance - ProximityDither.x) / span, 0.0, 1.0)
                              : (distance < ProximityDither.x ? 1.0 : 0.0));
#endif
    return ObjectDitherThreshold() < cut;
}
