/*
 * Checks the buffer compressor and its inverse: round trips at the exact length, the header and
 * size of the stream, refusal of damaged input, and one very large buffer that does not shrink.
 * The input is repeated text, which packs well, or noise, which does not. Most streams go through
 * a helper that gives the decompressor a chosen capacity and watches the byte just behind it.
 */
#include "engine/files/Compression.h"

#include "tests/engine/files/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Appends whole sentences of 45 characters until count is reached, then cuts to exactly count: for
// 100 it builds 135 characters and keeps the first 100.
std::string Repetitive(size_t count)
{
    std::string text;
    while (text.size() < count)
        text += "The quick brown fox jumps over the lazy dog. ";
    text.resize(count);
    return text;
}

std::vector<uint8_t> Compressed(const std::string& bytes)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(CompressBuffer(out, bytes.data(), static_cast<uint32_t>(bytes.size())));
    return out;
}

bool Inflates(const std::vector<uint8_t>& stream, const std::string& expected, size_t capacity)
{
    // The extra byte holds a marker that an overrun would change. It also keeps the vector from
    // being empty when the capacity is 0.
    std::vector<uint8_t> out(capacity + 1, 0xAB);
    const bool ok = UncompressBuffer(out.data(), static_cast<uint32_t>(capacity), stream.data(),
                                     static_cast<uint32_t>(stream.size()));
    // Nothing may be written beyond the capacity, whatever the answer.
    EXPECT_EQ(out[capacity], 0xAB);
    // The text is compared only after a success. Expected may be at most one byte longer than the
    // capacity, since the range then ends exactly at out.end().
    return ok && std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(expected.size())) == expected;
}
}

TEST(Compression, RoundTripsAtTheExactLength)
{
    for (const std::string& bytes : {std::string(), std::string("x"), Repetitive(100000), NoiseBytes(70000)})
    {
        const std::vector<uint8_t> stream = Compressed(bytes);
        ASSERT_GE(stream.size(), 6u);  // header and Adler-32 trailer at least
        EXPECT_TRUE(Inflates(stream, bytes, bytes.size())) << bytes.size();
        // Room for one byte too few must give a refusal, not a shortened result. Empty input is
        // left out because size() - 1 would wrap.
        if (!bytes.empty())
        {
            EXPECT_FALSE(Inflates(stream, bytes, bytes.size() - 1)) << bytes.size();
        }
    }
}

TEST(Compression, WritesAZlibStreamAtTheFastestLevel)
{
    const std::vector<uint8_t> stream = Compressed(Repetitive(10000));
    ASSERT_GE(stream.size(), 2u);
    // CMF 0x78: deflate with a 32 KiB window; FLG 0x01: fastest level, no dictionary, check bits.
    EXPECT_EQ(stream[0], 0x78);
    // Zlib wants the two header bytes, read as one big-endian number, to be a multiple of 31:
    // 0x7801 is 30721, or 31 x 991.
    EXPECT_EQ(stream[1], 0x01);
    EXPECT_LT(stream.size(), 1000u);
}

TEST(Compression, RefusesCorruptOrTruncatedStreams)
{
    const std::string bytes = Repetitive(5000);
    const std::vector<uint8_t> stream = Compressed(bytes);

    std::vector<uint8_t> badHeader = stream;
    badHeader[0] = 0x00;
    std::vector<uint8_t> badData = stream;
    badData[stream.size() / 2] ^= 0x55;
    std::vector<uint8_t> badChecksum = stream;
    // The last byte belongs to the Adler-32 trailer, so the packed data stays intact and only the
    // checksum can give the damage away.
    badChecksum.back() ^= 0x01;
    // Cuts three of the four trailer bytes; the deflate data itself is still complete.
    std::vector<uint8_t> truncated(stream.begin(), stream.end() - 3);
    std::vector<uint8_t> headerOnly(stream.begin(), stream.begin() + 2);
    const std::string noise = NoiseBytes(300);
    std::vector<uint8_t> garbage(noise.begin(), noise.end());

    for (const std::vector<uint8_t>* input : {&badHeader, &badData, &badChecksum, &truncated, &headerOnly, &garbage})
        EXPECT_FALSE(Inflates(*input, bytes, bytes.size()));

    std::vector<uint8_t> out(16);
    EXPECT_FALSE(UncompressBuffer(out.data(), 16, nullptr, 0));
    EXPECT_FALSE(UncompressBuffer(out.data(), 16, stream.data(), 0));
    EXPECT_FALSE(UncompressBuffer(nullptr, 0, stream.data(), static_cast<uint32_t>(stream.size())));
}

TEST(Compression, IncompressibleDataAbove39MegabytesFits)
{
    // length x 110 overflows 32 bits here; the stored blocks of incompressible data then need more
    // than the other half of the room formula gives.
    const std::string bytes = NoiseBytes(40u << 20);
    const std::vector<uint8_t> stream = Compressed(bytes);
    ASSERT_GT(stream.size(), bytes.size());
    std::vector<uint8_t> out(bytes.size());
    EXPECT_TRUE(UncompressBuffer(out.data(), static_cast<uint32_t>(out.size()), stream.data(),
                                 static_cast<uint32_t>(stream.size())));
    // The cast matters where char is signed: without it a byte of 0x80 or more would compare as a
    // negative number and never match.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin(), [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
}
