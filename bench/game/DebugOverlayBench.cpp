// The debug overlay's "Block" view: one band of 128 rows of a 4096 map (its playable square, the
// walkers' layer with a few hundred holders, reachability from a mask), at 1 and 4 threads,
// against a plain single-threaded loop of the same comparisons on the same arrays.
#include "bench/support/Pairs.h"
#include "game/play/DebugTools.h"
#include "game/sim/world/Map.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr uint32_t kSide = 4096;
constexpr int32_t kMargin = 64;
/// The band of the second frame: rows 128 to 255, inside the playable square.
constexpr uint32_t kFirstRow = 128;
constexpr uint32_t kSelected = 0x00050007;

struct SOverlayScene
{
    std::vector<uint32_t> walkers = std::vector<uint32_t>(size_t{kSide} * kSide, kFreeCell);
    std::vector<uint8_t> reach = std::vector<uint8_t>(size_t{kSide} * kSide, 0);
    SOverlayScene()
    {
        uint32_t state = 7;
        for (size_t i = 0; i < walkers.size(); ++i)
        {
            state = state * 1664525u + 1013904223u;
            reach[i] = (i % kSide) < kSide * 2 / 3 ? 1 : 0;
            if ((state >> 24) < 2)
                walkers[i] = (state >> 8) & 1 ? kSelected : 0x00090000 | (state & 0xFF);
        }
    }
};

const SOverlayScene& Scene()
{
    static const SOverlayScene scene;
    return scene;
}

void BM_OverlayBlockBand(benchmark::State& state)
{
    const SOverlayScene& scene = Scene();
    std::vector<uint32_t> pixels(size_t{kSide} * kSide);
    COverlayBlockSource source;
    source.walkers = scene.walkers.data();
    source.layerSide = kSide;
    source.selected = kSelected;
    source.minColumn = kMargin;
    source.minRow = kMargin;
    source.maxColumn = int32_t(kSide) - kMargin - 1;
    source.maxRow = int32_t(kSide) - kMargin - 1;
    source.reachMask = scene.reach.data();
    for (auto _ : state)
    {
        PaintOverlayBlockBand(pixels.data(), kSide, kFirstRow, source, static_cast<uint32_t>(state.range(0)));
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_OverlayBlockBand)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainOverlayBand(benchmark::State& state)
{
    const SOverlayScene& scene = Scene();
    std::vector<uint32_t> pixels(size_t{kSide} * kSide);
    for (auto _ : state)
    {
        for (uint32_t row = kFirstRow; row < kFirstRow + kOverlayBandRows; ++row)
            for (uint32_t col = kMargin; col < kSide - kMargin; ++col)
            {
                const size_t at = size_t{row} * kSide + col;
                const uint32_t holder = scene.walkers[at];
                pixels[at] = holder == kSelected ? kOverlayOwn
                             : scene.reach[at] != 0 ? (holder != kFreeCell ? kOverlayReachableHeld : kOverlayClear)
                                                    : kOverlayUnreachable;
            }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_PlainOverlayBand)->Unit(benchmark::kMicrosecond)->UseRealTime();

QOR_BENCH_PAIR("Debug overlay band of a 4096 map, one thread", "BM_OverlayBlockBand/1/real_time",
               "BM_PlainOverlayBand/real_time", 1.5);
} // namespace
