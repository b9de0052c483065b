// Transform keyframes and the Tx animator: posing a transform from a table of baked frames, and
// blending pose nodes by the animator's own keys.
#include "engine/nodes/animation/Animator.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/transform/TxMath.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
/// A transform that records which of its pose properties were announced, in order.
class CTxProbe : public CTx
{
public:
    explicit CTxProbe(const char16_t* name) : CTx(name) {}
    // The three pose properties belong to CTx, so the probe only listens. The name is noted before
    // CTx reacts, which keeps the order of announcements as they arrive.
    void OnPropertyChanged(CProperty* property) override
    {
        if (property == &m_PositionProperty)
            changes.push_back(u"Position");
        else if (property == &m_QuaternionProperty)
            changes.push_back(u"Quaternion");
        else if (property == &m_ScaleProperty)
            changes.push_back(u"Scale");
        CTx::OnPropertyChanged(property);
    }
    int Count(const char16_t* name) const
    {
        int n = 0;
        for (const std::u16string& change : changes)
            n += change == name ? 1 : 0;
        return n;
    }
    std::vector<std::u16string> changes;
};

/// An orthographic camera whose view-projection scales by 0.5.
class CHalfCamera : public CTx
{
public:
    explicit CHalfCamera(const char16_t* name) : CTx(name)
    {
        m_Matrices.viewProjection = IdentityMatrix4x4();
        // Only the first three diagonal entries are halved and the last stays 1, so a translation
        // multiplied by this matrix is halved too. The path matrix test relies on that.
        m_Matrices.viewProjection.m[0] = m_Matrices.viewProjection.m[5] = m_Matrices.viewProjection.m[10] = 0.5f;
    }
    // Hands out the fixed matrices regardless of the camera's own pose, which keeps the expected
    // numbers simple.
    const CCameraMatrices* GetCameraMatrices() override { return &m_Matrices; }
    CCameraMatrices m_Matrices{};
};

template <class T>
CNode* MakeAnimatorTxNode(const char16_t* name)
{
    return new T(name);
}

