// The only place that calls libnoise, so that its headers stay out of ours.
#include "engine/core/Noise.h"

#include <cmath>

#include <libnoise/noisegen.h>

namespace
{
// Axis 0, 1 or 2 of libnoise's three-dimensional noise carries the position; the others stay 0.
float SumOctaves(int axis, double x, double frequency, double lacunarity, double persistence, int32_t octaveCount,
                 int32_t seed)
{
    float sum = 0.0f;
    double position = x * frequency;
    double amplitude = 1.0;
    for (int32_t octave = 0; octave < octaveCount; ++octave)
    {
        // Once the position is infinite or NaN it stays so, and libnoise would convert it to an
        // integer (undefined); those octaves add nothing.
        if (!std::isfinite(position))
            break;
        // Large positions fold back into the range where libnoise's integer lattice cannot overflow.
        const double folded = noise::MakeInt32Range(position);
        // The octave's seed wraps like the 32-bit integer it is instead of overflowing.
        const int octaveSeed = static_cast<int>(static_cast<uint32_t>(seed) + static_cast<uint32_t>(octave));
        const double n = noise::GradientCoherentNoise3D(axis == 0 ? folded : 0.0, axis == 1 ? folded : 0.0,
                                                        axis == 2 ? folded : 0.0, octaveSeed, noise::QUALITY_STD);
        sum += static_cast<float>(n * amplitude);
        position *= lacunarity;
        amplitude *= persistence;
    }
    return sum;
}
}

void SumGradientNoiseOctaves1(float& out, double x, double frequency, double lacunarity, double persistence,
                              int32_t octaveCount, int32_t seed)
{
    out = SumOctaves(0, x, frequency, lacunarity, persistence, octaveCount, seed);
}

void SumGradientNoiseOctaves2(F32X2& out, double x, double frequency, double lacunarity, double persistence,
                              int32_t octaveCount, int32_t seed)
{
    out.x = SumOctaves(0, x, frequency, lacunarity, persistence, octaveCount, seed);
    out.y = SumOctaves(1, x, frequency, lacunarity, persistence, octaveCount, seed);
}

void SumGradientNoiseOctaves3(F32X3& out, double x, double frequency, double lacunarity, double persistence,
                              int32_t octaveCount, int32_t seed)
{
    out.x = SumOctaves(0, x, frequency, lacunarity, persistence, octaveCount, seed);
    out.y = SumOctaves(1, x, frequency, lacunarity, persistence, octaveCount, seed);
    out.z = SumOctaves(2, x, frequency, lacunarity, persistence, octaveCount, seed);
}
