// Timelines: a segment of the driver's cursor mapped onto 0 to 1, gating the subtree to it.
#include "engine/nodes/time/Timeline.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/time/Timer.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
/// A child that records, in order, the cursors pushed into it and its own enabling ("on") and
/// disabling ("off"), as an animator below a timeline lives them.
class CTrack : public CNode
{
public:
    explicit CTrack(const char16_t* name) : CNode(name) { AddProperty(&cursor); }
    // The property is a member and dies before the base class does, so it has to be taken off the
    // node's list while it still exists.
    ~CTrack() override { RemoveProperty(&cursor); }
    void OnPropertyChanged(CProperty* property) override
    {
        // Four characters keep two decimals: 0.5 prints as "0.500000" and is recorded as "0.50".
        if (property == &cursor)
            events.push_back(std::to_string(cursor.GetStored()).substr(0, 4));
        CNode::OnPropertyChanged(property);
        // Watches the inherited state, so the track records being switched by its timeline.
        // Anything but Disabled counts as "on", Paused included.
        if (property == &m_StateGlobalProperty)
            events.push_back(GetStateGlobalIndex() == kStateDisabled ? "off" : "on");
    }
    // The name and the accepting flag both matter: they are how a parent finds a child's cursor
    // and may write to it.
    CPropertyF32 cursor{u"Cursor", 0.0f, 1.0f, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues};
    std::vector<std::string> events;
};

CNode* MakeTrack(const char16_t* name)
{
    return new CTrack(name);
}

class TimelineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        for (const char16_t* type : {u"Time", u"Timer:Once", u"Timeline"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        RegisterNodeType(u"Track", u"", &MakeTrack, false);
        // A plain group drives the line. It pushes no cursor of its own, so the tests write the
        // line's cursor by hand.
        m_Driver = Hold(CreateNode(CName(u"Group"), CName(u"Driver"), GetRootNode()));
        m_Line = Hold<CTimeline>(CreateNode(CName(u"Timeline"), CName(u"Line"), m_Driver->GetHandle()));
        ASSERT_NE(m_Line, nullptr);
        // The segment is 0.3 wide; the expected values in the tests below are worked out from it.
        m_Line->RangeProperty().Set(F32X2{0.2f, 0.5f});
        m_Track = Hold<CTrack>(CreateNode(CName(u"Track"), CName(u"Track"), m_Line->GetHandle()));
    }
    void TearDown() override
    {
        // The handles are let go before the tree they point into is destroyed.
        for (CHandle& h : m_Held)
            h.Release();
        DestroyEngineTree();
    }
    template <class T = CNode>
    T* Hold(const CHandle& node)
    {
        // Keeps the handle until TearDown, while the test works with the plain pointer.
        m_Held.push_back(node);
        return node.As<T>();
    }
    void Cursor(float c) { m_Line->CursorProperty().Set(c); }

    std::vector<CHandle> m_Held;
    CNode* m_Driver = nullptr;
    CTimeline* m_Line = nullptr;
    CTrack* m_Track = nullptr;
};

TEST_F(TimelineTest, MapsTheCursorIntoItsRangeAndIsOnOnlyInside)
{
    // The value is (cursor - 0.2) / 0.3, limited to 0 to 1: 0.35 gives 0.5. Both ends belong to
    // the range, so 0.2 and 0.5 are on, while 0.1 and 0.9 give the end values but are off.
    const struct
    {
        float cursor;
        float value;
        uint32_t state;
    } cases[] = {
        {0.35f, 0.5f, kStateEnabled}, {0.1f, 0.0f, kStateDisabled}, {0.9f, 1.0f, kStateDisabled},
        {0.2f, 0.0f, kStateEnabled},  {0.5f, 1.0f, kStateEnabled},  {0.0f, 0.0f, kStateDisabled},
    };
    for (const auto& c : cases)
    {
        Cursor(c.cursor);
        EXPECT_NEAR(m_Line->ValueProperty().Get(), c.value, 1e-6f) << c.cursor;
        EXPECT_EQ(m_Line->GetStateIndex(), c.state) << c.cursor;
    }
    Cursor(0.35f);
    // The child receives the mapped value, not the driver's cursor.
    EXPECT_NEAR(m_Track->cursor.Get(), 0.5f, 1e-6f);
}

TEST_F(TimelineTest, ACursorJumpingOverTheRangeStillPlaysItsStartAndEnd)
{
    // Puts the cursor below the range first, so the jump to 0.9 crosses both ends in a single
    // write.
    Cursor(0.1f);
    m_Track->events.clear();
    Cursor(0.9f);
    // The order is the point: the start value arrives before the track is switched on and the end
    // value before it is switched off, so the child never runs at a stale position.
    const std::vector<std::string> played = {"0.00", "on", "1.00", "off"};
    EXPECT_EQ(m_Track->events, played);
    EXPECT_EQ(m_Line->GetStateIndex(), kStateDisabled);

    // Back from above: no pass-through, only the start value while off.
    m_Track->events.clear();
    Cursor(0.1f);
    EXPECT_EQ(m_Track->events, std::vector<std::string>{"0.00"});
    EXPECT_EQ(m_Line->GetStateIndex(), kStateDisabled);
}

