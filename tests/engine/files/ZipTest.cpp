/*
 * Tests packing a folder into a zip archive and extracting it again, mostly through CZipWriter and
 * CZipReader on real files in a temporary folder. Ordinary cases pack a small tree and compare
 * names, contents and times after reading it back. Hostile and damaged cases build an archive
 * through the platform layer, read its bytes, find the fields to change with a small directory
 * parser of their own, patch them and write the file back before a reader opens it. A writer has
 * to finish before its archive can be read, and an entry has to be stat'ed before its name, kind,
 * time or safety is asked for.
 */
#include "engine/files/Zip.h"

#include "platform/File.h"
#include "platform/Zip.h"
#include "tests/engine/files/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Reads a little-endian number, as zip headers store them, starting from the highest byte. The
// bytes 34 12 at width 2 give 0x12 first and then 0x1234. An offset past the end throws from at()
// instead of reading beyond the string.
uint32_t Get(const std::string& bytes, size_t at, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// The counterpart of Get: overwrites width bytes in place, lowest first, so the archive keeps its
// length and no stored offset moves. 60000 is 0xEA60 and goes in as 60 EA at width 2; higher bits
// that do not fit are dropped.
void Put(std::string& bytes, size_t at, int width, uint32_t value)
{
    for (int i = 0; i < width; ++i)
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

/// One central directory record as the archive's bytes hold it.
struct RawEntry
{
    // Kept next to the local offset because names, sizes and flags are stored in both headers, and
    // a patch has to change both copies.
    size_t record = 0;  ///< offset of the directory record
    size_t local = 0;   ///< offset of the local header
    uint32_t flags = 0;
    uint32_t method = 0;
    uint32_t compressedSize = 0;
    std::string name;
};

/// Walks the central directory from the end record, independently of the code under test.
std::vector<RawEntry> ParseDirectory(const std::string& bytes)
{
    std::vector<RawEntry> entries;
    // The end record closes the archive, so the search runs from the back and passes over the same
    // four bytes if they occur earlier in some entry's data.
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos)
        return entries;
    // Within the end record, offset 16 holds where the directory starts and offset 10 the total
    // entry count.
    size_t at = Get(bytes, end + 16, 4);
    const uint32_t count = Get(bytes, end + 10, 2);
    for (uint32_t i = 0; i < count; ++i)
    {
        // An EXPECT only records the failure and the walk goes on, so a wrong step shows up here
        // at the first record that is out of place.
        EXPECT_EQ(bytes.substr(at, 4), std::string("PK\x01\x02", 4));
        RawEntry entry;
        entry.record = at;
        entry.flags = Get(bytes, at + 8, 2);
        entry.method = Get(bytes, at + 10, 2);
        entry.compressedSize = Get(bytes, at + 20, 4);
        entry.local = Get(bytes, at + 42, 4);
        const uint32_t nameLength = Get(bytes, at + 28, 2);
        entry.name = bytes.substr(at + 46, nameLength);
        entries.push_back(entry);
        // A record is 46 fixed bytes followed by name, extra field and comment, each with its own
        // length. With the name "a.txt" and nothing else, the next record starts 51 bytes on.
        at += 46 + nameLength + Get(bytes, at + 30, 2) + Get(bytes, at + 32, 2);
    }
    return entries;
}

// Cuts each UTF-16 unit down to one char, which is right for ASCII names only. The test for
// non-ASCII names compares the UTF-16 text directly for that reason.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

constexpr int64_t kTime = 1700000000;  // even, since the format keeps two-second steps
}

class ZipTest : public TempFolderTest
{
protected:
    /// A mod folder as the workshop packs it, with the two top-level files that stay out.
    void MakeModFolder()
    {
        WriteBytes("Mod/Index.qor", "top index");
        WriteBytes("Mod/Thumbnail.jpg", "top picture");
        // The same two file names again, but deeper in the tree, to show that only the top-level
        // ones are left out.
        WriteBytes("Mod/Data/Index.qor", "inner index");
        WriteBytes("Mod/Data/Noise.bin", NoiseBytes(200000));
        WriteBytes("Mod/Data/Deep/Thumbnail.jpg", "inner picture");
        // One repeated letter, so the compressed size can prove that deflate really ran.
        WriteBytes("Mod/Notes.txt", std::string(50000, 'a'));
        WriteBytes("Mod/Empty.txt", "");
        // Hollow and Bare hold no files, so they survive a round trip only if folders get entries
        // of their own.
        std::filesystem::create_directories(Native("Mod/Data/Hollow"));
        std::filesystem::create_directories(Native("Mod/Bare"));
    }

