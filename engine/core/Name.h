#pragma once
// Names: CName is a view of UTF-16 units (not owned, not necessarily terminated) that keys
// nodes, types, properties and events; CNameString owns its text.
#include <cstdint>
#include <string>

/// The shared empty text that empty names point at.
extern const char16_t g_EmptyNameText[1];

/// A view of `length` UTF-16 units at `text`. Interned views (the constant string table) share
/// one text per distinct name, so most comparisons end at the pointer test.
class CName
{
public:
    CName() = default;
    /// length -1 measures the text up to its terminating NUL.
    CName(const char16_t* text, int32_t length = -1) { Set(text, length); }

    bool IsEmpty() const { return length == 0; }
    void SetLength(int32_t n) { length = n; }
    /// length -1 measures the text up to its terminating NUL; a null text gives the empty name.
    void Set(const char16_t* newText, int32_t newLength);
    void SetText(const char16_t* newText) { Set(newText, -1); }
    /// Length 0; the text pointer stays.
    void Clear() { length = 0; }

    /// Against count units of a text: the first differing unit decides (this unit minus the
    /// text's, as unsigned 16-bit values), else this length minus count. 0 means equal.
    int32_t Compare(const char16_t* other, int32_t count) const;
    int32_t Compare(const CName& other) const;
    /// Against a NUL-terminated text: the first differing unit decides; when all of this view's
    /// units agree, -1 if the text goes on and 0 otherwise.
    int32_t CompareText(const char16_t* other) const;
    /// Equality, testing the interned pointer and length first.
    bool operator==(const CName& other) const;
    std::u16string ToString() const { return std::u16string(text, static_cast<size_t>(length)); }

    const char16_t* text = g_EmptyNameText;
    int32_t length = 0;
};

/// An owning name string: its text is a NUL-terminated buffer it owns (capacity > 0), or a
/// text it only points at (capacity 0). Only the owned buffer is ever written.
class CNameString
{
public:
    CNameString() = default;
    explicit CNameString(const char16_t* text, int32_t length = -1);
    CNameString(const CNameString& other);
    CNameString(CNameString&& other) noexcept;
    CNameString& operator=(const CNameString& other);
    CNameString& operator=(CNameString&& other) noexcept;
    ~CNameString();

    bool IsEmpty() const { return m_Name.length == 0; }
    /// Length n, NUL at unit n; the units before it are kept only when the buffer was big enough
    /// (a new buffer starts zeroed).
    void Resize(int32_t n);
    /// Points at a text it does not own (freeing an owned buffer first).
    void Set(const char16_t* text, int32_t length);
    /// Copies the whole NUL-terminated text into its own buffer.
    void SetText(const char16_t* text);
    /// Frees the owned buffer and points at the shared empty text.
    void Clear();
    /// Copies n units at position, terminates, length := position + n; n == 0 clears.
    /// A gap between the old length and position is zero-filled.
    void Write(const char16_t* source, int32_t n, int32_t position);
    /// Write at the current length; appending nothing leaves the string as it is.
    void Append(const char16_t* source, int32_t n)
    {
        if (n > 0)
            Write(source, n, m_Name.length);
    }
    void Append(const char16_t* source);

    const CName& Name() const { return m_Name; }
    operator const CName&() const { return m_Name; }
    const char16_t* Text() const { return m_Name.text; }
    int32_t Length() const { return m_Name.length; }
    int32_t Capacity() const { return m_Capacity; }

private:
    void FreeBuffer();
    CName m_Name;
    /// Units the owned buffer holds besides its NUL; 0 when the text is not owned.
    int32_t m_Capacity = 0;
};
