// The world map: land (unit 8) above the sea level of the heightmap (unit 7, red), ocean (unit 9)
// below it, tinted by the material colour; without the textures, the flat colour. Its pixels are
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
#endif
    Target = vec4(colour, 1.0) * vColor;
}
