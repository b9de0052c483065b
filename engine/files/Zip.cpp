/*
 * Packs a folder tree into a zip archive and unpacks entries of one, leaving the format itself to
 * the platform layer. Packing walks the tree recursively, adding each folder's entry before its
 * content, and the archive is complete only after Finish. Unpacking works on an entry index:
 * StatEntry loads the current entry, the name check reads that state, and ExtractToFolder runs
 * both before it touches the disk, then hands the finished path to ExtractToFile. Names are
 * checked and split as raw bytes and converted only for paths and messages.
 */
#include "engine/files/Zip.h"

#include "engine/core/Log.h"
#include "platform/File.h"
#include "platform/Zip.h"

#include <vector>

namespace
{
// Folder entries carry no data, so their level only matters to the format's bookkeeping.
constexpr int kFolderLevel = 6;
// Level 1 is deflate's fastest setting, trading some archive size for speed.
constexpr int kFileLevel = 1;

std::u16string FromBytes(const std::string& bytes)
{
    // Only the pointer is passed, so the text ends at the first NUL even if the bytes go on;
    // IsEntryNameSafe therefore looks for NULs in the bytes, not in the converted name.
    return PathFromNative(bytes.c_str());
}

/// The name's steps with "\" taken as a separator too; a folder entry's final "/" gives no step.
std::vector<std::string> SplitEntryName(const std::string& name)
{
    // Starting with one step means the result is never empty, which ExtractToFolder needs when it
    // subtracts 1 from the count. "a/b/" gives "a" and "b"; "a//b" keeps its empty middle step, so
    // that IsSafeStep can refuse it.
    std::vector<std::string> steps(1);
    for (const char c : name)
    {
        if (c == '/' || c == '\\')
            steps.emplace_back();
        else
            steps.back() += c;
    }
    if (steps.size() > 1 && steps.back().empty())
        steps.pop_back();
    return steps;
}

/// Steps of dots and blanks alone are refused with "." and "..": Windows drops trailing dots and
/// blanks, so ".. " would climb there.
bool IsSafeStep(const std::string& step)
{
    if (step.empty())
        return false;
    // One other character is enough: ".git" and "a.." pass, while "..." and ". ." do not.
    for (const char c : step)
    {
        if (c != '.' && c != ' ')
            return true;
    }
    return false;
}
}

CZipWriter::CZipWriter(const char16_t* path)
    : m_Path(path == nullptr ? u"" : path)
{
    m_Zip = OpenZipWriter(m_Path.c_str());
    m_Opened = m_Zip != nullptr;
}

CZipWriter::~CZipWriter()
{
    // After Finish or a failed open the handle is null here.
    AbandonZipWriter(m_Zip);
}

bool CZipWriter::IsOpen() const
{
    return m_Zip != nullptr && m_Opened;
}

bool CZipWriter::AddFolder(const char16_t* folder)
{
    std::u16string root = folder == nullptr ? u"" : folder;
    // Trailing slashes go because AddFolderContent adds its own, but a lone "/" is kept so that
    // the file system root can still be recognised as a folder.
    while (root.size() > 1 && root.back() == u'/')
        root.pop_back();
    if (root.empty() || GetZipSourceKind(root.c_str()) != EZipSourceKind::Folder)
        return true;
    if (m_Zip == nullptr)
        return false;
    return AddFolderContent(root == u"/" ? u"" : root, std::string());
}

