// Wind snapshots and Tx:Blend mixing: collection order, ends of collection, the Parent chain of
// blends, skipped entries and held (paused) blends.
#include "engine/nodes/spatial/Wind.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/time/Time.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Exercises wind snapshots and transform blending on small node trees built afresh for each test.
// Nothing runs on its own: a test sets properties, calls Update by hand and reads back what that
// one call produced. The wind tests step a time node and turn the parent transform before each
// Update. The blend tests pose rigs whose bones differ mainly in x, so the resulting x tells which
// sources counted, which one was the base and what weight was mixed over it.
void ExpectWindVec3(const F32X3& v, float x, float y, float z, float eps = 1e-5f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

/// A rotation of the angle (radians) about Z.
F32X4 AboutZ(float angle)
{
    return {0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f)};
}

class SpatialNodeTest : public CNodeTest
{
protected:
    // Runs before a derived fixture makes any node, so an override has to call it first, as
    // WindTest does.
    void SetUp() override
    {
        StartNodeTest({u"Tx", u"Tx:Blend", u"Wind", u"Time"}, u"For tests");
    }
};

// ---- Wind -------------------------------------------------------------------------------------

class WindTest : public SpatialNodeTest
{
protected:
    void SetUp() override
    {
        SpatialNodeTest::SetUp();
        // The time node ends up as "Time" under "System" at the root. No test links the wind to
        // it, yet the snapshots follow it, so both names and the nesting matter.
        CNode* system = Make<CNode>(u"Group", u"System");
        m_Time = Make<CTime>(u"Time", u"Time", system);
        ASSERT_NE(m_Time, nullptr);
        // The total advances only while the time node is Enabled; otherwise the steps below would
        // leave it at zero.
        m_Time->SetState(kStateEnabled);
        m_Tx = Make<CTx>(u"Tx", u"Tree");
        // Made as a child of the tree transform, whose global matrix supplies the direction.
        m_Wind = Make<CWind>(u"Wind", u"Wind", m_Tx);
        ASSERT_NE(m_Wind, nullptr);
    }
    void PointTreeAlong(float x, float y, float z)
    {
        // Elements 8 to 10 hold the Z axis and 12 onward the translation. The global matrix is
        // written directly, and the axis is left at whatever length the caller gives.
        F32X4X4 global = IdentityMatrix4x4();
        global.m[8] = x;
        global.m[9] = y;
        global.m[10] = z;
        m_Tx->TxGlobalProperty().Set(global);
    }
    CTime* m_Time = nullptr;
    CTx* m_Tx = nullptr;
    CWind* m_Wind = nullptr;
};
} // namespace

TEST_F(WindTest, SnapshotTakesValuesTimeAndParentZAxis)
{
    m_Time->Step(0.25);
    PointTreeAlong(0.5f, -1.0f, 2.0f);
    m_Wind->AmplitudeProperty().Set(3.0f);
    // A negative frequency has to come through unclamped.
    m_Wind->FrequencyProperty().Set(-4.0f);
    m_Wind->Update();
    EXPECT_EQ(m_Wind->m_Amplitude, 3.0f);
    EXPECT_EQ(m_Wind->m_Frequency, -4.0f);
    EXPECT_EQ(m_Wind->m_Time, m_Time->GetTotalF32());
    // The axis has a length of about 2.29 and comes back unchanged, so the snapshot does not
    // normalise it.
    ExpectWindVec3(m_Wind->m_Direction, 0.5f, -1.0f, 2.0f);

    // Follows the transform's later turns and the time base's progress.
    m_Time->Step(0.5);
    PointTreeAlong(0.0f, 0.0f, 1.0f);
    m_Wind->Update();
    EXPECT_EQ(m_Wind->m_Time, m_Time->GetTotalF32());
    ExpectWindVec3(m_Wind->m_Direction, 0.0f, 0.0f, 1.0f);
}

