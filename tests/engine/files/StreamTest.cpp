/*
 * Checks the in-memory reader and writer through three things: the position, the size and the
 * count that each transfer returns. A request larger than what is left moves only what fits, and
 * the smaller count tells the caller so. A seek beyond the end is refused and leaves the position
 * where it was. Each test builds its own streams, so no state passes from one to the next.
 */
#include "engine/files/Stream.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(MemoryReader, ReadsUpToTheEndThenNothing)
{
    const char data[] = "0123456789";
    CMemoryReader reader(data, 10);
    char buffer[4];
    EXPECT_FALSE(reader.Eof());
    EXPECT_EQ(reader.Read(buffer, 4), 4u);
    EXPECT_EQ(reader.Read(buffer, 4), 4u);
    EXPECT_EQ(reader.Read(buffer, 4), 2u);
    // The third read filled only two of the four bytes, so the rest of the buffer still holds
    // older data and is left out of the comparison.
    EXPECT_EQ(std::memcmp(buffer, "89", 2), 0);
    EXPECT_EQ(reader.Tell(), 10);
    EXPECT_TRUE(reader.Eof());
    EXPECT_EQ(reader.Read(buffer, 4), 0u);
    EXPECT_EQ(reader.Size(), 10u);
}

TEST(MemoryReader, SeeksUpToAndIncludingTheSizeOnly)
{
    const char data[] = "0123456789";
    CMemoryReader reader(data, 10);
    EXPECT_TRUE(reader.Seek(3));
    EXPECT_FALSE(reader.Seek(11));
    EXPECT_EQ(reader.Tell(), 3);
    EXPECT_TRUE(reader.Seek(10));
    EXPECT_TRUE(reader.Eof());
    // Taken as a signed position this offset would be -1, so the range check has to work on the
    // unsigned value.
    EXPECT_FALSE(reader.Seek(UINT64_MAX));
    EXPECT_EQ(reader.Tell(), 10);
}

TEST(MemoryReader, CloneViewsTheSameBytesFromTheStart)
{
    const char data[] = "abcdef";
    CMemoryReader reader(data, 6);
    reader.Seek(4);
    std::unique_ptr<CStreamReader> clone = reader.Clone();
    ASSERT_NE(clone, nullptr);
    char buffer[6];
    EXPECT_EQ(clone->Tell(), 0);
    EXPECT_EQ(clone->Read(buffer, 6), 6u);
    EXPECT_EQ(std::memcmp(buffer, data, 6), 0);
    EXPECT_EQ(reader.Tell(), 4);
}

TEST(MemoryReader, NullDataIsAnEmptyStream)
{
    CMemoryReader reader(nullptr, 100);
    char buffer[4];
    EXPECT_EQ(reader.Size(), 0u);
    EXPECT_EQ(reader.Read(buffer, 4), 0u);
    EXPECT_TRUE(reader.Eof());
}

TEST(MemoryWriter, FillsItsCapacityAndSizeStaysTheCapacity)
{
    CMemoryWriter writer(16);
    EXPECT_EQ(writer.Size(), 16u);
    EXPECT_EQ(writer.Write("01234567", 8), 8u);
    EXPECT_EQ(writer.Write("89abcdef", 8), 8u);
    EXPECT_EQ(writer.Size(), 16u);
    EXPECT_EQ(writer.Tell(), 16);
    EXPECT_EQ(std::memcmp(writer.Data(), "0123456789abcdef", 16), 0);
    // Truncate reports success although the size stays at the capacity of 16 and does not follow
    // the argument.
    EXPECT_TRUE(writer.Truncate(2));
    EXPECT_EQ(writer.Size(), 16u);
    EXPECT_TRUE(writer.Flush());
}

TEST(MemoryWriter, WritePastTheCapacityCopiesOnlyWhatFits)
{
    // A guard byte after the buffer would be overwritten by an unbounded copy; under the address
    // sanitizer the copy itself would fail.
    CMemoryWriter writer(8);
    EXPECT_EQ(writer.Write("abcde", 5), 5u);
    EXPECT_EQ(writer.Write("fghij", 5), 3u);
    EXPECT_EQ(writer.Tell(), 8);
    EXPECT_EQ(std::memcmp(writer.Data(), "abcdefgh", 8), 0);
    EXPECT_EQ(writer.Write("k", 1), 0u);
    EXPECT_EQ(writer.Tell(), 8);
}

TEST(MemoryWriter, SeeksWithinTheCapacityAndOverwrites)
{
    CMemoryWriter writer(4);
    EXPECT_EQ(writer.Write("abcd", 4), 4u);
    EXPECT_FALSE(writer.Seek(5));
    EXPECT_EQ(writer.Tell(), 4);
    EXPECT_TRUE(writer.Seek(1));
    // From position 1 in a capacity of 4 only three units of "XYZW" fit, so "a" stays and "W" is
    // dropped.
    EXPECT_EQ(writer.Write("XYZW", 4), 3u);
    EXPECT_EQ(std::memcmp(writer.Data(), "aXYZ", 4), 0);
    EXPECT_TRUE(writer.Seek(4));
}

TEST(MemoryWriter, ReopenAndZeroCapacityTakeNothing)
{
    CMemoryWriter writer(4);
    std::unique_ptr<CStreamWriter> reopened = writer.Reopen();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->Size(), 0u);
    EXPECT_EQ(reopened->Write("a", 1), 0u);
    EXPECT_EQ(reopened->Tell(), 0);
    EXPECT_EQ(writer.Write(nullptr, 3), 0u);
    EXPECT_EQ(writer.Tell(), 0);
}
