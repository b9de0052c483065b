/*
 * Checks three file systems that share one interface: the native one works on real folders, the
 * rooted one puts a prefix before relative paths and passes them to an inner system, and the
 * overlay asks its members in the order they were added. The native and overlay tests run in a
 * temporary folder, while most rooted tests use a recording system so that the exact paths passed
 * on can be compared. Listings are collected by two callbacks that share one record through the
 * context pointer. Inner systems and members are handed over as bare pointers and must outlive
 * their user.
 */
#include "engine/files/FileSystem.h"

#include "tests/engine/files/TempFolder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
// Turns each UTF-16 unit into one char, which is enough for the plain ASCII names used here.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

std::string ReadAll(CFileSystem& fs, const char16_t* path)
{
    std::unique_ptr<CStreamReader> reader = fs.OpenRead(path);
    if (reader == nullptr)
        return "<none>";
    std::string bytes(static_cast<size_t>(reader->Size()), '\0');
    bytes.resize(reader->Read(bytes.data(), bytes.size()));
    return bytes;
}

bool WriteAll(CFileSystem& fs, const char16_t* path, const std::string& bytes)
{
    std::unique_ptr<CStreamWriter> writer = fs.OpenWrite(path);
    // The writer is destroyed on return, so callers can look at the file on disk straight after
    // this call.
    return writer != nullptr && writer->Write(bytes.data(), bytes.size()) == bytes.size();
}

/// What Enumerate reported, in order, with folders marked by a final "/".
struct Listing
{
    std::vector<std::string> entries;
    int stopAtFile = 0;  ///< the file callback answers false on this file (1-based); 0 never
    int files = 0;
};

bool OnFolder(const char16_t* name, void* context)
{
    static_cast<Listing*>(context)->entries.push_back(Narrow(name) + "/");
    return true;
}

bool OnFile(const char16_t* name, void* context)
{
    Listing* listing = static_cast<Listing*>(context);
    listing->entries.push_back(Narrow(name));
    // The name is recorded and counted before the answer is worked out, so the file that ends the
    // listing is in the list too. With stopAtFile at 0 the count, which is at least 1 here, never
    // matches.
    return ++listing->files != listing->stopAtFile;
}

// The order in which a folder is listed is not fixed, so the names are compared as a set. A set
// hides duplicates, which is why the tests also check the number Enumerate returns.
std::set<std::string> AsSet(const std::vector<std::string>& entries)
{
    return std::set<std::string>(entries.begin(), entries.end());
}

/// A file system that records the paths it is asked about and answers from a fixed set of names.
class CRecordingFileSystem : public CFileSystem
{
public:
    std::vector<std::u16string> calls;
    std::set<std::u16string> present;
    // Kept as a member so that the pointer GetRoot hands out stays valid after the call.
    std::u16string root = u"inner/";

    // The path is noted before the answer is looked up, so calls holds the misses as well.
    bool Record(const char16_t* path)
    {
        calls.push_back(path);
        return present.count(path) != 0;
    }
    bool Exists(const char16_t* path) override { return Record(path); }
    bool CreateFile(const char16_t* path) override { return Record(path); }
    bool FileDestroy(const char16_t* path) override { return Record(path); }
    // No stream comes back, not even for a name in present; these openers serve only to show which
    // path arrived.
    std::unique_ptr<CStreamReader> OpenRead(const char16_t* path) override
    {
        Record(path);
        return nullptr;
    }
    std::unique_ptr<CStreamWriter> OpenWrite(const char16_t* path) override
    {
        Record(path);
        return nullptr;
    }
    std::unique_ptr<CStreamWriter> OpenReadWrite(const char16_t* path) override
    {
        Record(path);
        return nullptr;
    }
    bool SetTime(const char16_t* path, int64_t) override { return Record(path); }
    int64_t GetTime(const char16_t* path) override { return Record(path) ? 5000000 : 0; }
    const char16_t* GetRoot(const char16_t* path) override
    {
        Record(path);
        return root.c_str();
    }
    uint32_t Enumerate(EnumerateCallback, EnumerateCallback, void*, const char16_t* pattern) override
    {
        Record(pattern);
        // A fixed number that no callback produced, so a test can see that the count is passed
        // through.
        return 2;
    }
    bool DirectoryDestroy(const char16_t* pattern) override { return Record(pattern); }
    bool CreateDirectory(const char16_t* path) override { return Record(path); }
};
}

