// The time base: clamped and scaled deltas, the running total, pausing and disabling.
#include "engine/nodes/time/Time.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/nodes/NodeFactories.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// Drives a time node with hand-picked frame lengths and checks its delta, running total and
// touches. A step limits the frame to one second, multiplies it by the scale and adds the result
// to the total, unless the node or an ancestor is paused or disabled. Touches are observed in two
// ways: the fixture counts them through a change callback, and a reader node counts those that
// arrive over its time link. The callback counter keeps running through a test, so tests that look
// at one phase set it to zero first.
void TimeCountTouch(const CHandle&, void* userData)
{
    ++*static_cast<int*>(userData);
}

/// A node that reads a time base through its `Time` member, as time-driven nodes do.
class CTimeReader : public CNode
{
public:
    explicit CTimeReader(const char16_t* name) : CNode(name), m_Time(this) { AddProperty(&m_Time); }
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        // Counts only touches that come through this link; the base class still handles each
        // message, counted or not.
        if (message == kMessageTouched && link.Get() == &m_Time)
            ++touches;
        CNode::HandleMessage(message, sender, link);
    }
    CTimeReference m_Time;
    int touches = 0;
};

CNode* MakeReader(const char16_t* name)
{
    return new CTimeReader(name);
}

// The delta source is a function without arguments, so a test hands it the value through this
// global before calling Update.
double g_SourceDelta = 0.0;
double ReadSourceDelta()
{
    return g_SourceDelta;
}

class TimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Types have to be registered before CreateNode can make nodes of them.
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Time", u"Time base", FindEngineNodeFactory(u"Time"), true);
        RegisterNodeType(u"TimeReader", u"", &MakeReader, false);
        m_Node = CreateNode(CName(u"Time"), CName(u"Clock"), GetRootNode());
        m_Time = m_Node.As<CTime>();
        ASSERT_NE(m_Time, nullptr);
        // The callback writes into the fixture, so the node must be gone before the fixture is;
        // TearDown sees to that by destroying the tree.
        m_Time->SetChangeCallback(&TimeCountTouch, &m_Touches);
    }
    void TearDown() override
    {
        // The source is set globally, not on the node, so it would otherwise carry over into the
        // next test.
        SetTimeFrameDeltaSource(nullptr);
        m_Node.Release();
        DestroyEngineTree();
    }
    void SetScale(float scale) { m_Time->ScaleProperty().Set(scale); }

    CHandle m_Node;
    CTime* m_Time = nullptr;
    int m_Touches = 0;
};

TEST_F(TimeTest, StartsAtZeroWithScaleOne)
{
    EXPECT_EQ(m_Time->GetDelta(), 0.0);
    EXPECT_EQ(m_Time->GetTotal(), 0.0);
    EXPECT_EQ(m_Time->GetDeltaF32(), 0.0f);
    EXPECT_EQ(m_Time->GetTotalF32(), 0.0f);
    EXPECT_EQ(m_Time->ScaleProperty().Get(), 1.0f);
    EXPECT_EQ(m_Time->GetScaleFactor(), 1.0);
    EXPECT_EQ(m_Time->GetStateIndex(), kStateEnabled);
    const CHandle& scale = m_Time->GetProperty(u"Scale");
    ASSERT_TRUE(scale.IsAlive());
    EXPECT_TRUE(scale.As<CProperty>()->HasFlags(PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved));
}

TEST_F(TimeTest, DeltaIsClampedToOneSecondBeforeScaling)
{
    struct Case
    {
        double frame;
        float scale;
        double delta;
    };
    // The limit applies to the frame and not to the scaled result: 3.0 s at scale 2 gives min(3,
    // 1) * 2 = 2, while 0.25 s at scale 60 gives a full 15.
    const Case cases[] = {
        {0.016, 1.0f, 0.016}, {0.5, 2.0f, 1.0}, {3.0, 2.0f, 2.0}, {2.5, 2.0f, 2.0},
        {1.0, 0.5f, 0.5},     {10.0, 1.0f, 1.0}, {0.25, 60.0f, 15.0},
    };
    double total = 0.0;
    for (const Case& c : cases)
    {
        SetScale(c.scale);
        m_Time->Step(c.frame);
        // The cases share one node, so the total builds up over the table and reaches 21.516.
        total += c.delta;
        EXPECT_DOUBLE_EQ(m_Time->GetDelta(), c.delta) << c.frame << " s at scale " << c.scale;
        EXPECT_EQ(m_Time->GetDeltaF32(), static_cast<float>(m_Time->GetDelta()));
        EXPECT_DOUBLE_EQ(m_Time->GetTotal(), total);
        EXPECT_EQ(m_Time->GetTotalF32(), static_cast<float>(m_Time->GetTotal()));
    }
}

