/*
 * Pins down, with GoogleTest, how ConvertValue turns typed values into UTF-16 text and back, and
 * how the text splitters cut lists into pieces. Most ConvertText tests go through two helpers:
 * Written converts a value to text and expects success, while Read converts text into a value and
 * hands back the result so that failures can be tested too. Read targets are usually filled with
 * marker values first, so an expected result shows which components were stored, cleared or left
 * alone. The SplitText tests check the piece rules directly, and several of these reappear in the
 * list reads. The tests share no changing state and can run in any order.
 */
#include "engine/core/Convert.h"
#include "engine/core/StringUtil.h"

#include "engine/core/Value.h"
#include "engine/core/ValueType.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Makes UTF-16 text printable in failure messages. Units from 0x80 up become '?', so texts that
// differ only there look the same after narrowing.
std::string Narrow(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The caller has to keep the type tag and T in step, since nothing here ties them together. The
// text starts as "untouched", so a conversion that reports success without storing anything still
// fails the caller's comparison.
template <class T>
std::u16string Written(uint32_t type, const T& value)
{
    std::u16string text = u"untouched";
    EXPECT_TRUE(ConvertValue(&text, ValueTypeString, &value, type));
    return text;
}

// Whatever the value holds on entry is part of the test: components the read does not reach can
// keep it, and the callers check for that.
template <class T>
bool Read(uint32_t type, T& value, const std::u16string& text)
{
    return ConvertValue(&value, type, &text, ValueTypeString);
}

// Comparing bytes needs no operator== on the vector structs. It also tells -0 from 0 and lets a
// NaN match an identical NaN, neither of which == would do.
template <class T>
bool SameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
bool SameElements(const std::vector<T>& a, const std::vector<T>& b)
{
    // The empty check comes before memcmp because data() of an empty vector may be null, which
    // memcmp must not be given even for zero bytes.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Copies the views into narrow strings, which gtest can print and which compare with plain
// literals. The text behind the views must still be alive at the call.
std::vector<std::string> Pieces(const std::vector<std::u16string_view>& pieces)
{
    std::vector<std::string> out;
    for (std::u16string_view piece : pieces)
        out.push_back(Narrow(piece));
    return out;
}

// The null entry ends the table: valid indices are 0 to 2, and index 3 lands on the terminator.
const char16_t* const g_Options[] = {u"Off", u"On", u"Auto", nullptr};
}

TEST(ConvertText, NumbersWriteWithTheCFormats)
{
    // The %g style keeps six significant digits and turns to an exponent once the decimal exponent
    // reaches 6 or falls below -4. So 1000000 becomes 1e+06, while 0.0001, with exponent -4, stays
    // plain.
    EXPECT_EQ(Written(ValueTypeF32, 1000000.0f), u"1e+06");
    EXPECT_EQ(Written(ValueTypeF32, -0.5f), u"-0.5");
    EXPECT_EQ(Written(ValueTypeF32X2, F32X2{1.5f, 0.0001f}), u"1.5,0.0001");
    EXPECT_EQ(Written(ValueTypeF32X3, F32X3{1, 2, 3}), u"1,2,3");
    EXPECT_EQ(Written(ValueTypeF32X4, F32X4{1, -2, 3e-7f, 4}), u"1,-2,3e-07,4");
    EXPECT_EQ(Written(ValueTypeS32, int32_t(-12)), u"-12");
    EXPECT_EQ(Written(ValueTypeS32X2, S32X2{-1, 2}), u"-1,2");
    // Ten digits and a sign are written in full.
    EXPECT_EQ(Written(ValueTypeS32X3, S32X3{-2147483647 - 1, 2147483647, 0}), u"-2147483648,2147483647,0");
    // The longest text for four signed components: four times 11 characters plus three commas, 47
    // in all. The minimum is spelled as a subtraction because 2147483648 does not fit an int
    // literal.
    EXPECT_EQ(Written(ValueTypeS32X4, S32X4{-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1}),
              u"-2147483648,-2147483648,-2147483648,-2147483648");
    EXPECT_EQ(Written(ValueTypeU32, uint32_t(4294967295u)), u"4294967295");
    EXPECT_EQ(Written(ValueTypeU32X2, U32X2{1, 2}), u"1,2");
    EXPECT_EQ(Written(ValueTypeU32X3, U32X3{1, 2, 3}), u"1,2,3");
    EXPECT_EQ(Written(ValueTypeU32X4, U32X4{1, 2, 3, 4294967295u}), u"1,2,3,4294967295");
    // Halves are exact in binary and all sixteen differ, so the expected text also proves that
    // elements are written in order from m[0] to m[15].
    F32X4X4 matrix{};
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = static_cast<float>(i) / 2;
    EXPECT_EQ(Written(ValueTypeF32X4X4, matrix), u"0,0.5,1,1.5,2,2.5,3,3.5,4,4.5,5,5.5,6,6.5,7,7.5");
}

TEST(ConvertText, NumbersReadWithTheCFormats)
{
    float f = 0;
    ASSERT_TRUE(Read(ValueTypeF32, f, u"0.1234567"));
    // Writing rounds to six significant digits, so 0.1234567 comes back as 0.123457. A float with
    // more digits than that does not survive a trip through text.
    EXPECT_EQ(Written(ValueTypeF32, f), u"0.123457");
    // Leading blanks are skipped and the number ends at the first character that cannot belong to
    // it, so "xyz" is ignored and -2.5e1 gives -25.
    ASSERT_TRUE(Read(ValueTypeF32, f, u"  -2.5e1xyz"));
    EXPECT_EQ(f, -25.0f);

    // "%i": a leading 0 is octal and 0x hexadecimal; written back in decimal.
    int32_t s = 0;
    ASSERT_TRUE(Read(ValueTypeS32, s, u"010"));
    EXPECT_EQ(s, 8);
    EXPECT_EQ(Written(ValueTypeS32, s), u"8");
    ASSERT_TRUE(Read(ValueTypeS32, s, u"0x1F"));
    EXPECT_EQ(s, 31);
    EXPECT_EQ(Written(ValueTypeS32, s), u"31");

    // "%u" takes a minus sign the C library's way.
    uint32_t u = 0;
    ASSERT_TRUE(Read(ValueTypeU32, u, u"-1"));
    EXPECT_EQ(u, 4294967295u);

    S32X4 s4{0, 0, 0, 0};
    ASSERT_TRUE(Read(ValueTypeS32X4, s4, u"1,-2,0x10,4"));
    EXPECT_TRUE(SameBytes(s4, S32X4{1, -2, 16, 4}));
    U32X3 u3{0, 0, 0};
    // A blank after a comma is harmless for numbers, because each numeric field skips leading
    // blanks. A blank before the comma is not, as the next test shows.
    ASSERT_TRUE(Read(ValueTypeU32X3, u3, u"7, 8, 9"));
    EXPECT_TRUE(SameBytes(u3, U32X3{7, 8, 9}));
}

TEST(ConvertText, FixedVectorsKeepWhatIsNotReadAndFailOnlyWithoutAFirstField)
{
    struct CCase
    {
        const char16_t* text;
        bool ok;
        F32X3 expected;
    };
    // Text that ends before the first field counts as success and stores nothing, while a first
    // field that is not a number is a failure. Once one field is stored the read succeeds wherever
    // it stops: in "1,x,3" it stops at x, so the 3 is never reached and two nines remain.
    const CCase cases[] = {
        {u"1,2", true, {1, 2, 9}},
        {u"4,5,6", true, {4, 5, 6}},
        {u"", true, {9, 9, 9}},
        {u"   ", true, {9, 9, 9}},
        {u"abc", false, {9, 9, 9}},
        // The comma must follow the number at once.
        {u"1 ,2,3", true, {1, 9, 9}},
        {u"1,x,3", true, {1, 9, 9}},
    };
    for (const CCase& c : cases)
    {
        F32X3 value{9, 9, 9};
        EXPECT_EQ(Read(ValueTypeF32X3, value, c.text), c.ok) << Narrow(c.text);
        EXPECT_TRUE(SameBytes(value, c.expected)) << Narrow(c.text);
    }

    U32X4 u{9, 9, 9, 9};
    EXPECT_TRUE(Read(ValueTypeU32X4, u, u"1,2"));
    EXPECT_TRUE(SameBytes(u, U32X4{1, 2, 9, 9}));
    S32X2 s{9, 9};
    // A lone minus sign has no digits, so the first field fails just as "abc" does.
    EXPECT_FALSE(Read(ValueTypeS32X2, s, u"-"));
    EXPECT_TRUE(SameBytes(s, S32X2{9, 9}));
}

TEST(ConvertText, MatrixNeedsAllSixteenFields)
{
    F32X4X4 matrix{};
    EXPECT_TRUE(Read(ValueTypeF32X4X4, matrix, u"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"));
    EXPECT_EQ(matrix.m[15], 16.0f);
    F32X4X4 partial{};
    // A failed matrix read still leaves the fields it got through, here m[0] to m[2]. Callers
    // cannot count on the target being unchanged after a failure.
    EXPECT_FALSE(Read(ValueTypeF32X4X4, partial, u"1,2,3"));
    EXPECT_EQ(partial.m[2], 3.0f);
    EXPECT_EQ(partial.m[3], 0.0f);
    F32X4X4 empty{};
    // Empty text fails here although the shorter vectors accept it, since anything less than
    // sixteen fields is refused.
    EXPECT_FALSE(Read(ValueTypeF32X4X4, empty, u""));
}

TEST(ConvertText, BoolIsFalseOnlyForFalseAndTheEmptyText)
{
    // The comparison is exact in case and length, so "False", "0" and "false " with its trailing
    // blank all read as true.
    const struct
    {
        const char16_t* text;
        uint8_t expected;
    } cases[] = {{u"true", 1}, {u"false", 0}, {u"", 0}, {u"0", 1}, {u"True", 1}, {u"False", 1}, {u"false ", 1}};
    for (const auto& c : cases)
    {
        // Starting from 7 proves that both 0 and 1 are really stored, for the empty text as well.
        uint8_t value = 7;
        EXPECT_TRUE(Read(ValueTypeBool, value, c.text));
        EXPECT_EQ(value, c.expected) << Narrow(c.text);
    }
    EXPECT_EQ(Written(ValueTypeBool, uint8_t(1)), u"true");
    // A single bool writes any nonzero byte as "true". Components of a bool vector behave
    // differently: there the byte 2 gives "false".
    EXPECT_EQ(Written(ValueTypeBool, uint8_t(2)), u"true");
    EXPECT_EQ(Written(ValueTypeBool, uint8_t(0)), u"false");
}

TEST(ConvertText, BoolComponentsReadOneLetterEach)
{
    struct CCase
    {
        const char16_t* text;
        bool ok;
        BoolX3 expected;
    };
    // Each component is decided by its first letter, t or f, and the rest up to the comma is
    // skipped. Text that ends early succeeds and keeps the remaining sevens, but a wrong letter
    // fails even after earlier components were stored. That differs from number vectors, where a
    // bad later field only stops the read.
    const CCase cases[] = {
        {u"true,false", true, {1, 0, 7}},
        {u"false,true,true", true, {0, 1, 1}},
        // The blank after the comma stands where the second component's letter is looked for.
        {u"true, false", false, {1, 7, 7}},
        {u"yes", false, {7, 7, 7}},
        {u"", true, {7, 7, 7}},
        // Only the first letter counts.
        {u"tXXX,fXXXX,t", true, {1, 0, 1}},
        {u"t", true, {1, 7, 7}},
    };
    for (const CCase& c : cases)
    {
        BoolX3 value{7, 7, 7};
        EXPECT_EQ(Read(ValueTypeBoolX3, value, c.text), c.ok) << Narrow(c.text);
        EXPECT_TRUE(SameBytes(value, c.expected)) << Narrow(c.text);
    }
    BoolX2 two{7, 7};
    // Components beyond the size of the target are ignored without failing the read.
    EXPECT_TRUE(Read(ValueTypeBoolX2, two, u"false,true,true"));
    EXPECT_TRUE(SameBytes(two, BoolX2{0, 1}));

    EXPECT_EQ(Written(ValueTypeBoolX2, BoolX2{1, 0}), u"true,false");
    // Components are written "true" for the byte 1 only.
    EXPECT_EQ(Written(ValueTypeBoolX3, BoolX3{1, 2, 1}), u"true,false,true");
}

TEST(ConvertText, EnumerationMatchesWholeOptionTexts)
{
    // The target must carry its option table before a read, because the text holds only the
    // option's name and the index is looked up in that table.
    EnumerationValue value{g_Options, 2};
    EXPECT_EQ(Written(ValueTypeEnumeration, value), u"Auto");
    EXPECT_TRUE(Read(ValueTypeEnumeration, value, u"On"));
    EXPECT_EQ(value.index, 1u);
    // Set to 2 again so that the 0 expected next can only come from the read. Text that matches no
    // option, be it by case ("on") or by length ("Aut"), still succeeds and selects index 0.
    value.index = 2;
    EXPECT_TRUE(Read(ValueTypeEnumeration, value, u"on"));
    EXPECT_EQ(value.index, 0u);
    value.index = 2;
    EXPECT_TRUE(Read(ValueTypeEnumeration, value, u"Aut"));
    EXPECT_EQ(value.index, 0u);

    // Index 3 is the null terminator and 400 lies far past it. Both must give empty text, so the
    // writer has to stop at the terminator and not index the table blindly.
    value.index = 3;
    EXPECT_EQ(Written(ValueTypeEnumeration, value), u"");
    value.index = 400;
    EXPECT_EQ(Written(ValueTypeEnumeration, value), u"");
    const EnumerationValue noOptions{nullptr, 0};
    EXPECT_EQ(Written(ValueTypeEnumeration, noOptions), u"");
}

TEST(ConvertText, StringIsCopied)
{
    const std::u16string text = u"a 'b' \"c\"";
    EXPECT_EQ(Written(ValueTypeString, text), text);
}

TEST(ConvertText, StringListsAreQuotedWithoutEscaping)
{
    // An empty element is written as a pair of quotes while an empty list is written as empty
    // text, which keeps the two apart when read back.
    EXPECT_EQ(Written(ValueTypeStringVector, StringVector{u"a", u"b c", u""}), u"'a','b c',''");
    EXPECT_EQ(Written(ValueTypeStringVector, StringVector{}), u"");
    // A text holding a single quote sends the whole list into double quotes, so that it reads back.
    EXPECT_EQ(Written(ValueTypeStringVector, StringVector{u"it's", u"abc"}), u"\"it's\",\"abc\"");
    // With a double quote anywhere single quotes stay: such a list cannot read back either way.
    EXPECT_EQ(Written(ValueTypeStringVector, StringVector{u"it's", u"say \"hi\""}), u"'it's','say \"hi\"'");

    const StringVector roundTrips[] = {
        {u"a", u"b c", u""},
        {u"it's", u"abc"},
        {u"/System/Time", u"x,y"},
    };
    for (const StringVector& list : roundTrips)
    {
        // The old element must vanish: a read replaces the list and does not append to it.
        StringVector back = {u"old"};
        EXPECT_TRUE(Read(ValueTypeStringVector, back, Written(ValueTypeStringVector, list)));
        EXPECT_EQ(back, list);
    }
}

TEST(ConvertText, StringListsReadAsOldFilesHoldThem)
{
    struct CCase
    {
        const char16_t* text;
        StringVector expected;
    };
    // In 'it's' the first two quotes enclose "it", and the last quote opens a piece that never
    // closes and is dropped. An unclosed piece is kept only when no closed one was found, as in
    // 'abc. Text without quotes becomes a single element, commas included.
    const CCase cases[] = {
        {u"", {}},
        // Quotes pair up from the left.
        {u"'it's'", {u"it"}},
        {u"\"it's\"", {u"it's"}},
        {u"a,b", {u"a,b"}},
        {u"'abc", {u"abc"}},
        {u"'a' , 'b'", {u"a", u"b"}},
        {u"'a','b','c", {u"a", u"b"}},
        // One double quote anywhere and the list splits at double quotes only.
        {u"'say \"hi\"'", {u"hi"}},
    };
    for (const CCase& c : cases)
    {
        StringVector value = {u"old", u"values"};
        EXPECT_TRUE(Read(ValueTypeStringVector, value, c.text));
        EXPECT_EQ(value, c.expected) << Narrow(c.text);
    }
}

TEST(ConvertText, ScalarListsWriteElementsJoinedByCommas)
{
    EXPECT_EQ(Written(ValueTypeF32Vector, F32Vector{1, 2.5f, -3}), u"1,2.5,-3");
    EXPECT_EQ(Written(ValueTypeF32Vector, F32Vector{1e6f}), u"1e+06");
    EXPECT_EQ(Written(ValueTypeU32Vector, U32Vector{0, 4294967295u}), u"0,4294967295");
    EXPECT_EQ(Written(ValueTypeS32Vector, S32Vector{-1, 2}), u"-1,2");
}

TEST(ConvertText, ScalarListsReadPieceByPiece)
{
    // One text is read into three list types, because they differ in accepted number forms, in
    // what a blank piece does and in what unread elements hold.
    struct CCase
    {
        const char16_t* text;
        bool ok;
        U32Vector u32;
        S32Vector s32; // read into 7, 8, 9, 10
        F32Vector f32;
    };
    // The list takes one element per piece, even when the read stops early. Unread elements are 0
    // in the U32 and F32 lists but keep their old values in the S32 list, so "1,,3" gives 1,0,3
    // and 1,8,3. For "0x10,010" the U32 list reads decimal and stops at the x, giving 0 and 10;
    // the S32 list honours the prefixes, giving 16 and 8; the F32 list knows hexadecimal but not
    // octal, giving 16 and 10.
    const CCase cases[] = {
        {u"1,2,3", true, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        // A blank piece is taken (storing nothing) except in an F32 list, where it stops the read.
        {u"1,,3", true, {1, 0, 3}, {1, 8, 3}, {1, 0, 0}},
        {u"1,2,", true, {1, 2, 0}, {1, 2, 9}, {1, 2, 0}},
        {u" 4 , 5", true, {4, 5}, {4, 5}, {4, 5}},
        {u"0x10,010", true, {0, 10}, {16, 8}, {16, 10}},
        {u"1,x,3", true, {1, 0, 0}, {1, 8, 9}, {1, 0, 0}},
        {u"x,1", false, {0, 0}, {7, 8}, {0, 0}},
        {u"", true, {}, {}, {}},
    };
    for (const CCase& c : cases)
    {
        // Four old elements are more than any of the texts has pieces, so every read also has to
        // shrink its list.
        U32Vector u32 = {7, 8, 9, 10};
        S32Vector s32 = {7, 8, 9, 10};
        F32Vector f32 = {7, 8, 9, 10};
        EXPECT_EQ(Read(ValueTypeU32Vector, u32, c.text), c.ok) << Narrow(c.text);
        EXPECT_EQ(Read(ValueTypeS32Vector, s32, c.text), c.ok) << Narrow(c.text);
        EXPECT_EQ(Read(ValueTypeF32Vector, f32, c.text), c.ok) << Narrow(c.text);
        EXPECT_EQ(u32, c.u32) << Narrow(c.text);
        EXPECT_EQ(s32, c.s32) << Narrow(c.text);
        EXPECT_EQ(f32, c.f32) << Narrow(c.text);
    }
    // A blank first piece: taken in the integer lists, a failure in the F32 list.
    F32Vector f32 = {7};
    EXPECT_FALSE(Read(ValueTypeF32Vector, f32, u" ,1"));
    // Even the failed read has resized the list to the two pieces and zeroed it; the old 7 is
    // gone.
    EXPECT_EQ(f32, (F32Vector{0, 0}));
    U32Vector u32 = {7};
    EXPECT_TRUE(Read(ValueTypeU32Vector, u32, u" ,1"));
    EXPECT_EQ(u32, (U32Vector{0, 1}));
}

// Plain decimal pieces take a quicker conversion than the rest; every piece must still read to the
// very bits the scanf conversion gives, or fail where it fails.
TEST(ConvertText, F32ListPiecesReadAsTheScanfConversionReadsThem)
{
    // The pieces sit at the edges of the format. 3.4028235e38 still rounds to the largest float
    // while 3.4028236e38 overflows, 16777217 lies halfway between two floats, and 1e-46 is too
    // small for even the least subnormal. Others have unfinished exponents, stray signs or
    // trailing characters, or need the full conversion, such as inf and hexadecimal.
    const char16_t* const pieces[] = {
        u"0", u"-0", u"1.", u".5", u"-.5", u"0.1", u"3.4028235e38", u"3.4028236e38", u"1e39", u"-1e39", u"1e-38",
        u"1.4e-45", u"1e-46", u"1e-50", u"16777217", u"0.30000001192092896", u"1E5", u"1e+5", u"1e", u"1e+",
        u"1e-", u"-", u".", u"+1", u"1+2", u"1-2", u"--1", u"e5", u"1.2.3", u"12abc", u"inf", u"-nan", u"0x1p3",
        u" 2", u"2 ", u"123456789012345678901234567890123456789012345678901234567890",
    };
    for (const char16_t* piece : pieces)
    {
        float scanned = -7.0f;
        // The reference result: ScanWide reports how many fields it stored, so 1 means the piece
        // is a number and the list read must succeed too.
        const int stored = ScanWide(piece, u"%g", &scanned);
        F32Vector list = {-7.0f};
        // The second piece shows that the conversion ends at the comma and that the read goes on
        // after a good first piece.
        const bool ok = Read(ValueTypeF32Vector, list, std::u16string(piece) + u",0.25");
        EXPECT_EQ(ok, stored == 1) << Narrow(piece);
        // Must abort the test and not just record a failure, because list[0] and list[1] are
        // accessed below. The size is 2 even when the first piece fails.
        ASSERT_EQ(list.size(), 2u) << Narrow(piece);
        if (stored == 1)
        {
            // Compared by bytes, since -0 would equal 0 and a NaN would never equal itself.
            EXPECT_TRUE(SameBytes(list[0], scanned)) << Narrow(piece) << ": " << list[0] << " vs " << scanned;
            EXPECT_EQ(list[1], 0.25f) << Narrow(piece);
        }
    }
}

TEST(ConvertText, BracketedListsWriteEachElementInParentheses)
{
    EXPECT_EQ(Written(ValueTypeF32X3Vector, F32X3Vector{{1, 2, 3}, {4, 5, 6}}), u"(1,2,3),(4,5,6)");
    EXPECT_EQ(Written(ValueTypeF32X2Vector, F32X2Vector{{0.5f, -1}}), u"(0.5,-1)");
    EXPECT_EQ(Written(ValueTypeF32X4Vector, F32X4Vector{{1, 2, 3, 4}, {0, 0, 0, 1e6f}}), u"(1,2,3,4),(0,0,0,1e+06)");
    EXPECT_EQ(Written(ValueTypeU32X2Vector, U32X2Vector{{1, 2}, {3, 4}}), u"(1,2),(3,4)");
    EXPECT_EQ(Written(ValueTypeU32X3Vector, U32X3Vector{{1, 2, 3}}), u"(1,2,3)");
    EXPECT_EQ(Written(ValueTypeU32X4Vector, U32X4Vector{{1, 2, 3, 4294967295u}}), u"(1,2,3,4294967295)");
    EXPECT_EQ(Written(ValueTypeU8X4Vector, U8X4Vector{{1, 2, 3, 255}, {0, 0, 0, 0}}), u"(1,2,3,255),(0,0,0,0)");
    F32X4X4 identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    // A matrix is one flat group of sixteen numbers, with no inner parentheses for its rows.
    EXPECT_EQ(Written(ValueTypeF32X4X4Vector, F32X4X4Vector{identity}), u"(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)");
}

TEST(ConvertText, BracketedListsReadGroupByGroup)
{
    struct CCase
    {
        const char16_t* text;
        bool ok;
        F32X3Vector expected;
    };
    // The number of closed groups fixes the list size before the numbers are judged. In
    // "(1,2),(3,4,5)" the list gets two elements, the first stores 1 and 2 and fails, and the
    // second stays zero. In "(1,2,3),(),(7,8,9)" the empty group stops the read, so the third
    // element exists but is zero.
    const CCase cases[] = {
        {u"(1,2,3),(4,5,6)", true, {{1, 2, 3}, {4, 5, 6}}},
        // Without parentheses the whole text is one group.
        {u"1,2,3", true, {{1, 2, 3}}},
        // Characters between groups are skipped.
        {u"(1,2,3)(4,5,6)", true, {{1, 2, 3}, {4, 5, 6}}},
        {u"(1,2,3) junk (4,5,6)", true, {{1, 2, 3}, {4, 5, 6}}},
        // An unclosed group is dropped.
        {u"(1,2,3),(4,5", true, {{1, 2, 3}}},
        // A short first group fails, the list keeps the group count.
        {u"(1,2),(3,4,5)", false, {{1, 2, 0}, {0, 0, 0}}},
        // A short later group stops the read but succeeds.
        {u"(1,2,3),(4,5)", true, {{1, 2, 3}, {4, 5, 0}}},
        {u"(1,2,3),(),(7,8,9)", true, {{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}},
        {u"", true, {}},
    };
    for (const CCase& c : cases)
    {
        // The nines must not show up in any expected list: elements are cleared before reading,
        // unlike the fixed vectors, which keep old components.
        F32X3Vector value = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
        EXPECT_EQ(Read(ValueTypeF32X3Vector, value, c.text), c.ok) << Narrow(c.text);
        EXPECT_TRUE(SameElements(value, c.expected)) << Narrow(c.text);
    }

    U8X4Vector colours;
    // Components are cut to eight bits and not clamped: 300 - 256 = 44.
    EXPECT_TRUE(Read(ValueTypeU8X4Vector, colours, u"(300,0,0,0),(1,2,3,4)"));
    EXPECT_TRUE(SameElements(colours, U8X4Vector{{44, 0, 0, 0}, {1, 2, 3, 4}}));
    U32X2Vector pairs;
    EXPECT_TRUE(Read(ValueTypeU32X2Vector, pairs, u"(1,2),(3,4)"));
    EXPECT_TRUE(SameElements(pairs, U32X2Vector{{1, 2}, {3, 4}}));
    U32X3Vector triples;
    // With a single short group the first element is incomplete, so the whole read fails.
    EXPECT_FALSE(Read(ValueTypeU32X3Vector, triples, u"(1,2)"));
    U32X4Vector quads;
    EXPECT_TRUE(Read(ValueTypeU32X4Vector, quads, u"(1,2,3,4)"));
    EXPECT_TRUE(SameElements(quads, U32X4Vector{{1, 2, 3, 4}}));
    F32X2Vector f2;
    EXPECT_TRUE(Read(ValueTypeF32X2Vector, f2, u"(1.5,2)"));
    EXPECT_TRUE(SameElements(f2, F32X2Vector{{1.5f, 2}}));
    F32X4Vector f4;
    EXPECT_FALSE(Read(ValueTypeF32X4Vector, f4, u"(1,2,3)"));

    F32X4X4Vector matrices;
    EXPECT_TRUE(Read(ValueTypeF32X4X4Vector, matrices, u"(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)"));
    ASSERT_EQ(matrices.size(), 1u);
    EXPECT_EQ(matrices[0].m[15], 16.0f);
    // Fifteen numbers are not an element.
    EXPECT_FALSE(Read(ValueTypeF32X4X4Vector, matrices, u"(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15)"));
}

TEST(ConvertText, EveryListWritesEmptyAndReadsTheEmptyTextAsEmpty)
{
    // The list is taken by value, so each call has its own filled copy. The check that it is not
    // empty beforehand keeps the final one from passing for nothing.
    auto check = [](uint32_t type, auto list) {
        using List = decltype(list);
        const List empty;
        EXPECT_EQ(Written(type, empty), u"") << type;
        EXPECT_FALSE(list.empty()) << type;
        EXPECT_TRUE(Read(type, list, u"")) << type;
        EXPECT_TRUE(list.empty()) << type;
    };
    check(ValueTypeStringVector, StringVector{u"a"});
    check(ValueTypeU32Vector, U32Vector{1});
    check(ValueTypeS32Vector, S32Vector{1});
    check(ValueTypeF32Vector, F32Vector{1});
    check(ValueTypeU32X2Vector, U32X2Vector{{1, 2}});
    check(ValueTypeU32X3Vector, U32X3Vector{{1, 2, 3}});
    check(ValueTypeU32X4Vector, U32X4Vector{{1, 2, 3, 4}});
    check(ValueTypeF32X2Vector, F32X2Vector{{1, 2}});
    check(ValueTypeF32X3Vector, F32X3Vector{{1, 2, 3}});
    check(ValueTypeF32X4Vector, F32X4Vector{{1, 2, 3, 4}});
    check(ValueTypeF32X4X4Vector, F32X4X4Vector{F32X4X4{}});
    check(ValueTypeU8X4Vector, U8X4Vector{{1, 2, 3, 4}});
}

TEST(ConvertText, ListsRoundTripThroughText)
{
    // These values need at most six significant digits, so the written text loses nothing and ==
    // holds after the trip. A value such as 0.1234567 would not come back equal.
    const F32Vector floats = {0.5f, -1.25f, 1e-5f, 3e6f};
    F32Vector floatsBack;
    ASSERT_TRUE(Read(ValueTypeF32Vector, floatsBack, Written(ValueTypeF32Vector, floats)));
    EXPECT_EQ(floatsBack, floats);
    const S32Vector ints = {-2147483647 - 1, 0, 2147483647};
    S32Vector intsBack;
    ASSERT_TRUE(Read(ValueTypeS32Vector, intsBack, Written(ValueTypeS32Vector, ints)));
    EXPECT_EQ(intsBack, ints);
    const F32X4Vector quads = {{1, 2, 3, 4}, {-0.5f, 0.25f, 8, 16}};
    F32X4Vector quadsBack;
    ASSERT_TRUE(Read(ValueTypeF32X4Vector, quadsBack, Written(ValueTypeF32X4Vector, quads)));
    EXPECT_TRUE(SameElements(quadsBack, quads));
}

TEST(ConvertText, NoTextFormForTypesWithoutOne)
{
    const std::u16string text = u"1";
    // The sevens must survive: a type without a text form is refused before anything is stored,
    // whereas a failed parse of a supported type may leave part of its result.
    uint8_t byte = 7;
    double number = 7;
    ByteVector bytes = {7};
    EXPECT_FALSE(Read(ValueTypeByte, byte, text));
    EXPECT_FALSE(Read(ValueTypeF64, number, text));
    EXPECT_FALSE(Read(ValueTypeByteVector, bytes, text));
    EXPECT_EQ(byte, 7);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(bytes, ByteVector{7});
    std::u16string out = u"kept";
    EXPECT_FALSE(ConvertValue(&out, ValueTypeString, &bytes, ValueTypeByteVector));
    EXPECT_FALSE(ConvertValue(&out, ValueTypeString, &number, ValueTypeF64));
    // A single U8X4 has no text form although a list of them does. The refusal must come from the
    // type alone, before the source is read, because the pointer leads to one byte only.
    EXPECT_FALSE(ConvertValue(&out, ValueTypeString, &byte, ValueTypeU8X4));
    EXPECT_EQ(out, u"kept");
}

TEST(SplitText, SplitToNamesKeepsEmptyPieces)
{
    std::vector<std::u16string_view> pieces;
    // Three separators give four pieces, the last one empty. The vector is reused by each call, so
    // the splitter must replace its contents.
    SplitToNames(pieces, u"a,,b,", u',');
    EXPECT_EQ(Pieces(pieces), (std::vector<std::string>{"a", "", "b", ""}));
    SplitToNames(pieces, u"", u',');
    EXPECT_EQ(Pieces(pieces), (std::vector<std::string>{""}));
    SplitToNames(pieces, u"abc", u',');
    EXPECT_EQ(Pieces(pieces), (std::vector<std::string>{"abc"}));
}

TEST(SplitText, SplitBracketedTakesClosedPiecesWithoutNesting)
{
    struct CCase
    {
        const char16_t* text;
        std::vector<std::string> expected;
    };
    // A piece runs from an opening mark to the next closing one, so "((a)b)" yields "(a" and the
    // rest is skipped. If nothing closes, the text after the opening mark is taken, or the whole
    // text when there is no such mark. In ")a(" the early closing mark is ignored and nothing
    // follows the opening one, which leaves one empty piece.
    const CCase cases[] = {
        {u"(a),(b)", {"a", "b"}},
        {u"((a)b)", {"(a"}},
        {u"x(a", {"a"}},
        {u"abc", {"abc"}},
        {u"", {""}},
        {u"()", {""}},
        {u"(a)(b", {"a"}},
        {u")a(", {""}},
    };
    std::vector<std::u16string_view> pieces;
    for (const CCase& c : cases)
    {
        SplitBracketed(pieces, c.text, u'(', u')');
        EXPECT_EQ(Pieces(pieces), c.expected) << Narrow(c.text);
    }
}

TEST(SplitText, SplitQuotedListPrefersDoubleQuotesWhenThereAreAny)
{
    std::vector<std::u16string_view> pieces;
    SplitQuotedList(pieces, u"'a','b'");
    EXPECT_EQ(Pieces(pieces), (std::vector<std::string>{"a", "b"}));
    // The double quotes decide the split, so the apostrophe is ordinary text and 'c', which has no
    // double quotes around it, is lost.
    SplitQuotedList(pieces, u"\"a'b\",'c'");
    EXPECT_EQ(Pieces(pieces), (std::vector<std::string>{"a'b"}));
    // Commas between pieces are not required; adjacent quoted pieces are still split, and '' is
    // not an escaped quote.
    SplitQuotedList(pieces, u"'a''b'");
    EXPECT_EQ(Pieces(pieces), (std::vector<std::string>{"a", "b"}));
}
