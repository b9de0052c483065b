// Shared by the screen-space passes of a 3D layer: the depth copy on unit 0 and the prepass's
// front output on unit 1 (view-space normal in 0..1, window depth in alpha), read at level Lod;
// view-space positions from window depth through the inverse projection.
layout(binding = 0) uniform sampler2D DepthCopy;
layout(binding = 1) uniform sampler2D FrontOutput;
uniform mat4 TxProjection;
uniform mat4 TxProjectionI;
uniform int Lod;

/// The depth copy at its nearest level to Lod that exists (it may have only its full size).
float WindowDepthAt(vec2 uv)
{
    float lod = min(float(Lod), float(textureQueryLevels(DepthCopy) - 1));
    return textureLod(DepthCopy, uv, lod).r;
}

vec3 ViewPositionOf(vec2 uv, float depth)
{
    vec4 p = TxProjectionI * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    return p.xyz / p.w;
}

vec3 ViewPositionAt(vec2 uv)
{
    return ViewPositionOf(uv, WindowDepthAt(uv));
}

vec3 ViewNormalAt(vec2 uv)
{
    return normalize(textureLod(FrontOutput, uv, float(Lod)).xyz * 2.0 - 1.0);
}

/// Where a view-space point lands in texture coordinates.
vec2 ScreenOf(vec3 p)
{
    vec4 clip = TxProjection * vec4(p, 1.0);
    return clip.xy / clip.w * 0.5 + 0.5;
}

/// A per-pixel angle that turns the sample pattern, so neighbours see different samples and the
/// blur averages them.
float PixelAngle(vec2 fragment)
{
    return 6.2831853 * fract(52.9829189 * fract(dot(fragment, vec2(0.06711056, 0.00583715))));
}

/// A tangent frame around n, turned by the pixel's angle.
mat3 TurnedFrame(vec3 n, vec2 fragment)
{
    float a = PixelAngle(fragment);
    vec3 random = vec3(cos(a), sin(a), 0.0);
    vec3 t = random - n * dot(random, n);
    if (dot(t, t) < 1e-6)
        t = abs(n.x) < 0.9 ? cross(n, vec3(1.0, 0.0, 0.0)) : cross(n, vec3(0.0, 1.0, 0.0));
    t = normalize(t);
    return mat3(t, cross(n, t), n);
}
