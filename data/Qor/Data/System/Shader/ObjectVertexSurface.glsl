// The surface inputs the lit and flat vertex stages share: the render UV set and the vertex
// colour (ObjectVertex.glsl gives the UV sets through their transforms). Include after ObjectVertex.glsl; read the UVs after ObjectWorld (a heightmap
// can give them).
uniform uint UvRender;
#ifdef VERTEX_COLOR
// The mesh's `Alpha`, added to its colours' opacity (0 keeps it as painted).
uniform float VertexAlpha;
#endif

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
