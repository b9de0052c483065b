// Text forms: the cells [String][T] write a value as text and [T][String] read it back. The forms are
// those of node files, the console and command scripts, including the forgiving readers that files
// written by other tools rely on: numbers go through the C library's printf and scanf conversions
// ("%g", "%d", "%i", "%u", "%hhu") in the C locale.
#include "engine/core/ConvertCells.h"
#include "engine/core/StringUtil.h"
#include "engine/core/Value.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>

namespace
{
// Room for the longest written field group: sixteen "%g" numbers of at most 13 units and their commas.
constexpr size_t MaxFormattedLength = 512;

// Scratch storage of the list readers and writers. Per thread, so that text conversions made off
// the main thread (a loader parsing a file) cannot trample each other; taken once per cell call.
struct CTextScratch
{
    std::vector<std::u16string_view> pieces;
    /// The piece being read, copied so that the scan stops at the piece's end.
    std::u16string piece;
    std::u16string formatted;

    const char16_t* PieceText(std::u16string_view text)
    {
        piece.assign(text);
        return piece.c_str();
    }
};

CTextScratch& GetTextScratch()
{
    thread_local CTextScratch scratch;
    return scratch;
}

void AppendFormatted(std::u16string& out, std::u16string& formatted, const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FormatWideV(formatted, MaxFormattedLength, format, arguments);
    va_end(arguments);
    out += formatted;
}

// A single value or fixed vector fails only when the text held more than white space and not even the
// first field was stored: scanf answers 0 then, and -1 for a text that ends before the first field.
bool SingleReadSucceeded(int stored)
{
    return stored != 0;
}

// The fixed shapes: how one value is written without parentheses and read back, answering the
// scanf count of stored fields.
struct CS32Text
{
    using Value = int32_t;
    static constexpr int Fields = 1;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%d", v);
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%i", &v); }
};

struct CS32X2Text
{
    using Value = S32X2;
    static constexpr int Fields = 2;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%d,%d", v.x, v.y);
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%i,%i", &v.x, &v.y); }
};

struct CS32X3Text
{
    using Value = S32X3;
    static constexpr int Fields = 3;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%d,%d,%d", v.x, v.y, v.z);
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%i,%i,%i", &v.x, &v.y, &v.z); }
};

struct CS32X4Text
{
    using Value = S32X4;
    static constexpr int Fields = 4;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%d,%d,%d,%d", v.x, v.y, v.z, v.w);
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%i,%i,%i,%i", &v.x, &v.y, &v.z, &v.w); }
};

struct CU32Text
{
    using Value = uint32_t;
    static constexpr int Fields = 1;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%u", v);
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%u", &v); }
};

struct CU32X2Text
{
    using Value = U32X2;
    static constexpr int Fields = 2;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%u,%u", v.x, v.y);
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%u,%u", &v.x, &v.y); }
};

struct CU32X3Text
{
    using Value = U32X3;
    static constexpr int Fields = 3;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%u,%u,%u", v.x, v.y, v.z);
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%u,%u,%u", &v.x, &v.y, &v.z); }
};

struct CU32X4Text
{
    using Value = U32X4;
    static constexpr int Fields = 4;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%u,%u,%u,%u", v.x, v.y, v.z, v.w);
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%u,%u,%u,%u", &v.x, &v.y, &v.z, &v.w); }
};

struct CF32Text
{
    using Value = float;
    static constexpr int Fields = 1;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%g", static_cast<double>(v));
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%g", &v); }
};

struct CF32X2Text
{
    using Value = F32X2;
    static constexpr int Fields = 2;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%g,%g", static_cast<double>(v.x), static_cast<double>(v.y));
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%g,%g", &v.x, &v.y); }
};

struct CF32X3Text
{
    using Value = F32X3;
    static constexpr int Fields = 3;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%g,%g,%g", static_cast<double>(v.x), static_cast<double>(v.y),
                        static_cast<double>(v.z));
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%g,%g,%g", &v.x, &v.y, &v.z); }
};

