// Per-pixel motion blur along the tile's dominant velocity (velocity texture .zw) weighted by
// each sample's own velocity, scaled to the frame time.
layout(binding = 0) uniform sampler2D Source;
layout(binding = 1) uniform sampler2D Velocity;
uniform vec2 PixelSize;
uniform uint MaxLod;
uniform vec2 MotionBlur;
uniform float FrameTimei;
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
    vec4 v = textureLod(Velocity, TexCoord, 0.0);
    vec2 dominant = v.zw * MotionBlur.x * clamp(FrameTimei / 60.0, 0.25, 4.0);
#ifdef MOTIONBLUR_VIGNETTE
    dominant *= clamp(length(TexCoord - 0.5) * 2.0 * MotionBlur.y, 0.0, 1.0);
#endif
#ifdef TEST_VELOCITY
    Target = vec4(abs(v.xy) / max(PixelSize * 16.0, vec2(1e-6)), 0.0, 1.0);
    return;
#endif
    if (dot(dominant, dominant) < dot(PixelSize, PixelSize) * 0.25)
    {
        Target = textureLod(Source, TexCoord, 0.0);
        return;
    }
    vec4 sum = textureLod(Source, TexCoord, 0.0);
    float weight = 1.0;
    for (int i = 1; i < kSamples; ++i)
    {
        vec2 uv = TexCoord + dominant * (float(i) / float(kSamples - 1) - 0.5);
        float w = clamp(length(textureLod(Velocity, uv, 0.0).xy) / max(length(dominant), 1e-6), 0.1, 1.0);
        sum += textureLod(Source, uv, 0.0) * w;
        weight += w;
    }
    Target = sum / weight;
}
