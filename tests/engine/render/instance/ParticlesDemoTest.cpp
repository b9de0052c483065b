// The particles demo node file, loaded with the engine started over the source tree's data and
// run for four seconds of frames at a fixed 1/60 s: the particle system's InstanceCount settles near 200 (100 a
// second living 2 seconds) and the trail reports its PathIndexing.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/nodes/time/Time.h"
#include "engine/render/instance/Particle.h"
#include "platform/Thread.h"
#include "tests/support/LogCapture.h"

#include "tests/support/EngineDemoTest.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ParticlesDemoTest : public CEngineDemoTest
{};

/// The number after the last "<part>" in the captured lines, or -1.
long LastNumberAfter(const CLogCapture& log, const std::u16string& part)
{
    long last = -1;
    for (const std::u16string& text : log.Texts())
    {
        const size_t at = text.rfind(part);
        if (at == std::u16string::npos)
            continue;
        std::string digits;
        for (size_t i = at + part.size(); i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
            digits.push_back(static_cast<char>(text[i]));
        if (!digits.empty())
            last = std::stol(digits);
    }
    return last;
}
} // namespace

TEST_F(ParticlesDemoTest, TheSystemSettlesNearTwoHundredAndTheTrailReportsItsPath)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    CLogCapture log;
    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
    CGroupFile* demo = m_Demo.As<CGroupFile>();
    ASSERT_NE(demo, nullptr);
    demo->FileProperty().SetFromString(u"../../Data/Demo/Effects/Particles.qor");
    for (int frame = 0; frame < 2000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_TRUE(demo->IsLoaded());
    // Four seconds at 60 frames a second, past the first life time, so that particles die as fast
    // as they are born. The time bases step by a fixed delta, so a loaded machine's long frames
    // cannot make one frame's births and deaths swing the count.
    SetTimeFrameDeltaSource([] { return 1.0 / 60.0; });
    for (int frame = 0; frame < 240; ++frame)
        EngineFrame();
    SetTimeFrameDeltaSource(nullptr);
    log.Pump();
    const long count = LastNumberAfter(log, u" Property ../Sparks.InstanceCount updated to ");
    EXPECT_GE(count, 180);
    EXPECT_LE(count, 220);
    EXPECT_GE(log.Count(u" Property ../Trail.PathIndexing updated to "), 1u);
    auto* sparks = FindNodeFrom(CName(u"Sparks"), false, m_Demo).As<CInstancerParticle>();
    ASSERT_NE(sparks, nullptr);
    EXPECT_EQ(sparks->InstanceCountProperty().Get(), static_cast<uint32_t>(count));
}
