// Where every object vertex stage (lit, flat, depth prepass, shadow maps) places its vertices.
// The shading pass tests the prepass's depths for equality, so all of them reach the clip position
// through these same operations, in this order: placement in the drawing node's space (a frame's
// borders kept at their size, displacement along the normal, terrain lift, or skinning and
// instance placement), the world through TxModel (laid on a heightmap, bent by the wind), the
// camera's space through TxView, the clip space through TxProjection (pulled nearer by DepthPull)
// with the object's ZOffset.
// Row-vector matrices arrive transposed, so they apply from the left here.
layout(location = 2) in vec4 VertexColor;
layout(location = 3) in float VertexMask;
layout(location = 4) in vec2 Uv0;
layout(location = 5) in vec2 Uv1;
layout(location = 6) in vec2 Uv2;
layout(location = 7) in vec2 Uv3;
uniform mat4 TxUv[4];
uniform uint SurfaceUv;
uniform mat4 TxModel;
uniform mat4 TxView;
uniform mat4 TxProjection;
uniform float ZOffset;
#ifdef DEPTH_PULL
uniform float DepthPull;
#endif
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
#if defined(MASK_LIMIT) && defined(MASK_TEXTURE)
// The material's mask texture reads on the UV set UvMask names, in every stage alike.
uniform uint UvMask;
#endif
#ifdef MASK_LIMIT
// What the material's mask limit tests (ObjectFragment.glsl): the mask texture's UV and the
// object's own mask (the colours' alpha with VERTEX_MASK, else 1).
out vec3 vMaskCut;
#endif
#ifdef VERTEX_SPLIT
// The split value the mesh paints in its colours' alpha: pixels outside VertexRange are cut, in
// every stage alike.
out float vVertexSplit;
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
#ifdef DISPLACEMENT
// Moves vertices along their normal by Displacement x the texture's red, read on the object's UV
// set (tiling: the texture repeats).
layout(binding = 4) uniform sampler2D DisplacementTexture;
uniform float Displacement;
#endif
#ifdef MESH_FRAME
// A frame's border widths (left, right, top, bottom; its mesh lays them out one unit a texel),
// the object's scale along x and y, and the inverse of its scale: the inner cell stretches with
// the scale while the border cells keep their size.
uniform vec4 MeshFrameCellSize;
uniform vec2 MeshFrameSize;
uniform mat4 TxFixScale;
#endif
#ifdef SKINNING_DEBUG
// Skinned meshes shown in the colours of the bones that move them.
vec3 ObjectBoneColor(uint bone)
{
    // Neighbouring bones a golden-ratio turn apart on the hue circle.
    vec3 hue = fract(float(bone) * 0.618034 + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0));
    return clamp(abs(hue * 6.0 - 3.0) - 1.0, 0.0, 1.0);
}
#endif

// The red of a texture at a texture coordinate, blended from its four nearest texels by hand
// (cell-centred; the texels wrapped round or clamped into the texture). Every vertex stage that
// places an object reads it alike this way: the device's own filtering may round differently
// from one program to the next, and the shading pass tests the prepass's depths for equality.
float ObjectTexelsBilinear(sampler2D image, vec2 uv, bool wrap)
{
    ivec2 size = textureSize(image, 0);
    vec2 at = uv * vec2(size) - 0.5;
    vec2 corner = floor(at);
    vec2 f = at - corner;
    ivec2 c0 = ivec2(corner);
    ivec2 c1 = c0 + 1;
    if (wrap)
    {
        c0 = ((c0 % size) + size) % size;
        c1 = ((c1 % size) + size) % size;
    }
    else
    {
        c0 = clamp(c0, ivec2(0), size - 1);
        c1 = clamp(c1, ivec2(0), size - 1);
    }
    float g00 = texelFetch(image, c0, 0).r;
    float g10 = texelFetch(image, ivec2(c1.x, c0.y), 0).r;
    float g01 = texelFetch(image, ivec2(c0.x, c1.y), 0).r;
    float g11 = texelFetch(image, c1, 0).r;
    return mix(mix(g00, g10, f.x), mix(g01, g11, f.x), f.y);
}