TEST_F(WindTest, KeepsLastDirectionAndTimeWhenTheirSourcesAreGone)
{
    m_Time->Step(0.25);
    PointTreeAlong(1.0f, 0.0f, 0.0f);
    m_Wind->Update();
    const float time = m_Wind->m_Time;
    // A time above zero is needed here: otherwise a reset to zero could not be told from a kept
    // value.
    ASSERT_GT(time, 0.0f);

    // The link is cleared instead of deleting the tree, because the wind node is the tree's child
    // and would go with it.
    m_Wind->ParentProperty().Clear();
    CHandle timeNode = m_Time->GetHandle();
    // m_Time points to a destroyed node from here on, so the checks below use the saved time.
    DeleteNode(timeNode);
    // The new amplitude proves that Update still takes a snapshot, so the old time and direction
    // were kept and not merely left by a skipped update.
    m_Wind->AmplitudeProperty().Set(7.0f);
    m_Wind->Update();
    EXPECT_EQ(m_Wind->m_Amplitude, 7.0f);
    EXPECT_EQ(m_Wind->m_Time, time);
    ExpectWindVec3(m_Wind->m_Direction, 1.0f, 0.0f, 0.0f);
}

TEST_F(WindTest, PropertiesComeInFileOrder)
{
    std::vector<std::u16string> names;
    // Only the last four names are compared, which leaves room for inherited properties before
    // them. The size check must stop the test first, or end() - 4 would be out of range.
    for (const CHandle& handle : m_Wind->GetProperties())
        if (const CProperty* property = handle.As<CProperty>())
            names.push_back(property->GetName());
    const std::vector<std::u16string> tail = {u"Parent", u"Time", u"Amplitude", u"Frequency"};
    ASSERT_GE(names.size(), tail.size());
    EXPECT_EQ(std::vector<std::u16string>(names.end() - 4, names.end()), tail);
}

// ---- Tx:Blend ---------------------------------------------------------------------------------

namespace
{
// The rigs share the bone name "Bone", because a blend looks in each source for a node with its
// own name.
class TxBlendTest : public SpatialNodeTest
{
protected:
    /// A rig transform at the root with a child named "Bone" posed as given.
    CTx* MakeRig(const char16_t* rigName, const F32X3& position, const F32X4& quaternion, const F32X3& scale)
    {
        CTx* rig = Make<CTx>(u"Tx", rigName);
        CTx* bone = Make<CTx>(u"Tx", u"Bone", rig);
        bone->PositionProperty().Set(position);
        bone->QuaternionProperty().Set(quaternion);
        bone->ScaleProperty().Set(scale);
        return rig;
    }
    // Weight i belongs to path i. The lengths are not checked here, since one test passes unequal
    // lists on purpose.
    static void SetSources(CTxBlend* blend, const std::vector<const char16_t*>& paths, const std::vector<float>& weights)
    {
        blend->SourceProperty().SetLinkTexts(paths.data(), paths.size());
        blend->WeightProperty().Set(weights);
    }
};
} // namespace

TEST_F(TxBlendTest, SingleFullSourceIsCopiedEveryFrame)
{
    CTx* rig = MakeRig(u"Rig", {1.0f, 2.0f, 3.0f}, AboutZ(0.5f), {2.0f, 2.0f, 2.0f});
    CTxBlend* blend = Make<CTxBlend>(u"Tx:Blend", u"Bone");
    SetSources(blend, {u"/Rig/Bone"}, {1.0f});
    blend->Update();
    ExpectWindVec3(blend->PositionProperty().Get(), 1.0f, 2.0f, 3.0f);
    ExpectWindVec3(blend->ScaleProperty().Get(), 2.0f, 2.0f, 2.0f);
    EXPECT_NEAR(blend->QuaternionProperty().Get().z, AboutZ(0.5f).z, 1e-6f);
    // Element 12 is the x translation: Update must refresh the global matrix along with the local
    // properties.
    EXPECT_NEAR(blend->TxGlobalProperty().Get().m[12], 1.0f, 1e-5f);

    CTx* bone = dynamic_cast<CTx*>(FindDescendant(rig, CName(u"Bone"), false).Get());
    ASSERT_NE(bone, nullptr);
    // Moving the source after the first Update shows that its pose is read again each time and not
    // remembered.
    bone->PositionProperty().Set({-5.0f, 0.0f, 0.0f});
    blend->Update();
    ExpectWindVec3(blend->PositionProperty().Get(), -5.0f, 0.0f, 0.0f);
    EXPECT_NEAR(blend->TxGlobalProperty().Get().m[12], -5.0f, 1e-5f);
}

