// Animators: key lookup, the three evaluation modes, key sources (own lists and tables), the
// triggers that evaluate, and where `Value` goes (children's cursors, link targets).
#include "engine/nodes/animation/Animator.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/animation/Easing.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
/// Records every value announced in its properties: an F32 `Cursor`, a String `Cursor` cannot
/// share the name, so the text probe is its own class.
class CF32Probe : public CNode
{
public:
    // The node is given the addresses of two members, so they may stay in its property list only
    // as long as this object lives; the destructor takes them out again.
    explicit CF32Probe(const char16_t* name) : CNode(name)
    {
        AddProperty(&cursor);
        AddProperty(&position);
    }
    ~CF32Probe() override
    {
        // Members are destroyed after this body but before the CNode destructor runs. Without
        // these calls the base would be destroyed while still listing dead properties.
        RemoveProperty(&position);
        RemoveProperty(&cursor);
    }
    void OnPropertyChanged(CProperty* property) override
    {
        // The value is copied at the moment of the announcement and before CNode reacts, so
        // repeated announcements of an equal value leave one entry each. Tests rely on that when
        // they compare the size of `cursors`.
        if (property == &cursor)
            cursors.push_back(cursor.GetStored());
        if (property == &position)
            ++positionChanges;
        CNode::OnPropertyChanged(property);
    }
    CPropertyF32 cursor{u"Cursor", -1e30f, 1e30f, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues};
    // Three different components, so that a link driving only x can be told from one that
    // overwrites the vector: y must still read 8 and z 9 afterwards.
    CPropertyF32X3 position{u"Position", -1e30f, 1e30f, F32X3{7, 8, 9}, PropertyFlagCopied | PropertyFlagAcceptsValues};
    std::vector<float> cursors;
    // Counts announcements, not differences: a write to a single component must still announce the
    // property as a whole.
    int positionChanges = 0;
};

// Keeps the announced texts in order, which shows the keys an animator passes through on the way;
// its `Value` alone would show just the last one.
class CTextProbe : public CNode
{
public:
    explicit CTextProbe(const char16_t* name) : CNode(name) { AddProperty(&cursor); }
    ~CTextProbe() override { RemoveProperty(&cursor); }
    void OnPropertyChanged(CProperty* property) override
    {
        if (property == &cursor)
            seen.push_back(cursor.GetStored());
        CNode::OnPropertyChanged(property);
    }
    CPropertyString cursor{u"Cursor", nullptr, PropertyFlagCopied | PropertyFlagAcceptsValues};
    std::vector<std::u16string> seen;
};

/// A node that records the `State` indices it is given.
class CStateProbe : public CNode
{
public:
    // `State` comes with the node itself, so there is no property to add here and none to remove
    // in a destructor.
    explicit CStateProbe(const char16_t* name) : CNode(name) {}
    void OnPropertyChanged(CProperty* property) override
    {
        // The index is recorded rather than the text, so a text such as "Enabled" pushed through a
        // link shows up as kStateEnabled.
        if (property == &m_StateProperty)
            states.push_back(m_StateProperty.GetStoredIndex());
        CNode::OnPropertyChanged(property);
    }
    std::vector<uint32_t> states;
};

/// A probe that destroys the held node when its cursor is first written.
class CCuttingProbe : public CF32Probe
{
public:
    using CF32Probe::CF32Probe;
    // The base class records first, so the cursor value is kept before anything is destroyed.
    // Nothing of this object is used after DeleteNode, since the victim may be the parent this
    // probe hangs under.
    void OnPropertyChanged(CProperty* property) override
    {
        CF32Probe::OnPropertyChanged(property);
        if (property == &cursor && !victim.IsNull())
        {
            CHandle node = victim;
            // The member is cleared before the deletion and the local copy carries on. A cursor
            // announcement arriving while the node is being destroyed then finds no victim and
            // cannot delete it a second time.
            victim.Release();
            DeleteNode(node);
        }
    }
    CHandle victim;
};

