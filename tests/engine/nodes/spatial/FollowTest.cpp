// Tx:Follow: position, rotation and scale chase a target at their own rates, per axis, with
// position limits, seen from the follower's own Parent transform.
#include "engine/nodes/transform/TxFollow.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/TxMath.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// These tests step a follower by hand and compare its position, rotation and scale with those of a
// target transform. Each step closes a share of the remaining gap equal to speed times seconds,
// capped at the whole gap, so the expected numbers can be worked out directly. The fixture links
// one follower to one target, and a test then sets speeds, axis switches, limits or parents before
// stepping. A speed of 1 with a step of one second lands on the goal at once, which several tests
// use to read the goal itself.
void ExpectFollowVec3(const F32X3& v, float x, float y, float z, float eps = 1e-4f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

class FollowTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"Tx", u"Tx:Follow"});
        m_Target = Make<CTx>(u"Tx", u"Target");
        m_Follower = Make<CTxFollow>(u"Tx:Follow", u"Follower");
        ASSERT_NE(m_Target, nullptr);
        ASSERT_NE(m_Follower, nullptr);
        m_Follower->FollowTargetProperty().SetNode(m_Target->GetHandle());
    }
    void SetSpeed(float position, float rotation, float scale)
    {
        // One vector carries the three rates: x for position, y for rotation and z for scale. A
        // rate of 0 switches that part off.
        m_Follower->FollowSpeedProperty().SetXYZ(position, rotation, scale);
    }
    F32X3 Position() { return m_Follower->PositionProperty().Get(); }

    CTx* m_Target = nullptr;
    CTxFollow* m_Follower = nullptr;
};
} // namespace

TEST_F(FollowTest, ZeroSpeedNeverMoves)
{
    // No speed is set in this test, so it also fixes the default: a new follower stays still until
    // it is given one.
    m_Target->PositionProperty().SetXYZ(5, 6, 7);
    m_Target->AngleProperty().SetXYZ(0, 90, 0);
    m_Target->ScaleProperty().SetXYZ(2, 2, 2);
    for (int i = 0; i < 10; ++i)
        m_Follower->Step(0.1f);
    ExpectFollowVec3(Position(), 0, 0, 0);
    const F32X4 q = m_Follower->QuaternionProperty().Get();
    // An exact 1, since the rotation must not have been touched at all.
    EXPECT_EQ(q.w, 1.0f);
    ExpectFollowVec3(m_Follower->ScaleProperty().Get(), 1, 1, 1);
}

TEST_F(FollowTest, PositionClosesFractionPerFrameAndStopsNearGoal)
{
    SetSpeed(2, 0, 0);
    m_Target->PositionProperty().SetXYZ(10, 0, 0);
    // The share is 2 * 0.1 = 0.2. The first step covers 0.2 * 10 = 2, and the second 0.2 * 8 =
    // 1.6, which gives 3.6.
    m_Follower->Step(0.1f);
    ExpectFollowVec3(Position(), 2, 0, 0);
    m_Follower->Step(0.1f);
    ExpectFollowVec3(Position(), 3.6f, 0, 0);
    for (int i = 0; i < 200; ++i)
        m_Follower->Step(0.1f);
    const float settled = Position().x;
    // It stops once the remaining distance times the speed is at most 0.001.
    EXPECT_LE(10.0f - settled, 0.0005f + 1e-6f);
    // It stops short of the goal and does not snap onto it, so a small gap remains.
    EXPECT_GT(10.0f - settled, 0.0f);
    // Once settled, further steps leave the value exactly as it was.
    m_Follower->Step(0.1f);
    EXPECT_EQ(Position().x, settled);
}

TEST_F(FollowTest, PositionNeverOvershootsOnLongFrames)
{
    SetSpeed(2, 0, 0);
    m_Target->PositionProperty().SetXYZ(0, 4, 0);
    // 2 * 3 would be six times the gap and would throw the follower to y = 24. The cap on the
    // share puts it on 4.
    m_Follower->Step(3.0f);
    ExpectFollowVec3(Position(), 0, 4, 0);
}

