// Bright pass: the part of the colour above Threshold (by luminance), scaled by Power and
// tinted; TintColor.a > 0 mixes the tint in by that amount.
#include Common.glsl
layout(binding = 0) uniform sampler2D Source;
uniform float Power;
uniform float Threshold;
uniform vec4 TintColor;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    vec3 c = textureLod(Source, TexCoord, 0.0).rgb;
    float l = Luminance(c);
    float keep = max(l - Threshold, 0.0) / max(l, 1e-4);
    vec3 bright = c * keep * Power;
    Target = vec4(mix(bright, bright * TintColor.rgb, TintColor.a), 1.0);
}