class NativeFileSystem : public TempFolderTest
{
};

TEST_F(NativeFileSystem, RootGetsAFinalSlashAndPrefixesPaths)
{
    WriteBytes("a/file.txt", "content");
    // The root is given without a final slash. If none were added, "a" and "file.txt" would join
    // to "afile.txt".
    std::unique_ptr<CNativeFileSystem> fs = CreateNativeFileSystem(Wide("a").c_str());
    EXPECT_EQ(std::u16string(fs->GetRoot(u"anything")), Wide("a") + u"/");
    EXPECT_TRUE(fs->Exists(u"file.txt"));
    EXPECT_EQ(ReadAll(*fs, u"file.txt"), "content");

    // A root that already ends in a slash must not get a second one.
    std::unique_ptr<CNativeFileSystem> slashed = CreateNativeFileSystem((Wide("a") + u"/").c_str());
    EXPECT_EQ(std::u16string(slashed->GetRoot(u"")), Wide("a") + u"/");
}

TEST_F(NativeFileSystem, EmptyRootPassesPathsUnchanged)
{
    WriteBytes("file.txt", "content");
    std::unique_ptr<CNativeFileSystem> fs = CreateNativeFileSystem(u"");
    EXPECT_EQ(std::u16string(fs->GetRoot(u"x")), u"");
    EXPECT_TRUE(fs->Exists(Wide("file.txt").c_str()));
    EXPECT_EQ(ReadAll(*fs, Wide("file.txt").c_str()), "content");
    EXPECT_FALSE(fs->Exists(u"file.txt"));
}

TEST_F(NativeFileSystem, CreateFileMakesMissingFoldersAndKeepsExistingFiles)
{
    std::unique_ptr<CNativeFileSystem> fs = CreateNativeFileSystem(Wide().c_str());
    EXPECT_TRUE(fs->CreateFile(u"x/y/z/new.txt"));
    EXPECT_TRUE(Has("x/y/z/new.txt"));
    EXPECT_EQ(ReadBytes("x/y/z/new.txt"), "");

    WriteBytes("old.txt", "kept");
    // For a file that is already there CreateFile answers true and leaves the content alone,
    // unlike OpenWrite, which empties it.
    EXPECT_TRUE(fs->CreateFile(u"old.txt"));
    EXPECT_EQ(ReadBytes("old.txt"), "kept");

    // A folder is in the way of one of the folders.
    WriteBytes("blocker", "");
    // The name "blocker" is taken by a plain file, so no folder can be made there and the new file
    // has no place to go.
    EXPECT_FALSE(fs->CreateFile(u"blocker/new.txt"));
}

TEST_F(NativeFileSystem, OpenWriteCreatesFoldersOthersNeedThemPresent)
{
    std::unique_ptr<CNativeFileSystem> fs = CreateNativeFileSystem(Wide().c_str());
    EXPECT_EQ(fs->OpenRead(u"deep/file"), nullptr);
    EXPECT_EQ(fs->OpenReadWrite(u"deep/file"), nullptr);
    // Neither opener may leave a folder behind when it fails.
    EXPECT_FALSE(Has("deep"));
    EXPECT_TRUE(WriteAll(*fs, u"deep/file", "first"));
    // The second text is shorter on purpose: if the old content were kept, the file would read
    // "2ndst".
    EXPECT_TRUE(WriteAll(*fs, u"deep/file", "2nd"));
    EXPECT_EQ(ReadBytes("deep/file"), "2nd");
    {
        std::unique_ptr<CStreamWriter> writer = fs->OpenReadWrite(u"deep/file");
        ASSERT_NE(writer, nullptr);
        writer->Write("3", 1);
    }
    // OpenReadWrite keeps the content and starts at offset 0, so only the first character of "2nd"
    // is replaced.
    EXPECT_EQ(ReadBytes("deep/file"), "3nd");
    EXPECT_TRUE(fs->FileDestroy(u"deep/file"));
    EXPECT_FALSE(fs->FileDestroy(u"deep/file"));
    // The folder is empty by now, yet FileDestroy still refuses it, since it deletes files only.
    EXPECT_FALSE(fs->FileDestroy(u"deep"));
}

