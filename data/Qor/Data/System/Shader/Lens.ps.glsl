// Barrel (positive) or pincushion (negative) distortion of a copy of the image, with
// LENS_DISTORTION_ABERRATION splitting the channels, and a vignette darkening from
// oVignette.x to oVignette.y of the way to the corner.
layout(binding = 0) uniform sampler2D Source;
uniform vec2 oLensDistortion;
uniform vec2 oVignette;
in vec2 TexCoord;
out vec4 Target;

vec2 Distort(vec2 uv, float k)
{
    vec2 d = uv - 0.5;
    return 0.5 + d * (1.0 + k * dot(d, d));
}

void main()
{
    float k = oLensDistortion.x;
    vec4 c;
#ifdef LENS_DISTORTION_ABERRATION
    c = textureLod(Source, Distort(TexCoord, k), 0.0);
    c.r = textureLod(Source, Distort(TexCoord, k * (1.0 + oLensDistortion.y * 0.1)), 0.0).r;
    c.b = textureLod(Source, Distort(TexCoord, k * (1.0 - oLensDistortion.y * 0.1)), 0.0).b;
#else
    c = textureLod(Source, Distort(TexCoord, k), 0.0);
#endif
#ifdef VIGNETTE
    float r = length(TexCoord - 0.5) * 1.41421356;
    float fade = oVignette.y > oVignette.x ? clamp((r - oVignette.x) / (oVignette.y - oVignette.x), 0.0, 1.0)
                                           : step(oVignette.x, r);
    c.rgb *= 1.0 - fade;
#endif
    Target = c;
}
