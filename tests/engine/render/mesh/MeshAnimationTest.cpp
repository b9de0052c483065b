/*
 * Checks that moving an animator's cursor poses a mesh from a table of timed vertex frames. SetUp
 * builds one target mesh, one table and one animator joined by link paths. The tests then set a
 * cursor and read the mesh back straight away, with no frame run in between. Expected values
 * follow from the frame pattern plus the per-vertex bases.
 */
#include "engine/render/mesh/MeshAnimation.h"

#include "engine/render/mesh/MeshPrimitive.h"
#include "tests/engine/render/mesh/MeshFixture.h"

namespace
{
// Ten frames of two vertices at the times 1 to 10: vertex v of frame k sits at (k, v, 0) with
// normal (0, 0, k).
class CMeshAnimationTest : public CMeshTest
{
protected:
    void SetUp() override
    {
        CMeshTest::SetUp();
        m_Mesh = Make<CMesh>(u"Mesh", u"Target");
        // The mesh starts at zero, so a pose shows at once: posing vertex 0 would bring in its
        // base z of 10.
        m_Mesh->PositionProperty().Set({{0, 0, 0}, {0, 0, 0}});
        m_Mesh->NormalProperty().Set({{0, 0, 0}, {0, 0, 0}});
        m_Table = Make<CAnimationMesh>(u"Animation:Mesh", u"Frames");
        std::vector<F32X3> positions, normals;
        std::vector<float> times;
        for (int k = 0; k < 10; ++k)
        {
            times.push_back(static_cast<float>(k + 1));
            for (int v = 0; v < 2; ++v)
            {
                // Frames lie one after another, so vertex v of frame k is element k * 2 + v, 20
                // elements in all.
                positions.push_back({static_cast<float>(k), static_cast<float>(v), 0});
                normals.push_back({0, 0, static_cast<float>(k)});
            }
        }
        m_Table->TimingProperty().Set(times);
        m_Table->PositionProperty().Set(positions);
        m_Table->NormalProperty().Set(normals);
        m_Table->FrameCountProperty().Set(10);
        // Bases are added to the blended frame. Their length also gives the vertices per frame,
        // which the last test relies on.
        m_Table->PositionBaseProperty().Set({{0, 0, 10}, {0, 0, 20}});
        m_Table->NormalBaseProperty().Set({{1, 0, 0}, {1, 0, 0}});
        m_Animator = Make<CAnimatorMesh>(u"Animator:Mesh", u"Animator");
        m_Animator->AnimationProperty().SetLinkText(u"/Frames");
        m_Animator->MeshProperty().SetLinkText(u"/Target");
    }

    CMesh* m_Mesh = nullptr;
    CAnimationMesh* m_Table = nullptr;
    CAnimatorMesh* m_Animator = nullptr;
};
} // namespace

TEST_F(CMeshAnimationTest, CursorPosesTheMeshBetweenTwoFramesWithItsBases)
{
    // 3.25 lies a quarter of the way from time 3 (frame 2) to time 4 (frame 3), so x = 2 + 0.25.
    m_Animator->CursorProperty().Set(3.25f);
    const std::vector<F32X3>& p = m_Mesh->PositionProperty().Get();
    ExpectNear3(p[0], {2.25f, 0, 10});
    ExpectNear3(p[1], {2.25f, 1, 20});
    ExpectNear3(m_Mesh->NormalProperty().Get()[1], {1, 0, 2.25f});
    // The box follows the posed vertices: from (2.25, 0, 10) to (2.25, 1, 20).
    ExpectNear3(m_Mesh->AABBOffsetProperty().Get(), {2.25f, 0, 10});
    ExpectNear3(m_Mesh->AABBSizeProperty().Get(), {0, 1, 10});
}

TEST_F(CMeshAnimationTest, PastTheLastKeyBlendsTheLastFrameWithTheFirst)
{
    // The wrap-around segment runs from the last time over the first one: 10.5 is half way.
    m_Animator->CursorProperty().Set(10.5f);
    const std::vector<F32X3>& p = m_Mesh->PositionProperty().Get();
    // Half of frame 9's x of 9 and half of frame 0's x of 0 give 4.5.
    EXPECT_NEAR(p[0].x, 4.5f, 1e-4f);
    EXPECT_FLOAT_EQ(p[1].y, 1.0f);
}

TEST_F(CMeshAnimationTest, PausedTablesAndWrongTargetsChangeNothing)
{
    m_Table->SetState(kStatePaused);
    m_Animator->CursorProperty().Set(3.0f);
    ExpectNear3(m_Mesh->PositionProperty().Get()[0], {0, 0, 0});
    // Enabled again, so that the wrong target alone accounts for the next result.
    m_Table->SetState(kStateEnabled);

    Make<CNode>(u"Tx", u"NotAMesh");
    m_Animator->MeshProperty().SetLinkText(u"/NotAMesh");
    m_Animator->CursorProperty().Set(4.0f);
    ExpectNear3(m_Mesh->PositionProperty().Get()[0], {0, 0, 0});

    CMeshPrimitive* primitive = Make<CMeshPrimitive>(u"Mesh:Primitive", u"Primitive");
    m_Animator->MeshProperty().SetLinkText(u"/Primitive");
    m_Animator->CursorProperty().Set(6.0f);
    // Time 6 is frame 5 exactly: (5, 1, 0) plus the base z of 20.
    ExpectNear3(primitive->PositionProperty().Get()[1], {5, 1, 20});
}

TEST_F(CMeshAnimationTest, TouchingTheTableDoesNotPoseButTheCursorDoes)
{
    m_Animator->CursorProperty().Set(1.0f);
    // A marker no frame could produce, so any pose would overwrite it visibly.
    m_Mesh->PositionProperty().Set({{7, 7, 7}, {7, 7, 7}});
    m_Table->Touch();
    ExpectNear3(m_Mesh->PositionProperty().Get()[0], {7, 7, 7});
    m_Animator->CursorProperty().Set(3.0f);
    ExpectNear3(m_Mesh->PositionProperty().Get()[0], {2, 0, 10});
}

TEST_F(CMeshAnimationTest, AnimatorVectorPosesMeshPairs)
{
    CAnimatorVector* vector = Make<CAnimatorVector>(u"Animator:Vector", u"Vector");
    const char16_t* tables[] = {u"/Frames"};
    const char16_t* targets[] = {u"/Target"};
    vector->AnimationProperty().SetLinkTexts(tables, 1);
    vector->LinkProperty().SetLinkTexts(targets, 1);
    // The expected pose is frame 0 plus its base; z = 10 tells it from the unposed mesh.
    vector->CursorProperty().Set(1.0f); // the vector animator's cursor runs from 0 to 1
    ExpectNear3(m_Mesh->PositionProperty().Get()[0], {0, 0, 10});
}

TEST_F(CMeshAnimationTest, FramesShorterThanTheirCountAreNotPlayed)
{
    // Three vertices need 30 frame elements; the lists hold 20.
    m_Table->PositionBaseProperty().Set({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    // If played, this would blend frames 8 and 9 and give x = 8.5.
    m_Animator->CursorProperty().Set(9.5f);
    ExpectNear3(m_Mesh->PositionProperty().Get()[0], {0, 0, 0});
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(4, u"Animation:Mesh /Frames: its frames do not hold FrameCount frames"), 1u);
}
