#pragma once
// Zip packages of mod folders: packed for workshop uploads, listed and extracted after downloads.
// Entry names are relative to the packed folder, with "/" separators; folder entries end in "/".
#include <cstdint>
#include <string>

struct PlatformZipReader;
struct PlatformZipWriter;

/// Packs folders into a new archive, which becomes valid only once Finish has written its directory.
class CZipWriter
{
public:
    /// Creates (or empties) the archive; IsOpen tells whether that worked.
    explicit CZipWriter(const char16_t* path);
    /// An archive that was not finished is closed without its directory, so it stays incomplete.
    virtual ~CZipWriter();
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;

    virtual bool IsOpen() const;
    /// Adds everything below the folder except its own top-level "Index.qor" and "Thumbnail.jpg":
    /// folders as empty entries, files deflated at level 1. A missing folder adds nothing and answers
    /// true; the first entry that cannot be added (or a folder that cannot be listed) answers false.
    virtual bool AddFolder(const char16_t* folder);
    /// Writes the directory and closes the archive; afterwards the writer is no longer open.
    virtual bool Finish();

private:
    bool AddFolderContent(const std::u16string& folder, const std::string& prefix);

    std::u16string m_Path;
    PlatformZipWriter* m_Zip = nullptr;
    bool m_Opened = false;
};

/// Reads an archive's directory and extracts its entries. Archives come from outside: every
/// refusal is logged and answers false.
class CZipReader
{
public:
    /// Opens the archive and checks its whole directory; IsOpen tells whether that worked.
    explicit CZipReader(const char16_t* path);
    virtual ~CZipReader();
    CZipReader(const CZipReader&) = delete;
    CZipReader& operator=(const CZipReader&) = delete;

    /// With keep false the archive is marked closed for its owner and false comes back.
    virtual bool IsOpen(bool keep = true);
    virtual uint32_t EntryCount() const;
    /// Makes the entry current for EntryTime, EntryName and IsDirectory.
    virtual bool StatEntry(uint32_t index);
    /// Microseconds since 1970 (whole seconds; the format keeps two-second steps).
    virtual int64_t EntryTime() const;
    /// The current entry's name, its bytes read as UTF-8; valid until this reader's next StatEntry.
    virtual const std::u16string& EntryName() const;
    virtual bool IsDirectory() const;
    /// Writes the entry's content to that file and gives it the entry's time. The caller picks the
    /// path, so it must not be made from an unchecked entry name: ExtractToFolder does that safely.
    /// Folder entries, unsupported or oversized entries and damaged data answer false, and a file
    /// that was begun is removed again.
    virtual bool ExtractToFile(uint32_t index, const char16_t* destination);

    /// Whether the current entry's name stays inside any folder it is extracted into: relative, no
    /// "." or ".." step, no empty step, no ":" and no NUL ("\" counts as a separator).
    bool IsEntryNameSafe() const;
    /// Makes the entry current and extracts it below an existing folder under its own name, creating
    /// the folders on the way (a folder entry only creates its folder). Unsafe names, and steps that
    /// are files or symbolic links, are refused.
    bool ExtractToFolder(uint32_t index, const char16_t* folder);
    /// Entries declaring more bytes than this are not extracted (1 GiB unless set).
    void SetEntrySizeLimit(uint64_t bytes) { m_SizeLimit = bytes; }

private:
    std::u16string m_Path;
    PlatformZipReader* m_Zip = nullptr;
    bool m_Opened = false;
    uint64_t m_SizeLimit = uint64_t(1) << 30;
    // The current entry.
    std::string m_EntryBytes;
    std::u16string m_EntryName;
    int64_t m_EntryTime = 0;
    bool m_EntryIsFolder = false;
};
