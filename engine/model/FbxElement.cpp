/*
 * Provides the memory of the element tree and turns its values into numbers. FbxArena hands out
 * zeroed space from a chain of blocks that its destructor frees together. Lookups walk the linked
 * lists of children and properties, and what they find are still views, converted by the scalar
 * reads or the array reads. Both have two paths: text is parsed number by number, binary bytes are
 * copied or inflated. Binary arrays share a 12-byte header of count, encoding and payload length,
 * and the count must pass CountFits before a vector is sized by it.
 */
#include "engine/model/FbxElement.h"

#include "engine/model/FbxNumber.h"
#include "platform/Compress.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace
{
constexpr size_t kBlockSpace = size_t(4) << 20;
// The fill may not pass the block's space less the 12 bytes its header takes in the file layout
// this allocator was sized for; objects stay well below it.
constexpr size_t kBlockThreshold = 4194292;

// The limit is the end of the file copy, not the end of the value, so the caller has to choose a T
// as wide as what is stored. Copying with memcpy is needed because values sit at arbitrary offsets
// in the file.
template <class T>
T ReadBytes(const FbxValueView& view)
{
    T value{};
    if (view.begin == nullptr || view.dataEnd == nullptr || view.dataEnd - view.begin < static_cast<ptrdiff_t>(sizeof(T)))
        return value;
    std::memcpy(&value, view.begin, sizeof(T));
    return value;
}

// The caller must have made sure that four bytes are there; alignment does not matter.
uint32_t ReadU32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// What one element of T is made of: its scalar type and how many scalars.
template <class T>
struct Layout
{
    using Scalar = T;
    static constexpr size_t kCount = 1;
};
// The array reads fill vectors through a pointer to double, so kCount has to match the struct: two
// doubles, 16 bytes. The same holds for the larger vectors below.
template <>
struct Layout<FbxVec2>
{
    using Scalar = double;
    static constexpr size_t kCount = 2;
};
template <>
struct Layout<FbxVec3>
{
    using Scalar = double;
    static constexpr size_t kCount = 3;
};
template <>
struct Layout<FbxVec4>
{
    using Scalar = double;
    static constexpr size_t kCount = 4;
};

// Each integer type has its own parser because a 64-bit value passed through a double loses digits
// above 2^53. Floats are parsed as doubles and then narrowed.
template <class S>
S ConvertText(const char* begin, const char* end)
{
    if constexpr (std::is_same_v<S, int32_t>)
        return ParseCInt(begin, end);
    else if constexpr (std::is_same_v<S, int64_t>)
        return ParseCInt64(begin, end);
    else if constexpr (std::is_same_v<S, uint64_t>)
        return ParseCUInt64(begin, end);
    else
        return static_cast<S>(ParseCDouble(begin, end));
}

// Zero marks a letter that is not a readable array type. Callers must test for it before they
// multiply by the size, since a need of zero bytes would fit any payload.
size_t BinaryElementSize(char type)
{
    switch (type)
    {
    case 'd':
    case 'l': return 8;
    case 'f':
    case 'i': return 4;
    default: return 0;
    }
}

// Text arrays: the scalars of the value in order, each up to the next comma.
template <class S, class F>
void ForEachTextNumber(const FbxValueView& view, F&& take)
{
    const char* at = reinterpret_cast<const char*>(view.begin);
    const char* end = reinterpret_cast<const char*>(view.end);
    // An empty view makes no call at all. The text "1,,2" makes three, the middle one with an
    // empty range.
    while (at < end)
    {
        const char* comma = static_cast<const char*>(std::memchr(at, ',', static_cast<size_t>(end - at)));
        const char* stop = comma != nullptr ? comma : end;
        // The receiver returns false to stop early, which is how a full buffer ends the parse.
        if (!take(ConvertText<S>(at, stop)))
            return;
        at = comma != nullptr ? comma + 1 : end;
        // Blank space after the last comma before the closing brace is not a value.
        while (at < end && IsCSpace(*at))
            ++at;
    }
}
}

FbxArena::~FbxArena()
{
    while (m_Head != nullptr)
    {
        // The link lives inside the block, so it has to be read before the block is freed.
        Block* previous = m_Head->previous;
        std::free(m_Head);
        m_Head = previous;
    }
}

