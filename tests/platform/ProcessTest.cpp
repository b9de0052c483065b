// Quit signals and the one-copy lock.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
std::u16string LockPath()
{
    const std::string path = (std::filesystem::path(std::getenv("HOME")) / "Test.lock").string();
    return std::u16string(path.begin(), path.end());
}
}

TEST(QuitSignals, TermAndIntAskToQuitInsteadOfEndingTheProcess)
{
    for (int signal : {SIGTERM, SIGINT})
    {
        ResetQuitSignalForTesting();
        ASSERT_TRUE(InstallQuitSignals());
        EXPECT_EQ(GetQuitSignal(), 0);
        std::raise(signal);
        EXPECT_EQ(GetQuitSignal(), signal);
        RemoveQuitSignals();
    }
    ResetQuitSignalForTesting();
}

TEST(QuitSignals, ASecondSignalEndsAProgramThatDidNotComeRound)
{
    EXPECT_EXIT(
        {
            InstallQuitSignals();
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

TEST(InstanceLock, OneHolderAtATimeAndADeadHolderNeverBlocks)
{
    const std::u16string path = LockPath();
    // Another process holds the lock while it lives.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0)
    {
        CInstanceLock lock;
        const char answer = lock.Take(path.c_str()) == CInstanceLock::kLockTaken ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        pause();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    CInstanceLock mine;
    EXPECT_EQ(mine.Take(path.c_str()), CInstanceLock::kLockHeldElsewhere);
    EXPECT_FALSE(mine.IsHeld());

    // Killed, it leaves the file behind but not the lock.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(std::filesystem::exists(std::string(path.begin(), path.end())));
    EXPECT_EQ(mine.Take(path.c_str()), CInstanceLock::kLockTaken);
    EXPECT_TRUE(mine.IsHeld());
    mine.Release();
    EXPECT_FALSE(mine.IsHeld());
    close(ready[0]);
    close(ready[1]);
}

TEST(InstanceLock, AnUnusablePathFailsWithTheSystemsReason)
{
    CInstanceLock lock;
    std::u16string reason;
    EXPECT_EQ(lock.Take(u"/no-such-folder/for/the/lock", &reason), CInstanceLock::kLockFailed);
    EXPECT_EQ(reason, u"No such file or directory");
}
