// Flat, unlit colour: the material's Color x the object's SurfaceColor x the colour mask (unit 0)
// x the colour texture (unit 7), alpha from the texture, or its one channel with
// COLOR_TEXTURE_ALPHA, times the object's SurfaceOpacity, masked by the material's mask texture (MaskTexture.glsl). The colours
// arrive linear when the view's gamma pass is on. Fog volumes thicken the result (Fog.glsl).
layout(binding = 0) uniform sampler2D ColorMask;
layout(binding = 7) uniform sampler2D ColorTexture;
uniform vec3 Color;
uniform vec3 SurfaceColor;
uniform float SurfaceOpacity;
in vec2 vUvRender;
in vec2 vUvSurface;
in vec4 vColor;
out vec4 Target;
#if defined(MASK_TEXTURE) && defined(UV_COUNT)
in vec2 vUvSet[UV_COUNT];
#endif
#include ObjectFragment.glsl
#include MaskTexture.glsl
#ifdef FOG
in vec3 vPositionView;
#include Fog.glsl
#endif

void main()
{
#ifdef MASK_TEXTURE
    MaskTextureRead();
#endif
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
#ifdef MASK_TEXTURE
    alpha = MaskTextureCombine(alpha);
#endif
    alpha *= SurfaceOpacity;
    vec4 vertex = vColor;
#if defined(VERTEX_AO) || defined(VERTEX_MASK) || defined(VERTEX_SPLIT)
    // The colours' alpha carries occlusion, a mask or the split value, not opacity.
    vertex.a = 1.0;
#endif
    Target = vec4(colour, alpha) * vertex;
#ifdef FOG
    Target.rgb = ApplyFog(Target.rgb, vPositionView, 1.0);
#endif
}
