/*
 * Checks the event system through its free functions and event classes: delayed posting, pumping,
 * immediate sending, handler lists, cancelling, and the payload an event carries. A typical test
 * registers callbacks through the EventTest fixture, posts or sends events, and compares the tags
 * its handlers stored, so that both the set and the order of calls show. Time comes from g_Now,
 * which the fixture installs as the clock source; moving it makes nothing due until PumpEvents
 * runs. The pending list and the clock source outlast a single test, so SetUp and TearDown reset
 * them around each body. Later tests change the lists from inside handlers and post from several
 * threads at once.
 */
#include "engine/core/Event.h"

#include "engine/core/Object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Atomic so that a read through FakeClock is well defined from whichever thread makes it; one test
// posts from worker threads.
std::atomic<int64_t> g_Now{0};
int64_t FakeClock()
{
    return g_Now.load();
}

// In microseconds, the unit Advance converts to. Due times in the tests are written as offsets
// from this value.
constexpr int64_t startTime = 1'700'000'000'000'000;

/// What the handlers of a test saw, in order: a tag per call.
struct CCalls
{
    std::vector<std::string> tags;
};

/// A handler's user data: where to write and what to write.
struct CTagged
{
    // Not owned: the CCalls must outlive the registration that uses this record.
    CCalls* calls;
    std::string tag;
};

// Ignores the event, so several registrations of this one callback are told apart by their user
// data alone.
bool RecordTag(CEventPayload*, void* userData)
{
    auto* tagged = static_cast<CTagged*>(userData);
    tagged->calls->tags.push_back(tagged->tag);
    return true;
}

/// Records the event's name, so that the order of different events shows.
bool RecordName(CEventPayload* event, void* userData)
{
    std::u16string name = event->GetName();
    // Narrows each UTF-16 unit to a char, which loses nothing as long as the event names in the
    // tests stay ASCII.
    static_cast<CCalls*>(userData)->tags.push_back(std::string(name.begin(), name.end()));
    return true;
}

/// Counts its destructions, to tell taken-out events from destroyed ones.
class CCountedEvent : public CPostedEvent
{
public:
    // The counter is borrowed and written in the destructor, so it must be declared before, and
    // live longer than, an event that may still be pending.
    CCountedEvent(const char16_t* name, int* destroyed) : CPostedEvent(name), m_Destroyed(destroyed) {}
    ~CCountedEvent() override { ++*m_Destroyed; }

private:
    int* m_Destroyed;
};

// Handler records live until the process ends, so each test removes what it registered, and
// starts from an empty pending list and a dispatch clock that it controls.
class EventTest : public testing::Test
{
protected:
    // The order matters. Leftover events are cancelled before the pump, so it delivers none of
    // them, and the fake clock is installed before it, so the pump sets the dispatch clock to
    // startTime. Without that pump, delays would count from wherever an earlier test left the
    // dispatch clock.
    void SetUp() override
    {
        CancelEvents(nullptr);
        g_Now = startTime;
        SetEventClockSource(&FakeClock);
        PumpEvents();
    }

    // Unregisters with null filters, which match a record whatever filters it was registered with.
    // Each call takes at most one record from a list, so the inner loop repeats until nothing
    // matches; a record that the test already removed simply ends the loop on the first call.
    // Nothing is pumped here, because user data that were locals of the test body are already
    // gone.
    void TearDown() override
    {
        for (const CRegistration& r : m_Registrations)
            while (UnregisterEventHandler(r.name.c_str(), r.callback, r.userData, nullptr, nullptr))
            {
            }
        CancelEvents(nullptr);
        SetEventClockSource(nullptr);
    }

    // Registers and notes what TearDown needs to undo it. The filters are not noted, since
    // TearDown matches without them. ASSERT_TRUE returns from this helper only: after a failure
    // nothing is noted and the calling test goes on.
    void Register(const char16_t* name, EventCallback callback, void* userData,
                  const CObject* source = nullptr, const CObject* target = nullptr)
    {
        ASSERT_TRUE(RegisterEventHandler(name, callback, userData, source, target));
        m_Registrations.push_back({name, callback, userData});
    }

    // Each record has its own heap allocation, so the pointer handed to a registration stays valid
    // when m_Tagged grows. The fixture keeps ownership until after TearDown.
    CTagged* Tagged(const std::string& tag)
    {
        m_Tagged.push_back(std::make_unique<CTagged>(CTagged{&m_Calls, tag}));
        return m_Tagged.back().get();
    }

    // Moves only the fake clock; a pump must follow before events come due. The cast drops any
    // fraction of a microsecond, so 0.4 adds 400000.
    void Advance(double seconds) { g_Now += static_cast<int64_t>(seconds * 1e6); }

    struct CRegistration
    {
        // A copy, since Register receives a bare pointer and TearDown uses the name after the test
        // body has ended.
        std::u16string name;
        EventCallback callback;
        void* userData;
    };
    std::vector<CRegistration> m_Registrations;
    std::vector<std::unique_ptr<CTagged>> m_Tagged;
    CCalls m_Calls;
    // The two nodes serve only by their addresses, as sources, targets and filters.
    CObject m_NodeA;
    CObject m_NodeB;
};

using Tags = std::vector<std::string>;

// At +2.0 s both events are due, Late since +1.0 and Early since +0.5. The pump walks the list in
// posting order and does not sort by due time, so Late comes first.
TEST_F(EventTest, DueEventsAreDeliveredInPostingOrderWhateverTheirDelays)
{
    Register(u"Test:Late", &RecordName, &m_Calls);
    Register(u"Test:Early", &RecordName, &m_Calls);
    PostEvent(u"Test:Late", 1.0);
    PostEvent(u"Test:Early", 0.5);
    Advance(2.0);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"Test:Late", "Test:Early"}));
    EXPECT_EQ(CountPendingEvents(), 0u);
}

// The clock reaches 0.4, 0.5, 1.9 and 2.0 seconds. Pumping at exactly 0.5 delivers the half-second
// event, so the comparison of due time and clock includes equality; at 1.9 the other one still
// waits in the list.
TEST_F(EventTest, DelayedEventsComeDueAcrossPumps)
{
    Register(u"Test:Half", &RecordName, &m_Calls);
    Register(u"Test:Two", &RecordName, &m_Calls);
    PostEvent(u"Test:Two", 2.0);
    PostEvent(u"Test:Half", 0.5);

    Advance(0.4);
    PumpEvents();
    EXPECT_TRUE(m_Calls.tags.empty());
    Advance(0.1);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"Test:Half"}));
    Advance(1.4);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"Test:Half"}));
    EXPECT_EQ(CountPendingEvents(), 1u);
    Advance(0.1);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"Test:Half", "Test:Two"}));
}