void ExpectAnimatorTxVec3(const F32X3& v, float x, float y, float z, float eps = 1e-5f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// Compares component by component. A quaternion and its negative describe the same rotation but
// would not match here, so the sign of the result is tested as well.
void ExpectQuat(const F32X4& q, const F32X4& e, float eps = 1e-4f)
{
    EXPECT_NEAR(q.x, e.x, eps);
    EXPECT_NEAR(q.y, e.y, eps);
    EXPECT_NEAR(q.z, e.z, eps);
    EXPECT_NEAR(q.w, e.w, eps);
}

/// A rotation about Z by the angle in degrees.
F32X4 AboutZ(float degrees)
{
    // A quaternion holds half the angle, so degrees are multiplied by pi / 360 instead of pi /
    // 180. For 90 degrees h is about 0.785, and both z and w come out near 0.707.
    const float h = degrees * 3.14159265f / 360.0f;
    return F32X4{0.0f, 0.0f, std::sin(h), std::cos(h)};
}

class AnimatorTxTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"Tx", u"Tx:Mesh", u"Animator:Tx", u"Animation:Tx"});
        // The name begins with "Tx", which the table demands of its targets; a probe under another
        // name would not be posed.
        RegisterNodeType(u"Tx:Probe", u"", &MakeAnimatorTxNode<CTxProbe>, false);
        // A transform class under a type name that does not begin with "Tx".
        RegisterNodeType(u"Mesh", u"", &MakeAnimatorTxNode<CTxProbe>, false);
        // Registered like the other transforms, so that a test can pass it to DrawDebugFor by
        // handle.
        RegisterNodeType(u"Tx:HalfCamera", u"", &MakeAnimatorTxNode<CHalfCamera>, false);
    }
    /// A table of three frames: positions (0,0,0), (10,0,0), (20,0,0), unit scales, rotations
    /// about Z by 0, 90 and 180 degrees, the base rotation the identity.
    CAnimationTx* MakeTable(const char16_t* name = u"Table")
    {
        CAnimationTx* table = Make<CAnimationTx>(u"Animation:Tx", name);
        // The three lists have as many entries as FrameCount below. A list that is shorter would
        // be skipped when the table is applied.
        table->PositionProperty().Set({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
        table->ScaleProperty().Set({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
        table->QuaternionProperty().Set({AboutZ(0), AboutZ(90), AboutZ(180)});
        table->QuaternionBaseProperty().Set(F32X4{0, 0, 0, 1});
        table->FrameCountProperty().Set(3);
        return table;
    }
    /// Applies the table to the node through a link to it.
    static void Apply(CAnimationTx* table, CNode* target, float cursor)
    {
        // The link is a property on the stack. It is added to the target to have an owning node
        // while it is resolved, and must be removed before this function returns, or the node
        // would keep the address of a dead object.
        CPropertyReference link(u"Target", u"", nullptr, 0, 0);
        target->AddProperty(&link);
        link.SetNode(target->GetHandle());
        // The interpolation passed here stays linear in every test. The table's own PositionInterp
        // and RotationInterp settings decide how the channels are blended.
        table->Apply(cursor, kInterpolationLinear, link.GetLink());
        target->RemoveProperty(&link);
    }
    /// Four pose nodes P0..P3 at x = 0, 10, 20, 30 turned about Z by 0, 30, 60 and 90 degrees.
    void MakePoses(CAnimatorTx* animator)
    {
        const char16_t* names[] = {u"P0", u"P1", u"P2", u"P3"};
        const char16_t* paths[] = {u"/P0", u"/P1", u"/P2", u"/P3"};
        // All channels grow evenly with k, so a blend at any fraction has an obvious expected
        // result: halfway between P1 and P2 lie x = 15, 45 degrees and a scale of 2.5 in x.
        for (int k = 0; k < 4; ++k)
        {
            CTx* pose = Make<CTx>(u"Tx", names[k]);
            pose->PositionProperty().Set(F32X3{10.0f * static_cast<float>(k), 0, 0});
            pose->QuaternionProperty().Set(AboutZ(30.0f * static_cast<float>(k)));
            pose->ScaleProperty().Set(F32X3{1.0f + static_cast<float>(k), 1, 1});
        }
        // The links come last, when all four nodes exist under the root and the paths can be
        // resolved.
        animator->DataProperty().SetLinkTexts(paths, 4);
    }
};
} // namespace

// ---- Animation:Tx ------------------------------------------------------------------------------

TEST_F(AnimatorTxTest, TableDeclaresItsProperties)
{
    CAnimationTx* table = Make<CAnimationTx>(u"Animation:Tx", u"Table");
    const char16_t* expected[] = {u"Timing",         u"Position",       u"Quaternion",   u"Scale",
                                  u"FrameCount",     u"PositionBase",   u"QuaternionBase", u"ScaleBase",
                                  u"PositionInterp", u"ScaleInterp",    u"RotationInterp"};
    for (const char16_t* name : expected)
    {
        CProperty* property = table->FindProperty(CName(name)).As<CProperty>();
        // Stops at the first missing property. The name is narrowed to char for the message, which
        // works as all of them are plain ASCII.
        ASSERT_NE(property, nullptr) << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
    // Only the low four flag bits are compared: 15 means that all four are set, 7 that the highest
    // of them is missing.
    EXPECT_EQ(table->TimingProperty().GetFlags() & 0xF, 15u);
    EXPECT_EQ(table->PositionProperty().GetFlags() & 0xF, 15u);
    EXPECT_EQ(table->FrameCountProperty().GetFlags() & 0xF, 7u);
    EXPECT_EQ(table->PositionInterpProperty().GetIndex(), kInterpolationLinear);
}

TEST_F(AnimatorTxTest, UniformFramesByCursorAndInterpolation)
{
    CAnimationTx* table = MakeTable();
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    struct Case
    {
        uint32_t interpolation;
        float cursor;
        float x;
    };
    // "None" takes the upper frame of the pair.
    const Case cases[] = {{kInterpolationNone, 0.25f, 10}, {kInterpolationNone, 0.5f, 10}, {kInterpolationNone, 1.0f, 20},
                          {kInterpolationNone, 0.0f, 0},   {kInterpolationLinear, 0.25f, 5}, {kInterpolationLinear, 0.75f, 15},
                          {kInterpolationLinear, 1.0f, 20}};
    // Three frames make two spans, so 0.25 becomes 0.5: halfway between frames 0 and 1. Linear
    // gives 5, and "None" gives 10, the upper frame. At 0.5 the cursor falls exactly on frame 1,
    // so there is no higher frame to jump to.
    for (const Case& c : cases)
    {
        table->PositionInterpProperty().SetIndex(c.interpolation);
        Apply(table, target, c.cursor);
        EXPECT_NEAR(target->PositionProperty().Get().x, c.x, 1e-4f) << c.interpolation << " at " << c.cursor;
    }
}

TEST_F(AnimatorTxTest, KeyTimesChooseTheFramePair)
{
    CAnimationTx* table = MakeTable();
    // Uneven times move the frames: 0.4 is half of the span from 0 to 0.8, and 0.9 is half of the
    // span from 0.8 to 1. Uniform frames would give 8 and 18 instead.
    table->TimingProperty().Set({0.0f, 0.8f, 1.0f});
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    Apply(table, target, 0.4f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 5, 0, 0);
    Apply(table, target, 0.9f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 15, 0, 0);
}

TEST_F(AnimatorTxTest, BasesOffsetEveryFrame)
{
    CAnimationTx* table = MakeTable();
    table->PositionBaseProperty().Set(F32X3{1, 2, 3});
    // The scale base is added like the position base, not multiplied: 1 + 0.5 gives 1.5, and its
    // zero components leave y and z at 1.
    table->ScaleBaseProperty().Set(F32X3{0.5f, 0, 0});
    table->QuaternionBaseProperty().Set(AboutZ(90));
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    Apply(table, target, 0.5f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 11, 2, 3);
    ExpectAnimatorTxVec3(target->ScaleProperty().Get(), 1.5f, 1, 1);
    // The frame's 90 degrees and the base's 90 degrees add up. Both turn about the same axis, so
    // the result does not depend on the order of the product.
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(180));
}

TEST_F(AnimatorTxTest, RotationsSlerpBetweenFrames)
{
    CAnimationTx* table = MakeTable();
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    Apply(table, target, 0.25f);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(45));
    // Rotation has its own setting, separate from that of the position. Without interpolation it
    // takes the upper frame too, here 90 degrees.
    table->RotationInterpProperty().SetIndex(kInterpolationNone);
    Apply(table, target, 0.25f);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(90));
}

