// Positions pass through unchanged: test quads are given in clip space.
layout(location = 0) in vec3 Position;

void main()
{
    gl_Position = vec4(Position, 1.0);
}
