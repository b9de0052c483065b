// The accumulated image written back with a light unsharp mask against its neighbours.
layout(binding = 0) uniform sampler2D Source;
layout(binding = 1) uniform sampler2D Depth;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(Source, 0));
    vec4 c = textureLod(Source, TexCoord, 0.0);
    vec3 around = (textureLod(Source, TexCoord + vec2(texel.x, 0.0), 0.0).rgb +
                   textureLod(Source, TexCoord - vec2(texel.x, 0.0), 0.0).rgb +
                   textureLod(Source, TexCoord + vec2(0.0, texel.y), 0.0).rgb +
                   textureLod(Source, TexCoord - vec2(0.0, texel.y), 0.0).rgb) * 0.25;
    Target = vec4(max(c.rgb + (c.rgb - around) * 0.25, vec3(0.0)), c.a);
}
