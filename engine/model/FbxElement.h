#pragma once
// The element tree that both FBX tokenizers build, the arena it lives in, and the typed reads of
// property values (scalars, arrays, "Properties70" rows). Values stay as views into the scene's
// copy of the file and are converted when asked for. A tree belongs to one scene and is read by
// one thread at a time; nothing here is shared between scenes.
#include "platform/Memory.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

struct FbxVec2
{
    double x, y;
};
struct FbxVec3
{
    double x, y, z;
};
struct FbxVec4
{
    double x, y, z, w;
};
/// Column-major 4 x 4 doubles: elements 0 to 3 are the first column, 12 to 14 the translation.
struct FbxMatrix
{
    double m[16];
};

/// A bump allocator of zeroed 4 MiB blocks; everything in it dies with the scene. Also keeps the
/// scratch arrays that post-processing reuses for every cluster and shape.
class FbxArena
{
public:
    FbxArena() = default;
    ~FbxArena();
    FbxArena(const FbxArena&) = delete;
    FbxArena& operator=(const FbxArena&) = delete;

    /// Zeroed memory aligned to 8, valid until the arena is destroyed.
    void* Allocate(size_t size);
    template <class T, class... A>
    T* New(A&&... arguments)
    {
        return new (Allocate(sizeof(T))) T(std::forward<A>(arguments)...);
    }

    std::vector<int32_t> scratchIndices;
    std::vector<double> scratchWeights;
    std::vector<FbxVec3> scratchVertices;
    std::vector<FbxVec3> scratchNormals;

private:
    struct Block
    {
        Block* previous;
        uint32_t fill;
        uint32_t space;
    };
    Block* m_Head = nullptr;
};

/// A byte range of the file copy and how to read it: bytes (binary form) or text (text form).
struct FbxValueView
{
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    bool isBinary = true;
    /// The end of the file copy: binary scalar reads that would pass it give 0.
    const uint8_t* dataEnd = nullptr;

    size_t Size() const { return static_cast<size_t>(end - begin); }
    std::string_view Text() const
    {
        return begin == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(begin), Size());
    }
    /// Same bytes and same length as the text.
    bool Equals(std::string_view text) const { return Text() == text; }

    uint64_t ToU64() const;
    int64_t ToI64() const;
    int32_t ToInt() const;
    bool ToBool() const;
    double ToDouble() const;
};

/// One property of an element: its type letter and value view; arena record.
class CFbxElementProperty
{
public:
    CFbxElementProperty() = default;

    char GetType() const { return static_cast<char>(m_Type); }
    CFbxElementProperty* GetNext() const { return m_Next; }
    const FbxValueView& GetValue() const { return m_Value; }
    /// Binary arrays: the count of their header; text arrays: the values present; else 0.
    uint32_t GetCount() const;

    bool GetValues(int64_t* values, size_t bytes) const;
    bool GetValues(uint64_t* values, size_t bytes) const;
    bool GetValues(float* values, size_t bytes) const;
    bool GetValues(int32_t* values, size_t bytes) const;
    bool GetValues(double* values, size_t bytes) const;

    uint32_t m_Count = 0;
    uint8_t m_Type = 'I';
    FbxValueView m_Value;
    CFbxElementProperty* m_Next = nullptr;
};

/// One element: a name, properties and children; arena record.
class CFbxElement
{
public:
    CFbxElement() = default;

    CFbxElement* GetFirstChild() const { return m_FirstChild; }
    CFbxElement* GetSibling() const { return m_Sibling; }
    const FbxValueView& GetId() const { return m_Name; }
    CFbxElementProperty* GetFirstProperty() const { return m_FirstProperty; }
    /// The property at that index, or null.
    CFbxElementProperty* GetProperty(size_t index) const;

    FbxValueView m_Name;
    CFbxElement* m_FirstChild = nullptr;
    CFbxElement* m_Sibling = nullptr;
    CFbxElementProperty* m_FirstProperty = nullptr;
};

/// The first child of that name, or null (a null element has none).
CFbxElement* FindChild(const CFbxElement* element, std::string_view name);
/// The first row of the element's "Properties70" child whose first property is exactly the name.
CFbxElement* FindProperties70Row(const CFbxElement* element, std::string_view name);
/// The row's fifth to seventh properties as doubles; the default without the row or its values.
FbxVec3 ReadVec3Row(const CFbxElement* element, std::string_view name, FbxVec3 fallback);
/// The row's fifth property as an integer; the default without the row or its value.
int32_t ReadIntRow(const CFbxElement* element, std::string_view name, int32_t fallback);

/// Reserves room for an array about to be filled once, asking for large pages: the arrays of a
/// million-vertex mesh take hundreds of megabytes, and faulting them in page by page cost more
/// than filling them.
template <class T>
void ReserveFbxArray(std::vector<T>& values, size_t count)
{
    values.reserve(count);
    AdviseLargePages(values.data(), values.capacity() * sizeof(T));
}

/// Fills a buffer of `bytes` bytes of T from an array property (T: int32_t, int64_t, uint64_t,
/// float, double, FbxVec2, FbxVec3, FbxVec4). Binary arrays are copied byte for byte or inflated;
/// false on a wrong letter, a payload outside the value, a too small buffer or a broken stream.
template <class T>
bool ReadArrayRaw(const CFbxElementProperty* property, T* buffer, size_t bytes);
/// Sizes the vector and fills it. A binary 4-byte array read as doubles is copied raw, not widened.
template <class T>
bool ReadArray(const CFbxElementProperty* property, std::vector<T>& values);
/// As ReadArray of int32_t, but a binary array of more than `count` values gives only its first
/// `count`, inflating no further: what a reader that refuses longer lists still needs to judge them.
bool ReadIntArrayHead(const CFbxElementProperty* property, std::vector<int32_t>& values, size_t count);
/// As ReadArray, but a binary 4-byte array is taken as floats and widened (T: FbxVec2/3/4).
template <class T>
bool ReadVectorArray(const CFbxElementProperty* property, std::vector<T>& values);
/// Up to 16 numbers into a matrix; elements the value does not reach stay 0. Binary 'l', 'f' and
/// 'i' arrays are converted to doubles.
bool ReadFbxMatrix(const CFbxElementProperty* property, FbxMatrix& matrix);

/// The largest array a compressed payload may claim; larger counts are refused unread.
constexpr uint64_t kFbxMaxInflatedArray = uint64_t(1) << 30;
/// Whether a binary array's count fits what its payload can hold (raw: the payload length;
/// compressed: what deflate can reach and 1 GiB), its elements sized by its type letter; text
/// arrays always fit. Checked before sizing anything by the count.
bool FbxArrayCountFits(const CFbxElementProperty* property);