TEST_F(AnimatorTxTest, ZeroBaseRotationLeavesTheFrameRotation)
{
    // The default base is the zero quaternion; a product with it would wipe every rotation and
    // collapse the object, so it counts as no base rotation.
    CAnimationTx* table = MakeTable();
    table->QuaternionBaseProperty().Set(F32X4{0, 0, 0, 0});
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    Apply(table, target, 0.5f);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(90));
    // The identity as base gives the plain frame rotation as well, so both ways of saying "no
    // base" agree.
    table->QuaternionBaseProperty().Set(F32X4{0, 0, 0, 1});
    Apply(table, target, 1.0f);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(180));
}

TEST_F(AnimatorTxTest, ScaleIsRoundedAndUnchangedScaleIsNotAnnounced)
{
    // Built by hand instead of with MakeTable, because the position and rotation lists have to
    // stay empty.
    CAnimationTx* table = Make<CAnimationTx>(u"Animation:Tx", u"Table");
    table->ScaleProperty().Set({{1, 1, 1}, {2, 2, 2}});
    table->FrameCountProperty().Set(2);
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    Apply(table, target, 1.0f / 3.0f);
    // A third of the way from 1 to 2 is 1.33333..., kept to five decimals. The expected number is
    // formed in double and then narrowed, so that it can be compared for exact equality.
    const float expected = static_cast<float>(133333.0 * 0.00001);
    EXPECT_EQ(target->ScaleProperty().GetStored().x, expected);
    EXPECT_EQ(target->ScaleProperty().GetStored().z, expected);
    EXPECT_EQ(target->Count(u"Scale"), 1);
    target->changes.clear();
    // The second run yields the same rounded scale, so nothing is written or announced for it.
    // Position and rotation have no such comparison.
    Apply(table, target, 1.0f / 3.0f);
    EXPECT_EQ(target->Count(u"Scale"), 0);
    // Position and rotation are announced in that order even with their lists empty.
    EXPECT_EQ(target->changes, (std::vector<std::u16string>{u"Position", u"Quaternion"}));
}

TEST_F(AnimatorTxTest, EmptyChannelKeepsTheValueButStillAnnounces)
{
    CAnimationTx* table = MakeTable();
    table->PositionProperty().Set({});
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    target->PositionProperty().Set(F32X3{7, 8, 9});
    // Setting the position by hand has announced it already; without this the count below would be
    // 2.
    target->changes.clear();
    Apply(table, target, 0.5f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 7, 8, 9);
    EXPECT_EQ(target->Count(u"Position"), 1);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(90));
}

