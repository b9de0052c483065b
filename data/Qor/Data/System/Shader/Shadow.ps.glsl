// Depth only: the colour outputs are masked.
#ifdef SHADOW
out vec4 Target;
#endif

void main()
{
#ifdef SHADOW
    Target = vec4(1.0);
#endif
}
