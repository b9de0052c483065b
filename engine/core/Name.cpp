/*
 * Compares UTF-16 text views and manages strings that either own a buffer or borrow a text. A view
 * is a pointer and a length, and a null input becomes the shared empty text. The string wraps such
 * a view and adds a capacity that doubles as the ownership mark: above 0 the buffer is its own, at
 * 0 the text is borrowed. Copies and appends go through one write routine, which grows the buffer
 * to the exact size needed and terminates it.
 */
#include "engine/core/Name.h"

#include <algorithm>
#include <cstring>

const char16_t g_EmptyNameText[1] = {0};

namespace
{
int32_t MeasureText(const char16_t* text)
{
    int32_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}
}

void CName::Set(const char16_t* newText, int32_t newLength)
{
    if (newText == nullptr)
    {
        text = g_EmptyNameText;
        length = 0;
        return;
    }
    text = newText;
    length = newLength < 0 ? MeasureText(newText) : newLength;
}

int32_t CName::Compare(const char16_t* other, int32_t count) const
{
    const int32_t n = std::min(length, count);
    for (int32_t i = 0; i < n; ++i)
    {
        const uint16_t a = text[i];
        const uint16_t b = other[i];
        if (a != b)
            return static_cast<int32_t>(a) - static_cast<int32_t>(b);
    }
    // When the shared prefix agrees, length decides: "ab" against the 4 units of "abcd" gives 2 -
    // 4 = -2.
    return length - count;
}

int32_t CName::Compare(const CName& other) const
{
    // Both must match, since views of different lengths can start at the same text.
    if (text == other.text && length == other.length)
        return 0;
    return Compare(other.text, other.length);
}

int32_t CName::CompareText(const char16_t* other) const
{
    for (int32_t i = 0; i < length; ++i)
    {
        const uint16_t a = text[i];
        const uint16_t b = other[i];
        if (a != b)
            return static_cast<int32_t>(a) - static_cast<int32_t>(b);
        if (b == 0)
            return 1; // the text ended inside a view that holds a NUL: never read past its end
    }
    // The units before this one were not NUL, so other[length] is at most the terminator.
    return other[length] != 0 ? -1 : 0;
}

bool CName::operator==(const CName& other) const
{
    if (length != other.length)
        return false;
    // memcmp serves equality only; on little-endian machines its byte-wise order would differ from
    // Compare's.
    return text == other.text || std::memcmp(text, other.text, static_cast<size_t>(length) * sizeof(char16_t)) == 0;
}

CNameString::CNameString(const char16_t* text, int32_t length)
{
    if (text != nullptr)
        Write(text, length < 0 ? MeasureText(text) : length, 0);
}

CNameString::CNameString(const CNameString& other)
{
    Write(other.m_Name.text, other.m_Name.length, 0);
}

CNameString::CNameString(CNameString&& other) noexcept : m_Name(other.m_Name), m_Capacity(other.m_Capacity)
{
    // The source must drop to capacity 0, or both destructors would delete the same buffer.
    other.m_Name = CName();
    other.m_Capacity = 0;
}

CNameString& CNameString::operator=(const CNameString& other)
{
    if (this != &other)
        Write(other.m_Name.text, other.m_Name.length, 0);
    return *this;
}

CNameString& CNameString::operator=(CNameString&& other) noexcept
{
    // A self-move would otherwise free the text it is about to take over.
    if (this != &other)
    {
        FreeBuffer();
        m_Name = other.m_Name;
        m_Capacity = other.m_Capacity;
        other.m_Name = CName();
        other.m_Capacity = 0;
    }
    return *this;
}

CNameString::~CNameString()
{
    FreeBuffer();
}

void CNameString::FreeBuffer()
{
    if (m_Capacity > 0)
        delete[] const_cast<char16_t*>(m_Name.text);
    m_Name = CName();
    m_Capacity = 0;
}

void CNameString::Resize(int32_t n)
{
    if (n <= 0)
    {
        // A text that is not ours (the shared empty text, a constant) is never written.
        if (m_Capacity > 0)
        {
            // Keeps the buffer for reuse, where Clear would free it.
            const_cast<char16_t*>(m_Name.text)[0] = 0;
            m_Name.length = 0;
        }
        else
            m_Name = CName();
        return;
    }
    if (n > m_Capacity)
    {
        char16_t* buffer = new char16_t[static_cast<size_t>(n) + 1]();
        FreeBuffer();
        m_Name.text = buffer;
        m_Capacity = n;
    }
    const_cast<char16_t*>(m_Name.text)[n] = 0;
    m_Name.length = n;
}

void CNameString::Set(const char16_t* text, int32_t length)
{
    // Letting go of an owned buffer here keeps it from leaking and keeps a later Write from
    // writing into the borrowed text.
    FreeBuffer();
    m_Name.Set(text, length);
}

void CNameString::SetText(const char16_t* text)
{
    if (text == nullptr)
        Clear();
    else
        Write(text, MeasureText(text), 0);
}

void CNameString::Clear()
{
    FreeBuffer();
}

void CNameString::Write(const char16_t* source, int32_t n, int32_t position)
{
    if (n <= 0 || source == nullptr)
    {
        Clear();
        return;
    }
    position = std::max(position, 0);
    const int32_t oldLength = m_Name.length;
    // The write also sets the end: in "node", 2 units at position 1 give length 3, and the old
    // last unit is cut off.
    const int32_t newLength = position + n;
    if (newLength > m_Capacity)
    {
        // The source may lie in the old buffer, so it is copied before that buffer goes.
        char16_t* buffer = new char16_t[static_cast<size_t>(newLength) + 1]();
        // Only units before position survive; with old length 2 and position 5, 2 are copied and
        // units 2 to 4 stay zero from the allocation.
        std::memcpy(buffer, m_Name.text, static_cast<size_t>(std::min(oldLength, position)) * sizeof(char16_t));
        std::memcpy(buffer + position, source, static_cast<size_t>(n) * sizeof(char16_t));
        FreeBuffer();
        m_Name.text = buffer;
        m_Capacity = newLength;
    }
    else
    {
        char16_t* buffer = const_cast<char16_t*>(m_Name.text);
        std::memmove(buffer + position, source, static_cast<size_t>(n) * sizeof(char16_t));
        if (position > oldLength)
            std::fill(buffer + oldLength, buffer + position, u'\0');
    }
    const_cast<char16_t*>(m_Name.text)[newLength] = 0;
    m_Name.length = newLength;
}

void CNameString::Append(const char16_t* source)
{
    // Write clears the string when given 0 units, so an empty source must stop here.
    if (source != nullptr && *source != 0)
        Write(source, MeasureText(source), m_Name.length);
}
