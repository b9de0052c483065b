// The node base: child order, renaming, parenting messages, StateGlobal, Ready, listeners,
// destruction and the logged errors.
#include "engine/core/Node.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Delivery
{
    CNode* receiver;
    uint32_t message;
    CNode* sender;
    bool throughLink;
};

std::vector<Delivery> g_Deliveries;

/// Touches the node and answers who heard it through a link, in the order they heard.
std::vector<CNode*> TouchAndListHearers(CNode* node)
{
    g_Deliveries.clear();
    node->Touch();
    std::vector<CNode*> out;
    for (const Delivery& d : g_Deliveries)
        if (d.throughLink)
            out.push_back(d.receiver);
    return out;
}
std::vector<std::u16string> g_Deleted;

/// Records every message it handles (and its own deletion), then behaves as the base.
class CRecorderNode : public CNode
{
public:
    using CNode::CNode;
    ~CRecorderNode() override { g_Deleted.push_back(GetNameText()); }
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        g_Deliveries.push_back({this, message, sender.As<CNode>(), link.IsAlive()});
        CNode::HandleMessage(message, sender, link);
    }
};

/// Listens to the node its `Watch` reference names, through the mask it is given.
class CListenerNode : public CRecorderNode
{
public:
    explicit CListenerNode(const char16_t* name) : CRecorderNode(name), m_Watch(u"Watch", u"", u"", 7, 0)
    {
        AddProperty(&m_Watch);
    }
    ~CListenerNode() override { RemoveProperty(&m_Watch); }
    void Watch(const char16_t* linkText, uint32_t mask)
    {
        m_Watch.SetMessageMask(mask);
        m_Watch.SetLinkText(linkText);
    }
    CPropertyReference m_Watch;
};

/// A listener whose owner answers a touch of what it watches by setting its mark alone, and says
/// so on its `Watch`: a lone one is marked without its handler.
class CMarkingListener : public CListenerNode
{
public:
    explicit CMarkingListener(const char16_t* name) : CListenerNode(name)
    {
        m_Watch.SetOwnerMarkMessages(kMessageTouched);
    }
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        CListenerNode::HandleMessage(message, sender, link);
        if (message == kMessageTouched && link.Get() == &m_Watch)
            SetMark(true);
    }
};

/// Records the names of the properties its nodes let go of, in that order.
std::vector<std::u16string> g_Released;

class CReleaseRecorder final : public CProperty
{
public:
    explicit CReleaseRecorder(const char16_t* name) : CProperty(name, 0) {}
    void SetOwner(const CHandle& owner) override
    {
        if (owner.IsNull() && GetOwner().IsAlive())
            g_Released.push_back(GetName());
        CProperty::SetOwner(owner);
    }
    void* GetValuePointer() override { return &m_Value; }
    uint32_t GetType() const override { return ValueTypeU32; }

private:
    uint32_t m_Value = 0;
};

/// Two layers of listed properties over the listener's, the way node classes derive.
class CLayeredNode : public CListenerNode
{
public:
    explicit CLayeredNode(const char16_t* name) : CListenerNode(name), a(u"A"), b(u"B"), c(u"C")
    {
        AddProperties({&a, &b, &c});
    }
    ~CLayeredNode() override { RemovePropertiesDownTo(&a); }
    CReleaseRecorder a, b, c;
};

class CTopNode final : public CLayeredNode
{
public:
    explicit CTopNode(const char16_t* name) : CLayeredNode(name), d(u"D"), e(u"E") { AddProperties({&d, &e}); }
    ~CTopNode() override { RemovePropertiesDownTo(&d); }
    CReleaseRecorder d, e;
};

std::vector<std::u16string> PropertyNames(const CNode* node)
{
    std::vector<std::u16string> names;
    for (const CHandle& holder : node->GetProperties())
        names.push_back(holder.As<CProperty>()->GetName());
    return names;
}

CNode* MakeRecorder(const char16_t* name)
{
    return new CRecorderNode(name);
}

CNode* MakeListener(const char16_t* name)
{
    return new CListenerNode(name);
}

