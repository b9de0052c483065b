// A node's children: their name order through adds, renames and removals, namesakes replaced,
// names and parents refused, and the messages that detaching, attaching and moving send.
#include "tests/engine/core/NodeTestSupport.h"

#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
TEST_F(NodeTest, ChildrenAreKeptInNameOrderAndPathsFollowTheTree)
{
    CHandle top = Make(u"Group", u"top", m_Root);
    // Added out of order, so the sorted result below cannot simply be the order of insertion.
    for (const char16_t* name : {u"b", u"a", u"c"})
        Make(u"Group", name, top);
    EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    CNode* b = top.As<CNode>()->FindChild(CName(u"b")).As<CNode>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetPathText(), u"/top/b");
    // The index counts in name order: a is 0, b is 1, c is 2. A missing name gives -1.
    EXPECT_EQ(top.As<CNode>()->FindChildIndex(CName(u"c")), 2);
    EXPECT_EQ(top.As<CNode>()->FindChildIndex(CName(u"d")), -1);

    top.As<CNode>()->SetName(u"renamed");
    // Only the parent was renamed, and b had already reported its path once. A path remembered
    // from that call must not survive a rename higher up.
    EXPECT_EQ(b->GetPathText(), u"/renamed/b");
}

TEST_F(NodeTest, ChildOrderHoldsThroughInterleavedAddsRenamesAndRemovals)
{
    // A model (the set of live names) checked against the node after every step, with lookups
    // made both before and after the children are read in order.
    CHandle top = Make(u"Group", u"top", m_Root);
    CNode* parent = top.As<CNode>();
    // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
    std::mt19937 random(12345);
    // The map sorts its keys unit by unit, the order expected of the children: "k10" comes before
    // "k2". Walking it yields the expected list directly.
    std::map<std::u16string, CHandle> model;
    auto nameOf = [](uint32_t n) {
        const std::string text = "k" + std::to_string(n);
        return std::u16string(text.begin(), text.end());
    };
    // Needs a model with at least one entry, because the modulo would otherwise divide by zero.
    // The first branch below takes over whenever the model is empty.
    auto pickLive = [&]() {
        auto it = model.begin();
        std::advance(it, static_cast<long>(random() % model.size()));
        return it;
    };
    for (int step = 0; step < 3000; ++step)
    {
        const uint32_t action = random() % 10;
        const std::u16string name = nameOf(random() % 400);
        if (action < 5 || model.empty())
        {
            // Adding an existing name replaces (and destroys) the old child.
            CHandle node = Make(u"Group", name.c_str(), top);
            // The handle stored under an existing name refers to the replaced node, so it is
            // overwritten to keep the model to live nodes.
            model[name] = node;
        }
        else if (action < 7)
        {
            auto it = pickLive();
            CHandle node = it->second;
            // Copied, because the name is still needed after the map entry that holds it has been
            // erased.
            const std::u16string oldName = it->first;
            // A sibling's name is refused; the node's own name changes nothing.
            const bool free = model.count(name) == 0;
            node.As<CNode>()->SetName(name.c_str());
            if (free)
            {
                // Map keys cannot be changed in place, so a rename is an erase followed by an
                // insert.
                model.erase(oldName);
                model[name] = node;
            }
            EXPECT_EQ(node.As<CNode>()->GetNameText(), free ? name : oldName);
        }
        else if (action < 9)
        {
            auto it = pickLive();
            // Taken before the erase, which destroys the entry's own handle and leaves the
            // iterator invalid.
            CHandle node = it->second;
            model.erase(it);
            DeleteNode(node);
        }
        else
        {
            // Detached and attached again: leaves and rejoins under its own name.
            auto it = pickLive();
            CHandle node = it->second;
            node.As<CNode>()->SetParent(GetNullHandle());
            node.As<CNode>()->SetParent(top);
        }
        // Lookups and ordered reads run at different intervals, so several changes can pile up
        // before either. Step 5 reads in order without a lookup first, step 7 looks up without
        // reading, and step 35 does both. An order that is brought up to date only on demand is
        // thus tested from both sides.
        if (step % 7 == 0)
        {
            for (const auto& [text, node] : model)
                ASSERT_EQ(parent->FindChild(CName(text.c_str())).Block(), node.Block()) << "step " << step;
        }
        if (step % 5 == 0)
        {
            std::vector<std::u16string> expected;
            for (const auto& entry : model)
                expected.push_back(entry.first);
            // Stops the test on a mismatch, since the index checks below assume that both lists
            // agree.
            ASSERT_EQ(ChildNames(top), expected) << "step " << step;
            size_t index = 0;
            for (const auto& [text, node] : model)
            {
                // The index found through the handle and the one found through the name must both
                // equal the position in the model.
                EXPECT_EQ(parent->IndexOfChild(node), static_cast<int32_t>(index));
                EXPECT_EQ(parent->FindChildIndex(CName(text.c_str())), static_cast<int32_t>(index));
                ++index;
            }
        }
    }
    // Children are destroyed last to first in name order.
    g_Deleted.clear();
    CHandle pool = Make(u"Group", u"pool", m_Root);
    // In a shuffled order, reversed creation would give c, a, e, b, d, which the expected list
    // tells apart from reversed name order. The pool is a plain Group and leaves no entry in
    // g_Deleted.
    for (const char16_t* name : {u"d", u"b", u"e", u"a", u"c"})
        Make(u"Recorder", name, pool);
    DeleteNode(pool);
    EXPECT_EQ(g_Deleted, (std::vector<std::u16string>{u"e", u"d", u"c", u"b", u"a"}));
}

