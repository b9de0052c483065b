// Timers: the run over a duration driven by a time base, its end, wrapping, pausing, downrating,
// and the values the children's cursors receive.
#include "engine/nodes/time/Timer.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/animation/Animator.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/time/Time.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace
{
class TimerTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"Time", u"Timer:Once", u"Timer:Loop", u"F32:Animator"});
        RegisterNodeType(u"CursorProbe", u"", &MakeUnitCursorProbe, false);
        m_Time = MakeSystemTime();
        ASSERT_NE(m_Time, nullptr);
    }

    template <class T>
    T* Make(const char16_t* type, const char16_t* name, float duration)
    {
        T* timer = Hold<T>(CreateNode(CName(type), CName(name), GetRootNode()));
        EXPECT_NE(timer, nullptr);
        timer->DurationProperty().Set(duration);
        return timer;
    }
    CCursorProbe* AddProbe(CNode* parent)
    {
        return Hold<CCursorProbe>(CreateNode(CName(u"CursorProbe"), CName(u"Probe"), parent->GetHandle()));
    }
    /// One frame as the engine orders it: the timer pass runs on the time node's last delta.
    template <class T>
    void Frame(T* timer, double seconds)
    {
        m_Time->Step(seconds);
        timer->Update();
    }

    /// A timer of the type (4 s) holding an animator of the type (keys 0 and 8) whose link writes
    /// the `Value` of an F32 node "Target" beside the timer; the timer is enabled.
    struct CChain
    {
        CTimerLoop* timer = nullptr;
        CF32Animator* animator = nullptr;
        CValueNode<CPropertyF32>* target = nullptr;
    };
    CChain MakeChain(const char16_t* timerType, const char16_t* animatorType, const char16_t* targetType = u"F32")
    {
        CChain chain;
        chain.target = Hold<CValueNode<CPropertyF32>>(CreateNode(CName(targetType), CName(u"Target"), GetRootNode()));
        chain.timer = Make<CTimerLoop>(timerType, u"T", 4.0f);
        if (chain.target == nullptr || chain.timer == nullptr)
            return chain;
        chain.animator = Hold<CF32Animator>(CreateNode(CName(animatorType), CName(u"A"), chain.timer->GetHandle()));
        if (chain.animator == nullptr)
            return chain;
        chain.animator->DataProperty().Set(std::vector<float>{0.0f, 8.0f});
        const char16_t* links[] = {u"/Target.Value"};
        chain.animator->LinkProperty().SetLinkTexts(links, 1);
        chain.timer->SetState(kStateEnabled);
        return chain;
    }

    CTime* m_Time = nullptr;
};

/// Who heard what, in order, from the classes below.
std::vector<std::u16string> g_Heard;

/// A node of a class of its own derived from TBase, which hears its property changes as any
/// class derived from the engine's would; tag names it in g_Heard.
template <class TBase>
class CHearing : public TBase
{
public:
    CHearing(const char16_t* name, const char16_t* tag) : TBase(name), m_Tag(tag) {}
    void OnPropertyChanged(CProperty* property) override
    {
        Hear(u"", property->GetName());
        TBase::OnPropertyChanged(property);
    }

protected:
    void Hear(std::u16string_view what, std::u16string_view name) const
    {
        g_Heard.push_back(std::u16string(m_Tag) + u" " + std::u16string(what) + std::u16string(name));
    }

private:
    const char16_t* m_Tag;
};

/// The loop timer also hears its dirty marks and what comes through its `Time`.
class CHearingTimer : public CHearing<CTimerLoop>
{
public:
    explicit CHearingTimer(const char16_t* name) : CHearing(name, u"timer") {}
    void OnPropertyDirty(CProperty* property) override
    {
        Hear(u"dirty ", property->GetName());
        CTimerLoop::OnPropertyDirty(property);
    }
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        if (link.Get() == &TimeProperty())
            Hear(u"hears ", message == kMessageTouched ? u"the touch" : u"another message");
        CTimerLoop::HandleMessage(message, sender, link);
    }
};