TEST_F(FollowTest, ClearedPositionAxisIsDrawnToZero)
{
    SetSpeed(1, 0, 0);
    // Clearing an axis does not freeze it. Its goal becomes 0, so y goes from 3 to 0 and the
    // target's 8 is ignored.
    m_Follower->FollowPositionProperty().Set(BoolX3{1, 0, 1});
    m_Follower->PositionProperty().SetXYZ(0, 3, 0);
    m_Target->PositionProperty().SetXYZ(4, 8, -2);
    m_Follower->Step(1.0f);
    ExpectFollowVec3(Position(), 4, 0, -2);
}

TEST_F(FollowTest, PositionLimitsBoundTheGoalUnlessBothZero)
{
    SetSpeed(1, 0, 0);
    // The goal of 10 is cut to 5 before the follower moves toward it.
    m_Follower->FollowPosLimitYProperty().SetF32X2(0, 5);
    m_Target->PositionProperty().SetXYZ(-20, 10, 30);
    m_Follower->Step(1.0f);
    // Y is bounded; X and Z keep their (0, 0) limits, which mean no bound.
    ExpectFollowVec3(Position(), -20, 5, 30);
}

TEST_F(FollowTest, ScaleFollowsSelectedAxesAndOthersGoToOne)
{
    SetSpeed(0, 0, 1);
    m_Follower->FollowScaleProperty().Set(BoolX3{1, 1, 0});
    m_Follower->ScaleProperty().SetXYZ(1, 1, 3);
    m_Target->ScaleProperty().SetXYZ(2, 2, 2);
    m_Follower->Step(0.5f);
    // The share is 0.5. The followed axes go from 1 halfway to 2, and the cleared z goes from 3
    // halfway to 1, which gives 2.
    ExpectFollowVec3(m_Follower->ScaleProperty().Get(), 1.5f, 1.5f, 2);
    for (int i = 0; i < 100; ++i)
        m_Follower->Step(0.5f);
    ExpectFollowVec3(m_Follower->ScaleProperty().Get(), 2, 2, 1, 1e-3f);
}

TEST_F(FollowTest, ScaleDoesNotOvershootOnLongFrames)
{
    SetSpeed(0, 0, 1);
    m_Target->ScaleProperty().SetXYZ(3, 3, 3);
    // Uncapped, five times the gap of 2 would take the scale from 1 to 11.
    m_Follower->Step(5.0f);
    ExpectFollowVec3(m_Follower->ScaleProperty().Get(), 3, 3, 3);
}

TEST_F(FollowTest, RotationTurnsTowardTargetAndSettles)
{
    SetSpeed(0, 2, 0);
    m_Target->AngleProperty().SetXYZ(0, 90, 0);
    const F32X4 goal = m_Target->QuaternionProperty().Get();
    // The absolute value is needed because a quaternion and its negative stand for the same
    // rotation. A result of 1 means that the two rotations agree.
    auto dot = [&] {
        const F32X4 q = m_Follower->QuaternionProperty().Get();
        return std::fabs(q.x * goal.x + q.y * goal.y + q.z * goal.z + q.w * goal.w);
    };
    float before = dot();
    m_Follower->Step(0.1f);
    EXPECT_GT(dot(), before);
    for (int i = 0; i < 300; ++i)
        m_Follower->Step(0.1f);
    EXPECT_NEAR(dot(), 1.0f, 1e-3f);
    // The rotation shows in the matrices through the usual transform chain.
    const F32X4X4& global = m_Follower->TxGlobalProperty().Get();
    const F32X4X4& targetGlobal = m_Target->TxGlobalProperty().Get();
    // Only the three axes are compared, in elements 0 to 11. The bound is loose because the
    // follower settles near the target and not exactly on it.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(global.m[i], targetGlobal.m[i], 0.05f);
}

