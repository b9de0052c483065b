#pragma once
// The conversion table and the equality table over the value types (ValueType.h, Value.h). Every
// transfer of a value between two typed places (property links, a property's text, byte and stream
// operations, the console, command scripts) is one lookup by target and source type and one call.
// An empty cell means the conversion does not exist: the call answers false and the target is
// untouched.
//
// Text forms are the cells [String][T] (writing) and [T][String] (reading); byte forms are the cells
// [Byte Vector][list] and [list][Byte Vector]; the cells [Stream][list] write a list's byte form to a
// stream writer (a property's WriteToStream).
#include "engine/core/ValueType.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CStreamReader;
class CStreamWriter;

/// A cell: converts *source (of the column's type) into *target (of the row's type); true on success.
using ConversionRoutine = bool (*)(void* target, const void* source);
/// A cell: whether *first (the row's type) equals *second (the column's type).
using EqualityRoutine = bool (*)(const void* first, const void* second);

/// Converts in place through the cell [targetType][sourceType]. False when a pointer is null, a type
/// id is out of range or the cell is empty, with the target untouched; otherwise the cell's answer.
bool ConvertValue(void* target, uint32_t targetType, const void* source, uint32_t sourceType);

/// Whether the cell [F32][F32] is still the table's plain copy (false once SetConversionCell has
/// filled it).
extern bool g_F32CellIsPlainCopy;

/// ConvertValue, with the transfer a frame makes most, an F32 into an F32, done here in place
/// while its cell is the plain copy: the same answer without the call through the table.
inline bool ConvertValueFast(void* target, uint32_t targetType, const void* source, uint32_t sourceType)
{
    if (targetType == ValueTypeF32 && sourceType == ValueTypeF32 && g_F32CellIsPlainCopy && target != nullptr &&
        source != nullptr)
    {
        *static_cast<float*>(target) = *static_cast<const float*>(source);
        return true;
    }
    return ConvertValue(target, targetType, source, sourceType);
}

/// Compares through the cell [firstType][secondType]; false when a pointer is null, a type id is out of
/// range or the cell is empty.
bool AreValuesEqual(const void* first, uint32_t firstType, const void* second, uint32_t secondType);

/// The routine of a cell, or null when it is empty or out of range.
ConversionRoutine GetConversionCell(uint32_t targetType, uint32_t sourceType);
EqualityRoutine GetEqualityCell(uint32_t firstType, uint32_t secondType);

/// Fills (or empties, with null) one cell. For the classes that own the values the core cannot see
/// (nodes, property links, events, streams): call once before the engine starts, from static
/// initialisation or engine start; the tables are read without a lock afterwards.
void SetConversionCell(uint32_t targetType, uint32_t sourceType, ConversionRoutine routine);
void SetEqualityCell(uint32_t firstType, uint32_t secondType, EqualityRoutine routine);

/// The typed byte form in which the remote link sends single values (after the path and the type id):
/// Reference (written only, its link text) and String as a u32 count of UTF-16 units and the units,
/// Bool 1 byte, S32 and F32 4 bytes, F32X3 12 bytes, all little-endian. Any other type fails before
/// writing anything. True when every byte was written.
bool WriteValueBinary(CStreamWriter* writer, const void* value, uint32_t type);
/// Reads the typed byte form of String, Bool, S32, F32 or F32X3 straight into the value (any other
/// type fails before reading). False on a short read, with the value holding what was read; a String
/// count larger than what is left in the stream fails with the value untouched.
bool ReadValueBinary(void* value, uint32_t type, CStreamReader* reader);

// Text splitting used by the list readers. Pieces are views into the text, which must outlive them;
// the vector is emptied first.

/// The pieces between separators: k separators give k + 1 pieces, empty pieces included.
void SplitToNames(std::vector<std::u16string_view>& pieces, std::u16string_view text, char16_t separator);

/// The pieces enclosed by opening and closing, which do not nest; characters between pieces are
/// skipped. An unclosed tail is dropped when some piece was closed; when none was, the one piece is
/// everything after the first opening character (or the whole text when there is none).
void SplitBracketed(std::vector<std::u16string_view>& pieces, std::u16string_view text, char16_t opening,
                    char16_t closing);

/// SplitBracketed at double quotes when the text holds one anywhere, else at single quotes.
void SplitQuotedList(std::vector<std::u16string_view>& pieces, std::u16string_view text);

/// Writes texts as a quoted list, 'a','b', replacing out; an empty list gives the empty text. Texts are
/// not escaped. Single quotes are the form every reader knows; when a text holds a single quote (and
/// none holds a double quote) the whole list goes in double quotes instead, so that it reads back
/// whole through SplitQuotedList, which then splits the whole list at double quotes.
/// getText(item) answers something convertible to std::u16string_view.
template <class TItem, class TGetText>
void WriteQuotedList(std::u16string& out, const std::vector<TItem>& items, TGetText getText)
{
    bool anySingle = false;
    bool anyDouble = false;
    for (const TItem& item : items)
    {
        const auto& text = getText(item);
        const std::u16string_view view(text);
        anySingle = anySingle || view.find(u'\'') != std::u16string_view::npos;
        anyDouble = anyDouble || view.find(u'"') != std::u16string_view::npos;
    }
    const char16_t quote = anySingle && !anyDouble ? u'"' : u'\'';
    out.clear();
    for (const TItem& item : items)
    {
        const auto& text = getText(item);
        out += quote;
        out += std::u16string_view(text);
        out += quote;
        out += u',';
    }
    if (!out.empty())
        out.pop_back();
}
