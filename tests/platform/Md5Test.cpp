#include "platform/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
std::u16string HexOf(const std::string& text)
{
    Md5Digest digest;
    EXPECT_TRUE(ComputeMd5(text.data(), text.size(), digest));
    return Md5ToHex(digest);
}
}

TEST(Md5, KnownDigestsInUpperCaseHex)
{
    const struct
    {
        const char* text;
        const char16_t* hex;
    } cases[] = {
        {"", u"D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", u"900150983CD24FB0D6963F7D28E17F72"},
        {"The quick brown fox jumps over the lazy dog", u"9E107D9D372BB6826BD81D3542A419D6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexOf(c.text), c.hex) << c.text;
}

TEST(Md5, PiecesGiveTheDigestOfTheWhole)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    CMd5 md5;
    ASSERT_TRUE(md5.Update(text.data(), 10));
    ASSERT_TRUE(md5.Update(text.data() + 10, 0));
    ASSERT_TRUE(md5.Update(text.data() + 10, text.size() - 10));
    Md5Digest digest;
    ASSERT_TRUE(md5.Finish(digest));
    EXPECT_EQ(Md5ToHex(digest), u"9E107D9D372BB6826BD81D3542A419D6");
    // A finished digest takes nothing more.
    EXPECT_FALSE(md5.Update("x", 1));
    EXPECT_FALSE(md5.Finish(digest));
}

TEST(Md5, FileDigestEqualsTheDigestOfItsBytes)
{
    // Larger than one read, and not a multiple of it.
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + 7);
    const std::filesystem::path path = std::filesystem::path(std::getenv("HOME")) / "Data.qor";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);

    Md5Digest digest;
    ASSERT_TRUE(ComputeFileMd5Digest(path.u16string().c_str(), digest));
    EXPECT_EQ(Md5ToHex(digest), HexOf(bytes));
}

TEST(Md5, MissingFileOrFolderHasNoDigest)
{
    Md5Digest digest;
    const std::filesystem::path home = std::getenv("HOME");
    EXPECT_FALSE(ComputeFileMd5Digest((home / "Missing.qor").u16string().c_str(), digest));
    EXPECT_FALSE(ComputeFileMd5Digest(home.u16string().c_str(), digest));
    EXPECT_FALSE(ComputeFileMd5Digest(u"", digest));
    EXPECT_FALSE(ComputeFileMd5Digest(nullptr, digest));
}