// Calls itself for each subfolder. The prefix is the entry path so far, empty at the top and "a/"
// or "a/b/" below, and folder is the matching path on disk. Skipping links also keeps a link to a
// parent folder from making the recursion endless. On failure, entries already added stay in the
// unfinished archive.
bool CZipWriter::AddFolderContent(const std::u16string& folder, const std::string& prefix)
{
    CFolderSearch search;
    FolderEntry entry;
    // Even an empty folder lists "." and "..", so finding nothing means it cannot be read.
    if (!search.First((folder + u"/*").c_str(), entry))
    {
        PrintLog(kLogError, u"Zip: cannot list the folder \"%ls\" for \"%ls\"", folder.c_str(), m_Path.c_str());
        return false;
    }
    do
    {
        if (entry.name == u"." || entry.name == u"..")
            continue;
        // Links are left out, so a package holds only what lies inside the mod folder itself.
        if (entry.isLink)
            continue;
        const std::u16string path = folder + u"/" + entry.name;
        const std::string name = prefix + PathToNative(entry.name.c_str());
        int64_t time = 0;
        GetFileModificationTime(path.c_str(), time);
        if (entry.isFolder)
        {
            // The trailing "/" is what marks the entry as a folder, and it lets empty folders
            // survive packing.
            if (!AddZipMemoryEntry(m_Zip, name + "/", nullptr, 0, kFolderLevel, time))
            {
                PrintLog(kLogError, u"Zip: cannot add the folder \"%ls\" to \"%ls\"", path.c_str(), m_Path.c_str());
                return false;
            }
            if (!AddFolderContent(path, name + "/"))
                return false;
            continue;
        }
        // Pipes and devices are passed over.
        if (GetZipSourceKind(path.c_str()) != EZipSourceKind::File)
            continue;
        // The package's own description and picture travel beside the archive, not in it.
        if (prefix.empty() && (name == "Index.qor" || name == "Thumbnail.jpg"))
            continue;
        if (!AddZipFileEntry(m_Zip, name, path.c_str(), kFileLevel, time))
        {
            PrintLog(kLogError, u"Zip: cannot add the file \"%ls\" to \"%ls\"", path.c_str(), m_Path.c_str());
            return false;
        }
    } while (search.Next(entry));
    return true;
}

bool CZipWriter::Finish()
{
    if (m_Zip == nullptr)
        return false;
    const bool finished = FinishZipWriter(m_Zip);
    // Cleared whatever the outcome, so the destructor does not abandon a handle already passed to
    // FinishZipWriter, and a second Finish answers false.
    m_Zip = nullptr;
    if (!finished)
        PrintLog(kLogError, u"Zip: cannot finish the archive \"%ls\"", m_Path.c_str());
    return finished;
}

CZipReader::CZipReader(const char16_t* path)
    : m_Path(path == nullptr ? u"" : path)
{
    m_Zip = OpenZipReader(m_Path.c_str());
    m_Opened = m_Zip != nullptr;
    if (m_Zip == nullptr)
        PrintLog(kLogWarning, u"Zip: \"%ls\" is missing or not a sound zip archive", m_Path.c_str());
}

CZipReader::~CZipReader()
{
    CloseZipReader(m_Zip);
}

bool CZipReader::IsOpen(bool keep)
{
    if (!keep)
    {
        // Only the flag changes: the handle stays until the destructor closes it, and the flag
        // cannot be set again.
        m_Opened = false;
        return false;
    }
    return m_Zip != nullptr && m_Opened;
}

uint32_t CZipReader::EntryCount() const
{
    return GetZipEntryCount(m_Zip);
}

bool CZipReader::StatEntry(uint32_t index)
{
    ZipEntryInfo info;
    // When this fails, the previous entry stays current with all its fields.
    if (!GetZipEntryInfo(m_Zip, index, info))
        return false;
    m_EntryBytes = std::move(info.name);
    m_EntryName = FromBytes(m_EntryBytes);
    m_EntryTime = info.time;
    m_EntryIsFolder = info.isFolder;
    return true;
}

int64_t CZipReader::EntryTime() const
{
    // The stored time is in seconds, so 1700000000 becomes 1700000000000000.
    return m_EntryTime * 1000000;
}

const std::u16string& CZipReader::EntryName() const
{
    return m_EntryName;
}

bool CZipReader::IsDirectory() const
{
    return m_EntryIsFolder;
}

