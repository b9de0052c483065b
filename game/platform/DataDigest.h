#pragma once
// The digest that tells whether the node files on disk are the shipped ones: the MD5 of every
// ".qor" file below the engine's and the game's data folders, written as upper-case hex, sorted
// and joined without separators into "hash.txt" in the user's folder (there only while the
// digest is made); the data digest is the MD5 of that list file. The game ships the expected
// digest on the second line of Tarvion/Data/Tarvion/version.txt in its install folder. Every
// failure is logged and gives an empty or partial result; nothing stops the caller. Main thread
// only.
#include <string>
#include <string_view>

/// The file's MD5 as 32 upper-case hexadecimal digits; empty (logged) when it cannot be read.
std::u16string ComputeFileMd5(const char16_t* path);

/// Case-sensitive suffix test.
bool EndsWith(std::u16string_view text, std::u16string_view suffix);

/// The data digest of the install folder (the folder holding "Qor" and "Tarvion"; null counts
/// as empty). The list file is the user's folder's "hash.txt".
std::u16string ComputeDataDigest(const char16_t* installFolder);
/// The same with the list file named; an empty list path gives an empty digest (logged).
std::u16string ComputeDataDigestWithList(const char16_t* installFolder, const std::u16string& listFile);

/// The version file below an install folder: "<folder>/Tarvion/Data/Tarvion/version.txt".
std::u16string GetVersionFilePath(const char16_t* installFolder);
/// The second line of the install folder's version file, without a line-ending "\r"; empty
/// (logged) when the file cannot be opened or has no second line.
std::u16string ReadExpectedDigest(const char16_t* installFolder);
/// The crash report's check: logs "Internal Game Hash OK" when the data digest equals the version
/// file's (same length, same characters, so a lower-case one never matches; an empty digest
/// never matches), else
/// "Internal Game Hash Fail <computed digest>"; answers whether they matched.
bool CheckDataDigest(const char16_t* installFolder);
/// The same over the file's text, for the fuzzer and the build's freshness check: false when
/// there is no second line.
bool ParseExpectedDigest(std::string_view text, std::u16string& digest);
