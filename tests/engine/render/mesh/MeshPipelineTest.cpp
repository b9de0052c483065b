// The pipeline's path (fit, cubic, solvers, sampling) and Mesh:Pipeline: counts of open and closed
// tubes, a rope along z, and rebuilds only after a change.
#include "tests/engine/render/shape/ShapeFixture.h"

#include "engine/render/mesh/MeshPipeline.h"
#include "engine/render/mesh/MeshShape.h"
#include "engine/render/mesh/PathFit.h"

#include <cmath>

namespace
{
TEST(PathFitTest, SolveCubicBranches)
{
    // x^3 = 8 has one real root. The next case is (x - 1)(x - 2)(x - 3), where the largest of the
    // three roots is returned.
    EXPECT_NEAR(SolveCubic(1, 0, 0, -8), 2.0f, 1e-5f);
    EXPECT_NEAR(SolveCubic(1, -6, 11, -6), 3.0f, 1e-4f);
    EXPECT_FLOAT_EQ(SolveCubic(1, 0, 0, 0), 0.0f);
    // A leading coefficient of 0 is not solved as a lower-degree equation although x + 1 = 0 has a
    // root; the result is not finite, so callers have to test for that.
    EXPECT_FALSE(std::isfinite(SolveCubic(0, 0, 1, 1)));
}

TEST(PathFitTest, SolversMatchTheirSystems)
{
    // 4 x 4 systems, one plain and one cyclic, checked by multiplying back.
    const std::vector<float> a{0.5f, 1, 2, 0.25f}, b{4, 5, 6, 7}, c{1, 0.5f, 1, 0.75f};
    // In each row b exceeds a + c, for example 6 > 2 + 1, which keeps elimination without row
    // swaps stable. The right-hand sides are vectors, solved per axis; y is checked for the plain
    // system and z for the cyclic one.
    const std::vector<F32X3> d{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 0, -1}};
    std::vector<F32X3> x;
    SolveTridiagonal(a, b, c, d, x);
    for (size_t i = 0; i < 4; ++i)
    {
        // The plain system has no neighbour before the first row or after the last, so a[0] and
        // c[3] take no part.
        const float left = i > 0 ? a[i] * x[i - 1].y : 0.0f, right = i < 3 ? c[i] * x[i + 1].y : 0.0f;
        EXPECT_NEAR(left + b[i] * x[i].y + right, d[i].y, 1e-5f) << i;
    }
    ASSERT_TRUE(SolveCyclicTridiagonal(a, b, c, d, x));
    for (size_t i = 0; i < 4; ++i)
    {
        // (i + 3) % 4 is i - 1 with wrap-around: row 0 uses x[3], and row 3 uses x[0].
        const float left = a[i] * x[(i + 3) % 4].z, right = c[i] * x[(i + 1) % 4].z;
        EXPECT_NEAR(left + b[i] * x[i].z + right, d[i].z, 1e-5f) << i;
    }
    // A single unknown would be its own neighbour on both sides, so the cyclic solver refuses it.
    EXPECT_FALSE(SolveCyclicTridiagonal({1}, {2}, {1}, {{1, 1, 1}}, x));
}

TEST(PathFitTest, OpenFitRepeatsItsEndsAndStartsAtTheFirstPoint)
{
    std::vector<F32X3> control;
    ASSERT_TRUE(FitPathSpline({{0, 0, 0}, {10, 0, 0}}, control));
    // 2 points and 2 extra copies of each end. Three equal control points pin the start of the
    // curve, since a cubic B-spline segment at parameter 0 depends on its first three.
    ASSERT_EQ(control.size(), 6u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ(control[i].x, 0.0f);
        EXPECT_FLOAT_EQ(control[3 + i].x, 10.0f);
    }
    F32X3 p{}, t{};
    EvaluateBSplineSegment(control, 0, 0.0f, p, t);
    EXPECT_FLOAT_EQ(p.x, 0.0f);
    EvaluateBSplineSegment(control, 99, 0.0f, p, t);
    EXPECT_NEAR(p.x, 10.0f, 1e-5f) << "past the last segment: the end of the curve";

    // The fitted curve passes the inner points at the joins of segments.
    const std::vector<F32X3> points{{0, 0, 0}, {3, 1, 2}, {6, -1, 5}, {9, 0, 4}};
    ASSERT_TRUE(FitPathSpline(points, control));
    for (uint32_t i = 1; i < 3; ++i)
    {
        // The repeated start shifts the joins by one: point 1 lies at the start of segment 2.
        EvaluateBSplineSegment(control, i + 1, 0.0f, p, t);
        ExpectNear3(p, points[i], 1e-4f);
    }
    std::vector<F32X3> out;
    EXPECT_FALSE(FitPathSpline({{1, 2, 3}}, out));
    EXPECT_EQ(out.size(), 1u);
}

