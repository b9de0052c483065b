// Ghosts of the bright parts mirrored through the screen centre, nFlareLenses of them spaced by
// nFlareRange, with a halo and chromatic aberration; added over the image.
layout(binding = 0) uniform sampler2D Bright;
layout(binding = 1) uniform sampler2D BrightAgain;
uniform float ThresholdLod;
uniform vec2 oScreenCenter;
uniform float nFlarePower;
uniform vec3 oFlareColor;
uniform float nFlareRange;
uniform float nFlareAberration;
uniform uint nFlareLenses;
in vec2 TexCoord;
out vec4 Target;

vec3 Fetch(vec2 uv, vec2 direction)
{
    vec2 shift = direction * nFlareAberration * 0.01;
    return vec3(textureLod(Bright, uv + shift, ThresholdLod).r, textureLod(Bright, uv, ThresholdLod).g,
                textureLod(BrightAgain, uv - shift, ThresholdLod).b);
}

void main()
{
    vec2 mirrored = vec2(1.0) - TexCoord;
    vec2 toCentre = (oScreenCenter - mirrored) * nFlareRange;
    vec3 sum = vec3(0.0);
    for (uint i = 0u; i < nFlareLenses; ++i)
    {
        vec2 uv = fract(mirrored + toCentre * float(i));
        float weight = pow(1.0 - clamp(length(oScreenCenter - uv) / 0.7071, 0.0, 1.0), 4.0);
        sum += Fetch(uv, normalize(toCentre + 1e-5)) * weight;
    }
    vec2 halo = normalize(toCentre + 1e-5) * 0.45;
    sum += Fetch(mirrored + halo, halo) * pow(1.0 - clamp(length(oScreenCenter - mirrored - halo) / 0.7071, 0.0, 1.0), 5.0);
    Target = vec4(sum * oFlareColor * nFlarePower * 0.1, 1.0);
}