CNode* MakeHearingTarget(const char16_t* name)
{
    return new CHearing<CF32>(name, u"target");
}

CNode* MakeHearingTimer(const char16_t* name)
{
    return new CHearingTimer(name);
}

CNode* MakeHearingAnimator(const char16_t* name)
{
    return new CHearing<CF32Animator>(name, u"animator");
}

TEST_F(TimerTest, StartsDisabledWithTheDocumentedProperties)
{
    CTimerOnce* timer = Make<CTimerOnce>(u"Timer:Once", u"T", 0.0f);
    EXPECT_EQ(timer->GetStateIndex(), kStateDisabled);
    EXPECT_TRUE(timer->StateProperty().IsDefault());
    EXPECT_EQ(timer->TimeProperty().GetTargetNode().Get(), m_Time);
    const char16_t* const names[] = {u"Time", u"Value", u"Second", u"Duration", u"Direction", u"Downrate", u"End"};
    size_t first = timer->GetPropertyCount() - 7;
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(std::u16string(timer->GetPropertyAt(first + i).As<CProperty>()->GetName()), names[i]);
    EXPECT_EQ(timer->DirectionProperty().GetFlags(), 0u);
    EXPECT_FALSE(timer->SecondProperty().HasFlags(PropertyFlagSaved));
    EXPECT_EQ(timer->EndProperty().GetIndex(), kStateDisabled);
    EXPECT_EQ(timer->DownrateProperty().Get(), 1u);
    // The engine's own timers read the delta in their pass and do nothing with the time node's
    // touches, so they do not listen to them (a derived class does: see below).
    EXPECT_EQ(timer->TimeProperty().GetMessageMask(), 0u);
    EXPECT_EQ(Make<CTimerLoop>(u"Timer:Loop", u"L", 0.0f)->TimeProperty().GetMessageMask(), 0u);
}

TEST_F(TimerTest, OnceRunsOverItsDurationAndDisablesItselfAtTheEnd)
{
    CTimerOnce* timer = Make<CTimerOnce>(u"Timer:Once", u"T", 2.0f);
    CCursorProbe* probe = AddProbe(timer);
    timer->SetState(kStateEnabled);
    EXPECT_EQ(timer->ValueProperty().Get(), 0.0f);

    Frame(timer, 0.5);
    Frame(timer, 0.5);
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.5f);
    EXPECT_FLOAT_EQ(timer->SecondProperty().Get(), 1.0f);
    EXPECT_FLOAT_EQ(probe->cursor.Get(), 0.5f);
    EXPECT_EQ(timer->GetStateIndex(), kStateEnabled);

    Frame(timer, 0.5);
    Frame(timer, 0.7); // overshoots: the run stops at its end
    EXPECT_EQ(timer->ValueProperty().Get(), 1.0f);
    EXPECT_EQ(probe->cursor.Get(), 1.0f);
    EXPECT_TRUE(timer->IsAtEnd());
    EXPECT_EQ(timer->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(probe->GetStateGlobalIndex(), kStateDisabled);

    // Enabling again restarts the run at 0.
    timer->SetState(kStateEnabled);
    EXPECT_EQ(timer->ValueProperty().Get(), 0.0f);
    EXPECT_EQ(probe->cursor.Get(), 0.0f);
    EXPECT_FALSE(timer->IsAtEnd());
    Frame(timer, 0.5);
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.25f);
}

TEST_F(TimerTest, OnceBackwardRunsFromOneToZero)
{
    CTimerOnce* timer = Make<CTimerOnce>(u"Timer:Once", u"T", 2.0f);
    timer->DirectionProperty().SetIndex(kTimerBackward);
    timer->SetState(kStateEnabled);
    EXPECT_EQ(timer->ValueProperty().Get(), 1.0f);
    Frame(timer, 0.5);
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.75f);
    Frame(timer, 1.0);
    Frame(timer, 1.0);
    EXPECT_EQ(timer->ValueProperty().Get(), 0.0f);
    EXPECT_EQ(timer->GetStateIndex(), kStateDisabled);
}

