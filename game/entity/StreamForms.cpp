/*
 * Turns vectors, string lists and node data into count-prefixed bytes and reads them back under
 * checks. Readers pass counts through ReadFormCount, then fetch elements through ReadStreamBytes,
 * ReadCompressedBytes or, for vector lists, straight from the stream's memory. A refusal goes to
 * FailStreamForm, which marks the shared g_Read, so inside a CStreamFormReadScope later reads
 * answer false. Compressing and inflating share one scratch buffer that only grows. The entity
 * kernel gets its pool and byte forms from here through InstallStreamForms.
 */
#include "game/entity/StreamForms.h"

#include "engine/core/Log.h"
#include "game/entity/Component.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "platform/Compress.h"

#include <algorithm>
#include <limits>

namespace
{
// State of the one read scope. While open is false nothing sticks: a failed read then answers
// false for itself alone.
struct CReadState
{
    bool open = false;
    bool failed = false;
    std::u16string owner;
};
CReadState g_Read;
// Independent of the read scope: once set it stays until ClearStreamFormWriteFailure, so it can be
// asked once after many arrays were written.
bool g_WriteFailed = false;

/// The largest ratio of inflated to deflated bytes a zlib stream reaches, with room for the
/// header and trailer of a short one.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kMinStreamAllowance = 64;

/// Scratch for compressed bytes; kept between calls, since a saved game writes hundreds of
/// arrays in a row.
std::vector<uint8_t>& Scratch()
{
    // One buffer serves both directions, so its contents hold only until the next call that
    // compresses or inflates. Its size may exceed the current array; callers must carry the length
    // separately.
    static std::vector<uint8_t> scratch;
    return scratch;
}

/// Inside a scope, after the first failure (ours or one a record reader reported), nothing
/// more is read.
bool Refused()
{
    // The open test comes first, so a failure still recorded in the kernel does not block reads
    // made outside a scope.
    return g_Read.open && (g_Read.failed || HasSavedGameReadFailed());
}

bool WritePoolIds(CStreamWriter& stream, const std::vector<uint16_t>& ids)
{
    return WriteCompressedVector16(stream, ids);
}

// The vector ends exactly as long as the saved count, whatever the unnamed flag says.
bool ReadPoolIds(CStreamReader& stream, std::vector<uint16_t>& ids, uint32_t limit, bool, const char16_t* path)
{
    // Set before the first read, so that a failure in this record is logged under its own path. A
    // null path leaves the owner empty, which the log shows as (stream).
    SetStreamFormOwner(path != nullptr ? path : u"");
    // The kernel checks the order and the range of the ids itself.
    return ReadCompressedVector16(stream, ids, limit);
}

bool ReadPoolLinks(CStreamReader& stream, std::vector<std::vector<uint32_t>>& links, uint32_t limit,
                   const char16_t* path)
{
    SetStreamFormOwner(path != nullptr ? path : u"");
    // ReadVectorList32 never shrinks the outer list. Without the clear, a pool holding 5 lists
    // that loads 3 would keep two old ones at the end.
    links.clear();
    return ReadVectorList32(stream, links, limit);
}

// An already longer byte vector keeps its size, so its length afterwards need not be the saved
// count.
bool ReadComponentBytes(CStreamReader& stream, std::vector<uint8_t>& bytes, uint32_t limit)
{
    return ReadCompressedVector8(stream, bytes, limit);
}

bool WriteComponentBytes(CStreamWriter& stream, const std::vector<uint8_t>& bytes)
{
    return WriteCompressedVector8(stream, bytes);
}

template <class T>
bool ReadRawVector(CStreamReader& reader, std::vector<T>& vector, bool exact, uint32_t limit)
{
    uint32_t count = 0;
    // Runs before the resize, so a false count cannot cause a large allocation: 1,000 four-byte
    // elements are refused unless 4,000 bytes are left.
    if (!ReadFormCount(reader, count, limit, sizeof(T)))
        return false;
    // With exact false, a vector of 10 that reads a count of 4 gets new elements 0 to 3 and keeps
    // 4 to 9.
    if (exact || vector.size() < count)
        vector.resize(count);
    return ReadStreamBytes(reader, vector.data(), size_t(count) * sizeof(T));
}

template <class T>
bool WriteRawVector(CStreamWriter& writer, const std::vector<T>& vector)
{
    const uint32_t count = static_cast<uint32_t>(vector.size());
    return WriteStreamU32(writer, count) && WriteStreamBytes(writer, vector.data(), size_t(count) * sizeof(T));
}
} // namespace

