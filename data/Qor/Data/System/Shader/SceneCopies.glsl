// What the lit objects of a Layer:3d read of the opaque scene: the colour copy (unit 22, with
// mips) and the depth copy (unit 23), both refreshed before the first non-opaque object, so the
// refracting and blended objects that follow see the opaque scene of this frame and the objects
// before them that of the last refresh.
// REFRACTION: the scene behind the surface, moved along the surface's normal by the strength
// `Refraction`.w and dimmed per channel by `Refraction`.xyz per unit of thickness (the distance
// from the surface to the scene behind it), replaces that share of the surface's colour.
// SSR: the reflection of the view ray is marched through the camera's space against the depth
// copy (SSR_QUALITY_MEDIUM and SSR_QUALITY_HIGH take more, shorter steps); where it passes just
// behind the scene, the scene's colour there is added by the surface's gloss, faded towards the
// screen's edges.
#if defined(REFRACTION) || defined(SSR)
layout(binding = 22) uniform sampler2D SceneColorCopy;
layout(binding = 23) uniform sampler2D SceneDepthCopy;
uniform mat4 TxProjection;
// 1 / the size of the level being drawn.
uniform vec2 PixelSize;
#ifdef REFRACTION
uniform vec4 Refraction;
#endif

// The distance in front of the camera of a depth in the copy.
float SceneDistanceAt(float depth)
{
    float ndc = depth * 2.0 - 1.0;
    float z = (TxProjection[3][2] - ndc * TxProjection[3][3]) / (ndc * TxProjection[2][3] - TxProjection[2][2]);
    return -z;
}

vec2 SceneUvOf(vec3 positionView)
{
    vec4 clip = TxProjection * vec4(positionView, 1.0);
    return clip.xy / clip.w * 0.5 + 0.5;
}

#ifdef SSR
vec3 SceneReflection(vec3 n, vec3 positionView)
{
#if defined(SSR_QUALITY_HIGH)
    const int kSteps = 64;
#elif defined(SSR_QUALITY_MEDIUM)
    const int kSteps = 32;
#else
    const int kSteps = 16;
#endif
    vec3 r = reflect(normalize(positionView), n);
    // Twice the surface's distance, at least a unit, in even steps.
    float step = 2.0 * max(-positionView.z, 1.0) / float(kSteps);
    vec3 p = positionView;
    for (int i = 1; i <= kSteps; ++i)
    {
        p += r * step;
        if (p.z >= 0.0)
            break;
        vec2 uv = SceneUvOf(p);
        if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))))
            break;
        float scene = SceneDistanceAt(textureLod(SceneDepthCopy, uv, 0.0).r);
        float behind = -p.z - scene;
        if (behind > 0.0 && behind < step * 2.0)
        {
            vec2 edge = min(uv, 1.0 - uv);
            float fade = clamp(min(edge.x, edge.y) * 10.0, 0.0, 1.0);
            return textureLod(SceneColorCopy, uv, 0.0).rgb * fade;
        }
    }
    return vec3(0.0);
}
#endif

vec3 ApplySceneCopies(vec3 colour, vec3 n, vec3 positionView, float gloss)
{
#ifdef REFRACTION
    vec2 uv = gl_FragCoord.xy * PixelSize;
    vec2 bent = clamp(uv + n.xy * Refraction.w * 0.05, vec2(0.0), vec2(1.0));
    float own = -positionView.z;
    // What lies in front of the surface is not behind it: the straight view then.
    if (SceneDistanceAt(textureLod(SceneDepthCopy, bent, 0.0).r) < own)
        bent = uv;
    float thickness = max(SceneDistanceAt(textureLod(SceneDepthCopy, bent, 0.0).r) - own, 0.0);
    vec3 behind = textureLod(SceneColorCopy, bent, 0.0).rgb * exp(-Refraction.xyz * thickness);
    colour = mix(colour, behind, Refraction.w);
#endif
#ifdef SSR
    colour += SceneReflection(n, positionView) * gloss;
#endif
    return colour;
}
#endif
