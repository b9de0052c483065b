/*
 * Implements the engine's stream interfaces over the platform's file calls. Both classes are built
 * only by their static open functions, which answer null when the platform refuses the file, so an
 * object holds an open handle until its destructor closes it. Reads, writes and seeks share that
 * handle's single position, and a size is measured by moving it to the end and back. The path is
 * kept so that another stream can be opened on the same file.
 */
#include "engine/files/FileStream.h"

#include "platform/File.h"

#include <algorithm>
#include <utility>

namespace
{
/// Requests of at least this size go to the OS piece by piece.
constexpr size_t kReadPiece = 4096;

/// The length of an open file without moving its position: 0 when the end cannot be found.
uint64_t MeasureFile(PlatformFile* file)
{
    const int64_t position = TellFile(file);
    if (position < 0 || !SeekFileToEnd(file))
        return 0;
    const int64_t end = TellFile(file);
    // The next read or write goes on from this position, so it is put back before the length is
    // answered.
    SeekFile(file, position);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}
}

CFileReader::CFileReader(PlatformFile* file, std::u16string path) : m_File(file), m_Path(std::move(path))
{
}

std::unique_ptr<CFileReader> CFileReader::Open(const char16_t* path)
{
    PlatformFile* file = OpenFile(path, EFileOpenMode::Read);
    if (file == nullptr)
        return nullptr;
    return std::unique_ptr<CFileReader>(new CFileReader(file, path));
}

CFileReader::~CFileReader()
{
    CloseFile(m_File);
}

bool CFileReader::Seek(uint64_t offset)
{
    // The range check comes first: an offset above INT64_MAX would turn negative in the cast.
    return offset <= static_cast<uint64_t>(INT64_MAX) && SeekFile(m_File, static_cast<int64_t>(offset));
}

int64_t CFileReader::Tell()
{
    return TellFile(m_File);
}

uint64_t CFileReader::Size()
{
    return MeasureFile(m_File);
}

bool CFileReader::Eof()
{
    return IsFileAtEnd(m_File);
}

std::unique_ptr<CStreamReader> CFileReader::Clone()
{
    // The new reader has a handle of its own, so neither reader moves the other's position.
    return Open(m_Path.c_str());
}

size_t CFileReader::Read(void* buffer, size_t count)
{
    if (count < kReadPiece)
        return ReadFile(m_File, buffer, count);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < count)
    {
        // With count 10000 the pieces are 4096, 4096 and 1808, so no request runs past the
        // caller's buffer.
        const size_t piece = std::min(kReadPiece, count - total);
        const size_t got = ReadFile(m_File, out + total, piece);
        total += got;
        // A short piece means the end or a failure; the bytes read so far are still counted.
        if (got < piece)
            break;
    }
    return total;
}

CFileWriter::CFileWriter(PlatformFile* file, std::u16string path) : m_File(file), m_Path(std::move(path))
{
}

std::unique_ptr<CFileWriter> CFileWriter::Open(const char16_t* path, bool keepContent)
{
    PlatformFile* file = OpenFile(path, keepContent ? EFileOpenMode::ReadWrite : EFileOpenMode::Write);
    if (file == nullptr)
        return nullptr;
    SeekFile(file, 0);
    return std::unique_ptr<CFileWriter>(new CFileWriter(file, path));
}

std::unique_ptr<CFileWriter> CFileWriter::Create(const char16_t* path)
{
    return Open(path, false);
}

std::unique_ptr<CFileWriter> CFileWriter::OpenExisting(const char16_t* path)
{
    return Open(path, true);
}

CFileWriter::~CFileWriter()
{
    CloseFile(m_File);
}

size_t CFileWriter::Write(const void* bytes, size_t count)
{
    return WriteFile(m_File, bytes, count);
}

bool CFileWriter::Seek(uint64_t offset)
{
    return offset <= static_cast<uint64_t>(INT64_MAX) && SeekFile(m_File, static_cast<int64_t>(offset));
}

int64_t CFileWriter::Tell()
{
    return TellFile(m_File);
}

bool CFileWriter::Truncate(uint64_t size)
{
    return size <= static_cast<uint64_t>(INT64_MAX) && TruncateFile(m_File, static_cast<int64_t>(size));
}

uint64_t CFileWriter::Size()
{
    return MeasureFile(m_File);
}

std::unique_ptr<CStreamWriter> CFileWriter::Reopen()
{
    return Create(m_Path.c_str());
}

bool CFileWriter::Flush()
{
    return FlushFile(m_File);
}
