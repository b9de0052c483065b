/*
 * Checks the two tables that convert and compare values by type number: which cells are filled,
 * and what the filled ones do to their values. Fixed-size values are turned into raw bytes by
 * Bytes, listed as cases and run through ConvertValue or AreValuesEqual in aligned buffers, so one
 * loop serves many types. Texts and lists are passed as live objects instead, because their bytes
 * would not hold their elements. The tables are shared by the whole process, so a test that sets a
 * cell has to put the former state back before it ends, or the tests that inspect or use the
 * tables would see the change.
 */
#include "engine/core/Convert.h"

#include "engine/core/Value.h"
#include "engine/core/ValueType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
using CellSet = std::set<std::pair<uint32_t, uint32_t>>;

// Types whose values belong to classes built elsewhere (nodes, links, events): their cells are
// registered by those classes, so these tests do not say whether they are filled.
bool IsRegisteredElsewhere(uint32_t type)
{
    // The callers ask this for both sides of a cell, so a cell is left out as soon as its target
    // or its source is one of these six types.
    return type == ValueTypeNode || type == ValueTypeProperty || type == ValueTypeReference ||
           type == ValueTypeEvent || type == ValueTypeReferenceVector || type == ValueTypeNodeSet;
}

// Pairs one target with each listed source, target first, in the argument order of
// GetConversionCell. The set drops duplicates, so a source listed twice in a row adds one cell,
// not two.
CellSet Row(uint32_t target, std::initializer_list<uint32_t> sources)
{
    CellSet cells;
    for (uint32_t source : sources)
        cells.insert({target, source});
    return cells;
}

// Spells the expected table out by hand, one row for each target, without asking the engine, so a
// cell added or dropped there shows up as a difference. Rows need not mirror each other or contain
// their own type: S32X4 can be made from text alone, and has no cell that copies it from another
// S32X4. A new built-in cell needs an entry here and a new total in the test that counts them.
CellSet ExpectedConversionCells()
{
    const std::vector<CellSet> rows = {
        Row(ValueTypeEnumeration,
            {ValueTypeEnumeration, ValueTypeBool, ValueTypeF32, ValueTypeStringVector, ValueTypeString}),
        Row(ValueTypeString,
            {ValueTypeEnumeration, ValueTypeString, ValueTypeBool, ValueTypeBoolX2, ValueTypeBoolX3, ValueTypeS32,
             ValueTypeS32X2, ValueTypeS32X3, ValueTypeS32X4, ValueTypeU32, ValueTypeU32X2, ValueTypeU32X3,
             ValueTypeU32X4, ValueTypeF32, ValueTypeF32X2, ValueTypeF32X3, ValueTypeF32X4, ValueTypeF32X4X4,
             ValueTypeStringVector, ValueTypeU32Vector, ValueTypeU32X2Vector, ValueTypeU32X3Vector,
             ValueTypeU32X4Vector, ValueTypeS32Vector, ValueTypeF32Vector, ValueTypeF32X2Vector,
             ValueTypeF32X3Vector, ValueTypeF32X4Vector, ValueTypeF32X4X4Vector, ValueTypeU8X4Vector}),
        Row(ValueTypeBool, {ValueTypeBool, ValueTypeEnumeration, ValueTypeS32, ValueTypeU32, ValueTypeF32,
                            ValueTypeStringVector, ValueTypeString}),
        Row(ValueTypeBoolX2, {ValueTypeBoolX2, ValueTypeString}),
        Row(ValueTypeBoolX3, {ValueTypeBoolX3, ValueTypeString}),
        Row(ValueTypeS32, {ValueTypeS32, ValueTypeBool, ValueTypeF32, ValueTypeStringVector, ValueTypeString}),
        Row(ValueTypeS32X2, {ValueTypeS32X2, ValueTypeString}),
        Row(ValueTypeS32X3, {ValueTypeS32, ValueTypeS32X2, ValueTypeS32X3, ValueTypeString, ValueTypeF32X3}),
        Row(ValueTypeS32X4, {ValueTypeString}),
        Row(ValueTypeU32, {ValueTypeU32, ValueTypeBool, ValueTypeS32, ValueTypeS32X2, ValueTypeF32, ValueTypeString}),
        Row(ValueTypeU32X2, {ValueTypeU32X2, ValueTypeString, ValueTypeS32X2, ValueTypeF32X2, ValueTypeF32X3}),
        Row(ValueTypeU32X3, {ValueTypeU32X2, ValueTypeF32X3, ValueTypeU32X3, ValueTypeString}),
        Row(ValueTypeU32X4, {ValueTypeU32X2, ValueTypeU32X3, ValueTypeU32X4, ValueTypeString}),
        Row(ValueTypeF32, {ValueTypeF32, ValueTypeBool, ValueTypeS32, ValueTypeU32, ValueTypeS32X2, ValueTypeU32X2,
                           ValueTypeEnumeration, ValueTypeString}),
        Row(ValueTypeF32X2, {ValueTypeS32, ValueTypeU32, ValueTypeF32, ValueTypeS32X2, ValueTypeU32X2, ValueTypeF32X3,
                             ValueTypeF32X2, ValueTypeString}),
        Row(ValueTypeF32X3, {ValueTypeS32, ValueTypeU32, ValueTypeF32, ValueTypeU32X2, ValueTypeF32X2, ValueTypeF32X4,
                             ValueTypeF32X3, ValueTypeString}),
        Row(ValueTypeF32X4, {ValueTypeF32, ValueTypeF32X2, ValueTypeF32X3, ValueTypeF32X4, ValueTypeString}),
        Row(ValueTypeF32X4X4, {ValueTypeF32X4X4, ValueTypeString}),
        Row(ValueTypeStream, {ValueTypeU32Vector, ValueTypeS32Vector, ValueTypeF32Vector, ValueTypeF32X2Vector,
                              ValueTypeF32X3Vector, ValueTypeF32X4Vector}),
        Row(ValueTypeStringVector, {ValueTypeStringVector, ValueTypeString}),
        Row(ValueTypeU32Vector, {ValueTypeU32Vector, ValueTypeF32Vector, ValueTypeByteVector, ValueTypeString}),
        Row(ValueTypeU32X2Vector, {ValueTypeString}),
        Row(ValueTypeU32X3Vector, {ValueTypeString}),
        Row(ValueTypeU32X4Vector, {ValueTypeString}),
        Row(ValueTypeS32Vector, {ValueTypeS32Vector, ValueTypeF32Vector, ValueTypeByteVector, ValueTypeString}),
        Row(ValueTypeF32Vector, {ValueTypeU32Vector, ValueTypeF32Vector, ValueTypeByteVector, ValueTypeString}),
        Row(ValueTypeF32X2Vector, {ValueTypeF32X2Vector, ValueTypeByteVector, ValueTypeString}),
        Row(ValueTypeF32X3Vector, {ValueTypeF32X3Vector, ValueTypeByteVector, ValueTypeString}),
        Row(ValueTypeF32X4Vector, {ValueTypeF32X4Vector, ValueTypeByteVector, ValueTypeString}),
        Row(ValueTypeF32X4X4Vector, {ValueTypeF32X4X4Vector, ValueTypeString}),
        Row(ValueTypeByteVector, {ValueTypeU32Vector, ValueTypeS32Vector, ValueTypeF32Vector, ValueTypeF32X2Vector,
                                  ValueTypeF32X3Vector, ValueTypeF32X4Vector, ValueTypeU8X4Vector,
                                  ValueTypeByteVector}),
        Row(ValueTypeU8X4Vector, {ValueTypeU8X4Vector, ValueTypeByteVector, ValueTypeString}),
    };
    // Each row has a target of its own, so no two rows share a cell and the merged size is the sum
    // of the row sizes.
    CellSet cells;
    for (const CellSet& row : rows)
        cells.insert(row.begin(), row.end());
    return cells;
}

