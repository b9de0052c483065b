// Screen-space ambient occlusion into the red channel: points spread over the surface's hemisphere
// within Radius (thousandths of a unit) count as occluded where the scene lies in front of them;
// a sample whose scene depth differs by more than 1 / MaxDepth counts less. Samples whose
// direction lies within MaxAngle of the tangent plane are left out, so flat ground stays open.
// 1 is open, 0 fully occluded; Power sharpens.
#include ScreenSpace.glsl
uniform float MaxDepth;
uniform float Radius;
uniform float Power;
uniform float MaxAngle;
in vec2 TexCoord;
out vec4 Target;

#if defined(AO_QUALITY_ULTRA)
const int kSamples = 32;
#elif defined(AO_QUALITY_HIGH)
const int kSamples = 24;
#elif defined(AO_QUALITY_MEDIUM)
const int kSamples = 16;
#else
const int kSamples = 8;
#endif

void main()
{
    float depth = WindowDepthAt(TexCoord);
    if (depth >= 1.0)
    {
        Target = vec4(1.0);
        return;
    }
    vec3 p = ViewPositionOf(TexCoord, depth);
    vec3 n = ViewNormalAt(TexCoord);
    mat3 frame = TurnedFrame(n, gl_FragCoord.xy);
    float radius = Radius * 0.001;
    float lift = sin(MaxAngle);
    float occlusion = 0.0;
    for (int i = 0; i < kSamples; ++i)
    {
        // A spiral over the hemisphere, denser near the centre.
        float t = (float(i) + 0.5) / float(kSamples);
        float a = float(i) * 2.3999632;
        float z = mix(lift, 1.0, fract(float(i) * 0.618034));
        float r = sqrt(max(1.0 - z * z, 0.0));
        vec3 k = vec3(cos(a) * r, sin(a) * r, z) * mix(0.1, 1.0, t * t);
        vec3 s = p + frame * k * radius;
        vec2 uv = ScreenOf(s);
        if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0)
            continue;
        float sceneDepth = WindowDepthAt(uv);
        if (sceneDepth >= 1.0)
            continue;
        float sceneZ = ViewPositionOf(uv, sceneDepth).z;
        float inFront = sceneZ - s.z;
        if (inFront > radius * 0.02)
            occlusion += 1.0 - clamp(abs(p.z - sceneZ) * MaxDepth - 1.0, 0.0, 1.0);
    }
    float open = 1.0 - occlusion / float(kSamples);
    Target = vec4(pow(clamp(open, 0.0, 1.0), Power), 1.0, 1.0, 1.0);
}
