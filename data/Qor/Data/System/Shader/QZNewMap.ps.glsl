// The world map: land (unit 8) above the sea level of the heightmap (unit 7, red), ocean (unit 9)
// below it, tinted by the material colour. With the heightmap alone, a relief colouring: the sea
// darkening with depth, the land from lowland green through brown to snow. Heights are the 16-bit
// datum read as 0 to 1 (0 = -10000 m, 1 = +10000 m); SeaLevel is on the same scale. Without the
// textures, the flat colour. Its pixels are
// cut as the prepass and the shadow maps cut them (ObjectFragment.glsl), so the equal depth test
// finds each one and its shadow has its shape.
layout(binding = 7) uniform sampler2D Heightmap;
#ifdef QZ_LAND
layout(binding = 8) uniform sampler2D TexLand;
#endif
layout(binding = 9) uniform sampler2D TexOcean;
uniform vec3 Color;
uniform vec3 SurfaceColor;
uniform float SeaLevel;
in vec2 vUvRender;
in vec2 vUvSurface;
in vec4 vColor;
out vec4 Target;
#include ObjectFragment.glsl

void main()
{
    if (ObjectPixelCut())
        discard;
    vec3 colour = Color * SurfaceColor;
#if defined(QZ_HEIGHTMAP) && defined(QZ_LAND) && defined(QZ_OCEAN)
    float height = texture(Heightmap, vUvRender).r;
    colour *= height >= SeaLevel ? texture(TexLand, vUvRender).rgb : texture(TexOcean, vUvRender).rgb;
#elif defined(QZ_HEIGHTMAP)
    float metres = (texture(Heightmap, vUvRender).r - SeaLevel) * 20000.0;
    vec3 relief;
    if (metres < 0.0)
    {
        float depth = clamp(-metres / 4000.0, 0.0, 1.0);
        relief = mix(vec3(0.30, 0.58, 0.85), vec3(0.03, 0.12, 0.38), sqrt(depth));
    }
    else
    {
        vec3 lowland = vec3(0.33, 0.58, 0.26);
        vec3 upland = vec3(0.60, 0.55, 0.32);
        vec3 mountain = vec3(0.45, 0.34, 0.24);
        vec3 snow = vec3(0.95, 0.95, 0.97);
        relief = mix(lowland, upland, smoothstep(0.0, 800.0, metres));
        relief = mix(relief, mountain, smoothstep(800.0, 2000.0, metres));
        relief = mix(relief, snow, smoothstep(2600.0, 3600.0, metres));
    }
    colour *= relief;
#endif
    Target = vec4(colour, 1.0) * vColor;
}
