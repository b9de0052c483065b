// The data digest over small install folders made here and over the repository's own data, the
// file digests at the read size's edges, and the version file's second line.
#include "game/platform/DataDigest.h"

#include "game/app/Services.h"
#include "platform/File.h"
#include "platform/Md5.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{
// MD5 of no bytes.
constexpr const char16_t* kEmptyMd5 = u"D41D8CD98F00B204E9800998ECF8427E";

class DataDigestTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The list file goes to the user's folder, which the game makes at start.
        m_User = fs::path(PathToNative(GetGameDocumentsPath().c_str()));
        fs::create_directories(m_User);
        m_Install = fs::path(::testing::TempDir()) / "DataDigestTest";
        fs::remove_all(m_Install);
        fs::create_directories(m_Install);
        m_Log.Pump();
        m_Log.Clear();
    }
    void TearDown() override
    {
        fs::remove_all(m_Install);
        m_Log.ExpectNoUntakenWarnings();
    }

    std::u16string Install() const { return PathFromNative(m_Install.c_str()); }
    void Write(const std::string& relative, const std::string& bytes) const
    {
        WriteFileBytes(m_Install / relative, bytes);
    }
    bool ListFileLeft() const { return fs::exists(m_User / "hash.txt"); }

    fs::path m_User;
    fs::path m_Install;
    CLogCapture m_Log;
};

std::u16string DigestHexOf(const std::string& bytes)
{
    Md5Digest digest;
    EXPECT_TRUE(ComputeMd5(bytes.data(), bytes.size(), digest));
    return Md5ToHex(digest);
}
} // namespace

TEST_F(DataDigestTest, OnlyNodeFilesOfTheTwoDataTreesAreListedSortedWithoutSeparators)
{
    // MD5("beta") = 987BCAB0..., MD5("alpha") = 2C1743A3...: the engine's file is walked first
    // but sorts second.
    Write("Qor/Data/System/a.qor", "beta");
    Write("Tarvion/Data/Tarvion/Deep/Er/b.qor", "alpha");
    // Not node files by a case-sensitive suffix, or outside the two data trees.
    Write("Tarvion/Data/Tarvion/c.QOR", "gamma");
    Write("Tarvion/Data/Tarvion/d.qor.bak", "delta");
    Write("Tarvion/Data/Tarvion/e.Qor", "epsilon");
    Write("Qor/f.qor", "zeta");
    Write("Tarvion/g.qor", "eta");
    Write("Mods/h.qor", "theta");
    fs::create_directories(m_Install / "Tarvion/Data/Folder.qor");

    // The digest of the 64-byte list
    // "2C1743A391305FBF367DF8E4F069F9F9987BCAB01B929EB2C07877B224215C92".
    EXPECT_EQ(ComputeDataDigest(Install().c_str()), u"4BD299D42422B4C8911D7895E1B0E12C");
    EXPECT_FALSE(ListFileLeft());
}

TEST_F(DataDigestTest, MissingTreesGiveTheDigestOfAnEmptyListAndAMissingUserFolderNone)
{
    EXPECT_EQ(ComputeDataDigest(Install().c_str()), kEmptyMd5);
    EXPECT_EQ(ComputeDataDigest(nullptr), kEmptyMd5);
    EXPECT_FALSE(ListFileLeft());

    // Without a list file there is no digest, and an old list file lying about is not taken
    // for one.
    Write("Qor/Data/a.qor", "alpha");
    const std::u16string list = PathFromNative((m_Install / "Missing/hash.txt").c_str());
    EXPECT_EQ(ComputeDataDigestWithList(Install().c_str(), list), u"");
    EXPECT_EQ(m_Log.Take(u"Error creating Hash file."), 1u);
    EXPECT_EQ(ComputeDataDigestWithList(Install().c_str(), u""), u"");
    // The log drops a line that repeats the one before.
    m_Log.Take(u"Error creating Hash file.");
}