// ---- Read failures --------------------------------------------------------------------------

CStreamFormReadScope::CStreamFormReadScope()
{
    g_Read = CReadState{true, false, {}};
    // The kernel's failure flag counts as a failure of this scope too, so one left from an earlier
    // load would refuse the very first read.
    ClearSavedGameReadFailure();
}

CStreamFormReadScope::~CStreamFormReadScope()
{
    // The outcome goes with the state: HasStreamFormFailed must be asked before the scope ends,
    // since afterwards it answers false.
    g_Read = CReadState{};
}

void SetStreamFormOwner(const std::u16string& owner)
{
    g_Read.owner = owner;
}

bool HasStreamFormFailed()
{
    return g_Read.open && (g_Read.failed || HasSavedGameReadFailed());
}

bool HasStreamFormWriteFailed()
{
    return g_WriteFailed;
}

void ClearStreamFormWriteFailure()
{
    g_WriteFailed = false;
}

void InstallStreamForms()
{
    // Writer and reader of each pair must use the same layout: ids are a compressed vector, links
    // are raw lists. Changing one side alone breaks the load.
    CPoolRecordForms pool;
    pool.writeIds = &WritePoolIds;
    pool.writeLinks = &WriteVectorList32;
    pool.readIds = &ReadPoolIds;
    pool.readLinks = &ReadPoolLinks;
    SetPoolRecordForms(pool);
    SetByteRecordForms({&WriteComponentBytes, &ReadComponentBytes});
}

bool FailStreamForm(const char16_t* what)
{
    // Callers up the chain may report again after a failed read; only the first reason, the one
    // nearest the cause, reaches the log.
    if (g_Read.open && g_Read.failed)
        return false;
    // Outside a scope this stays false, so each such failure is logged and none is reported to the
    // kernel.
    g_Read.failed = g_Read.open;
    if (g_Read.open)
        ReportSavedGameReadFailure();
    PrintLog(kLogError, u"Loading saved game : %ls : %ls", g_Read.owner.empty() ? u"(stream)" : g_Read.owner.c_str(),
             what);
    return false;
}

uint64_t GetStreamBytesLeft(CStreamReader& reader)
{
    const int64_t position = reader.Tell();
    const uint64_t size = reader.Size();
    // A negative position, or one at or past the end, counts as nothing left; this also keeps the
    // unsigned subtraction below from wrapping.
    if (position < 0 || uint64_t(position) >= size)
        return 0;
    return size - uint64_t(position);
}

bool ReadStreamBytes(CStreamReader& reader, void* buffer, size_t count)
{
    // Tested before the zero count, so that even an empty read answers false once the scope has
    // failed.
    if (Refused())
        return false;
    if (count == 0)
        return true;
    if (reader.Read(buffer, count) != count)
        return FailStreamForm(u"the stream ends early");
    return true;
}

bool ReadStreamU32(CStreamReader& reader, uint32_t& value)
{
    return ReadStreamBytes(reader, &value, sizeof value);
}

bool WriteStreamBytes(CStreamWriter& writer, const void* bytes, size_t count)
{
    // A zero count succeeds without calling the writer, so the possibly null data pointer of an
    // empty vector is never handed on.
    return count == 0 || writer.Write(bytes, count) == count;
}

