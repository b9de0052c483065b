// The exposure the scene's luminance asks for (the colour target's mips hold luminance, the
// last level one value), written with alpha = how much of it replaces the kept exposure:
// all at once, or a share per frame when Exposure.y (adaptation time) is above 0.
layout(binding = 0) uniform sampler2D Luminance;
uniform int Lod;
uniform vec2 Exposure;
out vec4 Target;

void main()
{
    float top = float(max(Lod - 1, 0));
    vec4 l = textureLod(Luminance, vec2(0.5), top);
    float scene;
#if defined(LUMINANCE_GEOMETRIC)
    scene = exp(log(max(l.r, 1e-4)));
#elif defined(LUMINANCE_MIN)
    scene = textureLod(Luminance, vec2(0.5), max(top - 2.0, 0.0)).r * 0.5;
#elif defined(LUMINANCE_MAX)
    scene = textureLod(Luminance, vec2(0.5), max(top - 2.0, 0.0)).r * 2.0;
#elif defined(LUMINANCE_MINMAX)
    scene = l.r;
#else
    scene = l.r;
#endif
    float exposure = Exposure.x * 0.18 / max(scene, 1e-3);
    float share = Exposure.y > 0.0 ? clamp(0.05 / Exposure.y, 0.01, 1.0) : 1.0;
    Target = vec4(exposure, exposure, exposure, share);
}
