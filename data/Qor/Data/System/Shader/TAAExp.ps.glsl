// Temporal accumulation into the history: last frame's history (a copy, unit 3) is fetched
// where the velocity says the pixel was, clamped to the current neighbourhood's colour range and
// blended with the current colour. ErrorClear (frame time x 7.14) sets how fast it forgets.
layout(binding = 0) uniform sampler2D Color;
layout(binding = 1) uniform sampler2D Depth;
layout(binding = 2) uniform sampler2D Velocity;
layout(binding = 3) uniform sampler2D History;
uniform float ErrorClear;
in vec2 TexCoord;
out vec4 Target;

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(Color, 0));
    vec4 current = textureLod(Color, TexCoord, 0.0);
    vec3 low = current.rgb, high = current.rgb;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            vec3 c = textureLod(Color, TexCoord + vec2(x, y) * texel, 0.0).rgb;
            low = min(low, c);
            high = max(high, c);
        }
    vec2 velocity = textureLod(Velocity, TexCoord, 0.0).xy;
    vec2 previous = TexCoord - velocity;
    vec3 history = clamp(textureLod(History, previous, 0.0).rgb, low, high);
    bool outside = any(lessThan(previous, vec2(0.0))) || any(greaterThan(previous, vec2(1.0)));
    float keep = outside ? 0.0 : clamp(0.9 - ErrorClear, 0.0, 0.95);
#ifdef DEBUG
    keep = 0.0;
#endif
    Target = vec4(mix(current.rgb, history, keep), current.a);
}