    // Stops at the first step that fails. Finish belongs to the chain, because an archive whose
    // writer was dropped without it does not open.
    bool Pack(const std::string& folder, const std::string& archive)
    {
        CZipWriter writer(Wide(archive).c_str());
        return writer.IsOpen() && writer.AddFolder(Wide(folder).c_str()) && writer.Finish();
    }

    /// The entries' names in archive order.
    std::vector<std::string> List(const std::string& archive)
    {
        CZipReader reader(Wide(archive).c_str());
        std::vector<std::string> names;
        // An archive that did not open yields an empty list instead of a failure here; the
        // caller's comparison of names then reports it.
        for (uint32_t i = 0; reader.IsOpen() && i < reader.EntryCount(); ++i)
        {
            // EntryName and IsDirectory take no index and answer for the entry stat'ed last, so
            // this call has to come first in each round.
            EXPECT_TRUE(reader.StatEntry(i));
            names.push_back(Narrow(reader.EntryName()));
            EXPECT_EQ(reader.IsDirectory(), names.back().back() == '/') << names.back();
        }
        return names;
    }

    /// Writes an archive of named entries through the platform layer, as any other tool could.
    void WriteArchive(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries,
                      int level = 1)
    {
        // Goes around CZipWriter so that tests can choose names it would not produce from a
        // folder, such as "../escape.txt". Level 0 stores the content unchanged, which keeps its
        // bytes and sizes easy to patch.
        PlatformZipWriter* writer = OpenZipWriter(Wide(archive).c_str());
        ASSERT_NE(writer, nullptr);
        for (const auto& [name, content] : entries)
            ASSERT_TRUE(AddZipMemoryEntry(writer, name, content.data(), content.size(), level, kTime)) << name;
        ASSERT_TRUE(FinishZipWriter(writer));
    }

    /// Every file and folder below a folder, relative, folders ending in "/".
    std::set<std::string> Tree(const std::string& folder)
    {
        std::set<std::string> found;
        for (const auto& item : std::filesystem::recursive_directory_iterator(Native(folder)))
        {
            // generic_string gives "/" on every platform, so these names compare directly with
            // entry names. The set makes the order of the directory walk irrelevant.
            std::string name = std::filesystem::relative(item.path(), Native(folder)).generic_string();
            found.insert(item.is_directory() ? name + "/" : name);
        }
        return found;
    }
};

TEST_F(ZipTest, PackedFolderHoldsRelativeNamesWithoutTopLevelIndexAndThumbnail)
{
    MakeModFolder();
    ASSERT_TRUE(Pack("Mod", "Mod.zip"));

    const std::vector<std::string> names = List("Mod.zip");
    const std::set<std::string> expected = {"Data/",      "Data/Index.qor", "Data/Noise.bin", "Data/Deep/",
                                            "Data/Deep/Thumbnail.jpg", "Data/Hollow/", "Notes.txt",
                                            "Empty.txt",  "Bare/"};
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // The set above hides duplicates; comparing the counts catches an entry that was written
    // twice.
    EXPECT_EQ(names.size(), expected.size());
    // Every folder comes before its content, so an extractor can create folders as it goes.
    for (size_t i = 0; i < names.size(); ++i)
    {
        // Starting at size - 2 skips the slash that ends a folder's own name. "Data/Deep/" has 10
        // characters, so the search starts at 8, finds the slash at 4 and gives the parent
        // "Data/". "Data/" itself finds none and counts as top level.
        const size_t slash = names[i].find_last_of('/', names[i].size() - 2);
        if (slash != std::string::npos)
        {
            const auto parent = std::find(names.begin(), names.end(), names[i].substr(0, slash + 1));
            ASSERT_NE(parent, names.end()) << names[i];
            EXPECT_LT(parent - names.begin(), static_cast<long>(i)) << names[i];
        }
    }
}

