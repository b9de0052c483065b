// Shadow casters seen from a light: only depth. "Bias" pushes the caster away from the light, in
// thousandths of the depth range (PERSPECTIVE: of the clip depth), so lit surfaces do not shadow
// themselves.
layout(location = 0) in vec3 Position;
uniform mat4 TxModel;
uniform mat4 TxView;
uniform mat4 TxProjection;
uniform float Bias;
#include InstanceVertex.glsl
#ifdef INSTANCER_TERRAIN
#include TerrainPatch.glsl
#endif

void main()
{
    vec3 local = Position;
    vec3 normal = vec3(0.0, 0.0, 1.0);
#ifdef INSTANCER_TERRAIN
    TerrainVertex(local, normal);
#else
    InstancePlace(local, normal);
#endif
    vec4 clip = TxProjection * (TxView * (TxModel * vec4(local, 1.0)));
#ifdef PERSPECTIVE
    clip.z += Bias * 0.0005 * clip.w;
#else
    clip.z += Bias * 0.002 * clip.w;
#endif
    gl_Position = clip;
}
