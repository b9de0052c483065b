// The connected-region labelling of a navigation: one whole run of the region builder over the
// passability bytes of a 1024 x 1024 and a 4096 x 4096 map (scattered obstacles, a few long walls
// with gaps and a river), against a plain two-pass union-find over the same bytes that gives the
// same regions (4-neighbour areas, areas below 64 cells dropped, the first area kept).
#include "bench/support/Pairs.h"
#include "game/sim/location/Navigation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace
{
/// A map's passability: a fifth of the cells blocked at random, walls every 200 rows and columns
/// with a gap every 97 cells, and a river across the middle with one ford.
std::vector<uint8_t> MakeLandBytes(uint32_t side)
{
    std::vector<uint8_t> bytes(size_t(side) * side, 1);
    uint32_t state = 12345;
    for (uint8_t& cell : bytes)
    {
        state = state * 1664525u + 1013904223u;
        cell = (state >> 24) < 51 ? 0 : 1;
    }
    for (uint32_t line = 100; line < side; line += 200)
        for (uint32_t along = 0; along < side; ++along)
            if (along % 97 > 2)
            {
                bytes[size_t(line) * side + along] = 0;
                bytes[size_t(along) * side + line] = 0;
            }
    for (uint32_t row = side / 2; row < side / 2 + 6; ++row)
        for (uint32_t col = 0; col < side; ++col)
            if (col < side / 3 || col > side / 3 + 4)
                bytes[size_t(row) * side + col] = 0;
    return bytes;
}

const std::vector<uint8_t>& LandBytes(uint32_t side)
{
    static std::vector<uint8_t> small = MakeLandBytes(1024);
    static std::vector<uint8_t> large = MakeLandBytes(4096);
    return side == 1024 ? small : large;
}

void BM_RegionLabelling(benchmark::State& state)
{
    const uint32_t side = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t>& bytes = LandBytes(side);
    const CRegionBounds bounds{side, side, 0, side - 1, 0, side - 1};
    std::vector<uint16_t> regions(bytes.size());
    CRegionBuilder builder;
    for (auto _ : state)
    {
        builder.Run(
            bounds,
            [&](uint32_t row, uint8_t* out) { std::copy_n(bytes.data() + size_t(row) * side, side, out); },
            regions.data());
        benchmark::DoNotOptimize(regions.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(bytes.size()));
    state.counters["labels"] = builder.GetLabelCount();
}
BENCHMARK(BM_RegionLabelling)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

/// The yardstick: labels of 32 bits, a union-find with path halving and union by the smaller
/// root, then a second pass through the roots with the same small-area rule.
void BM_HandRegionUnionFind(benchmark::State& state)
{
    const uint32_t side = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t>& bytes = LandBytes(side);
    std::vector<uint32_t> labels(bytes.size());
    std::vector<uint32_t> parents;
    std::vector<uint32_t> sizes;
    std::vector<uint16_t> regions(bytes.size());
    const auto find = [&](uint32_t label) {
        while (parents[label] != label)
        {
            parents[label] = parents[parents[label]];
            label = parents[label];
        }
        return label;
    };
    for (auto _ : state)
    {
        parents.assign(1, 0);
        for (uint32_t row = 0; row < side; ++row)
            for (uint32_t col = 0; col < side; ++col)
            {
                const size_t at = size_t(row) * side + col;
                if (bytes[at] == 0)
                {
                    labels[at] = 0;
                    continue;
                }
                const uint32_t up = row > 0 ? labels[at - side] : 0, left = col > 0 ? labels[at - 1] : 0;
                if (up == 0 && left == 0)
                {
                    labels[at] = static_cast<uint32_t>(parents.size());
                    parents.push_back(labels[at]);
                }
                else if (up == 0 || left == 0 || up == left)
                    labels[at] = up != 0 ? up : left;
                else
                {
                    const uint32_t a = find(up), b = find(left);
                    parents[std::max(a, b)] = std::min(a, b);
                    labels[at] = std::min(a, b);
                }
            }
        sizes.assign(parents.size(), 0);
        for (size_t at = 0; at < labels.size(); ++at)
            if (labels[at] != 0)
                ++sizes[find(labels[at])];
        for (size_t at = 0; at < labels.size(); ++at)
        {
            const uint32_t root = labels[at] != 0 ? find(labels[at]) : 0;
            regions[at] = root == 1 || sizes[root] >= kRegionMinCells ? static_cast<uint16_t>(root) : uint16_t(0);
        }
        benchmark::DoNotOptimize(regions.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_HandRegionUnionFind)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

QOR_BENCH_PAIR("Region labelling, 1024 x 1024 cells", "BM_RegionLabelling/1024", "BM_HandRegionUnionFind/1024", 1.5);
QOR_BENCH_PAIR("Region labelling, 4096 x 4096 cells", "BM_RegionLabelling/4096", "BM_HandRegionUnionFind/4096", 1.5);
} // namespace
