// The node base: construction, destruction (from a handler too), kind queries, the clearable
// group, and handles that outlive their nodes.
#include "tests/engine/core/NodeTestSupport.h"

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
TEST_F(NodeTest, ConstructionSetsTheBaseProperties)
{
    CHandle node = Make(u"Group", u"n", GetNullHandle());
    CNode* n = node.As<CNode>();
    // Asserted, because the loop below indexes six properties.
    ASSERT_EQ(n->GetPropertyCount(), 6u);
    const char16_t* names[] = {u"Name", u"Path", u"State", u"StateGlobal", u"Debug", u"Ready"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(std::u16string(n->GetPropertyAt(i).As<CProperty>()->GetName()), names[i]);
    EXPECT_EQ(n->GetNameKey().ToString(), u"n");
    EXPECT_EQ(n->GetPathText(), u"");
    EXPECT_EQ(n->GetStateIndex(), kStateEnabled);
    EXPECT_TRUE(n->GetReady());
    EXPECT_EQ(n->GetTag(), -1);
    EXPECT_EQ(m_Root.As<CNode>()->GetPathText(), u"/");
    // The node was never given a parent, so the test deletes it itself.
    DeleteNode(node);
}

TEST_F(NodeTest, DestroyCancelsEventsAndDestroysChildrenLastToFirst)
{
    CHandle top = Make(u"Recorder", u"top", m_Root);
    for (const char16_t* name : {u"a", u"b", u"c"})
        Make(u"Recorder", name, top);
    CHandle a = top.As<CNode>()->FindChild(CName(u"a"));
    // One event names `top`, one names its child in the other argument, and one names neither
    // node.
    PostEventTo(u"Node:Test", top.Get(), nullptr, 0.0);
    PostEventTo(u"Node:Test", nullptr, a.Get(), 0.0);
    PostEventTo(u"Node:Other", nullptr, nullptr, 0.0);
    const size_t pending = CountPendingEvents();

    CHandle keep(top);
    DeleteNode(top);
    EXPECT_FALSE(keep.IsAlive());
    EXPECT_FALSE(a.IsAlive());
    // `top` is recorded last although a recorder's destructor body runs before its base's, so the
    // children are already gone when the destruction of `top` begins.
    EXPECT_EQ(g_Deleted, (std::vector<std::u16string>{u"c", u"b", u"a", u"top"}));
    EXPECT_TRUE(m_Root.As<CNode>()->GetChildren().empty());
    EXPECT_LE(CountPendingEvents(), pending);
    static int heard;
    heard = 0;
    // A lambda without captures can reach `heard` only because it is static; the reset above
    // matters when the test is repeated in one process.
    RegisterEventHandler(u"Node:Test", [](CEventPayload*, void*) { ++heard; return true; }, nullptr, nullptr, nullptr);
    PumpEvents();
    EXPECT_EQ(heard, 0);
}

TEST_F(NodeTest, DestroyingANodeFromAMessageHandlerIsSafe)
{
    // A listener that destroys the node it listens to while that node notifies.
    class CDestroyer : public CListenerNode
    {
    public:
        using CListenerNode::CListenerNode;
        // Runs inside the target's own Touch: the target is deleted here, and control then returns
        // into the notification that was going out for it. The base handler is not called, so this
        // listener records no delivery.
        void HandleMessage(uint32_t message, const CHandle&, const CHandle& link) override
        {
            if (link.IsAlive() && message == kMessageTouched)
            {
                CHandle target(m_Watch.GetTargetNode());
                DeleteNode(target);
            }
        }
    };
    CHandle target = Make(u"Group", u"target", m_Root);
    CNode* destroyer = new CDestroyer(u"destroyer");
    CHandle destroyerHandle(destroyer->GetHandle());
    destroyer->SetParent(m_Root);
    static_cast<CListenerNode*>(destroyer)->Watch(u"/target", kMessageTouched);
    // With a second listener on the same node, the notification has more than one link to deal
    // with when the target goes.
    CHandle second = Make(u"Listener", u"second", m_Root);
    second.As<CListenerNode>()->Watch(u"/target", kMessageTouched);

    target.As<CNode>()->Touch();
    EXPECT_FALSE(target.IsAlive());
    DeleteNode(destroyerHandle);
}

TEST_F(NodeTest, KindAndAncestorQueries)
{
    // The factory makes a CRecorderNode, so the kind answers below come from the registered type
    // names and not from the C++ class.
    RegisterNodeType(u"Group:Special", u"", &MakeRecorder, false);
    CHandle top = Make(u"Group:Special", u"top", m_Root);
    CHandle inner = Make(u"Group", u"inner", top);
    CNode* n = inner.As<CNode>();
    const CHandle& group = FindNodeType(CName(u"Group"));
    const CHandle& special = FindNodeType(CName(u"Group:Special"));
    EXPECT_TRUE(top.As<CNode>()->IsKindOf(group));
    EXPECT_FALSE(n->IsKindOf(special));
    EXPECT_TRUE(top.As<CNode>()->TypeNameStartsWith(u"Group:"));
    EXPECT_TRUE(top.As<CNode>()->TypeNameStartsWith(u""));
    // The type name here is `Group` without the colon, so the prefix `Group:` picks out subtypes
    // and leaves the plain type out.
    EXPECT_FALSE(n->TypeNameStartsWith(u"Group:"));
    EXPECT_TRUE(n->IsUnder(top));
    // A node counts as being under itself.
    EXPECT_TRUE(n->IsUnder(inner));
    EXPECT_FALSE(top.As<CNode>()->IsUnder(inner));
    EXPECT_EQ(n->FindAncestorOfKind(special).Block(), top.Block());
    EXPECT_TRUE(n->FindAncestorOfKind(FindNodeType(CName(u"Listener"))).IsNull());
    EXPECT_EQ(top.As<CNode>()->IndexOfChild(inner), 0);
    // `inner` is a grandchild of the root, and the index covers direct children only.
    EXPECT_EQ(m_Root.As<CNode>()->IndexOfChild(inner), -1);
}

TEST_F(NodeTest, ClearableGroupEmptiesItselfOnClear)
{
    // The explicit return type gives the lambda the same signature as the other factories; without
    // it, it would return a CClearableGroup pointer.
    RegisterNodeType(u"Group:Clearable", u"", [](const char16_t* name) -> CNode* { return new CClearableGroup(name); },
                     false);
    CHandle group = Make(u"Group:Clearable", u"g", m_Root);
    CHandle child = Make(u"Group", u"child", group);
    CPropertyEvent* clear = group.As<CNode>()->GetProperty(u"Clear").As<CPropertyEvent>();
    ASSERT_NE(clear, nullptr);
    clear->Send(GetNullHandle());
    EXPECT_FALSE(child.IsAlive());
    EXPECT_TRUE(group.As<CNode>()->GetChildren().empty());
}

TEST_F(NodeTest, HandlesToNodesAndTheirPropertiesOutliveThemReleasedInAnyOrderOnAnyThread)
{
    // A node's block and its properties' share allocations; each must stay readable until its
    // own last holder goes, whichever thread that is (the sanitizer build catches a block freed
    // early, and the leak check one never freed). The top nodes list more properties than one
    // allocation holds, and the stray property is made between nodes.
    std::vector<CHandle> nodes;
    std::vector<CHandle> holders;
    std::vector<std::unique_ptr<CReleaseRecorder>> strays;
    // Even rounds make a top node with 12 properties, odd ones a plain node with 6. With the
    // node's own handle and the stray's, that is 14 or 8 holders a round, 66 in all. A quarter
    // (16) is dropped before the deletions, and the remaining 50 are split 25 and 25 between the
    // two threads.
    for (int i = 0; i < 6; ++i)
    {
        const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        CNode* node = i % 2 == 0 ? static_cast<CNode*>(new CTopNode(name.c_str())) : new CNode(name.c_str());
        node->SetParent(m_Root);
        nodes.push_back(node->GetHandle());
        holders.push_back(node->GetHandle());
        for (const CHandle& property : node->GetProperties())
            holders.push_back(property);
        strays.push_back(std::make_unique<CReleaseRecorder>(u"Stray"));
        holders.push_back(strays.back()->GetHandle());
    }
    // The fixed seed keeps the release order the same from run to run with a given standard
    // library.
    std::shuffle(holders.begin(), holders.end(), std::mt19937(7));
    // Some go before their objects do.
    holders.resize(holders.size() - holders.size() / 4);
    for (CHandle& node : nodes)
        DeleteNode(node);
    strays.clear();
    for (const CHandle& holder : holders)
    {
        // Not null but not alive: the object is gone while its block can still be read through the
        // handle.
        ASSERT_FALSE(holder.IsNull());
        EXPECT_FALSE(holder.IsAlive());
    }
    std::vector<CHandle> elsewhere(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(holders.size() / 2));
    // Erased after the copy, so that a reference handed to the other thread is not also held by
    // this vector.
    holders.erase(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(holders.size() / 2));
    // Both clears may run at the same time, so blocks that share an allocation can lose their
    // holders from two threads at once. The lambda refers to the local `elsewhere`, so the join
    // must come before that vector goes out of scope.
    std::thread other([&elsewhere] { elsewhere.clear(); });
    holders.clear();
    other.join();
}
} // namespace
