/*
 * Checks how FBX text and binary bytes become a tree of elements with typed properties, and how
 * the value readers turn those properties into numbers, arrays, rows and matrices. Text cases are
 * written inline and parsed directly; binary ones are built as a CFbxWriteElement tree, written
 * out and parsed back, so they need writer and parser to agree. The helpers hand out bare pointers
 * into a scene, which the caller has to keep alive while using them.
 */
#include "engine/model/FbxElement.h"

#include "engine/model/FbxReader.h"
#include "platform/Compress.h"
#include "tests/engine/model/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// The first property of the only top-level element of a parsed file.
const CFbxElementProperty* Only(const std::unique_ptr<CFbxScene>& scene)
{
    // Nothing is checked on the way, so the scene must have parsed and hold an element with a
    // property. With a temporary scene, as in Only(ParseText(...))->GetCount(), the pointer lasts
    // just to the end of that full expression.
    return scene->GetRootElement()->GetFirstChild()->GetFirstProperty();
}

// Wraps one property in an element "V" and sends it through writer and parser. The byte vector is
// gone on return, so the callers' later reads rely on the scene not needing it.
std::unique_ptr<CFbxScene> OneBinary(FbxWriteProperty property, uint32_t version = 7400, bool compress = false)
{
    CFbxWriteElement root;
    root.Add("V").Property(std::move(property));
    std::vector<uint8_t> file = WriteFbxBinary(root, version, compress);
    return ParseFbx(file.data(), file.size(), 0);
}

// Copies the values' memory as the property's payload: six doubles give 48 bytes. The letter is
// not checked against T, so the caller must pair them: 'd' with double, 'f' with float, 'i' with
// int32_t, 'l' with int64_t.
template <class T>
FbxWriteProperty ArrayProperty(char letter, const std::vector<T>& values)
{
    FbxWriteProperty property{letter, std::vector<uint8_t>(values.size() * sizeof(T)), {}};
    std::memcpy(property.bytes.data(), values.data(), property.bytes.size());
    return property;
}

// Joins the type letters in list order, so that one string comparison checks both the number of
// properties and their types. An element without properties gives an empty string.
std::string Types(const CFbxElement* element)
{
    std::string out;
    for (const CFbxElementProperty* p = element->GetFirstProperty(); p != nullptr; p = p->GetNext())
        out += p->GetType();
    return out;
}
}

TEST(FbxText, TokensBecomeTypedProperties)
{
    // A doubled comma adds no property, and a line ending in a comma goes on past a comment. Whole
    // numbers become 'L', those with a fraction or exponent 'D'. One fraction makes a whole array
    // 'd' instead of 'l', and the array's text runs up to the closing brace, line break included.
    const struct
    {
        const char* text;
        const char* types;
        const char* firstValue;
    } cases[] = {
        {"; a comment first\n\n\nKey: 1,,2\n", "L L", "1"},
        {"P: \"Lcl\", \"\", \"\", \"A\",0,0,-1.5e-3\n", "SSSSLLD", "Lcl"},
        {"Shading: T\n", "T", "T"},
        {"Name: \"unterminated", "S", "unterminated"},
        {"List: 1,\n ; a comment between\n 2\n", "LL", "1"},
        {"Vertices: *6 {\n a: 0,1.5,2,3,4,5\n}\n", "d", "0,1.5,2,3,4,5\n"},
        {"Counted: *9 {\r\n a: 1,2,3\r\n}\r\n", "l", "1,2,3\r\n"},
        {"Empty: \n", "", ""},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<CFbxScene> scene = ParseText(c.text);
        ASSERT_NE(scene, nullptr) << c.text << GetFbxError();
        const CFbxElement* element = scene->GetRootElement()->GetFirstChild();
        ASSERT_NE(element, nullptr) << c.text;
        // Comments, blank lines and the "a:" line of an array must not turn into elements of their
        // own.
        EXPECT_EQ(element->GetSibling(), nullptr) << c.text;
        EXPECT_EQ(Types(element), c.types) << c.text;
        if (element->GetFirstProperty() != nullptr)
        {
            EXPECT_EQ(element->GetFirstProperty()->GetValue().Text(), c.firstValue) << c.text;
            EXPECT_FALSE(element->GetFirstProperty()->GetValue().isBinary);
        }
    }
    // The count of a text array is the values present, not the number after '*'.
    EXPECT_EQ(Only(ParseText("V: *9 {\n a: 1,2,3\n}\n"))->GetCount(), 3u);
    EXPECT_EQ(Only(ParseText("V: *6 {\n a: 0,1.5,2,3,4,5\n}\n"))->GetCount(), 6u);
}

