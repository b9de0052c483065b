// Full-resolution velocities with the tile's neighbourhood maximum in .zw (read from a copy on
// unit 0: level 0 the velocities, level 5 the maxima); a pixel of the far plane keeps no
// velocity of its own.
layout(binding = 0) uniform sampler2D Velocities;
layout(binding = 1) uniform sampler2D Depth;
uniform vec2 ZRange;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    vec2 v = textureLod(Velocities, TexCoord, 0.0).xy;
    vec2 tile = textureLod(Velocities, TexCoord, 5.0).xy;
    float z = textureLod(Depth, TexCoord, 0.0).r * 2.0 - 1.0;
    float linear = 2.0 * ZRange.x * ZRange.y / (ZRange.y + ZRange.x - z * (ZRange.y - ZRange.x));
    if (linear >= ZRange.y * 0.999)
        v = vec2(0.0);
    Target = vec4(v, tile);
}
