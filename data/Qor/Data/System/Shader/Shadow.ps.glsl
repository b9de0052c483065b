// Depth only: the colour outputs are masked. Instances cut their pixels as in the scene.
#ifdef SHADOW
out vec4 Target;
#endif
#include ObjectFragment.glsl

void main()
{
    if (ObjectPixelCut())
        discard;
#ifdef SHADOW
    Target = vec4(1.0);
#endif
}