// What the heightmap gives beside the lift, kept by ObjectWorld for the surface outputs: its own
// texture coordinates under the vertex and the ground's world normal there.
vec2 ObjectHeightmapUv = vec2(0.0);
vec3 ObjectHeightmapNormal = vec3(0.0, 1.0, 0.0);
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

// A UV set of the mesh through its transform.
vec2 ObjectMeshUv(uint set)
{
    vec2 uv = set == 0u ? Uv0 : set == 1u ? Uv1 : set == 2u ? Uv2 : Uv3;
    return (TxUv[min(set, 3u)] * vec4(uv, 0.0, 1.0)).xy;
}

// The vertex in the drawing node's space.
void ObjectPlace(inout vec3 position, inout vec3 normal)
{
#ifdef MESH_FRAME
    // The outer vertices sit a border's width outside the inner ones, and their texture
    // coordinates are at the texture's edges. The inner corners are placed at the scaled size and
    // the borders added unscaled; the fix then undoes the scale TxModel brings back.
    vec2 border = vec2(Uv0.x == 0.0 ? -MeshFrameCellSize.x : Uv0.x == 1.0 ? MeshFrameCellSize.y : 0.0,
                       Uv0.y == 0.0 ? -MeshFrameCellSize.w : Uv0.y == 1.0 ? MeshFrameCellSize.z : 0.0);
    vec2 inner = position.xy - border;
    position.xy = (inner * MeshFrameSize + border) * vec2(TxFixScale[0][0], TxFixScale[1][1]);
#endif
#ifdef DISPLACEMENT
    position += normal * (Displacement * ObjectTexelsBilinear(DisplacementTexture, ObjectMeshUv(SurfaceUv), true));
#endif
#ifdef INSTANCER_TERRAIN
    TerrainVertex(position, normal);
#else
    InstancePlace(position, normal);
#endif
}

#ifdef HEIGHTMAP
// Where the heightmap's texture lies under a world point (its Offset x and z count in texels).
vec2 ObjectGroundUv(vec2 xz)
{
    vec2 texels = vec2(textureSize(HeightmapTexture, 0));
    return vec2(xz.y * HeightSizei.x + HeightOffsetScale.z / texels.x,
                xz.x * HeightSizei.y + HeightOffsetScale.x / texels.y);
}

// The ground's height under a world point, blended from the four nearest texels as the heightmap
// shape samples it on the CPU (texels clamped into the grid, whatever the texture's wrap), so
// objects stand where the shape's height queries put them.
float ObjectGroundAt(vec2 xz)
{
    return ObjectTexelsBilinear(HeightmapTexture, ObjectGroundUv(xz), false) * HeightOffsetScale.w +
           HeightOffsetScale.y;
}

#ifdef HEIGHTMAP_NORMAL
// The ground's normal from the heights one texel to either side along x and along z.
vec3 ObjectGroundNormal(vec2 xz)
{
    vec2 texels = vec2(textureSize(HeightmapTexture, 0));
    vec2 texel = 1.0 / (texels.yx * HeightSizei.yx); // world units a texel, along x and z
    float slopeX = (ObjectGroundAt(xz + vec2(texel.x, 0.0)) - ObjectGroundAt(xz - vec2(texel.x, 0.0))) / (2.0 * texel.x);
    float slopeZ = (ObjectGroundAt(xz + vec2(0.0, texel.y)) - ObjectGroundAt(xz - vec2(0.0, texel.y))) / (2.0 * texel.y);
    return normalize(vec3(-slopeX, 1.0, -slopeZ));
}
#endif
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
    ObjectHeightmapUv = ObjectGroundUv(world.xz);
#ifdef HEIGHTMAP_NORMAL
    ObjectHeightmapNormal = normalize(mix(ObjectGroundNormal(world.xz), ObjectGroundNormal(origin.xz), rise));
#endif
    world.y += mix(ObjectGroundAt(world.xz), ObjectGroundAt(origin.xz), rise);
