// A node's messages: Refresh through the subtree, listeners and their masks, the lone marking
// listener, many listeners leaving in any order, and touches, marks and the change callback.
#include "tests/engine/core/NodeTestSupport.h"

#include <algorithm>
#include <random>
#include <vector>

namespace
{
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
} // namespace