TEST_F(TimerTest, OnceEndingEnabledRestsAndPassesNothingOnUntilMovedAway)
{
    CTimerOnce* timer = Make<CTimerOnce>(u"Timer:Once", u"T", 1.0f);
    timer->EndProperty().SetIndex(kStateEnabled);
    CCursorProbe* probe = AddProbe(timer);
    timer->SetState(kStateEnabled);
    Frame(timer, 1.0);
    EXPECT_EQ(timer->ValueProperty().Get(), 1.0f);
    EXPECT_EQ(timer->GetStateIndex(), kStateEnabled);
    EXPECT_TRUE(timer->IsAtEnd());

    const size_t pushes = probe->seen.size();
    Frame(timer, 0.25);
    timer->ValueProperty().Set(0.5f); // from outside, while at the end: not passed on
    EXPECT_EQ(probe->seen.size(), pushes);

    Frame(timer, 0.25); // away from the end, it runs again from there
    EXPECT_FALSE(timer->IsAtEnd());
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.75f);
    EXPECT_FLOAT_EQ(probe->cursor.Get(), 0.75f);
}

TEST_F(TimerTest, OnceWithZeroDurationEndsAtOnce)
{
    CTimerOnce* timer = Make<CTimerOnce>(u"Timer:Once", u"T", 0.0f);
    timer->SetState(kStateEnabled);
    Frame(timer, 0.0);
    EXPECT_EQ(timer->ValueProperty().Get(), 1.0f);
    EXPECT_EQ(timer->GetStateIndex(), kStateDisabled);
}

TEST_F(TimerTest, LoopWrapsShowingEachEndAndStart)
{
    struct Case
    {
        uint32_t direction;
        float start;
        double delta;
        std::vector<float> pushed;
    };
    const Case cases[] = {
        {kTimerForward, 0.9f, 0.5, {1.0f, 0.0f, 0.15f}},
        {kTimerBackward, 0.1f, 0.5, {0.0f, 1.0f, 0.85f}},
        {kTimerForward, 0.0f, 0.9, {0.45f}},
    };
    for (const Case& c : cases)
    {
        CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", 2.0f);
        timer->DirectionProperty().SetIndex(c.direction);
        timer->SetState(kStateEnabled);
        timer->ValueProperty().Set(c.start);
        CCursorProbe* probe = AddProbe(timer);
        Frame(timer, c.delta);
        ASSERT_EQ(probe->seen.size(), c.pushed.size()) << c.start;
        for (size_t i = 0; i < c.pushed.size(); ++i)
            EXPECT_NEAR(probe->seen[i], c.pushed[i], 1e-5f) << c.start << " push " << i;
        EXPECT_EQ(timer->GetStateIndex(), kStateEnabled);
        timer->SetName(u"Done"); // the next case makes its own "L"
        timer->SetState(kStateDisabled);
    }
}

TEST_F(TimerTest, LoopWrapsSeveralTimesInOneUpdate)
{
    CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", 0.25f);
    timer->SetState(kStateEnabled);
    CCursorProbe* probe = AddProbe(timer);
    Frame(timer, 0.8); // 3.2 durations
    const std::vector<float> expected = {1, 0, 1, 0, 1, 0};
    ASSERT_EQ(probe->seen.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(probe->seen[i], expected[i]);
    EXPECT_NEAR(probe->seen.back(), 0.2f, 1e-4f);
}

TEST_F(TimerTest, LoopWithATinyDurationEndsTheUpdate)
{
    // Far below the float spacing of the position: wrapping one duration at a time never ends.
    CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", 1e-9f);
    timer->SetState(kStateEnabled);
    CCursorProbe* probe = AddProbe(timer);
    Frame(timer, 1.0);
    EXPECT_LE(probe->seen.size(), 2 * CTimerLoop::kMaxShownWraps + 1);
    const float value = timer->ValueProperty().Get();
    EXPECT_GE(value, 0.0f);
    EXPECT_LE(value, 1.0f);
}

TEST_F(TimerTest, LoopDoesNotMoveWithoutADuration)
{
    for (float duration : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", duration);
        timer->SetState(kStateEnabled);
        Frame(timer, 0.5);
        EXPECT_EQ(timer->ValueProperty().Get(), 0.0f) << duration;
        timer->SetName(std::isnan(duration) ? u"NaN" : duration < 0.0f ? u"Negative" : u"Zero");
    }
}

TEST_F(TimerTest, PausingHoldsThePositionAndResumingContinues)
{
    CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", 2.0f);
    CCursorProbe* probe = AddProbe(timer);
    timer->SetState(kStateEnabled);
    Frame(timer, 0.5);
    probe->seen.clear();

    timer->SetState(kStatePaused);
    ASSERT_EQ(probe->seen.size(), 1u); // the position it stops at, once more
    EXPECT_FLOAT_EQ(probe->seen[0], 0.25f);
    Frame(timer, 0.5);
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.25f);

    timer->SetState(kStateEnabled); // from Paused: no restart
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.25f);
    Frame(timer, 0.5);
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.5f);
}

