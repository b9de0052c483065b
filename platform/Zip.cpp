/*
 * Reads and writes zip archives by giving minizip a table of callbacks that route its file access
 * through PlatformFile. Writer and reader each own a ZipIo whose address minizip holds as the
 * opaque pointer, so the streams of one archive share its flags, and the owner must outlive the
 * zip handle. A writer takes entries one after another; one left half-written marks it broken, and
 * finishing then turns into abandoning. A reader walks the central directory once when opened and
 * keeps each record's position, so later calls pick entries by index.
 */
#include "platform/Zip.h"

#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

namespace
{
/// Shared by every stream minizip opens for one archive.
struct ZipIo
{
    bool discard = false;  ///< drop all writes: closes an abandoned archive without its directory
    bool failed = false;   ///< a write came back short
};

struct ZipStream
{
    PlatformFile* file = nullptr;
    ZipIo* io = nullptr;
};

// The ZipStream returned here lives until minizip calls CloseStream, which closes the file and
// deletes it.
voidpf ZCALLBACK OpenStream(voidpf opaque, const void* filename, int mode)
{
    // A new archive is requested with the read, write and create bits together, so masking to the
    // two access bits does not give READ alone and the create bit then picks Write. An existing
    // file opened for update keeps ReadWrite.
    EFileOpenMode openMode = EFileOpenMode::ReadWrite;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        openMode = EFileOpenMode::Read;
    else if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0)
        openMode = EFileOpenMode::Write;
    // minizip passes the path through as an untyped pointer, so this cast holds only while the
    // callers of zipOpen2_64 and unzOpen2_64 give it a char16_t string.
    PlatformFile* file = OpenFile(static_cast<const char16_t*>(filename), openMode);
    if (file == nullptr)
        return nullptr;
    return new ZipStream{file, static_cast<ZipIo*>(opaque)};
}

uLong ZCALLBACK ReadStream(voidpf, voidpf stream, void* buffer, uLong size)
{
    return static_cast<uLong>(ReadFile(static_cast<ZipStream*>(stream)->file, buffer, size));
}

uLong ZCALLBACK WriteStream(voidpf, voidpf stream, const void* bytes, uLong size)
{
    ZipStream* zipStream = static_cast<ZipStream*>(stream);
    // Claiming full success lets zipClose run through to its end without another byte reaching the
    // file.
    if (zipStream->io->discard)
        return size;
    const size_t written = WriteFile(zipStream->file, bytes, size);
    // The flag is never cleared: a later write that succeeds must not hide a gap in the archive.
    if (written != size)
        zipStream->io->failed = true;
    return static_cast<uLong>(written);
}

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf stream)
{
    const int64_t position = TellFile(static_cast<ZipStream*>(stream)->file);
    // minizip's position type is unsigned, so a failure is passed on as the value with all bits
    // set.
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long ZCALLBACK SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    PlatformFile* file = static_cast<ZipStream*>(stream)->file;
    // Stays 0 for an offset from the start, which is then the target itself.
    int64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
    {
        base = TellFile(file);
    }
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
    {
        if (!SeekFileToEnd(file))
            return -1;
        // The file already stands at its end, so the common "go to the end" needs no second seek.
        if (offset == 0)
            return 0;
        base = TellFile(file);
    }
    if (base < 0)
        return -1;
    // Offsets from the current place or the end are negative numbers in two's complement.
    const int64_t target = base + static_cast<int64_t>(offset);
    // In a 100-byte file, 22 bytes before the end arrives as 2^64 - 22; the cast makes it -22 and
    // the target 78. A target before the first byte is refused.
    return target >= 0 && SeekFile(file, target) ? 0 : -1;
}

int ZCALLBACK CloseStream(voidpf, voidpf stream)
{
    ZipStream* zipStream = static_cast<ZipStream*>(stream);
    // Flushing comes before closing so that a failure to write out buffered bytes still reaches
    // the result. An abandoned archive skips it, as its content no longer matters.
    const bool flushed = zipStream->io->discard || FlushFile(zipStream->file);
    CloseFile(zipStream->file);
    // The ZipIo belongs to the writer or reader, so only the stream is deleted here.
    const bool failed = zipStream->io->failed;
    delete zipStream;
    return flushed && !failed ? 0 : -1;
}

