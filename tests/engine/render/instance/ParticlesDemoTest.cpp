// The particles demo node file, loaded with the engine started over the source tree's data and
// run for four seconds of frames at a fixed 1/60 s: the particle system's InstanceCount settles near 200 (100 a
// second living 2 seconds) and the trail reports its PathIndexing. Drawn under Xvfb, each spark is the round
// sprite of its material in its particle's colour.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/nodes/time/Time.h"
#include "engine/render/instance/Particle.h"
#include "platform/Thread.h"
#include "tests/support/LogCapture.h"

#include "tests/support/DemoWindowTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
class ParticlesDemoTest : public CDemoWindowTest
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
    ASSERT_TRUE(Load(u"../../Data/Demo/Effects/Particles.qor"));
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

TEST_F(ParticlesDemoTest, EachSparkIsARoundSpriteInItsParticlesColourXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CLogCapture log;
    ASSERT_TRUE(Load(u"../../Data/Demo/Effects/Particles.qor"));
    auto* sparks = Find<CInstancerParticle>(u"/Demo/Sparks");
    auto* vent = Find<CTxParticleEmitter>(u"/Demo/Vent");
    auto* ribbon = Find<CNode>(u"/Demo/Objects/Ribbon");
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    ASSERT_NE(sparks, nullptr);
    ASSERT_NE(vent, nullptr);
    ASSERT_NE(ribbon, nullptr);
    ASSERT_NE(eye, nullptr);
    // Few, large sparks, so that some stand alone on the screen with their corners clear of the
    // others; the ribbon is put away so that only sparks and the black background show.
    sparks->ParticleScaleProperty().Set(F32X2{0.8f, 0.8f});
    vent->FrequencyProperty().Set(4.0f);
    ribbon->SetState(kStateDisabled);
    SetTimeFrameDeltaSource([] { return 1.0 / 60.0; });
    for (int frame = 0; frame < 150; ++frame)
        EngineFrame();
    SetTimeFrameDeltaSource(nullptr);
    const std::vector<uint8_t> pixels = Draw();
    ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight * 4);

    // The sparks' quads on the screen: centre and half side in pixels (the plane's side is 1, times
    // the particle's scale; the eye looks straight down -Z, so the quads stand square), and colour.
    struct SSpot
    {
        uint32_t slot;
        int x, y, half;
        F32X4 colour;
    };
    std::vector<SSpot> spots;
    for (uint32_t slot : sparks->GetVisibleList(0))
    {
        const F32X4& p = sparks->GetPositions()[slot];
        SSpot spot{slot, 0, 0, 0, {}};
        int edgeX = 0, edgeY = 0;
        Project(*eye, F32X3{p.x, p.y, p.z}, spot.x, spot.y);
        Project(*eye, F32X3{p.x + p.w * 0.5f, p.y, p.z}, edgeX, edgeY);
        spot.half = edgeX - spot.x;
        float type = 0, limit = 0;
        sparks->GetSlotData(slot, type, limit, spot.colour);
        spots.push_back(spot);
    }
    ASSERT_GE(spots.size(), 3u);
    // A point another spark (one not faded out) may have drawn on.
    auto covered = [&](uint32_t slot, int x, int y) {
        for (const SSpot& other : spots)
            if (other.slot != slot && other.colour.w > 0.02f && std::abs(other.x - x) <= other.half + 1 &&
                std::abs(other.y - y) <= other.half + 1)
                return true;
        return false;
    };
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < int{kWidth} && y < int{kHeight}; };
    int centres = 0, corners = 0;
    for (const SSpot& spot : spots)
    {
        // A spark fading in or out is too faint to tell its colour.
        if (spot.half < 6 || spot.colour.w < 0.5f)
            continue;
        if (inside(spot.x, spot.y) && !covered(spot.slot, spot.x, spot.y))
        {
            // Orange to red as the particle ages (its colour mask has much less blue than red): not
            // the white of an untextured, uncoloured quad.
            ++centres;
            const uint8_t* c = &pixels[(static_cast<size_t>(spot.y) * kWidth + spot.x) * 4];
            EXPECT_GT(spot.colour.x, spot.colour.z + 0.3f);
            EXPECT_GT(c[0], 60) << "spark " << spot.slot;
            EXPECT_GT(c[0], c[2] + 40) << "spark " << spot.slot << ": " << int{c[0]} << ", " << int{c[1]} << ", "
                                       << int{c[2]};
            EXPECT_GE(c[0], c[1]) << "spark " << spot.slot;
        }
        // The sprite is round: just inside each corner of its quad the background shows.
        const int in = spot.half - 2;
        for (const auto& [dx, dy] : {std::pair{-in, -in}, std::pair{in, -in}, std::pair{-in, in}, std::pair{in, in}})
        {
            const int x = spot.x + dx, y = spot.y + dy;
            if (!inside(x, y) || covered(spot.slot, x, y))
                continue;
            ++corners;
            EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, x, y, 1, 1, SRgba{0, 0, 0, 1}, 12))
                << "corner " << dx << ", " << dy << " of spark " << spot.slot;
        }
    }
    EXPECT_GE(centres, 1) << "no spark's centre was clear of the others";
    EXPECT_GE(corners, 4) << "too few corners clear of the other sparks";
    log.Pump();
}
