// Colour grading of the view's colour (a copy of it on unit 0) in one pass; each feature is a
// define, in the order they apply: sharpen, balance (hue, saturation, value, contrast), white
// balance, grading lookup, overlay, noise, vignette.
#include Common.glsl
layout(binding = 0) uniform sampler2D Source;
#ifdef SHARPEN
layout(binding = 1) uniform sampler2D Depth;
uniform float Sharpen;
#endif
#ifdef COLORGRADING_TEXTURE
layout(binding = 3) uniform sampler2D Grading;
#endif
#ifdef OVERLAY
layout(binding = 4) uniform sampler2D Overlay;
uniform float OverlayFactor;
#endif
#ifdef NOISE
layout(binding = 5) uniform sampler2D Noise;
uniform vec3 NoisePowerScale;
uniform vec2 NoiseOffset;
#endif
#ifdef COLOR_BALANCE
uniform vec4 BalanceHSVC;
#endif
#ifdef COLOR_TEMPERATURE
uniform vec3 ColorTemperature;
#endif
#ifdef VIGNETTE
uniform vec2 Vignette;
uniform vec3 VignetteColor;
uniform float VignetteWeight;
#endif
in vec2 TexCoord;
out vec4 Target;

vec3 RgbToHsv(vec3 c)
{
    vec4 k = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, k.wz), vec4(c.gb, k.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-10)), d / (q.x + 1e-10), q.x);
}

vec3 HsvToRgb(vec3 c)
{
    vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

void main()
{
    vec4 source = textureLod(Source, TexCoord, 0.0);
    vec3 c = source.rgb;
#ifdef SHARPEN
    vec2 texel = 1.0 / vec2(textureSize(Source, 0));
    vec3 blur = (textureLod(Source, TexCoord + vec2(texel.x, 0.0), 0.0).rgb +
                 textureLod(Source, TexCoord - vec2(texel.x, 0.0), 0.0).rgb +
                 textureLod(Source, TexCoord + vec2(0.0, texel.y), 0.0).rgb +
                 textureLod(Source, TexCoord - vec2(0.0, texel.y), 0.0).rgb) * 0.25;
    float amount = Sharpen * 2.0;
#ifdef SHARPEN_CORRECTION
    // Less sharpening where depth jumps, so silhouettes do not ring.
    float d = textureLod(Depth, TexCoord, 0.0).r;
    float dx = abs(textureLod(Depth, TexCoord + vec2(texel.x, 0.0), 0.0).r - d);
    amount *= 1.0 - clamp(dx * 100.0, 0.0, 1.0);
#endif
    c = max(c + (c - blur) * amount, vec3(0.0));
#endif
#ifdef COLOR_BALANCE
    // Hue turns in HSV; saturation mixes towards the colour's own luminance, so a colour without
    // saturation is the grey of the same brightness; then value and contrast (about mid-grey).
    vec3 hsv = RgbToHsv(max(c, vec3(0.0)));
    c = HsvToRgb(vec3(fract(hsv.x * BalanceHSVC.x), hsv.y, hsv.z));
    c = max(mix(vec3(Luminance(c)), c, BalanceHSVC.y), vec3(0.0));
    c *= BalanceHSVC.z;
    c = max((c - 0.18) * BalanceHSVC.w + 0.18, vec3(0.0));
#endif
#ifdef COLOR_TEMPERATURE
    // White balance: the scene lit by a light of that temperature, brightness kept.
    float before = Luminance(c);
    c *= ColorTemperature;
    c *= before / max(Luminance(c), 1e-5);
#endif
#ifdef COLORGRADING_TEXTURE
    // A 256 x 16 strip of 16 slices: blue picks the slice, red and green the texel in it.
    vec3 g = clamp(c, 0.0, 1.0) * 15.0;
    float slice = floor(g.b);
    vec2 uv = (vec2(g.r + 0.5 + slice * 16.0, g.g + 0.5)) / vec2(256.0, 16.0);
    vec2 uv2 = uv + vec2(16.0 / 256.0, 0.0);
    c = mix(textureLod(Grading, uv, 0.0).rgb, textureLod(Grading, uv2, 0.0).rgb, g.b - slice);
#endif
#ifdef OVERLAY
    // Soft light of the overlay, weighted by the scene's mean luminance (level 4 of the copy).
    vec3 o = textureLod(Overlay, TexCoord, 0.0).rgb;
    float mean = textureLod(Source, TexCoord, 4.0).r;
    vec3 lit = mix(2.0 * c * o, 1.0 - 2.0 * (1.0 - c) * (1.0 - o), step(0.5, o));
    c = mix(c, lit, OverlayFactor * clamp(1.0 - mean, 0.25, 1.0));
#endif
#ifdef NOISE
    float n = textureLod(Noise, TexCoord * NoisePowerScale.yz + NoiseOffset, 0.0).r - 0.5;
    c = max(c + n * NoisePowerScale.x * 0.2, vec3(0.0));
#endif
#ifdef VIGNETTE
    float r = length(TexCoord - 0.5) * 1.41421356;
    // Vignette holds (1 - start, 1 - softness).
    float v = clamp((r - (1.0 - Vignette.x)) / max(1.0 - Vignette.y, 0.001), 0.0, 1.0);
    c = mix(c, VignetteColor, v * VignetteWeight);
#endif
    Target = vec4(c, source.a);
}
