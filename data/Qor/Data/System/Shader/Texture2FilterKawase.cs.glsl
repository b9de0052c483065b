// One Kawase step: each texel becomes the mean of four taps at the corners (Step + 0.5) texels
// away, read from the source on unit 1 and written into image 0. With MASK, the mask's red
// channel on unit 2 weights how much of the blur replaces the source.
layout(local_size_x = GROUP_SIZE, local_size_y = GROUP_SIZE) in;
#if defined(IMAGE0_RGBA16)
layout(binding = 0, rgba16f) uniform image2D Destination;
#else
layout(binding = 0, rgba8) uniform image2D Destination;
#endif
layout(binding = 1) uniform sampler2D Source;
#ifdef MASK
layout(binding = 2) uniform sampler2D Mask;
#endif
uniform vec2 PixelSize;
uniform int BaseLOD;
uniform int Step;

void main()
{
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(Destination);
    if (texel.x >= size.x || texel.y >= size.y)
        return;
    vec2 uv = (vec2(texel) + 0.5) * PixelSize;
    vec2 offset = (float(Step) + 0.5) * PixelSize;
    float lod = float(BaseLOD);
    vec4 sum = textureLod(Source, uv + vec2(offset.x, offset.y), lod) + textureLod(Source, uv + vec2(-offset.x, offset.y), lod) +
               textureLod(Source, uv + vec2(offset.x, -offset.y), lod) + textureLod(Source, uv - offset, lod);
    vec4 result = sum * 0.25;
#ifdef MASK
    result = mix(textureLod(Source, uv, lod), result, textureLod(Mask, uv, 0.0).r);
#endif
#ifdef DEBUG
    result.r = 1.0;
#endif
    imageStore(Destination, texel, result);
}
