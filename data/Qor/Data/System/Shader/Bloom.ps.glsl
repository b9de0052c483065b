// The glow of the bright pass's five blurred levels (unit 1, levels 1 to 5), added over the
// image by blending; DUST weights it by the dirt texture on unit 2.
layout(binding = 1) uniform sampler2D Glow;
#ifdef DUST
layout(binding = 2) uniform sampler2D DustTexture;
uniform float Dust;
#endif
uniform float Bloom;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    vec3 glow = vec3(0.0);
    for (int i = 1; i <= 5; ++i)
        glow += textureLod(Glow, TexCoord, float(i)).rgb;
    glow *= Bloom / 5.0 * 2.0;
#ifdef DUST
    glow *= 1.0 + textureLod(DustTexture, TexCoord, 0.0).rgb * Dust * 4.0;
#endif
    Target = vec4(glow, 1.0);
}