TEST_F(TimelineTest, ADisabledDriverTurnsItOffWhateverTheCursor)
{
    Cursor(0.35f);
    ASSERT_EQ(m_Line->GetStateIndex(), kStateEnabled);
    m_Driver->SetState(kStateDisabled);
    EXPECT_EQ(m_Line->GetStateIndex(), kStateDisabled);
    // Disabling the driver also forgets the last cursor; -1 lies below any position in the run.
    EXPECT_EQ(m_Line->GetPreviousCursor(), -1.0f);

    Cursor(0.4f); // not evaluated while the driver is off
    // Still the value from cursor 0.35.
    EXPECT_NEAR(m_Line->ValueProperty().Get(), 0.5f, 1e-6f);

    m_Driver->SetState(kStateEnabled);
    EXPECT_EQ(m_Line->GetStateIndex(), kStateEnabled);
    // Enabling the driver evaluates the cursor written meanwhile: (0.4 - 0.2) / 0.3 = 2/3.
    EXPECT_NEAR(m_Line->ValueProperty().Get(), 2.0f / 3.0f, 1e-6f);
}

TEST_F(TimelineTest, ChangingTheRangeReevaluatesAtOnce)
{
    Cursor(0.35f);
    m_Line->RangeProperty().Set(F32X2{0.3f, 0.4f});
    // Cursor 0.35 is the middle of the new range too; the margin is wider because dividing by a
    // width of 0.1 magnifies float rounding.
    EXPECT_NEAR(m_Line->ValueProperty().Get(), 0.5f, 1e-5f);
    m_Line->RangeProperty().Set(F32X2{0.6f, 0.9f});
    // The unchanged cursor now lies below the range, so the line shows its start value and goes
    // off without a new cursor.
    EXPECT_EQ(m_Line->ValueProperty().Get(), 0.0f);
    EXPECT_EQ(m_Line->GetStateIndex(), kStateDisabled);
}

TEST_F(TimelineTest, DurationIsItsShareOfTheDriversDuration)
{
    EXPECT_EQ(m_Line->DurationProperty().Get(), 0.0f); // a Group has no Duration

    CHandle system = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
    CHandle time = CreateNode(CName(u"Time"), CName(u"Time"), system);
    CTimerOnce* timer = Hold<CTimerOnce>(CreateNode(CName(u"Timer:Once"), CName(u"Timer"), GetRootNode()));
    timer->DurationProperty().Set(10.0f);
    CTimeline* outer = Hold<CTimeline>(CreateNode(CName(u"Timeline"), CName(u"Outer"), timer->GetHandle()));
    outer->RangeProperty().Set(F32X2{0.2f, 0.5f});
    CTimeline* inner = Hold<CTimeline>(CreateNode(CName(u"Timeline"), CName(u"Inner"), outer->GetHandle()));
    inner->RangeProperty().Set(F32X2{0.0f, 0.5f});
    // Shares multiply down the nesting: 10 s * 0.3 = 3 s for the outer line, then half of that for
    // the inner one.
    EXPECT_FLOAT_EQ(outer->DurationProperty().Get(), 3.0f);
    EXPECT_FLOAT_EQ(inner->DurationProperty().Get(), 1.5f);
    // A running timer's new length reaches the timelines through its re-announced `Value`.
    timer->SetState(kStateEnabled);
    timer->DurationProperty().Set(20.0f);
    // 20 s * 0.3 = 6 s, and the inner line follows with 3 s.
    EXPECT_FLOAT_EQ(outer->DurationProperty().Get(), 6.0f);
    EXPECT_FLOAT_EQ(inner->DurationProperty().Get(), 3.0f);
}

TEST_F(TimelineTest, FollowsARunningTimerThroughItsSegment)
{
    CHandle system = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
    CTime* time = CreateNode(CName(u"Time"), CName(u"Time"), system).As<CTime>();
    CTimerOnce* timer = Hold<CTimerOnce>(CreateNode(CName(u"Timer:Once"), CName(u"Timer"), GetRootNode()));
    timer->DurationProperty().Set(10.0f);
    CTimeline* line = Hold<CTimeline>(CreateNode(CName(u"Timeline"), CName(u"Line"), timer->GetHandle()));
    line->RangeProperty().Set(F32X2{0.2f, 0.5f});
    // The test never sets this link: the line's Parent leads to the timer it was created under.
    EXPECT_EQ(line->ParentProperty().GetTargetNode().Get(), timer);

    timer->SetState(kStateEnabled);
    const struct
    {
        float value;
        uint32_t state;
    } frames[] = {{0.0f, kStateDisabled}, {0.5f, kStateEnabled}, {1.0f, kStateDisabled}};
    // Seconds to run before each check, in half-second frames (a frame counts at most 1 s).
    const int halfSeconds[] = {2, 5, 5};
    for (size_t i = 0; i < 3; ++i)
    {
        for (int k = 0; k < halfSeconds[i]; ++k)
        {
            // The time node steps first, because the timer reads the delta of its latest step.
            time->Step(0.5);
            timer->Update();
        }
        EXPECT_NEAR(line->ValueProperty().Get(), frames[i].value, 1e-5f) << i;
        EXPECT_EQ(line->GetStateIndex(), frames[i].state) << i;
    }
    // The timer ends Disabled; so does the timeline.
    for (int i = 0; i < 5; ++i)
    {
        // From 6 s the timer reaches its 10 s on the fourth of these frames; the fifth finds it
        // already ended.
        time->Step(1.0);
        timer->Update();
    }
    EXPECT_EQ(timer->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(line->GetStateGlobalIndex(), kStateDisabled);
}
} // namespace
