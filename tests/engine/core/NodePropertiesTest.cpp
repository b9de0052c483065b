// A node's properties: StateGlobal following the parents, Ready following the children, and the
// property list (lookups by name, owners, the order they are listed and let go in).
#include "tests/engine/core/NodeTestSupport.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
TEST_F(NodeTest, StateGlobalFollowsTheParents)
{
    CHandle parent = Make(u"Group", u"parent", m_Root);
    CHandle child = Make(u"Group", u"child", parent);
    CNode* p = parent.As<CNode>();
    CNode* c = child.As<CNode>();
    struct Case
    {
        uint32_t parentState;
        uint32_t childState;
        uint32_t expected;
    };
    const Case cases[] = {
        {kStatePaused, kStateEnabled, kStatePaused},     {kStateEnabled, kStateEnabled, kStateEnabled},
        {kStatePaused, kStateDisabled, kStateDisabled},  {kStateDisabled, kStateEnabled, kStateDisabled},
        {kStateDisabled, kStatePaused, kStateDisabled},  {kStateEnabled, kStatePaused, kStatePaused},
        {kStatePaused, kStatePaused, kStatePaused},      {kStateEnabled, kStateDisabled, kStateDisabled},
    };
    for (const Case& k : cases)
    {
        p->SetState(k.parentState);
        c->SetState(k.childState);
        EXPECT_EQ(c->GetStateGlobalIndex(), k.expected) << k.parentState << " " << k.childState;
    }
    // Without a parent the node's own State decides.
    CHandle loose = Make(u"Group", u"loose", GetNullHandle());
    loose.As<CNode>()->SetState(kStatePaused);
    EXPECT_EQ(loose.As<CNode>()->GetStateGlobalIndex(), kStatePaused);
    DeleteNode(loose);
}

TEST_F(NodeTest, StateGlobalMessageGoesOutOnlyAcrossTheDisabledBoundary)
{
    CHandle parent = Make(u"Group", u"parent", m_Root);
    CHandle child = Make(u"Group", u"child", parent);
    CHandle listener = Make(u"Listener", u"listener", m_Root);
    listener.As<CListenerNode>()->Watch(u"/parent/child", kMessageStateGlobal);
    g_Deliveries.clear();

    auto stateMessages = [] {
        int n = 0;
        for (const Delivery& d : g_Deliveries)
            n += d.throughLink && d.message == kMessageStateGlobal;
        g_Deliveries.clear();
        return n;
    };
    parent.As<CNode>()->SetState(kStatePaused); // Enabled -> Paused
    EXPECT_EQ(stateMessages(), 0);
    parent.As<CNode>()->SetState(kStateDisabled); // Paused -> Disabled
    EXPECT_EQ(stateMessages(), 1);
    child.As<CNode>()->SetState(kStateDisabled); // stays Disabled
    EXPECT_EQ(stateMessages(), 0);
    parent.As<CNode>()->SetState(kStateEnabled); // still Disabled by its own State
    EXPECT_EQ(stateMessages(), 0);
    child.As<CNode>()->SetState(kStateEnabled); // Disabled -> Enabled
    EXPECT_EQ(stateMessages(), 1);
}

// Children turning ready or not one at a time, in runs and out of order: the parent's Ready
// always reads whether any enabled child is not ready.
TEST_F(NodeTest, ReadinessFollowsManyChildrenChangingInAnyOrder)
{
    CHandle parent = Make(u"Group", u"parent", m_Root);
    CNode* p = parent.As<CNode>();
    constexpr size_t kCount = 120;
    std::vector<CHandle> children;
    for (size_t i = 0; i < kCount; ++i)
    {
        std::u16string name = u"c";
        for (char digit : std::to_string(1000 + i))
            name += static_cast<char16_t>(digit);
        children.push_back(Make(u"Group", name.c_str(), parent));
    }
    std::vector<bool> ready(kCount, true);
    auto set = [&](size_t i, bool value) {
        children[i].As<CNode>()->SetOwnReady(value);
        ready[i] = value;
        const bool expected = std::find(ready.begin(), ready.end(), false) == ready.end();
        EXPECT_EQ(p->GetReady(), expected) << "after child " << i << " went " << (value ? "ready" : "not ready");
    };
    std::vector<size_t> shuffled(kCount);
    for (size_t i = 0; i < kCount; ++i)
        shuffled[i] = i;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    for (const bool value : {false, true})
    {
        for (size_t i = 0; i < kCount; ++i) // front to back
            set(i, value);
        for (size_t i = kCount; i-- > 0;) // back to front
            set(i, !value);
        for (const size_t i : shuffled)
            set(i, value);
    }
    // Mixed: one child goes not ready behind the last answer, another before it.
    set(100, false);
    set(5, false);
    set(100, true);
    EXPECT_FALSE(p->GetReady());
    set(5, true);
    children[60].As<CNode>()->SetOwnReady(false);
    children[60].As<CNode>()->SetState(kStateDisabled);
    EXPECT_TRUE(p->GetReady()) << "a disabled child does not hold its parent back";
}