TEST_F(NodeTest, DuplicateChildNameReplacesAndDestroysTheOldSubtree)
{
    CHandle top = Make(u"Group", u"top", m_Root);
    Make(u"Group", u"a", top);
    CHandle oldB = Make(u"Recorder", u"b", top);
    // Placed below the old b to show that the replacement takes the whole subtree and not just the
    // node with the clashing name.
    CHandle oldChild = Make(u"Group", u"inner", oldB);
    Make(u"Group", u"c", top);

    CHandle newB = Make(u"Group", u"b", top);
    EXPECT_TRUE(Logged(4, u"Duplicated node path /top/b, Old subtree will be deleted"));
    EXPECT_FALSE(oldB.IsAlive());
    EXPECT_FALSE(oldChild.IsAlive());
    EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    // Compares identity, because the list of names looks the same before and after the
    // replacement.
    EXPECT_EQ(top.As<CNode>()->GetChild(1).Block(), newB.Block());
}

TEST_F(NodeTest, RenamingRefusesSiblingNamesAndEmptyNames)
{
    CHandle top = Make(u"Recorder", u"top", m_Root);
    CHandle a = Make(u"Group", u"a", top);
    CHandle b = Make(u"Group", u"b", top);
    // Drops what the setup sent, so the last delivery read below belongs to the refused rename.
    g_Deliveries.clear();

    b.As<CNode>()->SetName(u"a");
    EXPECT_TRUE(Logged(8, u"Node with name 'a' already exists in path '/top/b'"));
    EXPECT_EQ(b.As<CNode>()->GetNameText(), u"b");
    EXPECT_EQ(a.As<CNode>()->GetNameText(), u"a");
    EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"a", u"b"}));
    // The restored name is announced like any rename.
    std::vector<Delivery> delivered = TakeTreeDeliveries();
    // Must stop the test when nothing arrived, because back() on an empty vector is undefined.
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back().message, kMessageRenamed);

    b.As<CNode>()->SetName(u"");
    EXPECT_TRUE(Logged(8, u"Trying to set an incorrect name '' in node '/top/b'"));
    EXPECT_EQ(b.As<CNode>()->GetNameText(), u"b");

    // "0" sorts before "a", so a successful rename moves the node from index 1 to index 0.
    b.As<CNode>()->SetName(u"0");
    EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"0", u"a"}));
    EXPECT_EQ(b.As<CNode>()->GetPathText(), u"/top/0");

    // Without a parent an empty name is accepted, so the refusal above applies to a node that sits
    // among siblings.
    CHandle loose = Make(u"Group", u"loose", GetNullHandle());
    loose.As<CNode>()->SetName(u"");
    EXPECT_EQ(loose.As<CNode>()->GetNameText(), u"");
    // The node hangs under no parent, so deleting the root's tree would not reach it.
    DeleteNode(loose);
}

