// The prepass outputs, each at the attachment its define names ("OUTPUT_FRONT Output0" and so on):
// the front output holds the view-space normal (0..1) and the view depth, velocity the screen
// motion since the previous frame in texture units, the screen id the object's id + 1 (0: none) in
// an 8-bit channel.
layout(location = 0) out vec4 Output0;
layout(location = 1) out vec4 Output1;
layout(location = 2) out vec4 Output2;
#ifdef OUTPUT_VELOCITY
in vec4 vClip;
in vec4 vClip0;
#endif
#ifdef OUTPUT_FRONT
in vec3 vNormal;
#endif
#include ObjectFragment.glsl
#if defined(INSTANCE) && defined(SCREEN_ID_INSTANCE)
// Each instance's own id + 1 (0: none), from the instance blocks.
flat in uint vScreenId;
#elif defined(SCREEN_ID)
uniform uint ScreenId;
#endif

void main()
{
    if (ObjectPixelCut())
        discard;
#ifdef OUTPUT_FRONT
    vec3 normal = normalize(vNormal);
#if defined(SIDE_BACK)
    normal = -normal;
#elif defined(SIDE_BOTH)
    if (!gl_FrontFacing)
        normal = -normal;
#endif
    OUTPUT_FRONT = vec4(normal * 0.5 + 0.5, gl_FragCoord.z);
#endif
#ifdef OUTPUT_VELOCITY
    vec2 now = vClip.xy / vClip.w;
    vec2 before = vClip0.w != 0.0 ? vClip0.xy / vClip0.w : now;
    OUTPUT_VELOCITY = vec4((now - before) * 0.5, 0.0, 1.0);
#endif
#ifdef OUTPUT_SCREEN_ID
#if defined(INSTANCE) && defined(SCREEN_ID_INSTANCE)
    OUTPUT_SCREEN_ID = vec4(float(vScreenId) / 255.0, 0.0, 0.0, 1.0);
#elif defined(SCREEN_ID)
    OUTPUT_SCREEN_ID = vec4(float(ScreenId) / 255.0, 0.0, 0.0, 1.0);
#else
    OUTPUT_SCREEN_ID = vec4(0.0);
#endif
#endif
}
