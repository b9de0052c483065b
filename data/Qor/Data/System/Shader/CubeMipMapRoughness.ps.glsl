// Level Lod of face Face of cube Layer from level 0 (the only level whole on every face while the
// faces are done one after another): a cosine-weighted lobe around the texel's direction, wider
// for higher Roughness. A uniform cube keeps its colour at every level.
layout(binding = 0) uniform samplerCubeArray Cube;
uniform int Face;
uniform int Layer;
uniform int Lod;
uniform int LodSize;
uniform float Roughness;
in vec2 TexCoord;
out vec4 Target;

vec3 FaceDirection(int face, vec2 uv)
{
    vec2 p = uv * 2.0 - 1.0;
    if (face == 0) return vec3(1.0, -p.y, -p.x);
    if (face == 1) return vec3(-1.0, -p.y, p.x);
    if (face == 2) return vec3(p.x, 1.0, p.y);
    if (face == 3) return vec3(p.x, -1.0, -p.y);
    if (face == 4) return vec3(p.x, -p.y, 1.0);
    return vec3(-p.x, -p.y, -1.0);
}

void main()
{
    vec2 uv = (floor(TexCoord * float(LodSize)) + 0.5) / float(LodSize);
    vec3 n = normalize(FaceDirection(Face, uv));
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 t = normalize(cross(up, n));
    vec3 b = cross(n, t);
    float spread = Roughness * Roughness;
    float source = 0.0;
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x)
        {
            vec3 d = normalize(n + (t * float(x) + b * float(y)) * spread * 0.5);
            float w = max(dot(d, n), 0.0);
            sum += textureLod(Cube, vec4(d, float(Layer)), source) * w;
            total += w;
        }
    Target = sum / total;
}
