// Log lines per second through the whole path: format, repeat test, stamp, "Log" event queued and
// later delivered, open-append-close of "Log.txt". The yardstick is the C library appending the
// same bytes with fopen/fwrite/fclose per line, which shows what the log adds on top of the file
// work it cannot avoid while every line must be in the file when the call returns.
#include "bench/support/Pairs.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "platform/Application.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace
{
namespace fs = std::filesystem;

/// Points the Documents folder at a temporary folder for one benchmark, so that a run never
/// touches the user's real log, and puts everything back afterwards.
class CTemporaryDocuments
{
public:
    CTemporaryDocuments()
    {
        std::string pattern = (fs::temp_directory_path() / "qor-logbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_Folder = pattern;
        const char* previous = std::getenv("XDG_DOCUMENTS_DIR");
        m_HadPrevious = previous != nullptr;
        if (m_HadPrevious)
            m_Previous = previous;
        setenv("XDG_DOCUMENTS_DIR", m_Folder.c_str(), 1);
        SetApplicationName(u"LogBench");
        ResetLogForTesting();
    }

    ~CTemporaryDocuments()
    {
        CancelEvents(nullptr);
        if (m_HadPrevious)
            setenv("XDG_DOCUMENTS_DIR", m_Previous.c_str(), 1);
        else
            unsetenv("XDG_DOCUMENTS_DIR");
        ResetLogForTesting();
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }

    const std::string& Folder() const { return m_Folder; }

private:
    std::string m_Folder;
    std::string m_Previous;
    bool m_HadPrevious = false;
};

/// Queued "Log" events are delivered this often, as the engine frame would.
constexpr int64_t pumpEvery = 256;

void BM_PrintLog(benchmark::State& state)
{
    CTemporaryDocuments documents;
    int64_t line = 0;
    for (auto _ : state)
    {
        PrintLog(kLogInfo, u"Loaded %ls in %d ms (line %lld)", u"Data/System/System.qor", 42, static_cast<long long>(line));
        if (++line % pumpEvery == 0)
            PumpEvents();
    }
    PumpEvents();
    state.SetItemsProcessed(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrintLog);

// A repeated line stops at the comparison with the previous one.
void BM_PrintLogRepeat(benchmark::State& state)
{
    CTemporaryDocuments documents;
    for (auto _ : state)
        PrintLog(kLogInfo, u"Loaded %ls in %d ms", u"Data/System/System.qor", 42);
    PumpEvents();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrintLogRepeat);

// Yardstick: the same UTF-16 bytes appended with the C library, opening and closing per line.
void BM_StdioAppendLine(benchmark::State& state)
{
    CTemporaryDocuments documents;
    const std::string path = documents.Folder() + "/Stdio.txt";
    const std::u16string text = u"[12:34:56] Loaded Data/System/System.qor in 42 ms (line 123456)\n";
    std::vector<uint8_t> bytes;
    for (char16_t unit : text)
    {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    for (auto _ : state)
    {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        if (file != nullptr)
        {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StdioAppendLine);
QOR_BENCH_PAIR("Log line", "BM_PrintLog", "BM_StdioAppendLine", qor_bench::kNoAim);
}
