// The largest velocity among each tile's 3 x 3 neighbour tiles (the tile map at level 5).
layout(binding = 0) uniform sampler2D Tiles;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    ivec2 size = textureSize(Tiles, 5);
    ivec2 t = ivec2(TexCoord * vec2(size));
    vec2 best = vec2(0.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            vec2 v = texelFetch(Tiles, clamp(t + ivec2(x, y), ivec2(0), size - 1), 5).xy;
            if (dot(v, v) > dot(best, best))
                best = v;
        }
    Target = vec4(best, 0.0, 1.0);
}