bool WriteStreamU32(CStreamWriter& writer, uint32_t value)
{
    return WriteStreamBytes(writer, &value, sizeof value);
}

// ---- Form cores ----------------------------------------------------------------------------------

bool ReadFormCount(CStreamReader& reader, uint32_t& count, uint32_t limit, uint32_t rawElementSize)
{
    if (!ReadStreamU32(reader, count))
        return false;
    if (count > limit)
        return FailStreamForm(u"a count is above its limit");
    // The product is taken in 64 bits: a count of 0x40000000 four-byte elements would wrap to 0 in
    // 32 bits and pass. Size 0 skips the test for compressed forms, whose callers use
    // CheckCompressedSize instead.
    if (rawElementSize != 0 && uint64_t(count) * rawElementSize > GetStreamBytesLeft(reader))
        return FailStreamForm(u"a count is larger than the stream");
    return true;
}

bool CheckCompressedSize(CStreamReader& reader, uint64_t bytes)
{
    if (Refused())
        return false;
    // With 10 bytes left, at most 10 * 1032 + 64 = 10,384 inflated bytes are accepted. This only
    // bounds the allocation; the exact size is checked after inflating.
    if (bytes > GetStreamBytesLeft(reader) * kMaxInflateRatio + kMinStreamAllowance)
        return FailStreamForm(u"a compressed count is larger than the stream can hold");
    return true;
}

bool WriteCompressedBytes(CStreamWriter& writer, const void* data, uint64_t bytes)
{
    if (bytes > std::numeric_limits<uint32_t>::max())
        return false;
    const uint32_t length = static_cast<uint32_t>(bytes);
    std::vector<uint8_t>& scratch = Scratch();
    const uint64_t bound = ZlibStreamBound(length);
    if (scratch.size() < bound)
        scratch.resize(bound);
    // Goes in as the room available and comes out as the compressed length, which becomes the S in
    // front of the bytes.
    uint64_t written = bound;
    if (!DeflateZlibStream(scratch.data(), written, data, length) || written > std::numeric_limits<uint32_t>::max())
    {
        // The form's own answer to a failed compression; the caller still learns of it.
        g_WriteFailed = true;
        WriteStreamU32(writer, 0);
        return false;
    }
    return WriteStreamU32(writer, static_cast<uint32_t>(written)) &&
           WriteStreamBytes(writer, scratch.data(), size_t(written));
}

bool ReadCompressedBytes(CStreamReader& reader, void* buffer, uint64_t bytes)
{
    uint32_t packed = 0;
    if (!ReadStreamU32(reader, packed))
        return false;
    if (bytes > std::numeric_limits<uint32_t>::max())
        return FailStreamForm(u"a compressed array is too large");
    // A zlib stream has a header and trailer even for no data, so an empty vector is still saved
    // with S above 0. Zero therefore marks a failed compression.
    if (packed == 0)
        return FailStreamForm(u"a compressed array is empty");
    // Checked before the scratch grows to S bytes or the in-place source is used, so neither can
    // reach beyond the stream.
    if (packed > GetStreamBytesLeft(reader))
        return FailStreamForm(u"a compressed array is larger than the stream");
    const uint8_t* source = nullptr;
    const int64_t position = reader.Tell();
    if (const uint8_t* memory = reader.GetMemory(); memory != nullptr && position >= 0)
    {
        // Inflated where the bytes lie; the position moves past them below.
        source = memory + position;
        // Moving before inflating leaves the position just past the array, as the copying branch
        // does, whether or not the bytes inflate.
        if (!reader.Seek(uint64_t(position) + packed))
            return FailStreamForm(u"the stream ends early");
    }
    else
    {
        std::vector<uint8_t>& scratch = Scratch();
        if (scratch.size() < packed)
            scratch.resize(packed);
        if (!ReadStreamBytes(reader, scratch.data(), packed))
            return false;
        source = scratch.data();
    }
    uint32_t inflated = 0;
    // A stream that inflates cleanly but too short fails as well: 3 elements of two bytes need 6
    // bytes, and 4 are refused.
    if (!InflateZlibStream(buffer, static_cast<uint32_t>(bytes), source, packed, &inflated) || inflated != bytes)
        return FailStreamForm(u"a compressed array does not inflate to its count");
    return true;
}

