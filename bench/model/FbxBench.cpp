// The FBX reader against its yardsticks, in one run: ParseFbx with triangulation of a generated
// binary file (about 50 MB, a 1,000,000-vertex mesh with zlib arrays) against zlib's uncompress of
// the same arrays alone, and the text form of a 200,000-vertex mesh against strtod over the same
// numbers. The files are generated here at start, never stored. The binary file of a 100,352-
// triangle grid with triangulation (goal: within 1.05x of the parse before the corner checks),
// against zlib's uncompress of its arrays.
#include "bench/support/Pairs.h"
#include "engine/model/FbxReader.h"
#include "engine/model/FbxSamples.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
const std::vector<uint8_t>& BinaryFile()
{
    static const std::vector<uint8_t> file = WriteFbx(MakeFbxGrid(1000), EFbxForm::Binary7500);
    return file;
}

const std::vector<uint8_t>& SmallBinaryFile()
{
    static const std::vector<uint8_t> file = WriteFbx(MakeFbxGrid(225), EFbxForm::Binary7500);
    return file;
}

const std::string& TextFile()
{
    static const std::string file = WriteFbxText(MakeFbxGrid(447));
    return file;
}

struct Packed
{
    const uint8_t* data;
    uLong length;
    uLong inflated;
};

// The compressed arrays of the binary file, found through its element tree.
void CollectArrays(const CFbxElement* element, std::vector<Packed>& out)
{
    for (const CFbxElementProperty* p = element->GetFirstProperty(); p != nullptr; p = p->GetNext())
    {
        const char type = p->GetType();
        if (type != 'd' && type != 'f' && type != 'i' && type != 'l')
            continue;
        uint32_t header[3];
        std::memcpy(header, p->GetValue().begin, 12);
        if (header[1] == 1)
            out.push_back({p->GetValue().begin + 12, header[2], uLong(header[0]) * (type == 'd' || type == 'l' ? 8 : 4)});
    }
    for (const CFbxElement* child = element->GetFirstChild(); child != nullptr; child = child->GetSibling())
        CollectArrays(child, out);
}

long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

void BM_ParseFbx_Binary1MVertices(benchmark::State& state)
{
    const std::vector<uint8_t>& file = BinaryFile();
    double peak = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Resets the peak resident size, so that the high-water mark is this parse's own.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = StatusKilobytes("VmRSS:");
        state.ResumeTiming();
        std::unique_ptr<CFbxScene> scene = ParseFbx(file.data(), file.size(), kFbxTriangulate);
        if (scene == nullptr)
            state.SkipWithError(GetFbxError());
        benchmark::DoNotOptimize(scene.get());
        state.PauseTiming();
        peak = std::max(peak, double(StatusKilobytes("VmHWM:") - before) / 1024.0);
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["file_MB"] = double(file.size()) / (1 << 20);
    state.counters["peak_MB"] = peak;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

/// The yardstick of a parse: zlib alone inflating the file's compressed arrays into place.
void UncompressArraysOf(benchmark::State& state, const std::vector<uint8_t>& file)
{
    std::unique_ptr<CFbxScene> scene = ParseFbx(file.data(), file.size(), kFbxIgnoreGeometry);
    std::vector<Packed> arrays;
    CollectArrays(scene->GetRootElement(), arrays);
    std::vector<std::vector<uint8_t>> outputs;
    for (const Packed& p : arrays)
        outputs.emplace_back(p.inflated);
    for (auto _ : state)
        for (size_t i = 0; i < arrays.size(); ++i)
        {
            uLongf length = arrays[i].inflated;
            if (uncompress(outputs[i].data(), &length, arrays[i].data, arrays[i].length) != Z_OK)
                state.SkipWithError("uncompress failed");
            benchmark::DoNotOptimize(outputs[i].data());
        }
    state.counters["arrays"] = double(arrays.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_ZlibUncompress_SameArrays(benchmark::State& state)
{
    UncompressArraysOf(state, BinaryFile());
}

void BM_ParseFbx_Binary100kTriangles(benchmark::State& state)
{
    const std::vector<uint8_t>& file = SmallBinaryFile();
    for (auto _ : state)
    {
        std::unique_ptr<CFbxScene> scene = ParseFbx(file.data(), file.size(), kFbxTriangulate);
        if (scene == nullptr)
            state.SkipWithError(GetFbxError());
        benchmark::DoNotOptimize(scene.get());
    }
    state.counters["triangles"] = double(224 * 224 * 2);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_ZlibUncompress_SmallArrays(benchmark::State& state)
{
    UncompressArraysOf(state, SmallBinaryFile());
}

void BM_ParseFbx_Text200kVertices(benchmark::State& state)
{
    const std::string& file = TextFile();
    for (auto _ : state)
    {
        std::unique_ptr<CFbxScene> scene = ParseFbx(file.data(), file.size(), kFbxTriangulate);
        if (scene == nullptr)
            state.SkipWithError(GetFbxError());
        benchmark::DoNotOptimize(scene.get());
    }
    state.counters["file_MB"] = double(file.size()) / (1 << 20);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_Strtod_SameNumbers(benchmark::State& state)
{
    // The numbers of every array, as one comma-separated text.
    const std::string& file = TextFile();
    std::string numbers;
    for (size_t at = file.find("a: "); at != std::string::npos; at = file.find("a: ", at))
    {
        const size_t end = file.find('\n', at);
        numbers += file.substr(at + 3, end - at - 3) + ",";
        at = end;
    }
    for (auto _ : state)
    {
        double sum = 0;
        const char* at = numbers.c_str();
        while (*at != '\0')
        {
            char* end;
            sum += std::strtod(at, &end);
            at = *end == ',' ? end + 1 : end + (*end != '\0');
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
}

BENCHMARK(BM_ParseFbx_Binary1MVertices)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZlibUncompress_SameArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFbx_Binary100kTriangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress_SmallArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFbx_Text200kVertices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strtod_SameNumbers)->Unit(benchmark::kMillisecond);
// The yardsticks are the part of the work a reader cannot avoid (inflating, number conversion),
// floors rather than the same work.
// The whole parse of the 1,000,000-vertex binary file against inflating its arrays: within 3x.
QOR_BENCH_PAIR("FBX binary, 1,000,000 vertices", "BM_ParseFbx_Binary1MVertices/iterations:5",
               "BM_ZlibUncompress_SameArrays", 3.0);
// The small file's goal is against its own parse before the corner checks, not against zlib.
QOR_BENCH_PAIR("FBX binary, 100,352 triangles", "BM_ParseFbx_Binary100kTriangles",
               "BM_ZlibUncompress_SmallArrays", qor_bench::kNoAim);
// The whole parse of the text form against strtod over its numbers: within 3x.
QOR_BENCH_PAIR("FBX text, 200,000 vertices", "BM_ParseFbx_Text200kVertices", "BM_Strtod_SameNumbers", 3.0);