CNode* MakeMarkingListener(const char16_t* name)
{
    return new CMarkingListener(name);
}

class NodeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        g_Deliveries.clear();
        g_Deleted.clear();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Recorder", u"records messages", &MakeRecorder, false);
        RegisterNodeType(u"Listener", u"listens to a node", &MakeListener, false);
        RegisterNodeType(u"Marker", u"marks when a node is touched", &MakeMarkingListener, false);
        m_Root = GetRootNode();
    }

    void TearDown() override
    {
        m_Root.Release();
        DestroyEngineTree();
    }

    /// A node of the type under the parent (a null parent leaves it detached).
    static CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        if (parent.IsAlive())
            node.As<CNode>()->SetParent(parent);
        return node;
    }

    static std::vector<std::u16string> ChildNames(const CHandle& node)
    {
        std::vector<std::u16string> names;
        for (const CHandle& child : node.As<CNode>()->GetChildren())
            names.push_back(child.As<CNode>()->GetNameText());
        return names;
    }

    /// Messages handled since the last call, not counting those that came through links.
    static std::vector<Delivery> TakeTreeDeliveries()
    {
        std::vector<Delivery> result;
        for (const Delivery& d : g_Deliveries)
            if (!d.throughLink)
                result.push_back(d);
        g_Deliveries.clear();
        return result;
    }

    bool Logged(uint32_t level, const std::u16string& text)
    {
        m_Log.Pump();
        return m_Log.Contains(level, text);
    }

    CHandle m_Root;
    CLogCapture m_Log;
};

TEST_F(NodeTest, ConstructionSetsTheBaseProperties)
{
    CHandle node = Make(u"Group", u"n", GetNullHandle());
    CNode* n = node.As<CNode>();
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
    DeleteNode(node);
}

TEST_F(NodeTest, ChildrenAreKeptInNameOrderAndPathsFollowTheTree)
{
    CHandle top = Make(u"Group", u"top", m_Root);
    for (const char16_t* name : {u"b", u"a", u"c"})
        Make(u"Group", name, top);
    EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    CNode* b = top.As<CNode>()->FindChild(CName(u"b")).As<CNode>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetPathText(), u"/top/b");
    EXPECT_EQ(top.As<CNode>()->FindChildIndex(CName(u"c")), 2);
    EXPECT_EQ(top.As<CNode>()->FindChildIndex(CName(u"d")), -1);

    top.As<CNode>()->SetName(u"renamed");
    EXPECT_EQ(b->GetPathText(), u"/renamed/b");
}

TEST_F(NodeTest, ChildOrderHoldsThroughInterleavedAddsRenamesAndRemovals)
{
    // A model (the set of live names) checked against the node after every step, with lookups
    // made both before and after the children are read in order.
    CHandle top = Make(u"Group", u"top", m_Root);
    CNode* parent = top.As<CNode>();
    std::mt19937 random(12345);
    std::map<std::u16string, CHandle> model;
    auto nameOf = [](uint32_t n) {
        const std::string text = "k" + std::to_string(n);
        return std::u16string(text.begin(), text.end());
    };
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
            model[name] = node;
        }
        else if (action < 7)
        {
            auto it = pickLive();
            CHandle node = it->second;
            const std::u16string oldName = it->first;
            // A sibling's name is refused; the node's own name changes nothing.
            const bool free = model.count(name) == 0;
            node.As<CNode>()->SetName(name.c_str());
            if (free)
            {
                model.erase(oldName);
                model[name] = node;
            }
            EXPECT_EQ(node.As<CNode>()->GetNameText(), free ? name : oldName);
        }
        else if (action < 9)
        {
            auto it = pickLive();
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
            ASSERT_EQ(ChildNames(top), expected) << "step " << step;
            size_t index = 0;
            for (const auto& [text, node] : model)
            {
                EXPECT_EQ(parent->IndexOfChild(node), static_cast<int32_t>(index));
                EXPECT_EQ(parent->FindChildIndex(CName(text.c_str())), static_cast<int32_t>(index));
                ++index;
            }
        }
    }
    // Children are destroyed last to first in name order.
    g_Deleted.clear();
    CHandle pool = Make(u"Group", u"pool", m_Root);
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
    CHandle oldChild = Make(u"Group", u"inner", oldB);
    Make(u"Group", u"c", top);

    CHandle newB = Make(u"Group", u"b", top);
    EXPECT_TRUE(Logged(4, u"Duplicated node path /top/b, Old subtree will be deleted"));
    EXPECT_FALSE(oldB.IsAlive());
    EXPECT_FALSE(oldChild.IsAlive());
    EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_EQ(top.As<CNode>()->GetChild(1).Block(), newB.Block());
}

