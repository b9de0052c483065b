// The vector animator: many keyframe tables applied, pair by pair, at one cursor.
#include "engine/nodes/animation/Animator.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/Tx.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/// A keyframe node that records the cursors it is applied at and the node it poses.
class CRecordingAnimation : public CAnimation
{
public:
    explicit CRecordingAnimation(const char16_t* name) : CAnimation(name) {}
    void Apply(float cursor, uint32_t interpolation, const CPropertyLink& link) override
    {
        // Each application adds one entry to all three lists, so equal indexes in them describe
        // the same call.
        cursors.push_back(cursor);
        interpolations.push_back(interpolation);
        targets.push_back(link.GetTargetNode());
    }
    std::vector<float> cursors;
    std::vector<uint32_t> interpolations;
    std::vector<CHandle> targets;
};

// Turns a constructor into the plain function pointer that node registration takes; each T gives
// its own function.
template <class T>
CNode* MakeAnimatorVectorNode(const char16_t* name)
{
    return new T(name);
}

// Registers the real animator and transform types next to the recording table, so a test can see
// which calls the animator makes without depending on keyframe maths.
class AnimatorVectorTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"Tx", u"Animator:Vector", u"Animation:Tx"});
        RegisterNodeType(u"Animation:Recording", u"", &MakeAnimatorVectorNode<CRecordingAnimation>, false);
    }
    /// Tables A0, A1, A2 and transforms T0, T1, T2; the animator lists the given paths.
    CAnimatorVector* Build(std::vector<const char16_t*> animations, std::vector<const char16_t*> links)
    {
        // Tables and targets are made before the animator gets its lists, so the paths already
        // have nodes to name. All three of each exist even when a test lists fewer.
        for (const char16_t* name : {u"A0", u"A1", u"A2"})
            m_Tables.push_back(Make<CRecordingAnimation>(u"Animation:Recording", name));
        for (const char16_t* name : {u"T0", u"T1", u"T2"})
            m_Targets.push_back(Make<CTx>(u"Tx", name));
        CAnimatorVector* animator = Make<CAnimatorVector>(u"Animator:Vector", u"Vector");
        animator->LinkProperty().SetLinkTexts(links.data(), links.size());
        animator->AnimationProperty().SetLinkTexts(animations.data(), animations.size());
        // Setting the lists can itself apply tables, as a list change applies at the current
        // cursor. Clearing afterwards lets tests count only their own cursor changes. The
        // interpolations list is not cleared, so a test should read its last entry, not its size.
        for (CRecordingAnimation* table : m_Tables)
        {
            table->cursors.clear();
            table->targets.clear();
        }
        return animator;
    }
    std::vector<CRecordingAnimation*> m_Tables;
    std::vector<CTx*> m_Targets;
};
} // namespace

TEST_F(AnimatorVectorTest, DeclaresItsProperties)
{
    CAnimatorVector* animator = Make<CAnimatorVector>(u"Animator:Vector", u"Vector");
    EXPECT_EQ(animator->CursorProperty().GetFlags() & 0xF, 3u);
    EXPECT_EQ(animator->CursorProperty().GetMaximum(), 1.0f);
    EXPECT_EQ(animator->AnimationProperty().GetFlags() & 0xF, 7u);
    EXPECT_EQ(animator->LinkProperty().GetFlags() & 0xF, 7u);
    EXPECT_EQ(animator->InterpolationProperty().GetIndex(), kInterpolationLinear);
    // The last cursor starts at -1, a value the cursor property never holds after a negative
    // input, since those become 0. The first real cursor therefore differs from it, even when it
    // is 0.
    EXPECT_EQ(animator->GetLastCursor(), -1.0f);
}

TEST_F(AnimatorVectorTest, AppliesOnlyThePairsPresentInBothLists)
{
    // Pairs are formed by index: A0 with T0 and A1 with T1. A2 has no partner and must stay
    // untouched.
    CAnimatorVector* animator = Build({u"/A0", u"/A1", u"/A2"}, {u"/T0", u"/T1"});
    // The interpolation is set before the cursor so that the one application carries it. The
    // single entry checked below also shows that this change alone applied nothing.
    animator->InterpolationProperty().SetIndex(kInterpolationSpline);
    animator->CursorProperty().Set(0.5f);
    EXPECT_EQ(m_Tables[0]->cursors, std::vector<float>{0.5f});
    EXPECT_EQ(m_Tables[0]->interpolations.back(), kInterpolationSpline);
    EXPECT_EQ(m_Tables[0]->targets.front().Get(), m_Targets[0]);
    EXPECT_EQ(m_Tables[1]->targets.front().Get(), m_Targets[1]);
    EXPECT_TRUE(m_Tables[2]->cursors.empty());
}

TEST_F(AnimatorVectorTest, TinyAndNegativeCursorsBecomeZero)
{
    CAnimatorVector* animator = Build({u"/A0"}, {u"/T0"});
    // One value lies below zero; the other, 5e-7, is above zero but small enough to be stored as
    // exactly 0.
    for (float cursor : {-0.5f, 0.0000005f})
    {
        // Moving to 0.3 first makes the last cursor differ from 0. Without it the second round
        // would find 0 already applied and record nothing.
        animator->CursorProperty().Set(0.3f);
        m_Tables[0]->cursors.clear();
        animator->CursorProperty().Set(cursor);
        EXPECT_EQ(animator->CursorProperty().GetStored(), 0.0f);
        EXPECT_EQ(m_Tables[0]->cursors, std::vector<float>{0.0f});
    }
}

