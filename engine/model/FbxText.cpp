// The text form of FBX: elements "Name: value, value {" with children, ';' comments, '*' arrays.
#include "engine/model/FbxNumber.h"
#include "engine/model/FbxReader.h"

namespace
{
// A window on the input, from at up to but not including end. The input has no terminator to rely
// on, so each read of *at needs a More() check first. The functions below take the cursor by
// reference and leave it on the first byte they did not use.
struct Cursor
{
    const uint8_t* at;
    const uint8_t* end;

    bool More() const { return at < end; }
    // '\n', or a '\r' that no '\n' follows; a "\r\n" ends its line at the '\n'.
    bool AtLineEnd() const { return at < end && (*at == '\n' || (*at == '\r' && (at + 1 == end || at[1] != '\n'))); }
    bool AtSpace() const { return at < end && IsCSpace(static_cast<char>(*at)); }
};

bool IsDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

bool IsNameCharacter(uint8_t c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// Stops on the line end itself, not past it; callers that want the next line step over it.
void SkipToLineEnd(Cursor& cursor)
{
    while (cursor.More() && !cursor.AtLineEnd())
        ++cursor.at;
}

// The '\r' of a "\r\n" is no line end here, so it is skipped as blank and the cursor rests on the
// '\n'.
void SkipInlineWhitespace(Cursor& cursor)
{
    while (cursor.AtSpace() && !cursor.AtLineEnd())
        ++cursor.at;
}

// Blank space, line ends and whole comment lines. Blank lines after a comment are skipped too,
// where a file that puts one inside a block would otherwise fail.
void SkipWhitespaceAndComments(Cursor& cursor)
{
    for (;;)
    {
        while (cursor.AtSpace())
            ++cursor.at;
        if (!cursor.More() || *cursor.at != ';')
            return;
        SkipToLineEnd(cursor);
        if (cursor.More())
            ++cursor.at;
    }
}

// Reads one value, its kind chosen by the first byte, so the caller must make sure that a byte is
// left. The value is kept as pointers into the input, which must therefore outlive the elements.
CFbxElementProperty* ReadTextProperty(Cursor& cursor, FbxArena& arena)
{
    CFbxElementProperty* property = arena.New<CFbxElementProperty>();
    FbxValueView& value = property->m_Value;
    value.isBinary = false;
    value.dataEnd = cursor.end;
    const uint8_t c = *cursor.at;
    if (c == '"')
    {
        // The view leaves out both quotes and there are no escapes: the next '"' ends the text.
        // Without one, the text runs to the end of the input.
        property->m_Type = 'S';
        value.begin = ++cursor.at;
        while (cursor.More() && *cursor.at != '"')
            ++cursor.at;
        value.end = cursor.at;
        if (cursor.More())
            ++cursor.at;
    }
    else if (IsDigit(c) || c == '-')
    {
        // Digits alone stay 'L'; a '.' turns the value into 'D'. An exponent is read only after a
        // '.', and only '-' may sign it: -1.5e-3 is one 'D' value. TextDouble in the writer keeps
        // to this form.
        property->m_Type = 'L';
        value.begin = cursor.at;
        if (*cursor.at == '-')
            ++cursor.at;
        while (cursor.More() && IsDigit(*cursor.at))
            ++cursor.at;
        if (cursor.More() && *cursor.at == '.')
        {
            property->m_Type = 'D';
            ++cursor.at;
            while (cursor.More() && IsDigit(*cursor.at))
                ++cursor.at;
            if (cursor.More() && (*cursor.at == 'e' || *cursor.at == 'E'))
            {
                ++cursor.at;
                if (cursor.More() && *cursor.at == '-')
                    ++cursor.at;
                while (cursor.More() && IsDigit(*cursor.at))
                    ++cursor.at;
            }
        }
        value.end = cursor.at;
    }
    else if (c == 'C' || c == 'T' || c == 'W' || c == 'Y')
    {
        property->m_Type = c;
        value.begin = cursor.at++;
        value.end = cursor.at;
    }
    else if (c == ',')
    {
        // An empty value. The comma stays unread because ReadTextElement steps over it, so "1,,2"
        // gives three properties, the middle one empty.
        property->m_Type = ' ';
        value.begin = value.end = cursor.at;
    }
    else if (c == '*')
    {
        property->m_Type = 'l';
        // Passes the written count, the '{' and the array's own name in one go, up to the ':'. The
        // count is taken from the elements instead.
        while (cursor.More() && *cursor.at != ':')
            ++cursor.at;
        if (cursor.More())
            ++cursor.at;
        SkipInlineWhitespace(cursor);
        value.begin = cursor.at;
        uint32_t count = 0;
        bool seen = false;
        for (; cursor.More() && *cursor.at != '}'; ++cursor.at)
        {
            const uint8_t v = *cursor.at;
            if (v == ',')
            {
                // A comma closes an element only if something other than blanks came before it.
                // "1,2,3" counts two here and the last one after the loop; "1,2," counts two in
                // all.
                count += seen ? 1 : 0;
                seen = false;
            }
            else if (!IsCSpace(static_cast<char>(v)))
                seen = true;
            // One '.' anywhere makes the whole array 'd', so "1,2.5" is two doubles.
            if (v == '.')
                property->m_Type = 'd';
        }
        count += seen ? 1 : 0;
        property->m_Count = count;
        value.end = cursor.at;
        if (cursor.More())
            ++cursor.at;
    }
    else
    {
        SetFbxError("Unknown error");
        return nullptr;
    }
    return property;
}

// Reads one element and, by recursion, its children. Null means that an error was set, and each
// caller passes it up, which ends the whole parse.
CFbxElement* ReadTextElement(Cursor& cursor, FbxArena& arena, int depth)
{
    // Bounds the recursion, and with it the stack. Top-level elements have depth 1, so one at
    // kFbxMaxDepth itself is still read.
    if (depth > kFbxMaxDepth)
    {
        SetFbxError("Elements nest deeper than 256 levels");
        return nullptr;
    }
    const uint8_t* name = cursor.at;
    while (cursor.More() && IsNameCharacter(*cursor.at))
        ++cursor.at;
    if (!cursor.More())
    {
        SetFbxError("Unexpected end of file");
        return nullptr;
    }
    if (*cursor.at != ':')
    {
        SetFbxError("Unexpected character");
        return nullptr;
    }
    const uint8_t* nameEnd = cursor.at++;
    SkipInlineWhitespace(cursor);
    if (!cursor.More())
    {
        SetFbxError("Unexpected end of file");
        return nullptr;
    }
    CFbxElement* element = arena.New<CFbxElement>();
    element->m_Name = {name, nameEnd, true, cursor.end};

    // Points at the link to fill next, so the first property needs no special case and the list
    // keeps the order of the file.
    CFbxElementProperty** nextProperty = &element->m_FirstProperty;
    while (cursor.More() && !cursor.AtLineEnd() && *cursor.at != '{')
    {
        CFbxElementProperty* property = ReadTextProperty(cursor, arena);
        if (property == nullptr)
            return nullptr;
        if (cursor.More() && *cursor.at == ',')
        {
            ++cursor.at;
            // After a comma the list may go on past line ends and comments; without one, the line
            // end closes it. "1,\n2" gives two properties.
            SkipWhitespaceAndComments(cursor);
        }
        SkipInlineWhitespace(cursor);
        *nextProperty = property;
        nextProperty = &property->m_Next;
    }
    if (cursor.More() && *cursor.at == '{')
    {
        ++cursor.at;
        SkipWhitespaceAndComments(cursor);
        CFbxElement** nextChild = &element->m_FirstChild;
        while (cursor.More())
        {
            if (*cursor.at == '}')
            {
                ++cursor.at;
                break;
            }
            CFbxElement* child = ReadTextElement(cursor, arena, depth + 1);
            if (child == nullptr)
                return nullptr;
            // Brings the cursor to the next name or to the '}' that the top of the loop tests for.
            SkipWhitespaceAndComments(cursor);
            *nextChild = child;
            nextChild = &child->m_Sibling;
        }
    }
    return element;
}
}

// Returns an unnamed root that holds the top-level elements, or null on the first error. Empty
// input gives a root with no children.
CFbxElement* TokenizeFbxText(const uint8_t* begin, const uint8_t* end, FbxArena& arena)
{
    CFbxElement* root = arena.New<CFbxElement>();
    Cursor cursor{begin, end};
    CFbxElement** next = &root->m_FirstChild;
    while (cursor.More())
    {
        const uint8_t c = *cursor.at;
        // Also takes the line end that ReadTextElement leaves behind after an element, so the next
        // pass starts on a new line.
        if (c == ';' || c == '\r' || c == '\n')
        {
            SkipToLineEnd(cursor);
            if (!cursor.More())
                break;
            ++cursor.at;
            if (!cursor.More())
                break;
            SkipInlineWhitespace(cursor);
            continue;
        }
        CFbxElement* element = ReadTextElement(cursor, arena, 1);
        if (element == nullptr)
            return nullptr;
        *next = element;
        next = &element->m_Sibling;
    }
    return root;
}