// Registration takes a plain function pointer, so the template supplies one factory function for
// each probe class.
template <class T>
CNode* MakeAnimatorNode(const char16_t* name)
{
    return new T(name);
}

class AnimatorTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        m_ExpectMade = true;
        StartNodeTest({u"U32:Animator", u"S32:Animator", u"F32:Animator", u"F32x2:Animator", u"F32x3:Animator",
                       u"String:Animator", u"Animation:String", u"Animation:F32x3", u"Animation:F32x2", u"Animation:F32",
                       u"Animation:S32", u"Animation:U32"});
        // The probe classes exist in this test alone, so their names are registered by hand next
        // to the engine types requested above.
        RegisterNodeType(u"F32Probe", u"", &MakeAnimatorNode<CF32Probe>, false);
        RegisterNodeType(u"TextProbe", u"", &MakeAnimatorNode<CTextProbe>, false);
        RegisterNodeType(u"StateProbe", u"", &MakeAnimatorNode<CStateProbe>, false);
    }
    // Makes an animator with its keys in place. The interpolation is set before the data because
    // writing the data evaluates at the current cursor, while changing the mode does not; the
    // other order would run that first evaluation in the default linear mode.
    CF32Animator* F32(std::vector<float> data, uint32_t interpolation = kInterpolationLinear)
    {
        CF32Animator* a = Make<CF32Animator>(u"F32:Animator", u"A");
        a->InterpolationProperty().SetIndex(interpolation);
        a->DataProperty().Set(std::move(data));
        return a;
    }
};
} // namespace

// ---- FindKeyPair --------------------------------------------------------------------------------

TEST(FindKeyPairTest, LooksUpPairsAndFractions)
{
    // One lookup with its expected pair. `count` is the number of key values and is independent of
    // the number of times; an empty `times` means evenly spaced keys, and `c` is the cursor.
    struct SCase
    {
        std::vector<float> times;
        float c;
        uint64_t count;
        bool step;
        uint64_t i, j;
        float fraction;
    };
    // For uniform keys the cursor is scaled by count - 1: 0.3 with 5 keys gives 1.2, so keys 1 and
    // 2 with fraction 0.2, while 0.25 gives exactly 1 and both indexes name that key. With times,
    // the fraction is the distance into the span: 0.75 between 0.5 and 1.0 gives 0.5. Below the
    // first time the pair is last and first: 0.1 of 0.2 gives 0.5.
    const SCase cases[] = {
        // Uniform keys (no times).
        {{}, 0.25f, 5, false, 1, 1, 0.0f},
        {{}, 0.3f, 5, false, 1, 2, 0.2f},
        {{}, 0.3f, 3, false, 0, 1, 0.6f},
        {{}, 1.0f, 3, false, 2, 2, 0.0f},
        // Step: the last key at or before c; outside the range the last key.
        {{0.0f, 0.5f, 1.0f}, 0.5f, 3, true, 1, 2, 0.0f},
        {{0.0f, 0.5f, 1.0f}, 0.7f, 3, true, 1, 2, 0.0f},
        {{0.0f, 0.5f, 1.0f}, 1.0f, 3, true, 2, 0, 0.0f},
        {{0.2f, 0.5f, 1.0f}, 0.1f, 3, true, 2, 0, 0.0f},
        {{0.0f, 0.5f, 1.0f}, 1.5f, 3, true, 2, 0, 0.0f},
        // Blending.
        {{0.0f}, 0.7f, 1, false, 0, 0, 0.0f},
        {{0.0f, 1.0f}, 0.25f, 2, false, 0, 1, 0.25f},
        {{0.0f, 0.5f, 1.0f}, 0.0f, 3, false, 0, 0, 0.0f},
        {{0.2f, 0.6f, 1.0f}, 0.2f, 3, false, 2, 0, 1.0f},
        {{0.2f, 0.6f, 1.0f}, 0.1f, 3, false, 2, 0, 0.5f},
        {{0.0f, 0.5f, 1.0f}, 0.75f, 3, false, 1, 2, 0.5f},
        // Above every time: the wrap-around pair.
        {{0.5f, 1.0f}, 1.25f, 2, false, 1, 0, 0.25f / (0.5f + 1.1920929e-7f)},
        // Equal times: the span is widened, not divided by zero.
        {{0.0f, 0.5f, 0.5f, 1.0f}, 0.5f, 4, false, 0, 1, 1.0f},
        // Fewer key values than times: both indexes fall to the last key.
        {{0.0f, 0.5f, 1.0f}, 0.75f, 2, false, 1, 1, 0.5f},
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k)
    {
        const SCase& c = cases[k];
        // Start values that no case expects, so an output the function leaves unwritten fails the
        // comparison instead of matching by luck.
        uint64_t i = 99;
        uint64_t j = 99;
        float fraction = -1.0f;
        EXPECT_TRUE(FindKeyPair(i, j, fraction, c.times, c.c, c.count, c.step));
        EXPECT_EQ(i, c.i) << "case " << k;
        EXPECT_EQ(j, c.j) << "case " << k;
        // The fraction comes from float division and gets a tolerance, whereas the indexes must
        // match exactly.
        EXPECT_NEAR(fraction, c.fraction, 1e-6f) << "case " << k;
    }
}