// Moves a fill mark through the head block and opens a new block when the request does not fit.
// Sizes are rounded up to 8, so a request of 20 bytes takes 24 and the next one starts aligned.
void* FbxArena::Allocate(size_t size)
{
    constexpr size_t kHeader = (sizeof(Block) + 15) / 16 * 16;
    size = (size + 7) / 8 * 8;
    if (m_Head != nullptr)
    {
        const size_t fill = (static_cast<size_t>(m_Head->fill) + 7) / 8 * 8;
        // With the fill at 4194280, a request of 8 ends at 4194288 and fits, while one of 16 would
        // end at 4194296 and opens a new block. The rest of the old block then stays unused.
        if (fill + size <= std::min<size_t>(kBlockThreshold, m_Head->space))
        {
            m_Head->fill = static_cast<uint32_t>(fill + size);
            return reinterpret_cast<uint8_t*>(m_Head) + kHeader + fill;
        }
    }
    const size_t space = size > kBlockThreshold ? size : kBlockSpace;
    // calloc provides the zeroed memory that Allocate promises. Space is not handed out twice, so
    // nothing has to be cleared later.
    Block* block = static_cast<Block*>(std::calloc(1, kHeader + space));
    if (block == nullptr)
        throw std::bad_alloc();
    block->space = static_cast<uint32_t>(space);
    block->fill = static_cast<uint32_t>(size);
    // An oversized record that comes first has no head to go behind and becomes the head itself.
    // It is already full, so the next request opens a normal block.
    if (space != kBlockSpace && m_Head != nullptr)
    {
        // A block of its own for an oversized record goes behind the head, whose room stays usable.
        block->previous = m_Head->previous;
        m_Head->previous = block;
    }
    else
    {
        block->previous = m_Head;
        m_Head = block;
    }
    return reinterpret_cast<uint8_t*>(block) + kHeader;
}

uint64_t FbxValueView::ToU64() const
{
    if (isBinary)
        return ReadBytes<uint64_t>(*this);
    return ParseCUInt64(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end));
}

int64_t FbxValueView::ToI64() const
{
    if (isBinary)
        return ReadBytes<int64_t>(*this);
    return ParseCInt64(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end));
}

int32_t FbxValueView::ToInt() const
{
    if (isBinary)
        return ReadBytes<int32_t>(*this);
    return ParseCInt(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end));
}

bool FbxValueView::ToBool() const
{
    return ToInt() != 0;
}

// The view does not know its type letter. Binary form takes eight bytes here, so callers with a
// four-byte float must convert it themselves, as CFbxBlendShapeChannel::PostProcess does.
double FbxValueView::ToDouble() const
{
    if (isBinary)
        return ReadBytes<double>(*this);
    return ParseCDouble(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end));
}

// A binary array starts with its count; a value too short to hold one counts as empty.
uint32_t CFbxElementProperty::GetCount() const
{
    if (!m_Value.isBinary)
        return m_Count;
    return m_Value.Size() >= 4 ? ReadU32(m_Value.begin) : 0;
}

// For all these overloads the second argument is the buffer's size in bytes, not a number of
// values. Text form must fill the buffer completely: 12 bytes of float need three numbers.
bool CFbxElementProperty::GetValues(int64_t* values, size_t bytes) const
{
    return ReadArrayRaw(this, values, bytes);
}
bool CFbxElementProperty::GetValues(uint64_t* values, size_t bytes) const
{
    return ReadArrayRaw(this, values, bytes);
}
bool CFbxElementProperty::GetValues(float* values, size_t bytes) const
{
    return ReadArrayRaw(this, values, bytes);
}
bool CFbxElementProperty::GetValues(int32_t* values, size_t bytes) const
{
    return ReadArrayRaw(this, values, bytes);
}
bool CFbxElementProperty::GetValues(double* values, size_t bytes) const
{
    return ReadArrayRaw(this, values, bytes);
}

// Follows one link per step, so index 4 gives the fifth property. A loop over all properties
// should follow m_Next instead of calling this for each index.
CFbxElementProperty* CFbxElement::GetProperty(size_t index) const
{
    CFbxElementProperty* property = m_FirstProperty;
    while (property != nullptr && index-- > 0)
        property = property->m_Next;
    return property;
}

