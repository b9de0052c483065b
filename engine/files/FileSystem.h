#pragma once
// Virtual file systems: every file the engine and the game touch is reached through one. Paths are
// UTF-16 texts with "/" separators; a path is absolute when it begins with "/" or holds ":",
// otherwise it is relative to the file system's root. Operations answer false, 0 or null on
// failure and do not log, except DirectoryDestroy (see there).
#include "engine/files/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// Called by Enumerate with an entry's name (without its folder); answers whether to go on.
using EnumerateCallback = bool (*)(const char16_t* name, void* context);

/// A file system: files and folders below a root.
class CFileSystem
{
public:
    virtual ~CFileSystem() = default;
    /// Whether the file or folder exists.
    virtual bool Exists(const char16_t* path) = 0;
    /// Makes sure the file exists, creating missing folders and an empty file.
    virtual bool CreateFile(const char16_t* path) = 0;
    virtual bool FileDestroy(const char16_t* path) = 0;
    virtual std::unique_ptr<CStreamReader> OpenRead(const char16_t* path) = 0;
    /// A writer on an emptied file, creating it and its folders first.
    virtual std::unique_ptr<CStreamWriter> OpenWrite(const char16_t* path) = 0;
    /// A writer on the existing file without emptying it.
    virtual std::unique_ptr<CStreamWriter> OpenReadWrite(const char16_t* path) = 0;
    /// Sets modification and access time; microseconds since 1970 UTC, kept to whole seconds.
    virtual bool SetTime(const char16_t* path, int64_t time) = 0;
    /// Modification time in microseconds since 1970 (whole seconds x 1,000,000); 0 when unknown.
    virtual int64_t GetTime(const char16_t* path) = 0;
    /// The root folder under which that path (which may be empty) is found. The text is owned by
    /// the file system and stays valid until its next GetRoot.
    virtual const char16_t* GetRoot(const char16_t* path) = 0;
    /// Calls a callback for each entry matching the pattern ("*" and "?" in its last part): the
    /// folder callback for folders whose names do not begin with ".", the file callback for files.
    /// A null callback passes its kind over uncounted. Answers the number of calls made.
    virtual uint32_t Enumerate(EnumerateCallback folderCallback, EnumerateCallback fileCallback, void* context,
                               const char16_t* pattern) = 0;
    /// Deletes every file and folder matching the pattern, folders with all their content: "Folder/*"
    /// empties a folder, "Folder" removes it too. False when nothing matched or anything stayed.
    virtual bool DirectoryDestroy(const char16_t* pattern) = 0;
    /// Creates one folder.
    virtual bool CreateDirectory(const char16_t* path) = 0;
};

/// The operating system's files: each path is the root followed by the path, joined unchanged.
class CNativeFileSystem : public CFileSystem
{
public:
    /// A non-empty root gets a final "/".
    explicit CNativeFileSystem(const char16_t* root);

    bool Exists(const char16_t* path) override;
    /// Creates the file only when it is new (an existing name, even a folder, answers true before).
    bool CreateFile(const char16_t* path) override;
    bool FileDestroy(const char16_t* path) override;
    std::unique_ptr<CStreamReader> OpenRead(const char16_t* path) override;
    std::unique_ptr<CStreamWriter> OpenWrite(const char16_t* path) override;
    std::unique_ptr<CStreamWriter> OpenReadWrite(const char16_t* path) override;
    bool SetTime(const char16_t* path, int64_t time) override;
    int64_t GetTime(const char16_t* path) override;
    /// The root, whatever the path.
    const char16_t* GetRoot(const char16_t* path) override;
    uint32_t Enumerate(EnumerateCallback folderCallback, EnumerateCallback fileCallback, void* context,
                       const char16_t* pattern) override;
    /// Logs each entry it cannot delete as a warning beginning "(DD)" and goes on with the rest.
    bool DirectoryDestroy(const char16_t* pattern) override;
    /// Answers true even when the folder could not be made, so in an overlay the first native
    /// member always takes folder creation.
    bool CreateDirectory(const char16_t* path) override;

private:
    std::u16string FullPath(const char16_t* path) const;