TEST_F(NativeFileSystem, TimesRoundDownToWholeSeconds)
{
    std::unique_ptr<CNativeFileSystem> fs = CreateNativeFileSystem(Wide().c_str());
    WriteBytes("t", "");
    // Times count millionths of a second: the last six digits, 234567, are the fraction that gets
    // dropped.
    EXPECT_TRUE(fs->SetTime(u"t", 1234567891234567));
    EXPECT_EQ(fs->GetTime(u"t"), 1234567891000000);
    EXPECT_FALSE(fs->SetTime(u"missing", 1000000));
    // A missing file answers 0, so callers can take 0 as "no such file".
    EXPECT_EQ(fs->GetTime(u"missing"), 0);
}

TEST_F(NativeFileSystem, CreateDirectoryAnswersTrueEvenWhenItCannot)
{
    std::unique_ptr<CNativeFileSystem> fs = CreateNativeFileSystem(Wide().c_str());
    EXPECT_TRUE(fs->CreateDirectory(u"made"));
    EXPECT_TRUE(std::filesystem::is_directory(Native("made")));
    // Only one level is made, so this fails because "missing" is not there, and the answer is true
    // all the same. Callers who need the folder must check for it themselves.
    EXPECT_TRUE(fs->CreateDirectory(u"missing/child"));
    EXPECT_FALSE(Has("missing"));
}

class NativeEnumerate : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        for (const char* file : {"d/1.txt", "d/2.txt", "d/3.txt", "d/4.qor", "d/.hidden", "d/A/inner.txt"})
            WriteBytes(file, "");
        // These two folders hold no files, so they have to be made by hand; d/A comes with its
        // inner.txt.
        std::filesystem::create_directories(Native("d/B"));
        std::filesystem::create_directories(Native("d/.git"));
        fs = CreateNativeFileSystem(Wide().c_str());
    }

    std::unique_ptr<CNativeFileSystem> fs;
};

TEST_F(NativeEnumerate, ListsFilesAndFoldersButNoDotFolders)
{
    Listing listing;
    // Seven calls are two folders and five files. The file .hidden counts while the folder .git
    // does not, and d/A/inner.txt is absent because the listing does not go down into folders.
    EXPECT_EQ(fs->Enumerate(OnFolder, OnFile, &listing, u"d/*"), 7u);
    EXPECT_EQ(AsSet(listing.entries),
              (std::set<std::string>{"A/", "B/", "1.txt", "2.txt", "3.txt", "4.qor", ".hidden"}));

    Listing txt;
    // The pattern applies to folders as well, so A and B drop out along with 4.qor and .hidden.
    EXPECT_EQ(fs->Enumerate(OnFolder, OnFile, &txt, u"d/*.txt"), 3u);
    EXPECT_EQ(AsSet(txt.entries), (std::set<std::string>{"1.txt", "2.txt", "3.txt"}));
}

TEST_F(NativeEnumerate, CallbackAnsweringFalseEndsTheListing)
{
    Listing listing;
    listing.stopAtFile = 3;
    const uint32_t calls = fs->Enumerate(OnFolder, OnFile, &listing, u"d/*");
    size_t foldersBefore = 0;
    // Folders may turn up anywhere between the files, so the expected count has to be worked out
    // from the listing: with both folders ahead of the third file it is 3 + 2 = 5.
    for (const std::string& entry : listing.entries)
        foldersBefore += entry.back() == '/';
    EXPECT_EQ(listing.files, 3);
    EXPECT_EQ(calls, 3u + foldersBefore);
    // The call that answered false is counted like the others, and nothing is reported after it.
    EXPECT_EQ(listing.entries.size(), calls);
    EXPECT_NE(listing.entries.back().back(), '/');
}

TEST_F(NativeEnumerate, KindWithoutCallbackIsPassedOverUncounted)
{
    Listing folders;
    // A null callback leaves out its whole kind: two folders here, and five files in the call
    // below.
    EXPECT_EQ(fs->Enumerate(OnFolder, nullptr, &folders, u"d/*"), 2u);
    EXPECT_EQ(AsSet(folders.entries), (std::set<std::string>{"A/", "B/"}));
    Listing files;
    EXPECT_EQ(fs->Enumerate(nullptr, OnFile, &files, u"d/*"), 5u);
    EXPECT_EQ(fs->Enumerate(OnFolder, OnFile, &files, u"none/*"), 0u);
}

class NativeDirectoryDestroy : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // The hidden file and the .git folder are there because a listing skips dot folders,
        // whereas a deletion must take them too or the folder could not be removed.
        for (const char* file : {"d/1.txt", "d/.hidden", "d/A/inner.txt", "d/A/B/deep.txt", "d/.git/config"})
            WriteBytes(file, "x");
        fs = CreateNativeFileSystem(Wide().c_str());
    }

    std::unique_ptr<CNativeFileSystem> fs;
};

