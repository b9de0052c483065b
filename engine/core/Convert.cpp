/*
 * Builds two tables of function pointers, one for conversion and one for equality, and answers
 * every lookup into them. A caller hands over untyped pointers with type ids; the ids are
 * range-checked, they pick a cell as [target][source] or [first][second], and the cell casts the
 * pointers back and does the work. The tables are built together on the first call that needs
 * them: cleared, then filled with the number cells here and the text, byte and stream cells by
 * their own fillers. Cells set from outside replace or extend that content later. Writes take no
 * lock, so they must be finished before other threads start to convert.
 */
#include "engine/core/Convert.h"

#include "engine/core/ConvertCells.h"
#include "engine/core/Value.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Both tables live in one object so that one guarded initialisation builds them together. No
// reader can find one filled and the other still empty.
struct CValueTables
{
    // The row is the target and the column the source. Swapping the two indices picks the opposite
    // conversion, whose routine would cast both pointers to the wrong types.
    ConversionTable conversions;
    EqualityTable equalities;
};

// Rounds the way every conversion into an integer does: add 0.5 and truncate toward zero (computed in
// double, where x + 0.5 is exact for every float that fits). Out-of-range values and NaN would be
// undefined behaviour in the cast, so they saturate (NaN gives 0).
int32_t RoundToS32(float value)
{
    // NaN has to leave here: it fails both range tests below and would reach the cast.
    if (std::isnan(value))
        return 0;
    // 1.9999 becomes 2.4999 and gives 2; 2.5 becomes 3.0 and gives 3. Widening to double comes
    // first, because a float sum could itself round before the cut.
    const double rounded = static_cast<double>(value) + 0.5;
    // The cast drops the fraction, so a double fits when it lies strictly between -2147483649 and
    // 2147483648. The two tests exclude exactly the rest.
    if (rounded >= 2147483648.0)
        return std::numeric_limits<int32_t>::max();
    if (rounded <= -2147483649.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

// Unsigned targets clamp negative numbers (and NaN) to 0 before rounding.
uint32_t RoundToU32(float value)
{
    // Written as a negated >= because any comparison with NaN is false: this one test sends both
    // NaN and negative numbers to 0, where value < 0 would let NaN through.
    if (!(value >= 0.0f))
        return 0;
    const double rounded = static_cast<double>(value) + 0.5;
    // 4294967296 is 2^32, one above the largest uint32_t. The float 4294967296 therefore gives
    // 4294967295 instead of an undefined cast.
    if (rounded >= 4294967296.0)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rounded);
}

uint32_t ClampToU32(int32_t value)
{
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

// Plain assignment, so a list target takes the source's length as well as its elements, and
// converting a value onto itself changes nothing.
template <class T>
ConversionRoutine MakeCopy()
{
    return MakeConversion<T, T>([](T& target, const T& source) { target = source; });
}

// Fits only types without padding whose equal values have equal bytes. Floats must not use it: 0
// and -0 differ in their sign bit, and a NaN would match itself. For a Bool it compares the stored
// byte, so 1 and 2 count as different.
template <class T>
EqualityRoutine MakeBytewiseEquality()
{
    return MakeEquality<T, T>([](const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; });
}

// Exact float comparison, no tolerance: 0 equals -0 and NaN equals nothing.
bool Equal(float a, float b)
{
    return a == b;
}
bool Equal(const F32X2& a, const F32X2& b)
{
    return a.x == b.x && a.y == b.y;
}
bool Equal(const F32X3& a, const F32X3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
bool Equal(const F32X4& a, const F32X4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Picks the Equal overload by T. The overloads stay above this template, since a call with plain
// float arguments finds only those declared before it.
template <class T>
EqualityRoutine MakeFloatEquality()
{
    return MakeEquality<T, T>([](const T& a, const T& b) { return Equal(a, b); });
}

// The lengths are compared first because the loop indexes b by a's size. Two empty lists are
// equal; a list holding a NaN is not equal even to itself.
template <class T>
EqualityRoutine MakeFloatListEquality()
{
    return MakeEquality<std::vector<T>, std::vector<T>>([](const std::vector<T>& a, const std::vector<T>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!Equal(a[i], b[i]))
                return false;
        return true;
    });
}

// Where a source has fewer components than its target, most cells write only the components they
// have and leave the others as they were: an F32X3 of (1, 2, 3) given the F32X2 (7, 8) becomes (7,
// 8, 3). Such a target must hold a meaningful value beforehand. Two cells differ and set every
// component: S32 into S32X3 and F32 into F32X4. Pairs not listed here stay empty unless another
// filler or SetConversionCell supplies them.
void FillNumberConversions(ConversionTable& t)
{
    using Enum = EnumerationValue;

    // Only the index moves; the target keeps its own option list, and the index is not checked
    // against it.
    t[ValueTypeEnumeration][ValueTypeEnumeration] =
        MakeConversion<Enum, Enum>([](Enum& o, const Enum& i) { o.index = i.index; });
    t[ValueTypeEnumeration][ValueTypeBool] =
        MakeConversion<Enum, uint8_t>([](Enum& o, const uint8_t& i) { o.index = i != 0 ? 1 : 0; });
    // Rounded like every conversion into an integer (a plain truncation turned 1.9999 into 1).
    t[ValueTypeEnumeration][ValueTypeF32] =
        MakeConversion<Enum, float>([](Enum& o, const float& i) { o.index = RoundToU32(i); });
    // A list converts to its length, here and in the S32 cell: three strings give 3, an empty list
    // gives 0.
    t[ValueTypeEnumeration][ValueTypeStringVector] = MakeConversion<Enum, StringVector>(
        [](Enum& o, const StringVector& i) { o.index = static_cast<uint32_t>(i.size()); });

    t[ValueTypeBool][ValueTypeBool] = MakeCopy<uint8_t>();
    t[ValueTypeBool][ValueTypeEnumeration] =
        MakeConversion<uint8_t, Enum>([](uint8_t& o, const Enum& i) { o = i.index != 0; });
    t[ValueTypeBool][ValueTypeS32] = MakeConversion<uint8_t, int32_t>([](uint8_t& o, const int32_t& i) { o = i != 0; });
    t[ValueTypeBool][ValueTypeU32] =
        MakeConversion<uint8_t, uint32_t>([](uint8_t& o, const uint32_t& i) { o = i != 0; });
    // 1e-7 as the nearest float: tiny, zero and negative numbers are false.
    t[ValueTypeBool][ValueTypeF32] = MakeConversion<uint8_t, float>([](uint8_t& o, const float& i) { o = i >= 1e-7f; });
    t[ValueTypeBool][ValueTypeStringVector] =
        MakeConversion<uint8_t, StringVector>([](uint8_t& o, const StringVector& i) { o = !i.empty(); });

    t[ValueTypeBoolX2][ValueTypeBoolX2] = MakeCopy<BoolX2>();
    t[ValueTypeBoolX3][ValueTypeBoolX3] = MakeCopy<BoolX3>();

    t[ValueTypeS32][ValueTypeS32] = MakeCopy<int32_t>();
    // Only the byte 1 gives 1 here, while the U32 and F32 cells take any non-zero byte as true.
    t[ValueTypeS32][ValueTypeBool] =
        MakeConversion<int32_t, uint8_t>([](int32_t& o, const uint8_t& i) { o = i == 1 ? 1 : 0; });
    t[ValueTypeS32][ValueTypeF32] =
        MakeConversion<int32_t, float>([](int32_t& o, const float& i) { o = RoundToS32(i); });
    t[ValueTypeS32][ValueTypeStringVector] = MakeConversion<int32_t, StringVector>(
        [](int32_t& o, const StringVector& i) { o = static_cast<int32_t>(i.size()); });

    t[ValueTypeS32X2][ValueTypeS32X2] = MakeCopy<S32X2>();

    // Sets y and z to 0, unlike the S32X2 cell below, which keeps the target's z.
    t[ValueTypeS32X3][ValueTypeS32] = MakeConversion<S32X3, int32_t>([](S32X3& o, const int32_t& i) { o = {i, 0, 0}; });
    t[ValueTypeS32X3][ValueTypeS32X2] = MakeConversion<S32X3, S32X2>([](S32X3& o, const S32X2& i) {
        o.x = i.x;
        o.y = i.y;
    });
    t[ValueTypeS32X3][ValueTypeS32X3] = MakeCopy<S32X3>();
    // Grid coordinates from positions: this one cell clamps negative numbers to 0 although S32 is signed.
    t[ValueTypeS32X3][ValueTypeF32X3] = MakeConversion<S32X3, F32X3>([](S32X3& o, const F32X3& i) {
        // The sign is tested before rounding. NaN is not below 0, so it goes on to RoundToS32,
        // which gives 0: (-3.2, 1.6, NaN) becomes (0, 2, 0).
        o.x = i.x < 0.0f ? 0 : RoundToS32(i.x);
        o.y = i.y < 0.0f ? 0 : RoundToS32(i.y);
        o.z = i.z < 0.0f ? 0 : RoundToS32(i.z);
    });

    t[ValueTypeU32][ValueTypeU32] = MakeCopy<uint32_t>();
    t[ValueTypeU32][ValueTypeBool] =
        MakeConversion<uint32_t, uint8_t>([](uint32_t& o, const uint8_t& i) { o = i != 0 ? 1 : 0; });
    t[ValueTypeU32][ValueTypeS32] =
        MakeConversion<uint32_t, int32_t>([](uint32_t& o, const int32_t& i) { o = ClampToU32(i); });
    // Clamped like every other signed-to-unsigned cell (taking x bit for bit turned -1 into 4294967295).
    t[ValueTypeU32][ValueTypeS32X2] =
        MakeConversion<uint32_t, S32X2>([](uint32_t& o, const S32X2& i) { o = ClampToU32(i.x); });
    t[ValueTypeU32][ValueTypeF32] =
        MakeConversion<uint32_t, float>([](uint32_t& o, const float& i) { o = RoundToU32(i); });

    t[ValueTypeU32X2][ValueTypeU32X2] = MakeCopy<U32X2>();
    t[ValueTypeU32X2][ValueTypeS32X2] = MakeConversion<U32X2, S32X2>([](U32X2& o, const S32X2& i) {
        o = {ClampToU32(i.x), ClampToU32(i.y)};
    });
    t[ValueTypeU32X2][ValueTypeF32X2] = MakeConversion<U32X2, F32X2>([](U32X2& o, const F32X2& i) {
        o = {RoundToU32(i.x), RoundToU32(i.y)};
    });
    // z is dropped; x and y are clamped and rounded as in the F32X2 cell.
    t[ValueTypeU32X2][ValueTypeF32X3] = MakeConversion<U32X2, F32X3>([](U32X2& o, const F32X3& i) {
        o = {RoundToU32(i.x), RoundToU32(i.y)};
    });

    t[ValueTypeU32X3][ValueTypeU32X2] = MakeConversion<U32X3, U32X2>([](U32X3& o, const U32X2& i) {
        o.x = i.x;
        o.y = i.y;
    });
    t[ValueTypeU32X3][ValueTypeF32X3] = MakeConversion<U32X3, F32X3>([](U32X3& o, const F32X3& i) {
        o = {RoundToU32(i.x), RoundToU32(i.y), RoundToU32(i.z)};
    });
    t[ValueTypeU32X3][ValueTypeU32X3] = MakeCopy<U32X3>();

    t[ValueTypeU32X4][ValueTypeU32X2] = MakeConversion<U32X4, U32X2>([](U32X4& o, const U32X2& i) {
        o.x = i.x;
        o.y = i.y;
    });
    t[ValueTypeU32X4][ValueTypeU32X3] = MakeConversion<U32X4, U32X3>([](U32X4& o, const U32X3& i) {
        o.x = i.x;
        o.y = i.y;
        o.z = i.z;
    });
    t[ValueTypeU32X4][ValueTypeU32X4] = MakeCopy<U32X4>();

    t[ValueTypeF32][ValueTypeF32] = MakeCopy<float>();
    t[ValueTypeF32][ValueTypeBool] =
        MakeConversion<float, uint8_t>([](float& o, const uint8_t& i) { o = i != 0 ? 1.0f : 0.0f; });
    t[ValueTypeF32][ValueTypeS32] =
        MakeConversion<float, int32_t>([](float& o, const int32_t& i) { o = static_cast<float>(i); });
    // A float holds whole numbers exactly only up to 16777216 (2^24). Larger ones may change:
    // 16777217 arrives as 16777216, so a trip through F32 can lose a large id or count.
    t[ValueTypeF32][ValueTypeU32] =
        MakeConversion<float, uint32_t>([](float& o, const uint32_t& i) { o = static_cast<float>(i); });
    // Takes x alone and ignores y, as the U32X2 cell does.
    t[ValueTypeF32][ValueTypeS32X2] =
        MakeConversion<float, S32X2>([](float& o, const S32X2& i) { o = static_cast<float>(i.x); });
    t[ValueTypeF32][ValueTypeU32X2] =
        MakeConversion<float, U32X2>([](float& o, const U32X2& i) { o = static_cast<float>(i.x); });
    t[ValueTypeF32][ValueTypeEnumeration] =
        MakeConversion<float, Enum>([](float& o, const Enum& i) { o = static_cast<float>(i.index); });

    // Writes x only; y keeps its old value. The scalar cells into F32X3 work the same way.
    t[ValueTypeF32X2][ValueTypeS32] =
        MakeConversion<F32X2, int32_t>([](F32X2& o, const int32_t& i) { o.x = static_cast<float>(i); });
    t[ValueTypeF32X2][ValueTypeU32] =
        MakeConversion<F32X2, uint32_t>([](F32X2& o, const uint32_t& i) { o.x = static_cast<float>(i); });
    t[ValueTypeF32X2][ValueTypeF32] = MakeConversion<F32X2, float>([](F32X2& o, const float& i) { o.x = i; });
    t[ValueTypeF32X2][ValueTypeS32X2] = MakeConversion<F32X2, S32X2>([](F32X2& o, const S32X2& i) {
        o = {static_cast<float>(i.x), static_cast<float>(i.y)};
    });
    t[ValueTypeF32X2][ValueTypeU32X2] = MakeConversion<F32X2, U32X2>([](F32X2& o, const U32X2& i) {
        o = {static_cast<float>(i.x), static_cast<float>(i.y)};
    });
    t[ValueTypeF32X2][ValueTypeF32X3] = MakeConversion<F32X2, F32X3>([](F32X2& o, const F32X3& i) { o = {i.x, i.y}; });
    t[ValueTypeF32X2][ValueTypeF32X2] = MakeCopy<F32X2>();

    t[ValueTypeF32X3][ValueTypeS32] =
        MakeConversion<F32X3, int32_t>([](F32X3& o, const int32_t& i) { o.x = static_cast<float>(i); });
    t[ValueTypeF32X3][ValueTypeU32] =
        MakeConversion<F32X3, uint32_t>([](F32X3& o, const uint32_t& i) { o.x = static_cast<float>(i); });
    t[ValueTypeF32X3][ValueTypeF32] = MakeConversion<F32X3, float>([](F32X3& o, const float& i) { o.x = i; });
    t[ValueTypeF32X3][ValueTypeU32X2] = MakeConversion<F32X3, U32X2>([](F32X3& o, const U32X2& i) {
        o.x = static_cast<float>(i.x);
        o.y = static_cast<float>(i.y);
    });
    t[ValueTypeF32X3][ValueTypeF32X2] = MakeConversion<F32X3, F32X2>([](F32X3& o, const F32X2& i) {
        o.x = i.x;
        o.y = i.y;
    });
    // Drops w without dividing by it: (2, 4, 6, 2) gives (2, 4, 6).
    t[ValueTypeF32X3][ValueTypeF32X4] = MakeConversion<F32X3, F32X4>([](F32X3& o, const F32X4& i) {
        o = {i.x, i.y, i.z};
    });
    t[ValueTypeF32X3][ValueTypeF32X3] = MakeCopy<F32X3>();

    // Spreads the number over all four components, so 0.5 gives (0.5, 0.5, 0.5, 0.5), where the
    // smaller float vectors take a scalar into x alone.
    t[ValueTypeF32X4][ValueTypeF32] = MakeConversion<F32X4, float>([](F32X4& o, const float& i) { o = {i, i, i, i}; });
    t[ValueTypeF32X4][ValueTypeF32X2] = MakeConversion<F32X4, F32X2>([](F32X4& o, const F32X2& i) {
        o.x = i.x;
        o.y = i.y;
    });
    // w keeps the target's value, so a caller that needs a certain w must set it first.
    t[ValueTypeF32X4][ValueTypeF32X3] = MakeConversion<F32X4, F32X3>([](F32X4& o, const F32X3& i) {
        o.x = i.x;
        o.y = i.y;
        o.z = i.z;
    });
    t[ValueTypeF32X4][ValueTypeF32X4] = MakeCopy<F32X4>();

    t[ValueTypeF32X4X4][ValueTypeF32X4X4] = MakeCopy<F32X4X4>();

    t[ValueTypeStringVector][ValueTypeStringVector] = MakeCopy<StringVector>();

    t[ValueTypeU32Vector][ValueTypeU32Vector] = MakeCopy<U32Vector>();
    t[ValueTypeU32Vector][ValueTypeF32Vector] =
        MakeConversion<U32Vector, F32Vector>([](U32Vector& o, const F32Vector& i) {
            // The target takes the source's length, so old elements beyond it vanish. Each element
            // then follows the scalar rule: {1.6, -3, NaN} gives {2, 0, 0}.
            o.resize(i.size());
            for (size_t k = 0; k < i.size(); ++k)
                o[k] = RoundToU32(i[k]);
        });
    t[ValueTypeS32Vector][ValueTypeS32Vector] = MakeCopy<S32Vector>();
    t[ValueTypeS32Vector][ValueTypeF32Vector] =
        MakeConversion<S32Vector, F32Vector>([](S32Vector& o, const F32Vector& i) {
            o.resize(i.size());
            for (size_t k = 0; k < i.size(); ++k)
                o[k] = RoundToS32(i[k]);
        });
    t[ValueTypeF32Vector][ValueTypeU32Vector] =
        MakeConversion<F32Vector, U32Vector>([](F32Vector& o, const U32Vector& i) {
            o.resize(i.size());
            for (size_t k = 0; k < i.size(); ++k)
                o[k] = static_cast<float>(i[k]);
        });
    t[ValueTypeF32Vector][ValueTypeF32Vector] = MakeCopy<F32Vector>();
    t[ValueTypeF32X2Vector][ValueTypeF32X2Vector] = MakeCopy<F32X2Vector>();
    t[ValueTypeF32X3Vector][ValueTypeF32X3Vector] = MakeCopy<F32X3Vector>();
    t[ValueTypeF32X4Vector][ValueTypeF32X4Vector] = MakeCopy<F32X4Vector>();
    t[ValueTypeF32X4X4Vector][ValueTypeF32X4X4Vector] = MakeCopy<F32X4X4Vector>();
    t[ValueTypeByteVector][ValueTypeByteVector] = MakeCopy<ByteVector>();
    t[ValueTypeU8X4Vector][ValueTypeU8X4Vector] = MakeCopy<U8X4Vector>();
}

// Clears first, as null is what marks a conversion as missing. This runs inside the initialiser of
// GetValueTables, so whatever it calls must write through the table argument: SetConversionCell
// would enter that unfinished initialiser again, which is undefined behaviour.
void InitConversionMatrix(ConversionTable& table)
{
    for (auto& row : table)
        for (auto& cell : row)
            cell = nullptr;
    FillNumberConversions(table);
    FillTextConversions(table);
    FillByteConversions(table);
    FillStreamConversions(table);
}

// A pair left null compares as unequal, even a value with itself, until SetEqualityCell fills it.
// Only pairs of the same type are filled here.
void InitEqualityMatrix(EqualityTable& t)
{
    for (auto& row : t)
        for (auto& cell : row)
            cell = nullptr;

    // The option lists are not compared: two enumerations are equal by index alone.
    t[ValueTypeEnumeration][ValueTypeEnumeration] = MakeEquality<EnumerationValue, EnumerationValue>(
        [](const EnumerationValue& a, const EnumerationValue& b) { return a.index == b.index; });
    t[ValueTypeString][ValueTypeString] = MakeEquality<std::u16string, std::u16string>(
        [](const std::u16string& a, const std::u16string& b) { return a == b; });
    t[ValueTypeBool][ValueTypeBool] = MakeBytewiseEquality<uint8_t>();
    t[ValueTypeBoolX2][ValueTypeBoolX2] = MakeBytewiseEquality<BoolX2>();
    t[ValueTypeBoolX3][ValueTypeBoolX3] = MakeBytewiseEquality<BoolX3>();
    t[ValueTypeS32][ValueTypeS32] = MakeBytewiseEquality<int32_t>();
    t[ValueTypeS32X2][ValueTypeS32X2] = MakeBytewiseEquality<S32X2>();
    t[ValueTypeU32][ValueTypeU32] = MakeBytewiseEquality<uint32_t>();
    t[ValueTypeU32X2][ValueTypeU32X2] = MakeBytewiseEquality<U32X2>();
    t[ValueTypeU32X3][ValueTypeU32X3] = MakeBytewiseEquality<U32X3>();
    t[ValueTypeU32X4][ValueTypeU32X4] = MakeBytewiseEquality<U32X4>();
    // Float types go through Equal and not through their bytes, so 0 and -0 match.
    t[ValueTypeF32][ValueTypeF32] = MakeFloatEquality<float>();
    t[ValueTypeF32X2][ValueTypeF32X2] = MakeFloatEquality<F32X2>();
    t[ValueTypeF32X3][ValueTypeF32X3] = MakeFloatEquality<F32X3>();
    t[ValueTypeF32X4][ValueTypeF32X4] = MakeFloatEquality<F32X4>();
    t[ValueTypeStringVector][ValueTypeStringVector] =
        MakeEquality<StringVector, StringVector>([](const StringVector& a, const StringVector& b) { return a == b; });
    t[ValueTypeU32Vector][ValueTypeU32Vector] =
        MakeEquality<U32Vector, U32Vector>([](const U32Vector& a, const U32Vector& b) { return a == b; });
    t[ValueTypeS32Vector][ValueTypeS32Vector] =
        MakeEquality<S32Vector, S32Vector>([](const S32Vector& a, const S32Vector& b) { return a == b; });
    t[ValueTypeF32Vector][ValueTypeF32Vector] = MakeFloatListEquality<float>();
    t[ValueTypeF32X2Vector][ValueTypeF32X2Vector] = MakeFloatListEquality<F32X2>();
    t[ValueTypeF32X3Vector][ValueTypeF32X3Vector] = MakeFloatListEquality<F32X3>();
    t[ValueTypeF32X4Vector][ValueTypeF32X4Vector] = MakeFloatListEquality<F32X4>();
}

// Built on first use, so that cells registered from other sources' static initialisation always
// find the table ready, whatever the order in which the initialisers run.
CValueTables& GetValueTables()
{
    // The language runs this initialiser once, even when threads arrive together, and later calls
    // only fetch the pointer. The storage is static too, so the address stays valid after the
    // lambda returns.
    static CValueTables* const tables = [] {
        static CValueTables storage;
        InitConversionMatrix(storage.conversions);
        InitEqualityMatrix(storage.equalities);
        return &storage;
    }();
    return *tables;
}

// Must pass before any indexing. The id is unsigned, so a negative number cast to it becomes huge
// and fails as well.
bool IsValueType(uint32_t type)
{
    return type < ValueTypeCount;
}
}

// The ids are the caller's promise about what the pointers address: the cell casts without
// checking, so a wrong id within range reads or writes memory as the wrong type.
bool ConvertValue(void* target, uint32_t targetType, const void* source, uint32_t sourceType)
{
    if (target == nullptr || source == nullptr || !IsValueType(targetType) || !IsValueType(sourceType))
        return false;
    const ConversionRoutine routine = GetValueTables().conversions[targetType][sourceType];
    return routine != nullptr && routine(target, source);
}

// The order of the arguments matters for mixed types: only [firstType][secondType] is tried, never
// the mirrored cell.
bool AreValuesEqual(const void* first, uint32_t firstType, const void* second, uint32_t secondType)
{
    if (first == nullptr || second == nullptr || !IsValueType(firstType) || !IsValueType(secondType))
        return false;
    const EqualityRoutine routine = GetValueTables().equalities[firstType][secondType];
    return routine != nullptr && routine(first, second);
}

// The routine does no null check of its own, so a caller that keeps it must pass valid pointers. A
// kept routine also does not follow a later SetConversionCell.
ConversionRoutine GetConversionCell(uint32_t targetType, uint32_t sourceType)
{
    if (!IsValueType(targetType) || !IsValueType(sourceType))
        return nullptr;
    return GetValueTables().conversions[targetType][sourceType];
}

EqualityRoutine GetEqualityCell(uint32_t firstType, uint32_t secondType)
{
    if (!IsValueType(firstType) || !IsValueType(secondType))
        return nullptr;
    return GetValueTables().equalities[firstType][secondType];
}

// Starts true to match the float copy that FillNumberConversions puts in the cell.
// ConvertValueFast skips the table while it holds, so code that changes that cell by another way
// than SetConversionCell must clear it too. A constant initialiser sets it before any dynamic
// initialisation runs.
bool g_F32CellIsPlainCopy = true;

void SetConversionCell(uint32_t targetType, uint32_t sourceType, ConversionRoutine routine)
{
    if (!IsValueType(targetType) || !IsValueType(sourceType))
        return;
    // Fetching the tables builds them if need be, so the default fill always comes before this
    // write and cannot overwrite it.
    GetValueTables().conversions[targetType][sourceType] = routine;
    // Cleared for any routine, null included, and not set again. With null, ConvertValueFast then
    // reaches the empty cell and answers false; putting a plain copy back gives the right values
    // by the slower path.
    if (targetType == ValueTypeF32 && sourceType == ValueTypeF32)
        g_F32CellIsPlainCopy = false;
}

// Fills one direction only, so a mixed pair needs a second call with the types swapped. No flag is
// kept here, because AreValuesEqual reads the table on each call.
void SetEqualityCell(uint32_t firstType, uint32_t secondType, EqualityRoutine routine)
{
    if (IsValueType(firstType) && IsValueType(secondType))
        GetValueTables().equalities[firstType][secondType] = routine;
}
