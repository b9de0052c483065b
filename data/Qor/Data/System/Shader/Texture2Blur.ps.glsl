// One direction of a separable blur: nine taps, Radius (texture units) wide on each side.
layout(binding = 0) uniform sampler2D Source;
uniform uint SourceLod;
uniform float Radius;
uniform int Direction;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    const float weights[5] = float[](0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162);
    vec2 axis = Direction == 0 ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
    float lod = float(SourceLod);
    vec4 sum = textureLod(Source, TexCoord, lod) * weights[0];
    for (int i = 1; i < 5; ++i)
    {
        vec2 offset = axis * Radius * float(i) * 0.25;
        sum += (textureLod(Source, TexCoord + offset, lod) + textureLod(Source, TexCoord - offset, lod)) * weights[i];
    }
    Target = sum;
}