TEST_F(NodeTest, RenamingRefusesSiblingNamesAndEmptyNames)
{
    CHandle top = Make(u"Recorder", u"top", m_Root);
    CHandle a = Make(u"Group", u"a", top);
    CHandle b = Make(u"Group", u"b", top);
    g_Deliveries.clear();

    b.As<CNode>()->SetName(u"a");
    EXPECT_TRUE(Logged(8, u"Node with name 'a' already exists in path '/top/b'"));
    EXPECT_EQ(b.As<CNode>()->GetNameText(), u"b");
    EXPECT_EQ(a.As<CNode>()->GetNameText(), u"a");
    EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"a", u"b"}));
    // The restored name is announced like any rename.
    std::vector<Delivery> delivered = TakeTreeDeliveries();
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back().message, kMessageRenamed);

    b.As<CNode>()->SetName(u"");
    EXPECT_TRUE(Logged(8, u"Trying to set an incorrect name '' in node '/top/b'"));
    EXPECT_EQ(b.As<CNode>()->GetNameText(), u"b");

    b.As<CNode>()->SetName(u"0");
    EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"0", u"a"}));
    EXPECT_EQ(b.As<CNode>()->GetPathText(), u"/top/0");

    CHandle loose = Make(u"Group", u"loose", GetNullHandle());
    loose.As<CNode>()->SetName(u"");
    EXPECT_EQ(loose.As<CNode>()->GetNameText(), u"");
    DeleteNode(loose);
}

TEST_F(NodeTest, SettingANodeAsItsOwnParentOrUnderItsDescendantIsRefused)
{
    CHandle top = Make(u"Group", u"top", m_Root);
    CHandle child = Make(u"Group", u"child", top);
    top.As<CNode>()->SetParent(top);
    EXPECT_TRUE(Logged(8, u"Trying to set Node /top as its own parent"));
    top.As<CNode>()->SetParent(child);
    EXPECT_TRUE(Logged(8, u"Trying to set Node /top as a child of its own descendant /top/child"));
    EXPECT_EQ(top.As<CNode>()->GetParent(), m_Root.As<CNode>());
    EXPECT_EQ(child.As<CNode>()->GetParent(), top.As<CNode>());
}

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

TEST_F(NodeTest, DetachAttachAndMoveSendTheirMessages)
{
    CHandle a = Make(u"Recorder", u"a", m_Root);
    CHandle b = Make(u"Recorder", u"b", m_Root);
    CHandle x = Make(u"Recorder", u"x", a);
    CHandle y = Make(u"Recorder", u"y", x);
    CNode* an = a.As<CNode>();
    CNode* bn = b.As<CNode>();
    CNode* xn = x.As<CNode>();
    CNode* yn = y.As<CNode>();
    g_Deliveries.clear();

    auto describe = [](const std::vector<Delivery>& list) {
        std::vector<std::tuple<CNode*, uint32_t, CNode*>> out;
        for (const Delivery& d : list)
            out.emplace_back(d.receiver, d.message, d.sender);
        return out;
    };
    using Expected = std::vector<std::tuple<CNode*, uint32_t, CNode*>>;

    xn->SetParent(GetNullHandle()); // detach: 16 per subtree node to each old ancestor
    EXPECT_EQ(describe(TakeTreeDeliveries()), (Expected{{an, 16, xn}, {an, 16, yn}}));
    EXPECT_EQ(xn->GetPathText(), u"/a/x");
    EXPECT_EQ(yn->GetPathText(), u"/a/x/y");

    xn->SetParent(b); // attach: 8 per subtree node, no 0x20000
    EXPECT_EQ(describe(TakeTreeDeliveries()), (Expected{{bn, 8, xn}, {bn, 8, yn}}));
    EXPECT_EQ(yn->GetPathText(), u"/b/x/y");

    xn->SetParent(a); // move: 16 to the old, 8 to the new, 0x20000 down the moved subtree
    EXPECT_EQ(describe(TakeTreeDeliveries()), (Expected{{bn, 16, xn},
                                                         {bn, 16, yn},
                                                         {an, 8, xn},
                                                         {an, 8, yn},
                                                         {xn, kMessageNewParent, xn},
                                                         {yn, kMessageNewParent, xn}}));
}

