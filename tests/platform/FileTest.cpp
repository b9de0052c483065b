/*
 * Tests the file layer from two sides: one side goes through the platform functions with UTF-16
 * paths, the other through the standard library with native bytes, so a mistake in the conversion
 * cannot hide itself. The first tests cover the conversion alone, the PlatformFiles tests work in
 * a temporary folder, and the last group checks the documents, current and private temporary
 * folders. The documents tests change environment variables of the whole process, and CEnvironment
 * puts each one back when its scope ends.
 */
#include "platform/File.h"

#include "tests/engine/files/TempFolder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace
{
// One name in both forms. Some tables hold for both directions, others for one only, as the test
// that uses them decides.
struct NameCase
{
    std::u16string wide;
    std::string utf8;
};

// Forms that both directions agree on.
const NameCase kRoundTrips[] = {
    {u"Index.qor", "Index.qor"},
    {u"caf\u00E9", "caf\xC3\xA9"},
    {u"\u20AC\u4E2D", "\xE2\x82\xAC\xE4\xB8\xAD"},
    {u"\uFFFD", "\xEF\xBF\xBD"},
    {u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},  // a surrogate pair is one four-byte character
    {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {u"bad\xDCFF.txt", "bad\xFF.txt"},           // a byte of a name that was not UTF-8
};

// A byte that is not part of valid UTF-8 is carried as 0xDC00 plus the byte: 0xFF becomes U+DCFF
// and turns back into 0xFF. A null path converts to an empty string in both directions.
TEST(PathConversion, RoundTripsBetweenUtf16AndUtf8)
{
    for (const NameCase& c : kRoundTrips)
    {
        EXPECT_EQ(PathToNative(c.wide.c_str()), c.utf8) << c.utf8;
        EXPECT_EQ(PathFromNative(c.utf8.c_str()), c.wide) << c.utf8;
    }
    EXPECT_EQ(PathToNative(nullptr), "");
    EXPECT_EQ(PathFromNative(nullptr), u"");
}

// Checked towards UTF-8 only, because the replacement character does not tell which surrogate it
// stood for. Byte escapes cover U+DC80 to U+DCFF, so U+DC10 is an ordinary lone surrogate and
// becomes EF BF BD.
TEST(PathConversion, LoneSurrogatesBecomeReplacementCharacters)
{
    // The literals are split before "b" because a hex escape takes in every hex digit that
    // follows, and "b" is one.
    const NameCase cases[] = {
        {u"a\xD800" "b", "a\xEF\xBF\xBD" "b"},   // high surrogate without its low half
        {u"\xD83D", "\xEF\xBF\xBD"},             // high surrogate at the end
        {u"\xDC10x", "\xEF\xBF\xBDx"},           // low surrogate outside the byte escapes
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(PathToNative(c.wide.c_str()), c.utf8) << c.utf8;
}

// Each byte of a bad sequence is escaped by itself, so the name can be turned back exactly. For
// example E2 82 followed by "x" becomes U+DCE2, U+DC82 and a plain "x". An overlong "/" must not
// decode to a real slash, which would change the path's folders.
TEST(PathConversion, InvalidUtf8BytesEscapeOneByOne)
{
    const NameCase cases[] = {
        {u"\xDCC0\xDCAF", "\xC0\xAF"},                       // overlong "/"
        {u"\xDCED\xDCA0\xDC80", "\xED\xA0\x80"},             // an encoded surrogate
        {u"\xDCE2\xDC82x", "\xE2\x82x"},                     // cut short
        {u"\xDCF4\xDC90\xDC80\xDC80", "\xF4\x90\x80\x80"},   // above U+10FFFF
        {u"\xDC80", "\x80"},                                 // a lone continuation byte
    };
    for (const NameCase& c : cases)
    {
        EXPECT_EQ(PathFromNative(c.utf8.c_str()), c.wide) << c.utf8;
        EXPECT_EQ(PathToNative(c.wide.c_str()), c.utf8) << c.utf8;
    }
}

class PlatformFiles : public TempFolderTest
{
};

TEST_F(PlatformFiles, NamesOutsideAsciiReachTheOsAsUtf8)
{
    const std::u16string path = Wide() + u"/\U0001F600\u00E9.txt";
    PlatformFile* file = OpenFile(path.c_str(), EFileOpenMode::Write);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(WriteFile(file, "x", 1), 1u);
    CloseFile(file);
    EXPECT_EQ(ReadBytes("\xF0\x9F\x98\x80\xC3\xA9.txt"), "x");
}

TEST_F(PlatformFiles, NameThatIsNotUtf8CanBeFoundAndDeleted)
{
    // The file is made with fopen on raw bytes, since the point is a name that the platform
    // functions did not produce. The name found by the search must then work as input to
    // RemoveFile.
    std::FILE* raw = std::fopen(Native("bad\xFF.txt").c_str(), "wb");
    ASSERT_NE(raw, nullptr);
    std::fclose(raw);
    CFolderSearch search;
    FolderEntry entry;
    ASSERT_TRUE(search.First((Wide() + u"/bad*").c_str(), entry));
    EXPECT_EQ(entry.name, u"bad\xDCFF.txt");
    EXPECT_TRUE(RemoveFile((Wide() + u"/" + entry.name).c_str()));
    EXPECT_FALSE(Has("bad\xFF.txt"));
}

// The operating system lets a folder be opened for reading, so a null result in Read mode needs a
// check of its own and does not follow from a failed open.
TEST_F(PlatformFiles, FoldersAreNeverOpenedAsFiles)
{
    std::filesystem::create_directory(Native("folder"));
    const std::u16string folder = Wide("folder");
    EXPECT_EQ(OpenFile(folder.c_str(), EFileOpenMode::Read), nullptr);
    EXPECT_EQ(OpenFile(folder.c_str(), EFileOpenMode::Write), nullptr);
    EXPECT_EQ(OpenFile(folder.c_str(), EFileOpenMode::ReadWrite), nullptr);
    EXPECT_EQ(OpenFile(Wide("missing").c_str(), EFileOpenMode::Read), nullptr);
    EXPECT_EQ(OpenFile(u"", EFileOpenMode::Write), nullptr);
    EXPECT_FALSE(RemoveFile(folder.c_str()));
    EXPECT_TRUE(IsFolder(folder.c_str()));
}

// An existing name is refused whether it is a file or a folder, and a missing parent folder is not
// created on the way.
TEST_F(PlatformFiles, CreateNewFileRefusesAnExistingName)
{
    const std::u16string path = Wide("new.txt");
    EXPECT_TRUE(CreateNewFile(path.c_str()));
    EXPECT_FALSE(CreateNewFile(path.c_str()));
    std::filesystem::create_directory(Native("folder"));
    EXPECT_FALSE(CreateNewFile(Wide("folder").c_str()));
    EXPECT_FALSE(CreateNewFile(Wide("missing/new.txt").c_str()));
}

// A folder with contents stays untouched, and creating a folder that already exists counts as a
// failure.
TEST_F(PlatformFiles, RemoveFolderTakesOnlyEmptyFolders)
{
    WriteBytes("full/file", "x");
    EXPECT_FALSE(RemoveFolder(Wide("full").c_str()));
    EXPECT_TRUE(CreateFolder(Wide("empty").c_str()));
    EXPECT_FALSE(CreateFolder(Wide("empty").c_str()));
    EXPECT_TRUE(RemoveFolder(Wide("empty").c_str()));
    EXPECT_FALSE(Has("empty"));
}

struct SearchCase
{
    const char* pattern;
    std::set<std::string> names;
};

TEST_F(PlatformFiles, FolderSearchMatchesWildcardsLikeTheWindowsSearch)
{
    WriteBytes("a.txt", "");
    WriteBytes("b.txt", "");
    WriteBytes("c.qor", "");
    WriteBytes(".hidden", "");
    WriteBytes("[x].txt", "");
    std::filesystem::create_directory(Native("sub"));
    // "*.*" also finds "sub", which has no dot, as the Windows search does. Brackets are plain
    // characters: "[x]*" finds "[x].txt", where a shell pattern would look for names that begin
    // with x. A pattern without wildcards finds just that name, and a pattern that ends in the
    // slash finds nothing.
    const SearchCase cases[] = {
        {"/*", {".", "..", "a.txt", "b.txt", "c.qor", ".hidden", "[x].txt", "sub"}},
        {"/*.*", {".", "..", "a.txt", "b.txt", "c.qor", ".hidden", "[x].txt", "sub"}},
        {"/*.txt", {"a.txt", "b.txt", "[x].txt"}},
        {"/?.qor", {"c.qor"}},
        {"/[x]*", {"[x].txt"}},
        {"/sub", {"sub"}},
        {"/a.txt", {"a.txt"}},
        {"/none*", {}},
        {"/none", {}},
        {"/missing/*", {}},
        {"/", {}},
    };
    for (const SearchCase& c : cases)
    {
        // A set makes the comparison independent of the order in which the folder is read.
        std::set<std::string> found;
        CFolderSearch search;
        FolderEntry entry;
        // Widens the pattern character by character, which is correct only because the patterns
        // are ASCII; the names are narrowed the same way below.
        const std::u16string pattern = Wide() + std::u16string(c.pattern, c.pattern + std::strlen(c.pattern));
        // When First finds nothing the loop body is skipped and the set stays empty, which is what
        // the cases without names expect.
        for (bool more = search.First(pattern.c_str(), entry); more; more = search.Next(entry))
        {
            const std::string name(entry.name.begin(), entry.name.end());
            found.insert(name);
            EXPECT_EQ(entry.isFolder, name == "." || name == ".." || name == "sub") << name;
        }
        EXPECT_EQ(found, c.names) << c.pattern;
    }
}

// A link to a folder has both flags set, so code that walks down folders must look at isLink
// before it follows an entry. The result has to be the same through a wildcard and through the
// exact name.
TEST_F(PlatformFiles, FolderSearchReportsLinksAsLinks)
{
    std::filesystem::create_directory(Native("target"));
    std::filesystem::create_directory_symlink(Native("target"), Native("link"));
    CFolderSearch search;
    FolderEntry entry;
    ASSERT_TRUE(search.First((Wide() + u"/l*").c_str(), entry));
    EXPECT_EQ(entry.name, u"link");
    EXPECT_TRUE(entry.isLink);
    EXPECT_TRUE(entry.isFolder);
    // The same search object is used again; First starts a new search even though the earlier one
    // was not run to its end.
    ASSERT_TRUE(search.First(Wide("link").c_str(), entry));
    EXPECT_TRUE(entry.isLink);
    EXPECT_TRUE(entry.isFolder);
}

TEST_F(PlatformFiles, FileTimesAreWholeSeconds)
{
    WriteBytes("t", "x");
    const std::u16string path = Wide("t");
    ASSERT_TRUE(SetFileTimes(path.c_str(), 1234567890));
    int64_t seconds = 0;
    ASSERT_TRUE(GetFileModificationTime(path.c_str(), seconds));
    EXPECT_EQ(seconds, 1234567890);
    // A missing file is a failure for both calls, and neither may create it.
    EXPECT_FALSE(GetFileModificationTime(Wide("missing").c_str(), seconds));
    EXPECT_FALSE(SetFileTimes(Wide("missing").c_str(), 0));
}

/// Sets or clears an environment variable for one scope.
class CEnvironment
{
public:
    // A null value removes the variable, while an empty string sets it to empty; the documents
    // test needs both. The name is kept as a pointer, so it must outlive the object, as a literal
    // does.
    CEnvironment(const char* name, const char* value) : m_Name(name)
    {
        // The old value is copied, because setenv and unsetenv may invalidate the text getenv
        // points to.
        if (const char* old = std::getenv(name))
            m_Old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that was not set before is removed, not left empty. Objects in one scope are
    // destroyed in reverse order, so nested changes unwind correctly.
    ~CEnvironment()
    {
        if (m_Old)
            setenv(m_Name, m_Old->c_str(), 1);
        else
            unsetenv(m_Name);
    }

private:
    const char* m_Name;
    std::optional<std::string> m_Old;
};

TEST(PlatformFolders, DocumentsFolderComesFromXdgElseUserDirsElseHome)
{
    // Read before HOME is replaced below, so the scratch folder stays in the real test home
    // throughout.
    const std::string scratch = std::string(std::getenv("HOME")) + "/DocumentsFolder";
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch + "/home/.config");
    std::filesystem::create_directories(scratch + "/elsewhere");
    // No user-dirs.dirs below these homes; the one case that wants one writes it.
    CEnvironment config("XDG_CONFIG_HOME", nullptr);
    {
        CEnvironment home("HOME", "/home/player");
        CEnvironment xdg("XDG_DOCUMENTS_DIR", nullptr);
        EXPECT_EQ(GetPlatformDocumentsFolder(), u"/home/player/Documents");
        EXPECT_EQ(GetPlatformDocumentsFolderProblem(), u"");
    }
    {
        CEnvironment home("HOME", "/home/player/");
        // The XDG value wins over HOME, and its trailing slash is dropped.
        CEnvironment xdg("XDG_DOCUMENTS_DIR", "/data/D\xC3\xB6kumente/");
        EXPECT_EQ(GetPlatformDocumentsFolder(), u"/data/D\u00F6kumente");
    }
    {
        // The XDG value must be absolute; anything else is not a folder we can use.
        CEnvironment home("HOME", "/home/player/");
        CEnvironment xdg("XDG_DOCUMENTS_DIR", "Documents");
        EXPECT_EQ(GetPlatformDocumentsFolder(), u"/home/player/Documents");
    }
    {
        // The desktop's file, found through HOME or through XDG_CONFIG_HOME.
        const std::string home = scratch + "/home";
        std::FILE* file = std::fopen((home + "/.config/user-dirs.dirs").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", file);
        std::fclose(file);
        CEnvironment homeVariable("HOME", home.c_str());
        CEnvironment xdg("XDG_DOCUMENTS_DIR", nullptr);
        EXPECT_EQ(GetPlatformDocumentsFolder(), PathFromNative((home + "/Docs").c_str()));
        // Made only after the first check. It points the configuration folder to one without
        // user-dirs.dirs, so the answer changes from home's Docs to the plain Documents.
        CEnvironment elsewhere("XDG_CONFIG_HOME", (scratch + "/elsewhere").c_str());
        EXPECT_EQ(GetPlatformDocumentsFolder(), PathFromNative((home + "/Documents").c_str()));
    }
    // An empty HOME has to count the same as a missing one. The cast gives both list elements one
    // type, which the loop needs to deduce its list.
    for (const char* unset : {static_cast<const char*>(nullptr), ""})
    {
        // Without HOME the password database says where home is.
        CEnvironment home("HOME", unset);
        CEnvironment xdg("XDG_DOCUMENTS_DIR", nullptr);
        CEnvironment noConfig("XDG_CONFIG_HOME", (scratch + "/elsewhere").c_str());
        const struct passwd* entry = getpwuid(getuid());
        // An account may have no entry in the password database; then the folder is empty and the
        // problem text must say why.
        if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == 0)
        {
            EXPECT_EQ(GetPlatformDocumentsFolder(), u"");
            EXPECT_NE(GetPlatformDocumentsFolderProblem().find(u"the password database has no home folder for user id"),
                      std::u16string::npos);
            continue;
        }
        // A home of "/" gives "/Documents", not "//Documents". The string is built before the next
        // call because getpwuid's result may be overwritten by a later lookup.
        const std::string expected = std::string(entry->pw_dir) + (std::strcmp(entry->pw_dir, "/") == 0 ? "" : "/") + "Documents";
        EXPECT_EQ(GetPlatformDocumentsFolder(), PathFromNative(expected.c_str()));
    }
    std::filesystem::remove_all(scratch);
}

TEST(PlatformFolders, UserDirsLinesAreReadAsTheDesktopWritesThem)
{
    struct Case
    {
        const char* label;
        const char* text;
        const char* home;
        const char* expected;
    };
    // An empty expected value means the line was not accepted. "$HOMEWORK" must not be read as
    // "$HOME" plus "WORK", and XDG_DOCUMENTS_DIRS must not pass for the shorter name. In the CRLF
    // case the first line has no closing quote and is skipped without spoiling the second.
    const Case cases[] = {
        {"relative to home", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/ann", "/home/ann/Docs"},
        {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"", "/home/ann", "/srv/docs"},
        {"home itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/ann/", "/home/ann"},
        {"spaces and escapes", "  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"Docs\\\"\"\n", "/home/ann", "/home/ann/My \"Docs\""},
        {"the last line wins", "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "/home/ann", "/home/ann/B"},
        {"a comment", "# XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n", "/home/ann", ""},
        {"another folder", "XDG_DOWNLOAD_DIR=\"$HOME/Down\"\nXDG_DOCUMENTS_DIRS=\"/x\"\n", "/home/ann", ""},
        {"relative without $HOME", "XDG_DOCUMENTS_DIR=\"Docs\"\n", "/home/ann", ""},
        {"a longer variable", "XDG_DOCUMENTS_DIR=\"$HOMEWORK/Docs\"\n", "/home/ann", ""},
        {"no closing quote", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\n", "/home/ann", ""},
        {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/Docs\n", "/home/ann", ""},
        {"CRLF and a bad line before", "XDG_DOCUMENTS_DIR=\"x\r\nXDG_DOCUMENTS_DIR=\"/d\"\r\n", "/home/ann", "/d"},
        {"empty", "", "/home/ann", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadXdgDocumentsFolder(c.text, c.home), c.expected) << c.label;
}

TEST(PlatformFolders, CurrentFolderIsTheProcessFolder)
{
    EXPECT_EQ(GetPlatformCurrentFolder(), std::filesystem::current_path().u16string());
}
}

// Two calls with the same prefix must give different folders, and access is limited to the owner,
// mode 0700.
TEST(PlatformFolders, PrivateTempFoldersAreNewEachTimeAndOnlyTheUsers)
{
    const std::u16string first = CreatePrivateTempFolder("QZZipMod");
    const std::u16string second = CreatePrivateTempFolder("QZZipMod");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    for (const std::u16string& folder : {first, second})
    {
        const std::filesystem::path path(PathToNative(folder.c_str()));
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(path.filename().string().rfind("QZZipMod", 0), 0u);
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_all);
        // Each folder is still empty, so a plain remove is enough to clean up.
        std::filesystem::remove(path);
    }
}
