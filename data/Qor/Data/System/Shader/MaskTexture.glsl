// The material's mask texture (unit 8), read on the UV set UvMask names. Its red is the mask (an
// RGBA8 image holds it in red as an R8 one does); MASK_TEXTURE_INVERT turns it over. It combines
// with a mask the surface already has, by the material's mode: MASK_TEXTURE_MULT (a x m),
// MASK_TEXTURE_ADD, MASK_TEXTURE_SUB (a - m), MASK_TEXTURE_MIN, MASK_TEXTURE_MAX and
// MASK_TEXTURE_OVERLAY (the overlay blend of m over a), each kept in 0..1.
// Include after ObjectFragment.glsl (which reads the texture and combines), where vUvSet[UV_COUNT]
// (or, without UV_COUNT, vUvRender) arrives.
#ifdef MASK_TEXTURE

// The texture's value at this pixel; MaskTextureRead sets it at the top of main, where control
// flow is uniform, so its derivatives come from the shader inputs alone.
float gMaskTexture = 1.0;

void MaskTextureRead()
{
#ifdef UV_COUNT
    vec2 uv = vUvSet[0];
    for (int set = 1; set < UV_COUNT; ++set)
        if (uint(set) == UvMask)
            uv = vUvSet[set];
#else
    vec2 uv = vUvRender;
#endif
    gMaskTexture = MaskTextureSample(uv);
}

float MaskTextureCombine(float a)
{
    return MaskTextureMode(a, gMaskTexture);
}
#endif
