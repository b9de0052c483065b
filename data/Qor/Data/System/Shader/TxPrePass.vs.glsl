// The depth prepass: the object's position exactly as its shading pass computes it (the shading
// pass then tests depth for equality; both place it through ObjectVertex.glsl), plus what the
// optional outputs need: the view-space normal for the front output, this frame's and the
// previous frame's clip positions for velocity, and an instance's own screen id.
invariant gl_Position;
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
#ifdef JITTER
uniform vec2 Jitter;
#endif
#ifdef OUTPUT_VELOCITY
uniform mat4 TxModel0;
uniform mat4 TxView0;
uniform mat4 TxProjection0;
out vec4 vClip;
out vec4 vClip0;
#endif
#ifdef OUTPUT_FRONT
out vec3 vNormal;
#endif
#include ObjectVertex.glsl
#if defined(INSTANCE) && defined(SCREEN_ID_INSTANCE)
flat out uint vScreenId;
#endif

void main()
{
    ObjectInstanceOutputs();
    vec3 local = Position;
    vec3 localNormal = Normal;
    ObjectPlace(local, localNormal);
    vec4 clip = ObjectClip(ObjectView(ObjectWorld(local, ObjectWindWeight(Position))));
    ObjectMaskOutputs();
#ifdef OUTPUT_VELOCITY
    vClip = clip;
    vClip0 = TxProjection0 * (TxView0 * (TxModel0 * vec4(local, 1.0)));
#endif
#ifdef OUTPUT_FRONT
    vNormal = ObjectNormalView(localNormal);
#endif
#if defined(INSTANCE) && defined(SCREEN_ID_INSTANCE)
    vScreenId = InstanceScreenIdValue(gl_InstanceID);
#endif
#ifdef JITTER
    clip.xy += Jitter * clip.w;
#endif
    gl_Position = clip;
}
