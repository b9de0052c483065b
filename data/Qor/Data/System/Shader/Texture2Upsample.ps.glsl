// Level Lod - 1 from level Lod: the coarser colour, kept only where the depth of the two levels
// agrees within Tolerance; elsewhere the nearest coarse texel of the closest depth.
layout(binding = 0) uniform sampler2D Source;
layout(binding = 1) uniform sampler2D Depth;
uniform int Lod;
uniform float Tolerance;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    float coarse = float(Lod);
    float fine = textureLod(Depth, TexCoord, coarse - 1.0).r;
    vec4 colour = textureLod(Source, TexCoord, coarse);
    if (abs(textureLod(Depth, TexCoord, coarse).r - fine) <= Tolerance)
    {
        Target = colour;
        return;
    }
    ivec2 size = textureSize(Source, Lod);
    ivec2 base = ivec2(TexCoord * vec2(size) - 0.5);
    float best = 1e30;
    vec4 chosen = colour;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            ivec2 texel = clamp(base + ivec2(x, y), ivec2(0), size - 1);
            float d = abs(texelFetch(Depth, texel, Lod).r - fine);
            if (d < best)
            {
                best = d;
                chosen = texelFetch(Source, texel, Lod);
            }
        }
    Target = chosen;
}
