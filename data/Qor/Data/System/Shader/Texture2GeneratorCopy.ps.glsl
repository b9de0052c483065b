// Copies a texture's level 0 into the target.
in vec2 TexCoord;
out vec4 Target;
layout(binding = 0) uniform sampler2D Source;

void main()
{
    Target = textureLod(Source, TexCoord, 0.0);
}