TEST_F(TimerTest, FollowsTheScaleAndPauseOfItsTimeBase)
{
    CTimerOnce* timer = Make<CTimerOnce>(u"Timer:Once", u"T", 2.0f);
    timer->SetState(kStateEnabled);
    m_Time->ScaleProperty().Set(2.0f);
    Frame(timer, 0.25);
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.25f);

    m_Time->SetState(kStatePaused);
    Frame(timer, 0.25);
    Frame(timer, 0.25);
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.25f);

    m_Time->SetState(kStateEnabled);
    Frame(timer, 0.25);
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.5f);
}

TEST_F(TimerTest, WithoutATimeBaseItStaysWhereItIs)
{
    CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", 2.0f);
    timer->TimeProperty().SetLinkText(u"/Nowhere");
    timer->SetState(kStateEnabled);
    Frame(timer, 0.5);
    EXPECT_EQ(timer->ValueProperty().Get(), 0.0f);
}

TEST_F(TimerTest, FollowsItsTimeReferenceToAnotherNode)
{
    CTime* fast = Hold<CTime>(CreateNode(CName(u"Time"), CName(u"Fast"), m_Time->GetParentHandle()));
    ASSERT_NE(fast, nullptr);
    fast->ScaleProperty().Set(4.0f);
    Hold(CreateNode(CName(u"Group"), CName(u"NotATimeBase"), GetRootNode()));
    CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", 10.0f);
    timer->SetState(kStateEnabled);
    auto frame = [&] {
        m_Time->Step(1.0);
        fast->Step(1.0);
        timer->Update();
    };
    frame();
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.1f);
    timer->TimeProperty().SetLinkText(u"/NotATimeBase");
    frame();
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.1f);
    timer->TimeProperty().SetLinkText(u"/System/Fast");
    frame();
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.5f);
    timer->TimeProperty().SetLinkText(u"/System/Time");
    frame();
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.6f);
}

TEST_F(TimerTest, AnimatorAndOtherChildrenAllTakeEachPosition)
{
    // An animator's cursor is found apart from the search by name that other children get.
    CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", 4.0f);
    CF32Animator* animator = Hold<CF32Animator>(CreateNode(CName(u"F32:Animator"), CName(u"A"), timer->GetHandle()));
    ASSERT_NE(animator, nullptr);
    animator->DataProperty().Set(std::vector<float>{0.0f, 8.0f});
    CCursorProbe* probe = AddProbe(timer);
    timer->SetState(kStateEnabled);
    probe->seen.clear();
    Frame(timer, 1.0);
    Frame(timer, 1.0);
    EXPECT_FLOAT_EQ(animator->CursorProperty().Get(), 0.5f);
    EXPECT_FLOAT_EQ(animator->ValueProperty().Get(), 4.0f);
    EXPECT_EQ(probe->seen, (std::vector<float>{0.25f, 0.5f}));
    // A child that stops taking values is passed over, the others still take them.
    animator->CursorProperty().ClearFlags(PropertyFlagAcceptsValues);
    Frame(timer, 1.0);
    EXPECT_FLOAT_EQ(animator->CursorProperty().Get(), 0.5f);
    EXPECT_EQ(probe->seen.back(), 0.75f);
}

