/*
 * Checks how values turn into bytes and back, first through table conversions whose target is a
 * stream, then through the binary write and read of single values. The tests give a CMemoryWriter
 * a chosen capacity, run calls on it and compare Tell and the raw bytes; reading tests hand a
 * CMemoryReader either that buffer or a fixed byte array. Calls on one writer append, so the order
 * of writes fixes the offsets that later checks use. Expected numbers are stored lowest byte
 * first; lists go out without a count, while a text carries one.
 */
#include "engine/core/Convert.h"

#include "engine/core/Value.h"
#include "engine/core/ValueType.h"
#include "engine/files/Stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Copies the first count bytes into a vector that can be compared whole. The caller must not ask
// for more than was written.
std::vector<uint8_t> Written(const CMemoryWriter& writer, size_t count)
{
    return std::vector<uint8_t>(writer.Data(), writer.Data() + count);
}
}

TEST(ConvertStream, ListsWriteTheirByteFormInOneCall)
{
    CMemoryWriter writer(64);
    const F32X3Vector list = {{1, 2, 3}, {4, 5, 6}};
    ASSERT_TRUE(ConvertValue(&writer, ValueTypeStream, &list, ValueTypeF32X3Vector));
    // Two elements of three 4-byte floats fill all 24 bytes, which leaves no room for a count in
    // front.
    EXPECT_EQ(writer.Tell(), 24);
    EXPECT_EQ(std::memcmp(writer.Data(), list.data(), 24), 0);

    const S32Vector ints = {-1};
    ASSERT_TRUE(ConvertValue(&writer, ValueTypeStream, &ints, ValueTypeS32Vector));
    // The first 24 bytes were checked above and are taken from the writer itself, so the new proof
    // lies in the last four: -1 appended as FF FF FF FF.
    EXPECT_EQ(Written(writer, 28), [&] {
        std::vector<uint8_t> expected(writer.Data(), writer.Data() + 24);
        expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF});
        return expected;
    }());
}

TEST(ConvertStream, EveryStreamCellWritesAllElements)
{
    CMemoryWriter writer(256);
    const U32Vector u = {1, 2};
    const F32Vector f = {1.5f};
    const F32X2Vector f2 = {{1, 2}};
    const F32X4Vector f4 = {{1, 2, 3, 4}};
    EXPECT_TRUE(ConvertValue(&writer, ValueTypeStream, &u, ValueTypeU32Vector));
    EXPECT_TRUE(ConvertValue(&writer, ValueTypeStream, &f, ValueTypeF32Vector));
    EXPECT_TRUE(ConvertValue(&writer, ValueTypeStream, &f2, ValueTypeF32X2Vector));
    EXPECT_TRUE(ConvertValue(&writer, ValueTypeStream, &f4, ValueTypeF32X4Vector));
    // Two integers, one float, one pair and one group of four give 36 bytes; a cell that wrote
    // just its first element would fall short.
    EXPECT_EQ(writer.Tell(), 8 + 4 + 8 + 16);
}

TEST(ConvertStream, EmptyListWritesNothingAndSucceeds)
{
    // With no capacity, an attempt to write even a count would have no room.
    CMemoryWriter writer(0);
    const F32Vector empty;
    EXPECT_TRUE(ConvertValue(&writer, ValueTypeStream, &empty, ValueTypeF32Vector));
    EXPECT_EQ(writer.Tell(), 0);
}

