// Objects of the flat materials: model, view and projection as the object's draw sets them
// (row-vector matrices arrive transposed, so they apply from the left here).
invariant gl_Position;
layout(location = 0) in vec3 Position;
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
out vec2 vUvRender;
out vec2 vUvSurface;
out vec4 vColor;
#ifdef FOG
out vec3 vPositionView;
#endif
#include InstanceVertex.glsl
#ifdef INSTANCER_TERRAIN
#include TerrainPatch.glsl
#endif
#ifdef CLIP_PLANE
// Planes in the object's own space (an interface box clipping what hangs on it).
uniform vec4 ClipPlane[CLIP_PLANE];
out float gl_ClipDistance[CLIP_PLANE];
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
    vec3 normal = vec3(0.0, 0.0, 1.0);
#ifdef INSTANCER_TERRAIN
    TerrainVertex(local, normal);
#ifdef INSTANCER_TERRAIN_DEBUG
    vColor *= TerrainDebugColor();
#endif
#else
    InstancePlace(local, normal);
#endif
    vec4 positionView = TxView * (TxModel * vec4(local, 1.0));
#ifdef FOG
    vPositionView = positionView.xyz;
#endif
    vec4 clip = TxProjection * positionView;
    clip.z += ZOffset;
#ifdef PROJECTION_INFINITE
    // Skies stand behind everything: at the far end of the depth range, whatever their size.
    clip.z = clip.w * 0.999999;
#endif
    gl_Position = clip;
#ifdef CLIP_PLANE
    for (int i = 0; i < CLIP_PLANE; ++i)
        gl_ClipDistance[i] = dot(vec4(local, 1.0), ClipPlane[i]);
#endif
}
