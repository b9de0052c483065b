// Test shader: the standard uniforms of the screen triangle, all used so that all stay active.
uniform ivec2 FrameSize;
uniform vec2 ViewSize;
uniform vec2 PixelSize;
uniform vec2 ViewOffset;
out vec4 Target;

void main()
{
    Target = vec4(float(FrameSize.x) * PixelSize.x, float(FrameSize.y) * PixelSize.y, ViewSize.x * ViewSize.y,
                  ViewOffset.x + ViewOffset.y + 1.0) * 0.5;
}
