// A sea-wave heightmap: crossing trains of waves moving with Time, of height Wave.x and
// wavelength scale Wave.y around SeaLevel; WAVE_SHAPE takes their profile from unit 0, COAST
// lets them shoal and break near the coast (distance on unit 1, terrain height on unit 2).
#include GeneratorLevels.glsl
in vec2 TexCoord;
out vec4 Target;
layout(binding = 0) uniform sampler2D WaveTexture;
layout(binding = 1) uniform sampler2D CoastDistance;
layout(binding = 2) uniform sampler2D Height;
uniform float Time;
uniform float SeaLevel;
uniform vec2 Wave;
uniform vec2 oLevelInput;
uniform float nLevelGamma;
uniform vec2 oLevelOutput;

float Profile(float phase)
{
#if defined(WAVE_SHAPE)
    return textureLod(WaveTexture, vec2(fract(phase / 6.2831853), 0.5), 0.0).r * 2.0 - 1.0;
#else
    return sin(phase);
#endif
}

void main()
{
    vec2 p = TexCoord * 6.2831853 * max(Wave.y, 1e-3);
    float h = 0.0;
    h += Profile(p.x * 4.0 + p.y * 1.0 - Time * 1.3) * 0.5;
    h += Profile(p.x * -2.0 + p.y * 5.0 - Time * 1.7) * 0.3;
    h += Profile(p.x * 7.0 - p.y * 3.0 - Time * 2.3) * 0.2;
    float amplitude = Wave.x * 0.1;
#if defined(COAST)
    float coast = textureLod(CoastDistance, TexCoord, 0.0).r;
    float ground = textureLod(Height, TexCoord, 0.0).r;
    amplitude *= mix(1.5, 1.0, clamp(coast * 4.0, 0.0, 1.0)) * step(ground, SeaLevel);
#endif
    float value = SeaLevel + h * amplitude;
#if defined(LEVELS)
    value = ApplyLevels(value, oLevelInput, nLevelGamma, oLevelOutput);
#endif
    Target = vec4(value, 0.0, 0.0, 1.0);
}
