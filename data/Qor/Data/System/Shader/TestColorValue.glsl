// TEST_GREEN fixes the colour; otherwise the uniform gives it.
uniform vec4 Color;

vec4 TestColour()
{
#ifdef TEST_GREEN
    return vec4(0.0, 1.0, 0.0, 1.0);
#else
    return Color;
#endif
}
