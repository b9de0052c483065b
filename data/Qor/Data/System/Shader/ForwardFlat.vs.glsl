// Objects of the flat materials, placed as ObjectVertex.glsl places every object.
invariant gl_Position;
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
out vec2 vUvRender;
out vec2 vUvSurface;
out vec4 vColor;
#ifdef FOG
out vec3 vPositionView;
#endif
#if defined(MASK_TEXTURE) && defined(UV_COUNT)
// The UV sets the material's mask texture may be read on.
out vec2 vUvSet[UV_COUNT];
#endif
#include ObjectVertex.glsl
#include ObjectVertexSurface.glsl
#ifdef CLIP_PLANE
// Planes in the object's own space (an interface box clipping what hangs on it).
uniform vec4 ClipPlane[CLIP_PLANE];
out float gl_ClipDistance[CLIP_PLANE];
#endif

void main()
{
    vColor = ObjectVertexColor();
    ObjectInstanceOutputs();
    vec3 local = Position;
    vec3 normal = Normal;
    ObjectPlace(local, normal);
    vec4 positionView = ObjectView(ObjectWorld(local, ObjectWindWeight(Position)));
    ObjectMaskOutputs();
    vUvRender = ObjectRenderUv(UvRender);
    vUvSurface = ObjectUv(SurfaceUv);
#if defined(MASK_TEXTURE) && defined(UV_COUNT)
    for (int set = 0; set < UV_COUNT; ++set)
        vUvSet[set] = ObjectRenderUv(uint(set));
#endif
#ifdef FOG
    vPositionView = positionView.xyz;
#endif
    gl_Position = ObjectClip(positionView);
#ifdef CLIP_PLANE
    for (int i = 0; i < CLIP_PLANE; ++i)
        gl_ClipDistance[i] = dot(vec4(local, 1.0), ClipPlane[i]);
#endif
}
