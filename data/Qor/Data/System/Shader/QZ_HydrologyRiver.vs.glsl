// River meshes drawn flat into a map's river mask, one texel a cell: the mesh's render X and Z
// (row and column in the render frame) become the mask's y and x. REGION: the region's frame
// holds half a unit a cell, so its positions count double; without it, one unit a cell.
layout(location = 0) in vec3 Position;
uniform float ToScreenSpace;

void main()
{
#ifdef REGION
    vec2 cell = Position.zx * 2.0;
#else
    vec2 cell = Position.zx;
#endif
    gl_Position = vec4(cell * ToScreenSpace - 1.0, 0.0, 1.0);
}
