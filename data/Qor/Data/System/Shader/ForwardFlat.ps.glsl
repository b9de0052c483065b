// Flat, unlit colour: the material's Color x the object's SurfaceColor x the colour mask (unit 0)
// x the colour texture (unit 7), alpha from the texture, or its one channel with
// COLOR_TEXTURE_ALPHA. The colours arrive linear when the view's gamma pass is on. Fog volumes
// thicken the result (Fog.glsl).
layout(binding = 0) uniform sampler2D ColorMask;
layout(binding = 7) uniform sampler2D ColorTexture;
uniform vec3 Color;
uniform vec3 SurfaceColor;
in vec2 vUvRender;
in vec2 vUvSurface;
in vec4 vColor;
out vec4 Target;
#include ObjectFragment.glsl
#ifdef FOG
in vec3 vPositionView;
#include Fog.glsl
#endif

void main()
{
    if (ObjectPixelCut())
        discard;
    vec4 texel = texture(ColorTexture, vUvRender);
    vec3 colour = Color * SurfaceColor * texture(ColorMask, vUvSurface).rgb;
#ifdef COLOR_TEXTURE_ALPHA
    float alpha = texel.r;
#else
    colour *= texel.rgb;
    float alpha = texel.a;
#endif
    Target = vec4(colour, alpha) * vColor;
#ifdef FOG
    Target.rgb = ApplyFog(Target.rgb, vPositionView, 1.0);
#endif
}