TEST_F(NodeTest, RefreshReachesTheWholeSubtreeFromEachParent)
{
    CHandle a = Make(u"Recorder", u"a", m_Root);
    CHandle b = Make(u"Recorder", u"b", a);
    CHandle c = Make(u"Recorder", u"c", b);
    g_Deliveries.clear();
    a.As<CNode>()->HandleMessage(kMessageRefresh, GetNullHandle(), GetNullHandle());
    std::vector<Delivery> d = TakeTreeDeliveries();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[1].receiver, b.As<CNode>());
    EXPECT_EQ(d[1].sender, a.As<CNode>());
    EXPECT_EQ(d[2].receiver, c.As<CNode>());
    EXPECT_EQ(d[2].sender, b.As<CNode>());

    // Through a listening property the base does nothing.
    g_Deliveries.clear();
    a.As<CNode>()->HandleMessage(kMessageRefresh, GetNullHandle(), a.As<CNode>()->GetPropertyAt(0));
    EXPECT_EQ(g_Deliveries.size(), 1u);
}

TEST_F(NodeTest, ListenersReceiveOnlyWhatTheirMaskAllows)
{
    CHandle target = Make(u"Group", u"target", m_Root);
    CHandle own = Make(u"Listener", u"own", m_Root);
    CHandle other = Make(u"Listener", u"other", m_Root);
    own.As<CListenerNode>()->Watch(u"/target", kMessageTouched);
    other.As<CListenerNode>()->Watch(u"/target", kMessageTouched | kMessageFromOtherNode);
    ASSERT_EQ(target.As<CNode>()->GetIncomingLinks().size(), 2u);
    g_Deliveries.clear();

    auto receivers = [] {
        std::vector<CNode*> out;
        for (const Delivery& d : g_Deliveries)
            if (d.throughLink)
                out.push_back(d.receiver);
        g_Deliveries.clear();
        return out;
    };
    CNode* t = target.As<CNode>();
    t->NotifyListeners(kMessageTouched, target, GetNullHandle());
    EXPECT_EQ(receivers(), (std::vector<CNode*>{own.As<CNode>(), other.As<CNode>()}));
    t->NotifyListeners(kMessageTouched, own, GetNullHandle());
    EXPECT_EQ(receivers(), (std::vector<CNode*>{other.As<CNode>()}));
    t->NotifyListeners(kMessageTouched | kMessageMarked, target, GetNullHandle());
    EXPECT_TRUE(receivers().empty());

    // A holder on the node itself never hears its own node.
    CHandle self = Make(u"Listener", u"self", m_Root);
    self.As<CListenerNode>()->Watch(u".", kMessageTouched);
    g_Deliveries.clear();
    self.As<CNode>()->Touch();
    EXPECT_TRUE(receivers().empty());
}

