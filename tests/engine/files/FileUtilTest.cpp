/*
 * Checks path normalising and splitting, the absolute-path test, the known folders, copying
 * between two file systems and byte order mark detection. The path rules are tables whose rows are
 * run one by one, with the row's input printed on a mismatch. Tests that need real files derive
 * from TempFolderTest and write their input before the call. Two of those fixtures share the name
 * of the function they test, so the calls to it carry a leading :: to reach the free function.
 */
#include "engine/files/FileUtil.h"

#include "engine/files/FileSystem.h"
#include "tests/engine/files/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Cuts each UTF-16 unit down to one char so that a mismatch prints as readable text. That loses
// nothing for the ASCII tables here, but units that differ only in the high byte would compare
// equal.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

struct NormalizeCase
{
    std::u16string in;
    std::u16string out;
};

// A ".." removes the step before it and stays when none is left: in "a/../../x" the first one
// cancels "a", the second remains, giving "../x". Empty steps, as in "a//b/", are kept.
const NormalizeCase kNormalizeCases[] = {
    {u"a/./b/../c", u"a/c"},
    {u"../x", u"../x"},
    {u"a/../../x", u"../x"},
    {u"../../a", u"../../a"},
    {u"/a/../b", u"/b"},
    {u"a//b/", u"a//b/"},
    {u"a\\b\\..\\c", u"a/c"},
    {u"./a/.", u"a"},
    {u".hidden/..x/x..", u".hidden/..x/x.."},
    {u"a/..", u""},
    {u"", u""},
    {u"/", u"/"},
    // A path never climbs above its root: it stays absolute.
    {u"/a/../../x", u"/x"},
    {u"/..", u"/"},
    {u"/a/..", u"/"},
    {u"/a/b/../../..", u"/"},
    {u"C:/../x", u"C:/x"},
    {u"C:\\Games\\..\\..\\Data", u"C:/Data"},
    // A network path keeps its two leading backslashes, its server and its other separators as "/".
    {u"//server/share/../x", u"\\\\server/x"},
    {u"\\\\server\\share\\..\\..\\y", u"\\\\server/y"},
    {u"../../Data/System/./System.qor", u"../../Data/System/System.qor"},
};

TEST(NormalizePath, FoldsDotStepsAndUnifiesSeparators)
{
    for (const NormalizeCase& c : kNormalizeCases)
    {
        std::u16string text = c.in;
        NormalizePath(text);
        EXPECT_EQ(Narrow(text), Narrow(c.out)) << Narrow(c.in);
    }
}

struct SplitCase
{
    const char16_t* text;
    std::u16string folder;
    std::u16string stem;
    std::u16string extension;
};

// The last "/" ends the folder, and a backslash splits only when there is no "/": "a/b\c.d" keeps
// "b\c" as its stem. A slash at index 0 splits nothing off. The extension starts after the last
// dot of the file name, so the dot in "a.b/c" does not count.
const SplitCase kSplitCases[] = {
    {u"../../Data/System/System.qor", u"../../Data/System/", u"System", u"qor"},
    {u"../Data/Readme", u"../Data/", u"Readme", u""},
    {u"File.txt", u"", u"File", u"txt"},
    {u"/File.txt", u"", u"/File", u"txt"},
    {u"a\\b.c", u"a/", u"b", u"c"},
    {u"a/b\\c.d", u"a/", u"b\\c", u"d"},
    {u"a.b/c", u"a.b/", u"c", u""},
    {u"dir/", u"dir/", u"", u""},
    {u".hidden", u"", u"", u"hidden"},
    {u"archive.tar.gz", u"", u"archive.tar", u"gz"},
    {u"name.", u"", u"name", u""},
};

TEST(SplitPath, SplitsFolderStemAndExtension)
{
    for (const SplitCase& c : kSplitCases)
    {
        // Filled beforehand, so that rows expecting an empty part prove that the old value is
        // overwritten.
        std::u16string folder = u"old";
        std::u16string stem = u"old";
        std::u16string extension = u"old";
        SplitPath(folder, stem, extension, c.text);
        EXPECT_EQ(Narrow(folder), Narrow(c.folder)) << Narrow(c.text);
        EXPECT_EQ(Narrow(stem), Narrow(c.stem)) << Narrow(c.text);
        EXPECT_EQ(Narrow(extension), Narrow(c.extension)) << Narrow(c.text);
    }
}

