// The output tone curve of the generators: input range, gamma, output range.
float ApplyLevels(float value, vec2 levelInput, float gamma, vec2 levelOutput)
{
    float span = max(levelInput.y - levelInput.x, 1e-6);
    float t = clamp((value - levelInput.x) / span, 0.0, 1.0);
    t = pow(t, 1.0 / max(gamma, 1e-6));
    return mix(levelOutput.x, levelOutput.y, t);
}