bool CZipReader::ExtractToFile(uint32_t index, const char16_t* destination)
{
    // A local info is used, so extracting by index leaves the current entry as it was.
    ZipEntryInfo info;
    if (destination == nullptr || !GetZipEntryInfo(m_Zip, index, info) || info.isFolder)
        return false;
    const std::u16string name = FromBytes(info.name);
    if (!info.isSupported)
    {
        PrintLog(kLogWarning, u"Zip: entry \"%ls\" of \"%ls\" is encrypted or packed in a way we cannot read", name.c_str(),
                 m_Path.c_str());
        return false;
    }
    // Tested before the destination is opened, so an oversized entry leaves an existing file there
    // untouched. A size equal to the limit still passes.
    if (info.size > m_SizeLimit)
    {
        PrintLog(kLogWarning, u"Zip: entry \"%ls\" of \"%ls\" declares %llu bytes, more than the %llu allowed", name.c_str(),
                 m_Path.c_str(), static_cast<unsigned long long>(info.size),
                 static_cast<unsigned long long>(m_SizeLimit));
        return false;
    }
    PlatformFile* file = OpenFile(destination, EFileOpenMode::Write);
    if (file == nullptr)
    {
        PrintLog(kLogWarning, u"Zip: cannot create \"%ls\" for entry \"%ls\"", destination, name.c_str());
        return false;
    }
    const EZipExtractResult result = ExtractZipEntry(m_Zip, index, file);
    // Buffered data may fail to reach the disk only at this point, so a failed flush counts as a
    // failed extraction even when the result is Done.
    const bool flushed = FlushFile(file);
    CloseFile(file);
    if (result != EZipExtractResult::Done || !flushed)
    {
        if (result == EZipExtractResult::BadData)
            PrintLog(kLogWarning, u"Zip: entry \"%ls\" of \"%ls\" is damaged", name.c_str(), m_Path.c_str());
        else if (result == EZipExtractResult::Unsupported)
            PrintLog(kLogWarning, u"Zip: entry \"%ls\" of \"%ls\" is packed in a way we cannot read", name.c_str(), m_Path.c_str());
        else
            PrintLog(kLogWarning, u"Zip: cannot write \"%ls\"", destination);
        // A half-written file would pass for the entry later on.
        RemoveFile(destination);
        return false;
    }
    // Set after the file is closed, since writing to it would change its modification time again.
    // The outcome is not checked: the content is already complete.
    SetFileTimes(destination, info.time);
    return true;
}

bool CZipReader::IsEntryNameSafe() const
{
    // A backslash is a separator to other tools: refused outright rather than guessed at.
    if (m_EntryBytes.empty() || m_EntryBytes.front() == '/' || m_EntryBytes.find('\\') != std::string::npos ||
        m_EntryBytes.find('\0') != std::string::npos || m_EntryBytes.find(':') != std::string::npos)
        return false;
    // The whole-name checks come first; this loop then catches steps in the middle, such as the
    // ".." in "mods/../x".
    for (const std::string& step : SplitEntryName(m_EntryBytes))
    {
        if (!IsSafeStep(step))
            return false;
    }
    return true;
}

bool CZipReader::ExtractToFolder(uint32_t index, const char16_t* folder)
{
    // StatEntry must come first, because the name check and the steps below read the entry it
    // makes current.
    if (folder == nullptr || !StatEntry(index))
        return false;
    if (!IsEntryNameSafe())
    {
        PrintLog(kLogWarning, u"Zip: entry %u of \"%ls\" has the unsafe name \"%ls\" and is not extracted", index, m_Path.c_str(),
                 m_EntryName.c_str());
        return false;
    }
    std::u16string path = folder;
    while (path.size() > 1 && path.back() == u'/')
        path.pop_back();
    if (GetZipSourceKind(path.c_str()) != EZipSourceKind::Folder)
    {
        PrintLog(kLogWarning, u"Zip: the folder \"%ls\" to extract into does not exist", path.c_str());
        return false;
    }
    const std::vector<std::string> steps = SplitEntryName(m_EntryBytes);
    // The index of the step that is the file itself. "a/b.txt" gives 1, so "a" is a folder and
    // "b.txt" the file; the folder entry "a/b/" gives 2, which the loop never reaches, so both
    // steps are made as folders.
    const size_t folderSteps = m_EntryIsFolder ? steps.size() : steps.size() - 1;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        path += u'/';
        path += FromBytes(steps[i]);
        // The path grows by one step per pass and is tested before the next is added. This call
        // has to report a link as a link, not as its target, or the refusal below would miss it.
        // Folders created before a later step is refused are left in place.
        const EZipSourceKind kind = GetZipSourceKind(path.c_str(), false);
        const bool isLast = i == folderSteps;
        // Links are never passed through, so nothing lands outside the folder whatever they point at.
        if (kind == EZipSourceKind::Link || kind == EZipSourceKind::Other || (kind == EZipSourceKind::File && !isLast) ||
            (kind == EZipSourceKind::Folder && isLast))
        {
            PrintLog(kLogWarning, u"Zip: entry \"%ls\" of \"%ls\" would go through or replace \"%ls\"; not extracted",
                     m_EntryName.c_str(), m_Path.c_str(), path.c_str());
            return false;
        }
        if (isLast)
            break;
        if (kind == EZipSourceKind::Missing && !CreateFolder(path.c_str()))
        {
            PrintLog(kLogWarning, u"Zip: cannot create the folder \"%ls\"", path.c_str());
            return false;
        }
    }
    // For a folder entry the loop has already done all the work.
    return m_EntryIsFolder || ExtractToFile(index, path.c_str());
}
