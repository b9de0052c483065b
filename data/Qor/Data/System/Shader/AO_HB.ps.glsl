// Horizon-based ambient occlusion into the red channel: each kernel vector, turned into the
// surface's hemisphere, names a point within Radius (thousandths of a unit); the scene point seen
// there occludes by how far it rises above the tangent plane (the sine of its elevation less
// MaxAngle), fading out with distance up to MaxDepth. 1 is open, 0 fully occluded; Power sharpens.
#include ScreenSpace.glsl
uniform float MaxDepth;
uniform vec2 DepthRange;
uniform int nKernelSize;
uniform vec3 vKernel[KERNEL_SIZE];
uniform float Radius;
uniform float Power;
uniform float MaxAngle;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    float depth = WindowDepthAt(TexCoord);
    if (depth >= 1.0)
    {
        Target = vec4(1.0);
        return;
    }
    vec3 p = ViewPositionOf(TexCoord, depth);
    vec3 n = ViewNormalAt(TexCoord);
    mat3 frame = TurnedFrame(n, gl_FragCoord.xy);
    float radius = Radius * 0.001;
    float bias = sin(MaxAngle);
    float range = max(MaxDepth, 1e-4);
    float occlusion = 0.0;
    int count = min(nKernelSize, KERNEL_SIZE);
    for (int i = 0; i < count; ++i)
    {
        vec3 s = p + frame * vKernel[i] * radius;
        vec2 uv = ScreenOf(s);
        if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0)
            continue;
        float sceneDepth = WindowDepthAt(uv);
        if (sceneDepth >= 1.0)
            continue;
        vec3 v = ViewPositionOf(uv, sceneDepth) - p;
        float d = length(v);
        if (d < 1e-5 || -v.z > DepthRange.y)
            continue;
        float rise = dot(n, v / d) - bias;
        float fade = 1.0 - clamp(d / range, 0.0, 1.0);
        occlusion += max(rise, 0.0) * fade;
    }
    float open = 1.0 - occlusion / float(max(count, 1));
    Target = vec4(pow(clamp(open, 0.0, 1.0), Power), 1.0, 1.0, 1.0);
}
