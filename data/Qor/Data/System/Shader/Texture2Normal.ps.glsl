// A normal map of a heightmap (unit 0), packed to 0..1: a flat patch gives (0.5, 0.5, 1).
in vec2 TexCoord;
out vec4 Target;
layout(binding = 0) uniform sampler2D Height;
uniform float NormalScale;

float Sample(vec2 offsetTexels)
{
    vec2 size = vec2(textureSize(Height, 0));
#if defined(SAMPLE_NONE)
    ivec2 p = clamp(ivec2(TexCoord * size + offsetTexels), ivec2(0), ivec2(size) - 1);
    return texelFetch(Height, p, 0).r;
#elif defined(SAMPLE_BICUBIC)
    vec2 uv = TexCoord + offsetTexels / size;
    vec2 h = 0.5 / size;
    return (textureLod(Height, uv + vec2(-h.x, -h.y), 0.0).r + textureLod(Height, uv + vec2(h.x, -h.y), 0.0).r +
            textureLod(Height, uv + vec2(-h.x, h.y), 0.0).r + textureLod(Height, uv + vec2(h.x, h.y), 0.0).r) * 0.25;
#else
    return textureLod(Height, TexCoord + offsetTexels / size, 0.0).r;
#endif
}

void main()
{
#if defined(SAMPLE_SQUARED)
    float tl = Sample(vec2(-1.0, 1.0));
    float t = Sample(vec2(0.0, 1.0));
    float tr = Sample(vec2(1.0, 1.0));
    float l = Sample(vec2(-1.0, 0.0));
    float r = Sample(vec2(1.0, 0.0));
    float bl = Sample(vec2(-1.0, -1.0));
    float b = Sample(vec2(0.0, -1.0));
    float br = Sample(vec2(1.0, -1.0));
    float dx = ((tr + 2.0 * r + br) - (tl + 2.0 * l + bl)) * 0.25;
    float dy = ((tl + 2.0 * t + tr) - (bl + 2.0 * b + br)) * 0.25;
#else
    float dx = (Sample(vec2(1.0, 0.0)) - Sample(vec2(-1.0, 0.0))) * 0.5;
    float dy = (Sample(vec2(0.0, 1.0)) - Sample(vec2(0.0, -1.0))) * 0.5;
#endif
    float strength = NormalScale * float(textureSize(Height, 0).x) / 16.0;
    vec3 n = normalize(vec3(-dx * strength, -dy * strength, 1.0));
#if defined(NORMAL_INVERT)
    n.xy = -n.xy;
#endif
#if defined(NORMAL_WORLD)
    n = vec3(n.x, n.z, -n.y);
#endif
    Target = vec4(n * 0.5 + 0.5, 1.0);
}
