// The guard around a compiled script's call: the call's own fault comes back as false, while a
// signal sent to the process or another thread's fault still reaches the handler that was there
// before (in the program, the crash guard), each run in a child process so it may end.
#include "platform/ScriptCompiler.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace
{
constexpr int kHandledExit = 42;

// A page that may not be touched, made in the child before the fault.
void* g_Forbidden = nullptr;

void ExitFromHandler(int, siginfo_t*, void*)
{
    _exit(kHandledExit);
}

// Runs body in a child whose SIGSEGV handler ends it with kHandledExit; answers the exit code, or
// 1000 + the signal that ended it.
template <typename Body>
int RunChild(Body body)
{
    const pid_t child = fork();
    if (child == 0)
    {
        struct sigaction action{};
        action.sa_sigaction = ExitFromHandler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
        g_Forbidden = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        _exit(g_Forbidden == MAP_FAILED ? 4 : body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

void WriteToTheForbiddenPage(void*)
{
    *static_cast<volatile int*>(g_Forbidden) = 1;
}
} // namespace

TEST(FaultGuard, TheCallsOwnFaultReturnsFalseAndTheEarlierHandlerStaysInPlace)
{
    EXPECT_EQ(RunChild([] {
                  if (CallGuarded(WriteToTheForbiddenPage, nullptr))
                      return 1;
                  if (!CallGuarded([](void*) {}, nullptr))
                      return 2;
                  // The guard is gone again: this fault reaches the child's own handler.
                  WriteToTheForbiddenPage(nullptr);
                  return 3;
              }),
              kHandledExit);
}

TEST(FaultGuard, ASignalSentDuringTheCallReachesTheEarlierHandler)
{
    EXPECT_EQ(RunChild([] {
                  CallGuarded([](void*) { raise(SIGSEGV); }, nullptr);
                  return 1; // the guard swallowed a signal somebody sent
              }),
              kHandledExit);
}

TEST(FaultGuard, AnotherThreadsFaultDuringTheCallReachesTheEarlierHandler)
{
    EXPECT_EQ(RunChild([] {
                  CallGuarded(
                      [](void*) {
                          std::thread other([] { WriteToTheForbiddenPage(nullptr); });
                          other.join();
                      },
                      nullptr);
                  return 1; // the other thread's fault jumped into this thread's call
              }),
              kHandledExit);
}
