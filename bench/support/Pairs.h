// A benchmark pair: one of our cases against the yardstick that does the same work, with the aim
// for their ratio written once, here beside the case, so that `scripts/bench` reads it from the
// program and prints the table of every pair. The ratio is ours / yardstick, both the fastest of
// the repetitions; an aim is met when the ratio is at or below it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qor_bench
{
/// The aim of a pair whose case states none: the table prints its ratio, neither met nor missed.
inline constexpr double kNoAim = 0.0;

// Registers the pair in the program's context ("qor.pair.<label>" = "<ours>|<yardstick>|<aim>");
// the names are the full benchmark names as the program prints them, arguments included.
// With QOR_BENCH_LIST_PAIRS set, each pair is also printed as its context line ("qor.pair.<label>=...")
// when the program starts, so that `--benchmark_list_tests` names the pairs without running a case:
// Google Benchmark writes the context only ahead of a run.
inline int DeclarePair(const char* label, const char* ours, const char* yardstick, double aim)
{
    if (std::getenv("QOR_BENCH_LIST_PAIRS") != nullptr)
        std::printf("qor.pair.%s=%s|%s|%g\n", label, ours, yardstick, aim);
    benchmark::AddCustomContext(std::string("qor.pair.") + label,
                                std::string(ours) + "|" + yardstick + "|" + std::to_string(aim));
    return 0;
}
} // namespace qor_bench

#define QOR_BENCH_PAIR_NAME2(a, b) a##b
#define QOR_BENCH_PAIR_NAME(a, b) QOR_BENCH_PAIR_NAME2(a, b)
// QOR_BENCH_PAIR("Layout solve after one change", "BM_LayoutSolveAfterOneChange",
//                "BM_HandSolveAfterOneChange", 10.0);
#define QOR_BENCH_PAIR(label, ours, yardstick, aim)                                                              \
    [[maybe_unused]] static const int QOR_BENCH_PAIR_NAME(g_QorBenchPair, __COUNTER__) =                          \
        ::qor_bench::DeclarePair(label, ours, yardstick, aim)
