// Shapes of a mask layer: only their coverage matters (colour writes are off).
layout(location = 0) in vec3 Position;
uniform mat4 TxModelViewProjection;

void main()
{
    // Row-vector matrices arrive transposed, so they apply from the left here.
    gl_Position = TxModelViewProjection * vec4(Position, 1.0);
}