// The event is posted at +0.9 s, but the last pump was at +0, so it is due at +1.0. Were the delay
// added to the current clock, it would be due at +1.9 and the pump at +1.0 would deliver nothing.
TEST_F(EventTest, DelayCountsFromTheLastPumpNotFromPosting)
{
    Register(u"Test:Delay", &RecordName, &m_Calls);
    Advance(0.9);  // time passes without a pump: the dispatch clock stands still
    PostEvent(u"Test:Delay", 1.0);
    g_Now = startTime + 1'000'000;
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"Test:Delay"}));
}

// Relies on the pump in SetUp: no other pump runs here, so each result is startTime plus the delay
// rounded to microseconds.
TEST_F(EventTest, DueTimeFromDelay)
{
    constexpr int64_t latest = std::numeric_limits<int64_t>::max();
    struct Case
    {
        double seconds;
        int64_t expected;
    };
    // The upper limit is reached through the unit: 1e13 seconds are 1e19 microseconds, more than
    // the roughly 9.22e18 an int64_t holds, so the result is held at the maximum instead of
    // overflowing.
    const Case cases[] = {
        {0.0, startTime},
        {1.0, startTime + 1'000'000},
        {0.0000004, startTime},      // rounds to 0 microseconds
        {0.0000006, startTime + 1},  // rounds to 1 microsecond
        {-1.0, startTime},           // negative: due at the next pump
        {-1e300, startTime},
        {std::nan(""), startTime},
        {1e13, latest},  // past the end of the clock: never due
        {1e300, latest},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDueTimeForDelay(c.seconds), c.expected) << c.seconds;

    CPostedEvent event(u"Test:SetDelay");
    // The call returns startTime, not the due time it has just set; the due time is read
    // separately.
    EXPECT_EQ(event.SetDelay(2.5), startTime);
    EXPECT_EQ(event.GetDueTime(), startTime + 2'500'000);
}

// The clock is not advanced, so the event can only be delivered if its due time is no later than
// the dispatch time already reached.
TEST_F(EventTest, NegativeDelayIsDueAtTheNextPump)
{
    Register(u"Test:Negative", &RecordName, &m_Calls);
    PostEvent(u"Test:Negative", -3.0);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"Test:Negative"}));
}

// Posts one event that is due at once and one that is not, to show which of them the running pump
// still picks up.
bool PostFollowUp(CEventPayload* event, void* userData)
{
    RecordName(event, userData);
    PostEvent(u"Test:FollowUp", 0.0);
    PostEvent(u"Test:FollowUpLater", 0.1);
    return true;
}

// The follow-up without delay is appended behind Test:Second and its due time equals the current
// dispatch time, so the walk reaches it before ending. The other is due 0.1 s later and stays
// pending until the clock has moved and a second pump runs.
TEST_F(EventTest, EventPostedDuringDeliveryIsDeliveredInTheSamePumpAfterTheQueuedOnes)
{
    Register(u"Test:First", &PostFollowUp, &m_Calls);
    Register(u"Test:Second", &RecordName, &m_Calls);
    Register(u"Test:FollowUp", &RecordName, &m_Calls);
    Register(u"Test:FollowUpLater", &RecordName, &m_Calls);
    PostEvent(u"Test:First", 0.0);
    PostEvent(u"Test:Second", 0.0);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"Test:First", "Test:Second", "Test:FollowUp"}));
    Advance(0.1);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags.back(), "Test:FollowUpLater");
}

// The catch-all handler is registered last and still runs first, so its place does not depend on
// registration order. Test:Other has no handler of its own name and therefore adds just one "all".
TEST_F(EventTest, CatchAllHandlersRunFirstAndReceiveEveryEvent)
{
    Register(u"Test:Named", &RecordTag, Tagged("named"));
    Register(u"", &RecordTag, Tagged("all"));
    SendEvent(u"Test:Named", nullptr, nullptr);
    SendEvent(u"Test:Other", nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"all", "named", "all"}));
}

// For an empty name, the list of the event's own name and the catch-all list are the same, and
// walking both would call the handler twice. A null name behaves as an empty one, so the two sends
// give two tags.
TEST_F(EventTest, EventOfTheEmptyNameReachesCatchAllHandlersOnce)
{
    Register(u"", &RecordTag, Tagged("all"));
    SendEvent(u"", nullptr, nullptr);
    SendEvent(nullptr, nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"all", "all"}));
}

// Delivers one event per combination to a single handler and counts the calls.
TEST_F(EventTest, SourceAndTargetFilters)
{
    const CObject* a = &m_NodeA;
    const CObject* b = &m_NodeB;
    struct Case
    {
        const char* what;
        const CObject* sourceFilter;
        const CObject* targetFilter;
        const CObject* source;
        const CObject* target;
        bool delivered;
    };
    // The two filters treat an absent object differently. A source filter lets an event without a
    // source through and rejects only a different source; a target filter needs the event to name
    // exactly that target, so an event without one is rejected.
    const Case cases[] = {
        {"no filters", nullptr, nullptr, a, b, true},
        {"source filter, no source", a, nullptr, nullptr, nullptr, true},
        {"source filter, same source", a, nullptr, a, nullptr, true},
        {"source filter, other source", a, nullptr, b, nullptr, false},
        {"target filter, no target", nullptr, a, nullptr, nullptr, false},
        {"target filter, same target", nullptr, a, b, a, true},
        {"target filter, other target", nullptr, a, nullptr, b, false},
        {"both filters, no source", a, b, nullptr, b, true},
        {"both filters, other source", a, b, b, b, false},
    };
    for (const Case& c : cases)
    {
        CCalls calls;
        ASSERT_TRUE(RegisterEventHandler(u"Test:Filter", &RecordName, &calls, c.sourceFilter, c.targetFilter));
        SendEvent(u"Test:Filter", c.source, c.target);
        EXPECT_EQ(calls.tags.size(), c.delivered ? 1u : 0u) << c.what;
        // Each round removes its own record, because its user data is a local that dies with the
        // round. Null filters are enough to find a record that was registered with filters.
        EXPECT_TRUE(UnregisterEventHandler(u"Test:Filter", &RecordName, &calls, nullptr, nullptr));
    }
}

// Two identical records are registered and one call removes one of them, so the send gives a
// single "h". The checks after it run while the second record is still in place, so they fail for
// their arguments and not for lack of a record.
TEST_F(EventTest, UnregisteringMarksOnlyTheFirstMatchingRecordOfAList)
{
    CTagged* tagged = Tagged("h");
    Register(u"Test:Twice", &RecordTag, tagged);
    Register(u"Test:Twice", &RecordTag, tagged);
    EXPECT_TRUE(UnregisterEventHandler(u"Test:Twice", &RecordTag, tagged, nullptr, nullptr));
    SendEvent(u"Test:Twice", nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"h"}));

    // The user data always takes part: null matches only null.
    EXPECT_FALSE(UnregisterEventHandler(u"Test:Twice", &RecordTag, nullptr, nullptr, nullptr));
    // A given filter must match; an unknown name has nothing to remove.
    EXPECT_FALSE(UnregisterEventHandler(u"Test:Twice", &RecordTag, tagged, &m_NodeA, nullptr));
    EXPECT_FALSE(UnregisterEventHandler(u"Test:NeverUsed", &RecordTag, tagged, nullptr, nullptr));
}

