#pragma once
// The 42 value types: the small integer ids that select the cells of the conversion and equality
// tables and that every property reports as its type. The ids and names are fixed: node files,
// the remote link and command scripts carry them.
#include <cstdint>

enum EValueType : uint32_t
{
    ValueTypeError = 0,
    ValueTypeNode = 1,
    ValueTypeProperty = 2,
    ValueTypeReference = 3,
    ValueTypeEnumeration = 4,
    ValueTypeString = 5,
    ValueTypeEvent = 6,
    ValueTypeBool = 7,
    ValueTypeBoolX2 = 8,
    ValueTypeBoolX3 = 9,
    ValueTypeS32 = 10,
    ValueTypeS32X2 = 11,
    ValueTypeS32X3 = 12,
    ValueTypeS32X4 = 13,
    ValueTypeU32 = 14,
    ValueTypeU32X2 = 15,
    ValueTypeU32X3 = 16,
    ValueTypeU32X4 = 17,
    ValueTypeF32 = 18,
    ValueTypeF32X2 = 19,
    ValueTypeF32X3 = 20,
    ValueTypeF32X4 = 21,
    ValueTypeF32X4X4 = 22,
    ValueTypeByte = 23,
    ValueTypeU8X4 = 24,
    ValueTypeF64 = 25,
    ValueTypeStream = 26,
    ValueTypeReferenceVector = 27,
    ValueTypeStringVector = 28,
    ValueTypeU32Vector = 29,
    ValueTypeU32X2Vector = 30,
    ValueTypeU32X3Vector = 31,
    ValueTypeU32X4Vector = 32,
    ValueTypeS32Vector = 33,
    ValueTypeF32Vector = 34,
    ValueTypeF32X2Vector = 35,
    ValueTypeF32X3Vector = 36,
    ValueTypeF32X4Vector = 37,
    ValueTypeF32X4X4Vector = 38,
    ValueTypeByteVector = 39,
    ValueTypeU8X4Vector = 40,
    ValueTypeNodeSet = 41,
    /// Number of ids; not a type.
    ValueTypeCount = 42
};

/// The fixed name of a type id ("F32X3", "U32x4 Vector", ...); null for an id past the last type.
const char16_t* GetValueTypeName(uint32_t type);
