/*
 * Gives the engine files and folders on Linux behind UTF-16 paths. Paths pass through PathToNative
 * on their way to the system, and names come back through PathFromNative; the two are inverses for
 * file names, even for names that are not valid UTF-8. Open files are stdio streams owned by a
 * PlatformFile, from OpenFile to CloseFile. CFolderSearch lists a folder by First and then
 * repeated Next, while the documents folder is worked out from the environment, the desktop's
 * settings file and the password database. Failures show in the return value: false, null, 0, -1
 * or an empty string.
 */
#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Owns its stream. OpenFile creates it only after the stream has opened, and CloseFile ends both,
// so the pointer must not be used after that.
struct PlatformFile
{
    FILE* stream = nullptr;
};

namespace
{
// Picks 1 to 4 bytes by the size of the code point: 0x20AC becomes E2 82 AC. Surrogates are not
// rejected here, so PathToNative has to sort them out beforehand.
void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80)
    {
        out += static_cast<char>(c);
    }
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// From 0x10000 on, a value becomes a surrogate pair: 0x1F600 leaves 0xF600 after the subtraction,
// whose upper and lower ten bits give D83D and DE00.
void AppendUtf16(std::u16string& out, uint32_t c)
{
    if (c < 0x10000)
    {
        out += static_cast<char16_t>(c);
    }
    else
    {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

/// Length of the valid UTF-8 character at s (1 to 4) with its code point, or 0 when the bytes
/// there do not form one (overlong forms, surrogates and values above U+10FFFF included).
int DecodeUtf8(const unsigned char* s, uint32_t& c)
{
    const unsigned char b0 = s[0];
    if (b0 < 0x80)
    {
        c = b0;
        return 1;
    }
    int length = 0;
    uint32_t minimum = 0;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF)
    {
        length = 2;
        c = b0 & 0x1F;
        minimum = 0x80;
    }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        length = 3;
        c = b0 & 0x0F;
        minimum = 0x800;
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        length = 4;
        c = b0 & 0x07;
        minimum = 0x10000;
    }
    else
    {
        return 0;
    }
    // The terminating NUL is not a continuation byte, so this never reads past the text.
    for (int i = 1; i < length; ++i)
    {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    // The minimum catches overlong forms that a lead byte alone does not reveal: E0 80 80 decodes
    // to 0, which is below 0x800.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

bool HasWildcard(const std::u16string& pattern)
{
    return pattern.find_first_of(u"*?") != std::u16string::npos;
}

/// "*" any run of units, "?" any one unit; no other character is special, so names holding
/// brackets or backslashes match themselves.
bool MatchWildcard(const char16_t* pattern, const char16_t* name)
{
    // A star first stands for nothing; each later mismatch goes back to just after it and lets it
    // take one more unit. Only the latest star needs retrying, as the parts before it have already
    // matched as early as possible. With "*.txt" and "a.b.txt", the try at the first dot fails on
    // "b", and the one at the second dot succeeds.
    const char16_t* star = nullptr;
    const char16_t* resume = nullptr;
    while (*name != 0)
    {
        if (*pattern == u'*')
        {
            star = ++pattern;
            resume = name;
        }
        else if (*pattern == u'?' || *pattern == *name)
        {
            ++pattern;
            ++name;
        }
        else if (star != nullptr)
        {
            pattern = star;
            name = ++resume;
        }
        else
        {
            return false;
        }
    }
    // The name is used up. Stars left in the pattern may stand for nothing, but anything else
    // means no match.
    while (*pattern == u'*')
        ++pattern;
    return *pattern == 0;
}

// Follows links, so IsFolder is true for a link to a folder and GetFileModificationTime gives the
// time of the link's target. A null or empty path fails without a system call.
bool StatPath(const char16_t* path, struct stat& info)
{
    const std::string name = PathToNative(path);
    return !name.empty() && ::stat(name.c_str(), &info) == 0;
}
}

// Joins surrogate pairs into one code point and turns a lone unit from DC80 to DCFF back into the
// raw byte it stands for in PathFromNative's result. Other lone surrogates become U+FFFD. Null
// gives an empty string, which callers take as failure.
std::string PathToNative(const char16_t* path)
{
    std::string out;
    if (path == nullptr)
        return out;
    for (const char16_t* p = path; *p != 0; ++p)
    {
        const uint32_t unit = *p;
        // Reading p[1] is in bounds, since at worst it is the terminating zero, which fails the
        // range test. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF)
        {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (p[1] - 0xDC00));
            ++p;
        }
        else if (unit >= 0xDC80 && unit <= 0xDCFF)
        {
            out += static_cast<char>(unit - 0xDC00);
        }
        else if (unit >= 0xD800 && unit <= 0xDFFF)
        {
            AppendUtf8(out, 0xFFFD);
        }
        else
        {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string PathFromNative(const char* name)
{
    std::u16string out;
    if (name == nullptr)
        return out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
    while (*s != 0)
    {
        uint32_t c = 0;
        const int length = DecodeUtf8(s, c);
        if (length == 0)
        {
            // A byte that forms no valid character is kept as a lone low surrogate: 0xFF becomes
            // DCFF. DecodeUtf8 rejects encoded surrogates, so such a unit cannot come from valid
            // text, and PathToNative can restore the exact name. Only one byte is passed over, so
            // decoding resumes at the very next one.
            out += static_cast<char16_t>(0xDC00 + *s);
            ++s;
        }
        else
        {
            AppendUtf16(out, c);
            s += length;
        }
    }
    return out;
}

// Read needs an existing file, Write creates the file or empties it, and the remaining mode
// changes an existing file in place. The caller owns the result and must hand it to CloseFile.
PlatformFile* OpenFile(const char16_t* path, EFileOpenMode mode)
{
    const std::string name = PathToNative(path);
    if (name.empty())
        return nullptr;
    // "e": the descriptor is not inherited by programs the engine starts.
    const char* flags = mode == EFileOpenMode::Read ? "rbe" : mode == EFileOpenMode::Write ? "wbe" : "r+be";
    FILE* stream = std::fopen(name.c_str(), flags);
    if (stream == nullptr)
        return nullptr;
    // Linux opens a folder for reading; the engine's files never are folders.
    struct stat info;
    if (::fstat(fileno(stream), &info) != 0 || S_ISDIR(info.st_mode))
    {
        std::fclose(stream);
        return nullptr;
    }
    // Offset 0 and length 0 cover the whole file. This is only a hint for reading ahead, so its
    // result does not matter.
    if (mode == EFileOpenMode::Read)
        ::posix_fadvise(fileno(stream), 0, 0, POSIX_FADV_SEQUENTIAL);
    return new PlatformFile{stream};
}

// Bytes still buffered are written by fclose, whose result is not passed on. A caller that must
// know whether they were written calls FlushFile first.
void CloseFile(PlatformFile* file)
{
    if (file == nullptr)
        return;
    std::fclose(file->stream);
    delete file;
}

// Fewer bytes than asked for means the end of the file or an error; IsFileAtEnd tells which.
size_t ReadFile(PlatformFile* file, void* buffer, size_t count)
{
    if (file == nullptr || buffer == nullptr || count == 0)
        return 0;
    return std::fread(buffer, 1, count, file->stream);
}

// Bytes counted here may still be in the stream's buffer, and reach the system with a flush, a
// seek or the close.
size_t WriteFile(PlatformFile* file, const void* bytes, size_t count)
{
    if (file == nullptr || bytes == nullptr || count == 0)
        return 0;
    return std::fwrite(bytes, 1, count, file->stream);
}

// In the mode that both reads and writes, C requires a seek or a flush between a write and a
// following read, and a seek between a read and a following write unless the read met the end.
bool SeekFile(PlatformFile* file, int64_t offset)
{
    return file != nullptr && offset >= 0 && ::fseeko(file->stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool SeekFileToEnd(PlatformFile* file)
{
    return file != nullptr && ::fseeko(file->stream, 0, SEEK_END) == 0;
}

int64_t TellFile(PlatformFile* file)
{
    return file == nullptr ? -1 : static_cast<int64_t>(::ftello(file->stream));
}

// Turns true only once a read has tried to go past the end. Reading exactly the last byte leaves
// it false, and a successful seek clears it.
bool IsFileAtEnd(PlatformFile* file)
{
    return file != nullptr && std::feof(file->stream) != 0;
}

// Hands the buffered bytes to the kernel; it does not wait until they are on the disk.
bool FlushFile(PlatformFile* file)
{
    return file != nullptr && std::fflush(file->stream) == 0;
}

bool TruncateFile(PlatformFile* file, int64_t size)
{
    // Bytes still in the C library's buffer would land after the cut otherwise.
    if (file == nullptr || size < 0 || std::fflush(file->stream) != 0)
        return false;
    // The position stays where it was. After a cut from 100 to 40 bytes with the position at 100,
    // the next write would leave zeros from 40 to 100 unless the caller seeks first. A size beyond
    // the end extends the file with zeros.
    return ::ftruncate(fileno(file->stream), static_cast<off_t>(size)) == 0;
}

// True for folders too. access follows links, so a link that points nowhere counts as absent.
bool FileExists(const char16_t* path)
{
    const std::string name = PathToNative(path);
    return !name.empty() && ::access(name.c_str(), F_OK) == 0;
}

bool IsFolder(const char16_t* path)
{
    struct stat info;
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool CreateNewFile(const char16_t* path)
{
    const std::string name = PathToNative(path);
    if (name.empty())
        return false;
    // O_EXCL makes the check and the creation one step, so of several processes trying the same
    // path only one succeeds. An existing file is left untouched and gives false.
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

// An existing target file is replaced in one step. The call fails when the two paths lie on
// different file systems, as nothing is copied.
bool RenameFile(const char16_t* source, const char16_t* target)
{
    return std::rename(PathToNative(source).c_str(), PathToNative(target).c_str()) == 0;
}

// Removes a link itself and not what it points to. Folders are refused; they need RemoveFolder.
bool RemoveFile(const char16_t* path)
{
    const std::string name = PathToNative(path);
    return !name.empty() && ::unlink(name.c_str()) == 0;
}

// Makes only the last folder of the path: its parent must exist, and a folder that is already
// there gives false.
bool CreateFolder(const char16_t* path)
{
    const std::string name = PathToNative(path);
    return !name.empty() && ::mkdir(name.c_str(), 0777) == 0;
}

// Only an empty folder can be removed.
bool RemoveFolder(const char16_t* path)
{
    const std::string name = PathToNative(path);
    return !name.empty() && ::rmdir(name.c_str()) == 0;
}

bool GetFileModificationTime(const char16_t* path, int64_t& seconds)
{
    struct stat info;
    if (!StatPath(path, info))
        return false;
    seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    return true;
}

bool SetFileTimes(const char16_t* path, int64_t seconds)
{
    const std::string name = PathToNative(path);
    if (name.empty())
        return false;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    // The access time is set to the same second as the modification time.
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0;
}

// TMPDIR counts only when it is absolute, else /tmp is used. With TMPDIR "/var/tmp/" and the
// prefix "box" the pattern is "/var/tmp/boxXXXXXX". mkdtemp writes the chosen name over the six
// X's, hence the writable copy, and creates the folder open to this user only.
std::u16string CreatePrivateTempFolder(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = base != nullptr && base[0] == '/' ? base : "/tmp";
    while (pattern.size() > 1 && pattern.back() == '/')
        pattern.pop_back();
    pattern += "/";
    pattern += prefix == nullptr ? "" : prefix;
    pattern += "XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back(0);
    if (::mkdtemp(text.data()) == nullptr)
        return {};
    return PathFromNative(text.data());
}

std::u16string GetPlatformCurrentFolder()
{
    // Given a null buffer and size 0, the C library allocates room for a path of any length, which
    // must be released with free.
    char* folder = ::getcwd(nullptr, 0);
    if (folder == nullptr)
        return {};
    std::u16string result = PathFromNative(folder);
    std::free(folder);
    return result;
}

namespace
{
// A lone "/" stays, since removing it would turn the root into an empty path.
std::string WithoutFinalSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

/// This user's home in the password database; empty when it has no entry or an empty one.
std::string PasswordHomeFolder()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no suggestion. Starting from 4096, the loop below can double
    // the buffer eight times before it reaches its bound of 1 MiB.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
    struct passwd entry;
    struct passwd* found = nullptr;
    int error = 0;
    // The entry's texts may not fit the suggested size (long GECOS fields); grow to a bound.
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr || found->pw_dir == nullptr)
        return {};
    return found->pw_dir;
}

std::string NativeHomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != 0)
        return home;
    return PasswordHomeFolder();
}

std::string ReadSmallTextFile(const std::string& path)
{
    // user-dirs.dirs holds a dozen short lines; anything much larger is not one.
    constexpr size_t kLimit = 64 * 1024;
    // A missing file gives the same empty text as an empty one, and ReadXdgDocumentsFolder then
    // finds no setting in it.
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char piece[4096];
    size_t got = 0;
    while (text.size() < kLimit && (got = std::fread(piece, 1, sizeof piece, file)) > 0)
        text.append(piece, got);
    std::fclose(file);
    return text;
}

/// The folder of the desktop's user-dirs.dirs, after the XDG base directory rules.
std::string UserDirsFile(const std::string& home)
{
    // A relative XDG_CONFIG_HOME is ignored as if it were not set.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return WithoutFinalSlashes(config) + "/user-dirs.dirs";
    return WithoutFinalSlashes(home) + "/.config/user-dirs.dirs";
}
}

// Goes through all lines and keeps the last usable setting; lines of another form are skipped, and
// the result is empty when none fits. With the home "/home/a", the value "$HOME/Docs/" gives
// "/home/a/Docs".
std::string ReadXdgDocumentsFolder(const std::string& text, const std::string& home)
{
    static const char kName[] = "XDG_DOCUMENTS_DIR";
    std::string folder;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;

        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, sizeof kName - 1, kName) != 0)
            continue;
        at = line.find_first_not_of(" \t", at + sizeof kName - 1);
        // This also turns away longer names that merely begin with kName, since their next
        // character is not "=".
        if (at == std::string::npos || line[at] != '=')
            continue;
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || line[at] != '"')
            continue;
        ++at;
        std::string value;
        bool closed = false;
        for (; at < line.size(); ++at)
        {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // value.
            if (line[at] == '\\' && at + 1 < line.size())
                value += line[++at];
            else if (line[at] == '"')
            {
                closed = true;
                break;
            }
            else
                value += line[at];
        }
        if (!closed)
            continue;
        // The file's only two forms: "$HOME/..." and an absolute path.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
        {
            if (home.empty())
                continue;
            const std::string base = WithoutFinalSlashes(home);
            // A home of "/" counts as empty here, so that "$HOME/Docs" gives "/Docs" and not
            // "//Docs". A bare "$HOME" then leaves nothing, which the next step turns back into
            // "/".
            value = (base == "/" ? std::string() : base) + value.substr(5);
            if (value.empty())
                value = "/";
        }
        else if (value.empty() || value[0] != '/')
            continue;
        folder = WithoutFinalSlashes(value);
    }
    return folder;
}