// ---- The base ----------------------------------------------------------------------------------

TEST_F(AnimatorTest, PropertiesInSavingOrderAndValueIsNeitherSavedNorPushTarget)
{
    CF32Animator* a = Make<CF32Animator>(u"F32:Animator", u"A");
    std::vector<std::u16string> names;
    for (const CHandle& p : a->GetProperties())
        names.emplace_back(p.As<CProperty>()->GetName());
    const std::vector<std::u16string> tail = {u"Cursor", u"Animation",    u"Interpolation", u"Timing",
                                              u"TimingMode", u"TimingFactor", u"Link", u"Data", u"Value",
                                              u"Continuity", u"Timing0"};
    // Stops the test here if the list is too short; otherwise `names.end() - tail.size()` below
    // would point before the start of the vector.
    ASSERT_GE(names.size(), tail.size());
    // Only the end of the list is compared, because the properties of the base node come first.
    // The order matters as it is the order of saving.
    EXPECT_EQ(std::vector<std::u16string>(names.end() - tail.size(), names.end()), tail);
    EXPECT_EQ(a->ValueProperty().GetFlags(), uint32_t{PropertyFlagCopied});
    EXPECT_EQ(a->InterpolationProperty().GetIndex(), uint32_t{kInterpolationLinear});
    EXPECT_EQ(a->TimingFactorProperty().Get(), 1.0f);
    EXPECT_TRUE(a->ContinuityProperty().Get());
    // -1 lies before every key time and stands for "not evaluated yet".
    EXPECT_EQ(a->GetLastCursor(), -1.0f);
}

TEST_F(AnimatorTest, TinyCursorIsStoredAsZero)
{
    CF32Animator* a = F32({5.0f, 10.0f});
    // The exact comparison below depends on the snap to zero: an unsnapped 0.0000005 would blend
    // to about 5.0000025 instead of the first key.
    a->CursorProperty().Set(0.0000005f);
    EXPECT_EQ(a->CursorProperty().Get(), 0.0f);
    EXPECT_EQ(a->ValueProperty().Get(), 5.0f);
}

TEST_F(AnimatorTest, LinearBlendBetweenTwoKeys)
{
    CF32Animator* a = F32({0.0f, 10.0f});
    a->CursorProperty().Set(0.25f);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 2.5f);
    // The last cursor is the one that was evaluated, so it moves together with `Value`.
    EXPECT_EQ(a->GetLastCursor(), 0.25f);
}

