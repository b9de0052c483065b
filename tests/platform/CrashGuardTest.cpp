/*
 * Crashes child processes on purpose and checks from the parent what the crash guard leaves in a
 * folder. CrashChild forks, installs the guard and runs the fault; the parent then looks at the
 * exit status, the dump text and the marker. TakePreviousCrash uses the marker up, so a check that
 * the marker exists must come before it. The remaining tests write a damaged marker by hand, pass
 * unusable folders, or install and remove the guard in the test process itself.
 */
#include "platform/CrashGuard.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

namespace
{
std::filesystem::path MakeFolder(const char* name)
{
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / name;
    std::filesystem::create_directories(folder);
    return folder;
}

// A file that cannot be opened gives an empty string, so a missing dump shows up as a failed find
// and not as an exception.
std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the fault in a child with the guard installed; answers the child's wait status.
template <typename Fault>
int CrashChild(const std::filesystem::path& folder, Fault fault)
{
    // The child gets a copy of the parent's memory and mappings, so the fault can use a page or
    // value prepared before the call. It leaves through _exit, which neither runs the exit
    // handlers inherited from the parent nor flushes the copied stdio buffers a second time.
    const pid_t child = fork();
    if (child == 0)
    {
        if (!InstallCrashGuard(folder.u16string().c_str()))
            _exit(2);
        fault();
        _exit(3); // the fault did not end the process
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}
}

TEST(CrashGuard, SegmentationFaultWritesDumpAndMarkerAndEndsTheProcess)
{
    const std::filesystem::path folder = MakeFolder("segv");
    // A page that may not be touched gives a known fault address.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const int status = CrashChild(folder, [page] { *static_cast<volatile int*>(page) = 1; });
    munmap(page, 4096);

    // The guard ends the process by an ordinary exit, not by the signal, with code 128 + 11 = 139.
    // Codes 2 and 3 would come from CrashChild itself: guard not installed, or fault survived.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV);

    const std::string dump = ReadText(folder / "Tarvion.dmp");
    EXPECT_NE(dump.find("Signal 11 (SIGSEGV)"), std::string::npos) << dump;
    std::ostringstream address;
    address << "Address 0x" << std::hex << std::setw(16) << std::setfill('0') << reinterpret_cast<uintptr_t>(page);
    EXPECT_NE(dump.find(address.str()), std::string::npos) << dump;
    const size_t backtrace = dump.find("Backtrace:\n");
    ASSERT_NE(backtrace, std::string::npos);
    // The heading takes 11 characters with its newline, so a size beyond 12 means at least two
    // characters follow it.
    EXPECT_GT(dump.size(), backtrace + 12) << "no frames were written";
    EXPECT_TRUE(std::filesystem::exists(folder / "Tarvion.crash"));

    PreviousCrash crash;
    ASSERT_TRUE(TakePreviousCrash(folder.u16string().c_str(), crash));
    EXPECT_EQ(crash.signal, SIGSEGV);
    EXPECT_EQ(crash.signalName, u"SIGSEGV");
    EXPECT_EQ(crash.address, reinterpret_cast<uintptr_t>(page));
    EXPECT_EQ(crash.dumpPath, (folder / "Tarvion.dmp").u16string());
    // The report is given once; the dump stays for it.
    EXPECT_FALSE(std::filesystem::exists(folder / "Tarvion.crash"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Tarvion.dmp"));
    EXPECT_FALSE(TakePreviousCrash(folder.u16string().c_str(), crash));
}

TEST(CrashGuard, EveryGuardedSignalIsNamedInDumpAndMarker)
{
    const struct
    {
        int signal;
        const char16_t* name;
        const char* dumpLine;
    } cases[] = {{SIGBUS, u"SIGBUS", "(SIGBUS)"},
                 {SIGFPE, u"SIGFPE", "(SIGFPE)"},
                 {SIGILL, u"SIGILL", "(SIGILL)"},
                 {SIGABRT, u"SIGABRT", "(SIGABRT)"}};
    for (const auto& c : cases)
    {
        const std::filesystem::path folder = MakeFolder(("signal" + std::to_string(c.signal)).c_str());
        const int signal = c.signal;
        const int status = CrashChild(folder, [signal] {
            if (signal == SIGABRT)
                std::abort();
            raise(signal);
        });
        ASSERT_TRUE(WIFEXITED(status)) << c.signal;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        PreviousCrash crash;
        ASSERT_TRUE(TakePreviousCrash(folder.u16string().c_str(), crash));
        EXPECT_EQ(crash.signal, c.signal);
        EXPECT_EQ(crash.signalName, c.name);
        EXPECT_NE(ReadText(folder / "Tarvion.dmp").find(c.dumpLine), std::string::npos);
    }
}

TEST(CrashGuard, DamagedMarkerIsReportedOnceWithoutDetails)
{
    const std::filesystem::path folder = MakeFolder("damaged");
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the marker is read.
    std::ofstream(folder / "Tarvion.crash") << "signal=\xff\xfe garbage";
    PreviousCrash crash;
    ASSERT_TRUE(TakePreviousCrash(folder.u16string().c_str(), crash));
    EXPECT_EQ(crash.signal, 0);
    EXPECT_EQ(crash.signalName, u"UNKNOWN");
    EXPECT_EQ(crash.address, 0u);
    EXPECT_FALSE(TakePreviousCrash(folder.u16string().c_str(), crash));
}

TEST(CrashGuard, NoFolderNoGuardAndNoReport)
{
    PreviousCrash crash;
    EXPECT_FALSE(InstallCrashGuard(u""));
    EXPECT_FALSE(InstallCrashGuard(nullptr));
    EXPECT_FALSE(InstallCrashGuard(std::u16string(5000, u'a').c_str()));
    EXPECT_FALSE(TakePreviousCrash(MakeFolder("clean").u16string().c_str(), crash));
    EXPECT_FALSE(TakePreviousCrash(u"", crash));
}

TEST(CrashGuard, RemovingTheGuardPutsBackTheEarlierHandler)
{
    struct sigaction before{};
    // With a null new action, sigaction only reads the current one.
    sigaction(SIGFPE, nullptr, &before);
    // Unlike the crash tests, this installs the guard in the test process, so it has to come off
    // again before later tests run.
    ASSERT_TRUE(InstallCrashGuard(MakeFolder("remove").u16string().c_str()));
    struct sigaction during{};
    sigaction(SIGFPE, nullptr, &during);
    EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
    RemoveCrashGuard();
    struct sigaction after{};
    sigaction(SIGFPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