// ---- Raw vectors ------------------------------------------------------------------------------

bool WriteVector16(CStreamWriter& writer, const std::vector<uint16_t>& vector)
{
    return WriteRawVector(writer, vector);
}

bool WriteVector32(CStreamWriter& writer, const std::vector<uint32_t>& vector)
{
    return WriteRawVector(writer, vector);
}

bool ReadVector8(CStreamReader& reader, std::vector<uint8_t>& vector, uint32_t limit)
{
    return ReadRawVector(reader, vector, false, limit);
}

bool ReadVector16(CStreamReader& reader, std::vector<uint16_t>& vector, uint32_t limit)
{
    return ReadRawVector(reader, vector, true, limit);
}

bool ReadVector32(CStreamReader& reader, std::vector<uint32_t>& vector, uint32_t limit)
{
    return ReadRawVector(reader, vector, true, limit);
}

// Reads the same bytes as ReadVector32; the two differ only in what becomes of elements beyond the
// count.
bool ReadU32Vector(CStreamReader& reader, std::vector<uint32_t>& vector, uint32_t limit)
{
    return ReadRawVector(reader, vector, false, limit);
}

// ---- String vectors, vector lists, node data ------------------------------------------------------

bool WriteStringVector(CStreamWriter& writer, const std::vector<std::u16string>& strings)
{
    if (!WriteStreamU32(writer, static_cast<uint32_t>(strings.size())))
        return false;
    for (const std::u16string& text : strings)
    {
        // The length counts UTF-16 units, not bytes, hence the doubling when the text is written
        // and the element size 2 when it is read.
        const uint32_t length = static_cast<uint32_t>(text.size());
        if (!WriteStreamU32(writer, length) || !WriteStreamBytes(writer, text.data(), size_t(length) * 2))
            return false;
    }
    return true;
}

bool ReadStringVector(CStreamReader& reader, std::vector<std::u16string>& strings, uint32_t limit)
{
    uint32_t count = 0;
    // Each string takes at least its four-byte length, so 100 strings need 400 bytes left even if
    // all are empty.
    if (!ReadFormCount(reader, count, limit, 4))
        return false;
    if (strings.size() < count)
        strings.resize(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t length = 0;
        if (!ReadFormCount(reader, length, kStreamFormMaxTextLength, 2))
            return false;
        strings[i].assign(length, u'\0');
        if (!ReadStreamBytes(reader, strings[i].data(), size_t(length) * 2))
            return false;
    }
    return true;
}

bool WriteVectorList32(CStreamWriter& writer, const std::vector<std::vector<uint32_t>>& lists)
{
    if (!WriteStreamU32(writer, static_cast<uint32_t>(lists.size())))
        return false;
    for (const std::vector<uint32_t>& list : lists)
    {
        if (!WriteRawVector(writer, list))
            return false;
    }
    return true;
}

