// Level SourceLod + 1 from level SourceLod by the filter define. Colour is averaged in linear
// light (SRGB: the target's bytes are written sRGB-encoded).
#include Common.glsl
#ifdef ARRAY
layout(binding = 0) uniform sampler2DArray Source;
uniform int nSourceLayer;
#else
layout(binding = 0) uniform sampler2D Source;
#endif
uniform int SourceLod;
in vec2 TexCoord;
#ifndef DEPTH
out vec4 Target;
#endif

vec4 Fetch(ivec2 texel)
{
#ifdef ARRAY
    ivec2 size = textureSize(Source, SourceLod).xy;
    return texelFetch(Source, ivec3(clamp(texel, ivec2(0), size - 1), nSourceLayer), SourceLod);
#else
    ivec2 size = textureSize(Source, SourceLod);
    return texelFetch(Source, clamp(texel, ivec2(0), size - 1), SourceLod);
#endif
}

// Cubic B-spline (FILTER_CUBIC) or Catmull-Rom (FILTER_CATROM) weight at distance x.
float Kernel(float x)
{
    x = abs(x);
#ifdef FILTER_CATROM
    if (x < 1.0)
        return 1.5 * x * x * x - 2.5 * x * x + 1.0;
    if (x < 2.0)
        return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
    return 0.0;
#else
    if (x < 1.0)
        return (3.0 * x * x * x - 6.0 * x * x + 4.0) / 6.0;
    if (x < 2.0)
        return (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0;
    return 0.0;
#endif
}

void main()
{
    ivec2 base = ivec2(gl_FragCoord.xy) * 2;
    vec4 t[4] = vec4[](Fetch(base), Fetch(base + ivec2(1, 0)), Fetch(base + ivec2(0, 1)), Fetch(base + ivec2(1, 1)));
    vec4 result = (t[0] + t[1] + t[2] + t[3]) * 0.25;
#if defined(FILTER_CUBIC) || defined(FILTER_CATROM)
    // Four by four source texels around the target texel's centre (at base + 1).
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int y = -1; y < 3; ++y)
        for (int x = -1; x < 3; ++x)
        {
            float w = Kernel((float(x) - 0.5) * 0.5) * Kernel((float(y) - 0.5) * 0.5);
            sum += Fetch(base + ivec2(x, y)) * w;
            total += w;
        }
    result = sum / total;
#elif defined(FILTER_MAX)
    result = max(max(t[0], t[1]), max(t[2], t[3]));
#elif defined(FILTER_MIN)
    result = min(min(t[0], t[1]), min(t[2], t[3]));
#elif defined(FILTER_LUMINANCE)
    // The mean of the luminance; from level 0 the colour becomes luminance first.
#ifdef SOURCE_LOD_0
    float l = (Luminance(t[0].rgb) + Luminance(t[1].rgb) + Luminance(t[2].rgb) + Luminance(t[3].rgb)) * 0.25;
#else
    float l = (t[0].r + t[1].r + t[2].r + t[3].r) * 0.25;
#endif
    result = vec4(l, l, l, result.a);
#elif defined(FILTER_MEAN_ALPHAMAX)
    result.a = max(max(t[0].a, t[1].a), max(t[2].a, t[3].a));
#elif defined(FILTER_MINMAX)
    result = vec4(min(min(t[0].r, t[1].r), min(t[2].r, t[3].r)), max(max(t[0].g, t[1].g), max(t[2].g, t[3].g)),
                  result.b, result.a);
#elif defined(FILTER_MAX_VECTOR_RG)
    // The longest of the four (r, g) vectors, kept whole.
    result = t[0];
    for (int i = 1; i < 4; ++i)
        if (dot(t[i].rg, t[i].rg) > dot(result.rg, result.rg))
            result = t[i];
#endif
#ifdef DEPTH
    gl_FragDepth = result.r;
#else
#ifdef SRGB
    result.rgb = LinearToSrgb(result.rgb);
#endif
#ifdef OUTPUT_R
    Target = vec4(result.r, 0.0, 0.0, 1.0);
#else
    Target = result;
#endif
#endif
}
