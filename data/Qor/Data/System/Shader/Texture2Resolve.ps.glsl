// Resolves multisampled colour (COLOR: the mean of the samples) and depth (DEPTH: the nearest
// sample); BILATERAL keeps only the colour samples at the nearest depth.
#ifdef COLOR
layout(binding = 0) uniform sampler2DMS Source;
out vec4 Target;
#endif
#if defined(DEPTH) || defined(BILATERAL)
layout(binding = 1) uniform sampler2DMS Depth;
#endif

void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
#if defined(DEPTH) || defined(BILATERAL)
    int depthSamples = textureSamples(Depth);
    float nearest = 1.0;
    for (int i = 0; i < depthSamples; ++i)
        nearest = min(nearest, texelFetch(Depth, texel, i).r);
#endif
#ifdef DEPTH
    gl_FragDepth = nearest;
#endif
#ifdef COLOR
    int samples = textureSamples(Source);
    vec4 sum = vec4(0.0);
    float count = 0.0;
    for (int i = 0; i < samples; ++i)
    {
#ifdef BILATERAL
        if (i < depthSamples && texelFetch(Depth, texel, i).r > nearest + 1e-4)
            continue;
#endif
        sum += texelFetch(Source, texel, i);
        count += 1.0;
    }
    Target = count > 0.0 ? sum / count : vec4(0.0);
#endif
}
