/*
 * Turns a value type id into its fixed text by indexing one constant table. The table's order has
 * to follow the numbering of EValueType, so a type added there needs its text at the same position
 * here.
 */
#include "engine/core/ValueType.h"

namespace
{
// Four list names are spelled with a lower-case x; files and scripts compare these texts as they stand.
const char16_t* const g_ValueTypeNames[ValueTypeCount] = {
    u"Error",
    u"Node",
    u"Property",
    u"Reference",
    u"Enumeration",
    u"String",
    u"Event",
    u"Bool",
    u"BoolX2",
    u"BoolX3",
    u"S32",
    u"S32X2",
    u"S32X3",
    u"S32X4",
    u"U32",
    u"U32X2",
    u"U32X3",
    u"U32X4",
    u"F32",
    u"F32X2",
    u"F32X3",
    u"F32X4",
    u"F32X4X4",
    u"Byte",
    u"U8X4",
    u"F64",
    u"Stream",
    u"Reference Vector",
    u"String Vector",
    u"U32 Vector",
    u"U32X2 Vector",
    u"U32X3 Vector",
    u"U32x4 Vector",
    u"S32 Vector",
    u"F32 Vector",
    u"F32X2 Vector",
    u"F32X3 Vector",
    u"F32x4 Vector",
    u"F32x4x4 Vector",
    u"Byte Vector",
    u"U8x4 Vector",
    u"Node Set",
};
}

const char16_t* GetValueTypeName(uint32_t type)
{
    // The id is unsigned, so one comparison guards the whole table: 41 gives "Node Set", 42 gives
    // null.
    return type < ValueTypeCount ? g_ValueTypeNames[type] : nullptr;
}
