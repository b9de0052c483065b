// Fog volumes of the shading pass, for the material shaders that include this file under FOG:
// ApplyFog pulls a colour towards each fog's colour by how much fog the view ray crosses on its
// way from the camera to the surface (1 - exp(-density x length inside the volume)). Positions
// are in camera space; a fog's light adds its colour where the ray looks towards it.
#ifdef FOG
#ifdef FOG_AMBIENT
uniform vec4 FogAmbientColorEmission;
uniform vec2 FogAmbientDensityBias;
uniform vec3 FogAmbientPosition;
uniform vec3 FogAmbientDirection;
#ifdef FOG_AMBIENT_LIGHT
uniform vec3 FogAmbientLightDirection;
uniform vec4 FogAmbientLightColorScatter;
#endif
#endif
#ifdef FOG_BOX
uniform vec4 vFogBoxColorDensity[FOG_BOX];
uniform float vFogBoxDensityBias[FOG_BOX];
uniform mat4 vFogBoxTxCameraToFog[FOG_BOX];
uniform mat4 vFogBoxTxFogToCamera[FOG_BOX];
uniform vec3 vFogBoxLightDirection[FOG_BOX];
uniform vec4 vFogBoxLightColorScatter[FOG_BOX];
#endif
#ifdef FOG_SPHERE
uniform vec4 vFogSphereColorDensity[FOG_SPHERE];
uniform mat4 vFogSphereTxCameraToFog[FOG_SPHERE];
uniform mat4 vFogSphereTxFogToCamera[FOG_SPHERE];
uniform vec4 vFogSphereLightDirectionScatter[FOG_SPHERE];
uniform vec4 vFogSphereLightColorEmission[FOG_SPHERE];
#endif

/// The light a fog scatters towards the eye along the ray: strongest looking into the light.
vec3 FogLightScatter(vec3 ray, vec3 towardsLight, vec3 colour, float scatter)
{
    return colour * pow(max(dot(ray, towardsLight), 0.0), max(scatter, 0.001));
}

vec3 FogBlend(vec3 colour, vec3 fogColour, float density, float crossed, float factor)
{
    float amount = (1.0 - exp(-density * crossed)) * factor;
    return mix(colour, fogColour, clamp(amount, 0.0, 1.0));
}

vec3 ApplyFog(vec3 colour, vec3 positionView, float factor)
{
    float distance = length(positionView);
    vec3 ray = positionView / max(distance, 1e-6);
#ifdef FOG_AMBIENT
    {
        vec3 fogColour = FogAmbientColorEmission.rgb * FogAmbientColorEmission.a;
#ifdef FOG_AMBIENT_LIGHT
        fogColour += FogLightScatter(ray, FogAmbientLightDirection, FogAmbientLightColorScatter.rgb,
                                     FogAmbientLightColorScatter.a);
#endif
        // Thinner above the fog's plane, by the bias.
        float height = max(dot(positionView - FogAmbientPosition, FogAmbientDirection), 0.0);
        float density = FogAmbientDensityBias.x * mix(1.0, exp(-height * 0.1), FogAmbientDensityBias.y);
        colour = FogBlend(colour, fogColour, density, distance, factor);
    }
#endif
#ifdef FOG_BOX
    for (int i = 0; i < FOG_BOX; ++i)
    {
        // The ray from the eye to the surface in the box's space, against its unit cube.
        vec3 o = (vFogBoxTxCameraToFog[i] * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
        vec3 d = (vFogBoxTxCameraToFog[i] * vec4(positionView, 1.0)).xyz - o;
        vec3 inv = 1.0 / (d + vec3(equal(d, vec3(0.0))) * 1e-7);
        vec3 t0 = (vec3(-0.5) - o) * inv;
        vec3 t1 = (vec3(0.5) - o) * inv;
        vec3 near = min(t0, t1);
        vec3 far = max(t0, t1);
        float enter = clamp(max(max(near.x, near.y), near.z), 0.0, 1.0);
        float leave = clamp(min(min(far.x, far.y), far.z), 0.0, 1.0);
        float crossed = max(leave - enter, 0.0) * distance;
        vec3 fogColour = vFogBoxColorDensity[i].rgb +
                         FogLightScatter(ray, vFogBoxLightDirection[i], vFogBoxLightColorScatter[i].rgb,
                                         vFogBoxLightColorScatter[i].a);
        colour = FogBlend(colour, fogColour, vFogBoxColorDensity[i].a, crossed, factor);
    }
#endif
#ifdef FOG_SPHERE
    for (int i = 0; i < FOG_SPHERE; ++i)
    {
        vec3 o = (vFogSphereTxCameraToFog[i] * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
        vec3 d = (vFogSphereTxCameraToFog[i] * vec4(positionView, 1.0)).xyz - o;
        float a = max(dot(d, d), 1e-12);
        float b = dot(o, d);
        float c = dot(o, o) - 1.0;
        float disc = b * b - a * c;
        if (disc <= 0.0)
            continue;
        float root = sqrt(disc);
        float enter = clamp((-b - root) / a, 0.0, 1.0);
        float leave = clamp((-b + root) / a, 0.0, 1.0);
        float crossed = max(leave - enter, 0.0) * distance;
        vec3 fogColour = vFogSphereColorDensity[i].rgb +
                         FogLightScatter(ray, vFogSphereLightDirectionScatter[i].xyz,
                                         vFogSphereLightColorEmission[i].rgb, vFogSphereLightDirectionScatter[i].w);
        colour = FogBlend(colour, fogColour, vFogSphereColorDensity[i].a, crossed, factor);
    }
#endif
    return colour;
}
#endif
