// Files as tests see them: the source tree, whole files as bytes, node-file texts as their bytes
// and the UTF-16LE logs read as ASCII.
#pragma once

#include <filesystem>
#include <string>

/// The repository's root: QOR_SOURCE_DIR, which ctest sets, else the folder above tests/.
std::filesystem::path SourceTree();

/// The whole file; empty when it is missing or cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);
/// Writes bytes as the whole file, making its folders first.
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

/// The text as a node file stores it: UTF-16LE after a byte-order mark (added when the text does
/// not start with one).
std::string Utf16File(const std::u16string& text);

/// A UTF-16LE text file (a log) as ASCII, with '?' for every other unit: enough for the checks.
std::string ReadUtf16AsAscii(const std::filesystem::path& path);
