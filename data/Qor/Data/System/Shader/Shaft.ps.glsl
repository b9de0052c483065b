// Light shafts from the emission mask: samples along the line from the pixel towards the
// source (vLight, in 0..1 screen units), spread by the kernel's offsets over nRadius, each
// above nThreshold counting, weighted and scaled by nPower, tinted vColor. The mask is read at
// its first mip levels (softer and cheaper), never at level 0 being written elsewhere.
layout(binding = 0) uniform sampler2D Mask;
uniform uint nSamples;
uniform float vOffset[256];
uniform float vWeight[128];
uniform float nThreshold;
uniform vec3 vColor;
uniform float nRadius;
uniform float nPower;
uniform vec3 vLight;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    if (vLight.z > 1.0)
    {
        Target = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 toLight = vLight.xy - TexCoord;
    vec3 sum = vec3(0.0);
    const int kSteps = 24;
    for (uint i = 0u; i < nSamples; ++i)
    {
        vec2 spread = vec2(vOffset[i * 2u], vOffset[i * 2u + 1u]) * nRadius * 0.1;
        vec3 along = vec3(0.0);
        for (int s = 0; s < kSteps; ++s)
        {
            float t = float(s) / float(kSteps);
            vec3 m = textureLod(Mask, TexCoord + toLight * t + spread * t, 1.0 + t * 2.0).rgb;
            along += max(m - nThreshold, vec3(0.0)) * (1.0 - t);
        }
        sum += along / float(kSteps) * vWeight[i];
    }
    float falloff = clamp(1.0 - length(toLight) / max(nRadius * 4.0, 1e-3), 0.0, 1.0);
    Target = vec4(sum * vColor * nPower * 10.0 * falloff, 1.0);
}
