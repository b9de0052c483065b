// Tone mapping of a copy of the image by the adapted exposure (unit 1) and the operator's curve;
// EXPOSURE_LIMIT holds the exposure within ExposureLimit; TEST_EXPOSURE shows the exposure
// through the false-colour ramp on unit 2.
#include Common.glsl
layout(binding = 0) uniform sampler2D Source;
layout(binding = 1) uniform sampler2D ExposureTexture;
#ifdef TEST_EXPOSURE
layout(binding = 2) uniform sampler2D FakeLight;
#endif
uniform vec2 Exposure;
uniform vec2 ExposureLimit;
in vec2 TexCoord;
out vec4 Target;

vec3 Filmic(vec3 x)
{
    const float a = 0.15, b = 0.50, c = 0.10, d = 0.20, e = 0.02, f = 0.30;
    return ((x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f)) - e / f;
}

void main()
{
    vec4 source = textureLod(Source, TexCoord, 0.0);
    float exposure = textureLod(ExposureTexture, vec2(0.5), 0.0).r;
#if defined(EXPOSURE_TIME) && defined(EXPOSURE_LIMIT)
    exposure = clamp(exposure, ExposureLimit.x, max(ExposureLimit.x, ExposureLimit.y));
#endif
#ifdef TEST_EXPOSURE
    Target = vec4(textureLod(FakeLight, vec2(clamp(exposure / 4.0, 0.0, 1.0), 0.5), 0.0).rgb, 1.0);
    return;
#endif
    vec3 c = source.rgb * exposure;
#if defined(TONE_LINEAR)
    c = clamp(c, 0.0, 1.0);
#elif defined(TONE_EXPONENTIAL)
    c = 1.0 - exp(-c);
#elif defined(TONE_REINHARD)
    c = c / (1.0 + c);
#elif defined(TONE_REINHARDMOD)
    float white = 4.0;
    c = c * (1.0 + c / (white * white)) / (1.0 + c);
#elif defined(TONE_CINEON)
    vec3 x = max(vec3(0.0), c - 0.004);
    c = SrgbToLinear((x * (6.2 * x + 0.5)) / (x * (6.2 * x + 1.7) + 0.06));
#elif defined(TONE_FILMIC)
    c = Filmic(c * 2.0) / Filmic(vec3(11.2));
#endif
    Target = vec4(c, source.a);
}