// Equality exists just on the diagonal: the two types must be the same, and S32 against F32 has no
// cell. The list is shorter than that of the copy cells; S32X3, F32X4X4 and ByteVector, for
// example, can be copied but have no entry here.
CellSet ExpectedEqualityCells()
{
    CellSet cells;
    for (uint32_t type : {ValueTypeEnumeration, ValueTypeString, ValueTypeBool, ValueTypeBoolX2, ValueTypeBoolX3,
                          ValueTypeS32, ValueTypeS32X2, ValueTypeU32, ValueTypeU32X2, ValueTypeU32X3, ValueTypeU32X4,
                          ValueTypeF32, ValueTypeF32X2, ValueTypeF32X3, ValueTypeF32X4, ValueTypeStringVector,
                          ValueTypeU32Vector, ValueTypeS32Vector, ValueTypeF32Vector, ValueTypeF32X2Vector,
                          ValueTypeF32X3Vector, ValueTypeF32X4Vector})
        cells.insert({type, type});
    return cells;
}

// Builds a label such as [first][second] for failure messages. Names come as zero-terminated
// 16-bit text and each unit is cut down to a char, which keeps the text intact as long as the
// names are plain ASCII.
std::string CellName(uint32_t first, uint32_t second)
{
    std::string name = "[";
    for (const char16_t* p = GetValueTypeName(first); *p != 0; ++p)
        name += static_cast<char>(*p);
    name += "][";
    for (const char16_t* p = GetValueTypeName(second); *p != 0; ++p)
        name += static_cast<char>(*p);
    return name + "]";
}

// Takes the memory image of a value, which is what the cells see behind their void pointers. It
// suits plain types without padding or owned memory; a string or vector copied this way would give
// its internal pointers and not its elements.
template <class T>
std::vector<uint8_t> Bytes(const T& value)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// The padding after the index is not part of the value: written as zeros and never compared
// (the cells write the index only).
std::vector<uint8_t> Bytes(const EnumerationValue& value)
{
    // Being no template, this overload is preferred for an EnumerationValue. RunFixedCases
    // compares the full size of the target, so the padding has to hold the same zeros in the
    // before and after images; a plain memcpy of the struct could bring in arbitrary bytes there.
    std::vector<uint8_t> bytes(sizeof(EnumerationValue), 0);
    std::memcpy(bytes.data() + offsetof(EnumerationValue, options), &value.options, sizeof(value.options));
    std::memcpy(bytes.data() + offsetof(EnumerationValue, index), &value.index, sizeof(value.index));
    return bytes;
}

// The list ends with a null pointer, so the valid indices are 0 to 2. The second list has a single
// entry, which makes index 2 lie outside it.
const char16_t* const g_Options[] = {u"Off", u"On", u"Auto", nullptr};
const char16_t* const g_OtherOptions[] = {u"A", nullptr};

// Stores the pointer to the options and the index as given. The index is not checked against the
// list, and the cases rely on that for values such as 0xFFFFFFFF.
EnumerationValue Enum(uint32_t index, const char16_t* const* options = g_Options)
{
    return {options, index};
}

// One cell on fixed-size values: target bytes before, source bytes, target bytes after.
struct CFixedCase
{
    uint32_t target;
    uint32_t source;
    // The image covers the whole target and not just the part the cell writes, so components that
    // must survive are checked too: F32X2 {1, 2} set from S32 -7 has to end as {-7, 2}.
    std::vector<uint8_t> before;
    std::vector<uint8_t> from;
    std::vector<uint8_t> after;
};

// Runs each case on fresh copies: lay down the old target, lay down the source, convert, then
// compare the target byte by byte. Comparing bytes also tells 0 from -0. A conversion that fails
// is recorded and the loop goes on, whereas a case with badly sized images ends the whole run,
// since the ASSERT macros return from this function.
void RunFixedCases(const std::vector<CFixedCase>& cases)
{
    for (const CFixedCase& c : cases)
    {
        SCOPED_TRACE(CellName(c.target, c.source));
        // Aligned so that a cell may treat the bytes as the real type. There is room for 16
        // floats, the content of the 4x4 matrix, which is the largest value in the cases.
        alignas(16) uint8_t target[64];
        alignas(16) uint8_t source[64];
        ASSERT_LE(c.before.size(), sizeof(target));
        // A cell does not change the size of a fixed value, so both images must have the same
        // length.
        ASSERT_EQ(c.before.size(), c.after.size());
        std::memcpy(target, c.before.data(), c.before.size());
        std::memcpy(source, c.from.data(), c.from.size());
        EXPECT_TRUE(ConvertValue(target, c.target, source, c.source));
        // Compares just the bytes of the value. The rest of the buffer was not set and says
        // nothing.
        EXPECT_EQ(std::vector<uint8_t>(target, target + c.after.size()), c.after);
    }
}

const float NaN = std::numeric_limits<float>::quiet_NaN();
}

