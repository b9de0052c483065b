// The buffer test view: the depth buffer as linear distance from Near (black) to Far (white), the
// velocity buffer as red and green around grey, or the screen ids spread over distinct hues.
#if defined(TEST_DEPTH) || defined(TEST_VELOCITY)
#ifdef MSAA
layout(binding = 0) uniform sampler2DMS Source;
#else
layout(binding = 0) uniform sampler2D Source;
#endif
#endif
#ifdef TEST_SCREEN_ID
layout(binding = 0) uniform sampler2D Source;
#endif
uniform float Near;
uniform float Far;
in vec2 TexCoord;
out vec4 Target;

vec4 Fetch()
{
#if (defined(TEST_DEPTH) || defined(TEST_VELOCITY)) && defined(MSAA)
    return texelFetch(Source, ivec2(TexCoord * vec2(textureSize(Source))), 0);
#elif defined(TEST_DEPTH) || defined(TEST_VELOCITY) || defined(TEST_SCREEN_ID)
    return textureLod(Source, TexCoord, 0.0);
#else
    return vec4(0.0);
#endif
}

void main()
{
    vec4 value = Fetch();
#if defined(TEST_DEPTH)
    float z = value.r * 2.0 - 1.0;
    float distance = 2.0 * Near * Far / max(Far + Near - z * (Far - Near), 1e-6);
    float shade = clamp((distance - Near) / max(Far - Near, 1e-6), 0.0, 1.0);
    Target = vec4(vec3(shade), 1.0);
#elif defined(TEST_VELOCITY)
    Target = vec4(value.rg * 10.0 + 0.5, 0.5, 1.0);
#elif defined(TEST_SCREEN_ID)
    float id = floor(value.r * 255.0 + 0.5);
    Target = id == 0.0 ? vec4(0.0, 0.0, 0.0, 1.0) : vec4(fract(id * vec3(0.618, 0.382, 0.786)) * 0.8 + 0.2, 1.0);
#else
    Target = vec4(0.0, 0.0, 0.0, 1.0);
#endif
}