// Looks at direct children only. Null is accepted so that the result of one lookup can be passed
// to the next without a test.
CFbxElement* FindChild(const CFbxElement* element, std::string_view name)
{
    if (element == nullptr)
        return nullptr;
    for (CFbxElement* child = element->m_FirstChild; child != nullptr; child = child->m_Sibling)
        if (child->m_Name.Equals(name))
            return child;
    return nullptr;
}

CFbxElement* FindProperties70Row(const CFbxElement* element, std::string_view name)
{
    const CFbxElement* rows = FindChild(element, "Properties70");
    if (rows == nullptr)
        return nullptr;
    // Rows are told apart by the text of their first property; the name of the row element itself
    // is not looked at.
    for (CFbxElement* row = rows->m_FirstChild; row != nullptr; row = row->m_Sibling)
        if (row->m_FirstProperty != nullptr && row->m_FirstProperty->m_Value.Equals(name))
            return row;
    return nullptr;
}

FbxVec3 ReadVec3Row(const CFbxElement* element, std::string_view name, FbxVec3 fallback)
{
    const CFbxElement* row = FindProperties70Row(element, name);
    const CFbxElementProperty* x = row != nullptr ? row->GetProperty(4) : nullptr;
    // All three numbers must be present, otherwise the whole fallback is used; the two are not
    // mixed.
    if (x == nullptr || x->m_Next == nullptr || x->m_Next->m_Next == nullptr)
        return fallback;
    return {x->m_Value.ToDouble(), x->m_Next->m_Value.ToDouble(), x->m_Next->m_Next->m_Value.ToDouble()};
}

int32_t ReadIntRow(const CFbxElement* element, std::string_view name, int32_t fallback)
{
    const CFbxElement* row = FindProperties70Row(element, name);
    const CFbxElementProperty* value = row != nullptr ? row->GetProperty(4) : nullptr;
    return value != nullptr ? value->m_Value.ToInt() : fallback;
}

namespace
{
// Judges the header's count by its payload length. Ten raw doubles need 80 bytes, so a length of
// 80 passes and 79 does not.
bool CountFits(const CFbxElementProperty* property, size_t elementSize)
{
    const FbxValueView& value = property->m_Value;
    if (value.Size() < 12)
        return false;
    // The product is taken in 64 bits, as a 32-bit count times 8 could wrap to a small number and
    // pass.
    const uint64_t need = uint64_t(ReadU32(value.begin)) * elementSize;
    const uint32_t encoding = ReadU32(value.begin + 4);
    const uint64_t length = ReadU32(value.begin + 8);
    if (encoding == 0)
        return need <= length;
    // Deflate gains at most 1032 to 1, so a count beyond that of its payload is a lie.
    return encoding == 1 && need <= kFbxMaxInflatedArray && need <= length * 1032 + 1024;
}
}

bool FbxArrayCountFits(const CFbxElementProperty* property)
{
    if (property == nullptr)
        return false;
    if (!property->m_Value.isBinary)
        return true;
    const size_t elementSize = BinaryElementSize(property->GetType());
    return elementSize != 0 && CountFits(property, elementSize);
}

template <class T>
bool ReadArrayRaw(const CFbxElementProperty* property, T* buffer, size_t bytes)
{
    using Scalar = typename Layout<T>::Scalar;
    const FbxValueView& value = property->m_Value;
    if (!value.isBinary)
    {
        Scalar* out = reinterpret_cast<Scalar*>(buffer);
        const size_t room = bytes / sizeof(Scalar);
        size_t filled = 0;
        // The callback below stores a number before it tests for room, so an empty buffer has to
        // leave here.
        if (room == 0)
            return true;
        ForEachTextNumber<Scalar>(value, [&](Scalar number) {
            out[filled++] = number;
            return filled < room;
        });
        // Too few numbers is a failure, though those that were read are already in the buffer.
        // Surplus numbers are ignored.
        return filled == room;
    }
    const size_t elementSize = BinaryElementSize(property->GetType());
    if (elementSize == 0 || value.Size() < 12)
        return false;
    const uint64_t count = ReadU32(value.begin);
    const uint32_t encoding = ReadU32(value.begin + 4);
    const uint64_t length = ReadU32(value.begin + 8);
    const uint8_t* payload = value.begin + 12;
    // The value holds at least 12 bytes by now, so the subtraction cannot wrap, and the payload is
    // known to end inside the value before it is touched.
    if (length > value.Size() - 12 || !CountFits(property, elementSize))
        return false;
    if (encoding == 0)
    {
        // The raw path copies the whole payload, not just what the count asks for, so the buffer
        // must hold all of it.
        if (bytes < length)
            return false;
        // An empty vector may pass a null buffer, which memcpy must not be given even for zero
        // bytes.
        if (length != 0)
            std::memcpy(buffer, payload, length);
        return true;
    }
    const uint64_t need = count * elementSize;
    if (bytes < need)
        return false;
    uint32_t written = 0;
    // The stream must inflate without error and give exactly the bytes the count promised.
    return InflateZlibStream(buffer, static_cast<uint32_t>(need), payload, static_cast<uint32_t>(length), &written) &&
           written == need;
}