// A null name searches every list and a null callback matches whatever callback a record has,
// leaving the user data to decide. ListOne keeps one of its two records and ListTwo loses its only
// one, so the two sends together give one "h".
TEST_F(EventTest, UnregisteringWithoutANameRemovesOneRecordFromEveryList)
{
    CTagged* tagged = Tagged("h");
    Register(u"Test:ListOne", &RecordTag, tagged);
    Register(u"Test:ListOne", &RecordTag, tagged);
    Register(u"Test:ListTwo", &RecordTag, tagged);
    EXPECT_TRUE(UnregisterEventHandler(nullptr, nullptr, tagged, nullptr, nullptr));
    SendEvent(u"Test:ListOne", nullptr, nullptr);
    SendEvent(u"Test:ListTwo", nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"h"}));
}

// Delivery follows places in the list, not the time of registration: "4" takes the place that "2"
// left and runs before "3".
TEST_F(EventTest, RegistrationReusesTheFirstRemovedPlace)
{
    Register(u"Test:Reuse", &RecordTag, Tagged("1"));
    CTagged* second = Tagged("2");
    Register(u"Test:Reuse", &RecordTag, second);
    Register(u"Test:Reuse", &RecordTag, Tagged("3"));
    ASSERT_TRUE(UnregisterEventHandler(u"Test:Reuse", &RecordTag, second, nullptr, nullptr));
    Register(u"Test:Reuse", &RecordTag, Tagged("4"));
    SendEvent(u"Test:Reuse", nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"1", "4", "3"}));
}

// Shows that freed places are handed out from the front of the list and that the list grows only
// when none is left.
TEST_F(EventTest, RemovedPlacesAreReusedSmallestFirstWhateverTheRemovalOrder)
{
    std::vector<CTagged*> tagged;
    for (const char* tag : {"1", "2", "3", "4", "5"})
    {
        tagged.push_back(Tagged(tag));
        Register(u"Test:Places", &RecordTag, tagged.back());
    }
    // Several records of one user data: only the first one that matches goes.
    Register(u"Test:Places", &RecordTag, tagged[0], &m_NodeA, nullptr);
    // With places counted from 0, this frees place 3 and the next call frees place 1. The third
    // call asks for a source filter of m_NodeA, so it passes over the record of tagged[0] at place
    // 0, which has no filter, and frees place 5.
    ASSERT_TRUE(UnregisterEventHandler(u"Test:Places", &RecordTag, tagged[3], nullptr, nullptr));
    ASSERT_TRUE(UnregisterEventHandler(u"Test:Places", &RecordTag, tagged[1], nullptr, nullptr));
    ASSERT_TRUE(UnregisterEventHandler(u"Test:Places", &RecordTag, tagged[0], &m_NodeA, nullptr));
    // "a" takes place 1, "b" place 3 and "c" place 5. No free place is left for "d", which is
    // appended at place 6.
    Register(u"Test:Places", &RecordTag, Tagged("a"));
    Register(u"Test:Places", &RecordTag, Tagged("b"));
    Register(u"Test:Places", &RecordTag, Tagged("c"));
    Register(u"Test:Places", &RecordTag, Tagged("d"));
    SendEvent(u"Test:Places", nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"1", "a", "3", "b", "5", "c", "d"}));
}

/// Handlers that change the list they are delivered from.
struct CListChanger
{
    CCalls* calls;
    // Compared as an address when unregistering; it is the user data of the record to take out.
    void* toRemove;
    // Read by ChangeListDuringDelivery only, so the other user of this struct may leave it null.
    CTagged* toAdd;
};

// Removes before it adds, so the first registration finds the freed place and the second has to
// extend the list. It calls RegisterEventHandler directly, which leaves the cleanup of both
// records to the test.
bool ChangeListDuringDelivery(CEventPayload*, void* userData)
{
    auto* changer = static_cast<CListChanger*>(userData);
    changer->calls->tags.push_back("changer");
    UnregisterEventHandler(u"Test:Changing", &RecordTag, changer->toRemove, nullptr, nullptr);
    RegisterEventHandler(u"Test:Changing", &RecordTag, changer->toAdd, nullptr, nullptr);
    RegisterEventHandler(u"Test:Changing", &RecordTag, changer->toAdd, nullptr, nullptr);
    return true;
}

TEST_F(EventTest, HandlersChangingTheListDuringDelivery)
{
    // Forty records span more than one batch of copies. The sixth removes the thirty-sixth and
    // registers two more: the first takes the removed place, the second is appended; both run.
    std::vector<CTagged*> handlers;
    // The tags are made before any registration, because the changer needs the pointer of a record
    // that is registered after it. handlers[5] stays unregistered: the changer stands in its
    // place.
    for (int i = 0; i < 40; ++i)
        handlers.push_back(Tagged(std::to_string(i)));
    CTagged* added = Tagged("added");
    CListChanger changer{&m_Calls, handlers[35], added};
    for (int i = 0; i < 40; ++i)
    {
        if (i == 5)
            Register(u"Test:Changing", &ChangeListDuringDelivery, &changer);
        else
            Register(u"Test:Changing", &RecordTag, handlers[i]);
    }
    // Notes the records that the handler adds on its own. One entry covers both, since TearDown
    // repeats the removal until nothing matches.
    m_Registrations.push_back({u"Test:Changing", &RecordTag, added});

    SendEvent(u"Test:Changing", nullptr, nullptr);
    // The expected order has 41 tags: 0 to 39 by place, with "changer" at 5 and "added" at 35,
    // then the appended "added" at the end. A delivery that worked from a fixed copy of the list
    // would show "35" and lack the last tag.
    Tags expected;
    for (int i = 0; i < 40; ++i)
    {
        if (i == 5)
            expected.push_back("changer");
        else if (i == 35)
            expected.push_back("added");
        else
            expected.push_back(std::to_string(i));
    }
    expected.push_back("added");
    EXPECT_EQ(m_Calls.tags, expected);
}

// Takes out its own record while it is running, then the one that would be called next.
bool RemoveSelfAndNext(CEventPayload*, void* userData)
{
    auto* changer = static_cast<CListChanger*>(userData);
    changer->calls->tags.push_back("self");
    UnregisterEventHandler(u"Test:SelfRemoving", &RemoveSelfAndNext, changer, nullptr, nullptr);
    UnregisterEventHandler(u"Test:SelfRemoving", &RecordTag, changer->toRemove, nullptr, nullptr);
    return true;
}

