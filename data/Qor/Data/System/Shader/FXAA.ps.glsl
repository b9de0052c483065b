// Edge-directed anti-aliasing from the scratch copy: where the local luma contrast passes the
// thresholds, the pixel is blended along the edge by Quality. ONLY_TAA_EXCLUSION limits it to
// pixels the exclusion texture marks.
#include Common.glsl
layout(binding = 0) uniform sampler2D Source;
#ifdef ONLY_TAA_EXCLUSION
layout(binding = 1) uniform sampler2D Exclusion;
#endif
uniform float Quality;
uniform float FXAAQEdgeThreshold;
uniform float FXAAQEdgeThresholdMin;
uniform vec2 PixelSize;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    vec4 centre = textureLod(Source, TexCoord, 0.0);
#ifdef ONLY_TAA_EXCLUSION
    if (textureLod(Exclusion, TexCoord, 0.0).r <= 0.0)
    {
        Target = centre;
        return;
    }
#endif
    float lm = Luminance(centre.rgb);
    float ln = Luminance(textureLod(Source, TexCoord + vec2(0.0, PixelSize.y), 0.0).rgb);
    float ls = Luminance(textureLod(Source, TexCoord - vec2(0.0, PixelSize.y), 0.0).rgb);
    float le = Luminance(textureLod(Source, TexCoord + vec2(PixelSize.x, 0.0), 0.0).rgb);
    float lw = Luminance(textureLod(Source, TexCoord - vec2(PixelSize.x, 0.0), 0.0).rgb);
    float high = max(lm, max(max(ln, ls), max(le, lw)));
    float low = min(lm, min(min(ln, ls), min(le, lw)));
    float range = high - low;
    if (range < max(FXAAQEdgeThresholdMin, high * FXAAQEdgeThreshold))
    {
        Target = centre;
        return;
    }
    // Blend across the edge: along y for a horizontal edge, along x for a vertical one.
    bool horizontal = abs(ln + ls - 2.0 * lm) >= abs(le + lw - 2.0 * lm);
    vec2 dir = horizontal ? vec2(0.0, PixelSize.y) : vec2(PixelSize.x, 0.0);
    vec4 across = (textureLod(Source, TexCoord + dir * 0.5, 0.0) + textureLod(Source, TexCoord - dir * 0.5, 0.0)) * 0.5;
    Target = mix(centre, across, clamp(Quality, 0.0, 1.0));
}