struct CF32X4Text
{
    using Value = F32X4;
    static constexpr int Fields = 4;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%g,%g,%g,%g", static_cast<double>(v.x), static_cast<double>(v.y),
                        static_cast<double>(v.z), static_cast<double>(v.w));
    }
    static int Read(const char16_t* text, Value& v) { return ScanWide(text, u"%g,%g,%g,%g", &v.x, &v.y, &v.z, &v.w); }
};

struct CF32X4X4Text
{
    using Value = F32X4X4;
    static constexpr int Fields = 16;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        const float* m = v.m;
        auto d = [m](int i) { return static_cast<double>(m[i]); };
        AppendFormatted(out, formatted, u"%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g", d(0), d(1), d(2), d(3),
                        d(4), d(5), d(6), d(7), d(8), d(9), d(10), d(11), d(12), d(13), d(14), d(15));
    }
    static int Read(const char16_t* text, Value& v)
    {
        float* m = v.m;
        return ScanWide(text, u"%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g", m + 0, m + 1, m + 2, m + 3, m + 4,
                        m + 5, m + 6, m + 7, m + 8, m + 9, m + 10, m + 11, m + 12, m + 13, m + 14, m + 15);
    }
};

struct CU8X4Text
{
    using Value = U8X4;
    static constexpr int Fields = 4;
    static void Write(std::u16string& out, std::u16string& formatted, const Value& v)
    {
        AppendFormatted(out, formatted, u"%hhu,%hhu,%hhu,%hhu", v.x, v.y, v.z, v.w);
    }
    static int Read(const char16_t* text, Value& v)
    {
        return ScanWide(text, u"%hhu,%hhu,%hhu,%hhu", &v.x, &v.y, &v.z, &v.w);
    }
};

// Single values and fixed vectors.
template <class TText>
void FillSingleText(ConversionTable& table, uint32_t type)
{
    using Value = typename TText::Value;
    table[ValueTypeString][type] = MakeConversion<std::u16string, Value>([](std::u16string& out, const Value& v) {
        out.clear();
        TText::Write(out, GetTextScratch().formatted, v);
    });
    table[type][ValueTypeString] = MakeConversion<Value, std::u16string>([](Value& v, const std::u16string& text) {
        const int stored = TText::Read(text.c_str(), v);
        // The matrix is all or nothing; the fields read before a mismatch stay stored.
        if constexpr (TText::Fields == 16)
            return stored == 16;
        else
            return SingleReadSucceeded(stored);
    });
}

// Lists of fixed vectors: each element "(...)," and the last comma dropped.
template <class TText>
void FillBracketedListText(ConversionTable& table, uint32_t type)
{
    using Value = typename TText::Value;
    using List = std::vector<Value>;
    table[ValueTypeString][type] = MakeConversion<std::u16string, List>([](std::u16string& out, const List& list) {
        out.clear();
        std::u16string& formatted = GetTextScratch().formatted;
        for (const Value& v : list)
        {
            out += u'(';
            TText::Write(out, formatted, v);
            out += u"),";
        }
        if (!out.empty())
            out.pop_back();
    });
    table[type][ValueTypeString] = MakeConversion<List, std::u16string>([](List& list, const std::u16string& text) {
        list.clear();
        if (text.empty())
            return true;
        CTextScratch& scratch = GetTextScratch();
        SplitBracketed(scratch.pieces, text, u'(', u')');
        list.resize(scratch.pieces.size());
        for (size_t i = 0; i < list.size(); ++i)
        {
            // A short group stops the read; the list keeps the group count.
            if (TText::Read(scratch.PieceText(scratch.pieces[i]), list[i]) < TText::Fields)
                return i != 0;
        }
        return true;
    });
}

// Lists of scalars: each element followed by "," and the last comma dropped; read piece by piece
// between commas.
template <class TElement>
bool AcceptScalarPiece(int stored)
{
    // A blank piece (scanf's -1) stores nothing but is accepted, except in an F32 list.
    if constexpr (std::is_same_v<TElement, float>)
        return stored == 1;
    else
        return stored != 0;
}

