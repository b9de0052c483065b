// Lit objects: positions and normals in the camera's space, where the light records live. The
// clip position comes from ObjectVertex.glsl, as the depth prepass computes it, since opaque
// objects the prepass drew are shaded with an equal depth test.
invariant gl_Position;
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
out vec3 vPositionView;
out vec3 vNormalView;
out vec2 vUvRender;
out vec2 vUvSurface;
out vec4 vColor;
#if defined(VERTEX_TANGENT) || defined(TEST_TANGENTSPACE)
// The mesh's tangents (u's direction on the surface); without a stream the draw's constant +x.
layout(location = 8) in vec3 Tangent;
out vec3 vTangentWorld;
#endif
#ifdef UV_COUNT
// Every UV set the object's material and layers read: a layer picks its own.
out vec2 vUvSet[UV_COUNT];
#endif
#include ObjectVertex.glsl
#include ObjectVertexSurface.glsl

void main()
{
    vColor = ObjectVertexColor();
    ObjectInstanceOutputs();
    vec3 local = Position;
    vec3 localNormal = Normal;
    ObjectPlace(local, localNormal);
    vec4 position = ObjectView(ObjectWorld(local, ObjectWindWeight(Position)));
    ObjectMaskOutputs();
    vPositionView = position.xyz;
    vNormalView = ObjectNormalView(localNormal);
#if defined(VERTEX_TANGENT) || defined(TEST_TANGENTSPACE)
    // Tangents follow the surface as positions do: no inverse transpose; an instance turns them
    // with its rotation (skinning and billboards leave them as the mesh has them).
    vec3 tangent = Tangent;
#if defined(INSTANCE) && defined(INSTANCE_QUATERNION)
    tangent = InstanceQuatRotate(InstanceRotation(gl_InstanceID), tangent);
#endif
    vTangentWorld = mat3(TxModel) * tangent;
#endif
    vUvRender = ObjectRenderUv(UvRender);
    vUvSurface = ObjectUv(SurfaceUv);
#ifdef UV_COUNT
    for (int set = 0; set < UV_COUNT; ++set)
        vUvSet[set] = ObjectRenderUv(uint(set));
#endif
    gl_Position = ObjectClip(position);
}