template <class T>
bool ReadArray(const CFbxElementProperty* property, std::vector<T>& values)
{
    using Scalar = typename Layout<T>::Scalar;
    constexpr size_t kCount = Layout<T>::kCount;
    const FbxValueView& value = property->m_Value;
    if (!value.isBinary)
    {
        values.clear();
        ReserveFbxArray(values, property->m_Count / kCount);
        T element{};
        // Numbers collect in one element that is pushed when its slots are full. An incomplete
        // last group is dropped: seven numbers read as FbxVec3 give two vectors.
        Scalar* slots = reinterpret_cast<Scalar*>(&element);
        size_t slot = 0;
        ForEachTextNumber<Scalar>(value, [&](Scalar number) {
            slots[slot++] = number;
            if (slot == kCount)
            {
                values.push_back(element);
                slot = 0;
            }
            return true;
        });
        return true;
    }
    const char type = property->GetType();
    const size_t elementSize = type == 'd' ? 8 : (type == 'f' || type == 'i') ? 4 : 0;
    if (elementSize == 0)
        return false;
    // This is how many stored elements fill one T: an FbxVec3 of 24 bytes takes three of letter
    // 'd' or six of a 4-byte letter. Zero means the stored element is wider than T, as with 'd'
    // read into int32_t, and is refused.
    const size_t per = sizeof(T) / elementSize;
    if (per == 0 || !CountFits(property, elementSize))
        return false;
    const uint32_t count = property->GetCount();
    ReserveFbxArray(values, count / per);
    values.resize(count / per);
    if (count == 0)
        return true;
    // The vector was rounded down to whole elements. With 7 doubles for FbxVec3 it has 48 bytes
    // while the data needs 56, so the read fails instead of cutting the array short.
    return ReadArrayRaw(property, values.data(), values.size() * sizeof(T));
}

bool ReadIntArrayHead(const CFbxElementProperty* property, std::vector<int32_t>& values, size_t count)
{
    const FbxValueView& value = property->m_Value;
    // Text and arrays that are short enough take the ordinary path, so below this line the stored
    // count is larger than the one asked for.
    if (!value.isBinary || property->GetCount() <= count)
        return ReadArray(property, values);
    if (BinaryElementSize(property->GetType()) != sizeof(int32_t) || !CountFits(property, sizeof(int32_t)))
        return false;
    const uint32_t length = ReadU32(value.begin + 8);
    if (length > value.Size() - 12)
        return false;
    ReserveFbxArray(values, count);
    values.resize(count);
    const size_t bytes = count * sizeof(int32_t);
    const uint8_t* payload = value.begin + 12;
    if (ReadU32(value.begin + 4) == 0)
    {
        // The full array fits its payload and the payload fits the value, so this shorter head
        // lies inside both.
        std::memcpy(values.data(), payload, bytes);
        return true;
    }
    // The stream goes on past the buffer, so inflate reports it unfinished: the head is what counts.
    uint32_t written = 0;
    InflateZlibStream(values.data(), static_cast<uint32_t>(bytes), payload, length, &written);
    return written == bytes;
}

template <class T>
bool ReadVectorArray(const CFbxElementProperty* property, std::vector<T>& values)
{
    // Text is parsed straight to doubles and letter 'd' is already in that form, so neither needs
    // the detour through floats.
    if (!property->m_Value.isBinary || property->GetType() == 'd')
        return ReadArray(property, values);
    std::vector<float> floats;
    if (!ReadArray(property, floats))
        return false;
    constexpr size_t kCount = Layout<T>::kCount;
    ReserveFbxArray(values, floats.size() / kCount);
    values.resize(floats.size() / kCount);
    double* out = reinterpret_cast<double*>(values.data());
    // The bound comes from the whole vectors, so one or more floats left over at the end are not
    // copied.
    for (size_t k = 0; k < values.size() * kCount; ++k)
        out[k] = floats[k];
    return true;
}