TEST_F(AnimatorTest, UniformTimesReplaceMissingOrMismatchedTiming)
{
    CF32Animator* a = F32({1.0f, 2.0f, 3.0f});
    // Evenly spaced times for n keys are k / (n - 1), here 0/2, 1/2 and 2/2. They live in the
    // animator's own `Timing0`, leaving `Timing` as the user wrote it.
    EXPECT_EQ(a->Timing0Property().Get(), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(a->GetKeyTimeSource(), &a->Timing0Property());
    // Two times cannot serve three keys, so the list is ignored as a whole. Once it has three
    // entries it becomes the source.
    a->TimingProperty().Set(std::vector<float>{0.0f, 0.2f});
    EXPECT_EQ(a->GetKeyTimeSource(), &a->Timing0Property());
    a->TimingProperty().Set(std::vector<float>{0.0f, 0.2f, 0.4f});
    EXPECT_EQ(a->GetKeyTimeSource(), &a->TimingProperty());
    // 0.3 lies halfway between the times 0.2 and 0.4, so the result is halfway between keys 2 and
    // 3. Uniform times would have given 1.6.
    a->CursorProperty().Set(0.3f);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 2.5f);
}

TEST_F(AnimatorTest, OneKeyGivesThatKeyEverywhere)
{
    CF32Animator* a = F32({4.0f});
    // 7.0 is outside the cursor range on purpose: with a single key there is no second one to
    // blend with or wrap to.
    for (float c : {0.0f, 0.4f, 1.0f, 7.0f})
    {
        a->CursorProperty().Set(c);
        EXPECT_EQ(a->ValueProperty().Get(), 4.0f) << c;
    }
}

TEST_F(AnimatorTest, CursorBeforeFirstTimeClampsToTheFirstKey)
{
    CF32Animator* a = F32({10.0f, 20.0f, 30.0f});
    a->TimingProperty().Set(std::vector<float>{0.2f, 0.6f, 1.0f});
    // FindKeyPair answers this cursor with the wrap-around pair 2 and 0 at fraction 0.5, which
    // would blend 30 and 10 to 20. The animator must hold the first key instead.
    a->CursorProperty().Set(0.1f);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 10.0f);
}

TEST_F(AnimatorTest, TimingCurveShapesTheCursor)
{
    CF32Animator* a = F32({0.0f, 10.0f});
    // Quadratic easing squares the cursor: 0.5 becomes 0.25, and a quarter of the way from 0 to 10
    // is 2.5.
    a->TimingModeProperty().SetIndex(kTimingQuadIn);
    a->CursorProperty().Set(0.5f);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 2.5f);
    // Linear with factor 2 plays the keys twice over the cursor range.
    a->TimingModeProperty().SetIndex(kTimingLinear);
    a->TimingFactorProperty().Set(2.0f);
    // 0.75 times the factor 2 is 1.5, which wraps to 0.5 in the second run of the keys and gives
    // 5.
    a->CursorProperty().Set(0.75f);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 5.0f);
}

TEST_F(AnimatorTest, SettingsAloneDoNotEvaluate)
{
    CF32Animator* a = F32({0.0f, 10.0f});
    a->CursorProperty().Set(0.5f);
    a->TimingModeProperty().SetIndex(kTimingQuadIn);
    a->TimingFactorProperty().Set(3.0f);
    a->InterpolationProperty().SetIndex(kInterpolationNone);
    a->ContinuityProperty().SetBool(false);
    // Still the value from before the changes. Had any setting triggered an evaluation, quadratic
    // easing or step mode would have moved it away from 5. The new settings take effect at the
    // next trigger, such as a cursor or data write.
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 5.0f);
}

TEST_F(AnimatorTest, ValueFlowsToChildCursorsAndSameCursorReannounces)
{
    CF32Animator* a = F32({0.0f, 10.0f});
    // The child is made after the keys were written, so the evaluation caused by the data is not
    // in its record.
    CF32Probe* child = Make<CF32Probe>(u"F32Probe", u"Child", a);
    a->CursorProperty().Set(0.5f);
    ASSERT_FALSE(child->cursors.empty());
    EXPECT_FLOAT_EQ(child->cursors.back(), 5.0f);
    const size_t before = child->cursors.size();
    a->CursorProperty().Set(0.5f);
    // Exactly one more entry: writing an equal cursor counts as a trigger, so `Value` is pushed
    // again although it did not change.
    EXPECT_EQ(child->cursors.size(), before + 1);
    EXPECT_FLOAT_EQ(child->cursors.back(), 5.0f);
}