TEST(FbxText, BlocksNestAndMayStayOpen)
{
    // "Last" is never closed: the end of the text closes it, and "Open" must still be its child.
    // The note and the blank line inside "Outer" must not end that block, or "Second" would be
    // missing from it.
    std::unique_ptr<CFbxScene> scene =
        ParseText("Outer: 1 {\n\tInner: \"a\" {\n\t\tLeaf: 2\n\t}\n\t; note\n\n\tSecond: 3\n}\nLast: 4 {\n\tOpen: 5\n");
    ASSERT_NE(scene, nullptr) << GetFbxError();
    const CFbxElement* outer = FindChild(scene->GetRootElement(), "Outer");
    ASSERT_NE(outer, nullptr);
    EXPECT_NE(FindChild(FindChild(outer, "Inner"), "Leaf"), nullptr);
    EXPECT_NE(FindChild(outer, "Second"), nullptr);
    EXPECT_NE(FindChild(FindChild(scene->GetRootElement(), "Last"), "Open"), nullptr);
}

TEST(FbxText, ErrorsNameWhatWentWrong)
{
    // A number may start with a digit or a minus, but not with a plus or a point. A space before a
    // top-level name and a second element after a closing brace are refused. "Name:   " fails
    // because the text stops there, while "Empty: " with a line break is a valid element without
    // properties.
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"X: +1\n", "Unknown error"},
        {"X: .5\n", "Unknown error"},
        {"X: Q\n", "Unknown error"},
        {" X: 1\n", "Unexpected character"},
        {"A: 1 {\n} B: 2\n", "Unexpected character"},
        {"Name", "Unexpected end of file"},
        {"Name:", "Unexpected end of file"},
        {"Name:   ", "Unexpected end of file"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ParseText(c.text), nullptr) << c.text;
        // The message comes from a free function and not from the parse result, so it is read
        // straight after the parse it belongs to.
        EXPECT_STREQ(GetFbxError(), c.error) << c.text;
    }
}

TEST(FbxValues, ScalarReadsFollowTheStoredBytesOrTheText)
{
    // The bytes are little-endian: ToInt takes the low four and drops the 1 above them, without
    // clamping, while ToI64 takes all eight.
    std::unique_ptr<CFbxScene> wide = OneBinary({'L', {0x78, 0x56, 0x34, 0x12, 0x01, 0, 0, 0}, {}});
    EXPECT_EQ(Only(wide)->GetValue().ToInt(), 0x12345678);
    EXPECT_EQ(Only(wide)->GetValue().ToI64(), 0x112345678);

    // A float's four bytes are read as a double together with the four after them.
    CFbxWriteElement root;
    // The integer after the float gives the eight-byte read something to run into that is still
    // file data.
    root.Add("F").Float(1.5f).I32(7);
    std::vector<uint8_t> file = WriteFbxBinary(root, 7400, false);
    std::unique_ptr<CFbxScene> scene = ParseFbx(file.data(), file.size(), 0);
    const uint8_t* begin = Only(scene)->GetValue().begin;
    double expected;
    std::memcpy(&expected, begin, 8);
    const double read = Only(scene)->GetValue().ToDouble();
    // Compared as bytes, because the mixed bit pattern is no meaningful number and a NaN would
    // never equal itself.
    EXPECT_EQ(std::memcmp(&read, &expected, 8), 0);

    // Text values: the C library's rules, bounded by the value.
    std::unique_ptr<CFbxScene> text = ParseText("T: -12, 3.25e2, \"-1\", 99999999999, \"abc\"\n");
    const CFbxElementProperty* p = Only(text);
    EXPECT_EQ(p->GetValue().ToInt(), -12);
    EXPECT_DOUBLE_EQ(p->GetNext()->GetValue().ToDouble(), 325.0);
    // As with strtoull, "-1" wraps to all ones; "abc" below has no digits and reads as 0.
    EXPECT_EQ(p->GetNext()->GetNext()->GetValue().ToU64(), ~uint64_t(0));
    EXPECT_EQ(p->GetNext()->GetNext()->GetNext()->GetValue().ToI64(), 99999999999);
    EXPECT_EQ(p->GetNext()->GetNext()->GetNext()->GetNext()->GetValue().ToDouble(), 0.0);
}

