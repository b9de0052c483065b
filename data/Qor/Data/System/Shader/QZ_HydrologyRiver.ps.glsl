// Where a river lies the mask is full; the distance field then measures from these texels.
out vec4 Target;

void main()
{
    Target = vec4(1.0);
}