// Asks the environment first, then user-dirs.dirs, and last falls back to Documents below the home
// folder. The path is only worked out: whether the folder exists is not checked, and it is not
// created.
std::u16string GetPlatformDocumentsFolder()
{
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    if (documents != nullptr && documents[0] == '/')
        return PathFromNative(WithoutFinalSlashes(documents).c_str());
    const std::string home = NativeHomeFolder();
    if (home.empty())
        return {};
    const std::string configured = ReadXdgDocumentsFolder(ReadSmallTextFile(UserDirsFile(home)), home);
    if (!configured.empty())
        return PathFromNative(configured.c_str());
    std::string folder = WithoutFinalSlashes(home);
    if (folder == "/")
        folder.clear();
    return PathFromNative((folder + "/Documents").c_str());
}

std::u16string GetPlatformDocumentsFolderProblem()
{
    if (!GetPlatformDocumentsFolder().empty())
        return {};
    const char* home = std::getenv("HOME");
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    // HOME can only be unset or empty here, since any other value would have given a documents
    // folder above. For the same reason a non-empty XDG_DOCUMENTS_DIR must be a relative path.
    std::string problem = home == nullptr ? "HOME is not set" : "HOME is empty";
    problem += documents == nullptr || documents[0] == 0 ? ", XDG_DOCUMENTS_DIR is not set"
                                                         : ", XDG_DOCUMENTS_DIR is not an absolute path";
    problem += " and the password database has no home folder for user id " + std::to_string(::getuid());
    return PathFromNative(problem.c_str());
}