#endif
#ifdef WIND
    float phase = 6.2831853 * Wind.w * WindTime + Wind.z * (world.x + world.z);
    vec3 direction = WindDirection / (length(WindDirection) + 1.1920929e-7);
    world.xyz += direction * (Wind.x * windWeight * (Wind.y + sin(phase)));
#endif
    return world;
}

// The normal in the camera's space; laid on a heightmap with HEIGHTMAP_NORMAL, the ground's
// (after ObjectWorld). The inverse transpose keeps normals upright under uneven scales.
vec3 ObjectNormalView(vec3 localNormal)
{
#if defined(HEIGHTMAP) && defined(HEIGHTMAP_NORMAL)
    return mat3(TxView) * ObjectHeightmapNormal;
#else
    return transpose(inverse(mat3(TxView * TxModel))) * localNormal;
#endif
}

vec4 ObjectView(vec4 world)
{
    return TxView * world;
}

vec4 ObjectClip(vec4 view)
{
#ifdef DEPTH_PULL
    // Nearer by DepthPull along the vertex's own ray: the same pixel (a perspective divide keeps
    // it; a parallel projection moves along its axis), tested as though it stood that much in front.
    if (TxProjection[2][3] != 0.0)
        view.xyz *= max(1.0 - DepthPull / max(length(view.xyz), 1.1920929e-7), 0.5);
    else
        view.z += DepthPull;
#endif
    vec4 clip = TxProjection * view;
    clip.z += ZOffset;
#ifdef PROJECTION_INFINITE
    // Objects at infinity (skies, far bodies) stand behind everything: at the far end of the
    // depth range, whatever their size, in the prepass as in the shading passes.
    clip.z = clip.w * 0.999999;
#endif
    return clip;
}

// What the pixels of an object or instance need to know whether they are cut (ObjectFragment.glsl).
void ObjectInstanceOutputs()
{
#ifdef VERTEX_SPLIT
    vVertexSplit = VertexColor.a;
#endif
#ifdef MASK_LIMIT
#ifdef VERTEX_MASK
    vMaskCut = vec3(0.0, 0.0, VertexColor.a);
#else
    vMaskCut = vec3(0.0, 0.0, 1.0);
#endif
#endif
#if defined(INSTANCE) && defined(INSTANCE_MASKLIMIT)
    vInstanceMaskExcess = VertexMask - InstanceMaskLimitValue(gl_InstanceID);
#endif
#if defined(INSTANCE) && defined(INSTANCE_DITHER)
    vInstanceTransition = InstanceTransitionValue(gl_InstanceID);
#endif
}

#if defined(INSTANCE) && defined(INSTANCE_TYPE)
// Instances of several types share one texture: type t takes the t-th of InstanceTypeCount
// columns of equal width.
uniform float InstanceTypeCount;
#endif

// A UV set through its transform; with HEIGHTMAP_UV every set is the heightmap's own texture
// coordinates under the vertex, so objects laid on the ground can take its maps.
vec2 ObjectUv(uint set)
{
#if defined(HEIGHTMAP) && defined(HEIGHTMAP_UV)
    return (TxUv[min(set, 3u)] * vec4(ObjectHeightmapUv, 0.0, 1.0)).xy;
#else
    return ObjectMeshUv(set);
#endif
}

// The render UV set, moved to the instance's type column.
vec2 ObjectRenderUv(uint set)
{
    vec2 uv = ObjectUv(set);
#if defined(INSTANCE) && defined(INSTANCE_TYPE)
    float count = max(InstanceTypeCount, 1.0);
    float type = clamp(floor(InstanceTypeValue(gl_InstanceID) + 0.5), 0.0, count - 1.0);
    uv.x = (uv.x + type) / count;
#endif
    return uv;
}

// The mask texture's UV for the mask limit; call after ObjectWorld (a heightmap can give it).
void ObjectMaskOutputs()
{
#if defined(MASK_LIMIT) && defined(MASK_TEXTURE)
    vMaskCut.xy = ObjectRenderUv(UvMask);
#endif
}