TEST(ConvertStream, ShortWriteFailsAndKeepsWhatWasWritten)
{
    // Room for one and a half elements: 1 to 4 come from the first number, 5 and 6 are the low
    // half of the second.
    CMemoryWriter writer(6);
    const U32Vector list = {0x04030201, 0x08070605};
    EXPECT_FALSE(ConvertValue(&writer, ValueTypeStream, &list, ValueTypeU32Vector));
    EXPECT_EQ(Written(writer, 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ConvertStream, ListsWithoutAStreamCellFail)
{
    CMemoryWriter writer(64);
    const ByteVector bytes = {1};
    const U8X4Vector colours = {{1, 2, 3, 4}};
    const float single = 1;
    EXPECT_FALSE(ConvertValue(&writer, ValueTypeStream, &bytes, ValueTypeByteVector));
    EXPECT_FALSE(ConvertValue(&writer, ValueTypeStream, &colours, ValueTypeU8X4Vector));
    EXPECT_FALSE(ConvertValue(&writer, ValueTypeStream, &single, ValueTypeF32));
    EXPECT_EQ(writer.Tell(), 0);
}

TEST(ValueBinary, TextIsCountAndUnitsWithoutTerminator)
{
    CMemoryWriter writer(64);
    const std::u16string text = u"abc";
    ASSERT_TRUE(WriteValueBinary(&writer, &text, ValueTypeString));
    // A 4-byte count, then three units of two bytes each.
    ASSERT_EQ(writer.Tell(), 4 + 6);
    EXPECT_EQ(Written(writer, 10), (std::vector<uint8_t>{3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0}));

    CMemoryReader reader(writer.Data(), 10);
    // Starts longer than the stored text, so the read must also shorten it.
    std::u16string back = u"something longer";
    ASSERT_TRUE(ReadValueBinary(&back, ValueTypeString, &reader));
    EXPECT_EQ(back, text);
}

TEST(ValueBinary, FixedValuesRoundTrip)
{
    CMemoryWriter writer(64);
    const uint8_t flag = 1;
    const int32_t number = -7;
    const float real = 2.5f;
    const F32X3 position{1, 2, 3};
    ASSERT_TRUE(WriteValueBinary(&writer, &flag, ValueTypeBool));
    ASSERT_TRUE(WriteValueBinary(&writer, &number, ValueTypeS32));
    ASSERT_TRUE(WriteValueBinary(&writer, &real, ValueTypeF32));
    ASSERT_TRUE(WriteValueBinary(&writer, &position, ValueTypeF32X3));
    ASSERT_EQ(writer.Tell(), 1 + 4 + 4 + 12);
    // The integer starts at offset 1, right behind the bool, so values are packed without padding;
    // -7 is 0xFFFFFFF9.
    EXPECT_EQ(Written(writer, 5), (std::vector<uint8_t>{1, 0xF9, 0xFF, 0xFF, 0xFF}));

    CMemoryReader reader(writer.Data(), 21);
    uint8_t flagBack = 0;
    int32_t numberBack = 0;
    float realBack = 0;
    F32X3 positionBack{};
    // The 21 bytes hold no type marks, so values must be read in the order they were written.
    ASSERT_TRUE(ReadValueBinary(&flagBack, ValueTypeBool, &reader));
    ASSERT_TRUE(ReadValueBinary(&numberBack, ValueTypeS32, &reader));
    ASSERT_TRUE(ReadValueBinary(&realBack, ValueTypeF32, &reader));
    ASSERT_TRUE(ReadValueBinary(&positionBack, ValueTypeF32X3, &reader));
    EXPECT_EQ(flagBack, 1);
    EXPECT_EQ(numberBack, -7);
    EXPECT_EQ(realBack, 2.5f);
    EXPECT_EQ(std::memcmp(&positionBack, &position, sizeof(F32X3)), 0);
}

TEST(ValueBinary, OtherTypesFailBeforeTouchingTheStream)
{
    CMemoryWriter writer(64);
    const uint32_t number = 5;
    const U32Vector list = {1};
    EXPECT_FALSE(WriteValueBinary(&writer, &number, ValueTypeU32));
    EXPECT_FALSE(WriteValueBinary(&writer, &list, ValueTypeU32Vector));
    // S32 can be written, so here it is the null stream that causes the refusal.
    EXPECT_FALSE(WriteValueBinary(nullptr, &number, ValueTypeS32));
    EXPECT_EQ(writer.Tell(), 0);

    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CMemoryReader reader(bytes, sizeof(bytes));
    uint32_t target = 9;
    EXPECT_FALSE(ReadValueBinary(&target, ValueTypeU32, &reader));
    // A Reference is never read this way.
    EXPECT_FALSE(ReadValueBinary(&target, ValueTypeReference, &reader));
    // Eight bytes were available, so the type was refused and not a short stream.
    EXPECT_EQ(reader.Tell(), 0);
    EXPECT_EQ(target, 9u);
}

TEST(ValueBinary, ShortStreamsFail)
{
    const uint8_t two[2] = {1, 2};
    CMemoryReader reader(two, sizeof(two));
    int32_t number = 0;
    EXPECT_FALSE(ReadValueBinary(&number, ValueTypeS32, &reader));

    // A count beyond what the stream holds is refused before the text is sized to it.
    const uint8_t hugeCount[6] = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0};
    // The first four bytes give a count of 2147483647, while a single unit follows.
    CMemoryReader hugeReader(hugeCount, sizeof(hugeCount));
    std::u16string text = u"kept";
    EXPECT_FALSE(ReadValueBinary(&text, ValueTypeString, &hugeReader));
    EXPECT_EQ(text, u"kept");

    // The count fits, but one byte is left for six bytes of text.
    CMemoryWriter small(5);
    const std::u16string longer = u"abc";
    EXPECT_FALSE(WriteValueBinary(&small, &longer, ValueTypeString));
    // Even an empty text needs its 4-byte count, unlike an empty list converted to a stream.
    CMemoryWriter none(0);
    const std::u16string empty;
    EXPECT_FALSE(WriteValueBinary(&none, &empty, ValueTypeString));
}

TEST(ValueBinary, BoolBytesReadAsZeroOrOne)
{
    // Bytes other than 0 and 1 are brought to 1 on reading.
    const uint8_t two = 2;
    CMemoryReader reader(&two, 1);
    uint8_t flag = 0;
    ASSERT_TRUE(ReadValueBinary(&flag, ValueTypeBool, &reader));
    EXPECT_EQ(flag, 1);
}
