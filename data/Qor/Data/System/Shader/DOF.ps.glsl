// Depth of field: each pixel is blurred over a disk whose size grows with its distance from the
// focus (AUTOFOCUS: the depth at the screen centre). Quality sets the ring count; TAASeed turns
// the disk each frame so TAA can average the noise away.
layout(binding = 0) uniform sampler2D Source;
layout(binding = 1) uniform sampler2D Depth;
uniform mat4 TxProjectionI;
uniform float focus;
uniform float range;
uniform float radius;
uniform float aspect;
#ifdef TAA
uniform float TAASeed;
#endif
in vec2 TexCoord;
out vec4 Target;

#if defined(DOF_QUALITY_LOW)
const int kRings = 2;
#elif defined(DOF_QUALITY_HIGH)
const int kRings = 5;
#elif defined(DOF_QUALITY_ULTRA)
const int kRings = 7;
#else
const int kRings = 3;
#endif

float ViewDistance(vec2 uv)
{
    float z = textureLod(Depth, uv, 0.0).r * 2.0 - 1.0;
    vec4 p = TxProjectionI * vec4(uv * 2.0 - 1.0, z, 1.0);
    return length(p.xyz / p.w);
}

void main()
{
#ifdef AUTOFOCUS
    float f = ViewDistance(vec2(0.5));
#else
    float f = focus;
#endif
    float d = ViewDistance(TexCoord);
    float blur = clamp(abs(d - f) * range * 100.0, 0.0, 1.0) * radius;
    vec4 sum = textureLod(Source, TexCoord, 0.0);
    float count = 1.0;
    float turn = 0.0;
#ifdef TAA
    turn = TAASeed * 6.2831853;
#endif
    for (int ring = 1; ring <= kRings; ++ring)
    {
        int taps = ring * 6;
        for (int i = 0; i < taps; ++i)
        {
            float a = 6.2831853 * float(i) / float(taps) + turn;
            vec2 offset = vec2(cos(a), sin(a) * aspect) * blur * float(ring) / float(kRings);
            sum += textureLod(Source, TexCoord + offset, 0.0);
            count += 1.0;
        }
    }
    Target = sum / count;
}
