/*
 * Checks the names that GetValueTypeName gives for value type ids: one test compares chosen ids
 * with literal texts, the other walks the whole id range and probes past its end.
 */
#include "engine/core/ValueType.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(ValueType, NamesAreTheFixedTextsInIdOrder)
{
    const struct
    {
        uint32_t type;
        const char16_t* name;
    } cases[] = {
        {ValueTypeError, u"Error"},
        {ValueTypeEnumeration, u"Enumeration"},
        {ValueTypeBoolX2, u"BoolX2"},
        {ValueTypeS32X4, u"S32X4"},
        {ValueTypeF32X4X4, u"F32X4X4"},
        {ValueTypeU8X4, u"U8X4"},
        {ValueTypeStream, u"Stream"},
        {ValueTypeReferenceVector, u"Reference Vector"},
        {ValueTypeU32X3Vector, u"U32X3 Vector"},
        // Four list names keep a lower-case x.
        {ValueTypeU32X4Vector, u"U32x4 Vector"},
        {ValueTypeF32X4Vector, u"F32x4 Vector"},
        {ValueTypeF32X4X4Vector, u"F32x4x4 Vector"},
        {ValueTypeU8X4Vector, u"U8x4 Vector"},
        {ValueTypeNodeSet, u"Node Set"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(GetValueTypeName(c.type)), c.name) << c.type;
}

TEST(ValueType, EveryIdHasItsOwnNameAndIdsPastTheLastHaveNone)
{
    // A set drops duplicates, so two ids sharing a name would leave fewer than 42 entries.
    std::set<std::u16string> names;
    for (uint32_t type = 0; type < ValueTypeCount; ++type)
    {
        // Stops the test before the next line builds a string from a null pointer.
        ASSERT_NE(GetValueTypeName(type), nullptr) << type;
        names.insert(GetValueTypeName(type));
    }
    EXPECT_EQ(names.size(), 42u);
    // Valid ids are 0 to 41, so 42 is the first without a name.
    EXPECT_EQ(GetValueTypeName(42), nullptr);
    EXPECT_EQ(GetValueTypeName(0xFFFFFFFFu), nullptr);
}