// Walks the full square of type numbers and compares presence on both sides, so a missing cell and
// a surplus one both fail, each with its name in the message.
TEST(ConvertTable, FilledConversionCellsAreExactlyThoseOfTheDesign)
{
    const CellSet expected = ExpectedConversionCells();
    // Guards the hand-written list itself: an entry lost, or one typed twice in place of another,
    // changes the total even before the engine is asked.
    EXPECT_EQ(expected.size(), 154u);
    for (uint32_t target = 0; target < ValueTypeCount; ++target)
    {
        for (uint32_t source = 0; source < ValueTypeCount; ++source)
        {
            if (IsRegisteredElsewhere(target) || IsRegisteredElsewhere(source))
                continue;
            EXPECT_EQ(GetConversionCell(target, source) != nullptr, expected.count({target, source}) == 1)
                << CellName(target, source);
        }
    }
}

// The same walk for the equality table. Since the expected cells all lie on the diagonal, it also
// proves that no pair of two different types, apart from the skipped ones, has an equality cell.
TEST(ConvertTable, FilledEqualityCellsAreExactlyThoseOfTheDesign)
{
    const CellSet expected = ExpectedEqualityCells();
    for (uint32_t first = 0; first < ValueTypeCount; ++first)
    {
        for (uint32_t second = 0; second < ValueTypeCount; ++second)
        {
            if (IsRegisteredElsewhere(first) || IsRegisteredElsewhere(second))
                continue;
            EXPECT_EQ(GetEqualityCell(first, second) != nullptr, expected.count({first, second}) == 1)
                << CellName(first, second);
        }
    }
}

// Tries each pair that has no conversion cell and demands a clean refusal: false from the call and
// no byte of the target altered.
TEST(ConvertTable, EmptyCellsFailWithoutTouchingTheTarget)
{
    const CellSet expected = ExpectedConversionCells();
    alignas(16) uint8_t target[128];
    alignas(16) const uint8_t source[128] = {};
    for (uint32_t t = 0; t < ValueTypeCount; ++t)
    {
        for (uint32_t s = 0; s < ValueTypeCount; ++s)
        {
            // Filled cells have to be skipped here, because a cell for a text or list would take
            // these raw bytes for a live object.
            if (IsRegisteredElsewhere(t) || IsRegisteredElsewhere(s) || expected.count({t, s}) == 1)
                continue;
            // The pattern is laid down anew for each pair, so a change is blamed on the pair that
            // made it. It differs from the zero bytes of the source, which makes an unwanted copy
            // visible.
            std::memset(target, 0xAB, sizeof(target));
            EXPECT_FALSE(ConvertValue(target, t, source, s)) << CellName(t, s);
            // Both sides are the same zero bytes, so a difference in content cannot be the reason
            // for false. The pairs visited here have no equality cell either, because every type
            // in ExpectedEqualityCells also has a cell that copies it to itself.
            EXPECT_FALSE(AreValuesEqual(source, t, source, s)) << CellName(t, s);
            for (uint8_t byte : target)
                ASSERT_EQ(byte, 0xAB) << CellName(t, s);
        }
    }
}

// Covers the checks made before a cell is used. F32 to F32 is a filled cell, so with a null target
// or source the refusal must come from the null check. The target keeps 1 through all of the
// calls.
TEST(ConvertTable, MissingValuesAndUnknownTypesFail)
{
    float target = 1.0f;
    const float source = 2.0f;
    EXPECT_FALSE(ConvertValue(nullptr, ValueTypeF32, &source, ValueTypeF32));
    EXPECT_FALSE(ConvertValue(&target, ValueTypeF32, nullptr, ValueTypeF32));
    EXPECT_FALSE(ConvertValue(&target, 42, &source, ValueTypeF32));
    // The largest 32-bit number would point far beyond any table if it were used as an index
    // unchecked.
    EXPECT_FALSE(ConvertValue(&target, ValueTypeF32, &source, 0xFFFFFFFFu));
    EXPECT_EQ(target, 1.0f);
    EXPECT_FALSE(AreValuesEqual(&source, ValueTypeF32, nullptr, ValueTypeF32));
    // Both sides are the same object, so it is the unknown type that makes the answer false.
    EXPECT_FALSE(AreValuesEqual(&source, 42, &source, 42));
    EXPECT_EQ(GetConversionCell(42, 0), nullptr);
}

TEST(ConvertTable, RegisteredCellIsUsedAndCanBeEmptiedAgain)
{
    // A cell a later class would fill: F64 from F32 (its row has no cell of its own).
    ASSERT_EQ(GetConversionCell(ValueTypeF64, ValueTypeF32), nullptr);
    // The lambdas capture nothing and so turn into plain function pointers, the form in which
    // cells are stored. The check above matters for the end of the test: the cell was empty
    // before, so setting it to null later restores it and does not wipe out a real conversion.
    SetConversionCell(ValueTypeF64, ValueTypeF32, [](void* target, const void* source) {
        *static_cast<double*>(target) = *static_cast<const float*>(source);
        return true;
    });
    SetEqualityCell(ValueTypeF64, ValueTypeF64, [](const void* a, const void* b) {
        return *static_cast<const double*>(a) == *static_cast<const double*>(b);
    });
    double target = 0;
    const float source = 1.5f;
    EXPECT_TRUE(ConvertValue(&target, ValueTypeF64, &source, ValueTypeF32));
    // 1.5 has an exact form in both float and double, so the comparison needs no tolerance.
    EXPECT_EQ(target, 1.5);
    EXPECT_TRUE(AreValuesEqual(&target, ValueTypeF64, &target, ValueTypeF64));

    // Null empties a cell. Without this step the F64 cells would stay filled for the rest of the
    // process, and the tests that compare the tables with the expected sets would fail if they ran
    // afterwards.
    SetConversionCell(ValueTypeF64, ValueTypeF32, nullptr);
    SetEqualityCell(ValueTypeF64, ValueTypeF64, nullptr);
    EXPECT_FALSE(ConvertValue(&target, ValueTypeF64, &source, ValueTypeF32));
    EXPECT_FALSE(AreValuesEqual(&target, ValueTypeF64, &target, ValueTypeF64));
}