TEST_F(ZipTest, FilesAreDeflatedAtTheFastestLevel)
{
    MakeModFolder();
    ASSERT_TRUE(Pack("Mod", "Mod.zip"));
    std::map<std::string, RawEntry> entries;
    for (const RawEntry& entry : ParseDirectory(ReadBytes("Mod.zip")))
        entries[entry.name] = entry;
    // Five files and four folders, the same nine entries the name test expects. Checking this
    // first keeps operator[] below from quietly adding blank entries for missing names.
    ASSERT_EQ(entries.size(), 9u);
    for (const char* name : {"Data/Index.qor", "Data/Noise.bin", "Notes.txt"})
    {
        // Method 8 is deflate in the zip format; 0 would mean stored.
        EXPECT_EQ(entries[name].method, 8u) << name;
        // Bits 1 and 2 both set mark the fastest deflate setting.
        EXPECT_EQ(entries[name].flags & 6u, 6u) << name;
    }
    EXPECT_LT(entries["Notes.txt"].compressedSize, 1000u);
    EXPECT_EQ(entries["Data/"].compressedSize, 0u);
}

TEST_F(ZipTest, ExtractingEveryEntryRebuildsTheTree)
{
    MakeModFolder();
    ASSERT_TRUE(Pack("Mod", "Mod.zip"));
    std::filesystem::create_directories(Native("Out"));

    CZipReader reader(Wide("Mod.zip").c_str());
    ASSERT_TRUE(reader.IsOpen());
    for (uint32_t i = 0; i < reader.EntryCount(); ++i)
        EXPECT_TRUE(reader.ExtractToFolder(i, Wide("Out").c_str())) << i;

    // The source tree minus the two top-level files is what should come out. The erased names are
    // relative to Mod, so "Data/Index.qor" stays expected.
    std::set<std::string> expected = Tree("Mod");
    expected.erase("Index.qor");
    expected.erase("Thumbnail.jpg");
    EXPECT_EQ(Tree("Out"), expected);
    for (const std::string& name : expected)
    {
        if (name.back() != '/')
        {
            EXPECT_EQ(ReadBytes("Out/" + name), ReadBytes("Mod/" + name)) << name;
        }
    }
}

TEST_F(ZipTest, EmptyAndMissingFoldersAddNothing)
{
    std::filesystem::create_directories(Native("Empty"));
    WriteBytes("Plain.txt", "not a folder");
    {
        // The block ends the writer's life before the reader opens the same file.
        CZipWriter writer(Wide("Empty.zip").c_str());
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_TRUE(writer.AddFolder(Wide("Empty").c_str()));
        // A missing folder and a plain file count as success with nothing to add, unlike an
        // unreadable file inside a folder, which makes AddFolder fail.
        EXPECT_TRUE(writer.AddFolder(Wide("Missing").c_str()));
        EXPECT_TRUE(writer.AddFolder(Wide("Plain.txt").c_str()));
        EXPECT_TRUE(writer.Finish());
        EXPECT_FALSE(writer.IsOpen());
    }
    CZipReader reader(Wide("Empty.zip").c_str());
    // An archive without entries is still valid: it opens, counts zero, and only asking for entry
    // 0 fails.
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.EntryCount(), 0u);
    EXPECT_FALSE(reader.StatEntry(0));
}

TEST_F(ZipTest, TrailingSeparatorOnTheFolderChangesNoName)
{
    WriteBytes("Mod/Data/File.txt", "x");
    // Index.qor has to be recognised as top-level with the extra separator too, or it would show
    // up in the list.
    WriteBytes("Mod/Index.qor", "left out");
    CZipWriter writer(Wide("Mod.zip").c_str());
    ASSERT_TRUE(writer.AddFolder((Wide("Mod") + u"/").c_str()));
    ASSERT_TRUE(writer.Finish());
    const std::vector<std::string> names = List("Mod.zip");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"Data/", "Data/File.txt"}));
}