bool ReadFbxMatrix(const CFbxElementProperty* property, FbxMatrix& matrix)
{
    // Clearing first makes every element the value does not reach read as 0, and the matrix is
    // cleared on the failing paths too.
    matrix = {};
    const FbxValueView& value = property->m_Value;
    if (!value.isBinary)
    {
        if (value.Size() == 0)
            return false;
        // The result is ignored on purpose: it is false for fewer than 16 numbers, which is
        // allowed here.
        ReadArrayRaw(property, matrix.m, sizeof(matrix.m));
        return true;
    }
    const char type = property->GetType();
    const size_t elementSize = BinaryElementSize(type);
    if (elementSize == 0 || value.Size() < 12)
        return false;
    const uint32_t count = ReadU32(value.begin);
    const uint32_t encoding = ReadU32(value.begin + 4);
    const uint32_t length = ReadU32(value.begin + 8);
    if (length > value.Size() - 12)
        return false;
    // Sixteen elements of 8 bytes are the most a matrix can use; a payload that would decode to
    // more is refused.
    uint8_t bytes[128] = {};
    size_t decoded = 0;
    if (encoding == 0)
    {
        if (length > sizeof(bytes))
            return false;
        std::memcpy(bytes, value.begin + 12, length);
        decoded = length;
    }
    else if (encoding == 1)
    {
        const uint64_t need = uint64_t(count) * elementSize;
        uint32_t written = 0;
        // Testing the need first keeps inflate inside the buffer and the cast to 32 bits exact.
        if (need > sizeof(bytes) ||
            !InflateZlibStream(bytes, static_cast<uint32_t>(need), value.begin + 12, length, &written))
            return false;
        decoded = written;
    }
    else
        return false;
    // Only whole elements count: 30 decoded bytes of 'f' give seven numbers, and the last two
    // bytes are left out.
    for (size_t k = 0; k < 16 && (k + 1) * elementSize <= decoded; ++k)
    {
        const uint8_t* at = bytes + k * elementSize;
        switch (type)
        {
        case 'd': std::memcpy(&matrix.m[k], at, 8); break;
        case 'l':
        {
            int64_t v;
            std::memcpy(&v, at, 8);
            matrix.m[k] = static_cast<double>(v);
            break;
        }
        case 'f':
        {
            float v;
            std::memcpy(&v, at, 4);
            matrix.m[k] = v;
            break;
        }
        // Only 'i' can arrive here, as BinaryElementSize gave 0 for every other letter without a
        // case above.
        default:
        {
            int32_t v;
            std::memcpy(&v, at, 4);
            matrix.m[k] = v;
            break;
        }
        }
    }
    return true;
}

// The templates are defined in this source file, so other files can link only to the types
// instantiated below. A new T needs a line here, and a Layout of its own if it holds more than one
// scalar.
#define QOR_FBX_ARRAY_READS(T)                                                                                         \
    template bool ReadArrayRaw<T>(const CFbxElementProperty*, T*, size_t);                                             \
    template bool ReadArray<T>(const CFbxElementProperty*, std::vector<T>&);
QOR_FBX_ARRAY_READS(int32_t)
QOR_FBX_ARRAY_READS(int64_t)
QOR_FBX_ARRAY_READS(uint64_t)
QOR_FBX_ARRAY_READS(float)
QOR_FBX_ARRAY_READS(double)
QOR_FBX_ARRAY_READS(FbxVec2)
QOR_FBX_ARRAY_READS(FbxVec3)
QOR_FBX_ARRAY_READS(FbxVec4)
template bool ReadVectorArray<FbxVec2>(const CFbxElementProperty*, std::vector<FbxVec2>&);
template bool ReadVectorArray<FbxVec3>(const CFbxElementProperty*, std::vector<FbxVec3>&);
template bool ReadVectorArray<FbxVec4>(const CFbxElementProperty*, std::vector<FbxVec4>&);