TEST_F(AnimatorTest, ChildThatDestroysTheAnimatorEndsThePushToChildren)
{
    RegisterNodeType(u"CuttingProbe", u"", &MakeAnimatorNode<CCuttingProbe>, false);
    CF32Animator* a = F32({0.0f, 10.0f});
    // The handle is taken while the animator lives, because after the cursor write `a` no longer
    // points to a node and only the handle can still be asked.
    const CHandle animator = a->GetHandle();
    CCuttingProbe* first = Make<CCuttingProbe>(u"CuttingProbe", u"First", a);
    // A second child is needed to give the push something left to do after the first one has
    // destroyed the animator.
    CF32Probe* second = Make<CF32Probe>(u"F32Probe", u"Second", a);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->victim = animator;
    // The first child's reaction destroys the animator and its child list with it: the push stops
    // there, before the list is read again.
    a->CursorProperty().Set(0.5f);
    // None of the raw pointers may be used from here on.
    EXPECT_FALSE(animator.IsAlive());
}

TEST_F(AnimatorTest, DisabledIgnoresCursorAndEvaluatesWhenEnabled)
{
    CF32Animator* a = F32({0.0f, 10.0f});
    a->CursorProperty().Set(0.0f);
    a->SetState(kStateDisabled);
    // The cursor is stored but not evaluated, so `Value` keeps the result for 0. Enabling the node
    // is itself a trigger and catches up with the stored 0.5.
    a->CursorProperty().Set(0.5f);
    EXPECT_EQ(a->ValueProperty().Get(), 0.0f);
    a->SetState(kStateEnabled);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 5.0f);
    EXPECT_EQ(a->GetLastCursor(), 0.5f);
}

TEST_F(AnimatorTest, StepWithContinuityAppliesEveryKeyPassed)
{
    CStringAnimator* a = Make<CStringAnimator>(u"String:Animator", u"A");
    CTextProbe* child = Make<CTextProbe>(u"TextProbe", u"Child", a);
    a->DataProperty().Set(StringVector{u"A", u"B", u"C"});
    // Writing the keys has already evaluated at cursor 0 and pushed "A" to the child; the record
    // is emptied to start the count at the first cursor write.
    child->seen.clear();
    a->CursorProperty().Set(0.0f);
    EXPECT_EQ(child->seen, (std::vector<std::u16string>{u"A"}));
    a->CursorProperty().Set(0.7f);
    EXPECT_EQ(child->seen, (std::vector<std::u16string>{u"A", u"B"}));
    // A cursor smaller than the last one is read as a new round. From 0.7 it passes "C" at time
    // 1.0, starts over and reaches "A" at 0.0, so two texts are pushed by this one write.
    a->CursorProperty().Set(0.2f);
    EXPECT_EQ(child->seen, (std::vector<std::u16string>{u"A", u"B", u"C", u"A"}));
    EXPECT_EQ(a->ValueProperty().Get(), u"A");
}

TEST_F(AnimatorTest, StepWithoutContinuityChangesOnlyOnKeyTimes)
{
    CF32Animator* a = F32({1.0f, 2.0f, 3.0f}, kInterpolationNone);
    a->ContinuityProperty().SetBool(false);
    EXPECT_EQ(a->ValueProperty().Get(), 1.0f); // the data change evaluated at cursor 0
    // 0.7 is no key time, so nothing changes, though a plain step lookup would already name the
    // key at 0.5. The later write of exactly 0.5 is what brings in 2.
    a->CursorProperty().Set(0.7f);
    EXPECT_EQ(a->ValueProperty().Get(), 1.0f);
    a->CursorProperty().Set(0.5f);
    EXPECT_EQ(a->ValueProperty().Get(), 2.0f);
    a->CursorProperty().Set(0.9f);
    EXPECT_EQ(a->ValueProperty().Get(), 2.0f);
    a->CursorProperty().Set(1.0f);
    EXPECT_EQ(a->ValueProperty().Get(), 3.0f);
}

