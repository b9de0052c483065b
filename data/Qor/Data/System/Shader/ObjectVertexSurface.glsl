// The surface inputs the lit and flat vertex stages share: UV sets through their transforms and
// the vertex colour. Include after ObjectVertex.glsl.
layout(location = 4) in vec2 Uv0;
layout(location = 5) in vec2 Uv1;
layout(location = 6) in vec2 Uv2;
layout(location = 7) in vec2 Uv3;
uniform mat4 TxUv[4];
uniform uint UvRender;
uniform uint SurfaceUv;
#ifdef VERTEX_COLOR
// The mesh's `Alpha`, added to its colours' opacity (0 keeps it as painted).
uniform float VertexAlpha;
#endif
#if defined(INSTANCE) && defined(INSTANCE_TYPE)
// Instances of several types share one texture: type t takes the t-th of InstanceTypeCount
// columns of equal width.
uniform float InstanceTypeCount;
#endif

vec2 ObjectUv(uint set)
{
    vec2 uv = set == 0u ? Uv0 : set == 1u ? Uv1 : set == 2u ? Uv2 : Uv3;
    return (TxUv[min(set, 3u)] * vec4(uv, 0.0, 1.0)).xy;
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
#if defined(INSTANCE) && defined(INSTANCE_COLORMASK)
    colour *= InstanceColorMaskValue(gl_InstanceID);
#endif
#if defined(INSTANCER_TERRAIN) && defined(INSTANCER_TERRAIN_DEBUG)
    colour *= TerrainDebugColor();
#endif
    return colour;
}
