/*
 * Records a fatal signal in two files and reads that record back at a later start.
 * InstallCrashGuard fills the global path buffers, registers the alternate stack and saves the old
 * handlers; OnFault then works from those globals and its own locals, writes both files and ends
 * the process. TakePreviousCrash parses the marker text that OnFault composed, so the two must
 * agree on its keys and its decimal numbers.
 */
#include "platform/CrashGuard.h"

#include "platform/File.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr int kMaxFrames = 128;

// Everything the handler touches is prepared here beforehand: the handler may only use
// async-signal-safe calls, so it cannot allocate, format with stdio or convert paths.
char g_DumpPath[PATH_MAX];
char g_MarkerPath[PATH_MAX];
// The handlers found at installation, index for index with kSignals. They are meaningful only
// while g_Installed is true.
struct sigaction g_Previous[kSignalCount];
bool g_Installed = false;
std::atomic<int> g_Crashing{0};
void* g_Frames[kMaxFrames];
// sigaltstack applies to a single thread, so only the thread that called InstallCrashGuard runs
// OnFault on this memory.
alignas(16) char g_AlternateStack[64 * 1024];

// The char counterpart of GetSignalName for use in the handler. It returns literals, so it needs
// neither allocation nor conversion.
const char* NarrowSignalName(int signal)
{
    switch (signal)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "UNKNOWN";
    }
}

// Signal-safe text helpers over a fixed buffer.
struct SafeText
{
    char buffer[256];
    size_t length = 0;

    // Text that does not fit the buffer is dropped, and no terminating zero is stored: users of
    // the buffer must go by length.
    void Add(const char* text)
    {
        while (*text != 0 && length < sizeof(buffer))
            buffer[length++] = *text++;
    }
    // The digits come out lowest first and are copied back in reverse: 139 is collected as 9, 3,
    // 1. The do loop makes 0 print one digit, and 24 places are enough for the 20 digits of the
    // largest 64-bit value.
    void AddDecimal(uint64_t value)
    {
        char digits[24];
        int count = 0;
        do
        {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0 && length < sizeof(buffer))
            buffer[length++] = digits[--count];
    }
    // Writes all 16 digits, highest four bits first, so 0x1000 appears as 0x0000000000001000.
    // WriteStackDump's fixed heading uses the same width.
    void AddHex(uint64_t value)
    {
        static const char hex[] = "0123456789abcdef";
        Add("0x");
        for (int shift = 60; shift >= 0; shift -= 4)
            if (length < sizeof(buffer))
                buffer[length++] = hex[(value >> shift) & 0xF];
    }
};