// In the first send the running handler finishes, "next" is skipped although it was in the list
// when delivery began, and "last" is still reached. In the second send only "last" remains.
TEST_F(EventTest, HandlerRemovedByAnEarlierHandlerIsNotCalled)
{
    CTagged* next = Tagged("next");
    CListChanger changer{&m_Calls, next, nullptr};
    Register(u"Test:SelfRemoving", &RemoveSelfAndNext, &changer);
    Register(u"Test:SelfRemoving", &RecordTag, next);
    Register(u"Test:SelfRemoving", &RecordTag, Tagged("last"));
    SendEvent(u"Test:SelfRemoving", nullptr, nullptr);
    SendEvent(u"Test:SelfRemoving", nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"self", "last", "last"}));
}

// The vectors grow by one entry per call, while name, source and target hold the values of the
// latest call.
struct CPayloadSeen
{
    std::vector<uint32_t> values;
    std::vector<uint64_t> sizes;
    std::u16string name;
    const CObject* source = nullptr;
    const CObject* target = nullptr;
};

bool ReadFirstU32(CEventPayload* event, void* userData)
{
    auto* seen = static_cast<CPayloadSeen*>(userData);
    uint32_t value = 0;
    // Holds for the second handler of an event as well, although the first one has moved the
    // position by reading.
    EXPECT_EQ(event->GetPosition(), 0u);
    // With an empty payload the read fails and no value is stored, but the size is recorded all
    // the same, so a test can tell an empty payload from a handler that was not called.
    if (event->ReadU32(value))
        seen->values.push_back(value);
    seen->sizes.push_back(event->GetDataSize());
    seen->name = event->GetName();
    seen->source = event->GetSource();
    seen->target = event->GetTarget();
    return true;
}

// The payload holds 7 and then 8. If the position carried over from one handler to the next, the
// values would be 7 and 8 instead of 7 twice.
TEST_F(EventTest, EachHandlerReadsThePayloadFromItsStart)
{
    CPayloadSeen seen;
    Register(u"Test:Payload", &ReadFirstU32, &seen);
    Register(u"Test:Payload", &ReadFirstU32, &seen);
    // Allocated with new and handed over by QueueEvent: unless told otherwise, the event is
    // destroyed after its dispatch and must not be touched once it has been pumped.
    CPostedEvent* event = new CPostedEvent(u"Test:Payload");
    event->WriteU32(7);
    event->WriteU32(8);
    QueueEvent(event);
    PumpEvents();
    EXPECT_EQ(seen.values, (std::vector<uint32_t>{7, 7}));
}

// No pump runs, so the handler can only have been called inside SendEvent itself, with the source
// and target passed on unchanged.
TEST_F(EventTest, SendEventQueuesNothingAndCarriesAnEmptyPayload)
{
    CPayloadSeen seen;
    Register(u"Test:Send", &ReadFirstU32, &seen);
    SendEvent(u"Test:Send", &m_NodeA, &m_NodeB);
    EXPECT_EQ(CountPendingEvents(), 0u);
    EXPECT_EQ(seen.sizes, (std::vector<uint64_t>{0}));
    EXPECT_TRUE(seen.values.empty());
    EXPECT_EQ(seen.name, u"Test:Send");
    EXPECT_EQ(seen.source, &m_NodeA);
    EXPECT_EQ(seen.target, &m_NodeB);
}

// Runs each writer on an event that already holds one byte and compares what was added with the
// expected bytes.
TEST_F(EventTest, PayloadWritersAppendAtThePosition)
{
    const float f2[] = {1.0f, 2.0f, 3.0f, 4.0f};
    const float f3[] = {1.0f, 2.0f, 3.0f};
    const float f4[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    const uint32_t u32s[] = {0x01020304, 0x05060708, 0x090A0B0C};
    struct Case
    {
        const char* what;
        void (*write)(CPostedEvent&, const void*);
        // Doubles as the input of the array writers and as the expected bytes; the scalar and
        // string writers ignore it and use the value in their lambda.
        const void* source;
        size_t size;
    };
    // Scalars are expected in little-endian order, so 0x11223344 becomes 44 33 22 11. The count of
    // an array writer is in elements, not floats: two F32x2 elements are four floats, or 16 bytes.
    // A string includes its terminator, (2 + 1) * 2 = 6 bytes for "ab", and a null string is
    // written as the terminator alone.
    const Case cases[] = {
        {"U8", [](CPostedEvent& e, const void*) { e.WriteU8(0xAB); }, "\xAB", 1},
        {"U32", [](CPostedEvent& e, const void*) { e.WriteU32(0x11223344); }, "\x44\x33\x22\x11", 4},
        {"U64", [](CPostedEvent& e, const void*) { e.WriteU64(0x0102030405060708ull); },
         "\x08\x07\x06\x05\x04\x03\x02\x01", 8},
        {"U32 array", [](CPostedEvent& e, const void* s) { e.WriteU32Array(static_cast<const uint32_t*>(s), 3); },
         u32s, 12},
        {"F32x2 array", [](CPostedEvent& e, const void* s) { e.WriteF32x2Array(static_cast<const float*>(s), 2); },
         f2, 16},
        {"F32x3 array", [](CPostedEvent& e, const void* s) { e.WriteF32x3Array(static_cast<const float*>(s), 1); },
         f3, 12},
        {"F32x4 array", [](CPostedEvent& e, const void* s) { e.WriteF32x4Array(static_cast<const float*>(s), 2); },
         f4, 32},
        {"String", [](CPostedEvent& e, const void*) { e.WriteString(u"ab"); }, u"ab", 6},
        {"null string", [](CPostedEvent& e, const void*) { e.WriteString(nullptr); }, u"", 2},
    };
    for (const Case& c : cases)
    {
        CPostedEvent event(u"Test:Writers");
        // The extra byte also puts the tested write at an odd offset, so the writers are exercised
        // on unaligned places.
        event.WriteU8(0xEE);  // writers append after what is there
        c.write(event, c.source);
        // Asserted rather than expected, because the memcmp below would read beyond a payload that
        // is too short.
        ASSERT_EQ(event.GetDataSize(), 1 + c.size) << c.what;
        EXPECT_EQ(event.GetPosition(), 1 + c.size) << c.what;
        EXPECT_EQ(event.GetData()[0], 0xEE) << c.what;
        EXPECT_EQ(std::memcmp(event.GetData() + 1, c.source, c.size), 0) << c.what;
    }
}

// A write replaces the bytes at the position, and the size grows only by the part that passes the
// end.
TEST_F(EventTest, WritingInsideThePayloadOverwritesWithoutGrowing)
{
    CPostedEvent event(u"Test:Writers");
    event.WriteU32(0);
    event.WriteU32(0x22222222);
    event.SetPosition(0);
    event.WriteU32(0x11111111);
    EXPECT_EQ(event.GetDataSize(), 8u);
    event.SetPosition(6);
    event.WriteU32(0x33333333);  // half over the end: grows to position + 4
    EXPECT_EQ(event.GetDataSize(), 10u);

    // The ten bytes are now 11 11 11 11 22 22 33 33 33 33. The second read takes bytes 4 to 7, 22
    // 22 33 33, which is 0x33332222 in little-endian order. The third finds only two bytes, fails,
    // and leaves the position at 8.
    event.SetPosition(0);
    uint32_t first = 0;
    uint32_t second = 0;
    EXPECT_TRUE(event.ReadU32(first));
    EXPECT_TRUE(event.ReadU32(second));
    EXPECT_EQ(first, 0x11111111u);
    EXPECT_EQ(second, 0x33332222u);
    EXPECT_FALSE(event.ReadU32(first));  // only two bytes left
    EXPECT_EQ(event.GetPosition(), 8u);
}

TEST_F(EventTest, SkipAheadAnswersRoomOnlyInsideThePayload)
{
    CPostedEvent event(u"Test:Skip");
    event.WriteU32(4);
    // Makes room for eight more bytes but leaves the position at 4, so the next SkipAhead starts
    // right behind the written value.
    event.ResizeData(4 + 8);
    uint8_t* room = event.SkipAhead(8);
    // Asserted, because the room is written to directly below.
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room, event.GetData() + 4);
    std::memset(room, 0x5A, 8);
    EXPECT_EQ(event.GetPosition(), 12u);
    EXPECT_EQ(event.GetDataSize(), 12u);

    // The position moves from 12 to 16 even though null is returned and the size stays 12. The
    // next write therefore lands at offset 16 and makes the size 17.
    EXPECT_EQ(event.SkipAhead(4), nullptr);  // the payload does not grow
    EXPECT_EQ(event.GetPosition(), 16u);
    EXPECT_EQ(event.GetDataSize(), 12u);
    event.WriteU8(1);  // a writer past the end fills the gap
    EXPECT_EQ(event.GetDataSize(), 17u);
}

