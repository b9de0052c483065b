/*
 * Checks the table-driven CRC-32 against known values and against a slow bit-by-bit reference. One
 * function extends a running checksum over a piece of memory, the other covers a stream from its
 * position to the end, and both must agree with the reference on the same bytes.
 */
#include "engine/files/Crc32.h"

#include "engine/files/Stream.h"
#include "tests/engine/files/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
/// The checksum one bit at a time, straight from the polynomial.
uint32_t ReferenceCrc32(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
    {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}
}

TEST(Crc32, CheckValueOfTheDigits)
{
    CMemoryReader reader("123456789", 9);
    EXPECT_EQ(ComputeCrc32(reader), 0xCBF43926u);
    EXPECT_EQ(UpdateCrc32(0, "123456789", 9), 0xCBF43926u);
}

TEST(Crc32, EmptyStreamAnswersZero)
{
    CMemoryReader reader(nullptr, 0);
    EXPECT_EQ(ComputeCrc32(reader), 0u);
    EXPECT_EQ(UpdateCrc32(0, nullptr, 0), 0u);
}

TEST(Crc32, MatchesTheBitwiseChecksumForEveryLengthAndAlignment)
{
    // The 16 spare bytes let the longest piece start at the last offset: 15 + 64 = 79, within the
    // 80 bytes.
    const std::string bytes = NoiseBytes(64 + 16);
    for (size_t offset = 0; offset < 16; ++offset)
    {
        for (size_t length = 0; length <= 64; ++length)
        {
            const std::string part = bytes.substr(offset, length);
            ASSERT_EQ(UpdateCrc32(0, bytes.data() + offset, length), ReferenceCrc32(part))
                << "offset " << offset << " length " << length;
        }
    }
}

TEST(Crc32, UpdatesChainAcrossPieces)
{
    const std::string bytes = NoiseBytes(1000);
    // Splits at 0 and 1000 leave one piece empty, and an empty piece must hand the running
    // checksum on unchanged.
    for (size_t split : {0u, 1u, 7u, 8u, 500u, 999u, 1000u})
    {
        const uint32_t first = UpdateCrc32(0, bytes.data(), split);
        EXPECT_EQ(UpdateCrc32(first, bytes.data() + split, bytes.size() - split), ReferenceCrc32(bytes)) << split;
    }
}

TEST(Crc32, StreamChecksumCoversFromThePositionToTheEnd)
{
    const std::string bytes = NoiseBytes(100000);
    CMemoryReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(ComputeCrc32(reader), ReferenceCrc32(bytes));
    // The first checksum left the reader at its end, so it has to be moved back; from 12345 on,
    // 87655 bytes remain.
    reader.Seek(12345);
    EXPECT_EQ(ComputeCrc32(reader), ReferenceCrc32(bytes.substr(12345)));
    EXPECT_TRUE(reader.Eof());
}

TEST(Crc32, TableZeroIsTheClassicByteTable)
{
    const uint32_t (&table)[kCrc32Slices][256] = BuildCrc32Table();
    EXPECT_EQ(table[0][0], 0u);
    EXPECT_EQ(table[0][1], 0x77073096u);
    EXPECT_EQ(table[0][255], 0x2D02EF8Du);
}
