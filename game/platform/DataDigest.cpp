#include "game/platform/DataDigest.h"

#include "engine/core/Log.h"
#include "game/app/Services.h"
#include "platform/File.h"
#include "platform/Md5.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace
{

// Larger reads than the shipped game's 1,024 bytes give the same digest with far fewer calls.
constexpr size_t kDigestReadSize = 64 * 1024;
// A version file is two short lines; anything longer is not one, and is not read in full.
constexpr size_t kVersionFileLimit = 4096;

// Adds the digest of every node file below the folder, in no particular order (the caller
// sorts). A folder that is missing or cannot be listed adds nothing; one that cannot be entered
// part-way is skipped with what it held.
void AddNodeFileDigests(const std::u16string& folder, std::vector<std::u16string>& digests)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root(PathToNative(folder.c_str()));
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error))
    {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::u16string path = PathFromNative(it->path().c_str());
        if (EndsWith(path, u".qor"))
            digests.push_back(ComputeFileMd5(path.c_str()));
    }
}

} // namespace

std::u16string ComputeFileMd5(const char16_t* path)
{
    if (path == nullptr)
        path = u"";
    PlatformFile* file = OpenFile(path, EFileOpenMode::Read);
    if (file == nullptr)
    {
        PrintLog(kLogError, u"Error opening file %ls Error: %d", path, errno);
        return {};
    }
    // Not zeroed: every byte hashed was read first. Made per call, as the walk's files are
    // hashed one after another anyway.
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kDigestReadSize]);
    CMd5 md5;
    bool ok = true;
    for (;;)
    {
        const size_t count = ReadFile(file, buffer.get(), kDigestReadSize);
        if (count != 0 && !md5.Update(buffer.get(), count))
        {
            PrintLog(kLogError, u"CryptHashData failed: %d", 0);
            ok = false;
            break;
        }
        if (count < kDigestReadSize)
        {
            // A short read ends the file only when the C library says so; otherwise it failed.
            if (!IsFileAtEnd(file))
            {
                PrintLog(kLogError, u"ReadFile failed: %d", errno);
                ok = false;
            }
            break;
        }
    }
    CloseFile(file);
    Md5Digest digest;
    if (!ok)
        return {};
    if (!md5.Finish(digest))
    {
        PrintLog(kLogError, u"CryptGetHashParam failed: %d", 0);
        return {};
    }
    return Md5ToHex(digest);
}

bool EndsWith(std::u16string_view text, std::u16string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::u16string ComputeDataDigest(const char16_t* installFolder)
{
    const std::u16string& user = GetGameDocumentsPath();
    return ComputeDataDigestWithList(installFolder, user.empty() ? std::u16string() : user + u"/hash.txt");
}

std::u16string ComputeDataDigestWithList(const char16_t* installFolder, const std::u16string& listFile)
{
    const std::u16string install = installFolder != nullptr ? installFolder : u"";
    std::vector<std::u16string> digests;
    AddNodeFileDigests(install + u"/Qor/Data/", digests);
    AddNodeFileDigests(install + u"/Tarvion/Data/", digests);
    // std::u16string compares by code unit, as the shipped digest was made.
    std::sort(digests.begin(), digests.end());

    std::string list;
    list.reserve(digests.size() * 32);
    for (const std::u16string& digest : digests)
        for (char16_t unit : digest)
            list.push_back(static_cast<char>(unit));

    PlatformFile* file = listFile.empty() ? nullptr : OpenFile(listFile.c_str(), EFileOpenMode::Write);
    if (file == nullptr)
    {
        PrintLog(kLogError, u"Error creating Hash file.");
        // Hashing whatever file may lie there from an earlier run would report its digest as
        // today's: without a list file of our own there is no digest.
        return {};
    }
    const bool written = WriteFile(file, list.data(), list.size()) == list.size();
    CloseFile(file);
    std::u16string digest;
    if (written)
        digest = ComputeFileMd5(listFile.c_str());
    else
        PrintLog(kLogError, u"Error creating Hash file.");
    if (!RemoveFile(listFile.c_str()))
        PrintLog(kLogError, u"Error deleting Hash file.");
    return digest;
}

std::u16string GetVersionFilePath(const char16_t* installFolder)
{
    return std::u16string(installFolder != nullptr ? installFolder : u"") + u"/Tarvion/Data/Tarvion/version.txt";
}

bool ParseExpectedDigest(std::string_view text, std::u16string& digest)
{
    digest.clear();
    const size_t first = text.find('\n');
    if (first == std::string_view::npos || first + 1 >= text.size())
        return false;
    std::string_view line = text.substr(first + 1);
    line = line.substr(0, line.find('\n'));
    // A version file saved with Windows line ends must still match.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    for (char c : line)
        digest.push_back(static_cast<unsigned char>(c));
    return true;
}

std::u16string ReadExpectedDigest(const char16_t* installFolder)
{
    const std::u16string path = GetVersionFilePath(installFolder);
    PlatformFile* file = OpenFile(path.c_str(), EFileOpenMode::Read);
    if (file == nullptr)
    {
        PrintLog(kLogError, u"Error opening version file.");
        return {};
    }
    std::string text(kVersionFileLimit, '\0');
    text.resize(ReadFile(file, text.data(), text.size()));
    CloseFile(file);
    std::u16string digest;
    if (!ParseExpectedDigest(text, digest))
        PrintLog(kLogError, u"Error version file MD5 missing");
    return digest;
}

bool CheckDataDigest(const char16_t* installFolder)
{
    const std::u16string computed = ComputeDataDigest(installFolder);
    const std::u16string expected = ReadExpectedDigest(installFolder);
    // Two failures (no list file, no version file) agree on an empty text; that is no match.
    const bool match = !computed.empty() && computed == expected;
    if (match)
        PrintLog(kLogInfo, u"Internal Game Hash OK");
    else
        PrintLog(kLogInfo, u"Internal Game Hash Fail %ls", computed.c_str());
    return match;
}
