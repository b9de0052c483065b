// Events posted and delivered per second with 1, 10 and 1,000 handlers on one name, through the
// whole path: construct, queue, pump, deliver to every handler, destroy. The yardstick is a plain
// loop calling the same handlers straight from a vector, which shows what the registry, the pending
// list and their locks cost on top of the calls themselves.
#include "engine/core/Event.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
bool CountCall(CEventPayload*, void* userData)
{
    ++*static_cast<uint64_t*>(userData);
    return true;
}

constexpr int batchSize = 64;

void BM_PostAndPump(benchmark::State& state)
{
    const int64_t handlers = state.range(0);
    uint64_t calls = 0;
    for (int64_t i = 0; i < handlers; ++i)
        RegisterEventHandler(u"Bench:Event", &CountCall, &calls, nullptr, nullptr);
    for (auto _ : state)
    {
        for (int i = 0; i < batchSize; ++i)
            PostEvent(u"Bench:Event", 0.0);
        PumpEvents();
    }
    benchmark::DoNotOptimize(calls);
    while (UnregisterEventHandler(u"Bench:Event", &CountCall, &calls, nullptr, nullptr))
    {
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
    state.counters["handler calls/s"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostAndPump)->Arg(1)->Arg(10)->Arg(1000);

void BM_SendEvent(benchmark::State& state)
{
    const int64_t handlers = state.range(0);
    uint64_t calls = 0;
    for (int64_t i = 0; i < handlers; ++i)
        RegisterEventHandler(u"Bench:Send", &CountCall, &calls, nullptr, nullptr);
    for (auto _ : state)
        SendEvent(u"Bench:Send", nullptr, nullptr);
    benchmark::DoNotOptimize(calls);
    while (UnregisterEventHandler(u"Bench:Send", &CountCall, &calls, nullptr, nullptr))
    {
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendEvent)->Arg(1)->Arg(10)->Arg(1000);

// Yardstick: the same handler calls from a vector, with no registry, list or lock.
void BM_DirectCalls(benchmark::State& state)
{
    const int64_t handlers = state.range(0);
    uint64_t calls = 0;
    std::vector<CEventHandler> records(static_cast<size_t>(handlers), CEventHandler{&CountCall, &calls});
    CPostedEvent event(u"Bench:Direct");
    for (auto _ : state)
    {
        for (const CEventHandler& record : records)
        {
            event.SetPosition(0);
            record.callback(&event, record.userData);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(calls);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectCalls)->Arg(1)->Arg(10)->Arg(1000);
}
