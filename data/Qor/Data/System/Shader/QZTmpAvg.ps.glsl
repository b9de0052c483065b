// Temperature averaged over the neighbourhood (unit 0), sampled where the translation map
// (unit 1) moves it, cooled with height (unit 2).
in vec2 TexCoord;
out vec4 Target;
layout(binding = 0) uniform sampler2D Temperature;
layout(binding = 1) uniform sampler2D Translate;
layout(binding = 2) uniform sampler2D Height;

void main()
{
    vec2 uv = TexCoord;
#if defined(TRANSLATE)
    uv += (textureLod(Translate, TexCoord, 0.0).rg - 0.5) * 0.1;
#endif
    vec2 texel = 1.0 / vec2(textureSize(Temperature, 0));
    vec4 sum = vec4(0.0);
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x)
            sum += textureLod(Temperature, uv + vec2(x, y) * texel, 0.0);
    vec4 value = sum / 25.0;
#if defined(HEIGHT)
    value.rgb -= vec3(textureLod(Height, TexCoord, 0.0).r * 0.1);
#endif
    Target = value;
}
