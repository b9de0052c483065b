// One triangle that covers the viewport, made from the vertex index alone: generator passes
// bind no vertex streams. TexCoord runs 0 to 1 over the target, row 0 at the bottom.
out vec2 TexCoord;

void main()
{
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    TexCoord = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
