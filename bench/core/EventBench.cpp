// Events posted and delivered per second with 1, 10 and 1,000 handlers on one name, through the
// whole path: construct, queue, pump, deliver to every handler, destroy. Two yardsticks: what one
// would write without the engine (a mutex and condition-variable guarded queue of std::function,
// each queued function calling the same number of handlers from a vector, drained in batches), and
// the bare calls from a vector, which show what any queue costs on top of the calls themselves.
#include "bench/support/Pairs.h"
#include "engine/core/Event.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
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

// Yardstick: a plain queue of std::function behind a mutex and a condition variable, filled and
// drained on one thread as the pump does; each function calls the handlers from a vector.
class CPlainEventQueue
{
public:
    void Post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Tasks.push_back(std::move(task));
        }
        m_Ready.notify_one();
    }
    void Pump()
    {
        std::deque<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            due.swap(m_Tasks);
        }
        for (std::function<void()>& task : due)
            task();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Ready;
    std::deque<std::function<void()>> m_Tasks;
};

void BM_PlainQueuePostAndPump(benchmark::State& state)
{
    const int64_t handlers = state.range(0);
    uint64_t calls = 0;
    std::vector<CEventHandler> records(static_cast<size_t>(handlers), CEventHandler{&CountCall, &calls});
    CPlainEventQueue queue;
    for (auto _ : state)
    {
        for (int i = 0; i < batchSize; ++i)
        {
            // Captures as much as a posted event carries (name, due time, source, target), so the
            // function cannot hide in std::function's small buffer for free.
            queue.Post([&records, name = u"Bench:Plain", due = int64_t{i}, source = static_cast<const void*>(nullptr),
                        target = static_cast<const void*>(nullptr)] {
                benchmark::DoNotOptimize(name);
                benchmark::DoNotOptimize(due);
                benchmark::DoNotOptimize(source);
                benchmark::DoNotOptimize(target);
                for (const CEventHandler& record : records)
                    record.callback(nullptr, record.userData);
            });
        }
        queue.Pump();
    }
    benchmark::DoNotOptimize(calls);
    state.SetItemsProcessed(state.iterations() * batchSize);
}
BENCHMARK(BM_PlainQueuePostAndPump)->Arg(1)->Arg(10)->Arg(1000);
// A posted event with one handler against the plain mutex and condition queue: within 2x.
QOR_BENCH_PAIR("Events posted and pumped, 1 handler", "BM_PostAndPump/1", "BM_PlainQueuePostAndPump/1", 2.0);
QOR_BENCH_PAIR("Events posted and pumped, 10 handlers", "BM_PostAndPump/10",
               "BM_PlainQueuePostAndPump/10", qor_bench::kNoAim);
QOR_BENCH_PAIR("Events posted and pumped, 1000 handlers", "BM_PostAndPump/1000",
               "BM_PlainQueuePostAndPump/1000", qor_bench::kNoAim);
}
