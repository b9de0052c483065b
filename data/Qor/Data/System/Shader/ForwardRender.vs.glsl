// Lit objects: positions and normals in the camera's space, where the light records live.
// Row-vector matrices arrive transposed, so they apply from the left here. The clip position is
// computed as the depth prepass computes it, operation for operation, since opaque objects the
// prepass drew are shaded with an equal depth test.
invariant gl_Position;
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 2) in vec4 VertexColor;
layout(location = 4) in vec2 Uv0;
layout(location = 5) in vec2 Uv1;
layout(location = 6) in vec2 Uv2;
layout(location = 7) in vec2 Uv3;
uniform mat4 TxModel;
uniform mat4 TxView;
uniform mat4 TxProjection;
uniform mat4 TxUv[4];
uniform uint UvRender;
uniform uint SurfaceUv;
uniform float ZOffset;
out vec3 vPositionView;
out vec3 vNormalView;
out vec2 vUvRender;
out vec2 vUvSurface;
out vec4 vColor;
#include InstanceVertex.glsl
#ifdef INSTANCER_TERRAIN
#include TerrainPatch.glsl
#endif

vec2 UvSet(uint set)
{
    vec2 uv = set == 0u ? Uv0 : set == 1u ? Uv1 : set == 2u ? Uv2 : Uv3;
    return (TxUv[min(set, 3u)] * vec4(uv, 0.0, 1.0)).xy;
}

void main()
{
    vUvRender = UvSet(UvRender);
    vUvSurface = UvSet(SurfaceUv);
#ifdef VERTEX_COLOR
    vColor = VertexColor;
#else
    vColor = vec4(1.0);
#endif
#if defined(INSTANCE) && defined(INSTANCE_COLORMASK)
    vColor *= InstanceColorMaskValue(gl_InstanceID);
#endif
    vec3 local = Position;
    vec3 localNormal = Normal;
#ifdef INSTANCER_TERRAIN
    TerrainVertex(local, localNormal);
#ifdef INSTANCER_TERRAIN_DEBUG
    vColor *= TerrainDebugColor();
#endif
#else
    InstancePlace(local, localNormal);
#endif
    mat4 modelView = TxView * TxModel;
    vec4 position = TxView * (TxModel * vec4(local, 1.0));
    vPositionView = position.xyz;
    // The inverse transpose keeps normals upright under uneven scales.
    vNormalView = transpose(inverse(mat3(modelView))) * localNormal;
    vec4 clip = TxProjection * position;
    clip.z += ZOffset;
    gl_Position = clip;
}
