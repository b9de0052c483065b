#pragma once
// The binary forms in which entities and components write their per-instance data into a saved
// game, and read it back: raw and zlib-compressed vectors, string vectors, vector lists and node
// data, all little-endian with no padding and no markers, so reader and writer must agree on the
// sequence. The sorted-vector helpers of the instance pools live here too.
//
// A saved game is outside input: every reader checks each count against its limit and against
// the bytes the stream still holds before it allocates, a compressed array must inflate to
// exactly its element count, and a stream that ends early fails the read. Inside a read scope
// (CStreamFormReadScope, opened by the saved-game reader) the first failure is logged once with
// the name of the record being read and every later read answers false without touching the
// stream, so one bad record cannot make the next ones read garbage.
// Main thread only.
#include "engine/files/Stream.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

/// Longest vector a form reader takes unless told otherwise: one element per instance id.
inline constexpr uint32_t kStreamFormMaxCount = 65536;
/// Longest text of a string vector, in UTF-16 units.
inline constexpr uint32_t kStreamFormMaxTextLength = 4096;

// ---- Read failures --------------------------------------------------------------------------

/// Opens a scope in which form read failures stick: the first is logged with the owner's name,
/// later reads answer false. Scopes do not nest (an inner one replaces the outer's state).
class CStreamFormReadScope
{
public:
    CStreamFormReadScope();
    ~CStreamFormReadScope();
    CStreamFormReadScope(const CStreamFormReadScope&) = delete;
    CStreamFormReadScope& operator=(const CStreamFormReadScope&) = delete;
};

/// Names the record being read (the entity's node path) for the failure line.
void SetStreamFormOwner(const std::u16string& owner);
/// Whether a read failed inside the current scope.
bool HasStreamFormFailed();
/// Records a failure: logs "Loading saved game : <owner> : <what>" (once per scope), reports it
/// to the kernel (ReportSavedGameReadFailure) and answers false. Record readers call it for their own checks (an id out of range, a broken link).
bool FailStreamForm(const char16_t* what);

/// Set when a form writer could not compress its data (it then wrote the form's empty answer,
/// S = 0, which no reader accepts); the saved-game writer fails the save on it.
bool HasStreamFormWriteFailed();
void ClearStreamFormWriteFailure();

/// Installs these forms as the entity kernel's record forms (the pool's ids and link lists, the
/// components' byte vectors).
void InstallStreamForms();

/// Bytes between the stream's position and its end.
uint64_t GetStreamBytesLeft(CStreamReader& reader);
/// Reads exactly count bytes; a short read is a failure.
bool ReadStreamBytes(CStreamReader& reader, void* buffer, size_t count);
bool ReadStreamU32(CStreamReader& reader, uint32_t& value);
/// Writes exactly count bytes; answers whether the writer took them all.
bool WriteStreamBytes(CStreamWriter& writer, const void* bytes, size_t count);
bool WriteStreamU32(CStreamWriter& writer, uint32_t value);

// ---- Form cores (the named forms below are built on them) --------------------------------------

/// A count of elements of that size: within the limit and, for raw forms, within the bytes left.
bool ReadFormCount(CStreamReader& reader, uint32_t& count, uint32_t limit, uint32_t rawElementSize);
/// Whether a compressed array of that many bytes can come from the bytes left (zlib packs at
/// most about 1,032 to 1); checked before the vector is sized.
bool CheckCompressedSize(CStreamReader& reader, uint64_t bytes);
/// Compressed array: u32 S, then S bytes of a zlib stream of exactly `bytes` bytes (level 1).
bool WriteCompressedBytes(CStreamWriter& writer, const void* data, uint64_t bytes);
/// Reads the compressed array into a buffer of exactly `bytes` bytes; the stream must inflate to
/// exactly that many.
bool ReadCompressedBytes(CStreamReader& reader, void* buffer, uint64_t bytes);

// ---- Raw vectors ----------------------------------------------------------------------------

