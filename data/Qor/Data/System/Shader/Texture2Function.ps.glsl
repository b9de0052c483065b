// The texture operator: one operator over input 0 (unit 0), input 1 (unit 1) and a mask
// (unit 2), then the levels curve, clamp, cut and inversion.
#include GeneratorLevels.glsl
in vec2 TexCoord;
out vec4 Target;
layout(binding = 0) uniform sampler2D Input0;
layout(binding = 1) uniform sampler2D Input1;
layout(binding = 2) uniform sampler2D Mask;

uniform float nOperatorBlend;
uniform vec2 oLevelInput;
uniform float nLevelGamma;
uniform vec2 oLevelOutput;
uniform vec2 oClamp;
uniform vec2 Cut;
uniform vec2 oScale;
uniform vec2 oTile0;
uniform vec2 oTile1;

vec4 Read0(vec2 uv)
{
#if defined(FUNCTION_INPUT0)
    vec4 value = texture(Input0, uv);
#if defined(FUNCTION_INPUT0_INVERT)
    value.rgb = 1.0 - value.rgb;
#endif
    return value;
#else
    return vec4(0.0, 0.0, 0.0, 1.0);
#endif
}

vec4 Read1(vec2 uv)
{
#if defined(FUNCTION_INPUT1)
    vec4 value = texture(Input1, uv);
#if defined(FUNCTION_INPUT1_INVERT)
    value.rgb = 1.0 - value.rgb;
#endif
    return value;
#else
    return vec4(0.0, 0.0, 0.0, 1.0);
#endif
}

void main()
{
    vec2 uv0 = TexCoord * oScale * oTile0;
    vec2 uv1 = TexCoord * oScale * oTile1;
    vec4 a = Read0(uv0);
    vec4 b = Read1(uv1);
    vec4 result = a;
#if defined(FUNCTION_TYPE_VALUE)
    result = vec4(vec3(nOperatorBlend), 1.0);
#elif defined(FUNCTION_TYPE_BLUR)
    vec2 texel = nOperatorBlend * 4.0 / vec2(textureSize(Input0, 0));
    result = vec4(0.0);
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x)
            result += Read0(uv0 + vec2(x, y) * texel);
    result /= 25.0;
#elif defined(FUNCTION_TYPE_DIR_SLOPE)
    vec2 texel = 1.0 / vec2(textureSize(Input0, 0));
    float dx = Read0(uv0 + vec2(texel.x, 0.0)).r - Read0(uv0 - vec2(texel.x, 0.0)).r;
    float dy = Read0(uv0 + vec2(0.0, texel.y)).r - Read0(uv0 - vec2(0.0, texel.y)).r;
    vec2 direction = length(vec2(dx, dy)) > 0.0 ? normalize(vec2(dx, dy)) : vec2(0.0);
    result = vec4(direction * 0.5 + 0.5, clamp(length(vec2(dx, dy)) * 32.0 * nOperatorBlend, 0.0, 1.0), 1.0);
#elif defined(FUNCTION_TYPE_RAMP)
    result = mix(a, b, smoothstep(0.0, 1.0, a.r * nOperatorBlend * 2.0));
#elif defined(FUNCTION_TYPE_ADD)
    result = vec4(a.rgb + b.rgb * nOperatorBlend * 2.0, a.a);
#elif defined(FUNCTION_TYPE_SUB)
    result = vec4(a.rgb - b.rgb * nOperatorBlend * 2.0, a.a);
#elif defined(FUNCTION_TYPE_MULT)
    result = vec4(a.rgb * mix(vec3(1.0), b.rgb, nOperatorBlend * 2.0), a.a);
#elif defined(FUNCTION_TYPE_BLEND)
    result = mix(a, b, nOperatorBlend);
#elif defined(FUNCTION_TYPE_CREST)
    result = vec4(vec3(1.0) - abs(a.rgb - b.rgb) / max(nOperatorBlend, 1e-3), a.a);
#elif defined(FUNCTION_TYPE_MIN)
    result = min(a, b);
#elif defined(FUNCTION_TYPE_MAX)
    result = max(a, b);
#elif defined(FUNCTION_TYPE_OVERLAY)
    vec3 low = 2.0 * a.rgb * b.rgb;
    vec3 high = 1.0 - 2.0 * (1.0 - a.rgb) * (1.0 - b.rgb);
    result = vec4(mix(a.rgb, mix(low, high, step(0.5, a.rgb)), nOperatorBlend * 2.0), a.a);
#elif defined(FUNCTION_TYPE_COLOR_RAMP)
    result = texture(Input1, vec2(clamp(a.r, 0.0, 1.0), 0.5));
#elif defined(FUNCTION_TYPE_PERTURBATION)
    result = Read0(uv0 + (b.rg - 0.5) * nOperatorBlend * 0.25);
#endif
#if defined(FUNCTION_MASK)
    result = mix(a, result, texture(Mask, TexCoord).r);
#endif
#if defined(LEVELS)
    result.r = ApplyLevels(result.r, oLevelInput, nLevelGamma, oLevelOutput);
    result.g = ApplyLevels(result.g, oLevelInput, nLevelGamma, oLevelOutput);
    result.b = ApplyLevels(result.b, oLevelInput, nLevelGamma, oLevelOutput);
#endif
#if defined(CLAMP)
    result.rgb = clamp(result.rgb, vec3(oClamp.x), vec3(oClamp.y));
#endif
#if defined(CUT)
    result.rgb = mix(result.rgb, vec3(0.0), vec3(lessThan(result.rgb, vec3(Cut.x))) + vec3(greaterThan(result.rgb, vec3(Cut.y))));
#endif
#if defined(INVERT)
    result.rgb = 1.0 - result.rgb;
#endif
    Target = result;
}
