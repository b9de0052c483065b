// Runs saved inputs once through one fuzz target's entry, in the sanitizer build of the tests, so
// that every seed and saved failure is checked without a second (clang) build of the engine:
//   fuzz_replay TARGET PATH...    PATH is an input file or a folder of them (not recursive)
// Each input is handed over in a buffer of exactly its size, as libFuzzer does, so that a read past
// its end is caught. An input that runs longer than the time limit fails the replay.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#define QOR_FUZZ_TARGET(name) extern "C" int QorFuzz##name(const uint8_t* data, size_t size);
#include "FuzzTargets.inc"
#undef QOR_FUZZ_TARGET

namespace
{
struct CTarget
{
    const char* name;
    int (*entry)(const uint8_t*, size_t);
};

const CTarget kTargets[] = {
#define QOR_FUZZ_TARGET(name) {#name, QorFuzz##name},
#include "FuzzTargets.inc"
#undef QOR_FUZZ_TARGET
};

// Seconds one input may take; libFuzzer's replay in scripts/fuzz uses the same.
constexpr unsigned kInputSeconds = 10;

char g_Current[4096];

void OnTimeout(int)
{
    static const char prefix[] = "fuzz replay: an input ran past the time limit: ";
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
    ignored = write(STDERR_FILENO, g_Current, strlen(g_Current));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(1);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: fuzz_replay TARGET PATH...\ntargets:");
        for (const CTarget& target : kTargets)
            std::fprintf(stderr, " %s", target.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    const CTarget* target = nullptr;
    for (const CTarget& candidate : kTargets)
        if (std::strcmp(candidate.name, argv[1]) == 0)
            target = &candidate;
    if (target == nullptr)
    {
        std::fprintf(stderr, "fuzz_replay: no target %s\n", argv[1]);
        return 2;
    }

    // Absolute paths: a target's set-up moves the working folder into a temporary one.
    std::vector<std::filesystem::path> inputs;
    for (int i = 2; i < argc; ++i)
    {
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::absolute(argv[i], ec);
        if (std::filesystem::is_directory(path, ec))
        {
            for (const auto& entry : std::filesystem::directory_iterator(path, ec))
                if (entry.is_regular_file(ec))
                    inputs.push_back(entry.path());
        }
        else if (std::filesystem::is_regular_file(path, ec))
            inputs.push_back(path);
        else
        {
            std::fprintf(stderr, "fuzz_replay: no input at %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());

    std::signal(SIGALRM, OnTimeout);
    for (const std::filesystem::path& path : inputs)
    {
        std::ifstream file(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!file.good() && !file.eof())
        {
            std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
            return 1;
        }
        std::snprintf(g_Current, sizeof g_Current, "%s", path.c_str());
        std::fprintf(stderr, "Running: %s\n", g_Current);
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), copy.get());
        alarm(kInputSeconds);
        target->entry(copy.get(), bytes.size());
        alarm(0);
    }
    std::printf("fuzz replay %s: %zu inputs passed\n", target->name, inputs.size());
    return 0;
}
