/*
 * Checks how ConvertValue turns typed lists into a ByteVector and back. A template helper converts
 * a list to bytes, compares them with the list's own memory and reads them back into a second
 * list; one test feeds it several element types. The others pin the byte order against literal
 * bytes, the handling of a partial last element, and the refusal of lists without a byte form,
 * which must leave the target as it was.
 */
#include "engine/core/Convert.h"

#include "engine/core/Value.h"
#include "engine/core/ValueType.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
template <class T>
ByteVector BytesOf(const std::vector<T>& list)
{
    ByteVector bytes(list.size() * sizeof(T));
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!list.empty())
        std::memcpy(bytes.data(), list.data(), bytes.size());
    return bytes;
}

// Writes a list to bytes, checks them, reads them back into a list that held something else.
template <class T>
void ExpectByteRoundTrip(uint32_t type, const std::vector<T>& list, size_t elementSize)
{
    SCOPED_TRACE(type);
    // Old content on both legs, three bytes here and five elements below, shows that a conversion
    // replaces its target instead of adding to it.
    ByteVector bytes = {1, 2, 3};
    ASSERT_TRUE(ConvertValue(&bytes, ValueTypeByteVector, &list, type));
    EXPECT_EQ(bytes.size(), list.size() * elementSize);
    EXPECT_EQ(bytes, BytesOf(list));
    std::vector<T> back(5);
    ASSERT_TRUE(ConvertValue(&back, type, &bytes, ValueTypeByteVector));
    // Bytes are compared, not values: -0.0f read back as 0.0f would pass a float comparison but
    // fails here.
    EXPECT_EQ(BytesOf(back), BytesOf(list));
}
}

TEST(ConvertBytes, ListsRoundTripThroughTheirByteForm)
{
    ExpectByteRoundTrip(ValueTypeU32Vector, U32Vector{1, 0xFFFFFFFFu}, 4);
    ExpectByteRoundTrip(ValueTypeS32Vector, S32Vector{-1, 7}, 4);
    ExpectByteRoundTrip(ValueTypeF32Vector, F32Vector{1.5f, -0.0f}, 4);
    ExpectByteRoundTrip(ValueTypeF32X2Vector, F32X2Vector{{1, 2}, {3, 4}}, 8);
    ExpectByteRoundTrip(ValueTypeF32X3Vector, F32X3Vector{{1, 2, 3}, {4, 5, 6}}, 12);
    ExpectByteRoundTrip(ValueTypeF32X4Vector, F32X4Vector{{1, 2, 3, 4}}, 16);
    ExpectByteRoundTrip(ValueTypeU8X4Vector, U8X4Vector{{1, 2, 3, 4}, {255, 0, 9, 8}}, 4);
    ExpectByteRoundTrip(ValueTypeF32Vector, F32Vector{}, 4);
}

TEST(ConvertBytes, NumbersAreLittleEndianComponentsInOrder)
{
    const S32Vector ints = {-2, 0x01020304};
    ByteVector bytes;
    ASSERT_TRUE(ConvertValue(&bytes, ValueTypeByteVector, &ints, ValueTypeS32Vector));
    EXPECT_EQ(bytes, (ByteVector{0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}));

    const F32X2Vector pair = {{1.0f, -2.0f}};
    ASSERT_TRUE(ConvertValue(&bytes, ValueTypeByteVector, &pair, ValueTypeF32X2Vector));
    // 1.0f is 0x3F800000 and -2.0f is 0xC0000000, each written lowest byte first.
    EXPECT_EQ(bytes, (ByteVector{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
}

TEST(ConvertBytes, BytesPastTheLastWholeElementAreIgnored)
{
    // 25 bytes hold two elements of 12 bytes, 24 in all, and one byte left over.
    ByteVector bytes(25);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    F32X3Vector list;
    ASSERT_TRUE(ConvertValue(&list, ValueTypeF32X3Vector, &bytes, ValueTypeByteVector));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(std::memcmp(list.data(), bytes.data(), 24), 0);

    // Fewer bytes than one element give an empty list; so do no bytes.
    U32Vector words = {1, 2};
    const ByteVector three = {1, 2, 3};
    ASSERT_TRUE(ConvertValue(&words, ValueTypeU32Vector, &three, ValueTypeByteVector));
    EXPECT_TRUE(words.empty());
    words = {1, 2};
    const ByteVector none;
    ASSERT_TRUE(ConvertValue(&words, ValueTypeU32Vector, &none, ValueTypeByteVector));
    EXPECT_TRUE(words.empty());
}

TEST(ConvertBytes, ListsWithoutAByteFormFail)
{
    ByteVector bytes = {9};
    const StringVector texts = {u"a"};
    const U32X2Vector pairs = {{1, 2}};
    const F32X4X4Vector matrices(1);
    EXPECT_FALSE(ConvertValue(&bytes, ValueTypeByteVector, &texts, ValueTypeStringVector));
    EXPECT_FALSE(ConvertValue(&bytes, ValueTypeByteVector, &pairs, ValueTypeU32X2Vector));
    EXPECT_FALSE(ConvertValue(&bytes, ValueTypeByteVector, &matrices, ValueTypeF32X4X4Vector));
    EXPECT_EQ(bytes, ByteVector{9});
    StringVector textsBack;
    EXPECT_FALSE(ConvertValue(&textsBack, ValueTypeStringVector, &bytes, ValueTypeByteVector));
}
