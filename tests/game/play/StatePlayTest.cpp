// The play step: the clock of State:Game runs by frame time while the play state is active, at
// the play clock's scale, and stops exactly at the stop whatever the frame times.
#include "game/play/StatePlay.h"

#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/app/StateGame.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
class StatePlayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
        m_Root = GetRootNode();
        m_Game = Make(u"State:Game", u"Game", m_Root);
        m_Play = Make(u"State:Game:Play", u"Play", m_Game);
        m_Local = Make(u"State:Game:Play:Local", u"Local", m_Play);
        SetFixedFrameDelta(0.5);
        BeginFrameClock();
        BeginFrameClock();
    }

    void TearDown() override
    {
        SetFixedFrameDelta(0.0);
        SetPlayClockScale(1.0);
        SetPlayClockStop(kNoPlayClockStop);
        ClearStateTable();
        m_Game.Release();
        m_Play.Release();
        m_Local.Release();
        m_Root.Release();
        DestroyEngineTree();
    }

    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetParent(parent);
        // Ready as if its node file had loaded.
        node.As<CNode>()->SetOwnReady(true);
        return node;
    }

    CStateGame* Game() { return m_Game.As<CStateGame>(); }

    CHandle m_Root;
    CHandle m_Game;
    CHandle m_Play;
    CHandle m_Local;
};
}

TEST_F(StatePlayTest, TheClockRunsOnlyWhileThePlayStateIsActive)
{
    ASSERT_DOUBLE_EQ(GetFrameDeltaF64(), 0.5);
    UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 0u);

    m_Local.As<CState>()->SetState(kStateEnabled);
    ASSERT_FALSE(m_Play.As<CNode>()->IsDisabledGlobally());
    for (int frame = 0; frame < 4; ++frame)
        UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 2u);

    SetPlayClockScale(600.0);
    UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 302u);

    m_Play.As<CStateGamePlay>()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 302u);
}

TEST_F(StatePlayTest, TheStopEndsTheClockOnItsMinuteWhateverTheFrames)
{
    m_Local.As<CState>()->SetState(kStateEnabled);
    // Frame lengths that sum to no whole number of minutes on their own.
    SetPlayClockScale(7.3);
    SetPlayClockStop(2880);
    for (int frame = 0; frame < 2000 && Game()->GetElapsedMinutes() < 2880; ++frame)
        UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 2880u);
    for (int frame = 0; frame < 10; ++frame)
        UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 2880u);
    EXPECT_LT(Game()->GetMinuteAccumulator(), 1e-3);
}

TEST(PlayFrameMinutes, ScaleAndStopCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double scale;
        uint64_t stop;
        double seconds;
        uint32_t timeSpeed;
        uint32_t elapsed;
        double accumulator;
        double minutes;
    } cases[] = {
        {1.0, kNoPlayClockStop, 0.25, 1, 0, 0.0, 0.25},
        {1.0, kNoPlayClockStop, 0.25, 3, 0, 0.0, 0.75},
        {100.0, kNoPlayClockStop, 0.5, 1, 0, 0.0, 50.0},
        {-2.0, kNoPlayClockStop, 0.5, 1, 0, 0.0, 0.0},
        {nan, kNoPlayClockStop, 0.5, 1, 0, 0.0, 0.0},
        {inf, kNoPlayClockStop, 0.5, 1, 0, 0.0, 0.0},
        {1.0, kNoPlayClockStop, -1.0, 1, 0, 0.0, 0.0},
        {1.0, kNoPlayClockStop, nan, 1, 0, 0.0, 0.0},
        // Short of the stop: the frame as it is.
        {10.0, 100, 1.0, 1, 50, 0.5, 10.0},
        // Past the stop: cut to just over what is left.
        {10.0, 100, 1.0, 1, 95, 0.5, 4.5},
        {10.0, 100, 1.0, 1, 100, 0.0, 0.0},
        {10.0, 100, 1.0, 1, 100, 0.25, 0.0},
        {10.0, 100, 1.0, 1, 120, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.stop << " " << c.seconds << " " << c.elapsed);
        SetPlayClockScale(c.scale);
        SetPlayClockStop(c.stop);
        EXPECT_NEAR(GetPlayFrameMinutes(c.seconds, c.timeSpeed, c.elapsed, c.accumulator), c.minutes, 1e-5);
    }
    SetPlayClockScale(1.0);
    SetPlayClockStop(kNoPlayClockStop);
}

TEST_F(StatePlayTest, ThePlayStepRunsTheRadialCamerasByRealTimeEvenWithTheClockStopped)
{
    RegisterNodeType(u"Tx:Camera3:Radial", u"", &CreateNewNode<CTxCamera3Radial>, false).Release();
    CHandle node = Make(u"Tx:Camera3:Radial", u"Camera", m_Root);
    auto* camera = node.As<CTxCamera3Radial>();
    ASSERT_NE(camera, nullptr);
    camera->SetState(kStateEnabled);
    camera->AutoRotateProperty().SetBool(true);

    UpdateGamePlay(); // the play state is not active yet
    EXPECT_EQ(camera->LongitudeProperty().Get(), 0.0f);

    m_Local.As<CState>()->SetState(kStateEnabled);
    m_Play.As<CStateGamePlay>()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    UpdateGamePlay();
    // A frame of half a second: the turn reaches its top speed of 10 degrees a second at once.
    EXPECT_FLOAT_EQ(camera->LongitudeProperty().Get(), 5.0f);
    EXPECT_EQ(Game()->GetElapsedMinutes(), 0u);
    node.Release();
}
