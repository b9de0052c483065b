#pragma once
// Files and folders of the operating system. The engine names files with UTF-16 paths and "/"
// separators; this layer turns them into the OS's UTF-8 names and back. Nothing here logs: every
// call answers a Boolean, a count or null and the caller decides what a failure means.
#include <cstddef>
#include <cstdint>
#include <string>

/// UTF-16 path to the UTF-8 name the OS takes. Surrogate pairs become one four-byte character.
/// A lone surrogate U+DC80..U+DCFF stands for the raw byte 0x80..0xFF of a name that was not
/// UTF-8 (see PathFromNative), so such a name can still be opened and deleted; any other lone
/// surrogate becomes U+FFFD. Null is the empty text.
std::string PathToNative(const char16_t* path);
/// UTF-8 name from the OS to UTF-16. Each byte that is not part of a valid UTF-8 character
/// becomes the lone surrogate U+DC00 + byte, which PathToNative turns back into that byte.
std::u16string PathFromNative(const char* name);

/// An open file with the C library's buffering (reads of two bytes at a time are common).
struct PlatformFile;

enum class EFileOpenMode
{
    Read,       ///< existing file, read only, read front to back
    Write,      ///< created or emptied, write only
    ReadWrite,  ///< existing file, read and write, content kept
};

/// Null when the file cannot be opened; folders are never opened as files.
PlatformFile* OpenFile(const char16_t* path, EFileOpenMode mode);
/// Flushes and closes; null is allowed.
void CloseFile(PlatformFile* file);
/// Answers the bytes read; fewer than asked at the end or on an error.
size_t ReadFile(PlatformFile* file, void* buffer, size_t count);
/// Answers the bytes written.
size_t WriteFile(PlatformFile* file, const void* bytes, size_t count);
/// Seeks from the start; a successful seek clears the end-of-file indicator.
bool SeekFile(PlatformFile* file, int64_t offset);
bool SeekFileToEnd(PlatformFile* file);
/// The position, or -1 on failure.
int64_t TellFile(PlatformFile* file);
/// The C library's end-of-file indicator: set only once a read has run into the end.
bool IsFileAtEnd(PlatformFile* file);
bool FlushFile(PlatformFile* file);
/// Cuts or extends the file to that size; the position stays where it was.
bool TruncateFile(PlatformFile* file, int64_t size);

/// Whether a file or folder of that name exists.
bool FileExists(const char16_t* path);
/// Whether the name exists and is a folder (links followed).
bool IsFolder(const char16_t* path);
/// Creates an empty file; fails when anything of that name exists already.
bool CreateNewFile(const char16_t* path);
/// Deletes a file (or a link, never what it points to); folders are refused.
bool RemoveFile(const char16_t* path);
/// Moves source over target in one step: a reader of target sees the old file or the new one,
/// never a part. False on failure (GetLastSystemErrorText then says why).
bool RenameFile(const char16_t* source, const char16_t* target);
/// Creates one folder; fails when its parent is missing or the name exists.
bool CreateFolder(const char16_t* path);
/// Removes an empty folder.
bool RemoveFolder(const char16_t* path);
/// Modification time in whole seconds since 1970 UTC.
bool GetFileModificationTime(const char16_t* path, int64_t& seconds);
/// Sets access and modification time to whole seconds since 1970 UTC.
bool SetFileTimes(const char16_t* path, int64_t seconds);

/// The process's current folder with the OS's separators; empty on failure.
std::u16string GetPlatformCurrentFolder();
/// The Documents folder, which need not exist: $XDG_DOCUMENTS_DIR when it is an absolute path,
/// else the XDG_DOCUMENTS_DIR line of the desktop's user-dirs.dirs ($XDG_CONFIG_HOME, else
/// ~/.config), else ~/Documents. Home is $HOME when it is set and not empty, else this user's
/// entry in the password database (a service or "env -i" may start us without HOME). Empty when
/// there is no home folder to take it from.
std::u16string GetPlatformDocumentsFolder();
/// Creates a new folder that only this user may enter, in the system's temporary folder ($TMPDIR,
/// else /tmp), named by the prefix and six random characters; empty when none could be made.
/// A fixed name there could be taken, or planted as a link, by another user.
std::u16string CreatePrivateTempFolder(const char* prefix);
/// What is missing when GetPlatformDocumentsFolder answers empty, as a sentence part naming the
/// variables and the user id; empty when there is a folder.
std::u16string GetPlatformDocumentsFolderProblem();
/// The Documents folder named by the text of a user-dirs.dirs file: its last XDG_DOCUMENTS_DIR
/// line whose value is an absolute path or starts with "$HOME" (expanded to home), without the
/// quotes and escapes of the shell syntax the file is written in. Empty when there is none.
std::string ReadXdgDocumentsFolder(const std::string& text, const std::string& home);

/// One entry found by a folder search.
struct FolderEntry
{
    std::u16string name;   ///< without its folder
    bool isFolder = false; ///< a folder, or a link to one
    bool isLink = false;   ///< a symbolic link (deleting it must not reach what it points to)
};

/// A search for the entries of one folder whose names match a pattern, like the Windows
/// first-file/next-file search: the pattern is a folder path followed by a name pattern in which
/// "*" matches any run of characters and "?" any one ("*.*" matches every name). A name pattern
/// without wildcards finds that one entry. "." and ".." are reported when the pattern matches them.
class CFolderSearch
{
public:
    CFolderSearch() = default;
    ~CFolderSearch();
    CFolderSearch(const CFolderSearch&) = delete;
    CFolderSearch& operator=(const CFolderSearch&) = delete;

    /// Starts the search and fills the first entry; false when nothing matches.
    bool First(const char16_t* pattern, FolderEntry& entry);
    /// The next entry, in the OS's order; false at the end.
    bool Next(FolderEntry& entry);
    /// Ends the search (also done by the destructor and by a new First).
    void Close();

private:
    void* m_Folder = nullptr;      ///< the open DIR; null for a search of one named entry
    std::u16string m_NamePattern;
};
