// The view's image (unit 0) into the output: with MSAA the four samples averaged; with GAMMA each
// colour channel raised to nGamma (1 / the view's Gamma).
#ifdef MSAA
layout(binding = 0) uniform sampler2DMS Source;
#else
layout(binding = 0) uniform sampler2D Source;
#endif
uniform float nGamma;
in vec2 vUv;
out vec4 Target;

void main()
{
#ifdef MSAA
    ivec2 texel = ivec2(vUv * vec2(textureSize(Source)));
    vec4 colour = (texelFetch(Source, texel, 0) + texelFetch(Source, texel, 1) + texelFetch(Source, texel, 2) +
                   texelFetch(Source, texel, 3)) * 0.25;
#else
    vec4 colour = textureLod(Source, vUv, 0.0);
#endif
#ifdef GAMMA
    colour.rgb = pow(max(colour.rgb, vec3(0.0)), vec3(nGamma));
#endif
    Target = colour;
}
