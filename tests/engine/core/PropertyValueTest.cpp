/*
 * Checks the property classes through their public getters, setters and clones. Each test builds
 * properties on the stack, changes them and reads back the default state, the change stamp or the
 * address of a component or element. Two ideas run through the tests: ResetChangeStamp turns the
 * current value into the new default, and Clone either gives a new property whose default is the
 * copied value or returns null for classes that do not clone. One table-driven test compares many
 * classes through the base class alone, so it also fixes the type numbers that each class reports.
 */
#include "engine/core/PropertyValue.h"

#include "engine/core/PropertyList.h"
#include "engine/core/PropertyNodeSet.h"
#include "engine/core/PropertyString.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(PropertyBool, IsDefaultComparesWithDefaultAndResetAdoptsTheValue)
{
    CPropertyBool property(u"B", true, 7);
    EXPECT_TRUE(property.IsDefault());
    property.SetBool(false);
    EXPECT_FALSE(property.IsDefault());
    // The reset makes the current value, false, the new default and puts the stamp back to 0; the
    // value itself stays.
    property.ResetChangeStamp();
    EXPECT_TRUE(property.IsDefault());
    EXPECT_FALSE(property.Get());
    EXPECT_EQ(property.GetChangeStamp(), 0u);

    // The default is false since the reset, so true now differs from it. The clone still reports
    // itself as default, because it takes the current value as its default and not the default of
    // its source.
    property.SetBool(true);
    auto clone = property.Clone(u"C");
    auto* copy = static_cast<CPropertyBool*>(clone.get());
    EXPECT_TRUE(copy->Get());
    EXPECT_TRUE(copy->GetDefault());
    EXPECT_TRUE(copy->IsDefault());
}

TEST(PropertyNumber, CloneCopiesNameFlagsRangeAndValue)
{
    CPropertyF32X3 property(u"Size", 0.0f, 10.0f, F32X3{1, 2, 3}, 0x7);
    auto clone = property.Clone(u"Other");
    ASSERT_NE(clone, nullptr);
    auto* copy = static_cast<CPropertyF32X3*>(clone.get());
    EXPECT_STREQ(reinterpret_cast<const char*>(copy->GetName()), reinterpret_cast<const char*>(u"Other"));
    EXPECT_EQ(copy->GetFlags(), 0x7u);
    EXPECT_EQ(copy->GetMinimum(), 0.0f);
    EXPECT_EQ(copy->GetMaximum(), 10.0f);
    // The comparison is on raw bytes, so the clone must hold bit-identical floats and not merely
    // close ones.
    EXPECT_EQ(std::memcmp(&copy->Get(), &property.Get(), sizeof(F32X3)), 0);
    EXPECT_TRUE(copy->IsDefault());
}

// Which classes clone, and what their types, components and elements are.
TEST(PropertyClasses, TypesComponentsElementsAndClonesFollowTheClassTable)
{
    const char16_t* texts[] = {u"a", u"b"};
    // The option list carries no count and ends at the null pointer, while the string vector below
    // is given its count of 2.
    const char16_t* options[] = {u"Off", u"On", nullptr};
    CPropertyBoolX3 boolX3(u"P", BoolX3{1, 0, 1}, 7);
    CPropertyS32X2 s32x2(u"P", 0, 1, S32X2{}, 7);
    CPropertyU32X4 u32x4(u"P", 0, 1, U32X4{}, 7);
    CPropertyF32X4X4 matrix(u"P", F32X4X4{}, 7);
    CPropertyEnumeration enumeration(u"P", 1, options, 7);
    CPropertyString string(u"P", u"text", 7);
    CPropertyStringVector strings(u"P", texts, 2, 7);
    CPropertyNodeSet nodes(u"P", 7);
    CPropertyU32Vector u32s(u"P", 0xF);
    CPropertyU8X4Vector colours(u"P", 0xF);
    CPropertyByteVector bytes(u"P", 0xF);

    // An elementType of 0 marks a property that is not a list. Lists of single numbers report 0
    // components, the U8X4 list reports the 4 components of one element, and the string and node
    // lists report 1.
    struct Case
    {
        CProperty* property;
        uint32_t type, componentType, componentCount, elementType;
        bool clones;
    } cases[] = {
        {&boolX3, ValueTypeBoolX3, ValueTypeBool, 3, 0, true},
        {&s32x2, ValueTypeS32X2, ValueTypeS32, 2, 0, true},
        {&u32x4, ValueTypeU32X4, ValueTypeU32, 4, 0, true},
        {&matrix, ValueTypeF32X4X4, ValueTypeF32, 16, 0, false},
        {&enumeration, ValueTypeEnumeration, ValueTypeEnumeration, 1, 0, false},
        {&string, ValueTypeString, ValueTypeString, 1, 0, true},
        {&strings, ValueTypeStringVector, ValueTypeStringVector, 1, ValueTypeString, true},
        {&nodes, ValueTypeNodeSet, ValueTypeNodeSet, 1, ValueTypeNode, false},
        {&u32s, ValueTypeU32Vector, ValueTypeU32, 0, ValueTypeU32, false},
        {&colours, ValueTypeU8X4Vector, ValueTypeByte, 4, ValueTypeU8X4, false},
        {&bytes, ValueTypeByteVector, ValueTypeByte, 0, ValueTypeByte, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.property->GetType(), c.type);
        EXPECT_EQ(c.property->GetComponentType(), c.componentType);
        EXPECT_EQ(c.property->GetComponentCount(), c.componentCount);
        EXPECT_EQ(c.property->GetElementType(), c.elementType);
        auto clone = c.property->Clone(u"Copy");
        // A null clone is the expected answer for the rows marked false, so the result must be
        // tested before it is used.
        EXPECT_EQ(clone != nullptr, c.clones);
        if (clone != nullptr)
        {
            // Values are compared as text because GetAsString works through the base class, which
            // spares a cast for each row.
            std::u16string original;
            std::u16string copied;
            c.property->GetAsString(original);
            clone->GetAsString(copied);
            EXPECT_EQ(copied, original);
            EXPECT_EQ(clone->GetType(), c.type);
        }
    }
}

