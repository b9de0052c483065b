#pragma once
// Octave sums of seeded gradient coherent noise along one axis, for terrain, effects and value nodes.
// Each octave i samples the noise with seed + i at the position x x frequency x lacunarity^i and adds it
// weighted by persistence^i; an octave count of 0 or less gives 0.
#include "engine/core/MathUtil.h"

#include <cstdint>

/// One float: the sum along the noise's first axis.
void SumGradientNoiseOctaves1(float& out, double x, double frequency, double lacunarity, double persistence,
                              int32_t octaveCount, int32_t seed);
/// Two floats: the sums along the first and along the second axis for the same x.
void SumGradientNoiseOctaves2(F32X2& out, double x, double frequency, double lacunarity, double persistence,
                              int32_t octaveCount, int32_t seed);
/// Three floats: the sums along the first, second and third axis (the noise value nodes).
void SumGradientNoiseOctaves3(F32X3& out, double x, double frequency, double lacunarity, double persistence,
                              int32_t octaveCount, int32_t seed);