TEST_F(NodeTest, ReadyPropagatesUpAndIgnoresDisabledChildren)
{
    CHandle parent = Make(u"Group", u"parent", m_Root);
    CHandle a = Make(u"Group", u"a", parent);
    CHandle b = Make(u"Group", u"b", parent);
    CHandle listener = Make(u"Listener", u"listener", m_Root);
    listener.As<CListenerNode>()->Watch(u"/parent", kMessageReady | kMessageNotReady);
    CNode* p = parent.As<CNode>();
    g_Deliveries.clear();

    a.As<CNode>()->SetOwnReady(false);
    b.As<CNode>()->SetOwnReady(false);
    EXPECT_FALSE(p->GetReady());
    EXPECT_FALSE(m_Root.As<CNode>()->GetReady());
    b.As<CNode>()->SetState(kStateDisabled); // a disabled child does not hold its parent back
    EXPECT_FALSE(p->GetReady());
    a.As<CNode>()->SetOwnReady(true);
    EXPECT_TRUE(p->GetReady());
    EXPECT_TRUE(m_Root.As<CNode>()->GetReady());
    std::vector<uint32_t> heard;
    for (const Delivery& d : g_Deliveries)
        if (d.throughLink)
            heard.push_back(d.message);
    EXPECT_EQ(heard, (std::vector<uint32_t>{kMessageNotReady, kMessageReady}));

    // Moving a not-ready node takes its readiness along.
    b.As<CNode>()->SetState(kStateEnabled);
    EXPECT_FALSE(p->GetReady());
    b.As<CNode>()->SetParent(m_Root);
    EXPECT_TRUE(p->GetReady());
    EXPECT_FALSE(m_Root.As<CNode>()->GetReady());

    p->SetOwnReady(false);
    EXPECT_FALSE(p->GetReady());
}

TEST_F(NodeTest, PropertiesAreFoundByName)
{
    CHandle node = Make(u"Listener", u"l", m_Root);
    CNode* n = node.As<CNode>();
    EXPECT_EQ(n->GetProperty(u"Watch").Get(), &node.As<CListenerNode>()->m_Watch);
    EXPECT_EQ(n->FindProperty(CName(u"Stat", 4)).Get(), nullptr);
    EXPECT_EQ(n->GetProperty(u"State").Get(), &n->StateProperty());
    EXPECT_TRUE(n->GetProperty(u"Missing").IsNull());
}

TEST_F(NodeTest, RememberedLookupsAndOwnersFollowPropertiesInAndOut)
{
    CHandle node = Make(u"Group", u"g", m_Root);
    CNode* n = node.As<CNode>();
    auto first = std::make_unique<CPropertyF32>(u"Extra", 0.0f, 1.0f, 0.5f, 7);
    n->AddProperty(first.get());
    EXPECT_EQ(first->GetOwnerNode(), n);

    // One buffer asked twice with different contents: the second answer is not the first one.
    char16_t buffer[] = u"Extra";
    EXPECT_EQ(n->FindProperty(CName(buffer, 5)).Get(), first.get());
    buffer[0] = u'X';
    EXPECT_TRUE(n->FindProperty(CName(buffer, 5)).IsNull());
    buffer[0] = u'E';
    EXPECT_EQ(n->FindProperty(CName(buffer, 5)).Get(), first.get());

    // Taken out, it has no owner and is not found; a new one of that name is.
    n->RemoveProperty(first.get());
    EXPECT_EQ(first->GetOwnerNode(), nullptr);
    EXPECT_TRUE(n->FindProperty(CName(buffer, 5)).IsNull());
    auto second = std::make_unique<CPropertyF32>(u"Extra", 0.0f, 1.0f, 0.5f, 7);
    n->AddProperty(second.get());
    EXPECT_EQ(n->FindProperty(CName(buffer, 5)).Get(), second.get());

    // Destroyed while still listed, the remembered property is no longer answered.
    second.reset();
    EXPECT_TRUE(n->FindProperty(CName(buffer, 5)).IsNull());

    // A listed property that outlives its node reads no owner once the node is gone.
    auto survivor = std::make_unique<CPropertyF32>(u"Survivor", 0.0f, 1.0f, 0.5f, 7);
    n->AddProperty(survivor.get());
    EXPECT_EQ(survivor->GetOwnerNode(), n);
    DeleteNode(node);
    EXPECT_EQ(survivor->GetOwnerNode(), nullptr);
    EXPECT_TRUE(survivor->GetOwner().Get() == nullptr);
}

TEST_F(NodeTest, ListedPropertiesKeepTheirOrderAndLeaveLastFirst)
{
    g_Released.clear();
    auto* top = new CTopNode(u"top");
    CHandle node(top->GetHandle());
    const std::vector<std::u16string> listed = {u"Name", u"Path", u"State", u"StateGlobal", u"Debug", u"Ready",
                                                u"Watch", u"A", u"B", u"C", u"D", u"E"};
    EXPECT_EQ(PropertyNames(top), listed);
    EXPECT_EQ(top->b.GetOwner().Get(), top);

    // A mark the node does not list removes nothing.
    CReleaseRecorder stranger(u"Stranger");
    top->RemovePropertiesDownTo(&stranger);
    EXPECT_EQ(PropertyNames(top), listed);

    // Down to a mark: the mark and everything after it go, last first; what comes before stays.
    top->RemovePropertiesDownTo(&top->d);
    EXPECT_EQ(g_Released, (std::vector<std::u16string>{u"E", u"D"}));
    EXPECT_TRUE(top->d.GetOwner().IsNull());
    EXPECT_EQ(top->c.GetOwner().Get(), top);
    top->AddProperties({&top->d, &top->e});

    g_Released.clear();
    top->Destroy();
    DeleteNode(node);
    EXPECT_EQ(g_Released, (std::vector<std::u16string>{u"E", u"D", u"C", u"B", u"A"}));
    EXPECT_FALSE(node.IsAlive());
}
} // namespace