int ZCALLBACK StreamError(voidpf, voidpf stream)
{
    return static_cast<ZipStream*>(stream)->io->failed ? 1 : 0;
}

// minizip copies this table on opening, so the caller's may be a local; `io` is kept as a pointer
// and must stay where it is.
zlib_filefunc64_def MakeFileFunctions(ZipIo* io)
{
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenStream;
    functions.zread_file = ReadStream;
    functions.zwrite_file = WriteStream;
    functions.ztell64_file = TellStream;
    functions.zseek64_file = SeekStream;
    functions.zclose_file = CloseStream;
    functions.zerror_file = StreamError;
    functions.opaque = io;
    return functions;
}

/// The zip format's date and time: local time in two-second steps from 1980 to 2107; times
/// outside are clamped to its ends.
uLong ToDosTime(int64_t seconds)
{
    const time_t time = static_cast<time_t>(seconds);
    std::tm local{};
    // tm_year counts from 1900, so 80 is 1980, the format's year zero.
    if (localtime_r(&time, &local) == nullptr || local.tm_year < 80)
        return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    // Seven bits of year reach 127, which is 2107. The value returned is the last step of that
    // year, 31 December 23:59:58.
    if (local.tm_year > 207)
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    // From the top: 7 bits of year, 4 of month, 5 of day, 5 of hour, 6 of minute, 5 of half
    // seconds. 2024-03-05 10:20:31 packs 44, 3, 5, 10, 20 and 15, so it reads back as 10:20:30.
    return (static_cast<uLong>(local.tm_year - 80) << 25) | (static_cast<uLong>(local.tm_mon + 1) << 21) |
           (static_cast<uLong>(local.tm_mday) << 16) | (static_cast<uLong>(local.tm_hour) << 11) |
           (static_cast<uLong>(local.tm_min) << 5) | (static_cast<uLong>(local.tm_sec) / 2);
}