TEST_F(AnimatorTest, TableKeysAndTimesWhenOwnDataIsEmpty)
{
    CAnimationF32* table = Make<CAnimationF32>(u"Animation:F32", u"Table");
    table->DataProperty().Set(std::vector<float>{1.0f, 3.0f});
    // The cursor used below, 0.5, lies beyond the last time 0.2. The last key holds there rather
    // than blending back towards the first.
    table->TimingProperty().Set(std::vector<float>{0.0f, 0.2f});
    CF32Animator* a = Make<CF32Animator>(u"F32:Animator", u"A");
    a->AnimationProperty().SetLinkText(u"/Table");
    EXPECT_EQ(a->GetKeyValueSource(), &table->DataProperty());
    EXPECT_EQ(a->GetKeyTimeSource(), &table->TimingProperty());
    a->CursorProperty().Set(0.5f);
    EXPECT_EQ(a->ValueProperty().Get(), 3.0f);
    // Writing the table re-evaluates its animators.
    table->DataProperty().Set(std::vector<float>{1.0f, 5.0f});
    // No cursor was written in between; the change of the table alone led to this value at the
    // cursor 0.5.
    EXPECT_EQ(a->ValueProperty().Get(), 5.0f);
    // A time list of another length is replaced by uniform times.
    table->DataProperty().Set(std::vector<float>{0.0f, 10.0f, 20.0f});
    // Two times for three keys. The animator falls back to its own `Timing0` with 0, 0.5 and 1, so
    // 0.75 is halfway between 10 and 20.
    table->TimingProperty().Set(std::vector<float>{0.0f, 1.0f});
    EXPECT_EQ(a->GetKeyTimeSource(), &a->Timing0Property());
    a->CursorProperty().Set(0.75f);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 15.0f);
    // Own keys win over the table's.
    a->DataProperty().Set(std::vector<float>{100.0f, 200.0f});
    EXPECT_EQ(a->GetKeyValueSource(), &a->DataProperty());
    // The two own keys get uniform times of their own count, not the table's: 100 plus 0.75 of 100
    // is 175.
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 175.0f);
    // Emptied, they give way to the table's keys and times again.
    table->TimingProperty().Set(std::vector<float>{0.0f, 0.8f, 1.0f});
    a->DataProperty().Set(std::vector<float>{});
    EXPECT_EQ(a->GetKeyValueSource(), &table->DataProperty());
    EXPECT_EQ(a->GetKeyTimeSource(), &table->TimingProperty());
    // With the table's times the cursor 0.75 is 0.75 / 0.8 = 0.9375 of the way from key 0 to key
    // 10, hence 9.375. Uniform times would give 15 again.
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 9.375f);
}

TEST_F(AnimatorTest, TableOfAnotherValueTypeIsNotRead)
{
    // "Animation:F32x2" passes the type-name test of an F32 animator's reference.
    CAnimationF32x2* table = Make<CAnimationF32x2>(u"Animation:F32x2", u"Table");
    table->DataProperty().Set(std::vector<F32X2>{{1, 2}, {3, 4}});
    CF32Animator* a = Make<CF32Animator>(u"F32:Animator", u"A");
    a->AnimationProperty().SetLinkText(u"/Table");
    a->CursorProperty().Set(0.5f);
    // The list type has to be checked as well as the name, because pairs of floats cannot be read
    // as single keys. A mismatch counts as having no keys, and `Value` stays at its default.
    EXPECT_EQ(a->GetKeyValueSource(), nullptr);
    EXPECT_EQ(a->ValueProperty().Get(), 0.0f);
}

