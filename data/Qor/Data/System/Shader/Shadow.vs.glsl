// Shadow casters seen from a light: only depth, placed as ObjectVertex.glsl places every object
// (so a swaying plant's shadow sways with it). "Bias" pushes the caster away from the light, in
// thousandths of the depth range (PERSPECTIVE: of the clip depth), so lit surfaces do not shadow
// themselves.
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
uniform float Bias;
#include ObjectVertex.glsl

void main()
{
    ObjectInstanceOutputs();
    vec3 local = Position;
    vec3 normal = Normal;
    ObjectPlace(local, normal);
    vec4 clip = TxProjection * ObjectView(ObjectWorld(local, ObjectWindWeight(Position)));
    ObjectMaskOutputs();
#ifdef PERSPECTIVE
    clip.z += Bias * 0.0005 * clip.w;
#else
    clip.z += Bias * 0.002 * clip.w;
#endif
    gl_Position = clip;
}