    std::u16string m_Root;  ///< empty, or ending in "/"
};

/// Puts a folder in front of relative paths and forwards to another file system, which it does not
/// own and which must outlive it. Absolute paths pass unchanged.
class CRootedFileSystem : public CFileSystem
{
public:
    /// A non-empty root gets a final "/".
    CRootedFileSystem(CFileSystem* inner, const char16_t* root);

    bool Exists(const char16_t* path) override;
    bool CreateFile(const char16_t* path) override;
    bool FileDestroy(const char16_t* path) override;
    std::unique_ptr<CStreamReader> OpenRead(const char16_t* path) override;
    std::unique_ptr<CStreamWriter> OpenWrite(const char16_t* path) override;
    std::unique_ptr<CStreamWriter> OpenReadWrite(const char16_t* path) override;
    bool SetTime(const char16_t* path, int64_t time) override;
    int64_t GetTime(const char16_t* path) override;
    /// The inner file system's root of the rewritten path followed by this root. Not to be called
    /// from two threads at once: the answer is kept in the object.
    const char16_t* GetRoot(const char16_t* path) override;
    uint32_t Enumerate(EnumerateCallback folderCallback, EnumerateCallback fileCallback, void* context,
                       const char16_t* pattern) override;
    bool DirectoryDestroy(const char16_t* pattern) override;
    bool CreateDirectory(const char16_t* path) override;

    CFileSystem* Inner() const { return m_Inner; }
    const std::u16string& Root() const { return m_Root; }

private:
    std::u16string Rewrite(const char16_t* path) const;

    CFileSystem* m_Inner;
    std::u16string m_Root;      ///< empty, or ending in "/"
    std::u16string m_LastRoot;  ///< the last GetRoot answer
};

/// Asks an ordered list of member file systems, which it does not own and which must outlive it.
/// Reads come from the first member that has the file; writes go to the member that has the file,
/// else to the first; new files and folders go to the first member that can create them.
class COverlayFileSystem : public CFileSystem
{
public:
    void AddMember(CFileSystem* member);
    void ClearMembers();
    const std::vector<CFileSystem*>& Members() const { return m_Members; }

    bool Exists(const char16_t* path) override;
    bool CreateFile(const char16_t* path) override;
    bool FileDestroy(const char16_t* path) override;
    /// Only the first member that has the file is asked to open it.
    std::unique_ptr<CStreamReader> OpenRead(const char16_t* path) override;
    std::unique_ptr<CStreamWriter> OpenWrite(const char16_t* path) override;
    std::unique_ptr<CStreamWriter> OpenReadWrite(const char16_t* path) override;
    bool SetTime(const char16_t* path, int64_t time) override;
    int64_t GetTime(const char16_t* path) override;
    /// The root of the first member that has the path, else the first member's root.
    const char16_t* GetRoot(const char16_t* path) override;
    /// Every member's listing in turn; a name in several members is reported once per member.
    uint32_t Enumerate(EnumerateCallback folderCallback, EnumerateCallback fileCallback, void* context,
                       const char16_t* pattern) override;
    bool DirectoryDestroy(const char16_t* pattern) override;
    bool CreateDirectory(const char16_t* path) override;

private:
    /// The first member whose Exists answers true, or null.
    CFileSystem* FindHolder(const char16_t* path) const;

    std::vector<CFileSystem*> m_Members;
};

/// A native file system over that root ("/" appended when missing); an empty root passes paths unchanged.
std::unique_ptr<CNativeFileSystem> CreateNativeFileSystem(const char16_t* root);

// The engine's three folder objects: each made on first use and freed by FreeEngineFolders at
// engine shutdown. Main thread only.
/// The native file system rooted at the current folder.
CFileSystem* GetWorkFolder();
/// The native file system rooted at the user's Documents folder; null when there is none (no
/// home folder to find it in).
CFileSystem* GetDocumentsFolder();
/// The native file system without a root (paths used unchanged).
CFileSystem* GetNativeFileSystem();
/// Frees the three folder objects; the next use makes them again.
void FreeEngineFolders();