TEST(PathFitTest, SamplingStartsAtTheFirstPointForARopeAlongZ)
{
    std::vector<F32X3> control, samples;
    // All x are equal, so a fit solved along x would have no spread to work with; the rope extends
    // mainly along z.
    const std::vector<F32X3> rope{{2, 0, 0}, {2, -1, 4}, {2, 0, 8}, {2, 1, 12}};
    ASSERT_TRUE(FitPathSpline(rope, control));
    ASSERT_TRUE(SamplePathSpline(control, 0.99f, rope[0], 0.1f, samples));
    // Zero tolerance: the first sample is the given point itself, not an evaluated one.
    ExpectNear3(samples[0], rope[0], 0.0f);
    ExpectNear3(samples.back(), rope.back(), 1e-4f);
    for (const F32X3& s : samples)
        EXPECT_FLOAT_EQ(s.x, 2.0f);

    // A closed loop in the plane x = 2: solved along the axis its first segment spans most.
    const std::vector<F32X3> loop{{2, 0, 0}, {2, 4, 0}, {2, 4, 4}, {2, 0, 4}, {2, 0, 0}};
    ASSERT_TRUE(FitPathSpline(loop, control));
    EXPECT_EQ(control.size(), loop.size() + 2);
    samples.clear();
    EXPECT_TRUE(SamplePathSpline(control, 0.95f, loop[0], 0.1f, samples));
    EXPECT_GE(samples.size(), 3u);
}

class MeshPipelineTest : public CShapeTest
{
protected:
    void SetUp() override
    {
        CShapeTest::SetUp();
        RegisterShapeMeshNodeTypes();
    }
    // Makes a pipeline and one transform per point, linked in order. Point names continue from
    // m_Points.size(), so a second mesh after four points starts at PE and does not clash. The
    // mesh name has just two values, Rope and then Loop, which limits a test to two calls.
    CMeshPipeline* MakeRope(const std::vector<F32X3>& at)
    {
        CMeshPipeline* pipeline = Make<CMeshPipeline>(u"Mesh:Pipeline", m_Points.empty() ? u"Rope" : u"Loop");
        std::vector<std::u16string> names;
        for (size_t i = 0; i < at.size(); ++i)
        {
            names.push_back(u"P" + std::u16string(1, char16_t(u'A' + m_Points.size())));
            CTx* tx = Make<CTx>(u"Tx", names.back().c_str());
            tx->PositionProperty().Set(at[i]);
            m_Points.push_back(tx);
        }
        std::vector<std::u16string> links;
        std::vector<const char16_t*> texts;
        for (const std::u16string& name : names)
            links.push_back(u"/" + name);
        // A separate loop on purpose: the pointers refer into links, and a push_back there could
        // move the strings and leave them dangling. links must also live until SetLinkTexts has
        // run.
        for (const std::u16string& link : links)
            texts.push_back(link.c_str());
        pipeline->PointProperty().SetLinkTexts(texts.data(), texts.size());
        return pipeline;
    }
    std::vector<CTx*> m_Points;
};

