// Nothing but coverage: the stencil takes the reference where a shape is drawn.
out vec4 Target;

void main()
{
    Target = vec4(1.0);
}
