// An F32 list of one million elements written as text and read back, through the conversion table
// (the path of node files and the console). The yardstick is std::to_chars / std::from_chars in a
// plain loop over the same values, with the same six significant digits as "%g", so the figure is
// what our printf/scanf-shaped path costs over the fastest standard conversion.
#include "bench/support/Pairs.h"
#include "engine/core/Convert.h"
#include "engine/core/Value.h"
#include "engine/core/ValueType.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr size_t elementCount = 1000000;

const F32Vector& Values()
{
    static const F32Vector values = [] {
        std::mt19937 generator(12345);
        std::uniform_real_distribution<float> distribution(-1000.0f, 1000.0f);
        F32Vector v(elementCount);
        for (float& f : v)
            f = distribution(generator);
        return v;
    }();
    return values;
}

std::string ToCharsText(const F32Vector& values)
{
    std::string text;
    text.reserve(values.size() * 12);
    char buffer[32];
    for (float value : values)
    {
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
        text.append(buffer, result.ptr);
        text += ',';
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

void BM_WriteF32List_Ours(benchmark::State& state)
{
    const F32Vector& values = Values();
    std::u16string text;
    for (auto _ : state)
    {
        ConvertValue(&text, ValueTypeString, &values, ValueTypeF32Vector);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(elementCount));
}

void BM_WriteF32List_ToChars(benchmark::State& state)
{
    const F32Vector& values = Values();
    for (auto _ : state)
    {
        std::string text = ToCharsText(values);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(elementCount));
}

void BM_ReadF32List_Ours(benchmark::State& state)
{
    std::u16string text;
    ConvertValue(&text, ValueTypeString, &Values(), ValueTypeF32Vector);
    F32Vector values;
    for (auto _ : state)
    {
        const bool ok = ConvertValue(&values, ValueTypeF32Vector, &text, ValueTypeString);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(values.data());
    }
    if (values.size() != elementCount)
        state.SkipWithError("the list did not read back whole");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(elementCount));
}

void BM_ReadF32List_FromChars(benchmark::State& state)
{
    const std::string text = ToCharsText(Values());
    F32Vector values;
    for (auto _ : state)
    {
        values.clear();
        const char* position = text.data();
        const char* const end = text.data() + text.size();
        while (position < end)
        {
            float value = 0;
            const auto result = std::from_chars(position, end, value);
            values.push_back(value);
            position = result.ptr + 1;
        }
        benchmark::DoNotOptimize(values.data());
    }
    if (values.size() != elementCount)
        state.SkipWithError("the list did not read back whole");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(elementCount));
}
}

BENCHMARK(BM_WriteF32List_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteF32List_ToChars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadF32List_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadF32List_FromChars)->Unit(benchmark::kMillisecond);
// Writing against std::to_chars over the same values: within 2x.
QOR_BENCH_PAIR("F32 list written as text", "BM_WriteF32List_Ours", "BM_WriteF32List_ToChars", 2.0);
// Reading against std::from_chars over the same text: within 2x.
QOR_BENCH_PAIR("F32 list read from text", "BM_ReadF32List_Ours", "BM_ReadF32List_FromChars", 2.0);