TEST(PropertyClasses, ListsAndTextsAreDefaultWhileUnchangedOrEmpty)
{
    CPropertyString string(u"P", u"x", 7);
    CPropertyF32Vector list(u"L", 7);
    CPropertyNodeSet nodes(u"N", 7);
    EXPECT_TRUE(string.IsDefault());
    string.Set(u"y");
    EXPECT_FALSE(string.IsDefault());
    // The empty text counts as default even though the property was built with "x"; a text is
    // default when it is unchanged or empty.
    string.Set(u"");
    EXPECT_TRUE(string.IsDefault());
    list.Set(std::vector<float>{1});
    EXPECT_FALSE(list.IsDefault());
    list.Set(std::vector<float>{});
    EXPECT_TRUE(list.IsDefault());
    nodes.Set({nodes.GetHandle()});
    EXPECT_FALSE(nodes.IsDefault());
    // GetElement hands out the address inside the stored vector, not a copy, and answers null for
    // an index past the end.
    EXPECT_EQ(nodes.GetElement(0), &nodes.GetStored()[0]);
    EXPECT_EQ(nodes.GetElement(1), nullptr);
    nodes.Set({});
    EXPECT_TRUE(nodes.IsDefault());
}

TEST(PropertyBoolX3, ComponentsAreItsBytesAndNothingPastThem)
{
    CPropertyBoolX3 property(u"P", BoolX3{1, 0, 1}, 7);
    // Valid component indices are 0 to 2, so index 2 is the address of z and index 3 gives null.
    EXPECT_EQ(property.GetComponent(2, PropertyIndexNone), &property.GetStored().z);
    EXPECT_EQ(property.GetComponent(3, PropertyIndexNone), nullptr);
}

TEST(PropertyEnumeration, SameIndexAnnouncesNothing)
{
    const char16_t* options[] = {u"Disabled", u"Enabled", u"Paused", nullptr};
    CPropertyEnumeration property(u"State", 1, options, 7);
    property.SetIndex(1);
    EXPECT_EQ(property.GetChangeStamp(), 0u);
    EXPECT_TRUE(property.IsDefault());
    property.SetIndex(2);
    // The stamp is kept so that setting index 2 a second time can be shown to leave it untouched.
    // Only a change of index moves the stamp.
    const uint64_t stamp = property.GetChangeStamp();
    EXPECT_NE(stamp, 0u);
    EXPECT_FALSE(property.IsDefault());
    property.SetIndex(2);
    EXPECT_EQ(property.GetChangeStamp(), stamp);
    property.ResetChangeStamp();
    EXPECT_TRUE(property.IsDefault());
    EXPECT_EQ(property.GetDefaultIndex(), 2u);
}

TEST(PropertyEnumeration, OptionTextsAndLookups)
{
    const char16_t* options[] = {u"Disabled", u"Enabled", u"Paused", nullptr};
    CPropertyEnumeration property(u"State", 1, options, 7);
    // A text that matches no option gives 0, which is also the index of "Disabled", so the result
    // alone cannot tell the two apart. "Pause" gives 0 as well, because a prefix of "Paused" is
    // not a match.
    struct
    {
        const char16_t* text;
        uint32_t index;
    } lookups[] = {{u"Paused", 2}, {u"Enabled", 1}, {u"Disabled", 0}, {u"Missing", 0}, {u"", 0}, {u"Pause", 0}};
    for (const auto& lookup : lookups)
        EXPECT_EQ(property.FindOptionIndex(lookup.text), lookup.index);
    EXPECT_EQ(property.GetOptionText(3), nullptr);
    EXPECT_EQ(std::u16string(property.GetValueText()), u"Enabled");
    property.SetValueText(u"Paused");
    EXPECT_EQ(property.GetIndex(), 2u);
    EXPECT_EQ(property.GetChangeStamp(), 0u); // SetValueText does not notify
    // The list has options 0 to 2. Index 7 has no text, so callers of GetValueText must be ready
    // for null.
    property.SetIndex(7);
    EXPECT_EQ(property.GetValueText(), nullptr);

    // With only the terminator in the list even index 0 has no text.
    const char16_t* empty[] = {nullptr};
    CPropertyEnumeration none(u"E", 0, empty, 7);
    EXPECT_EQ(none.GetValueText(), nullptr);
}

TEST(PropertyStringVector, ElementsAreItsStringsAndCloneCopiesThemAll)
{
    // A null entry is accepted and stored as an empty string, so it keeps its place and the later
    // texts keep their indices.
    const char16_t* texts[] = {u"a", nullptr, u"c"};
    CPropertyStringVector property(u"S", texts, 3, 5);
    EXPECT_EQ(property.GetElementCount(), 3u);
    EXPECT_EQ(*static_cast<std::u16string*>(property.GetElement(1)), u"");
    EXPECT_EQ(property.GetElement(3), nullptr);
    auto clone = property.Clone(u"T");
    EXPECT_EQ(static_cast<CPropertyStringVector*>(clone.get())->Get(), property.Get());
    EXPECT_EQ(clone->GetFlags(), 5u);
}
