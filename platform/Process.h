#pragma once
// The process among the others on the machine: the signals that ask it to quit (SIGTERM and
// SIGINT), and the lock that lets one copy of the program run per user folder.
// InstallQuitSignals runs on the main thread at start; the handler itself only stores the
// signal's number, which is all a signal handler may safely do.
#include <string>

/// SIGTERM and SIGINT then ask the program to quit instead of ending it: the main loop reads
/// GetQuitSignal and ends through the normal shutdown. A second such signal, while the first
/// still waits to be acted on, ends the process the default way (a program stuck in a frame can
/// still be stopped). False when a handler cannot be installed.
bool InstallQuitSignals();
/// Puts back the handlers that were there before InstallQuitSignals.
void RemoveQuitSignals();
/// The signal that asked the program to quit; 0 while none has.
int GetQuitSignal();
/// Forgets a received signal; for tests.
void ResetQuitSignalForTesting();

/// An advisory, exclusive lock on a file, held as long as the object (or the process) lives.
/// The system drops it when the process ends in any way, so a crashed or killed copy never
/// blocks the next start; the file itself may stay.
class CInstanceLock
{
public:
    enum EResult
    {
        kLockTaken,
        /// Another process holds the lock.
        kLockHeldElsewhere,
        /// The file could not be opened or locked for another reason.
        kLockFailed,
    };

    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    /// Opens (creating it when missing) the file and takes the lock without waiting. On
    /// kLockFailed, error (when given) receives the system's reason.
    EResult Take(const char16_t* path, std::u16string* error = nullptr);
    void Release();
    bool IsHeld() const { return m_File >= 0; }

private:
    int m_File = -1;
};

/// The system's text for the error number of the last failed call on this thread.
std::u16string GetLastSystemErrorText();
