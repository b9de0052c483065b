// The emission mask: the scene's colour where the source is seen (the depth test hides the rest).
layout(binding = 0) uniform sampler2D Scene;
in vec4 vClip;
out vec4 Target;

void main()
{
    vec2 uv = vClip.xy / vClip.w * 0.5 + 0.5;
    Target = vec4(textureLod(Scene, uv, 0.0).rgb, 1.0);
}
