// Where every object vertex stage (lit, flat, depth prepass, shadow maps) places its vertices.
// The shading pass tests the prepass's depths for equality, so all of them reach the clip position
// through these same operations, in this order: placement in the drawing node's space (terrain
// lift, or skinning and instance placement), the world through TxModel (bent by the wind), the
// camera's space through TxView, the clip space through TxProjection with the object's ZOffset.
// Row-vector matrices arrive transposed, so they apply from the left here.
layout(location = 2) in vec4 VertexColor;
layout(location = 3) in float VertexMask;
uniform mat4 TxModel;
uniform mat4 TxView;
uniform mat4 TxProjection;
uniform float ZOffset;
#include InstanceVertex.glsl
#ifdef INSTANCER_TERRAIN
#include TerrainPatch.glsl
#endif
#if defined(INSTANCE) && defined(INSTANCE_MASKLIMIT)
// The vertex mask minus the instance's limit: pixels above 0 are cut.
out float vInstanceMaskExcess;
#endif
#if defined(INSTANCE) && defined(INSTANCE_DITHER)
// How much of the instance its level has handed over to the next one (0: none).
flat out float vInstanceTransition;
#endif
#ifdef WIND
// x: sway in world units per unit of bend weight; y: steady lean, in sways; z: phase change per
// world unit along x + z, so neighbours do not sway in step; w: sways per second.
uniform vec4 Wind;
// The wind blows along the z axis of the wind node's parent.
uniform vec3 WindDirection;
uniform float WindTime;
#endif

// How far a vertex bends in the wind: with VERTEX_WIND the red of the mesh's colours (painted by
// its maker, 0 at the root); otherwise its height above the mesh's origin, so a stem standing on
// its origin keeps its foot.
float ObjectWindWeight(vec3 meshPosition)
{
#ifdef VERTEX_WIND
    return VertexColor.r;
#else
    return max(meshPosition.y, 0.0);
#endif
}

// The vertex in the drawing node's space.
void ObjectPlace(inout vec3 position, inout vec3 normal)
{
#ifdef INSTANCER_TERRAIN
    TerrainVertex(position, normal);
#else
    InstancePlace(position, normal);
#endif
}

vec4 ObjectWorld(vec3 local, float windWeight)
{
    vec4 world = TxModel * vec4(local, 1.0);
#ifdef WIND
    float phase = 6.2831853 * Wind.w * WindTime + Wind.z * (world.x + world.z);
    vec3 direction = WindDirection / (length(WindDirection) + 1.1920929e-7);
    world.xyz += direction * (Wind.x * windWeight * (Wind.y + sin(phase)));
#endif
    return world;
}

vec4 ObjectView(vec4 world)
{
    return TxView * world;
}

vec4 ObjectClip(vec4 view)
{
    vec4 clip = TxProjection * view;
    clip.z += ZOffset;
    return clip;
}

// What the pixels of an instance need to know whether they are cut (ObjectFragment.glsl).
void ObjectInstanceOutputs()
{
#if defined(INSTANCE) && defined(INSTANCE_MASKLIMIT)
    vInstanceMaskExcess = VertexMask - InstanceMaskLimitValue(gl_InstanceID);
#endif
#if defined(INSTANCE) && defined(INSTANCE_DITHER)
    vInstanceTransition = InstanceTransitionValue(gl_InstanceID);
#endif
}