// "Hello" takes six units with its terminator, 12 bytes, and the value brings the position to 16
// of 17 bytes. The last read finds half a unit, fails, and leaves the position where it was.
TEST_F(EventTest, ReadStringTakesTheTextAndItsTerminator)
{
    CPostedEvent event(u"Test:Text");
    event.WriteString(u"Hello");
    event.WriteU32(9);
    event.WriteU8('x');  // half a unit, no terminator
    event.SetPosition(0);
    std::u16string text;
    ASSERT_TRUE(event.ReadString(text));
    EXPECT_EQ(text, u"Hello");
    uint32_t value = 0;
    ASSERT_TRUE(event.ReadU32(value));
    EXPECT_EQ(value, 9u);
    EXPECT_FALSE(event.ReadString(text));
    EXPECT_EQ(event.GetPosition(), 16u);
}

// Texts of every length around the reader's four-unit steps, at even and odd places, with units
// whose bits look like a terminator's neighbours.
TEST_F(EventTest, ReadStringFindsTheTerminatorAtAnyLengthAndPlace)
{
    // Several units contain one zero byte. In little-endian order "a" followed by 0x8000 is 61 00
    // 00 80, with two zero bytes side by side that belong to different units; a search by bytes
    // instead of whole units would end the text there.
    const std::u16string units = u"a\u8000\u0001\uffffb\u0100cdefghij";
    for (const size_t lead : {0u, 1u, 2u, 3u})
        for (size_t length = 0; length <= units.size(); ++length)
        {
            CPostedEvent event(u"Test:Text");
            for (size_t i = 0; i < lead; ++i)
                event.WriteU8(0);
            const std::u16string text = units.substr(0, length);
            event.WriteString(text.c_str());
            event.WriteU8(7);
            event.SetPosition(lead);
            // Starts with old content to show that a read replaces the string and does not append
            // to it.
            std::u16string read = u"old";
            ASSERT_TRUE(event.ReadString(read)) << lead << " " << length;
            EXPECT_EQ(read, text) << "lead " << lead << ", length " << length;
            // The position ends just behind the terminator: with lead 1 and length 3 that is 1 + 4
            // * 2 = 9.
            EXPECT_EQ(event.GetPosition(), lead + (length + 1) * 2);
            EXPECT_FALSE(event.ReadString(read)) << "a lone byte after it is no text";

            // The view finds the same text in place where its units are aligned, and refuses
            // (position kept) where they are not.
            event.SetPosition(lead);
            std::u16string_view view = u"old";
            // A view points into the payload, so its units must lie on even addresses; an odd lead
            // rules that out, while ReadString above copies and works at every lead.
            ASSERT_EQ(event.ReadStringView(view), lead % 2 == 0) << lead << " " << length;
            if (lead % 2 == 0)
            {
                EXPECT_EQ(view, text) << "lead " << lead << ", length " << length;
                EXPECT_EQ(event.GetPosition(), lead + (length + 1) * 2);
                // Behind the text only the lone byte is left, so this second read fails and must
                // not move the position.
                EXPECT_FALSE(event.ReadStringView(view));
                EXPECT_EQ(event.GetPosition(), lead + (length + 1) * 2);
            }
            else
                EXPECT_EQ(event.GetPosition(), lead);
        }
}

