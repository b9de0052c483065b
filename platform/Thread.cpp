#include "platform/Thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

namespace
{
// Priorities are nice values relative to the main thread's at start-up: below normal is one step
// nicer, above normal one step less nice (which needs CAP_SYS_NICE or a raised RLIMIT_NICE).
int ReadBaseNice()
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? nice : 0;
}

const int g_BaseNice = ReadBaseNice();

// What a new thread needs, shared between the starter and the thread so that neither depends on
// the other's lifetime; the starter waits only for the id.
struct CThreadStart
{
    ThreadRoutine routine = nullptr;
    void* parameter = nullptr;
    int priorityLevel = ThreadPriorityBelowNormal;
    std::mutex mutex;
    std::condition_variable started;
    uint32_t id = 0;
};

void* ThreadEntry(void* argument)
{
    auto* argumentHolder = static_cast<std::shared_ptr<CThreadStart>*>(argument);
    std::shared_ptr<CThreadStart> start = std::move(*argumentHolder);
    delete argumentHolder;
    const uint32_t id = GetCurrentThreadId();
    SetThreadPriorityLevel(id, start->priorityLevel);
    const ThreadRoutine routine = start->routine;
    void* const parameter = start->parameter;
    {
        std::lock_guard<std::mutex> guard(start->mutex);
        start->id = id;
    }
    start->started.notify_one();
    start.reset();
    routine(parameter);
    return nullptr;
}

// Creates the thread and waits until it has its id and priority; 0 on failure.
uint32_t Launch(pthread_t& thread, ThreadRoutine routine, void* parameter, int priorityLevel, bool detached)
{
    if (routine == nullptr)
        return 0;
    auto start = std::make_shared<CThreadStart>();
    start->routine = routine;
    start->parameter = parameter;
    start->priorityLevel = priorityLevel;
    auto* argument = new std::shared_ptr<CThreadStart>(start);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (detached)
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int result = pthread_create(&thread, &attributes, ThreadEntry, argument);
    pthread_attr_destroy(&attributes);
    if (result != 0)
    {
        delete argument;
        return 0;
    }
    std::unique_lock<std::mutex> lock(start->mutex);
    start->started.wait(lock, [&] { return start->id != 0; });
    return start->id;
}
}

uint32_t StartThread(ThreadRoutine routine, void* parameter)
{
    pthread_t thread;
    return Launch(thread, routine, parameter, ThreadPriorityBelowNormal, true);
}

CThread::~CThread()
{
    Join();
}

bool CThread::Start(ThreadRoutine routine, void* parameter, int priorityLevel)
{
    if (m_Started)
        return false;
    m_Id = Launch(m_Thread, routine, parameter, priorityLevel, false);
    m_Started = m_Id != 0;
    return m_Started;
}

void CThread::Join()
{
    if (!m_Started)
        return;
    pthread_join(m_Thread, nullptr);
    m_Started = false;
}

void SetThreadPriorityLevel(uint32_t threadId, int level)
{
    int nice;
    switch (level)
    {
    case ThreadPriorityBelowNormal: nice = g_BaseNice + 1; break;
    case ThreadPriorityNormal: nice = g_BaseNice; break;
    case ThreadPriorityAboveNormal: nice = g_BaseNice - 1; break;
    default: return;
    }
    // Best effort: without the right to raise a priority the thread keeps the one it has.
    setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), std::clamp(nice, -20, 19));
}

uint32_t GetCurrentThreadId()
{
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}

void YieldThread()
{
    sched_yield();
}

void SleepMicroseconds(uint64_t us)
{
    const uint64_t ms = SleepMillisecondsFor(us);
    if (ms == 0)
    {
        sched_yield(); // a sleep of 0 ms gives up the time slice
        return;
    }
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

uint32_t CountHardwareThreads()
{
    // The processors of the process's affinity mask (the main thread's), counted bit by bit:
    // the mask's value says nothing about how many bits are set.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2)
    {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(getpid(), size, set) == 0)
        {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return count > 0 ? static_cast<uint32_t>(count) : 1;
        }
        CPU_FREE(set);
        if (errno != EINVAL)
            break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}