// Goes on after a short write with the bytes that are left. An error or a result of 0 ends the
// loop, and the caller is not told.
void WriteAll(int fd, const char* bytes, size_t count)
{
    while (count > 0)
    {
        const ssize_t written = write(fd, bytes, count);
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

void OnFault(int signal, siginfo_t* info, void*)
{
    // A second thread faulting meanwhile waits for the first to end the process.
    if (g_Crashing.exchange(1) != 0)
        for (;;)
            pause();

    const uint64_t address = info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    SafeText head;
    head.Add("Signal ");
    head.AddDecimal(static_cast<uint64_t>(signal));
    head.Add(" (");
    head.Add(NarrowSignalName(signal));
    head.Add(")\nAddress ");
    head.AddHex(address);
    head.Add("\nBacktrace:\n");

    const int dump = open(g_DumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (dump >= 0)
    {
        WriteAll(dump, head.buffer, head.length);
        const int frames = backtrace(g_Frames, kMaxFrames);
        backtrace_symbols_fd(g_Frames, frames, dump);
        close(dump);
    }

    // The marker comes last, so that a marker always stands for a finished dump.
    SafeText marker;
    marker.Add("signal=");
    marker.AddDecimal(static_cast<uint64_t>(signal));
    marker.Add("\naddress=");
    marker.AddDecimal(address);
    marker.Add("\n");
    const int fd = open(g_MarkerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        WriteAll(fd, marker.buffer, marker.length);
        close(fd);
    }
    // _exit runs no atexit handlers and flushes no stdio streams, either of which could wait for a
    // lock held by the crashed code. SIGSEGV, which is 11, ends with code 139.
    _exit(128 + signal);
}

// The path must fit together with its terminating zero, so PATH_MAX - 1 bytes is the longest
// accepted. A longer one fails instead of being cut, which would name a different file.
bool JoinPath(char (&out)[PATH_MAX], const std::string& folder, const char16_t* name)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += PathToNative(name);
    if (path.size() >= sizeof(out))
        return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

std::u16string JoinFolder(const char16_t* folder, const char16_t* name)
{
    std::u16string path = folder;
    if (!path.empty() && path.back() != u'/')
        path += u'/';
    return path + name;
}
}

bool InstallCrashGuard(const char16_t* folder)
{
    if (folder == nullptr || *folder == 0)
        return false;
    const std::string native = PathToNative(folder);
    // Both paths are built in locals first, so a failure here leaves the paths of an earlier
    // installation as they were.
    char dump[PATH_MAX];
    char marker[PATH_MAX];
    if (!JoinPath(dump, native, kCrashDumpFileName) || !JoinPath(marker, native, kCrashMarkerFileName))
        return false;

    // The first backtrace loads the unwinder library; do it now, not inside a fault.
    void* warmUp[4];
    backtrace(warmUp, 4);

    stack_t stack{};
    stack.ss_sp = g_AlternateStack;
    stack.ss_size = sizeof(g_AlternateStack);
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);

    // Block the handlers while the paths change, so a fault never sees half a path.
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    for (int signal : kSignals)
        sigaddset(&block, signal);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::memcpy(g_DumpPath, dump, sizeof(dump));
    std::memcpy(g_MarkerPath, marker, sizeof(marker));
    bool ok = true;
    // The old handlers are saved only once. A second pass would store OnFault itself in
    // g_Previous, and RemoveCrashGuard would then put the guard back instead of removing it.
    if (!g_Installed)
    {
        struct sigaction action{};
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigfillset(&action.sa_mask);
        int installed = 0;
        for (; installed < kSignalCount; ++installed)
            if (sigaction(kSignals[installed], &action, &g_Previous[installed]) != 0)
                break;
        if (installed == kSignalCount)
            g_Installed = true;
        else
        {
            // Puts back the handlers replaced so far, last one first. If the third sigaction
            // fails, installed is 2 and slots 1 and 0 are restored.
            while (installed-- > 0)
                sigaction(kSignals[installed], &g_Previous[installed], nullptr);
            ok = false;
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

bool WriteStackDump(const char16_t* path)
{
    const std::string native = PathToNative(path);
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    static const char head[] = "Signal 0 (none)\nAddress 0x0000000000000000\nBacktrace:\n";
    WriteAll(fd, head, sizeof(head) - 1);
    // A local array, since a fault on another thread may be filling g_Frames at the same moment.
    void* frames[kMaxFrames];
    backtrace_symbols_fd(frames, backtrace(frames, kMaxFrames), fd);
    return close(fd) == 0;
}

void RemoveCrashGuard()
{
    if (!g_Installed)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_Previous[i], nullptr);
    // With the flag cleared, a later InstallCrashGuard saves the current handlers afresh.
    g_Installed = false;
}

bool TakePreviousCrash(const char16_t* folder, PreviousCrash& crash)
{
    crash = PreviousCrash();
    if (folder == nullptr || *folder == 0)
        return false;
    const std::u16string markerPath = JoinFolder(folder, kCrashMarkerFileName);
    PlatformFile* file = OpenFile(markerPath.c_str(), EFileOpenMode::Read);
    if (file == nullptr)
        return false;
    char text[256];
    // One byte is held back for the zero that ends the text, which strstr and the digit loop below
    // rely on.
    const size_t count = ReadFile(file, text, sizeof(text) - 1);
    CloseFile(file);
    text[count] = 0;
    RemoveFile(markerPath.c_str());

    // "signal=<decimal>\naddress=<decimal>\n"; anything else leaves the fields at 0.
    const auto field = [&](const char* key, uint64_t& value) {
        const char* at = std::strstr(text, key);
        if (at == nullptr)
            return;
        at += std::strlen(key);
        uint64_t number = 0;
        bool any = false;
        while (*at >= '0' && *at <= '9')
        {
            number = number * 10 + static_cast<uint64_t>(*at++ - '0');
            any = true;
        }
        if (any)
            value = number;
    };
    uint64_t signal = 0;
    field("signal=", signal);
    field("address=", crash.address);
    // A damaged marker may hold a number that does not fit an int, so only 0 to 255 is taken over:
    // 300 becomes 0, and the name is then UNKNOWN.
    crash.signal = signal < 256 ? static_cast<int>(signal) : 0;
    crash.signalName = GetSignalName(crash.signal);
    crash.dumpPath = JoinFolder(folder, kCrashDumpFileName);
    return true;
}

const char16_t* GetSignalName(int signal)
{
    switch (signal)
    {
    case SIGSEGV: return u"SIGSEGV";
    case SIGBUS: return u"SIGBUS";
    case SIGFPE: return u"SIGFPE";
    case SIGILL: return u"SIGILL";
    case SIGABRT: return u"SIGABRT";
    default: return u"UNKNOWN";
    }
}