TEST_F(NativeDirectoryDestroy, FolderStarEmptiesTheFolderAndKeepsIt)
{
    // The star stands for everything inside, hidden entries included, but not for d itself.
    EXPECT_TRUE(fs->DirectoryDestroy(u"d/*"));
    EXPECT_TRUE(std::filesystem::is_directory(Native("d")));
    EXPECT_TRUE(std::filesystem::is_empty(Native("d")));
}

TEST_F(NativeDirectoryDestroy, FolderNameRemovesTheFolderWithHiddenEntries)
{
    EXPECT_TRUE(fs->DirectoryDestroy(u"d"));
    EXPECT_FALSE(Has("d"));
}

TEST_F(NativeDirectoryDestroy, PatternMatchingNothingAnswersFalse)
{
    EXPECT_FALSE(fs->DirectoryDestroy(u"missing"));
    EXPECT_FALSE(fs->DirectoryDestroy(u"d/none*"));
    EXPECT_TRUE(fs->DirectoryDestroy(u"d/A/B/*"));  // an emptied folder still matches "." and ".."
    // The first call removed deep.txt and this one finds B already empty; the answer is true both
    // times.
    EXPECT_TRUE(fs->DirectoryDestroy(u"d/A/B/*"));
}

TEST_F(NativeDirectoryDestroy, WildcardPatternRemovesOnlyMatches)
{
    WriteBytes("d/2.txt", "x");
    WriteBytes("d/keep.qor", "x");
    EXPECT_TRUE(fs->DirectoryDestroy(u"d/?.txt"));
    EXPECT_FALSE(Has("d/1.txt"));
    EXPECT_FALSE(Has("d/2.txt"));
    EXPECT_TRUE(Has("d/keep.qor"));
    EXPECT_TRUE(Has("d/A/inner.txt"));
}

TEST_F(NativeDirectoryDestroy, LinksAreRemovedNotFollowed)
{
    WriteBytes("outside/precious.txt", "x");
    // The link sits inside the folder to be deleted and points outside it. Following it would cost
    // the file outside, so only the link itself may go.
    std::filesystem::create_directory_symlink(Native("outside"), Native("d/link"));
    EXPECT_TRUE(fs->DirectoryDestroy(u"d"));
    EXPECT_FALSE(Has("d"));
    EXPECT_TRUE(Has("outside/precious.txt"));
}

TEST_F(NativeDirectoryDestroy, GoesOnAfterAnEntryThatCannotBeDeleted)
{
    // The OS lets this test's user delete anything, so the failure comes from an override.
    class CStubborn : public CNativeFileSystem
    {
    public:
        using CNativeFileSystem::CNativeFileSystem;
        // Refuses one path and leaves the others to the real delete. This works because
        // DirectoryDestroy calls the virtual FileDestroy with paths relative to the root; a direct
        // delete would pass this override by.
        bool FileDestroy(const char16_t* path) override
        {
            return std::u16string(path) != u"d/A/inner.txt" && CNativeFileSystem::FileDestroy(path);
        }
    };
    CStubborn stubborn(Wide().c_str());
    // The refused file turns the whole answer to false but does not stop the work. The folders d
    // and d/A have to stay, because inner.txt is still in them, while everything beside it is
    // gone.
    EXPECT_FALSE(stubborn.DirectoryDestroy(u"d"));
    EXPECT_TRUE(Has("d/A/inner.txt"));
    EXPECT_FALSE(Has("d/A/B"));
    EXPECT_FALSE(Has("d/1.txt"));
    EXPECT_FALSE(Has("d/.git"));
}

