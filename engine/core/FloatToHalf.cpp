#include "engine/core/FloatToHalf.h"

#include <bit>

uint16_t& FloatToHalf(uint16_t& destination, float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    uint32_t half = 0;
    if (magnitude < 0x38800000u)
        // Below 2^-14 the half is subnormal; x 2^24 is exact, and the cast floors it.
        half = static_cast<uint32_t>(std::bit_cast<float>(magnitude) * 0x1p24f);
    else if (magnitude <= 0x477FE000u)
        half = (magnitude >> 13) - 0x1C000u;
    else if (magnitude <= 0x7F800000u)
        half = 0x7C00u;
    else
    {
        // A NaN keeps its ten highest mantissa bits, and stays a NaN when they are all zero.
        const uint32_t mantissa = (magnitude >> 13) & 0x3FFu;
        half = 0x7C00u | (mantissa != 0 ? mantissa : 1u);
    }
    destination = static_cast<uint16_t>(sign | half);
    return destination;
}
