// The one half-float conversion of the renderer: the values of its rounding, and the vector path
// against the scalar one over every kind of float.
#include "engine/render/HalfFloat.h"
#include "engine/render/TextureArray.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

TEST(HalfFloatTest, ValuesRoundAwayFromZeroAndSaturateToInfinity)
{
    struct Case
    {
        float value;
        uint16_t half;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF}, // the largest half
        {65519.0f, 0x7BFF}, // below the tie stays finite
        {65520.0f, 0x7C00}, // the tie goes away from zero: infinity
        {1e10f, 0x7C00},
        {infinity, 0x7C00},
        {-infinity, 0xFC00},
        {5.9604645e-8f, 0x0001}, // 2^-24, the smallest subnormal
        {2.9802322e-8f, 0x0001}, // 2^-25, half of it: rounds up, away from zero
        {2.0e-8f, 0x0000},
        {-0.0f, 0x8000},
        {1.0009765625f, 0x3C01},                     // 1 + 2^-10
        {1.00048828125f, 0x3C01},                    // 1 + 2^-11, a tie: up (even would be 0x3C00)
        {1.000244140625f, 0x3C00},                   // 1 + 2^-12: down
        {std::bit_cast<float>(0x3F800FFFu), 0x3C00}, // below 13th bit: the 12 low bits are dropped first
        {std::bit_cast<float>(0x3F801000u), 0x3C01},
        {nan, 0x7E00},
        {-nan, 0xFE00},                              // a NaN with its sign set
        {std::bit_cast<float>(0x7F800001u), 0x7E00}, // a signalling NaN becomes the quiet one
    };
    std::vector<float> values;
    for (const Case& c : cases)
    {
        EXPECT_EQ(FloatToHalfRounded(c.value), c.half) << std::hex << std::bit_cast<uint32_t>(c.value);
        values.push_back(c.value);
    }
    std::vector<uint16_t> halves(values.size());
    FloatsToHalves(halves.data(), values.data(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(halves[i], cases[i].half) << "array form, value " << i;
    // The texture uploads share the routine.
    const std::array<uint16_t, 4> packed = PackHalf4(1.0f, -2.0f, 65520.0f, -nan);
    EXPECT_EQ(packed, (std::array<uint16_t, 4>{0x3C00, 0xC000, 0x7C00, 0xFE00}));
}

TEST(HalfFloatTest, TheArrayFormEqualsTheScalarFormForEveryKindOfFloat)
{
    // Bit patterns stepping through every exponent and many mantissas, both signs, at a length
    // that leaves a tail after the blocks of eight.
    std::vector<float> values;
    for (uint32_t bits = 0; bits < 0xFFFFFFFFu - 0x10003u; bits += 0x10003u)
        values.push_back(std::bit_cast<float>(bits));
    values.resize(values.size() / 8 * 8 + 5);
    std::vector<uint16_t> halves(values.size());
    FloatsToHalves(halves.data(), values.data(), values.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < values.size(); ++i)
        if (halves[i] != FloatToHalfRounded(values[i]))
            ++mismatches;
    EXPECT_EQ(mismatches, 0u) << "of " << values.size();
}

TEST(HalfFloatTest, TriplesBecomePaddedQuadsWithTheSameBitsAtEveryLength)
{
    // Every kind of float again, in triples; the lengths cover no element, a tail alone, whole
    // blocks of eight elements and blocks with a tail.
    std::vector<float> values;
    for (uint32_t bits = 0; bits < 0xFFFFFFFFu - 0x10003u; bits += 0x10003u)
        values.push_back(std::bit_cast<float>(bits));
    for (const size_t count :
         {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{17}, values.size() / 3})
    {
        // Poisoned output, one quad longer, so padding left unwritten or a write past the end shows.
        std::vector<uint16_t> quads(4 * count + 4, 0xABCD);
        FloatTriplesToHalfQuads(quads.data(), values.data(), count);
        size_t mismatches = 0;
        for (size_t i = 0; i < count; ++i)
            for (size_t k = 0; k < 4; ++k)
                if (quads[4 * i + k] != (k < 3 ? FloatToHalfRounded(values[3 * i + k]) : 0))
                    ++mismatches;
        EXPECT_EQ(mismatches, 0u) << count << " elements";
        for (size_t k = 4 * count; k < quads.size(); ++k)
            EXPECT_EQ(quads[k], 0xABCD) << count << " elements: written past the end";
    }
}
