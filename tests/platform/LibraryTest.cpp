#include "platform/Library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace
{
using Cosine = double (*)(double);
}

TEST(Library, LoadsALibraryAndFindsItsExports)
{
    void* library = LoadLibraryFile(u"libm.so.6");
    ASSERT_NE(library, nullptr);
    auto cosine = reinterpret_cast<Cosine>(GetLibrarySymbol(library, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(GetLibrarySymbol(library, "NoSuchExport"), nullptr);
    FreeLibraryFile(library);
}

TEST(Library, ABareNameWithNonAsciiUnitsFindsItsSharedObject)
{
    // Find where libm lives by asking the loader, then copy it under a name with an umlaut.
    void* library = LoadLibraryFile(u"libm.so.6");
    ASSERT_NE(library, nullptr);
    FreeLibraryFile(library);
    std::filesystem::path source;
    for (const char* folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu",
                               "/usr/lib/aarch64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"})
        if (std::filesystem::exists(std::filesystem::path(folder) / "libm.so.6"))
        {
            source = std::filesystem::path(folder) / "libm.so.6";
            break;
        }
    if (source.empty())
        GTEST_SKIP() << "libm.so.6 not found in the usual folders";
    const std::filesystem::path folder = std::filesystem::path(getenv("HOME")) / "Modüle";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(source, folder / "Mathé.so");

    const std::u16string name = std::filesystem::path(folder / "Mathé").u16string();
    library = LoadLibraryFile(name.c_str());
    ASSERT_NE(library, nullptr);
    EXPECT_NE(GetLibrarySymbol(library, "cos"), nullptr);
    FreeLibraryFile(library);
}

TEST(Library, FailuresAnswerNull)
{
    EXPECT_EQ(LoadLibraryFile(u"/no/such/library.so"), nullptr);
    EXPECT_EQ(LoadLibraryFile(u"NoSuchLibrary"), nullptr);
    EXPECT_EQ(LoadLibraryFile(u""), nullptr);
    EXPECT_EQ(LoadLibraryFile(nullptr), nullptr);
    EXPECT_EQ(GetLibrarySymbol(nullptr, "cos"), nullptr);
    FreeLibraryFile(nullptr);
}
