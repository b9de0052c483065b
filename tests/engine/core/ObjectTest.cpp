/*
 * Checks the lifetime rules between an object, its reference-counted handle block and the holders
 * that point at the block. Deleting through a holder destroys the object at once, while the block
 * stays until its last reference is dropped, on whichever thread that happens. The fixture owns an
 * event string and two atomics that the test object and its block write to, so the order of
 * destruction and the freeing thread can be read after both are gone. Worker threads share holders
 * through a struct with a start flag.
 */
#include "engine/core/Object.h"

#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{
// A block that reports when and on which thread it is freed.
struct CWatchedBlock : CNodeHandle
{
    CWatchedBlock(CObject* object, std::atomic<int>& freed, std::atomic<uint32_t>& freedOn)
        : CNodeHandle(object), freed(freed), freedOn(freedOn) {}
    ~CWatchedBlock() override
    {
        // The thread id is stored before the counter goes up, so a reader that sees the new count
        // also sees the matching id.
        freedOn = GetCurrentThreadId();
        ++freed;
    }
    std::atomic<int>& freed;
    std::atomic<uint32_t>& freedOn;
};

class CTestObject : public CObject
{
public:
    CTestObject(std::string& events, std::atomic<int>& freed, std::atomic<uint32_t>& freedOn) : m_Events(events)
    {
        // The object has to have its block before a handle is asked for; replacing it with a
        // watched one makes the moment of freeing visible.
        CreateHandle(new CWatchedBlock(this, freed, freedOn));
    }
    ~CTestObject() override { m_Events += "delete;"; }
    void Destroy() override { m_Events += "destroy;"; }

    CHandle member; // a holder inside the object
private:
    // A reference, because the destructor still appends to it; the string must outlive the object.
    std::string& m_Events;
};

class ObjectTest : public testing::Test
{
protected:
    CTestObject* Make() { return new CTestObject(events, freed, freedOn); }
    std::string events;
    std::atomic<int> freed{0};
    std::atomic<uint32_t> freedOn{0};
};
}

TEST_F(ObjectTest, ObjectHoldsOneReferenceToItsOwnBlock)
{
    CTestObject* object = Make();
    CNodeHandle* block = object->GetHandleBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(object->GetHandle().Block(), block);
    EXPECT_EQ(block->object.load(), object);
    EXPECT_EQ(block->count.load(), 1u);
    EXPECT_FALSE(block->IsLockedByCurrentThread());
    EXPECT_STREQ(reinterpret_cast<const char*>(object->GetDebugName()),
                 reinterpret_cast<const char*>(u"Tx without debug info"));

    // The count is now 2, the object's own reference and this holder. DeleteNode drops both, so
    // the block goes in the same call.
    CHandle holder(object->GetHandle());
    DeleteNode(holder);
    EXPECT_EQ(events, "destroy;delete;");
    EXPECT_TRUE(holder.IsNull());
    EXPECT_EQ(freed.load(), 1);
}

TEST_F(ObjectTest, CopiesAndAssignmentsCountReferences)
{
    CTestObject* object = Make();
    CNodeHandle* block = object->GetHandleBlock();
    CHandle a(object->GetHandle());
    CHandle b = a;
    EXPECT_EQ(block->count.load(), 3u);

    // Self-assignment must not release the block before taking it again, and must leave the count
    // as it was.
    AssignHandle(a, a);
    EXPECT_EQ(block->count.load(), 3u);
    AssignHandle(b, GetNullHandle());
    EXPECT_TRUE(b.IsNull());
    EXPECT_EQ(block->count.load(), 2u);
    AssignHandle(b, a);
    EXPECT_EQ(block->count.load(), 3u);
    // A move hands the reference over: the source becomes null and the count stays 3.
    CHandle moved(std::move(b));
    EXPECT_TRUE(b.IsNull());
    EXPECT_EQ(block->count.load(), 3u);

    // Four copies on top of the object's own reference, a and moved give 3 + 4 = 7. Clearing the
    // vector and releasing moved brings it back to 2.
    std::vector<CHandle> vector(4, a);
    EXPECT_EQ(block->count.load(), 7u);
    vector.clear();
    ReleaseHandle(moved);
    EXPECT_TRUE(moved.IsNull());
    EXPECT_EQ(block->count.load(), 2u);

    CHandle null;
    ReleaseHandle(null); // a null holder: nothing happens
    EXPECT_TRUE(null.IsNull());
    EXPECT_TRUE(GetNullHandle().IsNull());
    EXPECT_EQ(GetNullHandle().Get(), nullptr);

    DeleteNode(a);
    EXPECT_EQ(freed.load(), 1);
}

TEST_F(ObjectTest, AfterDeleteOtherHoldersReadNoObjectAndKeepTheBlock)
{
    CTestObject* object = Make();
    CHandle deleter(object->GetHandle());
    CHandle first(deleter), second(deleter);
    // Four references exist before this: the object's own, deleter, first and second. The call
    // drops the first two, which leaves 2.
    DeleteNode(deleter);

    EXPECT_EQ(events, "destroy;delete;");
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_FALSE(second.IsAlive());
    // A holder of a dead object is not null: it still has the block, and only reading the object
    // through it gives nothing.
    EXPECT_FALSE(first.IsNull());
    EXPECT_EQ(first.Block()->count.load(), 2u);
    EXPECT_EQ(freed.load(), 0);

    ReleaseHandle(first);
    EXPECT_EQ(freed.load(), 0);
    ReleaseHandle(second); // the last holder of a block whose object is gone frees it
    EXPECT_EQ(freed.load(), 1);
}