// A text event carries the bytes a posted event gets from WriteString and WriteU32, reads back
// the same way, and takes its text without a copy. A NUL inside the text ends it, as for
// WriteString, unless the producer vouches that there is none.
TEST_F(EventTest, TextEventCarriesTheBytesOfAWrittenTextAndValue)
{
    const std::u16string longText(700, u'w');
    // The explicit length keeps the three units from the NUL on; without it the constructor would
    // stop at "ab".
    const std::u16string withNul(u"ab\0cd", 5);
    struct Case
    {
        std::u16string text;
        uint32_t value;
    };
    // The lengths run from empty to 700 units, so texts of very different storage needs go through
    // the same checks.
    const Case cases[] = {{u"", 0}, {u"a", 8}, {u"seven u", 0xFFFFFFFFu}, {u"eight un", 2},
                          {u"[12:00:00] ERROR - a line of the log", 0x12345678u}, {longText, 4},
                          {withNul, 2}};
    for (const Case& c : cases)
        for (const CTextEvent::ETextCheck check : {CTextEvent::kTextCheckCut, CTextEvent::kTextCheckHoldsNoNul})
        {
            if (check == CTextEvent::kTextCheckHoldsNoNul && c.text.find(u'\0') != std::u16string::npos)
                continue;
            // Size and value name the case in a failure message; the text itself may be long or
            // contain a NUL.
            const std::string label = std::to_string(c.text.size()) + "/" + std::to_string(c.value);
            CPostedEvent written(u"Test:Text");
            // Passes a bare pointer, so WriteString stops at the first NUL; for the text with one
            // inside, "ab" is the reference for both comparisons.
            written.WriteString(c.text.c_str());
            written.WriteU32(c.value);

            CTextEvent event(u"Test:Text", c.text, c.value, check);
            ASSERT_EQ(event.GetDataSize(), written.GetDataSize()) << label;
            EXPECT_EQ(std::memcmp(event.GetData(), written.GetData(), written.GetDataSize()), 0) << label;

            // When there is no NUL, find gives npos and substr keeps the whole text.
            const std::u16string expected = c.text.substr(0, c.text.find(u'\0'));
            EXPECT_EQ(event.GetText(), expected);
            EXPECT_EQ(event.GetValue(), c.value);
            // Written in place by its producer, in the block or beyond it, it carries the same bytes.
            if (check == CTextEvent::kTextCheckCut)
            {
                // This constructor takes only a length. The producer copies exactly that many
                // units, yet the bytes match the written event to the end, so the terminator and
                // the value are already in place and must not be overwritten.
                CTextEvent filled(u"Test:Text", expected.size(), c.value);
                std::copy(expected.begin(), expected.end(), filled.GetTextData());
                ASSERT_EQ(filled.GetDataSize(), written.GetDataSize()) << label;
                EXPECT_EQ(std::memcmp(filled.GetData(), written.GetData(), written.GetDataSize()), 0) << label;
            }
            std::u16string_view view;
            uint32_t value = 0;
            ASSERT_TRUE(event.ReadStringView(view)) << label;
            EXPECT_EQ(view, expected);
            ASSERT_TRUE(event.ReadU32(value));
            EXPECT_EQ(value, c.value);
            // Nothing may follow the value, so even a single byte cannot be read.
            uint8_t past = 0;
            EXPECT_FALSE(event.ReadU8(past));
            event.SetPosition(0);
            std::u16string copy;
            ASSERT_TRUE(event.ReadString(copy));
            EXPECT_EQ(copy, expected);
            // A text read from past its start is found by looking for its end.
            if (!expected.empty())
            {
                // Position 2 is one unit into the text. For "a" that is the terminator itself, and
                // the view read there is empty.
                event.SetPosition(2);
                ASSERT_TRUE(event.ReadStringView(view)) << label;
                EXPECT_EQ(view, expected.substr(1));
            }
        }
}

// Events come and go by the thousand and their storage is reused: each one starts empty and
// carries exactly what was written into it, whatever the events before it held.
TEST_F(EventTest, EventsCarryOnlyTheirOwnPayloadRoundAfterRound)
{
    struct CSeen
    {
        std::vector<std::u16string> texts;
        std::vector<uint64_t> sizes;
        std::vector<uint32_t> tails;
    } seen;
    Register(
        u"Test:Reuse",
        [](CEventPayload* event, void* userData) {
            auto* into = static_cast<CSeen*>(userData);
            // Would show up in the results if a read reported success without storing anything.
            std::u16string text = u"stale";
            uint32_t tail = 0;
            EXPECT_TRUE(event->ReadString(text));
            // 0xFFFFFFFF stands for "no value after the text"; it cannot be mistaken for a written
            // one, since those are indices below 600.
            if (!event->ReadU32(tail))
                tail = 0xFFFFFFFFu;
            into->texts.push_back(text);
            into->sizes.push_back(event->GetDataSize());
            into->tails.push_back(tail);
            return true;
        },
        &seen);
    // The rounds shift the lengths, so an event of a later round meets storage that held other
    // contents before.
    for (int round = 0; round < 3; ++round)
    {
        seen = CSeen{};
        std::vector<std::u16string> texts;
        // In round 0, event 18 has 18 * 37 = 666 units and event 19 has 703 % 700 = 3, so a short
        // text often follows a long one.
        for (int i = 0; i < 600; ++i)
        {
            // Lengths from empty to past the kept buffers' size, long and short mixed.
            const size_t length = static_cast<size_t>((i * 37 + round * 11) % 700);
            texts.push_back(std::u16string(length, static_cast<char16_t>(u'a' + i % 26)));
            // Takes every sixth index. These are even, so the value that CTextEvent carries agrees
            // with the rule for even indices checked below.
            if (i % 2 == 0 && i % 3 == 0)
            {
                // A text event in a block kept from earlier ones, its text written in place.
                auto* event = new CTextEvent(u"Test:Reuse", texts.back().size(), static_cast<uint32_t>(i));
                std::copy(texts.back().begin(), texts.back().end(), event->GetTextData());
                QueueEvent(event);
                continue;
            }
            auto* event = new CPostedEvent(u"Test:Reuse");
            // Resizing a new event to nothing must leave it as usable as one that was not touched.
            if (i % 5 == 4)
                event->ResizeData(0);
            event->WriteString(texts.back().c_str());
            // Odd events end right after their text. Bytes left over from an earlier event would
            // then appear as a tail or as a larger size.
            if (i % 2 == 0)
                event->WriteU32(static_cast<uint32_t>(i));
            QueueEvent(event);
        }
        PumpEvents();
        ASSERT_EQ(seen.texts.size(), texts.size());
        // Delivery follows posting order, so result i belongs to event i. The size is the text
        // with its terminator plus four bytes for a value, for example 6 for event 0 of round 0.
        for (size_t i = 0; i < texts.size(); ++i)
        {
            EXPECT_EQ(seen.texts[i], texts[i]) << "round " << round << ", event " << i;
            EXPECT_EQ(seen.sizes[i], (texts[i].size() + 1) * 2 + (i % 2 == 0 ? 4 : 0));
            EXPECT_EQ(seen.tails[i], i % 2 == 0 ? static_cast<uint32_t>(i) : 0xFFFFFFFFu);
        }
    }
}

// Both names have a handler, so a delivery under the name given to the constructor would show as
// "Test:Success".
TEST_F(EventTest, RenamedEventReachesTheHandlersOfItsNewName)
{
    Register(u"Test:Success", &RecordName, &m_Calls);
    Register(u"Test:Failure", &RecordName, &m_Calls);
    CPostedEvent* event = new CPostedEvent(u"Test:Success");
    event->SetName(u"Test:Failure");
    QueueEvent(event);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"Test:Failure"}));
}