template <class TElement>
int ReadScalar(const char16_t* text, TElement& value)
{
    if constexpr (std::is_same_v<TElement, float>)
        return ScanWide(text, u"%g", &value);
    else if constexpr (std::is_same_v<TElement, int32_t>)
        return ScanWide(text, u"%i", &value);
    else
        return ScanWide(text, u"%u", &value);
}

// A piece that is only a plain decimal number ("-12.5", "3e-4", ".5") is read by from_chars, which
// rounds as the scanf conversion does; anything else (white space, a plus sign, hexadecimal,
// infinities, numbers out of range, trailing text) goes to the scanf conversion, so every text
// reads exactly as before. Answers the scanf count, or -2 when the piece is left to scanf.
int ReadPlainF32(std::u16string_view piece, float& value)
{
    constexpr size_t maxPlainLength = 48;
    if (piece.empty() || piece.size() > maxPlainLength)
        return -2;
    char narrow[maxPlainLength];
    for (size_t i = 0; i < piece.size(); ++i)
    {
        const char16_t unit = piece[i];
        const bool plain = (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'-' || unit == u'e' ||
                           unit == u'E' || (unit == u'+' && i != 0);
        if (!plain)
            return -2;
        narrow[i] = static_cast<char>(unit);
    }
    const char* const end = narrow + piece.size();
    float read = 0;
    const std::from_chars_result result = std::from_chars(narrow, end, read, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end)
        return -2;
    value = read;
    return 1;
}

template <class TElement>
void AppendScalar(std::u16string& out, std::u16string& formatted, TElement value)
{
    if constexpr (std::is_same_v<TElement, float>)
        AppendFormatted(out, formatted, u"%g,", static_cast<double>(value));
    else if constexpr (std::is_same_v<TElement, int32_t>)
        AppendFormatted(out, formatted, u"%i,", value);
    else
        AppendFormatted(out, formatted, u"%u,", value);
}

template <class TElement>
void FillScalarListText(ConversionTable& table, uint32_t type)
{
    using List = std::vector<TElement>;
    table[ValueTypeString][type] = MakeConversion<std::u16string, List>([](std::u16string& out, const List& list) {
        out.clear();
        std::u16string& formatted = GetTextScratch().formatted;
        for (TElement v : list)
            AppendScalar(out, formatted, v);
        if (!out.empty())
            out.pop_back();
    });
    table[type][ValueTypeString] = MakeConversion<List, std::u16string>([](List& list, const std::u16string& text) {
        if (text.empty())
        {
            list.clear();
            return true;
        }
        CTextScratch& scratch = GetTextScratch();
        if constexpr (std::is_same_v<TElement, float>)
        {
            // Walked in place: the pieces are counted first, as every element exists even when a
            // later piece fails.
            const std::u16string_view whole(text);
            list.clear();
            list.resize(static_cast<size_t>(std::count(whole.begin(), whole.end(), u',')) + 1);
            size_t start = 0;
            for (size_t i = 0; i < list.size(); ++i)
            {
                size_t end = whole.find(u',', start);
                if (end == std::u16string_view::npos)
                    end = whole.size();
                const std::u16string_view piece = whole.substr(start, end - start);
                int stored = ReadPlainF32(piece, list[i]);
                if (stored == -2)
                    stored = ReadScalar(scratch.PieceText(piece), list[i]);
                if (!AcceptScalarPiece<TElement>(stored))
                    return i != 0;
                start = end + 1;
            }
            return true;
        }
        SplitToNames(scratch.pieces, text, u',');
        // An S32 list is resized without emptying, so a blank piece keeps the old element there; the
        // other two start every element at 0. Files depend on both.
        if constexpr (!std::is_same_v<TElement, int32_t>)
            list.clear();
        list.resize(scratch.pieces.size());
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (!AcceptScalarPiece<TElement>(ReadScalar(scratch.PieceText(scratch.pieces[i]), list[i])))
                return i != 0;
        }
        return true;
    });
}

