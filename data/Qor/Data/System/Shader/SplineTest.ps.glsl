// Draws the knots (dots) and the Bezier segments between them (vIn, vOut as the inner control
// points) over a copy of the image, in the screen's 0..1 square (x, y of each point).
layout(binding = 0) uniform sampler2D Source;
uniform float Value;
uniform int nSize;
uniform vec3 vPosition[256];
uniform vec3 vIn[256];
uniform vec3 vOut[256];
in vec2 TexCoord;
out vec4 Target;

vec2 Bezier(vec2 a, vec2 b, vec2 c, vec2 d, float t)
{
    float u = 1.0 - t;
    return u * u * u * a + 3.0 * u * u * t * b + 3.0 * u * t * t * c + t * t * t * d;
}

void main()
{
    vec4 c = textureLod(Source, TexCoord, 0.0);
    vec2 pixel = 1.0 / vec2(textureSize(Source, 0));
    float nearest = 1e9;
    for (int i = 0; i + 1 < nSize; ++i)
        for (int s = 0; s <= 16; ++s)
        {
            vec2 p = Bezier(vPosition[i].xy, vOut[i].xy, vIn[i + 1].xy, vPosition[i + 1].xy, float(s) / 16.0);
            nearest = min(nearest, length((TexCoord - p) / pixel));
        }
    float knot = 1e9;
    for (int i = 0; i < nSize; ++i)
        knot = min(knot, length((TexCoord - vPosition[i].xy) / pixel));
    if (nearest < 1.5)
        c = vec4(mix(vec3(1.0, 1.0, 0.0), vec3(0.0, 1.0, 1.0), Value), 1.0);
    if (knot < 3.0)
        c = vec4(1.0, 0.0, 0.0, 1.0);
    Target = c;
}