TEST_F(ZipTest, EntryTimeComesBackOnTheExtractedFile)
{
    WriteBytes("Mod/File.txt", "dated");
    // Has to happen after the write, which sets the current time, and before packing, which
    // records the time.
    ASSERT_TRUE(SetFileTimes(Wide("Mod/File.txt").c_str(), kTime));
    ASSERT_TRUE(Pack("Mod", "Mod.zip"));

    CZipReader reader(Wide("Mod.zip").c_str());
    ASSERT_EQ(reader.EntryCount(), 1u);
    ASSERT_TRUE(reader.StatEntry(0));
    // The entry time is in microseconds while kTime is in seconds, so 1700000000 becomes
    // 1700000000000000.
    EXPECT_EQ(reader.EntryTime(), kTime * 1000000);
    ASSERT_TRUE(reader.ExtractToFile(0, Wide("Copy.txt").c_str()));
    int64_t seconds = 0;
    ASSERT_TRUE(GetFileModificationTime(Wide("Copy.txt").c_str(), seconds));
    EXPECT_EQ(seconds, kTime);
    EXPECT_EQ(ReadBytes("Copy.txt"), "dated");
}

TEST_F(ZipTest, FolderEntryIsNotExtractedToAFile)
{
    std::filesystem::create_directories(Native("Mod/Sub"));
    ASSERT_TRUE(Pack("Mod", "Mod.zip"));
    CZipReader reader(Wide("Mod.zip").c_str());
    ASSERT_EQ(reader.EntryCount(), 1u);
    // The only entry is "Sub/", a folder. The call must fail and must not leave an empty file
    // under the requested name either.
    EXPECT_FALSE(reader.ExtractToFile(0, Wide("Sub").c_str()));
    EXPECT_FALSE(Has("Sub"));
}

TEST_F(ZipTest, UnfinishedArchiveIsNotReadable)
{
    WriteBytes("Mod/File.txt", "x");
    {
        // The writer leaves scope without Finish, and whatever it leaves on disk must not pass for
        // an archive.
        CZipWriter writer(Wide("Mod.zip").c_str());
        ASSERT_TRUE(writer.AddFolder(Wide("Mod").c_str()));
    }
    CZipReader reader(Wide("Mod.zip").c_str());
    EXPECT_FALSE(reader.IsOpen());
}

TEST_F(ZipTest, IsOpenWithoutKeepClosesForTheOwner)
{
    WriteArchive("A.zip", {{"a.txt", "a"}});
    CZipReader reader(Wide("A.zip").c_str());
    EXPECT_TRUE(reader.IsOpen());
    // Passing false closes the archive and reports it as closed, so the plain call after it also
    // answers false.
    EXPECT_FALSE(reader.IsOpen(false));
    EXPECT_FALSE(reader.IsOpen());
}

TEST_F(ZipTest, UnsafeNamesAreRefusedAndWriteNothingOutside)
{
    // Not all of these would leave the target: "a/./b.txt" and "a//b.txt" stay inside it but are
    // refused as well. They are written first, so an index below unsafe.size() is always one of
    // them.
    const std::vector<std::string> unsafe = {
        "../escape.txt", "/absolute.txt", "a/../../escape.txt", "a\\..\\..\\escape.txt", "C:/drive.txt",
        "a/./b.txt", "a//b.txt", "../", "...", ".. /escape.txt", "stream.txt:hidden", "nulX.txt", "a\\b.txt",
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& name : unsafe)
        entries.emplace_back(name, "bad");
    entries.emplace_back("Good/", "");
    entries.emplace_back("Good/File.txt", "good");
    WriteArchive("Bad.zip", entries);
    // A NUL cannot go through the writer, so it is patched into the bytes afterwards.
    std::string bytes = ReadBytes("Bad.zip");
    for (const RawEntry& entry : ParseDirectory(bytes))
    {
        if (entry.name == "nulX.txt")
        {
            // The name follows 46 bytes of directory record and 30 bytes of local header. Index 3
            // of "nulX.txt" is the X, so the name becomes "nul", a NUL and ".txt" at unchanged
            // length, in both copies.
            bytes[entry.record + 46 + 3] = '\0';
            bytes[entry.local + 30 + 3] = '\0';
        }
    }
    WriteBytes("Bad.zip", bytes);

    // The target lies one level down so that a name climbing out with "../" would land in Target,
    // where the tree comparison below would show it.
    std::filesystem::create_directories(Native("Target/Inner"));
    CZipReader reader(Wide("Bad.zip").c_str());
    ASSERT_TRUE(reader.IsOpen());
    ASSERT_EQ(reader.EntryCount(), unsafe.size() + 2);
    for (uint32_t i = 0; i < unsafe.size(); ++i)
    {
        ASSERT_TRUE(reader.StatEntry(i));
        EXPECT_FALSE(reader.IsEntryNameSafe()) << i;
        EXPECT_FALSE(reader.ExtractToFolder(i, Wide("Target/Inner").c_str())) << i;
    }
    // The two good entries follow the 13 refused ones, at indexes 13 and 14. They prove that
    // refusing a name does not spoil the reader for the rest.
    EXPECT_TRUE(reader.ExtractToFolder(static_cast<uint32_t>(unsafe.size()), Wide("Target/Inner").c_str()));
    EXPECT_TRUE(reader.ExtractToFolder(static_cast<uint32_t>(unsafe.size() + 1), Wide("Target/Inner").c_str()));

    EXPECT_EQ(Tree("Target"), (std::set<std::string>{"Inner/", "Inner/Good/", "Inner/Good/File.txt"}));
    // Lists the whole temporary folder, so a stray file beside Target would fail the test too.
    EXPECT_EQ(Tree(""), (std::set<std::string>{"Bad.zip", "Target/", "Target/Inner/", "Target/Inner/Good/",
                                                "Target/Inner/Good/File.txt"}));
}