TEST_F(AnimatorTxTest, TargetTypeNameMustBeginWithTx)
{
    CAnimationTx* table = MakeTable();
    // The same engine class as a plain "Tx", made under a longer name: the prefix is enough to be
    // accepted.
    CTx* mesh = Make<CTx>(u"Tx:Mesh", u"TxMesh");
    Apply(table, mesh, 1.0f);
    ExpectAnimatorTxVec3(mesh->PositionProperty().Get(), 20, 0, 0);

    // The class is a transform here too, so only the registered name can be the reason for the
    // refusal. The target is then left alone entirely, without even an announcement.
    CTxProbe* notTx = Make<CTxProbe>(u"Mesh", u"Mesh");
    Apply(table, notTx, 1.0f);
    ExpectAnimatorTxVec3(notTx->PositionProperty().Get(), 0, 0, 0);
    EXPECT_TRUE(notTx->changes.empty());
}

TEST_F(AnimatorTxTest, BrokenTablesPoseNothingOutOfRange)
{
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    target->PositionProperty().Set(F32X3{7, 8, 9});
    CAnimationTx* table = MakeTable();

    // No frames at all.
    table->FrameCountProperty().Set(0);
    // With a frame count of 0 there is no frame to read, although the lists still have three
    // entries.
    Apply(table, target, 0.5f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 7, 8, 9);

    // A channel shorter than FrameCount is skipped; the others still play.
    table->FrameCountProperty().Set(3);
    // One position for three frames. Reading frame 2 would run past the end of the list, so the
    // whole channel is left out while the rotation reaches its last frame.
    table->PositionProperty().Set({{0, 0, 0}});
    Apply(table, target, 1.0f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 7, 8, 9);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(180));

    // Cursors outside 0 to 1 keep to the end frames.
    table->PositionProperty().Set({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    Apply(table, target, 4.0f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 20, 0, 0);
    Apply(table, target, -2.0f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 0, 0, 0);
    // NaN compares false with every bound, so a plain range check does not catch it. It must end
    // at the first frame and not become a frame index.
    Apply(table, target, std::nanf(""));
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 0, 0, 0);
}

TEST_F(AnimatorTxTest, TableChangesDoNotTouchTheTable)
{
    CAnimationTx* table = MakeTable();
    // Read after the table has been filled, so that the write to the key times is the only change
    // between the two readings.
    const uint64_t before = table->GetTouchStamp();
    table->TimingProperty().Set({0.0f, 0.5f, 1.0f});
    EXPECT_EQ(table->GetTouchStamp(), before);
}

// ---- Animator:Tx with a table ------------------------------------------------------------------

TEST_F(AnimatorTxTest, AnimatorPosesItsTargetThroughTheTable)
{
    // The returned pointer is not needed; the animator finds the table by its path.
    MakeTable();
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    animator->TxProperty().SetLinkText(u"/Target");
    animator->AnimationProperty().SetLinkText(u"/Table");
    // The animator's timing curve does not apply to a table.
    animator->TimingModeProperty().SetIndex(1);
    // The table sees the plain cursor: 0.75 of two spans is 1.5, halfway between x = 10 and x =
    // 20. An easing curve in between would shift the result away from 15.
    animator->CursorProperty().Set(0.75f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 15, 0, 0);
    EXPECT_EQ(animator->GetAnimatedNode().Get(), target);
}

TEST_F(AnimatorTxTest, DisabledTableIsAppliedAtCursorZero)
{
    CAnimationTx* table = MakeTable();
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    animator->TxProperty().SetLinkText(u"/Target");
    animator->AnimationProperty().SetLinkText(u"/Table");
    // Disabling the table does not cut it off from the animator. The cursor 1.0 would give x = 20,
    // but frame 0 is applied instead.
    table->StateProperty().SetIndex(kStateDisabled);
    target->changes.clear();
    animator->CursorProperty().Set(1.0f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 0, 0, 0);
    // The target was at x = 0 from the start, so the position alone proves little. The
    // announcement shows that the table was applied and not skipped.
    EXPECT_EQ(target->Count(u"Position"), 1);
}