TEST_F(AnimatorVectorTest, SameCursorAppliesOnce)
{
    CAnimatorVector* animator = Build({u"/A0"}, {u"/T0"});
    animator->CursorProperty().Set(0.4f);
    animator->CursorProperty().Set(0.4f);
    // The second 0.4 equals the last cursor, so the tables are not applied again.
    EXPECT_EQ(m_Tables[0]->cursors.size(), 1u);
    EXPECT_EQ(animator->GetLastCursor(), 0.4f);
}

TEST_F(AnimatorVectorTest, DisabledTableIsAppliedAtZeroAndBecomesTheLastCursor)
{
    CAnimatorVector* animator = Build({u"/A0", u"/A1"}, {u"/T0", u"/T1"});
    // A disabled table is not skipped: its target is posed at cursor 0 while the other pair
    // follows the animator's cursor.
    m_Tables[1]->StateProperty().SetIndex(kStateDisabled);
    animator->CursorProperty().Set(0.6f);
    EXPECT_EQ(m_Tables[0]->cursors, std::vector<float>{0.6f});
    EXPECT_EQ(m_Tables[1]->cursors, std::vector<float>{0.0f});
    // The pairs run in list order and the last one leaves its own cursor behind: A0 at 0.6, then
    // A1 at 0, so 0 remains.
    EXPECT_EQ(animator->GetLastCursor(), 0.0f);
    // So a following cursor of 0 counts as already applied.
    animator->CursorProperty().Set(0.0f);
    EXPECT_EQ(m_Tables[0]->cursors.size(), 1u);
}

TEST_F(AnimatorVectorTest, UnresolvedLinksAndMissingTablesSkipOnlyTheirPair)
{
    // Pair 0 is whole, pair 1 has a table but no target, and pair 2 has a target but no table.
    CAnimatorVector* animator = Build({u"/A0", u"/A1", u"/Missing"}, {u"/T0", u"/Nobody", u"/T2"});
    animator->CursorProperty().Set(0.5f);
    EXPECT_EQ(m_Tables[0]->cursors.size(), 1u);
    EXPECT_TRUE(m_Tables[1]->cursors.empty());
    // A2 exists but is in no list, because the missing path takes the third place.
    EXPECT_TRUE(m_Tables[2]->cursors.empty());
}

TEST_F(AnimatorVectorTest, DisabledAnimatorWaitsAndAppliesWhenSwitchedOn)
{
    CAnimatorVector* animator = Build({u"/A0"}, {u"/T0"});
    animator->StateProperty().SetIndex(kStateDisabled);
    // The cursor value is kept while the animator is off, and switching it on applies that value
    // once.
    animator->CursorProperty().Set(0.7f);
    EXPECT_TRUE(m_Tables[0]->cursors.empty());
    animator->StateProperty().SetIndex(kStateEnabled);
    EXPECT_EQ(m_Tables[0]->cursors, std::vector<float>{0.7f});
}

TEST_F(AnimatorVectorTest, ListChangesApplyAtTheCurrentCursor)
{
    CAnimatorVector* animator = Build({u"/A0"}, {u"/T0"});
    animator->CursorProperty().Set(0.2f);
    const char16_t* more[] = {u"/A0", u"/A1"};
    const char16_t* targets[] = {u"/T0", u"/T1"};
    // Links grow first, so A1 already has T1 as its partner when the table list grows.
    animator->LinkProperty().SetLinkTexts(targets, 2);
    animator->AnimationProperty().SetLinkTexts(more, 2);
    // The cursor is still 0.2, yet the new pair is applied: a list change is not held back by the
    // check for an equal cursor.
    EXPECT_EQ(m_Tables[1]->cursors.back(), 0.2f);
}

TEST_F(AnimatorVectorTest, PosesTransformsFromTransformTables)
{
    CAnimationTx* table = Make<CAnimationTx>(u"Animation:Tx", u"Walk");
    // Two frames span one interval, from x = 0 to x = 8. With the default linear interpolation,
    // cursor 0.25 gives 8 * 0.25 = 2.
    table->PositionProperty().Set({{0, 0, 0}, {8, 0, 0}});
    table->FrameCountProperty().Set(2);
    CTx* target = Make<CTx>(u"Tx", u"Walker");
    CAnimatorVector* animator = Make<CAnimatorVector>(u"Animator:Vector", u"Vector");
    const char16_t* animations[] = {u"/Walk"};
    const char16_t* links[] = {u"/Walker"};
    animator->LinkProperty().SetLinkTexts(links, 1);
    animator->AnimationProperty().SetLinkTexts(animations, 1);
    animator->CursorProperty().Set(0.25f);
    EXPECT_NEAR(target->PositionProperty().Get().x, 2.0f, 1e-5f);
}
