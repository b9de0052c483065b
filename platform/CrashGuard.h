#pragma once
// The crash guard. A fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes the dump "Tarvion.dmp"
// (signal, fault address, backtrace) and then the marker "Tarvion.crash" into the folder given at
// installation, and ends the process with exit code 128 + the signal. Nothing else runs inside the
// fault: no log, no screenshot, no box, since any of them may take a lock that the crashed code
// holds. The next start asks TakePreviousCrash for what happened and logs and reports it then.
#include <cstdint>
#include <string>

inline constexpr const char16_t* kCrashDumpFileName = u"Tarvion.dmp";
inline constexpr const char16_t* kCrashMarkerFileName = u"Tarvion.crash";

/// Prepares the two paths below the folder and installs the handlers, on an alternate stack so
/// that a stack overflow of the installing thread is caught too. False when the folder path does
/// not fit or a handler cannot be installed. Installing again moves the files to the new folder.
bool InstallCrashGuard(const char16_t* folder);
/// Puts back the handlers that were there before InstallCrashGuard.
void RemoveCrashGuard();

/// What the marker of an earlier crash said.
struct PreviousCrash
{
    int signal = 0;           ///< 0 when the marker could not be read
    uint64_t address = 0;     ///< the fault address (for SIGABRT and signals sent by kill, 0 or the sender's)
    std::u16string signalName; ///< "SIGSEGV" ... or "UNKNOWN"
    std::u16string dumpPath;   ///< the dump file; it stays for the report
};

/// Reads and removes the marker in the folder; true when there was one. The marker goes whatever
/// it holds, so a crash is reported once even when its marker is damaged (the signal is then 0).
bool TakePreviousCrash(const char16_t* folder, PreviousCrash& crash);

/// Writes a dump of the calling thread as it stands (no fault: the signal line says "none"), in
/// the dump's form, to the file; for a report asked for while the program runs. False when the
/// file cannot be written.
bool WriteStackDump(const char16_t* path);

/// "SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT", else "UNKNOWN".
const char16_t* GetSignalName(int signal);