TEST_F(AnimatorTest, NoKeysLeavesValueUnchanged)
{
    CF32Animator* a = Make<CF32Animator>(u"F32:Animator", u"A");
    // Written straight into the storage, which puts a recognisable value in place without an
    // announcement.
    a->ValueProperty().GetStored() = 3.0f;
    a->CursorProperty().Set(0.5f);
    EXPECT_FALSE(a->Evaluate());
    EXPECT_EQ(a->ValueProperty().Get(), 3.0f);
    // An evaluation that finds no keys returns false and is not remembered as the last cursor.
    EXPECT_EQ(a->GetLastCursor(), -1.0f);
}

TEST_F(AnimatorTest, LinkDrivesOneComponent)
{
    CF32Probe* target = Make<CF32Probe>(u"F32Probe", u"Target");
    CF32Animator* a = F32({0.0f, 10.0f});
    // The first text addresses a single component of a vector property. The second leads to no
    // node and must not keep the first from being driven.
    const char16_t* links[] = {u"/Target.Position.x", u"/Nowhere.Value"};
    a->LinkProperty().SetLinkTexts(links, 2);
    a->CursorProperty().Set(0.5f);
    EXPECT_FLOAT_EQ(target->position.Get().x, 5.0f);
    EXPECT_EQ(target->position.Get().y, 8.0f);
    EXPECT_EQ(target->position.Get().z, 9.0f);
    EXPECT_GT(target->positionChanges, 0);
}

// ---- Typed blends -------------------------------------------------------------------------------

TEST_F(AnimatorTest, IntegerBlendsRoundHalfAwayFromZero)
{
    CU32Animator* u = Make<CU32Animator>(u"U32:Animator", u"U");
    u->DataProperty().Set(std::vector<uint32_t>{10, 20});
    u->CursorProperty().Set(0.25f);
    // The offset is rounded, not the sum: 0.25 of 10 is 2.5, which becomes 3 and gives 13. With
    // the keys swapped the offset is -2.5, which becomes -3 and gives 17, whereas rounding 17.5
    // itself would give 18.
    EXPECT_EQ(u->ValueProperty().Get(), 13u);
    u->CursorProperty().Set(0.75f);
    EXPECT_EQ(u->ValueProperty().Get(), 18u);
    u->DataProperty().Set(std::vector<uint32_t>{20, 10});
    u->CursorProperty().Set(0.25f);
    EXPECT_EQ(u->ValueProperty().Get(), 17u);
    // The difference of two unsigned keys is taken as a signed number.
    u->DataProperty().Set(std::vector<uint32_t>{4000000000u, 0u});
    // A difference kept in 32 bits would wrap to 294967296 and move the value upwards. The true
    // difference of -4000000000 halves to -2000000000.
    u->CursorProperty().Set(0.5f);
    EXPECT_EQ(u->ValueProperty().Get(), 2000000000u);

    CS32Animator* s = Make<CS32Animator>(u"S32:Animator", u"S");
    s->DataProperty().Set(std::vector<int32_t>{-10, 10});
    s->CursorProperty().Set(0.5f);
    EXPECT_EQ(s->ValueProperty().Get(), 0);
    s->CursorProperty().Set(0.25f);
    EXPECT_EQ(s->ValueProperty().Get(), -5);
    // The lower limit is one above the smallest 32-bit integer.
    EXPECT_EQ(s->ValueProperty().GetMinimum(), -2147483647);
}

