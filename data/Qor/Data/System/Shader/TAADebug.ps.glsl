// Where the history differs from its neighbourhood: a translucent red over the image.
layout(binding = 0) uniform sampler2D Source;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(Source, 0));
    vec3 c = textureLod(Source, TexCoord, 0.0).rgb;
    vec3 n = textureLod(Source, TexCoord + vec2(texel.x, 0.0), 0.0).rgb;
    float edge = clamp(length(c - n) * 4.0, 0.0, 1.0);
    Target = vec4(1.0, 0.0, 0.0, edge * 0.5);
}