bool WriteVector16(CStreamWriter& writer, const std::vector<uint16_t>& vector);
bool WriteVector32(CStreamWriter& writer, const std::vector<uint32_t>& vector);
/// Grow: a longer vector keeps its elements beyond the count.
bool ReadVector8(CStreamReader& reader, std::vector<uint8_t>& vector, uint32_t limit = kStreamFormMaxCount);
/// Exact.
bool ReadVector16(CStreamReader& reader, std::vector<uint16_t>& vector, uint32_t limit = kStreamFormMaxCount);
/// Exact.
bool ReadVector32(CStreamReader& reader, std::vector<uint32_t>& vector, uint32_t limit = kStreamFormMaxCount);
/// Grow.
bool ReadU32Vector(CStreamReader& reader, std::vector<uint32_t>& vector, uint32_t limit = kStreamFormMaxCount);

// ---- Compressed arrays and vectors ------------------------------------------------------------

/// An element of that many bytes that is copied as raw bytes.
template <class T, size_t Size>
concept StreamElement = sizeof(T) == Size&& std::is_trivially_copyable_v<T>;

inline bool WriteCompressedArray8(CStreamWriter& writer, const uint8_t* data, uint32_t count)
{
    return WriteCompressedBytes(writer, data, count);
}
template <StreamElement<4> T>
bool WriteCompressedArray32(CStreamWriter& writer, const T* data, uint32_t count)
{
    return WriteCompressedBytes(writer, data, uint64_t(count) * 4);
}
template <StreamElement<8> T>
bool WriteCompressedArray64(CStreamWriter& writer, const T* data, uint32_t count)
{
    return WriteCompressedBytes(writer, data, uint64_t(count) * 8);
}
template <StreamElement<16> T>
bool WriteCompressedArray128(CStreamWriter& writer, const T* data, uint32_t count)
{
    return WriteCompressedBytes(writer, data, uint64_t(count) * 16);
}
/// Into a given buffer of count elements.
template <StreamElement<4> T>
bool ReadCompressedArray32(CStreamReader& reader, T* buffer, uint32_t count)
{
    return ReadCompressedBytes(reader, buffer, uint64_t(count) * 4);
}

/// Compressed vector of any element size: u32 count, then the compressed array.
template <class T>
bool WriteCompressedVector(CStreamWriter& writer, const std::vector<T>& vector)
{
    static_assert(std::is_trivially_copyable_v<T>);
    const uint32_t count = static_cast<uint32_t>(vector.size());
    return WriteStreamU32(writer, count) && WriteCompressedBytes(writer, vector.data(), uint64_t(count) * sizeof(T));
}
/// exact: the vector becomes exactly the count long; else it grows to the count and never shrinks.
template <class T>
bool ReadCompressedVector(CStreamReader& reader, std::vector<T>& vector, bool exact, uint32_t limit)
{
    static_assert(std::is_trivially_copyable_v<T>);
    uint32_t count = 0;
    if (!ReadFormCount(reader, count, limit, 0) || !CheckCompressedSize(reader, uint64_t(count) * sizeof(T)))
        return false;
    if (exact || vector.size() < count)
        vector.resize(count);
    return ReadCompressedBytes(reader, vector.data(), uint64_t(count) * sizeof(T));
}