TEST_F(TimeTest, EveryEnabledStepTouchesEvenAtScaleZero)
{
    SetScale(0.0f);
    m_Time->Step(0.1);
    m_Time->Step(0.1);
    m_Time->Step(0.1);
    // Listeners hear each enabled step even when the delta is zero.
    EXPECT_EQ(m_Touches, 3);
    EXPECT_EQ(m_Time->GetDelta(), 0.0);
    EXPECT_EQ(m_Time->GetTotal(), 0.0);
}

TEST_F(TimeTest, ScaleChangeTakesEffectOnTheNextStep)
{
    m_Time->Step(0.1);
    EXPECT_DOUBLE_EQ(m_Time->GetDelta(), 0.1);
    SetScale(3.0f);
    // The factor changes at once, but the delta still describes the last step.
    EXPECT_DOUBLE_EQ(m_Time->GetDelta(), 0.1);
    EXPECT_EQ(m_Time->GetScaleFactor(), 3.0);
    m_Time->Step(0.1);
    EXPECT_NEAR(m_Time->GetDelta(), 0.3, 1e-12);
    // The first step counts at the old scale and the second at the new one: 0.1 + 0.3.
    EXPECT_NEAR(m_Time->GetTotal(), 0.4, 1e-12);
}

TEST_F(TimeTest, PausingZeroesTheDeltaOnceAndFreezesTheTotal)
{
    m_Time->Step(0.2);
    const double total = m_Time->GetTotal();
    // Drops the touch of the running step, so that only those from the pause onward are counted.
    m_Touches = 0;
    m_Time->SetState(kStatePaused);
    m_Time->Step(0.2);
    EXPECT_EQ(m_Time->GetDelta(), 0.0);
    EXPECT_EQ(m_Time->GetDeltaF32(), 0.0f);
    EXPECT_EQ(m_Touches, 1);
    m_Time->Step(0.2);
    m_Time->Step(0.2);
    // Further paused steps find the delta already at zero and stay silent.
    EXPECT_EQ(m_Touches, 1);
    EXPECT_EQ(m_Time->GetTotal(), total);

    m_Time->SetState(kStateEnabled);
    m_Time->Step(0.2);
    EXPECT_DOUBLE_EQ(m_Time->GetDelta(), 0.2);
    // The three paused steps are not made up for: the total grows by one frame only.
    EXPECT_DOUBLE_EQ(m_Time->GetTotal(), total + 0.2);
}

TEST_F(TimeTest, APausedAncestorPausesTheTimeBase)
{
    CHandle group = CreateNode(CName(u"Group"), CName(u"Play"), GetRootNode());
    m_Time->SetParent(group);
    m_Time->Step(0.1);
    // The time node's own state is not changed; the pause reaches it through StateGlobal.
    group.As<CNode>()->SetState(kStatePaused);
    EXPECT_EQ(m_Time->GetStateGlobalIndex(), kStatePaused);
    m_Time->Step(0.1);
    EXPECT_EQ(m_Time->GetDelta(), 0.0);
    EXPECT_DOUBLE_EQ(m_Time->GetTotal(), 0.1);
}

