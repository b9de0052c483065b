// The sound demo with the whole engine started over the source tree's data, on a loopback output:
// the window's camera becomes the listener, and the tone goes round it, heard on its left first,
// then on its right.
#include "engine/core/Frame.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/files/GroupFile.h"
#include "engine/sound/SystemSound.h"
#include "engine/sound/TxSound.h"
#include "platform/SoundDevice.h"
#include "platform/Thread.h"
#include "tests/support/LogCapture.h"

#include "tests/support/EngineDemoTest.h"

#include <gtest/gtest.h>

#include <vector>


namespace
{
class SoundDemoTest : public CEngineDemoTest
{
protected:
    void SetUp() override
    {
        SetSoundOutput(&m_Output);
        CEngineDemoTest::SetUp();
    }
    void TearDown() override
    {
        SetFixedFrameDelta(0.0);
        CEngineDemoTest::TearDown();
        SetSoundOutput(nullptr);
    }

    /// Left and right energy of a tenth of a second of the mix, once the panning has settled.
    void Listen(double& left, double& right)
    {
        m_Output.Render(4800);  // the panning settles
        const std::vector<int16_t> stereo = m_Output.Render(4800);
        left = right = 0.0;
        for (size_t i = 0; i + 1 < stereo.size(); i += 2)
        {
            left += double(stereo[i]) * stereo[i];
            right += double(stereo[i + 1]) * stereo[i + 1];
        }
    }

    CLoopbackSoundOutput m_Output{48000};
};
} // namespace

TEST_F(SoundDemoTest, TheToneCirclesTheWindowCamera)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
    CGroupFile* demo = m_Demo.As<CGroupFile>();
    ASSERT_NE(demo, nullptr);
    demo->FileProperty().SetFromString(u"../../Data/Demo/Sound/Sound.qor");
    for (int frame = 0; frame < 2000 && !demo->IsLoaded(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_TRUE(demo->IsLoaded());

    CSystemSound* system = FindNodeFrom(CName(u"/System/Sound"), false, GetRootNode()).As<CSystemSound>();
    CTxSound* tone = FindNodeFrom(CName(u"ToneEmitter"), false, m_Demo).As<CTxSound>();
    ASSERT_NE(system, nullptr);
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(system->ListenerProperty().GetTargetNode().Get(), FindNodeFrom(CName(u"Ear"), false, m_Demo).Get());

    // The chime is read on a worker: it has played out, and its emitter switched itself off,
    // before the tone alone is listened to.
    CTxSound* chime = FindNodeFrom(CName(u"Chime"), false, m_Demo).As<CTxSound>();
    ASSERT_NE(chime, nullptr);
    for (int frame = 0; frame < 400 && chime->GetStateGlobalIndex() != kStateDisabled; ++frame)
    {
        m_Output.Render(4800);
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_EQ(chime->GetStateGlobalIndex(), kStateDisabled);

    // Eight seconds a turn at a tenth of a second a frame, 4.5 degrees a frame: the tone passes
    // the left ear, then the right one.
    SetFixedFrameDelta(0.1);
    auto until = [&](auto passed) {
        for (int frame = 0; frame < 100 && !passed(tone->PositionGlobalProperty().Get().x); ++frame)
            EngineFrame();
        return passed(tone->PositionGlobalProperty().Get().x);
    };
    double left = 0, right = 0;
    ASSERT_TRUE(until([](float x) { return x < -2.9f; }));
    Listen(left, right);
    EXPECT_GT(left, 2.0 * right) << "on the left";
    ASSERT_TRUE(until([](float x) { return x > 2.9f; }));
    Listen(left, right);
    EXPECT_GT(right, 2.0 * left) << "on the right";
}
