// Where every object vertex stage (lit, flat, depth prepass, shadow maps) places its vertices.
// The shading pass tests the prepass's depths for equality, so all of them reach the clip position
// through these same operations, in this order: placement in the drawing node's space (terrain
// lift, or skinning and instance placement), the world through TxModel (laid on a heightmap, bent
// by the wind), the camera's space through TxView, the clip space through TxProjection with the
// object's ZOffset.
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
#ifdef HEIGHTMAP
// The object is laid on a heightmap lying in the world: columns along z, rows along x, as the
// heightmap shape samples them. (Offset x, y, z, Height); 1 / Size (z extent, x extent).
layout(binding = 5) uniform sampler2D HeightmapTexture;
uniform vec4 HeightOffsetScale;
uniform vec2 HeightSizei;
// 1 / the height over which a vertex passes from the ground under it to the ground under the
// object's origin.
uniform float HeightBlend;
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

#ifdef HEIGHTMAP
float ObjectGroundAt(vec2 xz)
{
    vec2 texels = vec2(textureSize(HeightmapTexture, 0));
    vec2 at = vec2(xz.y * HeightSizei.x + HeightOffsetScale.z / texels.x,
                   xz.x * HeightSizei.y + HeightOffsetScale.x / texels.y);
    return textureLod(HeightmapTexture, at, 0.0).r * HeightOffsetScale.w + HeightOffsetScale.y;
}
#endif

// The vertex in the world: with HEIGHTMAP lifted by the ground, the ground under the vertex at
// the mesh's foot blending into the ground under the object's origin higher up, so that low
// parts follow the ground and tall ones stay upright; then bent by the wind.
vec4 ObjectWorld(vec3 local, float windWeight)
{
    vec4 world = TxModel * vec4(local, 1.0);
#ifdef HEIGHTMAP
    vec3 origin = (TxModel * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    float rise = clamp(max(local.y, 0.0) * HeightBlend, 0.0, 1.0);
    world.y += mix(ObjectGroundAt(world.xz), ObjectGroundAt(origin.xz), rise);
#endif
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
