// The velocity component (speed, heading pose, forward axis) and the projection component
// (pixels in a view, the behind-the-camera marker, rounding, inversion and border limits).
#include "engine/nodes/spatial/Velocity.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/Tx.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/// A camera looking down +Z with an orthographic volume |x|, |y| <= 10 around its place.
class CTestCamera : public CTx
{
public:
    explicit CTestCamera(const char16_t* name) : CTx(name) {}
    // Computed anew on each call, so a moved camera is picked up. The pointer leads into this
    // camera's own member: it is good while the camera lives, and the next call overwrites what it
    // shows.
    const CCameraMatrices* GetCameraMatrices() override
    {
        F32X4X4 projection = IdentityMatrix4x4();
        // A scale of 0.1 takes 10 units to 1, the edge of the view. The last diagonal element
        // stays 1, so there is no perspective and expected pixels can be worked out by hand.
        projection.m[0] = projection.m[5] = projection.m[10] = 0.1f;
        MultiplyMatrix4x4(m_Matrices.viewProjection, TxGlobalInverseProperty().Get(), projection);
        return &m_Matrices;
    }
    CCameraMatrices m_Matrices{};
};

/// A view of 800 x 600 pixels drawn through its Camera3.
class CTestView : public CNode
{
public:
    explicit CTestView(const char16_t* name) : CNode(name), m_Camera3(u"Camera3", u"", u"Tx", kTxSavedFlags, 0)
    {
        AddProperty(&m_Camera3);
    }
    // Members are destroyed before the CNode base, so the property has to be taken off the node's
    // list while it still exists.
    ~CTestView() override { RemoveProperty(&m_Camera3); }
    CPropertyReference m_Camera3;
    // When false, ReadTestViewMetrics reports no sizes, which plays a view that has not been
    // rendered.
    bool m_Rendered = true;
    float m_Width = 800.0f;
};

// Stands in as the reader that the projection component asks for a view's pixel sizes. False means
// there are none, either because the node is not a test view or because it is not rendered.
bool ReadTestViewMetrics(CNode* view, CProjectionViewMetrics& out)
{
    CTestView* testView = dynamic_cast<CTestView*>(view);
    if (testView == nullptr || !testView->m_Rendered)
        return false;
    out = CProjectionViewMetrics{testView->m_Width, 600.0f, testView->m_Width, 600.0f};
    return true;
}

// Type registration takes a plain function pointer, and each test class gets its own from this
// template. The new node belongs to the caller.
template <class T>
CNode* MakeVelocityNode(const char16_t* name)
{
    return new T(name);
}

void ExpectVelocityVec3(const F32X3& v, float x, float y, float z, float eps = 1e-5f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

class ComponentTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"Tx", u"Component:Velocity", u"Component:Projection"});
        RegisterNodeType(u"Tx:TestCamera", u"", &MakeVelocityNode<CTestCamera>, true);
        RegisterNodeType(u"TestView", u"", &MakeVelocityNode<CTestView>, true);
    }
    void TearDown() override
    {
        // The reader is set through a free function and would outlast the fixture, so it is
        // cleared here. The base TearDown has to be called by name because this override replaces
        // it.
        SetProjectionViewMetricsReader(nullptr);
        CNodeTest::TearDown();
    }
};

// ---- Component:Velocity -----------------------------------------------------------------------

class VelocityTest : public ComponentTest
{
protected:
    void SetUp() override
    {
        ComponentTest::SetUp();
        m_Body = Make<CTx>(u"Tx", u"Body");
        m_Velocity = Make<CComponentVelocity>(u"Component:Velocity", u"Velocity", m_Body);
        m_Velocity->VelocityProperty().SetBool(true);
        // The first measurement counts from the origin; start there.
        m_Velocity->Step(0.02);
    }
    CTx* m_Body = nullptr;
    CComponentVelocity* m_Velocity = nullptr;
};

TEST_F(VelocityTest, OneUnitPerFrameAtFiftyFramesPerSecondIsFifty)
{
    // Three frames show that the remembered position moves along. Measured from the start each
    // time, the third frame would read 3 / 0.02 = 150.
    for (int frame = 1; frame <= 3; ++frame)
    {
        m_Body->PositionProperty().Set(F32X3{0, 0, static_cast<float>(frame)});
        m_Velocity->Step(0.02);
        EXPECT_NEAR(m_Velocity->VelocitySpeedProperty().Get(), 50.0f, 1e-3f);
    }
}

