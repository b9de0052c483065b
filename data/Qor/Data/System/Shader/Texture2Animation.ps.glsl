// The blend of two key textures of a texture animation.
in vec2 TexCoord;
out vec4 Target;
layout(binding = 0) uniform sampler2D KeyA;
layout(binding = 1) uniform sampler2D KeyB;
uniform float t;

void main()
{
    Target = mix(textureLod(KeyA, TexCoord, 0.0), textureLod(KeyB, TexCoord, 0.0), t);
}