TEST_F(AnimatorTxTest, AnimatorFlagsAndProperties)
{
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    EXPECT_EQ(animator->TxProperty().GetFlags() & 0xF, 7u);
    EXPECT_EQ(animator->LinkProperty().GetFlags() & 0xF, 0u);
    EXPECT_EQ(animator->ValueProperty().GetFlags() & 0xF, 0u);
    // Keys here are references to pose nodes, not values, and `Value` is a reference as well. The
    // blended pose is written to the target's own properties.
    EXPECT_EQ(animator->DataProperty().GetType(), ValueTypeReferenceVector);
    EXPECT_EQ(animator->ValueProperty().GetType(), ValueTypeReference);
}

TEST_F(AnimatorTxTest, DebugIsPassedToTheTarget)
{
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    animator->TxProperty().SetLinkText(u"/Target");
    // The storage is written directly and the announcement made by hand, since it is the
    // announcement that passes the setting on to the target.
    animator->DebugProperty().GetStored() = 1;
    animator->DebugProperty().NotifyChanged();
    EXPECT_TRUE(target->DebugProperty().Get());
    animator->DebugProperty().GetStored() = 0;
    animator->DebugProperty().NotifyChanged();
    EXPECT_FALSE(target->DebugProperty().Get());
}

TEST_F(AnimatorTxTest, DebugPathJoinsTheFramesInTheParentSpace)
{
    CAnimationTx* table = MakeTable();
    // The base lifts the whole path by 1 in y and has to appear in the vertices below.
    table->PositionBaseProperty().Set(F32X3{0, 1, 0});
    CTx* parent = Make<CTx>(u"Tx", u"Parent");
    parent->PositionProperty().Set(F32X3{4, 0, 0});
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    target->ParentProperty().SetNode(parent->GetHandle());
    CTx* camera = Make<CTx>(u"Tx:HalfCamera", u"Camera");
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    animator->TxProperty().SetLinkText(u"/Target");
    animator->AnimationProperty().SetLinkText(u"/Table");

    // Not drawn without Debug or for another node.
    CAnimatorTx::PathBuffers().indices = {99};
    animator->DrawDebugFor(target->GetHandle(), camera->GetHandle(), 0.0f);
    EXPECT_EQ(CAnimatorTx::PathBuffers().indices, std::vector<uint32_t>{99});
    // Stored without an announcement: DrawDebugFor reads the flag itself. The next call is still
    // refused, because the parent is not the node this animator poses.
    animator->DebugProperty().GetStored() = 1;
    animator->DrawDebugFor(parent->GetHandle(), camera->GetHandle(), 0.0f);
    EXPECT_EQ(CAnimatorTx::PathBuffers().indices, std::vector<uint32_t>{99});

    animator->DrawDebugFor(target->GetHandle(), camera->GetHandle(), 0.0f);
    const CTxPathBuffers& buffers = CAnimatorTx::PathBuffers();
    // Three floats for each frame, with the base added but not the parent's translation, which is
    // left to the matrix.
    EXPECT_EQ(buffers.positions, (std::vector<float>{0, 1, 0, 10, 1, 0, 20, 1, 0}));
    // Two indices for each line segment, so three frames give two segments that share the middle
    // vertex.
    EXPECT_EQ(buffers.indices, (std::vector<uint32_t>{0, 1, 1, 2}));
    // Three vertices with four components each. The size is asserted before single entries are
    // read.
    ASSERT_EQ(buffers.colours.size(), 12u);
    EXPECT_EQ(buffers.colours[1], 0.5f);
    EXPECT_EQ(buffers.colours[3], 0.5f);
    // Parent translation (4, 0, 0) then the camera's halving.
    EXPECT_FLOAT_EQ(animator->GetPathMatrix().m[0], 0.5f);
    // The translation of 4 is applied first and then halved to 2. In the opposite order it would
    // stay 4.
    EXPECT_FLOAT_EQ(animator->GetPathMatrix().m[12], 2.0f);
}

// ---- Animator:Tx with pose nodes ---------------------------------------------------------------

TEST_F(AnimatorTxTest, LinearBlendsTwoPoses)
{
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    animator->TxProperty().SetLinkText(u"/Target");
    MakePoses(animator);
    // Drops whatever was announced while the poses were set up, so the final count covers one
    // cursor write: position, rotation and scale once each.
    target->changes.clear();
    animator->CursorProperty().Set(0.5f); // between P1 and P2
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 15, 0, 0);
    ExpectAnimatorTxVec3(target->ScaleProperty().Get(), 2.5f, 1, 1);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(45));
    EXPECT_EQ(target->changes.size(), 3u);
}