TEST(RootedFileSystem, PrefixesRelativePathsAndPassesAbsoluteOnes)
{
    CRecordingFileSystem inner;
    // The prefix is given without a slash, and one is put between it and the path.
    CRootedFileSystem fs(&inner, u"base");
    fs.Exists(u"a/b.txt");
    fs.Exists(u"/abs/b.txt");
    fs.Exists(u"C:/b.txt");
    // A colon as the second character is enough to make a path absolute, even with no slash after
    // it.
    fs.Exists(u"x:y");
    fs.CreateFile(u"c");
    fs.FileDestroy(u"d");
    fs.OpenRead(u"e");
    fs.OpenWrite(u"f");
    fs.OpenReadWrite(u"g");
    fs.SetTime(u"h", 1);
    fs.GetTime(u"i");
    fs.Enumerate(nullptr, nullptr, nullptr, u"j/*");
    fs.DirectoryDestroy(u"k/*");
    fs.CreateDirectory(u"/l");
    const std::vector<std::u16string> expected = {u"base/a/b.txt", u"/abs/b.txt", u"C:/b.txt", u"x:y", u"base/c",
                                                  u"base/d", u"base/e", u"base/f", u"base/g", u"base/h",
                                                  u"base/i", u"base/j/*", u"base/k/*", u"/l"};
    // Comparing the whole list also proves that each of the calls above reached the inner system
    // exactly once and in order.
    EXPECT_EQ(inner.calls, expected);
}

TEST(RootedFileSystem, AnswersWhatTheInnerFileSystemAnswers)
{
    CRecordingFileSystem inner;
    // Only the prefixed name is present, so a true answer for "yes" shows that the prefix was
    // added, and that the final slash in "base/" was not doubled.
    inner.present = {u"base/yes"};
    CRootedFileSystem fs(&inner, u"base/");
    EXPECT_TRUE(fs.Exists(u"yes"));
    EXPECT_FALSE(fs.Exists(u"no"));
    EXPECT_EQ(fs.GetTime(u"yes"), 5000000);
    EXPECT_EQ(fs.Enumerate(nullptr, nullptr, nullptr, u"*"), 2u);
}

TEST(RootedFileSystem, RootIsTheInnerRootFollowedByItsOwn)
{
    CRecordingFileSystem inner;
    CRootedFileSystem fs(&inner, u"base");
    EXPECT_EQ(std::u16string(fs.GetRoot(u"file")), u"inner/base/");
    EXPECT_EQ(std::u16string(fs.GetRoot(u"")), u"inner/base/");
    // The inner system is asked about the prefixed path, but an empty path is passed on empty and
    // not as "base/".
    EXPECT_EQ(inner.calls, (std::vector<std::u16string>{u"base/file", u""}));

    std::unique_ptr<CNativeFileSystem> native = CreateNativeFileSystem(u"");
    CRootedFileSystem overNative(native.get(), u"Data/System");
    EXPECT_EQ(std::u16string(overNative.GetRoot(u"System.qor")), u"Data/System/");
    CRootedFileSystem overRooted(&overNative, u"Sub");
    // Roots add up from the inside out: the native system gives nothing, the first wrapper adds
    // Data/System/ and the second adds Sub/.
    EXPECT_EQ(std::u16string(overRooted.GetRoot(u"x")), u"Data/System/Sub/");
}

class OverlayFileSystem : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        std::filesystem::create_directories(Native("first"));
        std::filesystem::create_directories(Native("second"));
        first = CreateNativeFileSystem(Wide("first").c_str());
        second = CreateNativeFileSystem(Wide("second").c_str());
        // The order of these two calls sets the priority: the first member is asked first and
        // receives what is new.
        overlay.AddMember(first.get());
        overlay.AddMember(second.get());
    }

    std::unique_ptr<CNativeFileSystem> first;
    std::unique_ptr<CNativeFileSystem> second;
    // Declared after the members it points to, so it is destroyed before them.
    COverlayFileSystem overlay;
};

TEST_F(OverlayFileSystem, ReadsAndWritesTheMemberThatHasTheFile)
{
    WriteBytes("second/only.txt", "second");
    EXPECT_TRUE(overlay.Exists(u"only.txt"));
    EXPECT_EQ(ReadAll(overlay, u"only.txt"), "second");
    // The write goes to the member that already holds the file. A new copy in the first member
    // would hide the old one from later reads.
    EXPECT_TRUE(WriteAll(overlay, u"only.txt", "changed"));
    EXPECT_EQ(ReadBytes("second/only.txt"), "changed");
    EXPECT_FALSE(Has("first/only.txt"));
    EXPECT_EQ(std::u16string(overlay.GetRoot(u"only.txt")), Wide("second") + u"/");
}

TEST_F(OverlayFileSystem, FirstMemberWins)
{
    WriteBytes("first/both.txt", "first");
    WriteBytes("second/both.txt", "second");
    EXPECT_EQ(ReadAll(overlay, u"both.txt"), "first");
    EXPECT_EQ(std::u16string(overlay.GetRoot(u"both.txt")), Wide("first") + u"/");
}

