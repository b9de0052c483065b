#pragma once
// IEEE 754 binary16 from floats, as every half-float upload of the renderer makes them (mesh
// streams, instance blocks, texture pixels): the 12 low mantissa bits are dropped, the exponent is
// rebiased by a multiply (small values fall out as subnormal halves), half a unit of the last kept
// place is added in the bits, and the result is limited to infinity. Only the 13th mantissa bit
// decides the rounding, so ties go away from zero; too large values become infinity, infinities
// stay, every NaN becomes the quiet NaN 0x7E00 with its sign. Not the processor's conversion,
// which rounds ties to even. Pure functions, any thread.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

/// One half. Branch-free, so that loops over it vectorise; infinity comes out of the limit by
/// itself, only NaN needs its own answer.
inline uint16_t FloatToHalfRounded(float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    const float scaled = std::bit_cast<float>(magnitude & 0x7FFFF000u) * 0x1p-112f;
    const uint32_t rounded = std::min(std::bit_cast<uint32_t>(scaled) + 0x1000u, 0x0F800000u);
    const uint32_t half = magnitude > 0x7F800000u ? 0x7E00u : rounded >> 13;
    return static_cast<uint16_t>(sign | half);
}

/// count halves of count floats, eight at a time where the processor has AVX2; the same bits as
/// FloatToHalfRounded for every value.
void FloatsToHalves(uint16_t* out, const float* in, size_t count);

/// count elements of three floats to count elements of four halves, the fourth 0: the padded form
/// of three-half vertex streams, made in one pass. The same bits as FloatToHalfRounded.
void FloatTriplesToHalfQuads(uint16_t* out, const float* in, size_t count);
