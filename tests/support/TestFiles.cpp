/*
 * Locates the source tree, reads and writes whole files in binary mode, and converts between
 * UTF-16 text and its little-endian bytes; ReadUtf16AsAscii gets its bytes through ReadFileBytes.
 */
#include "tests/support/TestFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

std::filesystem::path SourceTree()
{
    const char* source = std::getenv("QOR_SOURCE_DIR");
    // Not __FILE__: the compiler cache makes it relative to the build folder, which a test that
    // changes the working folder then loses.
    return source != nullptr ? std::filesystem::path(source) : std::filesystem::path(QOR_SOURCE_TREE);
}

std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Utf16File(const std::u16string& text)
{
    std::string bytes;
    if (text.empty() || text[0] != u'\uFEFF')
        bytes.assign("\xFF\xFE", 2);
    for (char16_t unit : text)
    {
        // Low byte first, whatever the machine's own order: U+0041 becomes 41 00.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::string ReadUtf16AsAscii(const std::filesystem::path& path)
{
    const std::string bytes = ReadFileBytes(path);
    std::string text;
    // An odd last byte is dropped. A byte-order mark comes out as a leading '?', since its high
    // byte is 0xFE, so the text proper then starts at offset 1.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += bytes[i + 1] == 0 ? bytes[i] : '?';
    return text;
}
