// The flare's shape: drawn with multiplying blending over the level being composed, so the
// output is the factor itself. COMPOSE_SAVE_RATIO keeps the shape's aspect on any screen.
layout(binding = 1) uniform sampler2D Shape;
uniform float Power;
uniform float Lod0;
uniform float Lod1;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    vec2 uv = TexCoord;
#ifdef COMPOSE_SAVE_RATIO
    vec2 size = vec2(textureSize(Shape, 0));
    vec2 screen = 1.0 / max(abs(vec2(dFdx(TexCoord.x), dFdy(TexCoord.y))), vec2(1e-6));
    float ratio = (screen.x / max(screen.y, 1.0)) / (size.x / max(size.y, 1.0));
    uv.x = (uv.x - 0.5) * ratio + 0.5;
#endif
    vec3 shape = textureLod(Shape, uv, Lod1).rgb * Power;
#ifdef COMPOSE_MULTIPLY
    Target = vec4(shape, 1.0);
#else
    Target = vec4(vec3(1.0), 1.0);
#endif
}
