// Mesh:Trail on a clock the test sets: the first frame of a trail at its default ring, fixed and
// live points, the fade-out of a resting emitter, strokes broken by a pause, colours, the ring cap.
#include "tests/engine/render/shape/ShapeFixture.h"

#include "engine/core/Counter.h"
#include "engine/render/mesh/MeshShape.h"
#include "engine/render/mesh/MeshTrail.h"

#include <cmath>

namespace
{
uint64_t g_Now = 1000000;
uint64_t TestClock()
{
    return g_Now;
}

class MeshTrailTest : public CShapeTest
{
protected:
    void SetUp() override
    {
        CShapeTest::SetUp();
        RegisterShapeMeshNodeTypes();
        g_Now = 1000000;
        SetCounterMicrosecondsSource(TestClock);
        m_Emitter = Make<CTx>(u"Tx", u"Emitter");
        m_Trail = Make<CMeshTrail>(u"Mesh:Trail", u"Trail");
        m_Trail->EmitterProperty().SetNode(m_Emitter->GetHandle());
    }
    void TearDown() override
    {
        SetCounterMicrosecondsSource(nullptr);
        CShapeTest::TearDown();
    }
    void Frame(float seconds = 0.016f)
    {
        g_Now += static_cast<uint64_t>(seconds * 1e6f);
        m_Trail->Update();
    }

    CTx* m_Emitter = nullptr;
    CMeshTrail* m_Trail = nullptr;
};

TEST_F(MeshTrailTest, FirstFrameAtTheDefaultRingWritesTwoPoints)
{
    Frame();
    EXPECT_EQ(m_Trail->PositionProperty().Get().size(), 6u);
    EXPECT_EQ(m_Trail->IndexProperty().Get().size(), 12u);
    const std::vector<U8X4>& colour = m_Trail->ColorOpacityProperty().Get();
    EXPECT_EQ(colour[0].w, 0) << "the oldest end is transparent";
    EXPECT_EQ(colour[5].w, 0) << "the newest end is transparent";
    const U32X3 indexing = m_Trail->PathIndexingProperty().Get();
    EXPECT_EQ(indexing.x, 2u);
    EXPECT_EQ(indexing.y, 0u);
    EXPECT_EQ(indexing.z, 1u);
}

TEST_F(MeshTrailTest, LivePointFollowsAndFixedPointsComeWithDistance)
{
    Frame();
    m_Emitter->PositionProperty().Set(F32X3{0.05f, 0, 0});
    Frame();
    EXPECT_EQ(m_Trail->PointCount(), 2u) << "closer than 1 / Resolution: the live point follows";
    m_Emitter->PositionProperty().Set(F32X3{0.2f, 0, 0});
    Frame();
    EXPECT_EQ(m_Trail->PointCount(), 3u);
    const CTrailPoint& head = m_Trail->GetPoints()[m_Trail->GetHead()];
    EXPECT_FLOAT_EQ(head.transform.m[12], 0.2f);
    EXPECT_NEAR(head.length, 0.2f, 1e-6f);
    EXPECT_NEAR(m_Trail->UVProperty().Get()[6].x, 0.2f, 1e-6f);
}

TEST_F(MeshTrailTest, RestingEmitterFadesOutFromTheOldestEnd)
{
    Frame();
    for (int i = 1; i <= 4; ++i)
    {
        m_Emitter->PositionProperty().Set(F32X3{0.5f * static_cast<float>(i), 0, 0});
        Frame();
    }
    EXPECT_EQ(m_Trail->PointCount(), 6u);
    // The first resting frame still fixes the live point that followed the last move; from then
    // on the expired points go one per frame from the oldest end.
    Frame(1.5f);
    EXPECT_EQ(m_Trail->PointCount(), 6u);
    Frame();
    EXPECT_EQ(m_Trail->PointCount(), 5u);
    for (int i = 0; i < 10; ++i)
        Frame();
    EXPECT_EQ(m_Trail->PointCount(), 2u) << "the last two wait for the newer of them";
    // They go together; an emitter still enabled then starts a new stroke where it rests.
    const uint64_t before = g_Now;
    Frame(1.5f);
    EXPECT_EQ(m_Trail->PointCount(), 2u);
    EXPECT_GT(m_Trail->GetPoints()[m_Trail->GetTail()].time, before);

    // A paused emitter records nothing: its trail fades out to nothing.
    m_Emitter->StateProperty().SetIndex(kStatePaused);
    Frame(1.5f);
    EXPECT_EQ(m_Trail->PointCount(), 0u);
    EXPECT_TRUE(m_Trail->PositionProperty().Get().empty());
    EXPECT_EQ(m_Trail->PathIndexingProperty().Get().x, 0u);
}

TEST_F(MeshTrailTest, PauseBreaksTheStroke)
{
    Frame();
    m_Emitter->PositionProperty().Set(F32X3{1, 0, 0});
    Frame();
    m_Emitter->StateProperty().SetIndex(kStatePaused);
    Frame();
    m_Emitter->StateProperty().SetIndex(kStateEnabled);
    m_Emitter->PositionProperty().Set(F32X3{3, 0, 0});
    Frame();
    EXPECT_EQ(m_Trail->PointCount(), 5u);
    const std::vector<uint32_t>& index = m_Trail->IndexProperty().Get();
    ASSERT_EQ(index.size(), 4u * 12u);
    // Three segments drawn (two in the old stroke, one in the new), the broken one left as zeros.
    EXPECT_EQ(std::count(index.end() - 12, index.end(), 0u), 12);
    EXPECT_FLOAT_EQ(m_Trail->GetPoints()[m_Trail->GetHead()].length, 0.0f) << "u starts again";
}

TEST_F(MeshTrailTest, ColoursFadeAndTheRingIsCapped)
{
    m_Trail->ColorProperty().Set({F32X3{2, -1, 0.5f}});
    m_Trail->FadeProperty().Set(0.0f);
    Frame();
    m_Emitter->PositionProperty().Set(F32X3{1, 0, 0});
    Frame();
    const std::vector<U8X4>& colour = m_Trail->ColorOpacityProperty().Get();
    EXPECT_EQ(colour[3].x, 255) << "saturated, not wrapped";
    EXPECT_EQ(colour[3].y, 0);
    EXPECT_EQ(colour[3].z, 128);
    for (float m : m_Trail->MaskProperty().Get())
        EXPECT_FALSE(std::isnan(m)) << "Fade 0 fades at once";

    m_Trail->MaxEdgesProperty().Set(1000000u);
    EXPECT_EQ(m_Trail->GetPoints().size(), CMeshTrail::kMaxEdgesLimit);
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Contains(u"MaxEdges 1000000"));
    EXPECT_EQ(m_Trail->PathIndexingProperty().Get().x, 0u);
}
} // namespace