CFolderSearch::~CFolderSearch()
{
    Close();
}

// May be called repeatedly. First calls it before each search, so one object can serve several
// searches in turn.
void CFolderSearch::Close()
{
    if (m_Folder != nullptr)
        ::closedir(static_cast<DIR*>(m_Folder));
    m_Folder = nullptr;
    m_NamePattern.clear();
}

bool CFolderSearch::First(const char16_t* pattern, FolderEntry& entry)
{
    Close();
    const std::u16string text = pattern == nullptr ? std::u16string() : std::u16string(pattern);
    const size_t slash = text.rfind(u'/');
    std::u16string folder;
    std::u16string namePattern = text;
    if (slash != std::u16string::npos)
    {
        // For a name directly below the root the part before the slash is empty, which would
        // otherwise mean the current folder.
        folder = slash == 0 ? std::u16string(u"/") : text.substr(0, slash);
        namePattern = text.substr(slash + 1);
    }
    if (namePattern.empty())
        return false;
    // MatchWildcard would demand a dot for "*.*"; here it stands for every name, with or without
    // one.
    if (namePattern == u"*.*")
        namePattern = u"*";

    if (!HasWildcard(namePattern))
    {
        struct stat link;
        const std::string name = PathToNative(text.c_str());
        if (::lstat(name.c_str(), &link) != 0)
            return false;
        struct stat target = link;
        entry.isLink = S_ISLNK(link.st_mode);
        // A link whose target cannot be reached is still found, and is reported as a link that is
        // no folder.
        if (entry.isLink && ::stat(name.c_str(), &target) != 0)
            target = link;
        entry.isFolder = S_ISDIR(target.st_mode);
        entry.name = namePattern;
        return true;
    }

    const std::string folderName = folder.empty() ? std::string(".") : PathToNative(folder.c_str());
    DIR* handle = ::opendir(folderName.c_str());
    if (handle == nullptr)
        return false;
    m_Folder = handle;
    m_NamePattern = namePattern;
    if (Next(entry))
        return true;
    Close();
    return false;
}

