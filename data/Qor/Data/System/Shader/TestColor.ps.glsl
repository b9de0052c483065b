#include TestColorValue.glsl
out vec4 Target;

void main()
{
    Target = TestColour();
}