// Holds ConvertValueFast to the same table as ConvertValue. The steps go through the states of one
// cell: built in, 2.5 is copied; replaced, 2.5 becomes 1.25; emptied, the call fails; restored,
// 2.5 is copied again.
TEST(ConvertTable, TheInPlaceF32CopyGivesWayToAReplacedCell)
{
    float target = 0.0f;
    const float source = 2.5f;
    EXPECT_TRUE(ConvertValueFast(&target, ValueTypeF32, &source, ValueTypeF32));
    EXPECT_EQ(target, 2.5f);
    EXPECT_FALSE(ConvertValueFast(nullptr, ValueTypeF32, &source, ValueTypeF32));

    // A class that fills the cell anew (here: halving) is heard by the quick road too.
    const ConversionRoutine plain = GetConversionCell(ValueTypeF32, ValueTypeF32);
    // The built-in routine was fetched first, because once the cell is overwritten the table no
    // longer holds it.
    SetConversionCell(ValueTypeF32, ValueTypeF32, [](void* to, const void* from) {
        *static_cast<float*>(to) = *static_cast<const float*>(from) / 2.0f;
        return true;
    });
    EXPECT_TRUE(ConvertValueFast(&target, ValueTypeF32, &source, ValueTypeF32));
    EXPECT_EQ(target, 1.25f);
    SetConversionCell(ValueTypeF32, ValueTypeF32, nullptr);
    // An emptied cell must make the quick call fail too, not fall back to a plain copy. The target
    // still holds 1.25 from the call before, which shows that nothing was written.
    EXPECT_FALSE(ConvertValueFast(&target, ValueTypeF32, &source, ValueTypeF32));
    EXPECT_EQ(target, 1.25f);
    // Puts the built-in routine back. Other tests, such as the fixed cases for floats, convert F32
    // to F32 through this very cell.
    SetConversionCell(ValueTypeF32, ValueTypeF32, plain);
    EXPECT_TRUE(ConvertValueFast(&target, ValueTypeF32, &source, ValueTypeF32));
    EXPECT_EQ(target, 2.5f);
}

// Floats become an index by adding a half and cutting off the fraction: 1.9999 gives 2.4999 and so
// 2, while 1.2 gives 1.7 and so 1. Too large a value stops at 0xFFFFFFFF, and the option count
// sets no limit. For a Bool, an integer counts as true when it is not 0, so -3 is true, but a
// float must be positive and above a tiny limit: 1e-7 is true, 1e-8, -5 and NaN are false. U32 256
// has a zero low byte, so cutting it to one byte would wrongly give false.
TEST(ConvertNumbers, EnumerationAndBoolCells)
{
    RunFixedCases({
        // The index is copied; the target keeps its own options, whatever index 2 means there.
        {ValueTypeEnumeration, ValueTypeEnumeration, Bytes(Enum(0, g_OtherOptions)), Bytes(Enum(2)),
         Bytes(Enum(2, g_OtherOptions))},
        {ValueTypeEnumeration, ValueTypeBool, Bytes(Enum(2)), Bytes(uint8_t(1)), Bytes(Enum(1))},
        {ValueTypeEnumeration, ValueTypeBool, Bytes(Enum(2)), Bytes(uint8_t(0)), Bytes(Enum(0))},
        // Rounded like every conversion into an integer, negative clamped to 0.
        {ValueTypeEnumeration, ValueTypeF32, Bytes(Enum(0)), Bytes(1.9999f), Bytes(Enum(2))},
        {ValueTypeEnumeration, ValueTypeF32, Bytes(Enum(0)), Bytes(1.2f), Bytes(Enum(1))},
        {ValueTypeEnumeration, ValueTypeF32, Bytes(Enum(1)), Bytes(-3.0f), Bytes(Enum(0))},
        {ValueTypeEnumeration, ValueTypeF32, Bytes(Enum(1)), Bytes(1e20f), Bytes(Enum(0xFFFFFFFFu))},
        {ValueTypeBool, ValueTypeBool, Bytes(uint8_t(0)), Bytes(uint8_t(1)), Bytes(uint8_t(1))},
        {ValueTypeBool, ValueTypeEnumeration, Bytes(uint8_t(0)), Bytes(Enum(2)), Bytes(uint8_t(1))},
        {ValueTypeBool, ValueTypeEnumeration, Bytes(uint8_t(1)), Bytes(Enum(0)), Bytes(uint8_t(0))},
        {ValueTypeBool, ValueTypeS32, Bytes(uint8_t(0)), Bytes(int32_t(-3)), Bytes(uint8_t(1))},
        {ValueTypeBool, ValueTypeS32, Bytes(uint8_t(1)), Bytes(int32_t(0)), Bytes(uint8_t(0))},
        {ValueTypeBool, ValueTypeU32, Bytes(uint8_t(0)), Bytes(uint32_t(256)), Bytes(uint8_t(1))},
        {ValueTypeBool, ValueTypeF32, Bytes(uint8_t(1)), Bytes(1e-8f), Bytes(uint8_t(0))},
        {ValueTypeBool, ValueTypeF32, Bytes(uint8_t(1)), Bytes(-5.0f), Bytes(uint8_t(0))},
        {ValueTypeBool, ValueTypeF32, Bytes(uint8_t(0)), Bytes(1e-7f), Bytes(uint8_t(1))},
        {ValueTypeBool, ValueTypeF32, Bytes(uint8_t(0)), Bytes(0.5f), Bytes(uint8_t(1))},
        {ValueTypeBool, ValueTypeF32, Bytes(uint8_t(1)), Bytes(NaN), Bytes(uint8_t(0))},
        {ValueTypeBoolX2, ValueTypeBoolX2, Bytes(BoolX2{0, 0}), Bytes(BoolX2{1, 0}), Bytes(BoolX2{1, 0})},
        {ValueTypeBoolX3, ValueTypeBoolX3, Bytes(BoolX3{0, 0, 0}), Bytes(BoolX3{0, 1, 1}), Bytes(BoolX3{0, 1, 1})},
    });
}