TEST_F(TimerTest, TimersGoingBetweenFramesLeaveTheOthersRunning)
{
    // Each update notes the timer updated before it; the one updated last and the ones noted
    // may go between frames without a later update reaching them.
    CTimerLoop* a = Make<CTimerLoop>(u"Timer:Loop", u"A", 4.0f);
    CTimerLoop* b = Make<CTimerLoop>(u"Timer:Loop", u"B", 4.0f);
    CTimerLoop* c = Make<CTimerLoop>(u"Timer:Loop", u"C", 4.0f);
    for (CTimerLoop* timer : {a, b, c})
        timer->SetState(kStateEnabled);
    auto frame = [&](std::initializer_list<CTimerLoop*> timers) {
        m_Time->Step(1.0);
        for (CTimerLoop* timer : timers)
            timer->Update();
    };
    frame({a, b, c});
    frame({a, b, c});
    CHandle last = c->GetHandle();
    DeleteNode(last);
    frame({a, b});
    CHandle noted = b->GetHandle();
    DeleteNode(noted);
    frame({a});
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 1.0f);
}

TEST_F(TimerTest, DownrateAdvancesEveryNthUpdateByTheTimeBetween)
{
    CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", 10.0f);
    timer->DownrateProperty().Set(3u);
    CCursorProbe* probe = AddProbe(timer);
    timer->SetState(kStateEnabled);
    probe->seen.clear();
    for (int i = 0; i < 6; ++i)
        Frame(timer, 0.1);
    ASSERT_EQ(probe->seen.size(), 2u);
    EXPECT_NEAR(probe->seen[0], 0.03f, 1e-6f);
    EXPECT_NEAR(probe->seen[1], 0.06f, 1e-6f);
}

TEST_F(TimerTest, ValueFromOutsideIsKeptWithinTheRun)
{
    CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", 4.0f);
    const struct
    {
        float written;
        float stored;
    } cases[] = {{1.5f, 1.0f}, {-0.5f, 0.0f}, {0.25f, 0.25f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& c : cases)
    {
        timer->ValueProperty().Set(c.written);
        EXPECT_EQ(timer->ValueProperty().Get(), c.stored) << c.written;
        EXPECT_EQ(timer->SecondProperty().Get(), c.stored * 4.0f);
    }
}

TEST_F(TimerTest, SecondAndDurationKeepValueInStep)
{
    CTimerLoop* timer = Make<CTimerLoop>(u"Timer:Loop", u"L", 4.0f);
    timer->SecondProperty().Set(1.0f);
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.25f);
    timer->DurationProperty().Set(8.0f);
    EXPECT_FLOAT_EQ(timer->SecondProperty().Get(), 2.0f);
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 0.25f);
    timer->DurationProperty().Set(0.0f);
    EXPECT_EQ(timer->ValueProperty().Get(), 0.0f);
}
// The loop pass over many timers asks ahead for each timer and its animator. A step that
// destroys animators and link targets just ahead of the walk leaves those chains' other nodes
// running; a timer it destroys cuts the walk there, and the timers past it run in the next
// frame. Nothing is read of what is gone.
TEST_F(TimerTest, ChainStampsEachChangeAfterTheCallbacksItStarted)
{
    RegisterNodeType(u"F32", u"", FindEngineNodeFactory(u"F32"), true);
    const CChain chain = MakeChain(u"Timer:Loop", u"F32:Animator");
    ASSERT_NE(chain.animator, nullptr);
    Frame(chain.timer, 1.0);
    EXPECT_FLOAT_EQ(chain.target->ValueProperty().Get(), 2.0f);
    // Each property is stamped once its owner's callback, and everything that started, is done;
    // `Second` is marked first, then the timer touched, then the position goes down the chain.
    const uint64_t stamps[] = {chain.timer->SecondProperty().GetChangeStamp(),
                               chain.timer->GetTouchStamp(),
                               chain.target->GetTouchStamp(),
                               chain.target->ValueProperty().GetChangeStamp(),
                               chain.animator->ValueProperty().GetChangeStamp(),
                               chain.animator->CursorProperty().GetChangeStamp(),
                               chain.timer->ValueProperty().GetChangeStamp()};
    for (size_t i = 1; i < std::size(stamps); ++i)
        EXPECT_LT(stamps[i - 1], stamps[i]) << i;
    EXPECT_EQ(stamps[std::size(stamps) - 1], GetCurrentChangeStamp());
}

