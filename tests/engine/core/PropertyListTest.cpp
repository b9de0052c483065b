/*
 * Checks how a U32 list property takes its elements from a byte range of a stream, at once or
 * deferred, and how elements and components are addressed. Each stream test wraps its own buffer
 * in a memory reader and passes an offset and a byte count to SetFromStream. A deferred list stays
 * pending with zero elements until its bytes are asked for, while ReadElements serves slices
 * without ending that state.
 */
#include "engine/core/PropertyList.h"

#include "engine/files/Stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A "file" of 16 bytes of padding followed by five U32 elements.
struct CListFile
{
    CListFile()
    {
        // The padding is 0xEE so that a read from a wrong offset cannot pass for one of the values
        // 100 to 104.
        bytes.resize(16 + 5 * 4, 0xEE);
        for (uint32_t i = 0; i < 5; ++i)
        {
            const uint32_t value = 100 + i;
            std::memcpy(&bytes[16 + 4 * i], &value, 4);
        }
    }
    std::vector<uint8_t> bytes;
};
} // namespace

TEST(PropertyList, DeferredListStaysInTheFileUntilItsBytesAreAsked)
{
    CListFile file;
    CPropertyU32Vector list(u"L", 0x7 | PropertyFlagDeferred);
    {
        CMemoryReader reader(file.bytes.data(), file.bytes.size());
        EXPECT_TRUE(list.SetFromStream(&reader, 16, 20));
    }
    // The list keeps its own reader: the one it was given is gone.
    EXPECT_TRUE(list.IsPending());
    EXPECT_EQ(list.GetElementCount(), 0u);
    EXPECT_FALSE(list.IsDefault());

    uint32_t slice[2] = {};
    EXPECT_TRUE(list.ReadElements(slice, 3, 2));
    EXPECT_EQ(slice[0], 103u);
    EXPECT_EQ(slice[1], 104u);
    // Elements 4 and 5 are asked for but the last index is 4, so the whole slice is refused.
    EXPECT_FALSE(list.ReadElements(slice, 4, 2));
    EXPECT_EQ(list.GetElementCount(), 0u);

    ByteVector bytes;
    EXPECT_TRUE(list.GetAsBytes(bytes));
    EXPECT_EQ(bytes.size(), 20u);
    EXPECT_FALSE(list.IsPending());
    ASSERT_EQ(list.GetElementCount(), 5u);
    EXPECT_EQ(list.Get()[4], 104u);
}

TEST(PropertyList, PendingListIsWrittenWithItsFileElements)
{
    CListFile file;
    CPropertyU32Vector list(u"L", 0x7 | PropertyFlagDeferred);
    CMemoryReader reader(file.bytes.data(), file.bytes.size());
    ASSERT_TRUE(list.SetFromStream(&reader, 16, 8));
    std::u16string text;
    EXPECT_TRUE(list.GetAsString(text));
    EXPECT_EQ(text, u"100,101");
}

TEST(PropertyList, ImmediateReadFillsTheElements)
{
    CListFile file;
    CPropertyU32Vector list(u"L", 0x7);
    CMemoryReader reader(file.bytes.data(), file.bytes.size());
    // Offset 20 skips the padding and one element, so 8 bytes give 101 and 102.
    EXPECT_TRUE(list.SetFromStream(&reader, 20, 8));
    ASSERT_EQ(list.GetElementCount(), 2u);
    EXPECT_EQ(list.Get()[0], 101u);
    EXPECT_FALSE(list.IsPending());
    uint32_t one = 0;
    EXPECT_TRUE(list.ReadElements(&one, 1, 1));
    EXPECT_EQ(one, 102u);
    EXPECT_FALSE(list.ReadElements(&one, 2, 1));
}

TEST(PropertyList, ZeroByteCountEmptiesTheList)
{
    CListFile file;
    CPropertyU32Vector list(u"L", 0x7 | PropertyFlagDeferred);
    list.Set(std::vector<uint32_t>{1, 2, 3});
    CMemoryReader reader(file.bytes.data(), file.bytes.size());
    EXPECT_TRUE(list.SetFromStream(&reader, 16, 0));
    EXPECT_EQ(list.GetElementCount(), 0u);
    EXPECT_FALSE(list.IsPending());
}

TEST(PropertyList, ByteRangePastTheStreamIsRefusedWithoutAllocating)
{
    CListFile file;
    CMemoryReader reader(file.bytes.data(), file.bytes.size());
    for (uint32_t flags : {0x7u, 0x7u | PropertyFlagDeferred})
    {
        CPropertyU32Vector list(u"L", flags);
        EXPECT_FALSE(list.SetFromStream(&reader, 16, 0xFFFFFFFFFFFFull));
        // In 64 bits this offset plus 0x20 wraps to 0x10, which lies inside the 36-byte buffer, so
        // a check on the bare sum would accept it.
        EXPECT_FALSE(list.SetFromStream(&reader, 0xFFFFFFFFFFFFFFF0ull, 0x20));
        EXPECT_EQ(list.GetElementCount(), 0u);
        EXPECT_FALSE(list.IsPending());
    }
}

TEST(PropertyList, PartialElementBytesAreNotWrittenPastTheElements)
{
    CListFile file;
    CMemoryReader reader(file.bytes.data(), file.bytes.size());
    CPropertyU32Vector list(u"L", 0x7);
    // Ten bytes hold two whole elements and half of a third, which is dropped.
    EXPECT_TRUE(list.SetFromStream(&reader, 16, 10));
    ASSERT_EQ(list.GetElementCount(), 2u);
    EXPECT_EQ(list.Get()[1], 101u);
}

TEST(PropertyList, ElementAndComponentAddressing)
{
    CPropertyF32X2Vector list(u"L", 7);
    list.Set(std::vector<F32X2>{{1, 2}, {3, 4}, {5, 6}});
    EXPECT_EQ(list.GetElement(2), &list.GetStored()[2]);
    EXPECT_EQ(list.GetElement(3), nullptr);
    EXPECT_EQ(list.GetComponent(1, 1), &list.GetStored()[1].y);
    // The first argument is the component and the second the element, the reverse of
    // GetPartPointer: an F32X2 has no component 2.
    EXPECT_EQ(list.GetComponent(2, 1), nullptr);
    EXPECT_EQ(list.GetComponent(0, 3), nullptr);
}
