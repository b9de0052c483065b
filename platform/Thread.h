#pragma once
// Threads, their priorities, sleeping and the processor count.
#include <pthread.h>

#include <cstdint>

using ThreadRoutine = void (*)(void*);

/// Priority levels as the engine asks for them; other values leave the priority unchanged.
enum : int
{
    ThreadPriorityBelowNormal = 0,
    ThreadPriorityNormal = 1,
    ThreadPriorityAboveNormal = 2,
};

/// Starts a detached thread at below-normal priority; returns its thread id, 0 on failure.
uint32_t StartThread(ThreadRoutine routine, void* parameter);

/// A joinable thread; the destructor joins a thread that was started and not yet joined.
class CThread
{
public:
    CThread() = default;
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    /// Starts the routine at the given priority level; false when no thread could be made.
    bool Start(ThreadRoutine routine, void* parameter, int priorityLevel = ThreadPriorityBelowNormal);
    void Join();
    /// The thread's id (as GetCurrentThreadId answers inside it); 0 before Start.
    uint32_t Id() const { return m_Id; }
    bool IsRunning() const { return m_Started; }

private:
    pthread_t m_Thread{};
    uint32_t m_Id = 0;
    bool m_Started = false;
};

/// Best effort: level 0 below normal, 1 normal, 2 above normal; any other level changes nothing.
/// Raising a priority may need privileges the process lacks; the request is then dropped.
void SetThreadPriorityLevel(uint32_t threadId, int level);
/// The kernel thread id of the caller (never 0).
uint32_t GetCurrentThreadId();
/// Gives up the rest of the time slice.
void YieldThread();
/// Sleeps whole milliseconds: us / 1000 rounded down; under one millisecond it only yields.
void SleepMicroseconds(uint64_t us);
/// The milliseconds SleepMicroseconds sleeps for a request.
constexpr uint64_t SleepMillisecondsFor(uint64_t us) { return us / 1000; }
/// Number of processors this process may run on (set bits of its affinity mask); at least 1.
uint32_t CountHardwareThreads();
