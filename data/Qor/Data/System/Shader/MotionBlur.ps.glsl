// Camera motion blur: each pixel's world point from depth and TxViewProjectionI, its place last
// frame through TxViewProjection0, and samples of the image along the screen motion between.
layout(binding = 0) uniform sampler2D Source;
layout(binding = 1) uniform sampler2D Depth;
uniform uint Lod;
uniform vec2 MotionBlur;
uniform float Time;
uniform mat4 TxViewProjectionI;
uniform mat4 TxViewProjection0;
in vec2 TexCoord;
out vec4 Target;

#if defined(MOTIONBLUR_QUALITY_LOW)
const int kSamples = 4;
#elif defined(MOTIONBLUR_QUALITY_HIGH)
const int kSamples = 12;
#elif defined(MOTIONBLUR_QUALITY_ULTRA)
const int kSamples = 16;
#else
const int kSamples = 8;
#endif

void main()
{
    float z = textureLod(Depth, TexCoord, 0.0).r;
    vec4 clip = vec4(TexCoord * 2.0 - 1.0, z * 2.0 - 1.0, 1.0);
    vec4 world = TxViewProjectionI * clip;
    world /= world.w;
    vec4 before = TxViewProjection0 * world;
    vec2 previous = before.xy / before.w * 0.5 + 0.5;
    vec2 motion = (TexCoord - previous) * MotionBlur.x;
#ifdef MOTIONBLUR_VIGNETTE
    motion *= clamp(length(TexCoord - 0.5) * 2.0 * MotionBlur.y, 0.0, 1.0);
#endif
    vec4 sum = vec4(0.0);
    for (int i = 0; i < kSamples; ++i)
        sum += textureLod(Source, TexCoord - motion * (float(i) / float(kSamples) - 0.5), 0.0);
    Target = sum / float(kSamples);
}