inline bool WriteCompressedVector8(CStreamWriter& writer, const std::vector<uint8_t>& vector)
{
    return WriteCompressedVector(writer, vector);
}
inline bool WriteCompressedVector16(CStreamWriter& writer, const std::vector<uint16_t>& vector)
{
    return WriteCompressedVector(writer, vector);
}
template <StreamElement<4> T>
bool WriteCompressedVector32(CStreamWriter& writer, const std::vector<T>& vector)
{
    return WriteCompressedVector(writer, vector);
}
template <StreamElement<8> T>
bool WriteCompressedVector64(CStreamWriter& writer, const std::vector<T>& vector)
{
    return WriteCompressedVector(writer, vector);
}
template <StreamElement<16> T>
bool WriteCompressedVector128(CStreamWriter& writer, const std::vector<T>& vector)
{
    return WriteCompressedVector(writer, vector);
}
/// Grow.
inline bool ReadCompressedVector8(CStreamReader& reader, std::vector<uint8_t>& vector,
                                  uint32_t limit = kStreamFormMaxCount)
{
    return ReadCompressedVector(reader, vector, false, limit);
}
/// Exact.
inline bool ReadCompressedVector16(CStreamReader& reader, std::vector<uint16_t>& vector,
                                   uint32_t limit = kStreamFormMaxCount)
{
    return ReadCompressedVector(reader, vector, true, limit);
}
/// Grow.
template <StreamElement<4> T>
bool ReadCompressedVector32(CStreamReader& reader, std::vector<T>& vector, uint32_t limit = kStreamFormMaxCount)
{
    return ReadCompressedVector(reader, vector, false, limit);
}
/// Grow; the form of the vectors that components keep inside their own records.
template <StreamElement<4> T>
bool ReadCompressedVector32Inline(CStreamReader& reader, std::vector<T>& vector, uint32_t limit = kStreamFormMaxCount)
{
    return ReadCompressedVector(reader, vector, false, limit);
}
/// Grow.
template <StreamElement<8> T>
bool ReadCompressedVector64(CStreamReader& reader, std::vector<T>& vector, uint32_t limit = kStreamFormMaxCount)
{
    return ReadCompressedVector(reader, vector, false, limit);
}
/// Grow.
template <StreamElement<16> T>
bool ReadCompressedVector128(CStreamReader& reader, std::vector<T>& vector, uint32_t limit = kStreamFormMaxCount)
{
    return ReadCompressedVector(reader, vector, false, limit);
}

// ---- String vectors, vector lists, node data ------------------------------------------------------

bool WriteStringVector(CStreamWriter& writer, const std::vector<std::u16string>& strings);
/// Grows the vector; each of the first count strings becomes exactly its saved length (at most
/// kStreamFormMaxTextLength units).
bool ReadStringVector(CStreamReader& reader, std::vector<std::u16string>& strings,
                      uint32_t limit = kStreamFormMaxCount);

bool WriteVectorList32(CStreamWriter& writer, const std::vector<std::vector<uint32_t>>& lists);
/// Grows the list; each of the first count lists becomes exactly its saved length.
bool ReadVectorList32(CStreamReader& reader, std::vector<std::vector<uint32_t>>& lists,
                      uint32_t limit = kStreamFormMaxCount);

/// Largest byte buffer of node data a reader takes (a map layer of 4,096 x 4,096 bytes).
inline constexpr uint32_t kNodeDataMaxBytes = 4096u * 4096u;
/// Node data: the node's 8-byte value raw, then its byte buffer as a compressed vector of bytes.
bool WriteNodeData(CStreamWriter& writer, uint64_t value, const std::vector<uint8_t>& bytes);
/// The byte buffer grows.
bool ReadNodeData(CStreamReader& reader, uint64_t& value, std::vector<uint8_t>& bytes,
                  uint32_t limit = kNodeDataMaxBytes);

// ---- Sorted vectors ------------------------------------------------------------------------------

/// The index at or after start where the value stands in the ascending vector, else -1.
int32_t FindSortedU16(const std::vector<uint16_t>& vector, uint16_t value, int32_t start = 0);
/// Inserts at the first element not less than the value unless that element equals it; answers
/// the position either way.
int32_t InsertSortedU16(std::vector<uint16_t>& vector, uint16_t value);
int32_t InsertSortedU16Unique(std::vector<uint16_t>& vector, uint16_t value);
/// Inserts at the first element not less than the value, so the new value stands before equal ones.
int32_t InsertSortedFloat(std::vector<float>& vector, float value);