// A node's one listener whose owner only marks is marked from what the node keeps of it: that
// must follow every change of the list and of the holder's masks, and a listener gone must never
// be reached.
TEST_F(NodeTest, AListenerThatOnlyMarksIsMarkedHoweverItsListChanges)
{
    CHandle target = Make(u"Group", u"target", m_Root);
    CHandle other = Make(u"Group", u"other", m_Root);
    CHandle marker = Make(u"Marker", u"marker", m_Root);
    auto* a = marker.As<CMarkingListener>();
    a->Watch(u"/target", kMessageTouched);
    auto touchMarks = [&](const CHandle& touched) {
        a->SetMark(false);
        g_Deliveries.clear();
        touched.As<CNode>()->Touch();
        return a->IsMarked();
    };
    EXPECT_TRUE(touchMarks(target));
    // Another node's message is not one the holder takes.
    a->SetMark(false);
    target.As<CNode>()->NotifyListeners(kMessageTouched, other, GetNullHandle());
    EXPECT_FALSE(a->IsMarked());

    // A second listener hears beside it, and the marker is marked still; alone again once it goes.
    CHandle second = Make(u"Listener", u"second", m_Root);
    second.As<CListenerNode>()->Watch(u"/target", kMessageTouched);
    EXPECT_TRUE(touchMarks(target));
    ASSERT_EQ(TouchAndListHearers(target.As<CNode>()),
              (std::vector<CNode*>{a, second.As<CNode>()}));
    DeleteNode(second);
    EXPECT_TRUE(touchMarks(target));

    // The holder's masks change under what the node keeps.
    a->m_Watch.SetMessageMask(0);
    EXPECT_FALSE(touchMarks(target));
    a->m_Watch.SetMessageMask(kMessageTouched);
    a->m_Watch.SetOwnerMarkMessages(0);
    EXPECT_TRUE(touchMarks(target));
    EXPECT_EQ(g_Deliveries.size(), 1u) << "without the declaration the handler is called";
    a->m_Watch.SetOwnerMarkMessages(kMessageTouched);

    // Pointed elsewhere, and at its own node, which it never hears.
    a->m_Watch.SetLinkText(u"/other");
    EXPECT_FALSE(touchMarks(target));
    EXPECT_TRUE(touchMarks(other));
    a->m_Watch.SetLinkText(u".");
    EXPECT_FALSE(touchMarks(marker));

    // Gone: touching what it watched reaches nothing.
    a->m_Watch.SetLinkText(u"/target");
    EXPECT_TRUE(touchMarks(target));
    DeleteNode(marker);
    g_Deliveries.clear();
    target.As<CNode>()->Touch();
    EXPECT_TRUE(g_Deliveries.empty());
    EXPECT_TRUE(target.As<CNode>()->GetIncomingLinks().empty());
}

