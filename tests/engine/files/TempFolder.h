#pragma once
// A fresh folder per test inside the test program's temporary HOME, with plain std::filesystem
// helpers to set up and inspect files independently of the code under test.
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

class TempFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
        {
            if (c == '/')
                c = '_';
        }
        m_Folder = std::filesystem::path(std::getenv("HOME")) / name;
        std::error_code error;
        std::filesystem::remove_all(m_Folder, error);
        std::filesystem::create_directories(m_Folder);
    }

    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(m_Folder, error);
    }

    /// The test folder, or a path inside it, as an engine path text.
    std::u16string Wide(const std::string& relative = {}) const
    {
        return (relative.empty() ? m_Folder : m_Folder / relative).u16string();
    }

    std::filesystem::path Native(const std::string& relative) const { return m_Folder / relative; }

    void WriteBytes(const std::string& relative, const std::string& bytes) const
    {
        WriteFileBytes(m_Folder / relative, bytes);
    }

    std::string ReadBytes(const std::string& relative) const { return ReadFileBytes(m_Folder / relative); }

    bool Has(const std::string& relative) const { return std::filesystem::exists(m_Folder / relative); }

    std::filesystem::path m_Folder;
};

/// Deterministic bytes that do not compress.
inline std::string NoiseBytes(size_t count, uint32_t seed = 0x12345678u)
{
    std::string bytes(count, '\0');
    uint32_t state = seed;
    for (char& c : bytes)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}