TEST_F(AnimatorTest, SplineBlendsUseTheNeighbouringKeys)
{
    CF32Animator* a = F32({0.0f, 1.0f, 2.0f, 3.0f}, kInterpolationSpline);
    // 0.5 of three spans is 1.5, so the pair is keys 1 and 2 at half, with keys 0 and 3 as outer
    // points. Evenly rising keys make the curve a straight line, which gives an expected value
    // without knowing its formula.
    a->CursorProperty().Set(0.5f);
    EXPECT_NEAR(a->ValueProperty().Get(), 1.5f, 1e-5f);
    // At the ends the outer control points repeat the end keys.
    a->DataProperty().Set(std::vector<float>{0.0f, 10.0f});
    a->CursorProperty().Set(0.5f);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get(), 5.0f);

    CS32Animator* s = Make<CS32Animator>(u"S32:Animator", u"S");
    // Set before the data, so the first evaluation already uses the spline.
    s->InterpolationProperty().SetIndex(kInterpolationSpline);
    s->DataProperty().Set(std::vector<int32_t>{0, 10, 20, 30});
    s->CursorProperty().Set(0.5f);
    EXPECT_EQ(s->ValueProperty().Get(), 15);
    CU32Animator* u = Make<CU32Animator>(u"U32:Animator", u"U");
    u->InterpolationProperty().SetIndex(kInterpolationSpline);
    u->DataProperty().Set(std::vector<uint32_t>{0, 10, 20, 30});
    u->CursorProperty().Set(0.5f);
    EXPECT_EQ(u->ValueProperty().Get(), 15u);
}

TEST_F(AnimatorTest, VectorBlendsWorkPerComponent)
{
    CF32x3Animator* a = Make<CF32x3Animator>(u"F32x3:Animator", u"A");
    // The components end at 1, 2 and 4, so a mixed-up component would show in the result.
    a->DataProperty().Set(std::vector<F32X3>{{0, 0, 0}, {1, 2, 4}});
    a->CursorProperty().Set(0.5f);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get().x, 0.5f);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get().y, 1.0f);
    EXPECT_FLOAT_EQ(a->ValueProperty().Get().z, 2.0f);
    a->InterpolationProperty().SetIndex(kInterpolationSpline);
    a->DataProperty().Set(std::vector<F32X3>{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    a->CursorProperty().Set(0.5f);
    EXPECT_NEAR(a->ValueProperty().Get().z, 1.5f, 1e-5f);

    CF32x2Animator* b = Make<CF32x2Animator>(u"F32x2:Animator", u"B");
    // One component rises while the other falls, which checks both directions with one fraction.
    b->DataProperty().Set(std::vector<F32X2>{{0, 10}, {10, 0}});
    b->CursorProperty().Set(0.25f);
    EXPECT_FLOAT_EQ(b->ValueProperty().Get().x, 2.5f);
    EXPECT_FLOAT_EQ(b->ValueProperty().Get().y, 7.5f);
}

TEST_F(AnimatorTest, StringAnimatorStepsEveryStateIntoALinkedState)
{
    CStateProbe* target = Make<CStateProbe>(u"StateProbe", u"Target");
    CStringAnimator* a = Make<CStringAnimator>(u"String:Animator", u"A");
    // Texts cannot be blended, so this animator starts in step mode, unlike the number animators
    // that start linear.
    EXPECT_EQ(a->InterpolationProperty().GetIndex(), uint32_t{kInterpolationNone});
    EXPECT_EQ(a->InterpolationProperty().GetFlags(), uint32_t{PropertyFlagCopied});
    // As a node file loads it: configured while Disabled, then enabled at its cursor.
    a->SetState(kStateDisabled);
    const char16_t* links[] = {u"/Target.State"};
    a->LinkProperty().SetLinkTexts(links, 1);
    a->DataProperty().Set(StringVector{u"Disabled", u"Enabled"});
    a->CursorProperty().Set(1.0f);
    EXPECT_TRUE(target->states.empty());
    a->SetState(kStateEnabled);
    // Nothing was evaluated while the node was Disabled, so the keys at 0 and at 1 both count as
    // passed when it is enabled. Each is pushed into the linked state in order, not just the final
    // one.
    EXPECT_EQ(target->states, (std::vector<uint32_t>{kStateDisabled, kStateEnabled}));
    EXPECT_EQ(a->ValueProperty().Get(), u"Enabled");
    // Blending modes set at run time leave the text alone.
    a->InterpolationProperty().SetIndex(kInterpolationLinear);
    // At cursor 0 a step would bring back "Disabled"; in a blending mode the evaluation leaves
    // `Value` as it is.
    a->CursorProperty().Set(0.0f);
    EXPECT_EQ(a->ValueProperty().Get(), u"Enabled");
}
