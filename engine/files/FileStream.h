#pragma once
// Streams over files of the operating system, named by UTF-16 paths.
#include "engine/files/Stream.h"

#include <memory>
#include <string>

struct PlatformFile;

/// Reads a file front to back; large requests go to the OS in 4096-byte pieces.
class CFileReader : public CStreamReader
{
public:
    /// Null when the file cannot be opened.
    static std::unique_ptr<CFileReader> Open(const char16_t* path);
    ~CFileReader() override;
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    /// A successful seek also clears the end-of-file indicator.
    bool Seek(uint64_t offset) override;
    int64_t Tell() override;
    /// The file's length; 0 when it cannot be found.
    uint64_t Size() override;
    /// Set only once a read has run into the end (a fresh reader of an empty file answers false).
    bool Eof() override;
    /// Opens the same path again.
    std::unique_ptr<CStreamReader> Clone() override;
    size_t Read(void* buffer, size_t count) override;

    const std::u16string& Path() const { return m_Path; }

private:
    CFileReader(PlatformFile* file, std::u16string path);

    PlatformFile* m_File;
    std::u16string m_Path;
};

/// Writes a file; flushed and closed by the destructor.
class CFileWriter : public CStreamWriter
{
public:
    /// Creates the file or empties an existing one; null when it cannot be opened.
    static std::unique_ptr<CFileWriter> Create(const char16_t* path);
    /// Opens an existing file for reading and writing without emptying it; writes start at offset 0.
    static std::unique_ptr<CFileWriter> OpenExisting(const char16_t* path);
    ~CFileWriter() override;
    CFileWriter(const CFileWriter&) = delete;
    CFileWriter& operator=(const CFileWriter&) = delete;

    size_t Write(const void* bytes, size_t count) override;
    bool Seek(uint64_t offset) override;
    int64_t Tell() override;
    /// The position does not move.
    bool Truncate(uint64_t size) override;
    uint64_t Size() override;
    /// Opens the same path again with Create, which empties the file.
    std::unique_ptr<CStreamWriter> Reopen() override;
    bool Flush() override;

    const std::u16string& Path() const { return m_Path; }

private:
    CFileWriter(PlatformFile* file, std::u16string path);
    static std::unique_ptr<CFileWriter> Open(const char16_t* path, bool keepContent);

    PlatformFile* m_File;
    std::u16string m_Path;
};