TEST(ConvertNumbers, SignedCellsAddHalfAndTruncateAndSaturate)
{
    RunFixedCases({
        {ValueTypeS32, ValueTypeS32, Bytes(int32_t(0)), Bytes(int32_t(-9)), Bytes(int32_t(-9))},
        {ValueTypeS32, ValueTypeBool, Bytes(int32_t(5)), Bytes(uint8_t(1)), Bytes(int32_t(1))},
        {ValueTypeS32, ValueTypeBool, Bytes(int32_t(5)), Bytes(uint8_t(0)), Bytes(int32_t(0))},
        {ValueTypeS32, ValueTypeF32, Bytes(int32_t(0)), Bytes(2.5f), Bytes(int32_t(3))},
        {ValueTypeS32, ValueTypeF32, Bytes(int32_t(9)), Bytes(-0.7f), Bytes(int32_t(0))},
        {ValueTypeS32, ValueTypeF32, Bytes(int32_t(0)), Bytes(-1.7f), Bytes(int32_t(-1))},
        {ValueTypeS32, ValueTypeF32, Bytes(int32_t(0)), Bytes(3e9f), Bytes(std::numeric_limits<int32_t>::max())},
        {ValueTypeS32, ValueTypeF32, Bytes(int32_t(0)), Bytes(-3e9f), Bytes(std::numeric_limits<int32_t>::min())},
        {ValueTypeS32, ValueTypeF32, Bytes(int32_t(4)), Bytes(NaN), Bytes(int32_t(0))},
        {ValueTypeS32X2, ValueTypeS32X2, Bytes(S32X2{0, 0}), Bytes(S32X2{-1, 2}), Bytes(S32X2{-1, 2})},
        {ValueTypeS32X3, ValueTypeS32, Bytes(S32X3{1, 2, 3}), Bytes(int32_t(5)), Bytes(S32X3{5, 0, 0})},
        {ValueTypeS32X3, ValueTypeS32X2, Bytes(S32X3{1, 2, 3}), Bytes(S32X2{7, 8}), Bytes(S32X3{7, 8, 3})},
        {ValueTypeS32X3, ValueTypeS32X3, Bytes(S32X3{1, 2, 3}), Bytes(S32X3{4, 5, 6}), Bytes(S32X3{4, 5, 6})},
        // The one signed cell that clamps negative numbers to 0.
        {ValueTypeS32X3, ValueTypeF32X3, Bytes(S32X3{9, 9, 9}), Bytes(F32X3{-1.2f, 2.4f, 2.5f}), Bytes(S32X3{0, 2, 3})},
        {ValueTypeS32X3, ValueTypeF32X3, Bytes(S32X3{9, 9, 9}), Bytes(F32X3{1e10f, NaN, -0.0f}),
         Bytes(S32X3{std::numeric_limits<int32_t>::max(), 0, 0})},
    });
}

// Negative sources end at 0, whether they are integers or floats, and 5e9 stops at the largest
// U32. Rounding again adds a half and truncates: 2.49 gives 2.99 and so 2, while 2.5 gives 3. A
// longer source loses its tail, as F32X3 to U32X2 drops the 8, and a shorter one leaves the tail
// of the target alone, as {7, 8} over {1, 2, 3} gives {7, 8, 3}. A Bool byte of 2 counts as 1.
TEST(ConvertNumbers, UnsignedCellsClampAtZero)
{
    const uint32_t maxU32 = std::numeric_limits<uint32_t>::max();
    RunFixedCases({
        {ValueTypeU32, ValueTypeU32, Bytes(uint32_t(0)), Bytes(maxU32), Bytes(maxU32)},
        {ValueTypeU32, ValueTypeBool, Bytes(uint32_t(7)), Bytes(uint8_t(2)), Bytes(uint32_t(1))},
        {ValueTypeU32, ValueTypeS32, Bytes(uint32_t(7)), Bytes(int32_t(-5)), Bytes(uint32_t(0))},
        {ValueTypeU32, ValueTypeS32, Bytes(uint32_t(0)), Bytes(int32_t(5)), Bytes(uint32_t(5))},
        // Clamped too, where a bit-for-bit copy gave 4294967291.
        {ValueTypeU32, ValueTypeS32X2, Bytes(uint32_t(7)), Bytes(S32X2{-5, 1}), Bytes(uint32_t(0))},
        {ValueTypeU32, ValueTypeS32X2, Bytes(uint32_t(7)), Bytes(S32X2{9, 1}), Bytes(uint32_t(9))},
        {ValueTypeU32, ValueTypeF32, Bytes(uint32_t(7)), Bytes(-3.2f), Bytes(uint32_t(0))},
        {ValueTypeU32, ValueTypeF32, Bytes(uint32_t(0)), Bytes(2.5f), Bytes(uint32_t(3))},
        {ValueTypeU32, ValueTypeF32, Bytes(uint32_t(0)), Bytes(5e9f), Bytes(maxU32)},
        {ValueTypeU32, ValueTypeF32, Bytes(uint32_t(7)), Bytes(NaN), Bytes(uint32_t(0))},
        {ValueTypeU32X2, ValueTypeU32X2, Bytes(U32X2{0, 0}), Bytes(U32X2{1, 2}), Bytes(U32X2{1, 2})},
        {ValueTypeU32X2, ValueTypeS32X2, Bytes(U32X2{9, 9}), Bytes(S32X2{-1, 4}), Bytes(U32X2{0, 4})},
        {ValueTypeU32X2, ValueTypeF32X2, Bytes(U32X2{9, 9}), Bytes(F32X2{1.5f, -2.0f}), Bytes(U32X2{2, 0})},
        {ValueTypeU32X2, ValueTypeF32X3, Bytes(U32X2{9, 9}), Bytes(F32X3{0.4f, 3.5f, 8.0f}), Bytes(U32X2{0, 4})},
        {ValueTypeU32X3, ValueTypeU32X2, Bytes(U32X3{1, 2, 3}), Bytes(U32X2{7, 8}), Bytes(U32X3{7, 8, 3})},
        {ValueTypeU32X3, ValueTypeF32X3, Bytes(U32X3{1, 2, 3}), Bytes(F32X3{-1, 1.5f, 2.49f}), Bytes(U32X3{0, 2, 2})},
        {ValueTypeU32X3, ValueTypeU32X3, Bytes(U32X3{1, 2, 3}), Bytes(U32X3{4, 5, 6}), Bytes(U32X3{4, 5, 6})},
        {ValueTypeU32X4, ValueTypeU32X2, Bytes(U32X4{1, 2, 3, 4}), Bytes(U32X2{7, 8}), Bytes(U32X4{7, 8, 3, 4})},
        {ValueTypeU32X4, ValueTypeU32X3, Bytes(U32X4{1, 2, 3, 4}), Bytes(U32X3{7, 8, 9}), Bytes(U32X4{7, 8, 9, 4})},
        {ValueTypeU32X4, ValueTypeU32X4, Bytes(U32X4{1, 2, 3, 4}), Bytes(U32X4{5, 6, 7, 8}), Bytes(U32X4{5, 6, 7, 8})},
    });
}