TEST_F(TxBlendTest, SourceNamedLikeTheBlendIsTakenItself)
{
    CTx* rig = Make<CTx>(u"Tx", u"Rig");
    CTx* source = Make<CTx>(u"Tx", u"Arm", rig);
    source->PositionProperty().Set({4.0f, 0.0f, 0.0f});
    CTxBlend* blend = Make<CTxBlend>(u"Tx:Blend", u"Arm");
    // The source has no child called "Arm", so x = 4 can only come from a match with the linked
    // node itself.
    SetSources(blend, {u"/Rig/Arm"}, {1.0f});
    blend->Update();
    ExpectWindVec3(blend->PositionProperty().Get(), 4.0f, 0.0f, 0.0f);
}

TEST_F(TxBlendTest, FullWeightEntryEndsCollection)
{
    MakeRig(u"A", {2.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    MakeRig(u"B", {4.0f, 0.0f, 0.0f}, AboutZ(1.0f), {3.0f, 3.0f, 3.0f});
    CTxBlend* blend = Make<CTxBlend>(u"Tx:Blend", u"Bone");
    // Entry 1 (B) is looked at first and ends the collection: A never counts.
    SetSources(blend, {u"/A", u"/B"}, {0.25f, 1.0f});
    blend->Update();
    ExpectWindVec3(blend->PositionProperty().Get(), 4.0f, 0.0f, 0.0f);
    ExpectWindVec3(blend->ScaleProperty().Get(), 3.0f, 3.0f, 3.0f);
}

TEST_F(TxBlendTest, EarlierEntriesAreTheBaseLaterOnesMixOver)
{
    MakeRig(u"A", {2.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    MakeRig(u"B", {4.0f, 0.0f, 0.0f}, AboutZ(1.0f), {3.0f, 3.0f, 3.0f});
    CTxBlend* blend = Make<CTxBlend>(u"Tx:Blend", u"Bone");
    // B then A are collected; A is the base and B is mixed over it by B's weight.
    SetSources(blend, {u"/A", u"/B"}, {0.25f, 0.5f});
    blend->Update();
    // The base counts whole, so A's 0.25 has no effect: 2 + (4 - 2) * 0.5 = 3. A weighted average
    // would give about 3.33. Scale goes the same way, 1 + (3 - 1) * 0.5 = 2.
    ExpectWindVec3(blend->PositionProperty().Get(), 3.0f, 0.0f, 0.0f);
    ExpectWindVec3(blend->ScaleProperty().Get(), 2.0f, 2.0f, 2.0f);
    const F32X4 q = blend->QuaternionProperty().Get();
    // Halfway from angle 0 to angle 1 is 0.5 about Z.
    EXPECT_NEAR(q.z, AboutZ(0.5f).z, 1e-4f);
    EXPECT_NEAR(q.w, AboutZ(0.5f).w, 1e-4f);
}

TEST_F(TxBlendTest, ChildBlendTakesItsBoneFromEachRigWithTheRootsWeights)
{
    MakeRig(u"RigA", {2.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    MakeRig(u"RigB", {4.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    CTxBlend* root = Make<CTxBlend>(u"Tx:Blend", u"Root");
    SetSources(root, {u"/RigA", u"/RigB"}, {0.5f, 0.5f});
    CTxBlend* bone = Make<CTxBlend>(u"Tx:Blend", u"Bone", root);
    // Collection climbs the Parent property; the bone has no sources of its own and borrows the
    // root's. RigA is the base and RigB goes over it by 0.5, which gives 3.
    bone->ParentProperty().SetNode(root->GetHandle());
    bone->Update();
    ExpectWindVec3(bone->PositionProperty().Get(), 3.0f, 0.0f, 0.0f);
    // The root itself finds no "Root" in the rigs and keeps its place.
    root->Update();
    // With nothing collected, the transform is left as it was.
    ExpectWindVec3(root->PositionProperty().Get(), 0.0f, 0.0f, 0.0f);
}

TEST_F(TxBlendTest, MismatchedWeightListSkipsOnlyItsOwnLevel)
{
    MakeRig(u"RigA", {2.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    MakeRig(u"RigB", {4.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    CTxBlend* root = Make<CTxBlend>(u"Tx:Blend", u"Root");
    SetSources(root, {u"/RigA"}, {1.0f});
    CTxBlend* bone = Make<CTxBlend>(u"Tx:Blend", u"Bone", root);
    bone->ParentProperty().SetNode(root->GetHandle());
    // Two links against one weight: this level adds nothing, and the climb goes on to the root,
    // whose single full entry gives RigA's 2.
    SetSources(bone, {u"/RigA", u"/RigB"}, {1.0f});
    bone->Update();
    ExpectWindVec3(bone->PositionProperty().Get(), 2.0f, 0.0f, 0.0f);
}

TEST_F(TxBlendTest, SkipsNonPositiveWeightsAndUnmatchedSources)
{
    MakeRig(u"A", {2.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    MakeRig(u"B", {4.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    Make<CTx>(u"Tx", u"Empty");
    CTxBlend* blend = Make<CTxBlend>(u"Tx:Blend", u"Bone");
    struct SCase
    {
        const char* what;
        std::vector<const char16_t*> sources;
        std::vector<float> weights;
        float expectedX;
    };
    // Entries are looked at from last to first. In the second case "/Empty" comes first with full
    // weight but holds no "Bone", so the walk goes on to A.
    const std::vector<SCase> cases = {
        {"negative and zero weights count for nothing", {u"/A", u"/B", u"/B"}, {0.5f, -1.0f, 0.0f}, 2.0f},
        {"an unmatched full weight does not end the collection", {u"/A", u"/Empty"}, {1.0f, 1.0f}, 2.0f},
        {"an unresolved link is passed over", {u"/A", u"/Nowhere"}, {0.5f, 1.0f}, 2.0f},
        {"a weight above one ends it and is the base", {u"/A", u"/B"}, {0.5f, 2.0f}, 4.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The blend is shared by the cases, so it starts from a value that none of them expects; a
        // case that collects nothing would show -1.
        blend->PositionProperty().Set({-1.0f, 0.0f, 0.0f});
        SetSources(blend, c.sources, c.weights);
        blend->Update();
        EXPECT_NEAR(blend->PositionProperty().Get().x, c.expectedX, 1e-5f);
    }
}

TEST_F(TxBlendTest, DisabledBaseLeavesMixingToStartFromOwnValues)
{
    CTx* rigA = MakeRig(u"A", {2.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    MakeRig(u"B", {4.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    CTxBlend* blend = Make<CTxBlend>(u"Tx:Blend", u"Bone");
    blend->PositionProperty().Set({0.0f, 0.0f, 0.0f});
    SetSources(blend, {u"/A", u"/B"}, {0.5f, 0.5f});
    // Disabling the rig also reaches the bone below it, which is the node the blend reads.
    rigA->SetState(kStateDisabled);
    blend->Update();
    // A keeps its place as the base but is not copied, so B mixes over the blend's own 0: 0 + (4 -
    // 0) * 0.5 = 2. Had A been dropped from the collection, B would be the base and give 4.
    ExpectWindVec3(blend->PositionProperty().Get(), 2.0f, 0.0f, 0.0f);

    // A paused input still counts.
    rigA->SetState(kStatePaused);
    blend->PositionProperty().Set({0.0f, 0.0f, 0.0f});
    blend->Update();
    // With A copied again as the base, 2 + (4 - 2) * 0.5 = 3.
    ExpectWindVec3(blend->PositionProperty().Get(), 3.0f, 0.0f, 0.0f);
}

TEST_F(TxBlendTest, PausedBlendHoldsItsTransform)
{
    MakeRig(u"A", {2.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    CTxBlend* blend = Make<CTxBlend>(u"Tx:Blend", u"Bone");
    SetSources(blend, {u"/A"}, {1.0f});
    // Paused before its first Update, so the full-weight source at x = 2 is never copied.
    blend->SetState(kStatePaused);
    blend->Update();
    ExpectWindVec3(blend->PositionProperty().Get(), 0.0f, 0.0f, 0.0f);
}

TEST_F(TxBlendTest, ParentCycleOfBlendsEnds)
{
    MakeRig(u"A", {2.0f, 0.0f, 0.0f}, AboutZ(0.0f), {1.0f, 1.0f, 1.0f});
    CTxBlend* first = Make<CTxBlend>(u"Tx:Blend", u"Bone");
    CTxBlend* second = Make<CTxBlend>(u"Tx:Blend", u"Other");
    // The weight is below one on purpose: a full entry would end the collection before the climb
    // came back round to the first blend.
    SetSources(second, {u"/A"}, {0.5f});
    first->ParentProperty().SetNode(second->GetHandle());
    second->ParentProperty().SetNode(first->GetHandle());
    first->Update();
    // The only source is the base, so it is taken whole despite its weight of 0.5.
    ExpectWindVec3(first->PositionProperty().GetStored(), 2.0f, 0.0f, 0.0f);
}