TEST_F(ObjectTest, DeleteNodeWorksOnAHolderInsideTheObject)
{
    CTestObject* object = Make();
    object->member = object->GetHandle();
    CHandle watcher(object->GetHandle());
    DeleteNode(object->member); // the holder goes with the object: it must not be touched after
    EXPECT_EQ(events, "destroy;delete;");
    EXPECT_EQ(watcher.Get(), nullptr);
    ReleaseHandle(watcher);
    EXPECT_EQ(freed.load(), 1);
}

TEST_F(ObjectTest, DeleteNodeOfANullOrDeadHolderOnlyReleasesIt)
{
    CHandle null;
    DeleteNode(null);
    EXPECT_TRUE(null.IsNull());

    CTestObject* object = Make();
    CHandle a(object->GetHandle()), b(a);
    DeleteNode(a);
    // The object is already gone, so this only gives up the last reference. The event string shows
    // that nothing is destroyed twice.
    DeleteNode(b);
    EXPECT_EQ(events, "destroy;delete;");
    EXPECT_TRUE(b.IsNull());
    EXPECT_EQ(freed.load(), 1);
}

namespace
{
struct CWorkerShare
{
    CHandle handle;
    std::atomic<bool> go{false};
};

void CopyAndRelease(void* p)
{
    auto* share = static_cast<CWorkerShare*>(p);
    // Takes its own reference before releasing the shared one, so the count cannot reach zero in
    // between. The shared holder must be emptied because the shares are still in scope when the
    // test checks that the block was freed.
    CHandle mine(share->handle);
    ReleaseHandle(share->handle);
    while (!share->go)
        YieldThread();
    for (int i = 0; i < 2000; ++i)
    {
        // Each pass adds two references, one by copy and one by assignment, and drops both at the
        // end of the scope.
        CHandle copy(mine);
        CHandle other;
        AssignHandle(other, copy);
    }
}
}

TEST_F(ObjectTest, HandlesAreCopiedAndReleasedOnAnyThreadAndTheLastOneFreesTheBlock)
{
    CTestObject* object = Make();
    CHandle deleter(object->GetHandle());
    CWorkerShare shares[4];
    CThread threads[4];
    for (int i = 0; i < 4; ++i)
    {
        shares[i].handle = deleter;
        ASSERT_TRUE(threads[i].Start(CopyAndRelease, &shares[i]));
    }
    // The flag is raised only after all four threads have started, so their loops overlap with
    // each other and with the deletion.
    for (CWorkerShare& share : shares)
        share.go = true;
    DeleteNode(deleter); // while the workers copy and drop their references
    for (CThread& thread : threads)
        thread.Join();
    EXPECT_EQ(freed.load(), 1);
}

TEST_F(ObjectTest, TheBlockIsFreedByTheThreadThatDropsTheLastReference)
{
    CTestObject* object = Make();
    CWorkerShare share;
    share.handle = object->GetHandle();
    CHandle deleter(object->GetHandle());
    CThread thread;
    ASSERT_TRUE(thread.Start(
        [](void* p) {
            auto* s = static_cast<CWorkerShare*>(p);
            // The move leaves the shared holder null, so this local is the worker's only reference
            // and its destruction on return frees the block.
            CHandle mine(std::move(s->handle));
            while (!s->go)
                YieldThread();
            EXPECT_EQ(mine.Get(), nullptr);
        },
        &share));
    DeleteNode(deleter);
    // Holds whether or not the worker has made its move yet: the reference is either in the share
    // or in the worker's local.
    EXPECT_EQ(freed.load(), 0);
    share.go = true;
    thread.Join();
    EXPECT_EQ(freed.load(), 1);
    EXPECT_EQ(freedOn.load(), thread.Id());
}

TEST_F(ObjectTest, WatchesSeeTheirObjectDieInsideNestedCalls)
{
    CTestObject* first = Make();
    CTestObject* second = Make();
    CHandle firstHolder(first->GetHandle());
    CHandle secondHolder(second->GetHandle());
    {
        CAliveWatch outer(first);
        CAliveWatch other(second);
        {
            // A call on the same object nested inside the first one, which deletes it.
            CAliveWatch inner(first);
            // Both the inner and the outer watch of this object have to notice the deletion, not
            // just the most recent one.
            DeleteNode(firstHolder);
            EXPECT_FALSE(inner.IsAlive());
        }
        EXPECT_FALSE(outer.IsAlive());
        EXPECT_TRUE(other.IsAlive()) << "another object's watch is untouched";
    }
    {
        // Watches that ended leave nothing behind: a later death finds no stale watch.
        CAliveWatch watch(second);
        EXPECT_TRUE(watch.IsAlive());
    }
    DeleteNode(secondHolder);
    EXPECT_EQ(freed.load(), 2);
}