TEST_F(ZipTest, LinksInTheTargetAreNeverFollowed)
{
    std::filesystem::create_directories(Native("Outside"));
    std::filesystem::create_directories(Native("Target"));
    // A relative link resolves from the folder that holds it, so both links lead from Target to
    // its sibling Outside.
    std::filesystem::create_directory_symlink("../Outside", Native("Target/Folder"));
    // Outside/File.txt does not exist, so writing through this dangling link would create it there
    // and the final emptiness check would notice.
    std::filesystem::create_symlink("../Outside/File.txt", Native("Target/File.txt"));
    // Three ways to meet a link: as a folder on the path, as the file to be written, and as the
    // folder an entry asks for.
    WriteArchive("Links.zip", {{"Folder/Escape.txt", "bad"}, {"File.txt", "bad"}, {"Folder/", ""}});

    CZipReader reader(Wide("Links.zip").c_str());
    ASSERT_EQ(reader.EntryCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(reader.ExtractToFolder(i, Wide("Target").c_str())) << i;
    EXPECT_TRUE(std::filesystem::is_empty(Native("Outside")));
}

TEST_F(ZipTest, FileInTheWayOfAFolderIsRefused)
{
    // "Name" is extracted first as a file, then the second entry needs a folder of that name. It
    // has to fail without replacing the file.
    WriteArchive("Clash.zip", {{"Name", "file"}, {"Name/Inner.txt", "x"}});
    std::filesystem::create_directories(Native("Target"));
    CZipReader reader(Wide("Clash.zip").c_str());
    EXPECT_TRUE(reader.ExtractToFolder(0, Wide("Target").c_str()));
    EXPECT_FALSE(reader.ExtractToFolder(1, Wide("Target").c_str()));
    EXPECT_EQ(ReadBytes("Target/Name"), "file");
}

// One false claim patched into an otherwise valid entry. declaredSize replaces the uncompressed
// size, flags are added to those already set, and what labels the failure message.
struct LieCase
{
    const char* what;
    uint32_t declaredSize;
    uint32_t flags;
};

// The content is 26 bytes, stored so that the sizes can be patched freely.
const LieCase kLieCases[] = {
    {"huge declared size", 0xFFFFFFF0u, 0},
    {"larger than the data", 100, 0},
    {"smaller than the data", 5, 0},
    {"encrypted", 26, 1},
};

TEST_F(ZipTest, EntriesThatLieAboutThemselvesAreNotExtracted)
{
    for (const LieCase& lie : kLieCases)
    {
        // Written anew for each case, so that no patch carries over. Level 0 keeps the 26 bytes
        // stored.
        WriteArchive("Lie.zip", {{"a.txt", "abcdefghijklmnopqrstuvwxyz"}}, 0);
        std::string bytes = ReadBytes("Lie.zip");
        const std::vector<RawEntry> entries = ParseDirectory(bytes);
        ASSERT_EQ(entries.size(), 1u);
        // The uncompressed size sits at offset 24 of the directory record and 22 of the local
        // header. Both get the same value, so the headers agree with each other and only
        // contradict the data. The encrypted case writes the true 26, leaving the flag as its only
        // lie.
        Put(bytes, entries[0].record + 24, 4, lie.declaredSize);
        Put(bytes, entries[0].local + 22, 4, lie.declaredSize);
        // Bit 0 marks an encrypted entry. It is or'ed in so that the flags the writer set remain.
        Put(bytes, entries[0].record + 8, 2, Get(bytes, entries[0].record + 8, 2) | lie.flags);
        Put(bytes, entries[0].local + 6, 2, Get(bytes, entries[0].local + 6, 2) | lie.flags);
        WriteBytes("Lie.zip", bytes);

        CZipReader reader(Wide("Lie.zip").c_str());
        // The directory is still well formed, so the archive opens; the lie has to be caught while
        // extracting.
        ASSERT_TRUE(reader.IsOpen()) << lie.what;
        EXPECT_FALSE(reader.ExtractToFile(0, Wide("Out.txt").c_str())) << lie.what;
        EXPECT_FALSE(Has("Out.txt")) << lie.what;
    }
}

TEST_F(ZipTest, DamagedDataFailsAndLeavesNoFile)
{
    WriteArchive("Data.zip", {{"text.txt", std::string(100000, 'q') + NoiseBytes(1000)}, {"ok.txt", "fine"}});
    std::string bytes = ReadBytes("Data.zip");
    const std::vector<RawEntry> entries = ParseDirectory(bytes);
    ASSERT_EQ(entries.size(), 2u);
    // The data follows 30 header bytes and the name, so for "text.txt" it starts 38 bytes after
    // the local header. This takes the local header to have no extra field.
    const size_t data = entries[0].local + 30 + entries[0].name.size();
    // Every seventh byte is changed, and the XOR value is not zero, so each byte touched really
    // differs. Only entry data is hit; the directory stays intact and the archive still opens.
    for (size_t i = 0; i < entries[0].compressedSize; i += 7)
        bytes[data + i] = static_cast<char>(bytes[data + i] ^ 0x5A);
    WriteBytes("Data.zip", bytes);

    CZipReader reader(Wide("Data.zip").c_str());
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_FALSE(reader.ExtractToFile(0, Wide("Out.txt").c_str()));
    EXPECT_FALSE(Has("Out.txt"));
    // The damage stays with its entry.
    EXPECT_TRUE(reader.ExtractToFile(1, Wide("Ok.txt").c_str()));
    EXPECT_EQ(ReadBytes("Ok.txt"), "fine");
}

TEST_F(ZipTest, BrokenArchivesDoNotOpen)
{
    WriteArchive("Good.zip", {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
    const std::string good = ReadBytes("Good.zip");
    const std::vector<RawEntry> entries = ParseDirectory(good);
    ASSERT_EQ(entries.size(), 2u);

    std::string badRecord = good;
    // Breaks the third byte of the second record's signature, leaving the first record valid, so
    // the whole directory has to be checked on opening.
    badRecord[entries[1].record + 2] = 'X';
    std::string badCount = good;
    const size_t end = good.rfind(std::string("PK\x05\x06", 4));
    // The end record counts entries twice, for this disk at offset 8 and in total at 10. Both are
    // raised, so they agree with each other but not with the two records present.
    Put(badCount, end + 8, 2, 60000);
    Put(badCount, end + 10, 2, 60000);

    // The truncated case loses 10 of the end record's 22 bytes, and the one without a directory
    // ends where the first record would start, keeping only local headers and data.
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"text", "this is not a zip archive at all"},
        {"truncated", good.substr(0, good.size() - 10)},
        {"no directory", good.substr(0, entries[0].record)},
        {"damaged record", badRecord},
        {"count beyond the records", badCount},
        {"random bytes", NoiseBytes(5000)},
    };
    for (const auto& [what, bytes] : cases)
    {
        WriteBytes("Broken.zip", bytes);
        CZipReader reader(Wide("Broken.zip").c_str());
        EXPECT_FALSE(reader.IsOpen()) << what;
        // A reader that failed to open must still take every call, answering zero or false.
        EXPECT_EQ(reader.EntryCount(), 0u) << what;
        EXPECT_FALSE(reader.StatEntry(0)) << what;
        EXPECT_FALSE(reader.ExtractToFile(0, Wide("Out.txt").c_str())) << what;
        EXPECT_FALSE(reader.ExtractToFolder(0, Wide("").c_str())) << what;
    }
    CZipReader missing(Wide("Missing.zip").c_str());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(Has("Out.txt"));
}

TEST_F(ZipTest, UnreadableFileStopsThePacking)
{
    // Root can read the file whatever its permissions, so the failure expected here would not
    // occur.
    if (getuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    WriteBytes("Mod/Secret.txt", "x");
    std::filesystem::permissions(Native("Mod/Secret.txt"), std::filesystem::perms::none);
    CZipWriter writer(Wide("Mod.zip").c_str());
    EXPECT_FALSE(writer.AddFolder(Wide("Mod").c_str()));
}

TEST_F(ZipTest, PipesAndLinksArePassedOver)
{
    WriteBytes("Mod/File.txt", "x");
    WriteBytes("Elsewhere/Secret.txt", "secret");
    // Opening a pipe for reading normally waits for a writer, so a packer that tried would hang
    // instead of failing.
    ASSERT_EQ(mkfifo(Native("Mod/Pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("Nowhere", Native("Mod/Dangling"));
    // The links to Elsewhere have real targets, unlike the dangling one. Following either would
    // bring content from outside the folder into the archive.
    std::filesystem::create_symlink(Native("Elsewhere/Secret.txt"), Native("Mod/FileLink.txt"));
    std::filesystem::create_directory_symlink(Native("Elsewhere"), Native("Mod/FolderLink"));
    ASSERT_TRUE(Pack("Mod", "Mod.zip"));
    EXPECT_EQ(List("Mod.zip"), std::vector<std::string>{"File.txt"});
}

TEST_F(ZipTest, NonAsciiNamesRoundTrip)
{
    // The name as UTF-8 bytes on disk; the reader hands it back as UTF-16, which the comparison
    // below spells with code points.
    const std::string name = "D\xC3\xBCnen/\xE6\x97\xA5\xE6\x9C\xAC.txt";
    WriteBytes("Mod/" + name, "utf8");
    ASSERT_TRUE(Pack("Mod", "Mod.zip"));
    CZipReader reader(Wide("Mod.zip").c_str());
    // Two entries, the folder and the file in it. The loop looks for the file by name, so the test
    // does not depend on their order.
    ASSERT_EQ(reader.EntryCount(), 2u);
    bool found = false;
    for (uint32_t i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(reader.StatEntry(i));
        found = found || reader.EntryName() == u"D\u00FCnen/\u65E5\u672C.txt";
    }
    EXPECT_TRUE(found);
}

TEST_F(ZipTest, ArchivesBeyondTheOldEntryCountReadWhole)
{
    // The end record's 16-bit count saturates at 65535; one more entry must not lose the archive.
    for (const uint32_t count : {65535u, 65536u})
    {
        PlatformZipWriter* writer = OpenZipWriter(Wide("Many.zip").c_str());
        ASSERT_NE(writer, nullptr);
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_TRUE(AddZipMemoryEntry(writer, std::to_string(i), nullptr, 0, 0, kTime));
        ASSERT_TRUE(FinishZipWriter(writer));
        CZipReader reader(Wide("Many.zip").c_str());
        ASSERT_TRUE(reader.IsOpen()) << count;
        EXPECT_EQ(reader.EntryCount(), count);
        // Entries are named by their index, so the last must read "65534" or "65535". A count cut
        // to 16 bits would make 65536 look like 0.
        ASSERT_TRUE(reader.StatEntry(count - 1));
        EXPECT_EQ(Narrow(reader.EntryName()), std::to_string(count - 1));
    }
}
