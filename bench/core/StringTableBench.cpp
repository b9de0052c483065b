// Interning throughput and memory of the constant string table, against two yardsticks: the
// standard library's hash set of strings, and a sorted array of views with insertion (the
// table's classic layout, whose insertions move half the array each). Memory is the heap's own count
// of bytes handed out (glibc's mallinfo2: in use plus mapped), before and after, so pages freed by
// earlier benchmarks and reused do not flatter whichever runs later.
#include "bench/support/Pairs.h"
#include "engine/core/StringTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace
{
constexpr size_t kNames = 1'000'000;

/// Distinct, name-like texts ("Entity/Item_3kf9a" and the like) in random order.
const std::vector<std::u16string>& DistinctNames()
{
    static const std::vector<std::u16string> names = [] {
        const char* stems[] = {"Node", "Entity/Item_", "Property:", "Group:File:", "State/", "Tarvion/Unit/", "Mesh_", "Sound:"};
        std::vector<std::u16string> result;
        result.reserve(kNames);
        for (size_t i = 0; i < kNames; ++i)
        {
            std::string text = stems[i % std::size(stems)];
            for (size_t v = i * 2654435761u % 1000003u + i * 1000003u; v != 0; v /= 36)
                text += "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
            result.emplace_back(text.begin(), text.end());
        }
        std::shuffle(result.begin(), result.end(), std::mt19937_64(42));
        return result;
    }();
    return names;
}

/// Bytes the heap has handed out and not had back, large blocks mapped on their own included.
double HeapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

void BM_InternDistinctNames(benchmark::State& state)
{
    const std::vector<std::u16string>& names = DistinctNames();
    double heapMegabytes = -1;
    for (auto _ : state)
    {
        const double before = HeapBytesInUse();
        CStringTable table;
        for (const std::u16string& name : names)
            benchmark::DoNotOptimize(table.Intern(CName(name.c_str(), static_cast<int32_t>(name.size()))).text);
        if (heapMegabytes < 0)
            heapMegabytes = (HeapBytesInUse() - before) / (1 << 20);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
    state.counters["heap_MB"] = heapMegabytes;
}
BENCHMARK(BM_InternDistinctNames)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InternExistingNames(benchmark::State& state)
{
    const std::vector<std::u16string>& names = DistinctNames();
    CStringTable table;
    for (const std::u16string& name : names)
        table.Intern(CName(name.c_str(), static_cast<int32_t>(name.size())));
    for (auto _ : state)
    {
        for (const std::u16string& name : names)
            benchmark::DoNotOptimize(table.Intern(CName(name.c_str(), static_cast<int32_t>(name.size()))).text);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_InternExistingNames)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NumberNameCached(benchmark::State& state)
{
    uint32_t n = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(GetNumberName(n).text);
        n = (n + 1) % 1000;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_NumberNameCached);

// Yardstick: a hash set of owned strings.
void BM_YardstickUnorderedSet(benchmark::State& state)
{
    const std::vector<std::u16string>& names = DistinctNames();
    double heapMegabytes = -1;
    for (auto _ : state)
    {
        const double before = HeapBytesInUse();
        std::unordered_set<std::u16string> set;
        set.reserve(400'000);
        for (const std::u16string& name : names)
            benchmark::DoNotOptimize(set.insert(name).first->data());
        if (heapMegabytes < 0)
            heapMegabytes = (HeapBytesInUse() - before) / (1 << 20);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
    state.counters["heap_MB"] = heapMegabytes;
}
BENCHMARK(BM_YardstickUnorderedSet)->Unit(benchmark::kMillisecond)->Iterations(3);
QOR_BENCH_PAIR("Interning distinct names", "BM_InternDistinctNames/iterations:3",
               "BM_YardstickUnorderedSet/iterations:3", qor_bench::kNoAim);

// Yardstick: the sorted array of views with insertion, on the first n names (quadratic, so it
// runs on fewer names; compare the time per name as n doubles).
void BM_YardstickSortedArray(benchmark::State& state)
{
    const std::vector<std::u16string>& names = DistinctNames();
    const size_t count = static_cast<size_t>(state.range(0));
    for (auto _ : state)
    {
        std::vector<char16_t> pool;
        pool.reserve(count * 32);
        std::vector<CName> index;
        index.reserve(400'000);
        for (size_t i = 0; i < count; ++i)
        {
            const CName key(names[i].c_str(), static_cast<int32_t>(names[i].size()));
            auto at = std::lower_bound(index.begin(), index.end(), key,
                                       [](const CName& a, const CName& b) { return a.Compare(b) < 0; });
            if (at != index.end() && at->Compare(key) == 0)
                continue;
            const size_t start = pool.size();
            pool.insert(pool.end(), key.text, key.text + key.length);
            pool.push_back(0);
            index.insert(at, CName(pool.data() + start, key.length));
        }
        benchmark::DoNotOptimize(index.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_YardstickSortedArray)->Arg(100'000)->Arg(200'000)->Arg(400'000)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