// Entries come in the order readdir gives them, unsorted, and include "." and ".." when the
// pattern matches those.
bool CFolderSearch::Next(FolderEntry& entry)
{
    if (m_Folder == nullptr)
        return false;
    DIR* handle = static_cast<DIR*>(m_Folder);
    while (const dirent* item = ::readdir(handle))
    {
        std::u16string name = PathFromNative(item->d_name);
        if (!MatchWildcard(m_NamePattern.c_str(), name.c_str()))
            continue;
        bool isLink = item->d_type == DT_LNK;
        bool isFolder = item->d_type == DT_DIR;
        // Some file systems do not tell the type, and for a link the type says nothing about its
        // target. The second fstatat follows links, so a link to a folder has both flags set; if
        // it fails, isFolder stays false.
        if (item->d_type == DT_UNKNOWN || isLink)
        {
            struct stat info;
            if (item->d_type == DT_UNKNOWN && ::fstatat(::dirfd(handle), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                isLink = S_ISLNK(info.st_mode);
            if (::fstatat(::dirfd(handle), item->d_name, &info, 0) == 0)
                isFolder = S_ISDIR(info.st_mode);
        }
        entry.name = std::move(name);
        entry.isFolder = isFolder;
        entry.isLink = isLink;
        return true;
    }
    // The folder stays open after the last entry, until Close, the next First or the destructor.
    return false;
}