TEST_F(AnimatorTxTest, StepTakesKeyA)
{
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    animator->TxProperty().SetLinkText(u"/Target");
    animator->InterpolationProperty().SetIndex(kInterpolationNone);
    MakePoses(animator);
    animator->CursorProperty().Set(0.5f);
    // The pair at 0.5 is P1 and P2, and the first of them wins. This differs from a table, where
    // "None" takes the upper frame.
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 10, 0, 0);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(30));
}

TEST_F(AnimatorTxTest, SplinePassesThroughThePairAndTurnsBetweenTheNeighbours)
{
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    animator->TxProperty().SetLinkText(u"/Target");
    MakePoses(animator);
    // The pair and the fraction are passed in directly, which bypasses the key lookup. Position
    // starts at P1, but the rotation runs between the outer keys P0 and P3, so it begins at 0
    // degrees and not at P1's 30.
    animator->EvaluateSpline(1, 2, 0.0f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 10, 0, 0);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(0));
    animator->EvaluateSpline(1, 2, 1.0f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 20, 0, 0);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(90));
    animator->EvaluateSpline(1, 2, 0.5f);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(45));
    ExpectAnimatorTxVec3(target->ScaleProperty().Get(), 2.5f, 1, 1);
}

TEST_F(AnimatorTxTest, EqualKeysCopyThePoseAndSkipTheForm)
{
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    animator->TxProperty().SetLinkText(u"/Target");
    MakePoses(animator);
    target->changes.clear();
    // False tells the caller that there is nothing to blend: the pose has already been copied to
    // the target. The Evaluate methods must stop there.
    EXPECT_FALSE(animator->LoadKeys(2, 2));
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 20, 0, 0);
    ExpectQuat(target->QuaternionProperty().Get(), AboutZ(60));
    EXPECT_EQ(target->changes, (std::vector<std::u16string>{u"Position", u"Quaternion", u"Scale"}));
    target->changes.clear();
    animator->EvaluateLinear(3, 3, 0.5f);
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 30, 0, 0);
    // Three announcements and no more: a blend running after the copy would announce the pose
    // again.
    EXPECT_EQ(target->changes.size(), 3u);
}

TEST_F(AnimatorTxTest, PoseFromTheGlobalMatrix)
{
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    animator->TxProperty().SetLinkText(u"/Target");
    MakePoses(animator);
    CTx* parent = Make<CTx>(u"Tx", u"Holder");
    parent->PositionProperty().Set(F32X3{0, 5, 0});
    // P1 keeps its own x = 10 and gains y = 5 from the parent. Only a pose taken from the global
    // matrix contains both; the local position would give y = 0.
    dynamic_cast<CTx*>(FindNodeFrom(CName(u"/P1"), false, GetRootNode()).Get())->ParentProperty().SetNode(parent->GetHandle());
    EXPECT_FALSE(animator->LoadKeys(1, 1));
    ExpectAnimatorTxVec3(target->PositionProperty().Get(), 10, 5, 0);
}

TEST_F(AnimatorTxTest, MissingPoseNodesLeaveTheTargetUnchanged)
{
    CTxProbe* target = Make<CTxProbe>(u"Tx:Probe", u"Target");
    CAnimatorTx* animator = Make<CAnimatorTx>(u"Animator:Tx", u"Animator");
    animator->TxProperty().SetLinkText(u"/Target");
    const char16_t* paths[] = {u"/P0", u"/Nobody", u"/P2"};
    for (const char16_t* name : {u"P0", u"P2"})
        Make<CTx>(u"Tx", name);
    // The middle path resolves to no node but keeps its place in the list, so index 1 is a valid
    // index without a pose.
    animator->DataProperty().SetLinkTexts(paths, 3);
    target->changes.clear();
    animator->EvaluateLinear(0, 1, 0.5f);
    animator->EvaluateSpline(1, 2, 0.5f);
    // Fraction 0 in step mode would need only P0, which exists. The missing second key still stops
    // it, so a pose is applied only if both keys are found.
    animator->EvaluateStep(0, 1, 0.0f);
    EXPECT_TRUE(target->changes.empty());
    // Out of the list altogether.
    animator->EvaluateLinear(7, 9, 0.5f);
    EXPECT_TRUE(target->changes.empty());
}
