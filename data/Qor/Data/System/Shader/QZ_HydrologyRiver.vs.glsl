// River meshes drawn flat into a map's textures, one texel a cell: the mesh's render X and Z
// (row and column in the render frame) become the texture's y and x. REGION: the region's frame
// holds half a unit a cell, so its positions count double; without it, one unit a cell.
// LOCAL: the local map's rivers also carry their surface height (render Y, turned into the
// height textures' 0..1 by Normalization), where they lie across their width (UV.x, 0 on one
// bank and 1 on the other), how far along (UV.y, growing downstream) and a Mask that scales
// how deep the bed is cut (1 when the mesh has none).
layout(location = 0) in vec3 Position;
#ifdef LOCAL
layout(location = 1) in vec2 UV;
layout(location = 2) in float Mask;
uniform float Normalization;
out vec2 vUV;
out float vSurface;
out float vMask;
#endif
uniform float ToScreenSpace;

void main()
{
#ifdef REGION
    vec2 cell = Position.zx * 2.0;
#else
    vec2 cell = Position.zx;
#endif
#ifdef LOCAL
    vUV = UV;
    vSurface = Position.y * Normalization;
    vMask = Mask;
#endif
    gl_Position = vec4(cell * ToScreenSpace - 1.0, 0.0, 1.0);
}
