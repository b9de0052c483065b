/*
 * Checks that a property event posts with the right due time, calls its handler with the owning
 * node, and leaves the queue when it is destroyed. A settable clock in microseconds replaces the
 * event clock; a changed time counts for posting only after PumpEvents has run. The handler
 * records its calls in globals, so a test resets the counter before it counts.
 */
#include "engine/core/PropertyEvent.h"

#include "engine/core/Node.h"

#include <gtest/gtest.h>

namespace
{
int g_Calls = 0;
void* g_LastUserData = nullptr;

bool CountCall(CEventPayload*, void* userData)
{
    ++g_Calls;
    g_LastUserData = userData;
    return true;
}

class CEventNode : public CNode
{
public:
    explicit CEventNode(const char16_t* name) : CNode(name) { AddProperty(&fire); }
    // The property is a member, so it must be taken off the node here, before member destruction
    // begins.
    ~CEventNode() override { RemoveProperty(&fire); }
    CPropertyEvent fire{u"Fire", u"Test:PropertyEvent", CountCall};
};

int64_t g_Clock = 0;
int64_t TestClock()
{
    return g_Clock;
}
} // namespace

TEST(PropertyEvent, PostRoundsTheDelayToMicrosecondsAfterTheDispatchClock)
{
    SetEventClockSource(TestClock);
    g_Clock = 1000000;
    PumpEvents();
    CPropertyEvent property(u"E", u"Test:PostDelay", nullptr);
    EXPECT_EQ(property.GetFlags(), 3u);
    EXPECT_EQ(property.Post(GetNullHandle(), 0.5)->GetDueTime(), 1000000 + 500000);
    // 0.4 microseconds rounds down to no delay, while 1e300 seconds is clamped to the largest time
    // and does not overflow.
    EXPECT_EQ(property.Post(GetNullHandle(), 0.0000004)->GetDueTime(), 1000000);
    EXPECT_EQ(property.Post(GetNullHandle(), 1e300)->GetDueTime(), INT64_MAX);
    g_Clock = 2000000;
    PumpEvents(); // delivers the due ones; the embedded event is not deleted
    SetEventClockSource(nullptr);
}

TEST(PropertyEvent, HandlerFollowsTheOwnerAndEventNamesIt)
{
    auto* node = new CEventNode(u"N");
    CHandle handle = node->GetHandle();
    EXPECT_EQ(node->fire.GetEvent().GetSource(), node);
    EXPECT_EQ(node->fire.GetEvent().GetTarget(), node);
    g_Calls = 0;
    node->fire.Send(GetNullHandle());
    EXPECT_EQ(g_Calls, 1);
    EXPECT_EQ(g_LastUserData, node);

    // Unowned, the record is gone: sending reaches no handler.
    node->RemoveProperty(&node->fire);
    EXPECT_EQ(node->fire.GetEvent().GetSource(), nullptr);
    node->fire.Send(GetNullHandle());
    EXPECT_EQ(g_Calls, 1);
    // Adding the property again brings the handler back with the node as its user data.
    node->AddProperty(&node->fire);
    node->fire.Send(GetNullHandle());
    EXPECT_EQ(g_Calls, 2);
    DeleteNode(handle);
}

TEST(PropertyEvent, PropertyDestroyedWhilePostedLeavesNothingPending)
{
    SetEventClockSource(TestClock);
    g_Clock = 5000000;
    PumpEvents();
    // Taken as a baseline, so events left pending by other code do not matter.
    const size_t before = CountPendingEvents();
    {
        CPropertyEvent property(u"E", u"Test:Dying", nullptr);
        property.Post(GetNullHandle(), 10.0);
        EXPECT_EQ(CountPendingEvents(), before + 1);
    }
    // The event was due at 5000000 + 10000000 = 15000000, well before this time, so a leftover
    // entry would be delivered now.
    g_Clock = 50000000;
    PumpEvents(); // would read the freed event if it were still queued
    SetEventClockSource(nullptr);
}
