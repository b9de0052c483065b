// One half-iteration of thermal erosion of the heightmap on unit 0: material slides from a texel
// to each lower neighbour whose drop exceeds the talus, and in from each higher one. Decay is
// the share moved (unit 1 scales it); unit 2 marks obstacles that do not change; unit 3 scales
// the talus (harder strata stand steeper).
in vec2 TexCoord;
out vec4 Target;
layout(binding = 0) uniform sampler2D Heightmap;
layout(binding = 1) uniform sampler2D DecayTexture;
layout(binding = 2) uniform sampler2D ObstacleTexture;
layout(binding = 3) uniform sampler2D StratoTexture;
uniform float Decay;

void main()
{
    ivec2 size = textureSize(Heightmap, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    float h = texelFetch(Heightmap, p, 0).r;
    float decay = Decay;
#if defined(DECAY_TEXTURE)
    decay *= textureLod(DecayTexture, TexCoord, 0.0).r;
#endif
    float talus = 2.0 / float(max(size.x, size.y));
#if defined(STRATO_TEXTURE)
    talus *= 1.0 + 3.0 * textureLod(StratoTexture, TexCoord, 0.0).r;
#endif
    float change = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            if (x == 0 && y == 0)
                continue;
            float n = texelFetch(Heightmap, clamp(p + ivec2(x, y), ivec2(0), size - 1), 0).r;
            float drop = n - h;
            change += sign(drop) * max(abs(drop) - talus, 0.0);
        }
    float value = h + change * decay * 0.0625;
#if defined(OBSTACLE_TEXTURE)
    value = mix(value, h, step(0.5, textureLod(ObstacleTexture, TexCoord, 0.0).r));
#endif
    Target = vec4(value, 0.0, 0.0, 1.0);
}