int64_t FromDosTime(uLong dosTime)
{
    std::tm local{};
    local.tm_year = static_cast<int>((dosTime >> 25) & 0x7F) + 80;
    // A stored month of 0 gives -1, which mktime normalises instead of refusing: an all-zero date
    // comes out as 30 November 1979.
    local.tm_mon = static_cast<int>((dosTime >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((dosTime >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((dosTime >> 11) & 0x1F);
    local.tm_min = static_cast<int>((dosTime >> 5) & 0x3F);
    local.tm_sec = static_cast<int>(dosTime & 0x1F) * 2;
    // Lets mktime work out whether daylight saving applied on that date; the format does not store
    // it.
    local.tm_isdst = -1;
    const time_t time = std::mktime(&local);
    return time == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(time);
}

bool IsAscii(const std::string& text)
{
    for (const char c : text)
    {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and pass for
        // ASCII.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

constexpr int kDefaultMemoryLevel = 8;
constexpr uLong kDosFolderAttribute = 0x10;
// Bit 11 of an entry's general purpose flags, which declares its name to be UTF-8.
constexpr uLong kUtf8NameFlag = 0x800;
constexpr uLong kUnsupportedFlags = 0x1 | 0x20 | 0x40;  // encrypted, patch data, strong encryption
// Buffer size in both directions; it also keeps each length within the unsigned int that minizip
// takes.
constexpr size_t kChunk = 64 * 1024;
}

// Must stay at one address from opening to freeing, because minizip's callbacks hold a pointer to
// `io`.
struct PlatformZipWriter
{
    zipFile zip = nullptr;
    ZipIo io;
    bool broken = false;  ///< an entry was left half-written: the archive must not be finished
};

PlatformZipWriter* OpenZipWriter(const char16_t* path)
{
    if (path == nullptr)
        return nullptr;
    PlatformZipWriter* writer = new PlatformZipWriter;
    zlib_filefunc64_def functions = MakeFileFunctions(&writer->io);
    writer->zip = zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &functions);
    if (writer->zip == nullptr)
    {
        delete writer;
        return nullptr;
    }
    return writer;
}

namespace
{
// Starts an entry; after true the caller must call CloseEntry. A refused name leaves the writer
// usable, whereas a failure inside minizip breaks it, since part of a header may already be in the
// file.
bool OpenEntry(PlatformZipWriter* writer, const std::string& name, int level, int64_t time, bool zip64)
{
    // A NUL would cut the name short; the format holds at most 65535 bytes of name.
    if (writer == nullptr || writer->broken || name.empty() || name.find('\0') != std::string::npos ||
        name.size() > 0xFFFF)
        return false;
    zip_fileinfo info{};
    info.dosDate = ToDosTime(time);
    info.external_fa = name.back() == '/' ? kDosFolderAttribute : 0;
    const int method = level == 0 ? 0 : Z_DEFLATED;
    // Negative window bits give a bare deflate stream without zlib's header, as zip entries need.
    // The Zip64 choice has to be made here because the local header goes out before the data.
    const int result = zipOpenNewFileInZip4_64(writer->zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                               method, level, 0, -MAX_WBITS, kDefaultMemoryLevel, Z_DEFAULT_STRATEGY,
                                               nullptr, 0, 0, IsAscii(name) ? 0 : kUtf8NameFlag, zip64 ? 1 : 0);
    if (result != ZIP_OK)
        writer->broken = true;
    return result == ZIP_OK;
}

bool CloseEntry(PlatformZipWriter* writer, bool complete)
{
    // Closing comes before the checks because it writes out what the compressor still holds, and
    // that can fail too. It is done for an incomplete entry as well, which then breaks the
    // archive.
    const bool closed = zipCloseFileInZip(writer->zip) == ZIP_OK;
    if (!complete || !closed || writer->io.failed)
        writer->broken = true;
    return complete && !writer->broken;
}
}

bool AddZipMemoryEntry(PlatformZipWriter* writer, const std::string& name, const void* bytes, size_t count, int level,
                       int64_t time)
{
    // Null with a count of 0 is accepted and makes an empty entry, the usual form of a folder.
    if (bytes == nullptr && count != 0)
        return false;
    // Deflate cannot gain here: with fixed codes three bytes take at least 3 + 24 + 7 bits, which
    // is five bytes.
    if (count <= 3)
        level = 0;
    // The comparison includes 0xFFFFFFFF because the format reserves that value to point at the
    // Zip64 field.
    if (!OpenEntry(writer, name, level, time, count >= 0xFFFFFFFFu))
        return false;
    bool complete = true;
    const char* next = static_cast<const char*>(bytes);
    while (complete && count > 0)
    {
        // 150000 bytes go out as 65536, 65536 and 18928.
        const unsigned piece = static_cast<unsigned>(count < kChunk ? count : kChunk);
        complete = zipWriteInFileInZip(writer->zip, next, piece) == ZIP_OK;
        next += piece;
        count -= piece;
    }
    return CloseEntry(writer, complete);
}

bool AddZipFileEntry(PlatformZipWriter* writer, const std::string& name, const char16_t* sourcePath, int level,
                     int64_t time)
{
    if (writer == nullptr || writer->broken)
        return false;
    // Opened before the entry is, so that an unreadable file adds nothing.
    PlatformFile* file = OpenFile(sourcePath, EFileOpenMode::Read);
    if (file == nullptr)
        return false;
    // The size only picks the Zip64 form; the copy below runs to the end of the file, not to this
    // count.
    int64_t size = -1;
    if (SeekFileToEnd(file))
        size = TellFile(file);
    // OpenEntry stands last, so a failed measure or rewind leaves no entry begun.
    if (size < 0 || !SeekFile(file, 0) || !OpenEntry(writer, name, level, time, size >= 0xFFFFFFFFll))
    {
        CloseFile(file);
        return false;
    }
    std::vector<char> buffer(kChunk);
    bool complete = true;
    while (complete)
    {
        const size_t read = ReadFile(file, buffer.data(), buffer.size());
        if (read > 0)
            complete = zipWriteInFileInZip(writer->zip, buffer.data(), static_cast<unsigned>(read)) == ZIP_OK;
        // A file of exactly 64 KiB takes a second round, whose read of 0 bytes ends it.
        if (read < buffer.size())
        {
            // A short read is the end only when the C library says so; otherwise it is an error.
            complete = complete && IsFileAtEnd(file);
            break;
        }
    }
    CloseFile(file);
    return CloseEntry(writer, complete);
}

bool FinishZipWriter(PlatformZipWriter* writer)
{
    if (writer == nullptr)
        return false;
    if (writer->broken)
    {
        AbandonZipWriter(writer);
        return false;
    }
    const bool closed = zipClose(writer->zip, nullptr) == ZIP_OK;
    // Read after zipClose, since the central directory is written during that call, and before the
    // writer is freed.
    const bool ok = closed && !writer->io.failed;
    delete writer;
    return ok;
}

void AbandonZipWriter(PlatformZipWriter* writer)
{
    if (writer == nullptr)
        return;
    // Must be set before zipClose, which would otherwise write the directory. The call is still
    // needed to release minizip's state and close the file.
    writer->io.discard = true;
    zipClose(writer->zip, nullptr);
    delete writer;
}

EZipSourceKind GetZipSourceKind(const char16_t* path, bool followLinks)
{
    struct stat info;
    if (path == nullptr)
        return EZipSourceKind::Missing;
    const std::string name = PathToNative(path);
    // stat looks through a link and lstat at the link itself, so a link to nothing is Missing when
    // followed and Link when not.
    if ((followLinks ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info)) != 0)
        return EZipSourceKind::Missing;
    if (S_ISLNK(info.st_mode))
        return EZipSourceKind::Link;
    if (S_ISDIR(info.st_mode))
        return EZipSourceKind::Folder;
    if (S_ISREG(info.st_mode))
        return EZipSourceKind::File;
    return EZipSourceKind::Other;
}

struct PlatformZipReader
{
    // Null in a valid reader for an empty archive that minizip refused. `entries` is then empty,
    // so the index check in SelectEntry keeps calls away from it.
    unzFile zip = nullptr;
    ZipIo io;
    std::vector<unz64_file_pos> entries;  ///< where each entry's directory record lies
};

namespace
{
/// minizip does not find an end record at the file's first byte, so it refuses the archive of no
/// entry that every zip tool writes: the end record alone, perhaps with a comment.
bool IsEmptyArchive(const char16_t* path)
{
    PlatformFile* file = OpenFile(path, EFileOpenMode::Read);
    if (file == nullptr)
        return false;
    unsigned char record[22] = {};
    const bool read = ReadFile(file, record, sizeof(record)) == sizeof(record);
    const int64_t size = SeekFileToEnd(file) ? TellFile(file) : -1;
    CloseFile(file);
    static const unsigned char kEmpty[20] = {'P', 'K', 5, 6};
    // The comment's length is stored low byte first: 5 and 1 mean 261, and the file must then be
    // exactly 283 bytes long.
    const int64_t commentLength = record[20] | (record[21] << 8);
    return read && std::memcmp(record, kEmpty, sizeof(kEmpty)) == 0 && size == 22 + commentLength;
}
}

PlatformZipReader* OpenZipReader(const char16_t* path)
{
    if (path == nullptr)
        return nullptr;
    PlatformZipReader* reader = new PlatformZipReader;
    zlib_filefunc64_def functions = MakeFileFunctions(&reader->io);
    reader->zip = unzOpen2_64(path, &functions);
    if (reader->zip == nullptr && IsEmptyArchive(path))
        return reader;
    unz_global_info64 global{};
    // A failed open also lands here with `zip` null and leaves through the common exit below.
    bool whole = reader->zip != nullptr && unzGetGlobalInfo64(reader->zip, &global) == UNZ_OK;
    // minizip reads a record at the directory's start even when the archive declares no entry.
    if (whole && global.number_entry != 0)
    {
        int result = unzGoToFirstFile(reader->zip);
        while (result == UNZ_OK)
        {
            unz64_file_pos position{};
            // Leaving here keeps `result` at UNZ_OK, which neither test after the loop accepts, so
            // the archive is refused.
            if (unzGetFilePos64(reader->zip, &position) != UNZ_OK ||
                reader->entries.size() >= std::numeric_limits<uint32_t>::max())
                break;
            reader->entries.push_back(position);
            result = unzGoToNextFile(reader->zip);
        }
        // An old-style end record tops out at 65535 entries, and minizip writes more without a Zip64
        // record; for that count it reads records until one fails, which then marks the end.
        if (global.number_entry == 0xFFFF)
            whole = result == UNZ_BADZIPFILE && reader->entries.size() >= 0xFFFF;
        else
            whole = result == UNZ_END_OF_LIST_OF_FILE && reader->entries.size() == global.number_entry;
    }
    if (!whole)
    {
        CloseZipReader(reader);
        return nullptr;
    }
    return reader;
}

void CloseZipReader(PlatformZipReader* reader)
{
    if (reader == nullptr)
        return;
    if (reader->zip != nullptr)
        unzClose(reader->zip);
    delete reader;
}

uint32_t GetZipEntryCount(const PlatformZipReader* reader)
{
    // The cast loses nothing: OpenZipReader stops before the count could pass 32 bits.
    return reader == nullptr ? 0 : static_cast<uint32_t>(reader->entries.size());
}

namespace
{
// Moves minizip's single current-entry cursor, on which the calls that follow act, so one reader
// serves one entry at a time.
bool SelectEntry(PlatformZipReader* reader, uint32_t index, unz_file_info64& info)
{
    if (reader == nullptr || index >= reader->entries.size())
        return false;
    return unzGoToFilePos64(reader->zip, &reader->entries[index]) == UNZ_OK &&
           unzGetCurrentFileInfo64(reader->zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
}

bool IsSupported(const unz_file_info64& info)
{
    return (info.compression_method == 0 || info.compression_method == Z_DEFLATED) &&
           (info.flag & kUnsupportedFlags) == 0;
}
}

bool GetZipEntryInfo(PlatformZipReader* reader, uint32_t index, ZipEntryInfo& entry)
{
    unz_file_info64 info{};
    if (!SelectEntry(reader, index, info))
        return false;
    // SelectEntry's query supplied the length. The extra byte leaves room for minizip's
    // terminator, while the name is taken by length so that a NUL inside it survives.
    std::vector<char> name(info.size_filename + 1);
    if (unzGetCurrentFileInfo64(reader->zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                nullptr, 0) != UNZ_OK)
        return false;
    entry.name.assign(name.data(), info.size_filename);
    entry.compressedSize = info.compressed_size;
    entry.size = info.uncompressed_size;
    entry.time = FromDosTime(info.dosDate);
    entry.isFolder = (!entry.name.empty() && entry.name.back() == '/') || (info.external_fa & kDosFolderAttribute) != 0;
    entry.isSupported = IsSupported(info);
    return true;
}

EZipExtractResult ExtractZipEntry(PlatformZipReader* reader, uint32_t index, PlatformFile* destination)
{
    unz_file_info64 info{};
    // An index out of range is reported as BadData as well.
    if (!SelectEntry(reader, index, info))
        return EZipExtractResult::BadData;
    if (!IsSupported(info))
        return EZipExtractResult::Unsupported;
    // Fails when the entry's local header does not agree with its directory record.
    if (unzOpenCurrentFile(reader->zip) != UNZ_OK)
        return EZipExtractResult::BadData;
    std::vector<char> buffer(kChunk);
    uint64_t total = 0;
    EZipExtractResult result = EZipExtractResult::Done;
    for (;;)
    {
        // minizip hands out no more than the declared size, whatever the data would inflate to.
        const int read = unzReadCurrentFile(reader->zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (read < 0)
        {
            result = EZipExtractResult::BadData;
            break;
        }
        if (read == 0)
            break;
        if (WriteFile(destination, buffer.data(), static_cast<size_t>(read)) != static_cast<size_t>(read))
        {
            result = EZipExtractResult::WriteFailed;
            break;
        }
        total += static_cast<uint64_t>(read);
    }
    // The CRC is checked here, but only when every declared byte was read.
    const int closed = unzCloseCurrentFile(reader->zip);
    // A failed write keeps its own result. If 8 of 10 declared bytes came out, closing skips the
    // CRC and succeeds, and only the total shows the loss.
    if (result == EZipExtractResult::Done && (closed != UNZ_OK || total != info.uncompressed_size))
        result = EZipExtractResult::BadData;
    return result;
}