TEST_F(TimerTest, DerivedTimersAndAnimatorsHearEveryChangeOfTheChain)
{
    RegisterNodeType(u"F32", u"", FindEngineNodeFactory(u"F32"), true);
    RegisterNodeType(u"HearingTimer", u"", &MakeHearingTimer, false);
    RegisterNodeType(u"HearingAnimator", u"", &MakeHearingAnimator, false);
    RegisterNodeType(u"HearingTarget", u"", &MakeHearingTarget, false);
    const CChain chain = MakeChain(u"HearingTimer", u"HearingAnimator", u"HearingTarget");
    ASSERT_NE(chain.animator, nullptr);
    ASSERT_NE(chain.target, nullptr);
    g_Heard.clear();
    const uint64_t touched = chain.target->GetTouchStamp();
    Frame(chain.timer, 1.0);
    EXPECT_EQ(g_Heard, (std::vector<std::u16string>{u"timer hears the touch", u"timer Value", u"timer dirty Second",
                                                    u"animator Cursor", u"animator Value", u"target Value"}));
    EXPECT_GT(chain.target->GetTouchStamp(), touched);
    EXPECT_FLOAT_EQ(chain.target->ValueProperty().Get(), 2.0f);
    g_Heard.clear();
}

TEST_F(TimerTest, ChainEndsCleanlyWhenItsTargetDestroysPartOfIt)
{
    RegisterNodeType(u"F32", u"", FindEngineNodeFactory(u"F32"), true);
    for (const bool timerCut : {true, false})
    {
        const CChain chain = MakeChain(u"Timer:Loop", u"F32:Animator");
        ASSERT_NE(chain.animator, nullptr);
        CHandle timer = chain.timer->GetHandle();
        const CHandle animator = chain.animator->GetHandle();
        CHandle target = chain.target->GetHandle();
        // The target's touch, in the middle of the chain, destroys the timer (and the animator
        // with it) or only the animator.
        CHandle cut = timerCut ? timer : animator;
        chain.target->SetChangeCallback([](const CHandle&, void* node) { DeleteNode(*static_cast<CHandle*>(node)); },
                                        &cut);
        const uint64_t before = GetCurrentChangeStamp();
        Frame(chain.timer, 1.0);
        chain.target->SetChangeCallback(nullptr, nullptr);
        EXPECT_FLOAT_EQ(chain.target->ValueProperty().Get(), 2.0f) << timerCut;
        EXPECT_FALSE(animator.IsAlive()) << timerCut;
        EXPECT_EQ(timer.IsAlive(), !timerCut);
        if (!timerCut)
        {
            // The timer outlives the push and announces its position last, as always.
            EXPECT_GT(chain.timer->ValueProperty().GetChangeStamp(), chain.target->GetTouchStamp());
            EXPECT_EQ(chain.timer->ValueProperty().GetChangeStamp(), GetCurrentChangeStamp());
            EXPECT_GT(chain.target->GetTouchStamp(), before);
            DeleteNode(timer);
        }
        DeleteNode(target);
    }
}