TEST_F(DataDigestTest, FileDigestsAreUpperCaseHexAcrossReadSizes)
{
    struct SCase
    {
        const char* name;
        size_t size;
    };
    // Around the read size and the shipped game's 1,024-byte pieces.
    const SCase cases[] = {{"empty", 0}, {"one", 1}, {"piece", 1024}, {"read", 65536}, {"read+1", 65537}, {"big", 300001}};
    for (const SCase& c : cases)
    {
        std::string bytes(c.size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        Write(c.name, bytes);
        EXPECT_EQ(ComputeFileMd5(PathFromNative((m_Install / c.name).c_str()).c_str()), DigestHexOf(bytes)) << c.name;
    }
    Write("known", "alpha");
    EXPECT_EQ(ComputeFileMd5(PathFromNative((m_Install / "known").c_str()).c_str()), u"2C1743A391305FBF367DF8E4F069F9F9");

    EXPECT_EQ(ComputeFileMd5(PathFromNative((m_Install / "missing").c_str()).c_str()), u"");
    EXPECT_EQ(m_Log.Take(u"Error opening file "), 1u);
    // A folder is no file.
    EXPECT_EQ(ComputeFileMd5(Install().c_str()), u"");
    EXPECT_EQ(m_Log.Take(u"Error opening file "), 1u);
}

TEST_F(DataDigestTest, TheExpectedDigestIsTheSecondLine)
{
    struct SCase
    {
        const char* text;
        bool found;
        const char16_t* digest;
    };
    const SCase cases[] = {
        {"1.0.3.19\nABCDEF\n", true, u"ABCDEF"},
        {"1.0.3.19\nABCDEF", true, u"ABCDEF"},
        // Saved with Windows line ends.
        {"1.0.3.19\r\nABCDEF\r\n", true, u"ABCDEF"},
        {"1.0.3.19\nABCDEF\nthird\n", true, u"ABCDEF"},
        {"\nABCDEF\n", true, u"ABCDEF"},
        {"1.0.3.19\n\nABCDEF\n", true, u""},
        {"1.0.3.19\n", false, u""},
        {"1.0.3.19", false, u""},
        {"", false, u""},
    };
    for (const SCase& c : cases)
    {
        std::u16string digest = u"stale";
        EXPECT_EQ(ParseExpectedDigest(c.text, digest), c.found) << c.text;
        EXPECT_EQ(digest, c.digest) << c.text;
    }

    EXPECT_EQ(ReadExpectedDigest(Install().c_str()), u"");
    EXPECT_EQ(m_Log.Take(u"Error opening version file."), 1u);
    Write("Tarvion/Data/Tarvion/version.txt", "1.0.3.19");
    EXPECT_EQ(ReadExpectedDigest(Install().c_str()), u"");
    EXPECT_EQ(m_Log.Take(u"Error version file MD5 missing"), 1u);
    Write("Tarvion/Data/Tarvion/version.txt", "1.0.3.19\r\n4BD299D42422B4C8911D7895E1B0E12C\r\n");
    EXPECT_EQ(ReadExpectedDigest(Install().c_str()), u"4BD299D42422B4C8911D7895E1B0E12C");
}

TEST_F(DataDigestTest, TheCheckPassesOnlyOnAnExactMatch)
{
    Write("Qor/Data/a.qor", "beta");
    Write("Tarvion/Data/b.qor", "alpha");
    struct SCase
    {
        const char* versionFile; ///< null: none
        bool match;
    };
    // Each failing case follows a passing one: the log drops a line that repeats the one before.
    const SCase cases[] = {
        {"1.0.3.19\n4BD299D42422B4C8911D7895E1B0E12C\n", true},
        {"1.0.3.19\n4bd299d42422b4c8911d7895e1b0e12c\n", false},
        {"1.0.3.19\r\n4BD299D42422B4C8911D7895E1B0E12C\r\n", true},
        {"1.0.3.19\n4BD299D42422B4C8911D7895E1B0E12C \n", false},
        {"1.0.3.19\n4BD299D42422B4C8911D7895E1B0E12C", true},
        {"1.0.3.19\n", false},
        {"\n4BD299D42422B4C8911D7895E1B0E12C\n", true},
        {nullptr, false},
    };
    for (const SCase& c : cases)
    {
        fs::remove(m_Install / "Tarvion/Data/Tarvion/version.txt");
        if (c.versionFile != nullptr)
            Write("Tarvion/Data/Tarvion/version.txt", c.versionFile);
        EXPECT_EQ(CheckDataDigest(Install().c_str()), c.match) << (c.versionFile ? c.versionFile : "none");
        m_Log.Pump();
        EXPECT_EQ(m_Log.Count(c.match ? u"Internal Game Hash OK" : u"Internal Game Hash Fail 4BD299D42422B4C8911D7895E1B0E12C"),
                  1u);
        m_Log.Take(u"Error version file MD5 missing");
        m_Log.Take(u"Error opening version file.");
        m_Log.Clear();
    }

    // Both sides failing (no user folder for the list, no version file) agree on an empty
    // text, which is no match.
    fs::remove_all(m_Install);
    fs::remove_all(m_User);
    EXPECT_FALSE(CheckDataDigest(Install().c_str()));
    fs::create_directories(m_User);
    EXPECT_EQ(m_Log.Take(u"Error creating Hash file."), 1u);
    EXPECT_EQ(m_Log.Take(u"Error opening version file."), 1u);
    EXPECT_EQ(m_Log.Take(u"Internal Game Hash Fail "), 1u);
}

TEST_F(DataDigestTest, TheShippedVersionFileNamesTheShippedNodeFiles)
{
    const fs::path data = SourceTree() / "data";
    const std::u16string shipped = PathFromNative(data.c_str());
    ASSERT_EQ(ReadExpectedDigest(shipped.c_str()), ComputeDataDigest(shipped.c_str()))
        << "data/Tarvion/Data/Tarvion/version.txt is stale: node files changed since it was written. Refresh it with "
           "`cmake --build build/test --target data_digest` and commit it.";

    // A copy of the shipped node files passes the check until one of them is edited.
    for (const char* tree : {"Qor/Data", "Tarvion/Data"})
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data / tree))
            if (entry.is_regular_file() && entry.path().extension() == ".qor")
                WriteFileBytes(m_Install / fs::relative(entry.path(), data), ReadFileBytes(entry.path()));
    fs::copy_file(data / "Tarvion/Data/Tarvion/version.txt", m_Install / "Tarvion/Data/Tarvion/version.txt");
    EXPECT_TRUE(CheckDataDigest(Install().c_str()));
    EXPECT_EQ(m_Log.Take(u"Internal Game Hash OK"), 1u);

    const fs::path edited = m_Install / "Tarvion/Data/Tarvion/Tarvion.qor";
    WriteFileBytes(edited, ReadFileBytes(edited) + std::string("\n\0", 2));
    EXPECT_FALSE(CheckDataDigest(Install().c_str()));
    EXPECT_EQ(m_Log.Take(u"Internal Game Hash Fail "), 1u);
}
