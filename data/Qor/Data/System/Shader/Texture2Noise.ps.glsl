// Coherent noise from the gradient table of the RandomVector block: gradient noise summed over
// octaves (Perlin, turbulence, billow, flow, marble) and cellular noise (Voronoi, cell, pebbles),
// then clamp, inversion, vignette and the levels curve.
#include GeneratorLevels.glsl
in vec2 TexCoord;
out vec4 Target;

layout(std140) uniform RandomVector
{
    vec4 vRandom[256];
};

uniform vec4 oPerlinNoise; // frequency, lacunarity, persistence, cursor
uniform float nVignette;
uniform int nOctaveCount;
uniform int nSeed;
uniform vec2 oClamp;
uniform float nMarbleStripes;
uniform vec2 oScale;
uniform vec3 oOffset;
uniform vec2 oLevelInput;
uniform float nLevelGamma;
uniform vec2 oLevelOutput;

// Node files set the octave count: a frame must end whatever they ask.
const int kMaxOctaves = 16;
// The lattice spacing of the unit square at frequency 1.
const float kDomain = 8.0;

float Fade(float t)
{
#if defined(NOISE_QUALITY_LOW)
    return t;
#elif defined(NOISE_QUALITY_HIGH)
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
#else
    return t * t * (3.0 - 2.0 * t);
#endif
}

uint Hash(ivec3 cell, int seed)
{
    uint index = uint(1619 * cell.x + 31337 * cell.y + 6971 * cell.z + 1013 * seed);
    index ^= (index >> 8);
    return index & 255u;
}

float Gradient(ivec3 cell, vec3 p, int seed)
{
    vec3 g = vRandom[Hash(cell, seed)].xyz;
    return dot(g, p - vec3(cell)) * 2.12;
}

float GradientNoise(vec3 p, int seed)
{
    ivec3 c0 = ivec3(floor(p));
    vec3 f = p - vec3(c0);
    vec3 s = vec3(Fade(f.x), Fade(f.y), Fade(f.z));
    float n000 = Gradient(c0, p, seed);
    float n100 = Gradient(c0 + ivec3(1, 0, 0), p, seed);
    float n010 = Gradient(c0 + ivec3(0, 1, 0), p, seed);
    float n110 = Gradient(c0 + ivec3(1, 1, 0), p, seed);
    float n001 = Gradient(c0 + ivec3(0, 0, 1), p, seed);
    float n101 = Gradient(c0 + ivec3(1, 0, 1), p, seed);
    float n011 = Gradient(c0 + ivec3(0, 1, 1), p, seed);
    float n111 = Gradient(c0 + ivec3(1, 1, 1), p, seed);
    float x0 = mix(mix(n000, n100, s.x), mix(n010, n110, s.x), s.y);
    float x1 = mix(mix(n001, n101, s.x), mix(n011, n111, s.x), s.y);
    return mix(x0, x1, s.z);
}

vec3 CellPoint(ivec3 cell, int seed)
{
    return vec3(cell) + vRandom[Hash(cell, seed + 7)].xyz * 0.5 + 0.5;
}

// Nearest and second nearest feature distances.
vec2 Cellular(vec3 p, int seed)
{
    ivec3 c = ivec3(floor(p));
    vec2 best = vec2(1e9);
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
            {
                float d = distance(p, CellPoint(c + ivec3(x, y, z), seed));
                if (d < best.x)
                    best = vec2(d, best.x);
                else if (d < best.y)
                    best.y = d;
            }
    return best;
}

float Fractal(vec3 p)
{
    float frequency = oPerlinNoise.x;
    float amplitude = 1.0;
    float sum = 0.0;
    float weight = 0.0;
    int octaves = clamp(nOctaveCount, 1, kMaxOctaves);
    for (int i = 0; i < octaves; ++i)
    {
        float n = GradientNoise(p * frequency, nSeed + i);
#if defined(NOISE_TYPE_TURBULENCE)
        n = abs(n) * 2.0 - 1.0;
#elif defined(NOISE_TYPE_BILLOW)
        n = 1.0 - abs(n) * 2.0;
#endif
        sum += n * amplitude;
        weight += abs(amplitude);
        frequency *= oPerlinNoise.y;
        amplitude *= oPerlinNoise.z;
    }
    return weight > 0.0 ? sum / weight : 0.0;
}

// A value in 0..1 at a point of the noise domain.
float Noise(vec3 p)
{
#if defined(NOISE_TYPE_VORONOI)
    return clamp(Cellular(p * oPerlinNoise.x, nSeed).x, 0.0, 1.0);
#elif defined(NOISE_TYPE_CELL)
    vec2 d = Cellular(p * oPerlinNoise.x, nSeed);
    return clamp(d.y - d.x, 0.0, 1.0);
#elif defined(NOISE_TYPE_PEBBLES_0)
    vec2 d = Cellular(p * oPerlinNoise.x, nSeed);
    return clamp(1.0 - d.x * d.x * 2.0, 0.0, 1.0);
#elif defined(NOISE_TYPE_PEBBLES_1)
    vec2 d = Cellular(p * oPerlinNoise.x, nSeed);
    return smoothstep(0.0, 0.3, d.y - d.x);
#elif defined(NOISE_TYPE_PEBBLES_2)
    vec2 d = Cellular(p * oPerlinNoise.x, nSeed);
    return clamp(smoothstep(0.0, 0.3, d.y - d.x) * (0.6 + 0.4 * Fractal(p)), 0.0, 1.0);
#elif defined(NOISE_TYPE_FLOW)
    vec3 warp = vec3(Fractal(p + vec3(5.2, 1.3, 0.0)), Fractal(p + vec3(1.7, 9.2, 0.0)), 0.0);
    return Fractal(p + warp * 2.0) * 0.5 + 0.5;
#elif defined(NOISE_TYPE_MARBLE)
    return sin((p.x + Fractal(p) * 2.0) * nMarbleStripes / kDomain * 3.14159265) * 0.5 + 0.5;
#else
    return Fractal(p) * 0.5 + 0.5;
#endif
}

void main()
{
    vec2 uv = TexCoord * oScale;
    vec3 p = vec3(uv * kDomain + oOffset.xy, oOffset.z + oPerlinNoise.w);
#if defined(NOISE_TILE)
    // Four shifted copies blended so that opposite borders meet.
    vec2 period = oScale * kDomain;
    vec2 w = TexCoord;
    float value = mix(mix(Noise(p), Noise(p - vec3(period.x, 0.0, 0.0)), w.x),
                      mix(Noise(p - vec3(0.0, period.y, 0.0)), Noise(p - vec3(period, 0.0)), w.x), w.y);
#else
    float value = Noise(p);
#endif
#if defined(NOISE_CLAMP)
    value = clamp(value, oClamp.x, oClamp.y);
#endif
#if defined(NOISE_INVERT)
    value = 1.0 - value;
#endif
#if defined(NOISE_VIGNETTE)
    float edge = length(TexCoord - 0.5) * 2.0;
    value *= clamp(1.0 - pow(edge, 1.0 / max(nVignette, 1e-3)) * 0.999, 0.0, 1.0);
#endif
#if defined(LEVELS)
    value = ApplyLevels(value, oLevelInput, nLevelGamma, oLevelOutput);
#endif
    Target = vec4(value, value, value, 1.0);
}
