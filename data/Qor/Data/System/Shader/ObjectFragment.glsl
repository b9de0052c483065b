// Pixels an object's instance does not draw, the same in the depth prepass and the shading pass
// (which tests the prepass's depths for equality): with INSTANCE_MASKLIMIT the part of the mesh
// whose vertex mask lies above the instance's mask limit; with INSTANCE_DITHER, during a change
// of level, the share of the instance's pixels its level has handed over, in a 4 x 4 ordered
// pattern fixed to the screen.
#if defined(INSTANCE) && defined(INSTANCE_MASKLIMIT)
in float vInstanceMaskExcess;
#endif
#if defined(INSTANCE) && defined(INSTANCE_DITHER)
flat in float vInstanceTransition;
#endif

bool ObjectPixelCut()
{
#if defined(INSTANCE) && defined(INSTANCE_MASKLIMIT)
    if (vInstanceMaskExcess > 0.0)
        return true;
#endif
#if defined(INSTANCE) && defined(INSTANCE_DITHER)
    const float kOrder[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0,
                                       7.0, 13.0, 5.0);
    ivec2 at = ivec2(gl_FragCoord.xy) & 3;
    if ((kOrder[at.y * 4 + at.x] + 0.5) / 16.0 < vInstanceTransition)
        return true;
#endif
    return false;
}
