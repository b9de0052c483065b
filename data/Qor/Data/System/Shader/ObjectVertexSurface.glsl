// The surface inputs the lit and flat vertex stages share: UV sets through their transforms and
// the vertex colour. Include after ObjectVertex.glsl; read the UVs after ObjectWorld (a heightmap
// can give them).
uniform uint UvRender;
#ifdef VERTEX_COLOR
// The mesh's `Alpha`, added to its colours' opacity (0 keeps it as painted).
uniform float VertexAlpha;
#endif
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

// The vertex colour (with VERTEX_WIND the colours are bend weights, not colours), by the
// instance's colour mask, or tinted by the terrain patch's level for debugging.
vec4 ObjectVertexColor()
{
#ifdef VERTEX_COLOR
    vec4 colour = vec4(VertexColor.rgb, clamp(VertexColor.a + VertexAlpha, 0.0, 1.0));
#else
    vec4 colour = vec4(1.0);
#endif
#if defined(VERTEX_WIND) && (defined(VERTEX_MASK) || defined(VERTEX_AO) || defined(VERTEX_SPLIT))
    // Wind meshes paint their bend weights in red; their alpha still carries the mask, the
    // occlusion or the split value.
    colour.a = VertexColor.a;
#endif
#if defined(INSTANCE) && defined(INSTANCE_COLORMASK)
    colour *= InstanceColorMaskValue(gl_InstanceID);
#endif
#if defined(SKINNING) && defined(SKINNING_DEBUG)
    // Each bone's colour by its share of the vertex (the rigid bone alone for rigid skinning).
#ifdef SKINNING_RIGID
    colour.rgb = ObjectBoneColor(uint(SkinRigidBone()));
#else
    vec3 bones = vec3(0.0);
    for (int k = 0; k < 4; ++k)
        bones += BoneWeight[k] * ObjectBoneColor(BoneIndex[k]);
    colour.rgb = bones;
#endif
#endif
#if defined(INSTANCER_TERRAIN) && defined(INSTANCER_TERRAIN_DEBUG)
    colour *= TerrainDebugColor();
#endif
    return colour;
}