TEST_F(NodeTest, SettingANodeAsItsOwnParentOrUnderItsDescendantIsRefused)
{
    CHandle top = Make(u"Group", u"top", m_Root);
    CHandle child = Make(u"Group", u"child", top);
    top.As<CNode>()->SetParent(top);
    EXPECT_TRUE(Logged(8, u"Trying to set Node /top as its own parent"));
    // Accepting this would close a loop, top under child under top, that no longer hangs from the
    // root.
    top.As<CNode>()->SetParent(child);
    EXPECT_TRUE(Logged(8, u"Trying to set Node /top as a child of its own descendant /top/child"));
    // Both refused calls must leave the tree exactly as it was, with neither link cut.
    EXPECT_EQ(top.As<CNode>()->GetParent(), m_Root.As<CNode>());
    EXPECT_EQ(child.As<CNode>()->GetParent(), top.As<CNode>());
}

TEST_F(NodeTest, DetachAttachAndMoveSendTheirMessages)
{
    CHandle a = Make(u"Recorder", u"a", m_Root);
    CHandle b = Make(u"Recorder", u"b", m_Root);
    // The tree is now a/x/y with b beside a. Moving x therefore always takes y along.
    CHandle x = Make(u"Recorder", u"x", a);
    CHandle y = Make(u"Recorder", u"y", x);
    CNode* an = a.As<CNode>();
    CNode* bn = b.As<CNode>();
    CNode* xn = x.As<CNode>();
    CNode* yn = y.As<CNode>();
    g_Deliveries.clear();

    // Turns each delivery into receiver, message and sender, in that order, so whole lists can be
    // compared with one equality that also checks their sequence.
    auto describe = [](const std::vector<Delivery>& list) {
        std::vector<std::tuple<CNode*, uint32_t, CNode*>> out;
        for (const Delivery& d : list)
            out.emplace_back(d.receiver, d.message, d.sender);
        return out;
    };
    using Expected = std::vector<std::tuple<CNode*, uint32_t, CNode*>>;

    xn->SetParent(GetNullHandle()); // detach: 16 per subtree node to each old ancestor
    EXPECT_EQ(describe(TakeTreeDeliveries()), (Expected{{an, 16, xn}, {an, 16, yn}}));
    // A detached subtree still reports the path of its last place, "/a/x" and not "/x". The path
    // changes once it is attached elsewhere.
    EXPECT_EQ(xn->GetPathText(), u"/a/x");
    EXPECT_EQ(yn->GetPathText(), u"/a/x/y");

    xn->SetParent(b); // attach: 8 per subtree node, no 0x20000
    EXPECT_EQ(describe(TakeTreeDeliveries()), (Expected{{bn, 8, xn}, {bn, 8, yn}}));
    EXPECT_EQ(yn->GetPathText(), u"/b/x/y");

    xn->SetParent(a); // move: 16 to the old, 8 to the new, 0x20000 down the moved subtree
    // Leaving is fully reported before arriving, and the moved nodes hear of their new parent
    // last. Both of those final messages name x as sender, even the one y receives, because x is
    // the node that was moved.
    EXPECT_EQ(describe(TakeTreeDeliveries()), (Expected{{bn, 16, xn},
                                                         {bn, 16, yn},
                                                         {an, 8, xn},
                                                         {an, 8, yn},
                                                         {xn, kMessageNewParent, xn},
                                                         {yn, kMessageNewParent, xn}}));
}
} // namespace
