// Screen-space contact shadows into the green channel: from each surface point a short ray
// (ShadowDistanceThickness.x units) runs towards the light along ShadowDirection in camera space;
// where the depth buffer lies in front of the ray by less than the thickness (.y), an object
// blocks the light. With FALLOFF the shadow fades over the ray's length (ShadowFallOff: start and
// end as fractions of it). 1 is lit, 0 shadowed.
#include ScreenSpace.glsl
uniform vec2 ShadowDistanceThickness;
uniform vec3 ShadowDirection;
uniform vec2 DepthRange;
#ifdef FALLOFF
uniform vec2 ShadowFallOff;
#endif
#ifdef TAA
uniform float TAAFrame;
uniform float TAASeed;
#endif
in vec2 TexCoord;
out vec4 Target;

const int kSteps = 16;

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
    vec3 l = normalize(ShadowDirection);
    if (dot(n, l) <= 0.0)
    {
        // Facing away: the light's own shading darkens it already.
        Target = vec4(1.0);
        return;
    }
    float jitter = PixelAngle(gl_FragCoord.xy) / 6.2831853;
#ifdef TAA
    jitter = fract(jitter + TAASeed + TAAFrame * 0.125);
#endif
    float distance = ShadowDistanceThickness.x;
    float thickness = max(ShadowDistanceThickness.y, 1e-4);
    // The start leaves the surface a little, so the surface does not shadow itself.
    vec3 start = p + n * distance * 0.02;
    float lit = 1.0;
    for (int i = 0; i < kSteps; ++i)
    {
        float t = (float(i) + jitter) / float(kSteps);
        vec3 s = start + l * distance * t;
        vec2 uv = ScreenOf(s);
        if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0)
            break;
        float sceneDepth = WindowDepthAt(uv);
        if (sceneDepth >= 1.0)
            continue;
        float inFront = ViewPositionOf(uv, sceneDepth).z - s.z;
        if (inFront > 0.0 && inFront < thickness)
        {
            float shadow = 1.0;
#ifdef FALLOFF
            shadow = 1.0 - smoothstep(ShadowFallOff.x, max(ShadowFallOff.y, ShadowFallOff.x + 1e-4), t);
#endif
            lit = min(lit, 1.0 - shadow);
            break;
        }
    }
    Target = vec4(1.0, lit, 1.0, 1.0);
}
