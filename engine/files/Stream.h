#pragma once
// The byte streams through which every file and buffer is read and written. A stream is owned by
// whoever opened or constructed it; closing is destroying. Streams have no locks: one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>

/// An input stream of bytes.
class CStreamReader
{
public:
    virtual ~CStreamReader() = default;
    /// Sets the absolute position; false when the stream cannot be positioned there.
    virtual bool Seek(uint64_t offset) = 0;
    virtual int64_t Tell() = 0;
    /// Total size in bytes.
    virtual uint64_t Size() = 0;
    /// Whether the end has been reached; each stream has its own rule.
    virtual bool Eof() { return false; }
    /// A new reader over the same data at position 0, or null; kept by properties that load later.
    virtual std::unique_ptr<CStreamReader> Clone() = 0;
    /// Copies up to count bytes; answers how many (0 at the end). Short reads are the normal end.
    virtual size_t Read(void* buffer, size_t count) = 0;
    /// All Size() bytes when they stay in memory, unchanged, for the stream's life, so that a
    /// reader may scan them in place instead of copying them out; null for other streams.
    virtual const uint8_t* GetMemory() { return nullptr; }
};

/// An output stream of bytes.
class CStreamWriter
{
public:
    virtual ~CStreamWriter() = default;
    /// Answers the number of bytes written; fewer than count means the target took no more.
    virtual size_t Write(const void* bytes, size_t count) = 0;
    virtual bool Seek(uint64_t offset) = 0;
    virtual int64_t Tell() = 0;
    /// Cuts or extends the data to that size.
    virtual bool Truncate(uint64_t size) = 0;
    virtual uint64_t Size() = 0;
    /// A new writer over the same target, emptied, at position 0, or null.
    virtual std::unique_ptr<CStreamWriter> Reopen() = 0;
    /// Pushes buffered bytes to the target.
    virtual bool Flush() = 0;
};

/// A reader over bytes owned by the caller, who keeps them alive while the reader and its clones exist.
class CMemoryReader : public CStreamReader
{
public:
    CMemoryReader(const void* data, size_t size);

    /// Any offset up to and including the size; otherwise false and the position stays.
    bool Seek(uint64_t offset) override;
    int64_t Tell() override;
    uint64_t Size() override;
    bool Eof() override;
    std::unique_ptr<CStreamReader> Clone() override;
    size_t Read(void* buffer, size_t count) override;
    const uint8_t* GetMemory() override { return m_Data; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

/// A writer into a buffer of fixed capacity that it owns; the buffer does not grow. The length of
/// the data is the position after the last write.
class CMemoryWriter : public CStreamWriter
{
public:
    explicit CMemoryWriter(size_t capacity);
    ~CMemoryWriter() override;
    CMemoryWriter(const CMemoryWriter&) = delete;
    CMemoryWriter& operator=(const CMemoryWriter&) = delete;

    /// Copies what fits between the position and the capacity; answers that count.
    size_t Write(const void* bytes, size_t count) override;
    /// Any offset up to and including the capacity.
    bool Seek(uint64_t offset) override;
    int64_t Tell() override;
    /// Does nothing: the capacity is fixed.
    bool Truncate(uint64_t size) override;
    /// The capacity, not the amount written.
    uint64_t Size() override;
    /// A new writer of capacity 0.
    std::unique_ptr<CStreamWriter> Reopen() override;
    bool Flush() override;

    const uint8_t* Data() const { return m_Buffer; }
    uint8_t* Data() { return m_Buffer; }
    size_t Capacity() const { return m_Capacity; }

private:
    uint8_t* m_Buffer;
    size_t m_Capacity;
    size_t m_Position = 0;
};

/// Reads exactly count bytes at offset (looping over short reads); false when the stream ends first.
bool ReadExactlyAt(CStreamReader& stream, uint64_t offset, void* buffer, size_t count);

/// Little-endian fields of file formats.
inline uint16_t LoadLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
