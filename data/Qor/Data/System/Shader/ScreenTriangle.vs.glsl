// The full-screen triangle: attribute 0 holds clip-space x, y (three half floats, stride 8).
// TexCoord runs 0..1 over the viewport.
layout(location = 0) in vec3 Position;
out vec2 TexCoord;

void main()
{
    TexCoord = Position.xy * 0.5 + 0.5;
    gl_Position = vec4(Position.xy, 0.0, 1.0);
}
