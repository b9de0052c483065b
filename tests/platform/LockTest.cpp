#include "platform/Lock.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
struct CProbe
{
    CLock* lock = nullptr;
    std::atomic<bool> entered{false};
    std::atomic<bool> ownedHere{true};
};

void TryFromOtherThread(void* p)
{
    auto* probe = static_cast<CProbe*>(p);
    probe->ownedHere = probe->lock->IsLockedByCurrentThread();
    probe->entered = probe->lock->TryEnter();
    if (probe->entered)
        probe->lock->Leave();
}

bool OtherThreadCanEnter(CLock& lock, bool* ownedThere = nullptr)
{
    CProbe probe;
    probe.lock = &lock;
    CThread thread;
    EXPECT_TRUE(thread.Start(TryFromOtherThread, &probe));
    thread.Join();
    if (ownedThere != nullptr)
        *ownedThere = probe.ownedHere;
    return probe.entered;
}
}

TEST(Lock, OwnerReentersAndOthersWaitUntilLeftAsOftenAsEntered)
{
    CLock lock;
    EXPECT_FALSE(lock.IsLockedByCurrentThread());
    lock.Enter();
    lock.Enter();
    EXPECT_TRUE(lock.TryEnter());
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    bool ownedThere = true;
    EXPECT_FALSE(OtherThreadCanEnter(lock, &ownedThere));
    EXPECT_FALSE(ownedThere);

    lock.Leave();
    lock.Leave();
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    EXPECT_FALSE(OtherThreadCanEnter(lock));
    lock.Leave();
    EXPECT_FALSE(lock.IsLockedByCurrentThread());
    EXPECT_TRUE(OtherThreadCanEnter(lock));
}

TEST(Lock, LeaveByAThreadThatDoesNotOwnItIsIgnored)
{
    CLock lock;
    lock.Leave(); // never entered
    lock.Enter();
    CThread thread;
    thread.Start([](void* p) { static_cast<CLock*>(p)->Leave(); }, &lock);
    thread.Join();
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    lock.Leave();
    EXPECT_TRUE(OtherThreadCanEnter(lock));
}

namespace
{
struct CCounter
{
    CLock lock;
    long value = 0;
};

void AddMany(void* p)
{
    auto* counter = static_cast<CCounter*>(p);
    for (int i = 0; i < 20000; ++i)
    {
        CLockGuard guard(counter->lock);
        CLockGuard again(counter->lock);
        ++counter->value;
    }
}
}

TEST(Lock, ExcludesOtherThreads)
{
    CCounter counter;
    CThread threads[4];
    for (CThread& thread : threads)
        ASSERT_TRUE(thread.Start(AddMany, &counter, ThreadPriorityNormal));
    for (CThread& thread : threads)
        thread.Join();
    EXPECT_EQ(counter.value, 4 * 20000);
}

namespace
{
struct CMailbox
{
    CLock* lock = CreateLock();
    CCondition condition;
    int message = 0;
    int reply = 0;
    ~CMailbox() { DeleteLock(lock); }
};

void Answer(void* p)
{
    auto* box = static_cast<CMailbox*>(p);
    EnterLock(*box->lock);
    while (box->message == 0)
        WaitCondition(*box->lock, box->condition);
    box->reply = box->message + 1;
    WakeAllConditions(box->condition);
    LeaveLock(*box->lock);
}
}

TEST(Condition, WaitReleasesTheLockUntilWoken)
{
    CMailbox box;
    CThread thread;
    ASSERT_TRUE(thread.Start(Answer, &box));
    EnterLock(*box.lock);
    box.message = 41;
    WakeCondition(box.condition);
    while (box.reply == 0)
        WaitCondition(*box.lock, box.condition);
    EXPECT_TRUE(IsLockedByCurrentThread(*box.lock));
    LeaveLock(*box.lock);
    thread.Join();
    EXPECT_EQ(box.reply, 42);
}

TEST(Condition, WaitingWhileEnteredTwiceStillLetsTheWakerIn)
{
    CMailbox box;
    CThread thread;
    box.lock->Enter();
    box.lock->Enter();
    ASSERT_TRUE(thread.Start(
        [](void* p) {
            auto* b = static_cast<CMailbox*>(p);
            CLockGuard guard(*b->lock);
            b->message = 1;
            b->condition.WakeAll();
        },
        &box));
    while (box.message == 0)
        box.condition.Wait(*box.lock);
    // Both entries are back: one Leave keeps it ours.
    box.lock->Leave();
    EXPECT_TRUE(box.lock->IsLockedByCurrentThread());
    box.lock->Leave();
    thread.Join();
}

TEST(Condition, WaitConditionLockedTakesAndGivesBackTheLock)
{
    CMailbox box;
    CThread thread;
    ASSERT_TRUE(thread.Start(
        [](void* p) {
            auto* b = static_cast<CMailbox*>(p);
            // Keep waking until the waiter has seen it: the wake may come before the wait.
            while (true)
            {
                CLockGuard guard(*b->lock);
                if (b->reply != 0)
                    break;
                b->condition.WakeAll();
            }
        },
        &box));
    WaitConditionLocked(*box.lock, box.condition);
    EXPECT_FALSE(box.lock->IsLockedByCurrentThread());
    {
        CLockGuard guard(*box.lock);
        box.reply = 1;
    }
    thread.Join();
}
