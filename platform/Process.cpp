#include "platform/Process.h"

#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace
{
volatile sig_atomic_t g_QuitSignal = 0;
struct sigaction g_PreviousTerm;
struct sigaction g_PreviousInt;
bool g_Installed = false;

void OnQuitSignal(int signal)
{
    if (g_QuitSignal != 0)
    {
        // Asked twice: the main loop has not come round, so the default action ends the process.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_QuitSignal = signal;
}
}

bool InstallQuitSignals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume: the loop notices the flag at its next pass.
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, &g_PreviousTerm) != 0)
        return false;
    if (sigaction(SIGINT, &action, &g_PreviousInt) != 0)
    {
        sigaction(SIGTERM, &g_PreviousTerm, nullptr);
        return false;
    }
    g_Installed = true;
    return true;
}

void RemoveQuitSignals()
{
    if (!g_Installed)
        return;
    sigaction(SIGTERM, &g_PreviousTerm, nullptr);
    sigaction(SIGINT, &g_PreviousInt, nullptr);
    g_Installed = false;
}

int GetQuitSignal()
{
    return g_QuitSignal;
}

void ResetQuitSignalForTesting()
{
    g_QuitSignal = 0;
}

CInstanceLock::~CInstanceLock()
{
    Release();
}

CInstanceLock::EResult CInstanceLock::Take(const char16_t* path, std::u16string* error)
{
    Release();
    // Close-on-exec: a program started from the game must not inherit the lock.
    const int file = open(PathToNative(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0)
    {
        if (error != nullptr)
            *error = GetLastSystemErrorText();
        return kLockFailed;
    }
    if (flock(file, LOCK_EX | LOCK_NB) != 0)
    {
        const int reason = errno;
        if (error != nullptr)
            *error = GetLastSystemErrorText();
        close(file);
        return reason == EWOULDBLOCK ? kLockHeldElsewhere : kLockFailed;
    }
    m_File = file;
    return kLockTaken;
}

void CInstanceLock::Release()
{
    if (m_File < 0)
        return;
    flock(m_File, LOCK_UN);
    close(m_File);
    m_File = -1;
}

std::u16string GetLastSystemErrorText()
{
    const int number = errno;
    char buffer[256] = {};
    // The GNU form answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(number, buffer, sizeof buffer);
    return PathFromNative(text != nullptr ? text : "unknown error");
}