TEST_F(EventTest, LookingUpANameThatNothingHearsAddsNoName)
{
    const size_t names = CountEventNames();
    EXPECT_EQ(FindListenedEventName(u"Test:NeverHeard"), nullptr);
    EXPECT_EQ(CountEventNames(), names) << "a look-up adds nothing";

    Register(u"Test:Heard", &RecordName, &m_Calls);
    // The entry can be given to an event instead of a name, which makes it possible to look first
    // and skip building an event that nobody hears.
    CEventNameEntry* heard = FindListenedEventName(u"Test:Heard");
    ASSERT_NE(heard, nullptr);
    QueueEvent(new CPostedEvent(heard));
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"Test:Heard"}));

    // A name whose every record was removed is known but heard by nobody.
    ASSERT_TRUE(UnregisterEventHandler(u"Test:Heard", &RecordName, &m_Calls, nullptr, nullptr));
    EXPECT_EQ(FindListenedEventName(u"Test:Heard"), nullptr);
    // Registering again revives the same entry: the pointer found before equals the one found now,
    // so an entry outlives the removal of its records.
    Register(u"Test:Heard", &RecordName, &m_Calls);
    EXPECT_EQ(FindListenedEventName(u"Test:Heard"), heard);
    // The view is 12 units long, ten for the name, the NUL and "x". It is compared in full length,
    // so it does not match the shorter registered name.
    EXPECT_EQ(FindListenedEventName(std::u16string_view(u"Test:Heard\0x", 12)), nullptr);
}

// Covers both kinds of ownership. Events that delete themselves after dispatch are destroyed when
// cancelled, and events kept by their owner are only taken out of the list.
TEST_F(EventTest, CancelEventsTakesOutEventsNamingTheNodeAndKeepsOwnedOnes)
{
    Register(u"Test:Cancel", &RecordTag, Tagged("posted"));
    int destroyed = 0;
    auto post = [&](const CObject* source, const CObject* target) {
        auto* event = new CCountedEvent(u"Test:Cancel", &destroyed);
        event->SetSource(source);
        event->SetTarget(target);
        QueueEvent(event);
    };
    post(&m_NodeA, nullptr);
    post(nullptr, &m_NodeA);
    post(&m_NodeB, &m_NodeB);
    int ownedDestroyed = 0;
    {
        CCountedEvent owned(u"Test:Owned", &ownedDestroyed);
        // Needed because the event lives on the stack and must not be deleted by the dispatcher.
        // In return, the owner has to see that it is no longer pending when its scope ends.
        owned.SetDeleteAfterDispatch(false);
        owned.SetTarget(&m_NodeA);
        QueueEvent(&owned);
        QueueEvent(&owned);  // a reused event may stand in the list more than once
        EXPECT_EQ(CountPendingEvents(), 5u);

        // Four of the five entries name m_NodeA as source or target: two counted events, which are
        // destroyed, and the two entries of the owned one, which is not. The event between m_NodeB
        // and itself remains.
        CancelEvents(&m_NodeA);
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(ownedDestroyed, 0);
        EXPECT_EQ(CountPendingEvents(), 1u);  // no pump runs, so emptied entries go at once

        PumpEvents();
        EXPECT_EQ(m_Calls.tags, (Tags{"posted"}));
        // The third counted event is destroyed by the pump after its delivery.
        EXPECT_EQ(destroyed, 3);

        // Taken out but intact: the owner queues it again and it is delivered, then kept.
        Register(u"Test:Owned", &RecordTag, Tagged("owned"));
        QueueEvent(&owned);
        QueueEvent(&owned);
        PumpEvents();
        EXPECT_EQ(m_Calls.tags, (Tags{"posted", "owned", "owned"}));
        EXPECT_EQ(ownedDestroyed, 0);
        EXPECT_EQ(CountPendingEvents(), 0u);
    }
    // The single destruction comes from the end of the scope, not from a cancel or a dispatch.
    EXPECT_EQ(ownedDestroyed, 1);
}

// Neither the delay of 10 seconds nor the presence or absence of nodes protects an event here.
// Only the first one counts its destruction; the others show through the pending count.
TEST_F(EventTest, CancelEventsWithoutANodeEmptiesTheList)
{
    int destroyed = 0;
    QueueEvent(new CCountedEvent(u"Test:All", &destroyed));
    PostEventTo(u"Test:All", &m_NodeA, &m_NodeB, 10.0);
    PostEvent(u"Test:All", 0.0);
    CancelEvents(nullptr);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(CountPendingEvents(), 0u);
}

TEST_F(EventTest, CancelFileCheckEventsMatchesNameSourceAndTarget)
{
    Register(u"File:Check", &RecordTag, Tagged("check"));
    Register(u"Test:NotACheck", &RecordTag, Tagged("other"));
    const CObject* a = &m_NodeA;
    const CObject* b = &m_NodeB;
    PostEventTo(u"File:Check", a, a, 0.0);
    PostEventTo(u"File:Check", a, b, 0.0);
    PostEventTo(u"File:Check", b, a, 0.0);
    PostEventTo(u"Test:NotACheck", a, a, 0.0);
    // A null argument matches any object. This removes both checks with source a, whatever their
    // target, and leaves the check from b to a and the event of the other name.
    CancelFileCheckEvents(a, nullptr);
    EXPECT_EQ(CountPendingEvents(), 2u);
    // No remaining check has target b, so nothing changes.
    CancelFileCheckEvents(nullptr, b);
    EXPECT_EQ(CountPendingEvents(), 2u);
    // Removes the last check. The other event also names a node, but its name keeps it out of
    // reach of this function.
    CancelFileCheckEvents(b, a);
    EXPECT_EQ(CountPendingEvents(), 1u);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"other"}));
}

struct CCancelling
{
    CCalls* calls;
    const CObject* node;
};

// Calls CancelEvents from inside a delivery, so entries vanish from the list that the pump is
// walking.
bool CancelForNode(CEventPayload*, void* userData)
{
    auto* cancelling = static_cast<CCancelling*>(userData);
    cancelling->calls->tags.push_back("cancel");
    CancelEvents(cancelling->node);
    return true;
}

// The canceller is first in the list, so both victims are still pending when it runs: one names
// the node as target, the other as source and is not due for five seconds. The pump skips the
// emptied entry and goes on to the survivor.
TEST_F(EventTest, HandlerCancellingPendingEventsDuringAPump)
{
    CCancelling cancelling{&m_Calls, &m_NodeA};
    Register(u"Test:Canceller", &CancelForNode, &cancelling);
    Register(u"Test:Victim", &RecordTag, Tagged("victim"));
    Register(u"Test:Survivor", &RecordTag, Tagged("survivor"));
    int destroyed = 0;
    PostEvent(u"Test:Canceller", 0.0);
    auto* victim = new CCountedEvent(u"Test:Victim", &destroyed);
    victim->SetTarget(&m_NodeA);
    QueueEvent(victim);
    PostEvent(u"Test:Survivor", 0.0);
    PostEventTo(u"Test:Victim", &m_NodeA, nullptr, 5.0);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"cancel", "survivor"}));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(CountPendingEvents(), 0u);  // the walking pump freed the emptied entries
}

// Records before it pumps, so its own tag comes ahead of anything that the inner call could lead
// to.
bool PumpAgain(CEventPayload* event, void* userData)
{
    RecordName(event, userData);
    PumpEvents();
    return true;
}

