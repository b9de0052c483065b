// One direction of a 9-tap Gaussian at level Lod of the source (BLURH horizontal, BLURV
// vertical), written to the same level of the target.
layout(binding = 0) uniform sampler2D Source;
uniform int Lod;
in vec2 TexCoord;
out vec4 Target;

const float kWeights[5] = float[](0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162);

void main()
{
    ivec2 size = textureSize(Source, Lod);
    ivec2 texel = ivec2(TexCoord * vec2(size));
#ifdef BLURH
    ivec2 stepDir = ivec2(1, 0);
#else
    ivec2 stepDir = ivec2(0, 1);
#endif
    vec4 sum = texelFetch(Source, texel, Lod) * kWeights[0];
    for (int i = 1; i < 5; ++i)
    {
        sum += texelFetch(Source, clamp(texel + stepDir * i, ivec2(0), size - 1), Lod) * kWeights[i];
        sum += texelFetch(Source, clamp(texel - stepDir * i, ivec2(0), size - 1), Lod) * kWeights[i];
    }
    Target = sum;
}
