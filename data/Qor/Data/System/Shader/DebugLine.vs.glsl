// Debug lines: points through one model-view-projection matrix (row vectors arrive transposed, so
// it applies from the left here), each with its own colour.
layout(location = 0) in vec3 Position;
layout(location = 2) in vec4 VertexColor;
uniform mat4 TxModelViewProjection;
out vec4 vColor;

void main()
{
    vColor = VertexColor;
    gl_Position = TxModelViewProjection * vec4(Position, 1.0);
}
