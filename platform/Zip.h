#pragma once
// Zip archives (PKWARE format, stored or deflated entries) through minizip. Archives are opened
// with the engine's UTF-16 paths through platform/File.h, so every path this layer takes is an
// engine path; entry names are the archive's own bytes (UTF-8 by convention). Nothing here logs:
// the engine's archive classes decide what a failure means and report it.
#include "platform/File.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// An archive being written.
struct PlatformZipWriter;

/// Creates (or empties) the archive file; null when it cannot be created.
PlatformZipWriter* OpenZipWriter(const char16_t* path);
/// Adds an entry from memory; deflated at that level (0 stores), except that entries of at most
/// three bytes are always stored. `time` is seconds since 1970, kept at the zip format's two-second
/// local-time precision. A name ending in "/" is marked as a folder.
bool AddZipMemoryEntry(PlatformZipWriter* writer, const std::string& name, const void* bytes, size_t count, int level,
                       int64_t time);
/// Adds an entry with the content of a file read through platform/File.h, deflated at that level.
/// False when the file cannot be opened or read, or the archive cannot be written.
bool AddZipFileEntry(PlatformZipWriter* writer, const std::string& name, const char16_t* sourcePath, int level,
                     int64_t time);
/// Writes the central directory and closes the file; the writer is freed either way. False when
/// anything of it could not be written.
bool FinishZipWriter(PlatformZipWriter* writer);
/// Closes the file without the central directory, so the archive stays incomplete (no reader takes
/// it for a whole one); the writer is freed. Null is allowed.
void AbandonZipWriter(PlatformZipWriter* writer);

/// What a path is, as far as packing and extracting are concerned.
enum class EZipSourceKind
{
    Missing,
    Folder,
    File,   ///< a regular file
    Link,   ///< a symbolic link, reported only when links are not followed
    Other,  ///< devices, pipes, sockets: never read, a pipe could block for ever
};
EZipSourceKind GetZipSourceKind(const char16_t* path, bool followLinks = true);

/// An archive being read.
struct PlatformZipReader;

/// Opens an archive and walks its whole central directory once; null when the file cannot be
/// opened, is no zip archive, or any record of its central directory is damaged.
PlatformZipReader* OpenZipReader(const char16_t* path);
/// Null is allowed.
void CloseZipReader(PlatformZipReader* reader);
/// The number of entries of the central directory.
uint32_t GetZipEntryCount(const PlatformZipReader* reader);

/// What the central directory says of one entry.
struct ZipEntryInfo
{
    std::string name;              ///< the stored bytes, which may hold anything (even NUL)
    uint64_t compressedSize = 0;
    uint64_t size = 0;             ///< declared uncompressed size
    int64_t time = 0;              ///< seconds since 1970, from the entry's local date and time
    bool isFolder = false;         ///< the name ends in "/" or the DOS folder attribute is set
    bool isSupported = false;      ///< stored or deflated, and neither encrypted nor patch data
};
bool GetZipEntryInfo(PlatformZipReader* reader, uint32_t index, ZipEntryInfo& info);

enum class EZipExtractResult
{
    Done,
    Unsupported,  ///< compression method, encryption or patch data that we do not read
    BadData,      ///< corrupt compressed data, a wrong CRC, or fewer bytes than declared
    WriteFailed,  ///< the destination did not take every byte
};
/// Writes the entry's content into an open file. Never writes more than the declared size.
EZipExtractResult ExtractZipEntry(PlatformZipReader* reader, uint32_t index, PlatformFile* destination);
