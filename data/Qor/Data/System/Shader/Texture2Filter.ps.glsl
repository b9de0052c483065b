// SAMPLE_COUNT weighted taps at vOffset * nRadius in texture coordinates; with DEPTH the taps whose depth is far
// from the centre's (by nSigma) count less.
layout(binding = 0) uniform sampler2D Source;
#ifdef DEPTH
#ifdef DEPTH_MSAA
layout(binding = 1) uniform sampler2DMS Depth;
#else
layout(binding = 1) uniform sampler2D Depth;
#endif
uniform float nSigma;
#endif
uniform float nRadius;
uniform int nSourceLod;
uniform vec3 vWeight;
uniform vec2 vOffset[SAMPLE_COUNT];
in vec2 TexCoord;
out vec4 Target;

#ifdef DEPTH
float DepthAt(vec2 uv)
{
#ifdef DEPTH_MSAA
    return texelFetch(Depth, ivec2(uv * vec2(textureSize(Depth))), 0).r;
#else
    return textureLod(Depth, uv, 0.0).r;
#endif
}
#endif

void main()
{
    float lod = float(nSourceLod);
    vec4 sum = vec4(0.0);
    float total = 0.0;
#ifdef DEPTH
    float centre = DepthAt(TexCoord);
#endif
    for (int i = 0; i < SAMPLE_COUNT; ++i)
    {
        vec2 uv = TexCoord + vOffset[i] * nRadius;
        float w = vWeight[i];
#ifdef DEPTH
        float d = (DepthAt(uv) - centre) / max(nSigma, 1e-6);
        w *= exp(-d * d);
#endif
        sum += textureLod(Source, uv, lod) * w;
        total += w;
    }
    Target = total > 0.0 ? sum / total : textureLod(Source, TexCoord, lod);
}
