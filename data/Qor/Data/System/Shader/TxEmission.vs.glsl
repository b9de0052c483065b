// A light source of the shaft layer, placed by its model-view-projection matrix.
layout(location = 0) in vec3 Position;
uniform mat4 TxModelViewProjection;
out vec4 vClip;

void main()
{
    // Row-vector matrices arrive transposed, so they apply from the left here.
    vClip = TxModelViewProjection * vec4(Position, 1.0);
    gl_Position = vClip;
}
