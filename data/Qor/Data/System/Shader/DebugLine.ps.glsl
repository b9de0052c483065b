// Debug line colours are authored in gamma space: raised to LineGamma (the view's gamma, 1 when the
// view shows its target as it is) they come out as authored after the view's gamma pass.
uniform float LineGamma;
in vec4 vColor;
out vec4 Target;

void main()
{
    Target = vec4(pow(max(vColor.rgb, vec3(0.0)), vec3(max(LineGamma, 1e-3))), vColor.a);
}