// A single number put into F32X2 or F32X3 sets just the first component, and F32X4 is the
// exception: 7 from an F32 goes into all four. A shorter vector still leaves the tail of an F32X4
// alone. U32 0xFFFFFFFF comes out as 4294967296, because a float has 24 significant bits and
// rounds the number up.
TEST(ConvertNumbers, FloatCellsCopyTheShorterLengthAndKeepTheRest)
{
    F32X4X4 matrix{};
    // Gives the elements the values -7.5 to 7.5 in steps of 1. All differ and none is 0, so an
    // element left out or swapped shows against the zeroed target.
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = static_cast<float>(i) - 7.5f;
    RunFixedCases({
        {ValueTypeF32, ValueTypeF32, Bytes(0.0f), Bytes(-2.25f), Bytes(-2.25f)},
        {ValueTypeF32, ValueTypeBool, Bytes(5.0f), Bytes(uint8_t(2)), Bytes(1.0f)},
        {ValueTypeF32, ValueTypeBool, Bytes(5.0f), Bytes(uint8_t(0)), Bytes(0.0f)},
        {ValueTypeF32, ValueTypeS32, Bytes(0.0f), Bytes(int32_t(-3)), Bytes(-3.0f)},
        {ValueTypeF32, ValueTypeU32, Bytes(0.0f), Bytes(uint32_t(0xFFFFFFFFu)), Bytes(4294967296.0f)},
        {ValueTypeF32, ValueTypeS32X2, Bytes(0.0f), Bytes(S32X2{-4, 9}), Bytes(-4.0f)},
        {ValueTypeF32, ValueTypeU32X2, Bytes(0.0f), Bytes(U32X2{4, 9}), Bytes(4.0f)},
        {ValueTypeF32, ValueTypeEnumeration, Bytes(0.0f), Bytes(Enum(2)), Bytes(2.0f)},
        {ValueTypeF32X2, ValueTypeS32, Bytes(F32X2{1, 2}), Bytes(int32_t(-7)), Bytes(F32X2{-7, 2})},
        {ValueTypeF32X2, ValueTypeU32, Bytes(F32X2{1, 2}), Bytes(uint32_t(7)), Bytes(F32X2{7, 2})},
        {ValueTypeF32X2, ValueTypeF32, Bytes(F32X2{1, 2}), Bytes(7.5f), Bytes(F32X2{7.5f, 2})},
        {ValueTypeF32X2, ValueTypeS32X2, Bytes(F32X2{1, 2}), Bytes(S32X2{-3, 4}), Bytes(F32X2{-3, 4})},
        {ValueTypeF32X2, ValueTypeU32X2, Bytes(F32X2{1, 2}), Bytes(U32X2{3, 4}), Bytes(F32X2{3, 4})},
        {ValueTypeF32X2, ValueTypeF32X3, Bytes(F32X2{1, 2}), Bytes(F32X3{5, 6, 7}), Bytes(F32X2{5, 6})},
        {ValueTypeF32X2, ValueTypeF32X2, Bytes(F32X2{1, 2}), Bytes(F32X2{5, 6}), Bytes(F32X2{5, 6})},
        {ValueTypeF32X3, ValueTypeS32, Bytes(F32X3{1, 2, 3}), Bytes(int32_t(-7)), Bytes(F32X3{-7, 2, 3})},
        {ValueTypeF32X3, ValueTypeU32, Bytes(F32X3{1, 2, 3}), Bytes(uint32_t(7)), Bytes(F32X3{7, 2, 3})},
        {ValueTypeF32X3, ValueTypeF32, Bytes(F32X3{1, 2, 3}), Bytes(7.0f), Bytes(F32X3{7, 2, 3})},
        {ValueTypeF32X3, ValueTypeU32X2, Bytes(F32X3{1, 2, 3}), Bytes(U32X2{8, 9}), Bytes(F32X3{8, 9, 3})},
        {ValueTypeF32X3, ValueTypeF32X2, Bytes(F32X3{1, 2, 3}), Bytes(F32X2{8, 9}), Bytes(F32X3{8, 9, 3})},
        {ValueTypeF32X3, ValueTypeF32X4, Bytes(F32X3{1, 2, 3}), Bytes(F32X4{5, 6, 7, 8}), Bytes(F32X3{5, 6, 7})},
        {ValueTypeF32X3, ValueTypeF32X3, Bytes(F32X3{1, 2, 3}), Bytes(F32X3{5, 6, 7}), Bytes(F32X3{5, 6, 7})},
        {ValueTypeF32X4, ValueTypeF32, Bytes(F32X4{1, 2, 3, 4}), Bytes(7.0f), Bytes(F32X4{7, 7, 7, 7})},
        {ValueTypeF32X4, ValueTypeF32X2, Bytes(F32X4{1, 2, 3, 4}), Bytes(F32X2{8, 9}), Bytes(F32X4{8, 9, 3, 4})},
        {ValueTypeF32X4, ValueTypeF32X3, Bytes(F32X4{1, 2, 3, 4}), Bytes(F32X3{7, 8, 9}), Bytes(F32X4{7, 8, 9, 4})},
        {ValueTypeF32X4, ValueTypeF32X4, Bytes(F32X4{1, 2, 3, 4}), Bytes(F32X4{5, 6, 7, 8}), Bytes(F32X4{5, 6, 7, 8})},
        {ValueTypeF32X4X4, ValueTypeF32X4X4, Bytes(F32X4X4{}), Bytes(matrix), Bytes(matrix)},
    });
}

// List conversions apply the rules of the single-number cells to each element and give the target
// as many elements as the source has. A list of texts turned into a single value gives its count,
// not its content.
TEST(ConvertNumbers, ListCellsConvertEveryElementAndTakeTheSourceCount)
{
    // Starts with four elements where the source has three, so the surplus one must disappear. The
    // results are clamped, rounded and saturated in turn: -1 to 0, 2.5 to 3, 1e10 to the largest
    // U32.
    U32Vector u32s = {9, 9, 9, 9};
    const F32Vector floats = {-1.0f, 2.5f, 1e10f};
    ASSERT_TRUE(ConvertValue(&u32s, ValueTypeU32Vector, &floats, ValueTypeF32Vector));
    EXPECT_EQ(u32s, (U32Vector{0, 3, 0xFFFFFFFFu}));

    S32Vector s32s;
    // The same numbers as in the signed single cells, with the same results: the half is added
    // before the cut, so -1.7 gives -1.
    const F32Vector signedFloats = {-1.7f, 2.5f, -0.7f};
    ASSERT_TRUE(ConvertValue(&s32s, ValueTypeS32Vector, &signedFloats, ValueTypeF32Vector));
    EXPECT_EQ(s32s, (S32Vector{-1, 3, 0}));

    // Here the target has to grow, from one element to two.
    F32Vector fromU32 = {1.0f};
    const U32Vector big = {0xFFFFFFFFu, 3};
    ASSERT_TRUE(ConvertValue(&fromU32, ValueTypeF32Vector, &big, ValueTypeU32Vector));
    EXPECT_EQ(fromU32, (F32Vector{4294967296.0f, 3.0f}));

    const StringVector three = {u"a", u"b", u"c"};
    EnumerationValue index = Enum(0);
    ASSERT_TRUE(ConvertValue(&index, ValueTypeEnumeration, &three, ValueTypeStringVector));
    // The index becomes the number of texts, 3, although the options of this value end at index 2,
    // so it is not limited to the list.
    EXPECT_EQ(index.index, 3u);
    int32_t count = 0;
    ASSERT_TRUE(ConvertValue(&count, ValueTypeS32, &three, ValueTypeStringVector));
    EXPECT_EQ(count, 3);
    uint8_t any = 0;
    ASSERT_TRUE(ConvertValue(&any, ValueTypeBool, &three, ValueTypeStringVector));
    EXPECT_EQ(any, 1);
    // The variable still holds 1 from the list of three, so the empty list must actively write 0.
    const StringVector none;
    ASSERT_TRUE(ConvertValue(&any, ValueTypeBool, &none, ValueTypeStringVector));
    EXPECT_EQ(any, 0);
}

