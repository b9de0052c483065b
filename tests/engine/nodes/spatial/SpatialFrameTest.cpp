// Spatial nodes over whole frames of one tree, each frame a fixed 0.1 s run through the nodes' own
// steps in the order of the engine's passes: "Wind", "Time", "Tx:Follow", "Component:Velocity",
// "Dock:Tx". What moves the transforms (an animator in an earlier pass) is played by the test.
#include "engine/nodes/spatial/DockTx.h"
#include "engine/nodes/spatial/Velocity.h"
#include "engine/nodes/spatial/Wind.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/transform/TxFollow.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double kFrame = 0.1;

class SpatialFrameTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"Time", u"Tx", u"Tx:Follow", u"Dock:Tx", u"Component:Velocity", u"Wind"});
        m_Time = MakeSystemTime();
        ASSERT_NE(m_Time, nullptr);

        m_Goal = Make<CTx>(u"Tx", u"Goal");
        m_Goal->PositionProperty().SetXYZ(10, 0, 0);
        m_Follower = Make<CTxFollow>(u"Tx:Follow", u"Follower");
        m_Follower->FollowTargetProperty().SetNode(m_Goal->GetHandle());
        m_Follower->FollowSpeedProperty().SetXYZ(2, 0, 0);

        m_Moved = Make<CTx>(u"Tx", u"Moved");
        m_Berth = Make<CTx>(u"Tx", u"Berth");
        m_Berth->PositionProperty().SetXYZ(0, 0, 0.35f);
        m_Dock = Make<CDockTx>(u"Dock:Tx", u"Dock");
        m_Dock->TxProperty().SetNode(m_Moved->GetHandle());
        m_Dock->TargetProperty().SetNode(m_Berth->GetHandle());
        m_Dock->VelocityProperty().SetF32X2(1, 0);

        m_Body = Make<CTx>(u"Tx", u"Body");
        m_Body->PositionProperty().SetXYZ(5, 0, 0);
        m_Velocity = Make<CComponentVelocity>(u"Component:Velocity", u"Velocity", m_Body);
        m_Velocity->VelocityProperty().SetBool(true);
        m_Wind = Make<CWind>(u"Wind", u"Wind", m_Body);
        ASSERT_TRUE(m_Follower && m_Dock && m_Velocity && m_Wind);
    }

    /// One frame: the body moves one unit along x, then the passes run in the engine's order.
    void Frame()
    {
        const F32X3 body = m_Body->PositionProperty().Get();
        m_Body->PositionProperty().SetXYZ(body.x + 1.0f, 0, 0);
        m_Wind->Update();
        m_Time->Step(kFrame);
        const float delta = m_Time->GetDeltaF32();
        m_Follower->Step(delta);
        m_Velocity->Step(m_Time->GetDelta());
        m_Dock->Step(delta);
    }

    CTime* m_Time = nullptr;
    CTx* m_Goal = nullptr;
    CTxFollow* m_Follower = nullptr;
    CTx* m_Moved = nullptr;
    CTx* m_Berth = nullptr;
    CDockTx* m_Dock = nullptr;
    CTx* m_Body = nullptr;
    CComponentVelocity* m_Velocity = nullptr;
    CWind* m_Wind = nullptr;
};

TEST_F(SpatialFrameTest, FixedFramesGiveEachNodeItsShareOfTheFrame)
{
    float remaining = 10.0f;
    for (int frame = 1; frame <= 6; ++frame)
    {
        const double totalBefore = m_Time->GetTotal();
        Frame();
        SCOPED_TRACE(frame);
        // FollowSpeed 2 over 0.1 s closes a fifth of the distance.
        remaining *= 0.8f;
        EXPECT_NEAR(10.0f - m_Follower->PositionProperty().Get().x, remaining, 1e-4f);
        // Velocity 1 moves 0.1 a frame, then lands on the berth and reports docked.
        const float docked = m_Moved->PositionGlobalProperty().Get().z;
        EXPECT_NEAR(docked, std::min(0.1f * static_cast<float>(frame), 0.35f), 1e-5f);
        EXPECT_EQ(m_Dock->ValueProperty().Get(), frame >= 5);
        // One unit a frame of 0.1 s is 10 once there is a previous frame to measure from.
        if (frame >= 2)
        {
            EXPECT_NEAR(m_Velocity->VelocitySpeedProperty().Get(), 10.0f, 1e-3f);
        }
        // The wind's pass runs before the time base's: its snapshot is a frame behind.
        EXPECT_FLOAT_EQ(m_Wind->m_Time, static_cast<float>(totalBefore));
    }
}
} // namespace