bool ReadVectorList32(CStreamReader& reader, std::vector<std::vector<uint32_t>>& lists, uint32_t limit)
{
    uint32_t count = 0;
    // An empty inner list still takes four bytes for its length, which gives the smallest size the
    // outer count can need.
    if (!ReadFormCount(reader, count, limit, 4))
        return false;
    if (lists.size() < count)
        lists.resize(count);
    const int64_t position = reader.Tell();
    if (const uint8_t* memory = reader.GetMemory(); memory != nullptr && position >= 0)
    {
        // Scanned in place: a pool writes one list per id, mostly empty, and three calls through
        // the stream per list were most of the pool's load.
        const uint64_t size = reader.Size();
        // The stream's own position stays put while this offset walks. For the lists {} and {7} it
        // moves 4 bytes for the first length, 4 for the second and 4 for the element, 12 in all.
        uint64_t at = uint64_t(position);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The first test guards the second: past the end, size - at would wrap to a huge
            // number and let the read through.
            if (at > size || size - at < 4)
            {
                reader.Seek(size);
                return FailStreamForm(u"the stream ends early");
            }
            uint32_t length = 0;
            // Copied rather than read through a pointer, because earlier records of any byte
            // length can leave this offset unaligned.
            std::memcpy(&length, memory + at, sizeof length);
            at += 4;
            // The bytes left bound each inner list.
            if (uint64_t(length) * 4 > size - at)
            {
                // Leaves the position just behind the refused length, where the stream path below
                // would also stop.
                reader.Seek(at);
                return FailStreamForm(u"a count is larger than the stream");
            }
            std::vector<uint32_t>& list = lists[i];
            list.resize(length);
            if (length != 0)
                std::memcpy(list.data(), memory + at, size_t(length) * 4);
            at += uint64_t(length) * 4;
        }
        // Brings the stream up to the scanned offset in one step; without it the next record would
        // be read from the first list again.
        if (!reader.Seek(at))
            return FailStreamForm(u"the stream ends early");
        return true;
    }
    // Path for streams that offer no memory; it must accept the same layout as the scan above.
    for (uint32_t i = 0; i < count; ++i)
    {
        // The bytes left bound each inner list.
        if (!ReadRawVector(reader, lists[i], true, std::numeric_limits<uint32_t>::max()))
            return false;
    }
    return true;
}

bool WriteNodeData(CStreamWriter& writer, uint64_t value, const std::vector<uint8_t>& bytes)
{
    return WriteStreamBytes(writer, &value, sizeof value) && WriteCompressedVector(writer, bytes);
}

bool ReadNodeData(CStreamReader& reader, uint64_t& value, std::vector<uint8_t>& bytes, uint32_t limit)
{
    // Read into a local first, so a short stream leaves the caller's value untouched. If only the
    // byte buffer fails, the value has already been replaced.
    uint64_t read = 0;
    if (!ReadStreamBytes(reader, &read, sizeof read))
        return false;
    value = read;
    return ReadCompressedVector(reader, bytes, false, limit);
}

// ---- Sorted vectors ---------------------------------------------------------------------------

int32_t FindSortedU16(const std::vector<uint16_t>& vector, uint16_t value, int32_t start)
{
    if (start < 0 || size_t(start) >= vector.size())
        return -1;
    // The binary search needs ascending order from start on. The answer counts from the beginning
    // of the vector, not from start: in {2, 5, 9}, 5 from start 1 gives 1, and from start 2 gives
    // -1.
    auto it = std::lower_bound(vector.begin() + start, vector.end(), value);
    if (it == vector.end() || *it != value)
        return -1;
    return static_cast<int32_t>(it - vector.begin());
}

int32_t InsertSortedU16(std::vector<uint16_t>& vector, uint16_t value)
{
    auto it = std::lower_bound(vector.begin(), vector.end(), value);
    // Taken before the insert, which may move the storage and invalidate the iterator. Into {2,
    // 9}, 5 goes in at 1; inserting 9 changes nothing and also answers 1.
    const int32_t position = static_cast<int32_t>(it - vector.begin());
    if (it == vector.end() || *it != value)
        vector.insert(it, value);
    return position;
}

int32_t InsertSortedU16Unique(std::vector<uint16_t>& vector, uint16_t value)
{
    return InsertSortedU16(vector, value);
}

int32_t InsertSortedFloat(std::vector<float>& vector, float value)
{
    auto it = std::lower_bound(vector.begin(), vector.end(), value);
    const int32_t position = static_cast<int32_t>(it - vector.begin());
    // No equality test here, so duplicates are kept: 2 into {1, 2, 2} lands at index 1 and the
    // vector grows to four.
    vector.insert(it, value);
    return position;
}
