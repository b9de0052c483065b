// The truncating half conversion: its listed values, and every float of whole exponents against an
// exact reference made from the table of all finite halves.
#include "engine/core/FloatToHalf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

TEST(FloatToHalfTest, ValuesTruncateAndSaturateToInfinity)
{
    struct Case
    {
        float value;
        uint16_t half;
    };
    const float below = std::nextafter(std::ldexp(1.0f, -14), 0.0f);
    const Case cases[] = {
        {1.0f, 0x3C00},
        {-2.5f, 0xC100},
        {-0.0f, 0x8000},
        {0.0f, 0x0000},
        {65504.0f, 0x7BFF},
        {65505.0f, 0x7C00}, // rounding would stay finite
        {-65505.0f, 0xFC00},
        {1e30f, 0x7C00},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {below, 0x03FF},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::nextafter(std::ldexp(1.0f, -24), 0.0f), 0x0000},
        {std::numeric_limits<float>::denorm_min(), 0x0000},
        {-std::numeric_limits<float>::denorm_min(), 0x8000},
        {std::bit_cast<float>(0x7F800001u), 0x7C01},
        {std::bit_cast<float>(0x7FC00000u), 0x7E00},
        {std::bit_cast<float>(0xFFC00000u), 0xFE00},
        {std::bit_cast<float>(0x7F802000u), 0x7C01},
        {1.0009765f, 0x3C00}, // just below 1 + 2^-10: truncated, not rounded
        {1.0009765625f, 0x3C01},
        {1.00048828125f, 0x3C00}, // a tie goes down
    };
    for (const Case& c : cases)
    {
        uint16_t destination = 0xABCD;
        uint16_t& answer = FloatToHalf(destination, c.value);
        EXPECT_EQ(&answer, &destination);
        EXPECT_EQ(destination, c.half) << std::hex << std::bit_cast<uint32_t>(c.value);
        EXPECT_EQ(FloatToHalf(c.value), c.half);
    }
}

TEST(FloatToHalfTest, EveryFloatOfAnExponentMatchesTheExactTruncation)
{
    // The finite halves in increasing order are the bit patterns 0 to 0x7BFF; a truncation is the
    // largest of them not above the magnitude.
    std::vector<double> halves(0x7C00);
    for (uint32_t h = 0; h < 0x7C00; ++h)
    {
        const uint32_t exponent = h >> 10;
        const uint32_t mantissa = h & 0x3FF;
        halves[h] = exponent == 0 ? std::ldexp(static_cast<double>(mantissa), -24)
                                  : std::ldexp(1.0 + mantissa / 1024.0, static_cast<int>(exponent) - 15);
    }
    auto reference = [&](float value) -> uint16_t {
        const double magnitude = std::fabs(static_cast<double>(value));
        const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
        if (magnitude > 65504.0)
            return sign | 0x7C00;
        const auto at = std::upper_bound(halves.begin(), halves.end(), magnitude) - halves.begin() - 1;
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(at));
    };
    // 2^-20 (subnormal halves) and 2^15 (the top, overflowing past 65504); the sign on every
    // seventh value.
    for (uint32_t exponent : {107u, 142u})
    {
        uint32_t mismatches = 0;
        for (uint32_t mantissa = 0; mantissa < (1u << 23); ++mantissa)
        {
            for (uint32_t sign : {0u, 0x80000000u})
            {
                if (sign != 0 && mantissa % 7 != 0)
                    continue;
                const float value = std::bit_cast<float>(sign | (exponent << 23) | mantissa);
                if (FloatToHalf(value) != reference(value) && ++mismatches <= 5)
                    ADD_FAILURE() << std::hex << "float 0x" << std::bit_cast<uint32_t>(value) << " gives 0x"
                                  << FloatToHalf(value) << ", expected 0x" << reference(value);
            }
        }
        EXPECT_EQ(mismatches, 0u) << "exponent " << exponent;
    }
}