TEST(FbxValues, ScalarReadsNeverPassTheData)
{
    // An 'I' property whose eight-byte read would leave the file: the record ends the data there.
    const uint8_t file[] = {'I', 1, 2, 3, 4};
    // Four bytes remain before the data's end, so the eight-byte reads answer 0 while the
    // four-byte ToInt still works.
    FbxValueView view{file + 1, file + 5, true, file + 5};
    EXPECT_EQ(view.ToDouble(), 0.0);
    EXPECT_EQ(view.ToI64(), 0);
    EXPECT_EQ(view.ToInt(), 0x04030201);
}

TEST(FbxValues, ArrayReadsFollowTheirTypeRules)
{
    const std::vector<double> six = {1, 2, 3, 4, 5, 6};
    const std::vector<float> floats = {1.5f, 2, 3, 4, 5, 6};
    const std::vector<int32_t> ints = {7, 8, 9};
    for (bool compress : {false, true})
    {
        SCOPED_TRACE(compress);
        std::unique_ptr<CFbxScene> d = OneBinary(ArrayProperty('d', six), 7500, compress);
        // Elements are regrouped by size: 48 bytes make two vectors of three doubles.
        std::vector<FbxVec3> vectors;
        ASSERT_TRUE(ReadArray(Only(d), vectors));
        ASSERT_EQ(vectors.size(), 2u);
        EXPECT_EQ(vectors[1].z, 6.0);
        std::vector<int32_t> asInts;
        EXPECT_FALSE(ReadArray(Only(d), asInts));

        std::unique_ptr<CFbxScene> i = OneBinary(ArrayProperty('i', ints), 7500, compress);
        ASSERT_TRUE(ReadArray(Only(i), asInts));
        EXPECT_EQ(asInts, ints);

        std::unique_ptr<CFbxScene> f = OneBinary(ArrayProperty('f', floats), 7500, compress);
        ASSERT_TRUE(ReadVectorArray(Only(f), vectors));
        ASSERT_EQ(vectors.size(), 2u);
        // The vector still held the doubles from above, where x was 1, so 1.5 shows that it was
        // refilled, with each float converted to a double.
        EXPECT_EQ(vectors[0].x, 1.5);
        EXPECT_EQ(vectors[1].z, 6.0);
        // ReadArray copies a 4-byte array into doubles byte for byte.
        std::vector<double> raw;
        ASSERT_TRUE(ReadArray(Only(f), raw));
        // Six floats are 24 bytes, hence three doubles made of two floats each.
        ASSERT_EQ(raw.size(), 3u);
        EXPECT_EQ(std::memcmp(raw.data(), floats.data(), 24), 0);
    }

    std::unique_ptr<CFbxScene> text = ParseText("V: *3 {\n a: 1,2,3\n}\n");
    int32_t buffer[4] = {};
    // The size asked for may be smaller than the array but not larger: 16 bytes fail on three
    // integers, 12 take them all and 8 take the first two.
    EXPECT_FALSE(ReadArrayRaw(Only(text), buffer, sizeof(int32_t) * 4));
    EXPECT_TRUE(ReadArrayRaw(Only(text), buffer, sizeof(int32_t) * 3));
    int32_t two[2] = {};
    EXPECT_TRUE(ReadArrayRaw(Only(text), two, sizeof(two)));
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);
    std::vector<FbxVec2> pairs;
    ASSERT_TRUE(ReadArray(Only(text), pairs));
    EXPECT_EQ(pairs.size(), 1u);  // the trailing partial pair is dropped
}

