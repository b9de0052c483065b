// Ambient occlusion of a heightfield (unit 0): up to three rings of samples, each with its
// radius (a tenth of it is the share of the texture) and power; Scale is the height of value 1
// in texture widths.
in vec2 TexCoord;
out vec4 Target;
layout(binding = 0) uniform sampler2D Height;
uniform vec3 Radius;
uniform vec3 Power;
uniform float Scale;

// The mean over twelve directions of the sine of the highest horizon within the radius.
float Ring(float radius, float power, float h)
{
    float occlusion = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        float angle = float(i) * 0.5235988;
        float horizon = 0.0;
        for (int s = 1; s <= 4; ++s)
        {
            float r = radius * float(s) / 4.0;
            vec2 offset = vec2(cos(angle), sin(angle)) * r;
            float slope = (textureLod(Height, TexCoord + offset, 0.0).r - h) * Scale / r;
            horizon = max(horizon, slope / sqrt(1.0 + slope * slope));
        }
        occlusion += horizon;
    }
    return clamp(occlusion / 12.0 * power, 0.0, 1.0);
}

void main()
{
    float h = textureLod(Height, TexCoord, 0.0).r;
    float occlusion = 0.0;
#if defined(FREQUENCY_0)
    occlusion += Ring(Radius.x * 0.1, Power.x, h);
#endif
#if defined(FREQUENCY_1)
    occlusion += Ring(Radius.y * 0.1, Power.y, h);
#endif
#if defined(FREQUENCY_2)
    occlusion += Ring(Radius.z * 0.1, Power.z, h);
#endif
    float value = clamp(1.0 - occlusion, 0.0, 1.0);
#if defined(INVERT)
    value = 1.0 - value;
#endif
    Target = vec4(value, value, value, 1.0);
}