// Bool components are written "true" only for the byte 1, and read one letter each: t moves on past
// "true,", f past "false,"; the walk ends after the last component or at the end of the text.
bool ReadBoolComponents(uint8_t* const* components, size_t count, const std::u16string& text)
{
    size_t position = 0;
    for (size_t i = 0; i < count && position < text.size(); ++i)
    {
        if (text[position] == u't')
        {
            *components[i] = 1;
            position += 5;
        }
        else if (text[position] == u'f')
        {
            *components[i] = 0;
            position += 6;
        }
        else
            return false;
    }
    return true;
}

void WriteBoolComponents(std::u16string& out, const uint8_t* const* components, size_t count)
{
    out.clear();
    for (size_t i = 0; i < count; ++i)
    {
        if (i != 0)
            out += u',';
        out += *components[i] == 1 ? u"true" : u"false";
    }
}

void FillBoolText(ConversionTable& table)
{
    table[ValueTypeString][ValueTypeBool] = MakeConversion<std::u16string, uint8_t>(
        [](std::u16string& out, const uint8_t& v) { out = v != 0 ? u"true" : u"false"; });
    // Only exactly "false" and the empty text are false: "0", "False" and "no" are true.
    table[ValueTypeBool][ValueTypeString] = MakeConversion<uint8_t, std::u16string>(
        [](uint8_t& v, const std::u16string& text) { v = !(text.empty() || text == u"false"); });

    table[ValueTypeString][ValueTypeBoolX2] =
        MakeConversion<std::u16string, BoolX2>([](std::u16string& out, const BoolX2& v) {
            const uint8_t* const components[] = {&v.x, &v.y};
            WriteBoolComponents(out, components, 2);
        });
    table[ValueTypeBoolX2][ValueTypeString] =
        MakeConversion<BoolX2, std::u16string>([](BoolX2& v, const std::u16string& text) {
            uint8_t* const components[] = {&v.x, &v.y};
            return ReadBoolComponents(components, 2, text);
        });
    table[ValueTypeString][ValueTypeBoolX3] =
        MakeConversion<std::u16string, BoolX3>([](std::u16string& out, const BoolX3& v) {
            const uint8_t* const components[] = {&v.x, &v.y, &v.z};
            WriteBoolComponents(out, components, 3);
        });
    table[ValueTypeBoolX3][ValueTypeString] =
        MakeConversion<BoolX3, std::u16string>([](BoolX3& v, const std::u16string& text) {
            uint8_t* const components[] = {&v.x, &v.y, &v.z};
            return ReadBoolComponents(components, 3, text);
        });
}

void FillEnumerationText(ConversionTable& table)
{
    // The option at the index; empty when the index is past the last option.
    table[ValueTypeString][ValueTypeEnumeration] =
        MakeConversion<std::u16string, EnumerationValue>([](std::u16string& out, const EnumerationValue& v) {
            out.clear();
            if (v.options == nullptr)
                return;
            for (uint32_t i = 0; v.options[i] != nullptr; ++i)
            {
                if (i == v.index)
                {
                    out = v.options[i];
                    return;
                }
            }
        });
    // An unknown text selects the first option.
    table[ValueTypeEnumeration][ValueTypeString] =
        MakeConversion<EnumerationValue, std::u16string>([](EnumerationValue& v, const std::u16string& text) {
            v.index = 0;
            if (v.options == nullptr)
                return;
            for (uint32_t i = 0; v.options[i] != nullptr; ++i)
            {
                if (text == v.options[i])
                {
                    v.index = i;
                    return;
                }
            }
        });
}