TEST(FbxValues, Properties70RowsMatchWholeNames)
{
    CFbxWriteElement root;
    CFbxWriteElement& model = root.Add("Model");
    // This longer name comes first, so a lookup that matched by prefix would return 9 instead of
    // 3.
    model.Row("Lcl RotationX", "Vector", {9, 9, 9});
    model.Row("Lcl Rotation", "Lcl Rotation", {1, 2, 3});
    model.Properties70().Add("P").String("Short").String("").String("").String("A").Double(1).Double(2);
    model.IntRow("Order", 4);
    for (EFbxForm form : {EFbxForm::Binary7400, EFbxForm::Text})
    {
        std::unique_ptr<CFbxScene> scene = ParseWritten(root, form);
        ASSERT_NE(scene, nullptr);
        const CFbxElement* element = scene->GetRootElement()->GetFirstChild();
        const CFbxElement* row = FindProperties70Row(element, "Lcl Rotation");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->GetProperty(1)->GetValue().Text(), "Lcl Rotation");
        EXPECT_EQ(ReadVec3Row(element, "Lcl Rotation", {}).z, 3.0);
        // A row with two values instead of three gives the caller's default as a whole, not a mix
        // of both.
        EXPECT_EQ(ReadVec3Row(element, "Short", {7, 7, 7}).x, 7.0);
        EXPECT_EQ(ReadIntRow(element, "Order", 0), 4);
        EXPECT_EQ(ReadIntRow(element, "Missing", -3), -3);
    }
}

TEST(FbxValues, MatricesConvertEveryElementType)
{
    std::vector<double> doubles(16);
    std::vector<float> floats(16);
    std::vector<int32_t> ints(16);
    std::vector<int64_t> longs(16);
    for (int k = 0; k < 16; ++k)
    {
        // The added half tells a true double read from one that went through integers: the last
        // element is 15.5, not 15.
        doubles[k] = k + 0.5;
        floats[k] = static_cast<float>(k);
        ints[k] = k;
        longs[k] = k;
    }
    const FbxWriteProperty properties[] = {ArrayProperty('d', doubles), ArrayProperty('f', floats),
                                           ArrayProperty('i', ints), ArrayProperty('l', longs)};
    for (const FbxWriteProperty& property : properties)
        for (bool compress : {false, true})
        {
            std::unique_ptr<CFbxScene> scene = OneBinary(property, 7500, compress);
            FbxMatrix matrix;
            ASSERT_TRUE(ReadFbxMatrix(Only(scene), matrix)) << property.type;
            EXPECT_EQ(matrix.m[15], property.type == 'd' ? 15.5 : 15.0) << property.type;
        }
    std::unique_ptr<CFbxScene> text = ParseText("M: *12 {\n a: 1,2,3,4,5,6,7,8,9,10,11,12\n}\n");
    FbxMatrix matrix;
    ASSERT_TRUE(ReadFbxMatrix(Only(text), matrix));
    EXPECT_EQ(matrix.m[11], 12.0);
    // Elements that the array does not supply are zero, not those of an identity matrix.
    EXPECT_EQ(matrix.m[12], 0.0);
    EXPECT_EQ(matrix.m[15], 0.0);
    // More than 16 doubles do not fit.
    std::unique_ptr<CFbxScene> big = OneBinary(ArrayProperty('d', std::vector<double>(17, 1.0)));
    EXPECT_FALSE(ReadFbxMatrix(Only(big), matrix));
}
