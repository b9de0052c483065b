// The version file that names the shipped data digest: its second line, read from the file as the
// crash report reads it and from the same text in memory. The digest is exactly what follows the
// first line feed up to the next one, less one carriage return before it; the file reader gives
// what the text reader gives for the part of the file it reads.
// Reader: game/platform/DataDigest.cpp
#include "game/platform/DataDigest.h"
#include "platform/File.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
// The reader reads no more of a version file than this.
constexpr size_t kVersionReadLimit = 4096;

void CheckParsed(std::string_view text, bool found, const std::u16string& digest)
{
    const size_t first = text.find('\n');
    if (found != (first != std::string_view::npos && first + 1 < text.size()))
        FuzzAbort("a second line is found exactly when something follows the first line feed");
    if (!found)
    {
        if (!digest.empty())
            FuzzAbort("without a second line the digest is empty");
        return;
    }
    std::string_view line = text.substr(first + 1);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (digest.size() != line.size())
        FuzzAbort("the digest is the second line less its line end");
    for (size_t i = 0; i < line.size(); ++i)
        if (digest[i] != static_cast<unsigned char>(line[i]))
            FuzzAbort("the digest holds the second line's bytes");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::u16string parsed;
    CheckParsed(text, ParseExpectedDigest(text, parsed), parsed);

    const std::filesystem::path install = std::filesystem::path(FuzzFolder()) / "install";
    const std::filesystem::path file = install / "Tarvion/Data/Tarvion/version.txt";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));
    std::u16string inMemory;
    ParseExpectedDigest(text.substr(0, kVersionReadLimit), inMemory);
    if (ReadExpectedDigest(PathFromNative(install.c_str()).c_str()) != inMemory)
        FuzzAbort("the file gives what its text gives");
    FuzzForgetEvents();
    return 0;
}
