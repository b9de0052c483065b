/*
 * Exercises a stack of handles and the tree walk built on it. The tests watch two things together:
 * where `top` and `storage` stand, and how the reference count in a handle's block moves, since a
 * popped slot goes on holding its reference. The fixture makes small tree objects whose child
 * lists feed the walk, and deletes them in its destructor. Counts are compared with one read
 * earlier in the same test, because handles outside the stack hold references too.
 */
#include "engine/core/NodeStack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
class CTreeObject : public CObject
{
public:
    explicit CTreeObject(std::u16string name) : name(std::move(name)) { CreateHandle(); }
    const std::vector<CHandle>* GetChildHandles() const override { return children.empty() ? nullptr : &children; }

    std::u16string name;
    std::vector<CHandle> children;
};

// Keeps the test objects alive and deletes them through their handles at the end.
class NodeStackTest : public testing::Test
{
protected:
    ~NodeStackTest() override
    {
        for (CHandle& handle : made)
            DeleteNode(handle);
    }
    // The reference points into `made`, so a later Make can reallocate the vector and leave it
    // dangling; callers copy it into a CHandle of their own.
    const CHandle& Make(const char16_t* name)
    {
        made.emplace_back((new CTreeObject(name))->GetHandle());
        return made.back();
    }
    static uint32_t Count(const CHandle& h) { return h.Block()->count.load(); }
    static std::u16string NameOf(const CHandle& h) { return h.As<CTreeObject>()->name; }
    std::vector<CHandle> made;
};
}

TEST_F(NodeStackTest, PushAllLeavesTheFirstOnTopAndPoppedSlotsKeepTheirReference)
{
    CHandle a = Make(u"A"), b = Make(u"B"), c = Make(u"C"), d = Make(u"D");
    CNodeStack stack;
    stack.PushAll({a, b, c});
    EXPECT_EQ(stack.top, 2);
    EXPECT_EQ(stack.Top(), a);
    EXPECT_EQ(stack.storage[0], c);

    const uint32_t cCount = Count(c);
    stack.Pop();
    stack.Pop();
    stack.Pop();
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_EQ(Count(c), cCount); // popped, not released
    // `d` goes to slot 0, where `c` still lies after the three pops, so this push is what drops
    // the stack's reference to `c`.
    stack.Push(d);
    EXPECT_EQ(stack.top, 0);
    EXPECT_EQ(stack.Top(), d);
    EXPECT_EQ(Count(c), cCount - 1); // overwritten: released
    EXPECT_EQ(stack.storage.size(), 3u);
}

TEST_F(NodeStackTest, WalkVisitsANodeBeforeItsChildrenInStoredOrder)
{
    CHandle root = Make(u"root"), a = Make(u"a"), a1 = Make(u"a1"), a2 = Make(u"a2"), b = Make(u"b");
    root.As<CTreeObject>()->children = {a, b};
    a.As<CTreeObject>()->children = {a1, a2};

    CNodeStack stack;
    stack.Push(root);
    std::u16string visited;
    while (!stack.IsEmpty())
    {
        visited += NameOf(stack.Top()) + u" ";
        stack.PopAndPushChildren();
    }
    EXPECT_EQ(visited, u"root a a1 a2 b ");
    // The peak comes after `a` is popped: b, a2 and a1 fill three slots, though five nodes are
    // visited.
    EXPECT_EQ(stack.storage.size(), 3u); // grown once per level of need, never per child
}

TEST_F(NodeStackTest, PopAndPushChildrenOfADeadNodeOnlyPops)
{
    CHandle dead(Make(u"gone"));
    DeleteNode(made.back());
    CNodeStack stack;
    stack.Push(dead);
    stack.PopAndPushChildren();
    EXPECT_TRUE(stack.IsEmpty());
}

TEST_F(NodeStackTest, PushingItsOwnTopSurvivesGrowth)
{
    CHandle a = Make(u"A");
    CNodeStack stack;
    const uint32_t base = Count(a);
    stack.Push(a);
    for (int i = 0; i < 40; ++i)
        stack.Push(stack.Top()); // the slot moves when the storage grows
    EXPECT_EQ(stack.top, 40);
    EXPECT_EQ(Count(a), base + 41u);
    stack.PushCopies(stack.Top(), 100);
    EXPECT_EQ(stack.top, 140);
    EXPECT_EQ(Count(a), base + 141u);
    stack.Push(stack.storage[static_cast<size_t>(stack.top)]);
    stack.Pop();
    // Slot 141 still holds the handle just popped, so source and destination are one slot and the
    // count stays at base + 142. Releasing the slot before reading the source would lose the
    // handle.
    stack.Push(stack.storage[static_cast<size_t>(stack.top) + 1]); // the very slot it goes to
    EXPECT_EQ(Count(a), base + 142u);
}

TEST_F(NodeStackTest, ResizeReleasesRemovedHoldersAndDestroyReleasesAll)
{
    CHandle a = Make(u"A");
    const uint32_t base = Count(a);
    {
        CNodeStack stack;
        stack.PushCopies(a, 5);
        EXPECT_EQ(Count(a), base + 5u);
        stack.Resize(2);
        EXPECT_EQ(stack.top, 1);
        EXPECT_EQ(Count(a), base + 2u);
        // Growing adds null slots, which hold no reference, so the count stays at base + 2 until
        // the stack itself is destroyed.
        stack.Resize(4);
        EXPECT_TRUE(stack.storage[3].IsNull());
        stack.Pop();
        stack.Pop();
        EXPECT_EQ(Count(a), base + 2u);
    }
    EXPECT_EQ(Count(a), base);
}
