// A sky from single scattering along the view ray through a spherical atmosphere: Rayleigh
// (blue, brightest near the horizon where the ray is long) and Mie (the glow round the sun).
// With DOME the texture is a view from below (centre the zenith, the rim the horizon); without,
// rows run from the horizon (bottom) to the zenith (top) and columns round the compass.
in vec2 TexCoord;
out vec4 Target;
uniform vec2 PlanetRadius;  // planet, atmosphere (metres)
uniform float CameraHeight; // metres above the ground
uniform float Rayleigh;     // scale height of the Rayleigh density (metres)
uniform float Mie;          // scale height of the Mie density (metres)
uniform vec4 LightDirectionPower;

const vec3 kBetaRayleigh = vec3(5.8e-6, 13.5e-6, 33.1e-6);
const float kBetaMie = 21e-6;

// The distances along the ray to the sphere's surface. The radii are millions of metres: the
// constant term is a product of the radius difference and sum, never a difference of squares,
// which single precision would lose.
vec2 Sphere(vec3 origin, vec3 direction, float radius)
{
    float r0 = length(origin);
    float b = dot(origin, direction);
    float c = (r0 - radius) * (r0 + radius);
    float d = b * b - c;
    if (d < 0.0)
        return vec2(1e9, -1e9);
    d = sqrt(d);
    return vec2(-b - d, -b + d);
}

vec3 Scatter(vec3 direction, vec3 sun)
{
    float planet = PlanetRadius.x;
    float top = max(PlanetRadius.y, planet + 1.0);
    vec3 origin = vec3(0.0, planet + max(CameraHeight, 0.0), 0.0);
    float rayLength = Sphere(origin, direction, top).y;
    float ground = Sphere(origin, direction, planet).x;
    if (ground > 0.0)
        rayLength = min(rayLength, ground);
    const int kSteps = 16;
    float stride = rayLength / float(kSteps);
    vec3 rayleigh = vec3(0.0);
    vec3 mie = vec3(0.0);
    float depthR = 0.0;
    float depthM = 0.0;
    float scaleR = max(Rayleigh, 1.0);
    float scaleM = max(Mie, 1.0);
    for (int i = 0; i < kSteps; ++i)
    {
        vec3 p = origin + direction * (stride * (float(i) + 0.5));
        float height = length(p) - planet;
        float densityR = exp(-height / scaleR) * stride;
        float densityM = exp(-height / scaleM) * stride;
        depthR += densityR;
        depthM += densityM;
        float sunLength = Sphere(p, sun, top).y;
        float sunStep = sunLength / 4.0;
        float sunR = 0.0;
        float sunM = 0.0;
        for (int j = 0; j < 4; ++j)
        {
            vec3 q = p + sun * (sunStep * (float(j) + 0.5));
            float h = length(q) - planet;
            sunR += exp(-h / scaleR) * sunStep;
            sunM += exp(-h / scaleM) * sunStep;
        }
        vec3 attenuation = exp(-(kBetaRayleigh * (depthR + sunR) + kBetaMie * 1.1 * (depthM + sunM)));
        rayleigh += densityR * attenuation;
        mie += densityM * attenuation;
    }
    float mu = dot(direction, sun);
    float phaseR = 3.0 / (16.0 * 3.14159265) * (1.0 + mu * mu);
    const float g = 0.76;
    float phaseM = 3.0 / (8.0 * 3.14159265) * ((1.0 - g * g) * (1.0 + mu * mu)) /
                   ((2.0 + g * g) * pow(max(1.0 + g * g - 2.0 * g * mu, 1e-4), 1.5));
    return LightDirectionPower.w * (rayleigh * kBetaRayleigh * phaseR + mie * kBetaMie * phaseM);
}

void main()
{
#if defined(DOME)
    vec2 p = TexCoord * 2.0 - 1.0;
    float r = min(length(p), 1.0);
    float elevation = (1.0 - r) * 1.5707963;
    float azimuth = atan(p.y, p.x);
#else
    float elevation = TexCoord.y * 1.5707963;
    float azimuth = TexCoord.x * 6.2831853;
#endif
    vec3 direction = vec3(cos(elevation) * cos(azimuth), sin(elevation), cos(elevation) * sin(azimuth));
    vec3 sun = normalize(LightDirectionPower.xyz + vec3(0.0, 1e-6, 0.0));
    vec3 colour = Scatter(normalize(direction), sun);
    // Exposure: the result stays in the 0..1 a colour texture holds.
    colour = 1.0 - exp(-colour);
    Target = vec4(colour, 1.0);
}