TEST_F(FollowTest, ClearedRotationAxisIsIgnored)
{
    SetSpeed(0, 2, 0);
    // The target is turned about y alone, so with y cleared nothing is left to follow and the
    // rotation stays at identity.
    m_Follower->FollowRotationProperty().Set(BoolX3{1, 0, 1});
    m_Target->AngleProperty().SetXYZ(0, 90, 0);
    for (int i = 0; i < 50; ++i)
        m_Follower->Step(0.1f);
    const F32X4 q = m_Follower->QuaternionProperty().Get();
    EXPECT_NEAR(q.w, 1.0f, 1e-5f);
}

TEST_F(FollowTest, FollowsTargetAsSeenFromOwnParent)
{
    SetSpeed(1, 0, 0);
    CTx* base = Make<CTx>(u"Tx", u"Base");
    base->PositionProperty().SetXYZ(10, 0, 0);
    m_Target->ParentProperty().SetNode(base->GetHandle());
    m_Target->PositionProperty().SetXYZ(1, 2, 3);

    // Same Parent as the target: its local values.
    m_Follower->ParentProperty().SetNode(base->GetHandle());
    m_Follower->Step(1.0f);
    // With a shared parent the target's local position is the goal, and the parent's offset of 10
    // must not be added.
    ExpectFollowVec3(Position(), 1, 2, 3);

    // Another Parent: the target's placement seen from there.
    CTx* other = Make<CTx>(u"Tx", u"Other");
    other->PositionProperty().SetXYZ(0, 0, 5);
    m_Follower->ParentProperty().SetNode(other->GetHandle());
    m_Follower->Step(1.0f);
    // The target stands at (11, 2, 3) globally. Seen from a parent at (0, 0, 5), that is (11, 2,
    // -2).
    ExpectFollowVec3(Position(), 11, 2, -2);
    // Adding the parent's offset back gives the target's own global position, so the two coincide
    // in the world.
    ExpectFollowVec3(m_Follower->PositionGlobalProperty().Get(), 11, 2, 3);
}

TEST_F(FollowTest, NoTargetDestroyedTargetOrNotEnabledDoesNothing)
{
    // With these speeds a single step would reach the target, so any step that gets through shows
    // at once.
    SetSpeed(1, 1, 1);
    m_Target->PositionProperty().SetXYZ(1, 1, 1);

    m_Follower->SetState(kStatePaused);
    m_Follower->Step(1.0f);
    ExpectFollowVec3(Position(), 0, 0, 0);
    m_Follower->SetState(kStateDisabled);
    m_Follower->Step(1.0f);
    ExpectFollowVec3(Position(), 0, 0, 0);

    m_Follower->SetState(kStateEnabled);
    // The follow reference is not cleared here, so the step has to cope with a target that is
    // gone. The empty reference is tried separately below.
    m_Target->Destroy();
    m_Follower->Step(1.0f);
    ExpectFollowVec3(Position(), 0, 0, 0);

    m_Follower->FollowTargetProperty().Clear();
    m_Follower->Step(1.0f);
    ExpectFollowVec3(Position(), 0, 0, 0);
}

TEST_F(FollowTest, DebugDrawingNeedsDebugAndUsesParentSpace)
{
    F32X4X4 viewProjection = IdentityMatrix4x4();
    // Doubles x, so the result shows whether the view projection was applied after the parent's
    // transform.
    viewProjection.m[0] = 2.0f;
    EXPECT_FALSE(m_Follower->DrawDebug(viewProjection, 1.0f));
    m_Follower->DebugProperty().SetBool(true);
    CTx* base = Make<CTx>(u"Tx", u"Base");
    base->PositionProperty().SetXYZ(1, 0, 0);
    m_Follower->ParentProperty().SetNode(base->GetHandle());
    EXPECT_TRUE(m_Follower->DrawDebug(viewProjection, 1.0f));
    // Element 12 is the x translation: the parent's offset of 1, doubled by the projection.
    EXPECT_FLOAT_EQ(m_Follower->GetDebugMatrix().m[12], 2.0f);
}