// The step acts on its own copy of StateGlobal, so every road by which the state changes must
// reach that copy: a node made under a paused ancestor, an ancestor's change, a move.
TEST_F(TimeTest, TheStepFollowsStateGlobalHoweverItChanges)
{
    CHandle outer = CreateNode(CName(u"Group"), CName(u"Outer"), GetRootNode());
    CHandle inner = CreateNode(CName(u"Group"), CName(u"Inner"), outer);
    outer.As<CNode>()->SetState(kStatePaused);
    // Made two levels below the paused node, so it has to take up the inherited state when it is
    // created, without any change to announce it.
    CHandle made = CreateNode(CName(u"Time"), CName(u"Made"), inner);
    CTime* late = made.As<CTime>();
    ASSERT_NE(late, nullptr);
    CTime* clock = m_Time;
    struct Case
    {
        const char* what;
        std::function<void()> change;
        CTime* time;
        uint32_t state;
    };
    // The order matters, since each case starts from the state left by those before it: the move
    // under "Inner" meets a paused parent only because the case above paused it.
    const Case cases[] = {
        {"made under a paused ancestor", [] {}, late, kStatePaused},
        {"ancestor enabled", [&] { outer.As<CNode>()->SetState(kStateEnabled); }, late, kStateEnabled},
        {"parent paused", [&] { inner.As<CNode>()->SetState(kStatePaused); }, late, kStatePaused},
        {"moved under a paused parent", [&] { clock->SetParent(inner); }, clock, kStatePaused},
        {"moved back to the root", [&] { clock->SetParent(GetRootNode()); }, clock, kStateEnabled},
        {"own state paused", [&] { clock->SetState(kStatePaused); }, clock, kStatePaused},
        {"own state enabled", [&] { clock->SetState(kStateEnabled); }, clock, kStateEnabled},
    };
    for (const Case& c : cases)
    {
        c.change();
        EXPECT_EQ(c.time->GetStateGlobalIndex(), c.state) << c.what;
        const double total = c.time->GetTotal();
        c.time->Step(0.1);
        // The step is 0.1 at scale one, so the total grows exactly when the step saw the node as
        // Enabled.
        EXPECT_EQ(c.time->GetTotal() > total, c.state == kStateEnabled) << c.what;
    }
}

TEST_F(TimeTest, DisablingZeroesTheDeltaAtOnceWithoutATouch)
{
    m_Time->Step(0.3);
    m_Touches = 0;
    m_Time->SetState(kStateDisabled);
    // Unlike pausing, disabling clears the delta without waiting for a step.
    EXPECT_EQ(m_Time->GetDelta(), 0.0);
    EXPECT_EQ(m_Time->GetDeltaF32(), 0.0f);
    EXPECT_DOUBLE_EQ(m_Time->GetTotal(), 0.3);
    EXPECT_EQ(m_Touches, 0);

    m_Time->SetState(kStateEnabled);
    m_Time->Step(0.3);
    // The total survives being disabled and goes on from 0.3.
    EXPECT_DOUBLE_EQ(m_Time->GetTotal(), 0.6);
}

TEST_F(TimeTest, ReadersThroughTheirTimeMemberHearEachStep)
{
    CHandle system = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
    CHandle time = CreateNode(CName(u"Time"), CName(u"Time"), system);
    CHandle reader = CreateNode(CName(u"TimeReader"), CName(u"Reader"), GetRootNode());
    CTimeReader* r = reader.As<CTimeReader>();
    ASSERT_NE(r, nullptr);
    // The test never sets the reader's link; it finds "Time" under "System" by itself, not the
    // fixture's "Clock".
    EXPECT_EQ(r->m_Time.GetTargetNode().Get(), time.Get());
    time.As<CTime>()->Step(0.1);
    time.As<CTime>()->Step(0.1);
    EXPECT_EQ(r->touches, 2);
}

TEST_F(TimeTest, UpdateReadsTheFrameDeltaSource)
{
    SetTimeFrameDeltaSource(&ReadSourceDelta);
    g_SourceDelta = 4.0;
    SetScale(0.5f);
    m_Time->Update();
    // A frame from the source is limited and scaled like one passed to Step: min(4, 1) * 0.5.
    EXPECT_DOUBLE_EQ(m_Time->GetDelta(), 0.5);
}

TEST_F(TimeTest, ANaNFrameDeltaCountsAsTheLongestFrame)
{
    // NaN fails every ordered comparison, so a plain "greater than one" test would let it through,
    // and once added it would spoil the total for good.
    m_Time->Step(std::nan(""));
    EXPECT_DOUBLE_EQ(m_Time->GetDelta(), 1.0);
    EXPECT_FALSE(std::isnan(m_Time->GetTotal()));
}
} // namespace