TEST_F(MeshPipelineTest, OpenAndClosedTubeCounts)
{
    CMeshPipeline* rope = MakeRope({{0, 0, 0}, {4, 1, 0}, {8, 0, 3}, {12, 2, 4}});
    rope->SizeProperty().Set(0.25f);
    rope->ResolutionProperty().Set(6u);
    EXPECT_TRUE(rope->IsMarked());
    rope->Rebuild();
    EXPECT_FALSE(rope->IsMarked()) << "the touch clears the mark";
    const size_t vertices = rope->PositionProperty().Get().size();
    const uint32_t r = 6;
    ASSERT_GT(vertices, 2u * (r + 1) * (r + 1));
    // Each ring has r + 1 vertices and each cap (r + 1)^2, 98 for both caps at r = 6. The division
    // rounds down, so the equality below also proves that whole rings remain.
    const size_t n = (vertices - 2 * (r + 1) * (r + 1)) / (r + 1);
    EXPECT_EQ(vertices, n * (r + 1) + 2 * (r + 1) * (r + 1));
    // 6r indices join two neighbouring rings. The caps would have 6r^2 each, less r triangles (3r
    // indices) where the quads collapse at the pole.
    EXPECT_EQ(rope->IndexProperty().Get().size(), 6 * r * (n - 1) + 12 * r * r - 6 * r);
    // The first ring is centred on the first point; the start cap's pole lies R behind it.
    F32X3 centre{};
    // Averages r of the r + 1 vertices; the last repeats the first at the seam and would pull the
    // centre towards it.
    for (uint32_t k = 0; k < r; ++k)
        centre = {centre.x + rope->PositionProperty().Get()[k].x / r, centre.y + rope->PositionProperty().Get()[k].y / r,
                  centre.z + rope->PositionProperty().Get()[k].z / r};
    ExpectNear3(centre, {0, 0, 0}, 1e-4f);
    const F32X3 pole = rope->PositionProperty().Get()[n * (r + 1)];
    EXPECT_NEAR(std::sqrt(pole.x * pole.x + pole.y * pole.y + pole.z * pole.z), 0.25f, 1e-4f);
    for (uint32_t i : rope->IndexProperty().Get())
        ASSERT_LT(i, vertices);

    // A periodic fit runs from the second point round to it again, while the samples begin at the
    // first: the tube closes when the two lie within 0.1.
    CMeshPipeline* loop = MakeRope({{0, 0, 0}, {0.05f, 0, 0}, {5, 0, 0}, {5, 0, 5}, {0, 0, 5}, {0, 0, 0}});
    loop->SizeProperty().Set(0.1f);
    loop->Rebuild();
    const size_t loopVertices = loop->PositionProperty().Get().size();
    // 4 vertices a ring means 3 sides. All loopVertices / 4 rings have a band of 18 indices, the
    // last one joining back to the first, and there are no caps.
    ASSERT_EQ(loopVertices % 4, 0u);
    EXPECT_EQ(loop->IndexProperty().Get().size(), 6u * 3u * (loopVertices / 4));
}

TEST_F(MeshPipelineTest, RopeAlongZBuildsAndRebuildsOnlyAfterAMove)
{
    CMeshPipeline* rope = MakeRope({{1, 0, 0}, {1, 1, 5}, {1, 0, 10}, {1, -1, 15}});
    rope->Rebuild();
    EXPECT_FALSE(rope->IndexProperty().Get().empty()) << "points sharing one x still make a path";
    const uint64_t stamp = rope->IndexProperty().GetChangeStamp();
    rope->Rebuild();
    EXPECT_EQ(rope->IndexProperty().GetChangeStamp(), stamp) << "no change, no rebuild";
    m_Points[2]->PositionProperty().Set(F32X3{1, 3, 10});
    // The value is dropped; the read brings the global position up to date before the mark is
    // checked.
    m_Points[2]->PositionGlobalProperty().Get();
    EXPECT_TRUE(rope->IsMarked());
    rope->Rebuild();
    EXPECT_NE(rope->IndexProperty().GetChangeStamp(), stamp);

    rope->SizeProperty().Set(0.0f);
    rope->Rebuild();
    // Because the mark stays, a later Rebuild with a usable radius tries again.
    EXPECT_TRUE(rope->IsMarked()) << "radius 0 builds nothing and keeps the mark";
}
} // namespace