TEST(SplitPath, EmptyTextLeavesTheOutputs)
{
    std::u16string folder = u"f";
    std::u16string stem = u"s";
    std::u16string extension = u"e";
    SplitPath(folder, stem, extension, u"");
    SplitPath(folder, stem, extension, nullptr);
    EXPECT_EQ(folder + stem + extension, u"fse");
}

TEST(IsAbsolutePath, SlashAtTheStartOrAColonAnywhere)
{
    EXPECT_TRUE(IsAbsolutePath(u"/x"));
    EXPECT_TRUE(IsAbsolutePath(u"C:/x"));
    EXPECT_TRUE(IsAbsolutePath(u"a/b:c"));
    EXPECT_FALSE(IsAbsolutePath(u"a/b"));
    EXPECT_FALSE(IsAbsolutePath(u"\\x"));
    EXPECT_FALSE(IsAbsolutePath(u""));
    EXPECT_FALSE(IsAbsolutePath(nullptr));
}

TEST(KnownFolders, CurrentPathIsTheProcessFolder)
{
    EXPECT_EQ(GetCurrentPath(), std::filesystem::current_path().u16string());
}

TEST(KnownFolders, DocumentsPathIsBelowHomeWithoutAFinalSlash)
{
    const std::u16string home = std::filesystem::path(std::getenv("HOME")).u16string();
    // Holds only while XDG_DOCUMENTS_DIR is unset, since that variable wins over HOME.
    EXPECT_EQ(GetDocumentsPath(), home + u"/Documents");
    setenv("XDG_DOCUMENTS_DIR", "/srv/./docs/", 1);
    EXPECT_EQ(GetDocumentsPath(), u"/srv/docs");
    unsetenv("XDG_DOCUMENTS_DIR");
}

class CopyFileBetween : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        source = CreateNativeFileSystem(Wide("from").c_str());
        destination = CreateNativeFileSystem(Wide("to").c_str());
    }

    bool Copies(const std::string& bytes)
    {
        WriteBytes("from/file", bytes);
        // Removing the target folder makes the copy create both "to" and "sub", and keeps an
        // earlier result from passing as this one.
        std::filesystem::remove_all(Native("to"));
        return ::CopyFileBetween(destination.get(), u"sub/copy", source.get(), u"file") &&
               ReadBytes("to/sub/copy") == bytes;
    }

    std::unique_ptr<CNativeFileSystem> source;
    std::unique_ptr<CNativeFileSystem> destination;
};

TEST_F(CopyFileBetween, CopiesFilesOfAnySizeIntoNewFolders)
{
    EXPECT_TRUE(Copies(""));
    EXPECT_TRUE(Copies("x"));
    EXPECT_TRUE(Copies(NoiseBytes(4096)));
    EXPECT_TRUE(Copies(NoiseBytes(3 * 4096 + 17)));
}

TEST_F(CopyFileBetween, MissingSourceCreatesNothing)
{
    EXPECT_FALSE(::CopyFileBetween(destination.get(), u"copy", source.get(), u"missing"));
    EXPECT_FALSE(Has("to"));
    // The source is missing here too, so this shows just that a null destination is survived.
    EXPECT_FALSE(::CopyFileBetween(nullptr, u"copy", source.get(), u"missing"));
}

TEST_F(CopyFileBetween, DestinationThatCannotBeOpenedFails)
{
    WriteBytes("from/file", "x");
    WriteBytes("to/blocker", "");
    EXPECT_FALSE(::CopyFileBetween(destination.get(), u"blocker/copy", source.get(), u"file"));
}

class DetectTextEncoding : public TempFolderTest
{
};

TEST_F(DetectTextEncoding, ReadsTheByteOrderMark)
{
    // 0 is UTF-8, 1 big-endian UTF-16, 2 little-endian UTF-16 and 3 no complete mark, which is
    // also the answer for a missing file.
    const std::pair<std::string, int> cases[] = {
        {"\xEF\xBB\xBFtext", 0},
        {"\xFE\xFF\x00t", 1},
        {"\xFF\xFEt\x00", 2},
        {"\xFF\xFE", 2},
        {"\xEF\xBB", 3},
        {"plain", 3},
        {"", 3},
    };
    for (const auto& [bytes, expected] : cases)
    {
        WriteBytes("text", bytes);
        EXPECT_EQ(::DetectTextEncoding(Wide("text").c_str()), expected) << bytes.size();
    }
    EXPECT_EQ(::DetectTextEncoding(Wide("missing").c_str()), 3);
}
}