// A node with many listeners (a master with thousands of copies) loses them in any order: each
// leaving link must take its own slot, holes must be refilled, and the rest must still hear.
TEST_F(NodeTest, ManyListenersLeaveInAnyOrderAndTheRestStillHear)
{
    CHandle target = Make(u"Group", u"target", m_Root);
    CNode* t = target.As<CNode>();
    std::vector<CHandle> listeners;
    for (int i = 0; i < 300; ++i)
    {
        listeners.push_back(Make(u"Listener", (u"l" + std::u16string(1, char16_t(u'A' + i / 26)) +
                                               std::u16string(1, char16_t(u'a' + i % 26))).c_str(),
                                 m_Root));
        listeners.back().As<CListenerNode>()->Watch(u"/target", kMessageTouched | kMessageFromOtherNode);
    }
    auto live = [t] {
        size_t count = 0;
        for (const CPropertyLink* link : t->GetIncomingLinks())
            count += link != nullptr ? 1 : 0;
        return count;
    };
    auto hearers = [&] {
        std::vector<CNode*> out = TouchAndListHearers(t);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto expected = [&] {
        std::vector<CNode*> out;
        for (const CHandle& listener : listeners)
            if (CNode* node = listener.As<CNode>())
                out.push_back(node);
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(live(), 300u);
    std::vector<size_t> order(listeners.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::mt19937 random(7);
    std::shuffle(order.begin(), order.end(), random);
    // A shuffled half leaves, then a run from the front and one from the back.
    for (size_t i = 0; i < 150; ++i)
        DeleteNode(listeners[order[i]]);
    EXPECT_EQ(live(), 150u);
    EXPECT_EQ(hearers(), expected());
    for (size_t i = 0, gone = 0; gone < 40 && i < listeners.size(); ++i)
        if (listeners[i].IsAlive())
        {
            DeleteNode(listeners[i]);
            ++gone;
        }
    for (size_t i = listeners.size(), gone = 0; gone < 40 && i-- > 0;)
        if (listeners[i].IsAlive())
        {
            DeleteNode(listeners[i]);
            ++gone;
        }
    EXPECT_EQ(live(), 70u);
    EXPECT_EQ(hearers(), expected());
    // Newcomers fill the holes and hear as well; the old ones then leave by watching elsewhere.
    for (int i = 0; i < 60; ++i)
    {
        listeners.push_back(Make(u"Listener", (u"n" + std::u16string(1, char16_t(u'A' + i / 26)) +
                                               std::u16string(1, char16_t(u'a' + i % 26))).c_str(),
                                 m_Root));
        listeners.back().As<CListenerNode>()->Watch(u"/target", kMessageTouched | kMessageFromOtherNode);
    }
    EXPECT_EQ(live(), 130u);
    EXPECT_EQ(hearers(), expected());
    for (size_t i = 0; i < 300; ++i)
        if (CListenerNode* listener = listeners[i].As<CListenerNode>())
        {
            listener->Watch(u"", 0);
            listeners[i].Release();
        }
    EXPECT_EQ(live(), 60u);
    EXPECT_EQ(hearers(), expected());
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

TEST_F(NodeTest, TouchAndMarkStampAndNotify)
{
    CHandle target = Make(u"Group", u"target", m_Root);
    CHandle listener = Make(u"Listener", u"listener", m_Root);
    listener.As<CListenerNode>()->Watch(u"/target", kMessageTouched | kMessageMarked);
    static int calls;
    calls = 0;
    CNode* t = target.As<CNode>();
    t->SetChangeCallback([](const CHandle&, void* user) { *static_cast<int*>(user) += 1; }, &calls);
    g_Deliveries.clear();

    t->SetMark(true);
    EXPECT_TRUE(t->IsMarked());
    const uint64_t before = GetCurrentChangeStamp();
    t->Touch();
    EXPECT_FALSE(t->IsMarked());
    EXPECT_EQ(calls, 1);
    EXPECT_GT(t->GetTouchStamp(), before);
    ASSERT_EQ(g_Deliveries.size(), 2u);
    EXPECT_EQ(g_Deliveries[0].message, kMessageMarked);
    EXPECT_EQ(g_Deliveries[1].message, kMessageTouched);
}

// A node's listeners and change callback come and go over its life: once the last listener has
// left, or the callback is cleared, a touch reaches nobody; a newcomer takes the first free slot
// and hears, and a callback set again is called again.
TEST_F(NodeTest, TouchReachesListenersAndCallbackOnlyWhileTheyAreThere)
{
    CHandle target = Make(u"Group", u"target", m_Root);
    CNode* t = target.As<CNode>();
    CHandle a = Make(u"Listener", u"a", m_Root);
    CHandle b = Make(u"Listener", u"b", m_Root);
    auto watch = [](const CHandle& listener, const char16_t* text) {
        listener.As<CListenerNode>()->Watch(text, kMessageTouched | kMessageFromOtherNode);
    };
    auto slots = [t] {
        std::vector<const CPropertyLink*> out(t->GetIncomingLinks().begin(), t->GetIncomingLinks().end());
        return out;
    };
    auto hearers = [t] { return TouchAndListHearers(t); };
    const CPropertyLink* linkA = &a.As<CListenerNode>()->m_Watch.GetLink();
    const CPropertyLink* linkB = &b.As<CListenerNode>()->m_Watch.GetLink();
    EXPECT_TRUE(slots().empty());
    EXPECT_TRUE(hearers().empty());

    watch(a, u"/target");
    EXPECT_EQ(slots(), (std::vector<const CPropertyLink*>{linkA}));
    EXPECT_EQ(hearers(), (std::vector<CNode*>{a.As<CNode>()}));
    watch(a, u"");
    EXPECT_TRUE(slots().empty()) << "the last link leaves no slot behind";
    EXPECT_TRUE(hearers().empty());

    watch(a, u"/target");
    watch(b, u"/target");
    watch(a, u"");
    EXPECT_EQ(slots(), (std::vector<const CPropertyLink*>{nullptr, linkB}));
    EXPECT_EQ(hearers(), (std::vector<CNode*>{b.As<CNode>()}));
    watch(a, u"/target");
    EXPECT_EQ(slots(), (std::vector<const CPropertyLink*>{linkA, linkB}));
    EXPECT_EQ(hearers(), (std::vector<CNode*>{a.As<CNode>(), b.As<CNode>()}));
    DeleteNode(b);
    DeleteNode(a);
    EXPECT_TRUE(slots().empty());
    EXPECT_TRUE(hearers().empty());

    static int calls;
    calls = 0;
    const NodeChangeCallback count = [](const CHandle&, void* user) { *static_cast<int*>(user) += 1; };
    t->SetChangeCallback(count, &calls);
    t->Touch();
    t->SetChangeCallback(nullptr, nullptr);
    t->Touch();
    EXPECT_EQ(calls, 1);
    t->SetChangeCallback(count, &calls);
    t->Touch();
    EXPECT_EQ(calls, 2);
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

TEST_F(NodeTest, DestroyCancelsEventsAndDestroysChildrenLastToFirst)
{
    CHandle top = Make(u"Recorder", u"top", m_Root);
    for (const char16_t* name : {u"a", u"b", u"c"})
        Make(u"Recorder", name, top);
    CHandle a = top.As<CNode>()->FindChild(CName(u"a"));
    PostEventTo(u"Node:Test", top.Get(), nullptr, 0.0);
    PostEventTo(u"Node:Test", nullptr, a.Get(), 0.0);
    PostEventTo(u"Node:Other", nullptr, nullptr, 0.0);
    const size_t pending = CountPendingEvents();

    CHandle keep(top);
    DeleteNode(top);
    EXPECT_FALSE(keep.IsAlive());
    EXPECT_FALSE(a.IsAlive());
    EXPECT_EQ(g_Deleted, (std::vector<std::u16string>{u"c", u"b", u"a", u"top"}));
    EXPECT_TRUE(m_Root.As<CNode>()->GetChildren().empty());
    EXPECT_LE(CountPendingEvents(), pending);
    static int heard;
    heard = 0;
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
    CHandle second = Make(u"Listener", u"second", m_Root);
    second.As<CListenerNode>()->Watch(u"/target", kMessageTouched);

    target.As<CNode>()->Touch();
    EXPECT_FALSE(target.IsAlive());
    DeleteNode(destroyerHandle);
}

TEST_F(NodeTest, KindAndAncestorQueries)
{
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
    EXPECT_FALSE(n->TypeNameStartsWith(u"Group:"));
    EXPECT_TRUE(n->IsUnder(top));
    EXPECT_TRUE(n->IsUnder(inner));
    EXPECT_FALSE(top.As<CNode>()->IsUnder(inner));
    EXPECT_EQ(n->FindAncestorOfKind(special).Block(), top.Block());
    EXPECT_TRUE(n->FindAncestorOfKind(FindNodeType(CName(u"Listener"))).IsNull());
    EXPECT_EQ(top.As<CNode>()->IndexOfChild(inner), 0);
    EXPECT_EQ(m_Root.As<CNode>()->IndexOfChild(inner), -1);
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

TEST_F(NodeTest, ClearableGroupEmptiesItselfOnClear)
{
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
    std::shuffle(holders.begin(), holders.end(), std::mt19937(7));
    // Some go before their objects do.
    holders.resize(holders.size() - holders.size() / 4);
    for (CHandle& node : nodes)
        DeleteNode(node);
    strays.clear();
    for (const CHandle& holder : holders)
    {
        ASSERT_FALSE(holder.IsNull());
        EXPECT_FALSE(holder.IsAlive());
    }
    std::vector<CHandle> elsewhere(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(holders.size() / 2));
    holders.erase(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(holders.size() / 2));
    std::thread other([&elsewhere] { elsewhere.clear(); });
    holders.clear();
    other.join();
}
} // namespace
