/*
 * Implements streams over fixed blocks of memory, plus a helper that turns short reads into
 * all-or-nothing ones. Reader and writer both keep their position between zero and their size, so
 * the subtraction that finds the remaining room cannot wrap around.
 */
#include "engine/files/Stream.h"

#include <algorithm>
#include <cstring>
#include <new>

// Null data counts as zero bytes, so no later read touches the pointer.
CMemoryReader::CMemoryReader(const void* data, size_t size)
    : m_Data(static_cast<const uint8_t*>(data)), m_Size(data != nullptr ? size : 0)
{
}

bool CMemoryReader::Seek(uint64_t offset)
{
    // Compared before the cast, so a large 64-bit offset is refused rather than cut down to
    // size_t.
    if (offset > m_Size)
        return false;
    m_Position = static_cast<size_t>(offset);
    return true;
}

int64_t CMemoryReader::Tell()
{
    return static_cast<int64_t>(m_Position);
}

uint64_t CMemoryReader::Size()
{
    return m_Size;
}

bool CMemoryReader::Eof()
{
    return m_Position >= m_Size;
}

std::unique_ptr<CStreamReader> CMemoryReader::Clone()
{
    return std::make_unique<CMemoryReader>(m_Data, m_Size);
}

size_t CMemoryReader::Read(void* buffer, size_t count)
{
    if (buffer == nullptr || m_Position >= m_Size)
        return 0;
    // With 10 bytes, position 8 and count 5, this copies 2.
    const size_t copied = std::min(count, m_Size - m_Position);
    std::memcpy(buffer, m_Data + m_Position, copied);
    m_Position += copied;
    return copied;
}

// A failed allocation leaves a null buffer and capacity 0, so writes answer 0. The capacity reads
// m_Buffer, which must therefore stay declared before it.
CMemoryWriter::CMemoryWriter(size_t capacity)
    : m_Buffer(capacity != 0 ? new (std::nothrow) uint8_t[capacity]() : nullptr),
      m_Capacity(m_Buffer != nullptr ? capacity : 0)
{
}

CMemoryWriter::~CMemoryWriter()
{
    delete[] m_Buffer;
}

size_t CMemoryWriter::Write(const void* bytes, size_t count)
{
    // The buffer never grows: what does not fit is refused, and the short count tells the caller.
    if (bytes == nullptr || m_Position >= m_Capacity)
        return 0;
    const size_t copied = std::min(count, m_Capacity - m_Position);
    std::memcpy(m_Buffer + m_Position, bytes, copied);
    m_Position += copied;
    return copied;
}

bool CMemoryWriter::Seek(uint64_t offset)
{
    if (offset > m_Capacity)
        return false;
    m_Position = static_cast<size_t>(offset);
    return true;
}

int64_t CMemoryWriter::Tell()
{
    return static_cast<int64_t>(m_Position);
}

bool CMemoryWriter::Truncate(uint64_t)
{
    return true;
}

uint64_t CMemoryWriter::Size()
{
    return m_Capacity;
}

std::unique_ptr<CStreamWriter> CMemoryWriter::Reopen()
{
    return std::make_unique<CMemoryWriter>(0);
}

bool CMemoryWriter::Flush()
{
    return true;
}

bool ReadExactlyAt(CStreamReader& stream, uint64_t offset, void* buffer, size_t count)
{
    if (!stream.Seek(offset))
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count)
    {
        const size_t got = stream.Read(out + done, count - done);
        // No progress means the end; without this test the loop would never finish. For 8 bytes,
        // reads of 5 and then 3 succeed, while 5 and then 0 fail with the first 5 already in the
        // buffer.
        if (got == 0)
            return false;
        done += got;
    }
    return true;
}