TEST(ConvertNumbers, CopyCellsReplaceTheWholeList)
{
    // Source and target are taken by value, so each call works on its own copies and the target
    // may be changed. The target starts longer, shorter, empty or filled in the different calls,
    // and must equal the source afterwards in content and count. A failed ASSERT leaves just this
    // lambda, and the test goes on with the next type.
    auto expectCopy = [](uint32_t type, auto source, auto target) {
        SCOPED_TRACE(CellName(type, type));
        ASSERT_TRUE(ConvertValue(&target, type, &source, type));
        EXPECT_TRUE(target == source);
    };
    expectCopy(ValueTypeStringVector, StringVector{u"x", u""}, StringVector{u"old", u"er", u"longer"});
    expectCopy(ValueTypeU32Vector, U32Vector{1, 2}, U32Vector{7, 7, 7});
    expectCopy(ValueTypeS32Vector, S32Vector{-1}, S32Vector{});
    expectCopy(ValueTypeF32Vector, F32Vector{}, F32Vector{1.0f});
    expectCopy(ValueTypeByteVector, ByteVector{1, 2, 3}, ByteVector{9});
    // Compares the elements as raw bytes, which is exact enough for a copy. The empty check comes
    // first because data() of an empty vector may be null, and memcmp must not be given a null
    // pointer even for a length of 0.
    const auto sameBytes = [](const auto& a, const auto& b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
    };
    F32X3Vector f3 = {{1, 2, 3}};
    const F32X3Vector f3Source = {{4, 5, 6}, {7, 8, 9}};
    ASSERT_TRUE(ConvertValue(&f3, ValueTypeF32X3Vector, &f3Source, ValueTypeF32X3Vector));
    EXPECT_TRUE(sameBytes(f3, f3Source));
    F32X2Vector f2;
    const F32X2Vector f2Source = {{4, 5}};
    ASSERT_TRUE(ConvertValue(&f2, ValueTypeF32X2Vector, &f2Source, ValueTypeF32X2Vector));
    EXPECT_TRUE(sameBytes(f2, f2Source));
    F32X4Vector f4 = {{1, 2, 3, 4}};
    // An empty source must clear the filled target, not leave it as it was.
    const F32X4Vector f4Source;
    ASSERT_TRUE(ConvertValue(&f4, ValueTypeF32X4Vector, &f4Source, ValueTypeF32X4Vector));
    EXPECT_TRUE(f4.empty());
    F32X4X4Vector m;
    // Two equal matrices that start with 1, 2, 3; the elements not named are set to 0 by the
    // language.
    const F32X4X4Vector mSource(2, F32X4X4{{1, 2, 3}});
    ASSERT_TRUE(ConvertValue(&m, ValueTypeF32X4X4Vector, &mSource, ValueTypeF32X4X4Vector));
    EXPECT_TRUE(sameBytes(m, mSource));
    U8X4Vector colours;
    const U8X4Vector coloursSource = {{1, 2, 3, 4}};
    ASSERT_TRUE(ConvertValue(&colours, ValueTypeU8X4Vector, &coloursSource, ValueTypeU8X4Vector));
    EXPECT_TRUE(sameBytes(colours, coloursSource));
}