TEST_F(VelocityTest, TargetFacesTheDirectionOfMotion)
{
    CTx* target = Make<CTx>(u"Tx", u"Target");
    m_Velocity->VelocityTargetProperty().SetNode(target->GetHandle());
    m_Body->PositionProperty().Set(F32X3{1, 0, 0});
    m_Velocity->Step(0.02);
    const F32X4X4& pose = target->TxGlobalProperty().Get();
    // Elements 8 to 10 are the target's Z axis, which takes the direction of motion. X is then up
    // cross forward, (0, 1, 0) x (1, 0, 0) = (0, 0, -1), Y stays up, and elements 12 to 14 are the
    // body's position.
    ExpectVelocityVec3(F32X3{pose.m[8], pose.m[9], pose.m[10]}, 1, 0, 0);
    ExpectVelocityVec3(F32X3{pose.m[0], pose.m[1], pose.m[2]}, 0, 0, -1);
    ExpectVelocityVec3(F32X3{pose.m[4], pose.m[5], pose.m[6]}, 0, 1, 0);
    ExpectVelocityVec3(F32X3{pose.m[12], pose.m[13], pose.m[14]}, 1, 0, 0);
}

TEST_F(VelocityTest, StandingStillGivesZeroSpeedAndAnIdentityTarget)
{
    CTx* target = Make<CTx>(u"Tx", u"Target");
    target->PositionProperty().Set(F32X3{3, 3, 3});
    // Evaluates the pose at (3, 3, 3) first, so the identity found after the step must have been
    // written by it.
    target->TxGlobalProperty().Get();
    m_Velocity->VelocityTargetProperty().SetNode(target->GetHandle());
    m_Velocity->Step(0.02);
    EXPECT_EQ(m_Velocity->VelocitySpeedProperty().Get(), 0.0f);
    const F32X4X4 identity = IdentityMatrix4x4();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(target->TxGlobalProperty().GetStored().m[i], identity.m[i]) << i;
}

TEST_F(VelocityTest, TurningOffResetsSpeedAndPosition)
{
    m_Body->PositionProperty().Set(F32X3{0, 2, 0});
    m_Velocity->Step(1.0);
    ASSERT_NEAR(m_Velocity->VelocitySpeedProperty().Get(), 2.0f, 1e-6f);
    m_Velocity->VelocityProperty().SetBool(false);
    // The step taken while off is what clears the speed and sets the remembered position back to
    // the origin.
    m_Velocity->Step(1.0);
    EXPECT_EQ(m_Velocity->VelocitySpeedProperty().Get(), 0.0f);
    // On again: measured from the origin once.
    m_Velocity->VelocityProperty().SetBool(true);
    // The body has not moved from y 2, yet the speed is 2, because this step measures from the
    // origin again.
    m_Velocity->Step(1.0);
    EXPECT_NEAR(m_Velocity->VelocitySpeedProperty().Get(), 2.0f, 1e-6f);
}

TEST_F(VelocityTest, AFrameWithoutLengthPublishesNoInfiniteSpeed)
{
    m_Body->PositionProperty().Set(F32X3{0, 1, 0});
    m_Velocity->Step(0.0);
    EXPECT_TRUE(std::isfinite(m_Velocity->VelocitySpeedProperty().Get()));
    m_Body->PositionProperty().Set(F32X3{0, 2, 0});
    // The step of zero length still recorded y 1, so this is (2 - 1) / 0.5 = 2. Had it been
    // skipped altogether, the result would be 2 / 0.5 = 4.
    m_Velocity->Step(0.5);
    EXPECT_NEAR(m_Velocity->VelocitySpeedProperty().Get(), 2.0f, 1e-6f);
}

TEST_F(VelocityTest, ForwardFollowsTheParentsZAxis)
{
    // Still zero although the body's Z axis is (0, 0, 1): the step in SetUp does not fill it in.
    ExpectVelocityVec3(m_Velocity->ForwardProperty().Get(), 0, 0, 0);
    m_Body->AngleProperty().Set(F32X3{0, 90, 0});
    // Brings the body's global transform up to date after the turn, before the forward axis is
    // compared with its elements 8 to 10.
    m_Body->TxGlobalProperty().Get();
    const F32X4X4& global = m_Body->TxGlobalProperty().Get();
    const F32X3 forward = m_Velocity->ForwardProperty().Get();
    ExpectVelocityVec3(forward, global.m[8], global.m[9], global.m[10], 1e-4f);
    EXPECT_NEAR(std::sqrt(forward.x * forward.x + forward.y * forward.y + forward.z * forward.z), 1.0f, 1e-4f);
}

// ---- Component:Projection ---------------------------------------------------------------------