void FillStringText(ConversionTable& table)
{
    table[ValueTypeString][ValueTypeString] = MakeConversion<std::u16string, std::u16string>(
        [](std::u16string& out, const std::u16string& text) { out = text; });

    table[ValueTypeString][ValueTypeStringVector] =
        MakeConversion<std::u16string, StringVector>([](std::u16string& out, const StringVector& list) {
            WriteQuotedList(out, list, [](const std::u16string& text) -> const std::u16string& { return text; });
        });
    // Pieces are taken as they stand: there is no unescaping.
    table[ValueTypeStringVector][ValueTypeString] =
        MakeConversion<StringVector, std::u16string>([](StringVector& list, const std::u16string& text) {
            list.clear();
            if (text.empty())
                return;
            std::vector<std::u16string_view>& pieces = GetTextScratch().pieces;
            SplitQuotedList(pieces, text);
            list.assign(pieces.begin(), pieces.end());
        });
}
}

void SplitToNames(std::vector<std::u16string_view>& pieces, std::u16string_view text, char16_t separator)
{
    pieces.clear();
    size_t start = 0;
    for (size_t end = text.find(separator); end != std::u16string_view::npos; end = text.find(separator, start))
    {
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    pieces.push_back(text.substr(start));
}

void SplitBracketed(std::vector<std::u16string_view>& pieces, std::u16string_view text, char16_t opening,
                    char16_t closing)
{
    pieces.clear();
    size_t firstOpening = std::u16string_view::npos;
    size_t start = 0;
    bool inside = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Inside a piece only the closing character counts, so pieces do not nest and equal opening and
        // closing characters pair up from the left.
        if (inside)
        {
            if (text[i] == closing)
            {
                pieces.push_back(text.substr(start, i - start));
                inside = false;
            }
        }
        else if (text[i] == opening)
        {
            inside = true;
            start = i + 1;
            if (firstOpening == std::u16string_view::npos)
                firstOpening = i;
        }
    }
    if (pieces.empty())
        pieces.push_back(firstOpening == std::u16string_view::npos ? text : text.substr(firstOpening + 1));
}

void SplitQuotedList(std::vector<std::u16string_view>& pieces, std::u16string_view text)
{
    const char16_t quote = text.find(u'"') != std::u16string_view::npos ? u'"' : u'\'';
    SplitBracketed(pieces, text, quote, quote);
}

void FillTextConversions(ConversionTable& table)
{
    FillEnumerationText(table);
    FillStringText(table);
    FillBoolText(table);

    FillSingleText<CS32Text>(table, ValueTypeS32);
    FillSingleText<CS32X2Text>(table, ValueTypeS32X2);
    FillSingleText<CS32X3Text>(table, ValueTypeS32X3);
    FillSingleText<CS32X4Text>(table, ValueTypeS32X4);
    FillSingleText<CU32Text>(table, ValueTypeU32);
    FillSingleText<CU32X2Text>(table, ValueTypeU32X2);
    FillSingleText<CU32X3Text>(table, ValueTypeU32X3);
    FillSingleText<CU32X4Text>(table, ValueTypeU32X4);
    FillSingleText<CF32Text>(table, ValueTypeF32);
    FillSingleText<CF32X2Text>(table, ValueTypeF32X2);
    FillSingleText<CF32X3Text>(table, ValueTypeF32X3);
    FillSingleText<CF32X4Text>(table, ValueTypeF32X4);
    FillSingleText<CF32X4X4Text>(table, ValueTypeF32X4X4);

    FillScalarListText<uint32_t>(table, ValueTypeU32Vector);
    FillScalarListText<int32_t>(table, ValueTypeS32Vector);
    FillScalarListText<float>(table, ValueTypeF32Vector);

    FillBracketedListText<CU32X2Text>(table, ValueTypeU32X2Vector);
    FillBracketedListText<CU32X3Text>(table, ValueTypeU32X3Vector);
    FillBracketedListText<CU32X4Text>(table, ValueTypeU32X4Vector);
    FillBracketedListText<CF32X2Text>(table, ValueTypeF32X2Vector);
    FillBracketedListText<CF32X3Text>(table, ValueTypeF32X3Vector);
    FillBracketedListText<CF32X4Text>(table, ValueTypeF32X4Vector);
    FillBracketedListText<CF32X4X4Text>(table, ValueTypeF32X4X4Vector);
    FillBracketedListText<CU8X4Text>(table, ValueTypeU8X4Vector);
}