TEST_F(OverlayFileSystem, NewFilesAndFoldersGoToTheFirstMember)
{
    EXPECT_FALSE(overlay.Exists(u"new.txt"));
    // No member has the file, so the first one gets it, along with the missing folder.
    EXPECT_TRUE(WriteAll(overlay, u"new/new.txt", "new"));
    EXPECT_EQ(ReadBytes("first/new/new.txt"), "new");
    // OpenReadWrite does not fall back on creating the file; if no member has it, there is no
    // stream.
    EXPECT_EQ(overlay.OpenReadWrite(u"absent.txt"), nullptr);
    EXPECT_TRUE(overlay.CreateDirectory(u"made"));
    EXPECT_TRUE(std::filesystem::is_directory(Native("first/made")));
    // A path that no member has, or an empty one, answers with the root of the first member, where
    // a new file would go.
    EXPECT_EQ(std::u16string(overlay.GetRoot(u"absent.txt")), Wide("first") + u"/");
    EXPECT_EQ(std::u16string(overlay.GetRoot(u"")), Wide("first") + u"/");
}

TEST_F(OverlayFileSystem, ReadFailsWhenTheHoldingMemberCannotOpen)
{
    // In the first member the name is a folder: it "has" the path, cannot open it, and the
    // second member's file is not tried.
    std::filesystem::create_directories(Native("first/x"));
    WriteBytes("second/x", "second");
    EXPECT_EQ(overlay.OpenRead(u"x"), nullptr);
    EXPECT_EQ(overlay.OpenRead(u"missing"), nullptr);
}

TEST_F(OverlayFileSystem, DeletesFromTheFirstMemberThatCan)
{
    WriteBytes("second/gone.txt", "x");
    // The first member does not have the file and fails to delete it, so the second is tried. Once
    // both fail, the overlay answers false.
    EXPECT_TRUE(overlay.FileDestroy(u"gone.txt"));
    EXPECT_FALSE(Has("second/gone.txt"));
    EXPECT_FALSE(overlay.FileDestroy(u"gone.txt"));
    WriteBytes("second/dir/file", "x");
    EXPECT_TRUE(overlay.DirectoryDestroy(u"dir"));
    EXPECT_FALSE(Has("second/dir"));
    EXPECT_FALSE(overlay.DirectoryDestroy(u"dir"));
}

TEST_F(OverlayFileSystem, TimesComeFromMembersThatHaveTheFile)
{
    WriteBytes("second/t", "");
    // The value is exactly seven seconds, so the rounding to whole seconds does not change it. The
    // first member is passed over because it has no such file.
    EXPECT_TRUE(overlay.SetTime(u"t", 7000000));
    EXPECT_EQ(second->GetTime(u"t"), 7000000);
    EXPECT_EQ(overlay.GetTime(u"t"), 7000000);
    EXPECT_FALSE(overlay.SetTime(u"missing", 7000000));
    EXPECT_EQ(overlay.GetTime(u"missing"), 0);
}

TEST_F(OverlayFileSystem, EnumerateListsEveryMember)
{
    WriteBytes("first/a.txt", "");
    WriteBytes("first/same.txt", "");
    WriteBytes("second/same.txt", "");
    WriteBytes("second/b.txt", "");
    Listing listing;
    // The file same.txt is reported once for each member that has it, which makes four calls for
    // three names. The multiset below keeps both entries where a set would merge them.
    EXPECT_EQ(overlay.Enumerate(OnFolder, OnFile, &listing, u"*.txt"), 4u);
    std::multiset<std::string> names(listing.entries.begin(), listing.entries.end());
    EXPECT_EQ(names, (std::multiset<std::string>{"a.txt", "same.txt", "same.txt", "b.txt"}));
}

TEST(OverlayFileSystemWithoutMembers, AnswersNothing)
{
    COverlayFileSystem overlay;
    EXPECT_FALSE(overlay.Exists(u"x"));
    EXPECT_EQ(overlay.OpenWrite(u"x"), nullptr);
    // The answer is an empty text and not a null pointer, from which no string could be built.
    EXPECT_EQ(std::u16string(overlay.GetRoot(u"x")), u"");
    // With no member to ask the answer is false, although the native system answers true even when
    // it cannot make the folder.
    EXPECT_FALSE(overlay.CreateDirectory(u"x"));
}