class ProjectionTest : public ComponentTest
{
protected:
    void SetUp() override
    {
        ComponentTest::SetUp();
        SetProjectionViewMetricsReader(&ReadTestViewMetrics);
        m_Camera = Make<CTx>(u"Tx:TestCamera", u"Camera");
        m_View = Make<CTestView>(u"TestView", u"View");
        m_View->m_Camera3.SetNode(m_Camera->GetHandle());
        m_Body = Make<CTx>(u"Tx", u"Body");
        m_Body->PositionProperty().Set(F32X3{0, 0, 5});
        m_Projection = Make<CComponentProjection>(u"Component:Projection", u"Projection", m_Body);
        m_Projection->ViewProperty().SetNode(m_View->GetHandle());
    }
    // Marks the component dirty before reading, because tests also change plain members such as
    // m_Width and m_Rendered, which no property reports.
    F32X2 XY()
    {
        m_Projection->MarkDirty();
        return m_Projection->ProjectionXYProperty().Get();
    }
    float Z()
    {
        m_Projection->MarkDirty();
        return m_Projection->ProjectionZProperty().Get();
    }
    CTx* m_Camera = nullptr;
    CTestView* m_View = nullptr;
    CTx* m_Body = nullptr;
    CComponentProjection* m_Projection = nullptr;
};

TEST_F(ProjectionTest, CentreOfTheViewIsHalfTheRenderSize)
{
    EXPECT_EQ(XY().x, 400.0f);
    EXPECT_EQ(XY().y, 300.0f);
    EXPECT_FLOAT_EQ(Z(), 25.0f);
    m_Projection->InvertyIProperty().SetBool(true);
    // The centre mirrors onto itself, 600 - 300 = 300, so here only the sign of Z shows the
    // inversion.
    EXPECT_EQ(XY().y, 300.0f);
    EXPECT_FLOAT_EQ(Z(), -25.0f);
}

TEST_F(ProjectionTest, InvertyIMirrorsY)
{
    m_Body->PositionProperty().Set(F32X3{0, 5, 5});
    // 5 units up is half way to the edge: (1 + 0.5) x 300 = 450. Mirrored, it is 600 - 450 = 150.
    EXPECT_FLOAT_EQ(XY().y, 450.0f);
    m_Projection->InvertyIProperty().SetBool(true);
    EXPECT_FLOAT_EQ(XY().y, 150.0f);
}

TEST_F(ProjectionTest, BehindTheCameraIsTheOffScreenMarker)
{
    m_Body->PositionProperty().Set(F32X3{0, 0, -5});
    EXPECT_EQ(XY().x, 65000.0f);
    EXPECT_EQ(XY().y, 65000.0f);
    EXPECT_EQ(Z(), 0.0f);
}

TEST_F(ProjectionTest, KeepInBorderLimitsToTheRenderTarget)
{
    // 15 units left is 1.5 times the half width, (1 - 1.5) x 400 = -200 pixels. KeepInBorder is on
    // by default and holds that at 0.
    m_Body->PositionProperty().Set(F32X3{-15, 0, 5});
    EXPECT_EQ(XY().x, 0.0f);
    m_Projection->KeepInBorderProperty().SetBool(false);
    EXPECT_FLOAT_EQ(XY().x, -200.0f);
}

TEST_F(ProjectionTest, PixelFitRoundsHalvesAwayFromZero)
{
    // With the limit on, the negative pixel below would become 0 and its rounding could not be
    // seen. Adding a half and rounding down would turn -10.5 into -10, not -11.
    m_Projection->KeepInBorderProperty().SetBool(false);
    m_Projection->PixelFitProperty().SetBool(true);
    // 21 pixels wide: the centre is at 10.5, a point 20 units left at -10.5.
    m_View->m_Width = 21.0f;
    EXPECT_EQ(XY().x, 11.0f);
    m_Body->PositionProperty().Set(F32X3{-20, 0, 5});
    EXPECT_EQ(XY().x, -11.0f);
}

TEST_F(ProjectionTest, MissingViewCameraOrRenderGiveDefinedResults)
{
    m_View->m_Rendered = false;
    EXPECT_EQ(XY().x, 65000.0f);
    // The view is still not rendered, but the answer changes from 65000 to 0: a missing camera
    // counts before missing sizes.
    m_View->m_Camera3.SetNode(GetNullHandle());
    EXPECT_EQ(XY().x, 0.0f);
    EXPECT_EQ(Z(), 0.0f);
    m_Projection->ViewProperty().SetNode(GetNullHandle());
    EXPECT_EQ(XY().y, 0.0f);
}
} // namespace
