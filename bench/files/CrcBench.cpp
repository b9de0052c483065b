// Our CRC-32 against zlib's on the same 64 MB buffer, in one run.
#include "bench/support/Pairs.h"
#include "engine/files/Crc32.h"
#include "engine/files/Stream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace
{
// The buffer is filled on the first call and kept for the process, so every case hashes the same
// bytes. Each case takes the reference before its loop, which leaves the fill out of the timing.
const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> data(64u << 20);
        uint32_t state = 0x9E3779B9u;
        for (uint8_t& b : data)
        {
            // The state must never be zero: shifts and XORs of zero give zero, and the whole
            // buffer would be zeros. The fixed start value makes the bytes the same in each run.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b = static_cast<uint8_t>(state >> 24);
        }
        return data;
    }();
    return bytes;
}

void BM_Crc32_Ours(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Buffer();
    // Handing the checksum to DoNotOptimize keeps the compiler from dropping a call whose result
    // is otherwise unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(UpdateCrc32(0, bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_Crc32_OursOverStream(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Buffer();
    for (auto _ : state)
    {
        // A new reader for each pass starts at the first byte, wherever the last pass left its
        // own.
        CMemoryReader reader(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(ComputeCrc32(reader));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_Crc32_Zlib(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_z(0, bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
}

BENCHMARK(BM_Crc32_Ours)->Unit(benchmark::kMillisecond);
// This case is in no pair below; set beside the direct call, it shows what reading through a
// stream adds.
BENCHMARK(BM_Crc32_OursOverStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
// Ours against zlib's crc32 on the same buffer: within 1.5x.
QOR_BENCH_PAIR("CRC-32 of 64 MB", "BM_Crc32_Ours", "BM_Crc32_Zlib", 1.5);
