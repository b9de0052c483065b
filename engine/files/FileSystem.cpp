/*
 * Implements three kinds of file system that can be stacked. The native one joins its root and the
 * path and calls the platform; the rooted one rewrites the path and forwards the call; the overlay
 * tries its members in the order they were added. A call therefore passes down through the
 * wrappers, its path growing on the way, until a native file system acts on it. Wrappers hold
 * plain pointers to what they wrap, so the inner objects have to be freed last. The end of the
 * code keeps three shared native file systems, made on first use.
 */
#include "engine/files/FileSystem.h"

#include "engine/core/Log.h"
#include "engine/files/FileStream.h"
#include "engine/files/FileUtil.h"
#include "platform/File.h"

namespace
{
// Turns null into an empty text, because building a u16string from a null pointer is undefined.
std::u16string Text(const char16_t* text)
{
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// "Data" becomes "Data/" and "Data/" stays as it is. An empty root must stay empty: a "/" added to
// it would turn every relative path into an absolute one.
std::u16string RootWithSlash(const char16_t* root)
{
    std::u16string text = Text(root);
    if (!text.empty() && text.back() != u'/')
        text += u'/';
    return text;
}

constexpr int64_t kMicrosecondsPerSecond = 1000000;
}

// ---------------------------------------------------------------------------------------------
// CNativeFileSystem

CNativeFileSystem::CNativeFileSystem(const char16_t* root) : m_Root(RootWithSlash(root))
{
}

// A null path stands for the root itself.
std::u16string CNativeFileSystem::FullPath(const char16_t* path) const
{
    return path != nullptr ? m_Root + path : m_Root;
}

bool CNativeFileSystem::Exists(const char16_t* path)
{
    return FileExists(FullPath(path).c_str());
}

bool CNativeFileSystem::CreateFile(const char16_t* path)
{
    const std::u16string full = IsAbsolutePath(path) ? Text(path) : FullPath(path);
    // An existing name ends the call here, before any folder is made.
    if (Exists(path))
        return true;
    const size_t last = full.rfind(u'/');
    // Without a slash, or with the only one at the front, there is no folder to make.
    if (last != std::u16string::npos && last > 0)
    {
        // Every folder on the way, shortest first; the ones that exist already just refuse.
        const std::u16string folder = full.substr(0, last);
        // For "/a/b/c.txt" the folder is "/a/b": the loop makes "/a" at the second slash, and the
        // call after it makes "/a/b", which has no slash behind it. Starting at 1 keeps a leading
        // "/" from asking for a folder with an empty name.
        for (size_t i = 1; i < folder.size(); ++i)
        {
            if (folder[i] == u'/')
                CreateFolder(folder.substr(0, i).c_str());
        }
        CreateFolder(folder.c_str());
    }
    // Failures of the folder calls are not looked at; a folder that is really missing shows up
    // here, when the file cannot be made.
    return CreateNewFile(full.c_str());
}

bool CNativeFileSystem::FileDestroy(const char16_t* path)
{
    return RemoveFile(FullPath(path).c_str());
}

std::unique_ptr<CStreamReader> CNativeFileSystem::OpenRead(const char16_t* path)
{
    return CFileReader::Open(FullPath(path).c_str());
}

std::unique_ptr<CStreamWriter> CNativeFileSystem::OpenWrite(const char16_t* path)
{
    // Run for its folders as well as the file: the writer opened next does not make any.
    if (!CreateFile(path))
        return nullptr;
    return CFileWriter::Create(FullPath(path).c_str());
}

std::unique_ptr<CStreamWriter> CNativeFileSystem::OpenReadWrite(const char16_t* path)
{
    // Unlike OpenWrite, this makes no folders beforehand.
    return CFileWriter::OpenExisting(FullPath(path).c_str());
}

bool CNativeFileSystem::SetTime(const char16_t* path, int64_t time)
{
    // The division drops the fraction: 1999999 is stored as second 1, and GetTime then answers
    // 1000000.
    return SetFileTimes(FullPath(path).c_str(), time / kMicrosecondsPerSecond);
}

int64_t CNativeFileSystem::GetTime(const char16_t* path)
{
    int64_t seconds = 0;
    if (!GetFileModificationTime(FullPath(path).c_str(), seconds))
        return 0;
    return seconds * kMicrosecondsPerSecond;
}

const char16_t* CNativeFileSystem::GetRoot(const char16_t*)
{
    return m_Root.c_str();
}

// Walks the platform's search one entry at a time and hands each name to the callback of its kind.
// Names beginning with "." are held back for folders only; such files are still reported.
uint32_t CNativeFileSystem::Enumerate(EnumerateCallback folderCallback, EnumerateCallback fileCallback, void* context,
                                      const char16_t* pattern)
{
    CFolderSearch search;
    FolderEntry entry;
    uint32_t calls = 0;
    if (!search.First(FullPath(pattern).c_str(), entry))
        return 0;
    // A continue in this loop jumps to the condition below, so a skipped entry still moves the
    // search on.
    do
    {
        if (entry.isFolder)
        {
            // Skips ".", ".." and the hidden folders.
            if (entry.name[0] == u'.' || folderCallback == nullptr)
                continue;
            // Counted before the call, so the call that answers false and ends the listing is
            // included.
            ++calls;
            if (!folderCallback(entry.name.c_str(), context))
                break;
        }
        else if (fileCallback != nullptr)
        {
            ++calls;
            if (!fileCallback(entry.name.c_str(), context))
                break;
        }
    } while (search.Next(entry));
    return calls;
}

bool CNativeFileSystem::DirectoryDestroy(const char16_t* pattern)
{
    CFolderSearch search;
    FolderEntry entry;
    if (!search.First(FullPath(pattern).c_str(), entry))
        return false;
    // An entry's path is the pattern's folder part followed by the entry's name.
    const std::u16string text = Text(pattern);
    // For "Saves/Old*" this gives "Saves/", and an entry "Old1" becomes "Saves/Old1". The path
    // stays relative to the root, since the recursion, FileDestroy and FullPath each put the root
    // in front themselves.
    const size_t slash = text.rfind(u'/');
    const std::u16string folder = slash == std::u16string::npos ? std::u16string() : text.substr(0, slash + 1);
    bool removedAll = true;
    do
    {
        // Only "." and ".." are passed over: a hidden file left behind would keep its folder.
        if (entry.name == u"." || entry.name == u"..")
            continue;
        const std::u16string path = folder + entry.name;
        // A link is removed itself, never followed into what it points to.
        if (entry.isFolder && !entry.isLink)
        {
            const std::u16string content = path + u"/*";
            // The folder is removed only after its content is gone, because the system refuses to
            // remove one that still holds something.
            if (DirectoryDestroy(content.c_str()))
            {
                if (!RemoveFolder(FullPath(path.c_str()).c_str()))
                {
                    PrintLog(kLogWarning, u"(DD) _wrmdir: %ls", FullPath(path.c_str()).c_str());
                    removedAll = false;
                }
            }
            else
            {
                PrintLog(kLogWarning, u"(DD) DirectoryDestroy: %ls", content.c_str());
                removedAll = false;
            }
        }
        else if (!FileDestroy(path.c_str()))
        {
            PrintLog(kLogWarning, u"(DD) FileDestroy: %ls", path.c_str());
            removedAll = false;
        }
    } while (search.Next(entry));
    return removedAll;
}

bool CNativeFileSystem::CreateDirectory(const char16_t* path)
{
    CreateFolder(FullPath(path).c_str());
    return true;
}

std::unique_ptr<CNativeFileSystem> CreateNativeFileSystem(const char16_t* root)
{
    return std::make_unique<CNativeFileSystem>(root);
}

// ---------------------------------------------------------------------------------------------
// CRootedFileSystem

CRootedFileSystem::CRootedFileSystem(CFileSystem* inner, const char16_t* root)
    : m_Inner(inner), m_Root(RootWithSlash(root))
{
}

// With the root "Data/", "a.txt" becomes "Data/a.txt", while "/tmp/a.txt" and "C:/a.txt" are left
// alone. Null and empty paths give the root itself. If the inner file system is rooted too, it
// then adds its own root in front of this result.
std::u16string CRootedFileSystem::Rewrite(const char16_t* path) const
{
    return IsAbsolutePath(path) ? Text(path) : m_Root + Text(path);
}

bool CRootedFileSystem::Exists(const char16_t* path)
{
    return m_Inner->Exists(Rewrite(path).c_str());
}

bool CRootedFileSystem::CreateFile(const char16_t* path)
{
    return m_Inner->CreateFile(Rewrite(path).c_str());
}

bool CRootedFileSystem::FileDestroy(const char16_t* path)
{
    return m_Inner->FileDestroy(Rewrite(path).c_str());
}

std::unique_ptr<CStreamReader> CRootedFileSystem::OpenRead(const char16_t* path)
{
    return m_Inner->OpenRead(Rewrite(path).c_str());
}

std::unique_ptr<CStreamWriter> CRootedFileSystem::OpenWrite(const char16_t* path)
{
    return m_Inner->OpenWrite(Rewrite(path).c_str());
}

std::unique_ptr<CStreamWriter> CRootedFileSystem::OpenReadWrite(const char16_t* path)
{
    return m_Inner->OpenReadWrite(Rewrite(path).c_str());
}

bool CRootedFileSystem::SetTime(const char16_t* path, int64_t time)
{
    return m_Inner->SetTime(Rewrite(path).c_str(), time);
}

int64_t CRootedFileSystem::GetTime(const char16_t* path)
{
    return m_Inner->GetTime(Rewrite(path).c_str());
}

const char16_t* CRootedFileSystem::GetRoot(const char16_t* path)
{
    // An empty path is passed on as empty, not as this root, so that the inner file system answers
    // with its general root instead of searching for a folder.
    const bool empty = path == nullptr || path[0] == 0;
    const std::u16string rewritten = empty ? std::u16string() : Rewrite(path);
    const char16_t* innerRoot = m_Inner->GetRoot(rewritten.c_str());
    // Inner root "/game/" and root "Data/" give "/game/Data/". The joined text is kept in a member
    // because the caller gets a bare pointer to it, which the next call makes stale.
    m_LastRoot = Text(innerRoot) + m_Root;
    return m_LastRoot.c_str();
}

uint32_t CRootedFileSystem::Enumerate(EnumerateCallback folderCallback, EnumerateCallback fileCallback, void* context,
                                      const char16_t* pattern)
{
    return m_Inner->Enumerate(folderCallback, fileCallback, context, Rewrite(pattern).c_str());
}

bool CRootedFileSystem::DirectoryDestroy(const char16_t* pattern)
{
    return m_Inner->DirectoryDestroy(Rewrite(pattern).c_str());
}

bool CRootedFileSystem::CreateDirectory(const char16_t* path)
{
    return m_Inner->CreateDirectory(Rewrite(path).c_str());
}

// ---------------------------------------------------------------------------------------------
// COverlayFileSystem

void COverlayFileSystem::AddMember(CFileSystem* member)
{
    // Null is dropped here, so the loops below can use each member unchecked. The order of adding
    // is the order of asking.
    if (member != nullptr)
        m_Members.push_back(member);
}

void COverlayFileSystem::ClearMembers()
{
    // Only the list is emptied; the members belong to someone else.
    m_Members.clear();
}

CFileSystem* COverlayFileSystem::FindHolder(const char16_t* path) const
{
    for (CFileSystem* member : m_Members)
    {
        if (member->Exists(path))
            return member;
    }
    return nullptr;
}

bool COverlayFileSystem::Exists(const char16_t* path)
{
    return FindHolder(path) != nullptr;
}

// Does not look for a holder first: the first member to answer true ends the search, even when a
// later one already has the file.
bool COverlayFileSystem::CreateFile(const char16_t* path)
{
    for (CFileSystem* member : m_Members)
    {
        if (member->CreateFile(path))
            return true;
    }
    return false;
}

bool COverlayFileSystem::FileDestroy(const char16_t* path)
{
    for (CFileSystem* member : m_Members)
    {
        // Stops at the first success, so a copy held by a later member stays and becomes the one
        // that is found.
        if (member->FileDestroy(path))
            return true;
    }
    return false;
}

std::unique_ptr<CStreamReader> COverlayFileSystem::OpenRead(const char16_t* path)
{
    CFileSystem* holder = FindHolder(path);
    return holder != nullptr ? holder->OpenRead(path) : nullptr;
}

std::unique_ptr<CStreamWriter> COverlayFileSystem::OpenWrite(const char16_t* path)
{
    CFileSystem* holder = FindHolder(path);
    // A file that no member has goes to the front member; an overlay without members answers null.
    if (holder == nullptr)
        holder = m_Members.empty() ? nullptr : m_Members.front();
    return holder != nullptr ? holder->OpenWrite(path) : nullptr;
}

std::unique_ptr<CStreamWriter> COverlayFileSystem::OpenReadWrite(const char16_t* path)
{
    CFileSystem* holder = FindHolder(path);
    if (holder == nullptr)
        holder = m_Members.empty() ? nullptr : m_Members.front();
    return holder != nullptr ? holder->OpenReadWrite(path) : nullptr;
}

bool COverlayFileSystem::SetTime(const char16_t* path, int64_t time)
{
    for (CFileSystem* member : m_Members)
    {
        // A holder that fails to set the time does not end the search; the next member that has
        // the file is tried.
        if (member->Exists(path) && member->SetTime(path, time))
            return true;
    }
    return false;
}

int64_t COverlayFileSystem::GetTime(const char16_t* path)
{
    for (CFileSystem* member : m_Members)
    {
        if (!member->Exists(path))
            continue;
        const int64_t time = member->GetTime(path);
        // 0 means unknown, so a later holder may still supply a time.
        if (time != 0)
            return time;
    }
    return 0;
}

const char16_t* COverlayFileSystem::GetRoot(const char16_t* path)
{
    // Null and empty paths name no file, so they skip the search and get the front member's root.
    if (path != nullptr && path[0] != 0)
    {
        if (CFileSystem* holder = FindHolder(path))
            return holder->GetRoot(path);
    }
    return m_Members.empty() ? u"" : m_Members.front()->GetRoot(u"");
}

uint32_t COverlayFileSystem::Enumerate(EnumerateCallback folderCallback, EnumerateCallback fileCallback, void* context,
                                       const char16_t* pattern)
{
    uint32_t calls = 0;
    // Members are not compared with each other: listings of 3 and 2 entries count as 5 calls even
    // when names repeat.
    for (CFileSystem* member : m_Members)
        calls += member->Enumerate(folderCallback, fileCallback, context, pattern);
    return calls;
}

bool COverlayFileSystem::DirectoryDestroy(const char16_t* pattern)
{
    for (CFileSystem* member : m_Members)
    {
        // A member that deleted only part of the matches answers false, and the next member is
        // then asked as well.
        if (member->DirectoryDestroy(pattern))
            return true;
    }
    return false;
}

bool COverlayFileSystem::CreateDirectory(const char16_t* path)
{
    for (CFileSystem* member : m_Members)
    {
        if (member->CreateDirectory(path))
            return true;
    }
    return false;
}

namespace
{
// These own their objects; null means not made yet.
CFileSystem* g_WorkFolder = nullptr;
CFileSystem* g_DocumentsFolder = nullptr;
CFileSystem* g_NativeFileSystem = nullptr;
}

CFileSystem* GetWorkFolder()
{
    // The current folder is read only when the object is made. A later change of it has no effect
    // until FreeEngineFolders has run.
    if (g_WorkFolder == nullptr)
        g_WorkFolder = new CNativeFileSystem(GetCurrentPath().c_str());
    return g_WorkFolder;
}

CFileSystem* GetDocumentsFolder()
{
    if (g_DocumentsFolder == nullptr)
    {
        // A file system rooted at "" would put the user's files into the working folder.
        const std::u16string path = GetDocumentsPath();
        // Nothing is stored in this case, so the next call asks the platform again.
        if (path.empty())
            return nullptr;
        g_DocumentsFolder = new CNativeFileSystem(path.c_str());
    }
    return g_DocumentsFolder;
}

CFileSystem* GetNativeFileSystem()
{
    if (g_NativeFileSystem == nullptr)
        g_NativeFileSystem = new CNativeFileSystem(u"");
    return g_NativeFileSystem;
}

// Pointers handed out earlier dangle after this, so rooted and overlay file systems built on them
// must be out of use by then. Resetting each pointer to null is what lets the next getter make a
// new object.
void FreeEngineFolders()
{
    delete g_WorkFolder;
    g_WorkFolder = nullptr;
    delete g_NativeFileSystem;
    g_NativeFileSystem = nullptr;
    delete g_DocumentsFolder;
    g_DocumentsFolder = nullptr;
}
