// The depth prepass: the object's position exactly as its shading pass computes it (the shading
// pass then tests depth for equality), plus what the optional outputs need: the view-space normal
// for the front output and this frame's and the previous frame's clip positions for velocity.
invariant gl_Position;
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
uniform mat4 TxModel;
uniform mat4 TxView;
uniform mat4 TxProjection;
uniform float ZOffset;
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
#include InstanceVertex.glsl
#ifdef INSTANCER_TERRAIN
#include TerrainPatch.glsl
#endif

void main()
{
    vec3 local = Position;
    vec3 localNormal = Normal;
#ifdef INSTANCER_TERRAIN
    TerrainVertex(local, localNormal);
#else
    InstancePlace(local, localNormal);
#endif
    vec4 clip = TxProjection * (TxView * (TxModel * vec4(local, 1.0)));
    clip.z += ZOffset;
#ifdef OUTPUT_VELOCITY
    vClip = clip;
    vClip0 = TxProjection0 * (TxView0 * (TxModel0 * vec4(local, 1.0)));
#endif
#ifdef OUTPUT_FRONT
    vNormal = mat3(TxView) * (mat3(TxModel) * localNormal);
#endif
#ifdef JITTER
    clip.xy += Jitter * clip.w;
#endif
    gl_Position = clip;
}