// The event under delivery triggers a pump of its own. If that one started over and delivered the
// same event, the handler would call itself without end; each name appears exactly once instead.
TEST_F(EventTest, PumpCalledFromAHandlerLeavesTheRunningPumpToFinish)
{
    Register(u"Test:Nested", &PumpAgain, &m_Calls);
    Register(u"Test:AfterNested", &RecordName, &m_Calls);
    PostEvent(u"Test:Nested", 0.0);
    PostEvent(u"Test:AfterNested", 0.0);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"Test:Nested", "Test:AfterNested"}));
    EXPECT_EQ(CountPendingEvents(), 0u);
}

struct CThreadedSeen
{
    // Starts at 0, and the threads number their events from 1, so the first event already fits the
    // rule "last plus one".
    std::vector<uint32_t> lastSequence;  // per posting thread, touched on the pumping thread only
    uint32_t received = 0;
    bool inOrder = true;
};

bool CheckSequence(CEventPayload* event, void* userData)
{
    auto* seen = static_cast<CThreadedSeen*>(userData);
    uint32_t thread = 0;
    uint32_t sequence = 0;
    // The thread number is checked against the size before it is used as an index. A payload that
    // cannot be read in full counts as an error and is not added to received.
    if (!event->ReadU32(thread) || !event->ReadU32(sequence) || thread >= seen->lastSequence.size())
    {
        seen->inOrder = false;
        return false;
    }
    if (sequence != seen->lastSequence[thread] + 1)
        seen->inOrder = false;
    seen->lastSequence[thread] = sequence;
    ++seen->received;
    return true;
}

bool DoNothing(CEventPayload*, void*)
{
    return true;
}

// Four threads post 2000 events each. Order is required only within one thread, which is why the
// sequence is checked per thread number; events of different threads may mix freely.
TEST_F(EventTest, ThreadsPostWhileTheMainThreadPumps)
{
    constexpr uint32_t threadCount = 4;
    constexpr uint32_t perThread = 2000;
    CThreadedSeen seen;
    seen.lastSequence.assign(threadCount, 0);
    Register(u"Test:Threaded", &CheckSequence, &seen);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < threadCount; ++t)
        threads.emplace_back([t] {
            // The thread number is captured by value, since the loop variable changes while the
            // threads run.
            for (uint32_t i = 1; i <= perThread; ++i)
            {
                auto* event = new CPostedEvent(u"Test:Threaded");
                event->WriteU32(t);
                event->WriteU32(i);
                QueueEvent(event);
            }
        });
    // Handlers come and go on another list meanwhile, so that the registry changes under delivery.
    std::thread churn([&stop] {
        int userData = 0;
        while (!stop.load())
        {
            // Uses the name of the posted events, so the list changes while PumpEvents delivers
            // from it. DoNothing never reads its user data, and the fixture's Register is avoided
            // because m_Registrations has no lock.
            RegisterEventHandler(u"Test:Threaded", &DoNothing, &userData, nullptr, nullptr);
            UnregisterEventHandler(u"Test:Threaded", &DoNothing, &userData, nullptr, nullptr);
        }
    });
    // The handler runs on the thread that pumps, this one, so seen needs no lock. The loop ends
    // when all 8000 events have been counted.
    while (seen.received < threadCount * perThread)
        PumpEvents();
    // Set before the joins, as the churn thread runs until it sees it. All threads must be joined
    // before the locals they refer to, stop among them, go out of scope.
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    churn.join();
    EXPECT_TRUE(seen.inOrder);
    EXPECT_EQ(seen.received, threadCount * perThread);
}
}

/// Sends the event again from inside its own delivery, once, and then removes the record after it.
struct CResender
{
    CCalls* calls;
    CTagged* toRemove;
    // Counts calls and is never lowered, so a third call is tagged "resend2" even though it is not
    // nested.
    int depth = 0;
};

bool ResendThenRemoveNext(CEventPayload*, void* userData)
{
    auto* resender = static_cast<CResender*>(userData);
    resender->calls->tags.push_back("resend" + std::to_string(resender->depth));
    // The count is raised before the nested send, so the inner call sees 1 and does not send
    // again. The removal follows the nested send: the inner delivery still reaches the record, the
    // outer one does not.
    if (resender->depth++ == 0)
    {
        SendEvent(u"Test:Kept", nullptr, nullptr);
        UnregisterEventHandler(u"Test:Kept", &RecordTag, resender->toRemove, nullptr, nullptr);
    }
    return true;
}

TEST_F(EventTest, DeliveriesOneAfterAnotherSeeEveryChangeOfTheList)
{
    // Events to one list in a row may reuse what the thread copied for the one before; every
    // change in between, even one that keeps the list's length, must show in the next delivery.
    CTagged* first = Tagged("first");
    CTagged* second = Tagged("second");
    Register(u"Test:Kept", &RecordTag, first);
    SendEvent(u"Test:Kept", nullptr, nullptr);
    PostEvent(u"Test:Kept", 0.0);
    PumpEvents();
    EXPECT_EQ(m_Calls.tags, (Tags{"first", "first"}));

    // The same place, another record.
    ASSERT_TRUE(UnregisterEventHandler(u"Test:Kept", &RecordTag, first, nullptr, nullptr));
    // The list is as long as before and differs only in the record at its first place, so
    // comparing lengths would not reveal the change.
    Register(u"Test:Kept", &RecordTag, second);
    m_Calls.tags.clear();
    SendEvent(u"Test:Kept", nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"second"}));

    // Another list in between, then this one again after a record was added to it.
    Register(u"Test:Other", &RecordTag, Tagged("other"));
    SendEvent(u"Test:Other", nullptr, nullptr);
    // "first" is added behind "second" this time, which gives the order "second", "first" in the
    // next delivery.
    Register(u"Test:Kept", &RecordTag, first);
    SendEvent(u"Test:Kept", nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"second", "other", "second", "first"}));

    // A delivery nested in a handler, which then removes a later record of the outer one.
    CTagged* last = Tagged("last");
    // The list now holds second, first, the resender and last. The outer send runs the first
    // three; inside "resend0" the nested send runs all four, and then "last" is removed, so the
    // outer one ends there and "last" appears once.
    CResender resender{&m_Calls, last};
    Register(u"Test:Kept", &ResendThenRemoveNext, &resender);
    Register(u"Test:Kept", &RecordTag, last);
    m_Calls.tags.clear();
    SendEvent(u"Test:Kept", nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"second", "first", "resend0", "second", "first", "resend1", "last"}));
    m_Calls.tags.clear();
    // The count stands at 2, so the handler neither sends nor removes anything, and "last" is gone
    // for good.
    SendEvent(u"Test:Kept", nullptr, nullptr);
    EXPECT_EQ(m_Calls.tags, (Tags{"second", "first", "resend2"}));
}
