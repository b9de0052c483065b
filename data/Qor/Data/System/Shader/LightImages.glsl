// The images lights carry, read from the view's light arrays:
// - unit 29, the colour images: the `Map` of directional, cascaded and spot lights, projected
//   along the light through its shadow projection (a directional or cascaded light's MapTx node
//   moves, turns and scales the image over that projection, so clouds can drift); the image of
//   an area light, seen on the panel where the point faces it, blurred with the distance;
// - unit 30, the colour cubes: the `Map` of an omni light, read along the direction from the light
//   in its own frame;
// - unit 31, baked light maps, on the object's main UV set (its `Uv`): their light adds to the
//   direct light;
// - unit 32, directional light maps: three images per light hold the light arriving across the
//   world's x, y and z axes (Map, MapY, MapZ), weighted by the squared world normal.
// An image multiplies the light's colour; a light without one (layer -1) keeps its colour.
#if defined(LIGHT_DIRECTIONAL_TEXTURE) || defined(LIGHT_SPOT_TEXTURE) || defined(LIGHT_CASCADE_TEXTURE) || \
    defined(LIGHT_AREA_TEXTURE)
layout(binding = 29) uniform sampler2DArray LightColorImages;

/// The light's image at the point, projected by the light's camera-to-image matrix and moved by
/// its image transform.
vec3 ProjectedLightImage(mat4 cameraToImage, mat4 imageTx, int layer)
{
    if (layer < 0)
        return vec3(1.0);
    vec4 s = cameraToImage * vec4(vPositionView, 1.0);
    vec2 uv = s.xy / s.w;
    uv = (imageTx * vec4(uv, 0.0, 1.0)).xy;
    return texture(LightColorImages, vec3(uv, float(layer))).rgb;
}

/// The panel's image where the point faces it: sharp close to the panel, its whole average from a
/// panel's width away.
vec3 AreaLightImage(mat4 cameraToLight, vec2 halfSize, int layer)
{
    if (layer < 0)
        return vec3(1.0);
    vec3 local = (cameraToLight * vec4(vPositionView, 1.0)).xyz;
    vec2 size = max(halfSize, vec2(1e-4));
    vec2 uv = clamp(local.xy / (2.0 * size), -0.5, 0.5) + 0.5;
    float side = float(textureSize(LightColorImages, 0).x);
    float lod = log2(max(side * abs(local.z) / (2.0 * max(size.x, size.y)), 1.0));
    return textureLod(LightColorImages, vec3(uv, float(layer)), lod).rgb;
}
#endif

#ifdef LIGHT_OMNI_TEXTURE
layout(binding = 30) uniform samplerCubeArray LightColorCubes;

/// The omni light's cube along the direction from the light to the point, in the light's frame.
vec3 OmniLightImage(mat4 viewToLocal, int layer)
{
    if (layer < 0)
        return vec3(1.0);
    vec3 local = (viewToLocal * vec4(vPositionView, 1.0)).xyz;
    if (dot(local, local) < 1e-12)
        return vec3(1.0);
    return texture(LightColorCubes, vec4(local, float(layer))).rgb;
}
#endif

#ifdef LIGHT_MAP
uniform vec4 vLightMapColorEmission[LIGHT_MAP];
uniform int vLightMapTextureLayer[LIGHT_MAP];
layout(binding = 31) uniform sampler2DArray LightMaps;

/// The baked light of every map light on the object, by its colour and emission.
vec3 BakedLightMaps(vec2 uv)
{
    vec3 sum = vec3(0.0);
    for (int k = 0; k < LIGHT_MAP; ++k)
    {
        int layer = vLightMapTextureLayer[k];
        if (layer < 0)
            continue;
        vec4 ce = vLightMapColorEmission[k];
        sum += ce.rgb * ce.a * texture(LightMaps, vec3(uv, float(layer))).rgb;
    }
    return sum;
}
#endif

#ifdef LIGHT_MAP_DIRECTIONAL
uniform vec4 vLightMapDirectionalColorEmission[LIGHT_MAP_DIRECTIONAL];
uniform int vLightMapDirectionalTextureLayer[3 * LIGHT_MAP_DIRECTIONAL];
uniform vec2 vLightMapDirectionalComponent[LIGHT_MAP_DIRECTIONAL];
layout(binding = 32) uniform sampler2DArray LightMapsDirectional;

/// The baked light across the world's axes, the axis the normal is closest to weighing most
/// (the squared components of a unit normal add up to 1); the light's first component scales it.
vec3 BakedDirectionalLightMaps(vec2 uv, vec3 normalView)
{
    vec3 w = normalize(transpose(mat3(TxView)) * normalView);
    w *= w;
    vec3 sum = vec3(0.0);
    for (int k = 0; k < LIGHT_MAP_DIRECTIONAL; ++k)
    {
        vec3 baked = vec3(0.0);
        bool complete = true;
        for (int axis = 0; axis < 3; ++axis)
        {
            int layer = vLightMapDirectionalTextureLayer[3 * k + axis];
            if (layer < 0)
            {
                complete = false;
                break;
            }
            baked += w[axis] * texture(LightMapsDirectional, vec3(uv, float(layer))).rgb;
        }
        if (!complete)
            continue;
        vec4 ce = vLightMapDirectionalColorEmission[k];
        sum += ce.rgb * ce.a * vLightMapDirectionalComponent[k].x * baked;
    }
    return sum;
}
#endif