// Runs pairs of equal type through AreValuesEqual. For most types there is one pair that matches
// and one that differs, and in the vectors a single differing component is enough for false.
TEST(ConvertEquality, CellsCompareEveryComponentExactly)
{
    // Holds the byte images of both operands, made by Bytes as in the conversion cases, and the
    // expected answer.
    struct CEqualityCase
    {
        uint32_t type;
        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        bool equal;
    };
    // Bools are compared by their byte, so 1 and 2 differ although both mean true in the
    // conversions. Floats are compared as numbers and not as bytes: 0 and -0 have different bits
    // and are equal, while NaN differs from itself even with the same bits. One NaN component
    // therefore makes a whole F32X4 unequal. The next float after 1 already counts as different.
    const CEqualityCase cases[] = {
        // Option lists are not compared.
        {ValueTypeEnumeration, Bytes(Enum(1)), Bytes(Enum(1, g_OtherOptions)), true},
        {ValueTypeEnumeration, Bytes(Enum(1)), Bytes(Enum(2)), false},
        {ValueTypeBool, Bytes(uint8_t(1)), Bytes(uint8_t(1)), true},
        {ValueTypeBool, Bytes(uint8_t(1)), Bytes(uint8_t(2)), false},
        {ValueTypeBoolX2, Bytes(BoolX2{1, 0}), Bytes(BoolX2{1, 0}), true},
        {ValueTypeBoolX2, Bytes(BoolX2{1, 0}), Bytes(BoolX2{1, 1}), false},
        {ValueTypeBoolX3, Bytes(BoolX3{1, 0, 1}), Bytes(BoolX3{1, 0, 1}), true},
        {ValueTypeBoolX3, Bytes(BoolX3{1, 0, 1}), Bytes(BoolX3{1, 0, 0}), false},
        {ValueTypeS32, Bytes(int32_t(-4)), Bytes(int32_t(-4)), true},
        {ValueTypeS32, Bytes(int32_t(-4)), Bytes(int32_t(4)), false},
        {ValueTypeS32X2, Bytes(S32X2{1, 2}), Bytes(S32X2{1, 2}), true},
        {ValueTypeS32X2, Bytes(S32X2{1, 2}), Bytes(S32X2{1, 3}), false},
        {ValueTypeU32, Bytes(uint32_t(4)), Bytes(uint32_t(4)), true},
        {ValueTypeU32, Bytes(uint32_t(4)), Bytes(uint32_t(5)), false},
        {ValueTypeU32X2, Bytes(U32X2{1, 2}), Bytes(U32X2{1, 2}), true},
        {ValueTypeU32X2, Bytes(U32X2{1, 2}), Bytes(U32X2{0, 2}), false},
        {ValueTypeU32X3, Bytes(U32X3{1, 2, 3}), Bytes(U32X3{1, 2, 3}), true},
        {ValueTypeU32X3, Bytes(U32X3{1, 2, 3}), Bytes(U32X3{1, 2, 4}), false},
        {ValueTypeU32X4, Bytes(U32X4{1, 2, 3, 4}), Bytes(U32X4{1, 2, 3, 4}), true},
        {ValueTypeU32X4, Bytes(U32X4{1, 2, 3, 4}), Bytes(U32X4{1, 2, 3, 5}), false},
        // No tolerance; 0 equals -0 and NaN equals nothing.
        {ValueTypeF32, Bytes(0.0f), Bytes(-0.0f), true},
        {ValueTypeF32, Bytes(1.0f), Bytes(std::nextafter(1.0f, 2.0f)), false},
        {ValueTypeF32, Bytes(NaN), Bytes(NaN), false},
        {ValueTypeF32X2, Bytes(F32X2{1, -0.0f}), Bytes(F32X2{1, 0}), true},
        {ValueTypeF32X2, Bytes(F32X2{1, 2}), Bytes(F32X2{1, 2.0001f}), false},
        {ValueTypeF32X3, Bytes(F32X3{1, 2, 3}), Bytes(F32X3{1, 2, 3}), true},
        {ValueTypeF32X3, Bytes(F32X3{1, 2, 3}), Bytes(F32X3{1, 2, -3}), false},
        {ValueTypeF32X4, Bytes(F32X4{1, 2, 3, 4}), Bytes(F32X4{1, 2, 3, 4}), true},
        {ValueTypeF32X4, Bytes(F32X4{1, 2, 3, 4}), Bytes(F32X4{1, 2, 3, NaN}), false},
    };
    for (const CEqualityCase& c : cases)
    {
        alignas(16) uint8_t first[64];
        alignas(16) uint8_t second[64];
        std::memcpy(first, c.first.data(), c.first.size());
        std::memcpy(second, c.second.data(), c.second.size());
        // The answer alone cannot tell an empty cell from unequal values, as both give false; the
        // pairs expected to be equal show that the cell is there.
        EXPECT_EQ(AreValuesEqual(first, c.type, second, c.type), c.equal) << CellName(c.type, c.type);
    }
}

// Texts and lists are equal when both the count and each element agree. Many of the unequal pairs
// differ in one of these alone, so a cell that left out either check would be caught.
TEST(ConvertEquality, TextsAndListsNeedTheSameCountAndElements)
{
    const std::u16string abc = u"abc";
    // Begins with the whole of the other text, so the three shared units match and just the count
    // differs.
    const std::u16string abcd = u"abcd";
    EXPECT_TRUE(AreValuesEqual(&abc, ValueTypeString, &abc, ValueTypeString));
    EXPECT_FALSE(AreValuesEqual(&abc, ValueTypeString, &abcd, ValueTypeString));

    const StringVector names = {u"a", u"b"};
    const StringVector other = {u"a", u"c"};
    const StringVector shorter = {u"a"};
    EXPECT_TRUE(AreValuesEqual(&names, ValueTypeStringVector, &names, ValueTypeStringVector));
    EXPECT_FALSE(AreValuesEqual(&names, ValueTypeStringVector, &other, ValueTypeStringVector));
    EXPECT_FALSE(AreValuesEqual(&names, ValueTypeStringVector, &shorter, ValueTypeStringVector));

    const U32Vector u = {1, 2};
    // The extra element is 0, so it must be found by count and not mistaken for unused space at
    // the end.
    const U32Vector u2 = {1, 2, 0};
    EXPECT_TRUE(AreValuesEqual(&u, ValueTypeU32Vector, &u, ValueTypeU32Vector));
    EXPECT_FALSE(AreValuesEqual(&u, ValueTypeU32Vector, &u2, ValueTypeU32Vector));
    const S32Vector s = {-1};
    const S32Vector s2 = {1};
    EXPECT_FALSE(AreValuesEqual(&s, ValueTypeS32Vector, &s2, ValueTypeS32Vector));

    const F32Vector f = {0.0f, 1.0f};
    // Differs from the list above in the sign bit of its first element, so a comparison of raw
    // bytes would call them unequal.
    const F32Vector fNegativeZero = {-0.0f, 1.0f};
    const F32Vector fShort = {0.0f};
    EXPECT_TRUE(AreValuesEqual(&f, ValueTypeF32Vector, &fNegativeZero, ValueTypeF32Vector));
    EXPECT_FALSE(AreValuesEqual(&f, ValueTypeF32Vector, &fShort, ValueTypeF32Vector));
    const F32X2Vector f2 = {{1, 2}};
    const F32X2Vector f2Other = {{1, 3}};
    EXPECT_FALSE(AreValuesEqual(&f2, ValueTypeF32X2Vector, &f2Other, ValueTypeF32X2Vector));
    EXPECT_TRUE(AreValuesEqual(&f2, ValueTypeF32X2Vector, &f2, ValueTypeF32X2Vector));
    const F32X3Vector f3 = {{1, 2, 3}, {4, 5, 6}};
    // The difference sits in the last component of the last element, so a comparison that stopped
    // after the first element, or after two components, would miss it.
    const F32X3Vector f3Other = {{1, 2, 3}, {4, 5, 7}};
    EXPECT_FALSE(AreValuesEqual(&f3, ValueTypeF32X3Vector, &f3Other, ValueTypeF32X3Vector));
    EXPECT_TRUE(AreValuesEqual(&f3, ValueTypeF32X3Vector, &f3, ValueTypeF32X3Vector));
    const F32X4Vector f4 = {{1, 2, 3, 4}};
    // One element against none is unequal, while empty against empty is equal: having nothing to
    // compare counts as agreement, not as failure.
    const F32X4Vector f4Empty;
    EXPECT_FALSE(AreValuesEqual(&f4, ValueTypeF32X4Vector, &f4Empty, ValueTypeF32X4Vector));
    EXPECT_TRUE(AreValuesEqual(&f4Empty, ValueTypeF32X4Vector, &f4Empty, ValueTypeF32X4Vector));
}