TEST_F(TimerTest, LoopPassRunsOnWhenAStepDestroysTheChainsJustAhead)
{
    for (const char16_t* type : {u"F32", u"F32:Animator"})
        RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
    InstallNodesPassSteps();
    constexpr int kChains = 300;
    constexpr size_t kAhead = 17; // past the farthest entry the walk asks about (16)
    enum ECut
    {
        kKept,
        kAnimatorCut,
        kTargetCut,
        kTimerCut
    };
    struct Chain
    {
        CHandle timer;
        CHandle animator;
        CHandle target;
        ECut cut = kKept;
        size_t place = 0; // in the walk's order
    };
    struct Context
    {
        std::vector<Chain> chains;
        size_t first = 0; // the place of the timer whose step cut
        bool done = false;
    } context;
    for (int i = 0; i < kChains; ++i)
    {
        const std::u16string number = std::u16string(u"") + static_cast<char16_t>(u'A' + i / 26 % 26) +
                                      static_cast<char16_t>(u'a' + i % 26) + static_cast<char16_t>(u'0' + i / 676);
        const std::u16string targetName = u"Target" + number;
        Chain chain;
        chain.target = CreateNode(CName(u"F32"), CName(targetName.c_str()), GetRootNode());
        chain.timer = CreateNode(CName(u"Timer:Loop"), CName((u"Timer" + number).c_str()), GetRootNode());
        chain.animator = CreateNode(CName(u"F32:Animator"), CName(u"Animator"), chain.timer);
        auto* animator = chain.animator.As<CF32Animator>();
        ASSERT_NE(animator, nullptr);
        animator->DataProperty().Set(std::vector<float>{0.0f, 10.0f});
        const std::u16string link = u"/" + targetName + u".Value";
        const char16_t* links[] = {link.c_str()};
        animator->LinkProperty().SetLinkTexts(links, 1);
        auto* timer = chain.timer.As<CTimerLoop>();
        timer->DurationProperty().Set(1.0f);
        timer->SetState(kStateEnabled);
        context.chains.push_back(chain);
    }
    // The first timer the pass steps destroys, in the chains that follow it in the walk, an
    // animator or a link target by turns, then the timer kAhead places on.
    auto cutAhead = [](const CHandle& node, void* userData) {
        auto* c = static_cast<Context*>(userData);
        if (c->done)
            return;
        c->done = true;
        const std::vector<CHandle>& walk = FindNodeType(CName(u"Timer:Loop")).As<CNodeType>()->GetInstances();
        for (size_t place = 0; place < walk.size(); ++place)
            for (Chain& chain : c->chains)
                if (chain.timer == walk[place])
                    chain.place = place;
        for (const Chain& chain : c->chains)
            if (chain.timer == node)
                c->first = chain.place;
        for (Chain& chain : c->chains)
        {
            if (chain.place <= c->first || chain.place > c->first + kAhead)
                continue;
            const size_t k = chain.place - c->first;
            chain.cut = k == kAhead ? kTimerCut : k % 2 == 1 ? kAnimatorCut : kTargetCut;
            DeleteNode(chain.cut == kTimerCut ? chain.timer : chain.cut == kAnimatorCut ? chain.animator : chain.target);
        }
    };
    for (Chain& chain : context.chains)
        chain.timer.As<CNode>()->SetChangeCallback(cutAhead, &context);

    for (int frame = 1; frame <= 2; ++frame)
    {
        m_Time->Step(0.25);
        UpdateAllTimerLoop();
        ASSERT_TRUE(context.done);
        for (size_t i = 0; i < context.chains.size(); ++i)
        {
            const Chain& chain = context.chains[i];
            auto* target = chain.target.As<CValueNode<CPropertyF32>>();
            ASSERT_EQ(target == nullptr, chain.cut == kTargetCut) << i;
            if (target == nullptr)
                continue;
            // Timers past the cut start a frame late; a chain without its timer or animator
            // leaves its target at the start value.
            const int runs = chain.place < context.first + kAhead ? frame : frame - 1;
            const float expected = chain.cut == kKept ? 2.5f * static_cast<float>(runs) : 0.0f;
            EXPECT_NEAR(target->ValueProperty().Get(), expected, 1e-4f) << "place " << chain.place << " frame " << frame;
        }
    }
    for (Chain& chain : context.chains)
        DeleteNode(chain.timer);
    for (Chain& chain : context.chains)
        DeleteNode(chain.target);
}
} // namespace
