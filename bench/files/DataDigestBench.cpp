// The crash report's data digest over the shipped node files plus 2,000 generated ones (about
// 20 MB more), against a hand loop doing the same work straight over OpenSSL: walk both trees,
// MD5 every ".qor" file in 64 KiB reads, sort the upper-case hex digests and hash their join.
#include "bench/support/BenchData.h"
#include "bench/support/Pairs.h"
#include "game/app/Services.h"
#include "game/platform/DataDigest.h"
#include "platform/File.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr int kGeneratedFiles = 2000;
constexpr size_t kGeneratedBytes = 10 * 1024;

// A copy of the shipped node files and the generated ones in a folder of the run's home, made once.
const fs::path& InstallFolder()
{
    static const fs::path install = [] {
        const fs::path data = qor_bench::SourceRoot() / "data";
        const char* home = std::getenv("HOME");
        qor_bench::RequireOrExit(home != nullptr && *home != 0, "a HOME folder");
        const fs::path root = fs::path(home) / "DataDigestBench";
        std::error_code error;
        fs::remove_all(root, error);
        size_t shipped = 0;
        for (const char* tree : {"Qor/Data", "Tarvion/Data"})
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data / tree))
                if (entry.is_regular_file() && entry.path().extension() == ".qor")
                {
                    const fs::path target = root / fs::relative(entry.path(), data);
                    fs::create_directories(target.parent_path());
                    fs::copy_file(entry.path(), target);
                    ++shipped;
                }
        qor_bench::RequireOrExit(shipped > 0, "shipped node files under " + data.string());
        // Node files as the game writes them: UTF-16LE after a byte-order mark, brace syntax.
        for (int i = 0; i < kGeneratedFiles; ++i)
        {
            const fs::path folder = root / "Tarvion/Data/Tarvion/Generated" / std::to_string(i / 100);
            fs::create_directories(folder);
            std::u16string text = u"\uFEFFGroup:File \"Item" + std::u16string(1, u'A' + i % 26) + u"\" {\r\n";
            for (int line = 0; text.size() * 2 < kGeneratedBytes; ++line)
            {
                const std::string n = std::to_string(i * 1000 + line);
                text += u"  Value:Float \"V";
                text.append(n.begin(), n.end());
                text += u"\" { Value = ";
                text.append(n.begin(), n.end());
                text += u".5; }\r\n";
            }
            text += u"}\r\n";
            std::ofstream(folder / ("Node" + std::to_string(i) + ".qor"), std::ios::binary)
                .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
        }
        // The list file goes to the user's folder.
        fs::create_directories(fs::path(PathToNative(GetGameDocumentsPath().c_str())));
        return root;
    }();
    return install;
}

std::string HexMd5OfFile(const fs::path& path, std::vector<unsigned char>& buffer)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), file)) != 0)
        EVP_DigestUpdate(context, buffer.data(), count);
    std::fclose(file);
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : digest)
    {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string HandDigest(const fs::path& install)
{
    std::vector<unsigned char> buffer(64 * 1024);
    std::vector<std::string> digests;
    for (const char* tree : {"Qor/Data", "Tarvion/Data"})
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(install / tree))
            if (entry.is_regular_file() && entry.path().native().ends_with(".qor"))
                digests.push_back(HexMd5OfFile(entry.path(), buffer));
    std::sort(digests.begin(), digests.end());
    std::string list;
    for (const std::string& digest : digests)
        list += digest;
    // The same list file the game writes and reads back.
    const fs::path listFile = fs::path(PathToNative(GetGameDocumentsPath().c_str())) / "hash.txt";
    std::ofstream(listFile, std::ios::binary).write(list.data(), static_cast<std::streamsize>(list.size()));
    const std::string digest = HexMd5OfFile(listFile, buffer);
    fs::remove(listFile);
    return digest;
}

// The folder, checked once: both sides must give the same digest, or their times would mean
// nothing. The check also reads every file once, so both cases start from the same warm cache.
const fs::path& CheckedInstallFolder()
{
    static const fs::path& install = []() -> const fs::path& {
        const fs::path& folder = InstallFolder();
        const std::string hand = HandDigest(folder);
        const std::u16string ours = ComputeDataDigest(PathFromNative(folder.c_str()).c_str());
        if (std::u16string(hand.begin(), hand.end()) != ours)
            qor_bench::ExitMissing("the same digest from the game and the hand loop");
        return folder;
    }();
    return install;
}

void BM_DataDigest_Ours(benchmark::State& state)
{
    const std::u16string install = PathFromNative(CheckedInstallFolder().c_str());
    for (auto _ : state)
    {
        const std::u16string digest = ComputeDataDigest(install.c_str());
        if (digest.size() != 32)
            qor_bench::ExitMissing("a data digest of the benchmark's install folder");
        benchmark::DoNotOptimize(digest.data());
    }
}

void BM_DataDigest_HandOpenSsl(benchmark::State& state)
{
    const fs::path& install = CheckedInstallFolder();
    for (auto _ : state)
    {
        const std::string digest = HandDigest(install);
        benchmark::DoNotOptimize(digest.data());
    }
}
} // namespace

BENCHMARK(BM_DataDigest_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataDigest_HandOpenSsl)->Unit(benchmark::kMillisecond);
// Ours against a hand loop over OpenSSL's MD5 with the same 64 KiB reads: within 1.2x.
QOR_BENCH_PAIR("Data digest of shipped + 2,000 node files", "BM_DataDigest_Ours", "BM_DataDigest_HandOpenSsl", 1.2);
