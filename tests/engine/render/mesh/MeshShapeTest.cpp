// Mesh:Spline and Mesh:Polygon: copies along a spline with their frames, indices and sizes, the
// source lists shorter than their positions, a source chain back to itself; the polygon outlines.
#include "tests/engine/render/shape/ShapeFixture.h"

#include "engine/nodes/value/ValueNode.h"
#include "engine/render/mesh/MeshPrimitive.h"
#include "engine/render/mesh/MeshShape.h"

#include <algorithm>
#include <cmath>

namespace
{
// Adds the mesh types built from shapes to the shape fixture, along with helpers that wire a
// spline and a source mesh together.
class MeshShapeTest : public CShapeTest
{
protected:
    // The base set-up runs first, then the extra node types are registered, before a test makes a
    // node of them.
    void SetUp() override
    {
        CShapeTest::SetUp();
        RegisterShapeMeshNodeTypes();
    }

    CShapeSpline* MakeStraightSpline(const F32X3& from, const F32X3& to)
    {
        CShapeSpline* spline = Make<CShapeSpline>(u"Shape:Spline", u"Path");
        spline->PositionProperty().Set({from, to});
        // Called after the positions are set, as it works from them. On a path from 0 to 10 the
        // expected 85/27 at t = 1/3 is what a cubic curve with controls at 2.5 and 7.5 gives: (12
        // * 2.5 + 6 * 7.5 + 10) / 27.
        spline->ComputeControlPoints();
        return spline;
    }
    /// A quad of depth `depth` from z 0: 4 vertices, 6 indices.
    CMesh* MakeQuad(float depth, bool withNormals = true)
    {
        CMesh* mesh = Make<CMesh>(u"Mesh", u"Quad");
        mesh->PositionProperty().Set({{-1, 0, 0}, {1, 0, 0}, {1, 0, depth}, {-1, 0, depth}});
        if (withNormals)
        {
            // The normals lie along +x, in the plane of the quad and not across it. A turn about
            // the y axis therefore shows in them, which an upright normal would hide.
            mesh->NormalProperty().Set({{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}});
            mesh->UVProperty().Set({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        }
        mesh->IndexProperty().Set({0, 3, 2, 0, 2, 1});
        return mesh;
    }
    // Both links are set by handle and nothing is read, so the copies are made on the test's first
    // read.
    CMeshSpline* MakeSplineMesh(CShapeSpline* spline, CMesh* source)
    {
        CMeshSpline* mesh = Make<CMeshSpline>(u"Mesh:Spline", u"Rail");
        mesh->SplineProperty().SetNode(spline->GetHandle());
        mesh->MeshProperty().SetNode(source->GetHandle());
        return mesh;
    }
};

TEST_F(MeshShapeTest, SplineCopiesCoverTheCurveWithTheirIndicesOffset)
{
    CShapeSpline* spline = MakeStraightSpline({0, 0, 0}, {0, 0, 10});
    CMeshSpline* mesh = MakeSplineMesh(spline, MakeQuad(3));
    // Length 10, depth 3: roundf(3.33) = 3 copies stretched by 10/9.
    ASSERT_EQ(mesh->PositionProperty().Get().size(), 12u);
    // The third copy owns vertices 8 to 11, so its six indices are the source's 0, 3, 2, 0, 2, 1
    // with 8 added.
    const std::vector<uint32_t>& index = mesh->IndexProperty().Get();
    ASSERT_EQ(index.size(), 18u);
    EXPECT_EQ(std::vector<uint32_t>(index.begin() + 12, index.end()), (std::vector<uint32_t>{8, 11, 10, 8, 10, 9}));
    const std::vector<F32X3>& p = mesh->PositionProperty().Get();
    // Along +z the cross-section is not rotated.
    ExpectNear3(p[0], {-1, 0, 0}, 1e-3f);
    // t is linear in distance within a segment: a third of the way is B(1/3), not a third of 10.
    ExpectNear3(p[2], {1, 0, 85.0f / 27.0f}, 2e-3f);
    // Vertex 10 is vertex 2 of the last copy, at the far edge of the quad; the stretch must bring
    // it exactly to the end of the path.
    ExpectNear3(p[10], {1, 0, 10}, 2e-3f);
    ExpectNear3(mesh->NormalProperty().Get()[5], {1, 0, 0}, 1e-5f);
    EXPECT_EQ(mesh->UVProperty().Get().size(), 12u);

    // Depth 4: roundf(2.5) = 3 copies squeezed by 10/12; a spline shorter than half the depth: 1.
    CMeshSpline* four = MakeSplineMesh(spline, MakeQuad(4));
    EXPECT_EQ(four->PositionProperty().Get().size(), 12u);
    CShapeSpline* shortSpline = MakeStraightSpline({0, 0, 0}, {0, 0, 1});
    CMeshSpline* single = MakeSplineMesh(shortSpline, MakeQuad(3));
    EXPECT_EQ(single->PositionProperty().Get().size(), 4u);
    // One copy is the least that is made: 1 / 3 rounds to 0 and is raised to 1. The quad of depth
    // 3 is squeezed to the length of 1, so its far edge lies at z 1.
    ExpectNear3(single->PositionProperty().Get()[2], {1, 0, 1}, 1e-3f);
}

TEST_F(MeshShapeTest, SplineAlongXTurnsTheSourceFrame)
{
    CShapeSpline* spline = MakeStraightSpline({0, 0, 0}, {10, 0, 0});
    // A depth of 10 on a length of 10 gives a single unstretched copy, so the four positions show
    // the turn of the frame alone.
    CMeshSpline* mesh = MakeSplineMesh(spline, MakeQuad(10));
    const std::vector<F32X3>& p = mesh->PositionProperty().Get();
    ASSERT_EQ(p.size(), 4u);
    ExpectNear3(p[1], {0, 0, -1}, 1e-3f); // source +x goes to world -z
    ExpectNear3(p[2], {10, 0, -1}, 1e-3f); // source +z goes to world +x
    ExpectNear3(mesh->NormalProperty().Get()[0], {0, 0, -1}, 1e-5f);

    // The scale widens the cross-section: source x 1, which lies at world z -1, moves to -2.
    mesh->ScaleProperty().Set(2.0f);
    ExpectNear3(mesh->PositionProperty().Get()[1], {0, 0, -2}, 1e-3f);
    CF32x2Vector* taper = Make<CF32x2Vector>(u"F32x2:Vector", u"Taper");
    // Pairs of place along the path and scale: full size at 0, nothing at 1.
    taper->ValueProperty().Set({F32X2{0, 1}, F32X2{1, 0}});
    // Set back to 1 so that the taper alone decides the width.
    mesh->ScaleProperty().Set(1.0f);
    mesh->ScaleDataProperty().SetNode(taper->GetHandle());
    ExpectNear3(mesh->PositionProperty().Get()[1], {0, 0, -1}, 1e-3f);
    ExpectNear3(mesh->PositionProperty().Get()[2], {10, 0, 0}, 1e-3f); // tapered to nothing at the end
    // Between the pairs (0, 1) and (1, 0) the scale is linear: at 0.25 it is 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(mesh->EvaluateScale(0.25f), 0.75f);
}

TEST_F(MeshShapeTest, SplineSourceWithoutNormalsOrWithItselfInTheChain)
{
    CShapeSpline* spline = MakeStraightSpline({0, 0, 0}, {0, 0, 10});
    CMesh* bare = MakeQuad(5, false);
    // One colour for four positions, so the source list is shorter than its vertices.
    bare->ColorOpacityProperty().Set({U8X4{1, 2, 3, 4}});
    CMeshSpline* mesh = MakeSplineMesh(spline, bare);
    // Depth 5 on length 10 gives 2 copies of 4 vertices.
    ASSERT_EQ(mesh->PositionProperty().Get().size(), 8u);
    EXPECT_EQ(mesh->NormalProperty().Get().size(), 8u);
    // Missing normals are filled with zeros up to the vertex count, while missing texture
    // coordinates leave their list empty.
    ExpectNear3(mesh->NormalProperty().Get()[3], {0, 0, 0});
    EXPECT_TRUE(mesh->UVProperty().Get().empty());
    ASSERT_EQ(mesh->ColorOpacityProperty().Get().size(), 8u);
    // Vertex 4 is the first of the second copy and repeats the one source colour. Vertex 5 has no
    // colour in the source and gets zeros, so a short list must not be read past its end.
    EXPECT_EQ(mesh->ColorOpacityProperty().Get()[4].z, 3);
    EXPECT_EQ(mesh->ColorOpacityProperty().Get()[5].z, 0);

    // A touched source rebuilds on the next read.
    bare->PositionProperty().Set({{-2, 0, 0}, {2, 0, 0}, {2, 0, 5}, {-2, 0, 5}});
    bare->Touch();
    ExpectNear3(mesh->PositionProperty().Get()[1], {2, 0, 0}, 1e-3f);

    // Itself as its source, directly or through another spline mesh: empty, one log line.
    CMeshSpline* other = Make<CMeshSpline>(u"Mesh:Spline", u"Other");
    other->SplineProperty().SetNode(spline->GetHandle());
    other->MeshProperty().SetNode(mesh->GetHandle());
    // Closes the loop: mesh takes its source from other, and other from mesh. A read of either has
    // to end with empty lists and not recurse forever.
    mesh->MeshProperty().SetNode(other->GetHandle());
    EXPECT_TRUE(mesh->PositionProperty().Get().empty());
    EXPECT_TRUE(other->PositionProperty().Get().empty());
    mesh->MeshProperty().SetNode(mesh->GetHandle());
    EXPECT_TRUE(mesh->IndexProperty().Get().empty());
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Contains(u"leads back to itself"));
}

TEST_F(MeshShapeTest, SplineOfAProceduralBox)
{
    CShapeSpline* spline = MakeStraightSpline({0, 0, 0}, {0, 0, 10});
    CMeshBox* box = Make<CMeshBox>(u"Mesh:Box", u"Box");
    CMeshSpline* mesh = MakeSplineMesh(spline, box);
    // A box 1 deep fits 10 times on a length of 10, with 24 vertices and 12 triangles per copy.
    EXPECT_EQ(mesh->PositionProperty().Get().size(), 10u * 24u);
    EXPECT_EQ(mesh->TriangleCountProperty().Get(), 10u * 12u);
    // A depth of 2 halves the copies to 5. Setting the size is enough for the spline mesh to
    // rebuild on its next read, without a call to Touch.
    box->SizeProperty().Set(F32X3{1, 1, 2});
    EXPECT_EQ(mesh->PositionProperty().Get().size(), 5u * 24u);
}

TEST_F(MeshShapeTest, PolygonOutlines)
{
    struct Case
    {
        const char* name;
        std::vector<F32X2> outline;
        std::vector<uint32_t> index;
    };
    std::vector<F32X2> star;
    for (int k = 0; k < 10; ++k)
    {
        // Ten points 36 degrees apart, alternating between radius 1 and 0.4, so every second
        // corner is reflex.
        const float r = k % 2 == 0 ? 1.0f : 0.4f, a = static_cast<float>(k) * 36.0f * 3.14159265f / 180.0f;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    // In the notch, corner 0 is passed over first because (1, 1) lies on the edge of its triangle,
    // so the cut starts with 2, 1, 0. The reversed square turns the wrong way at each corner and
    // gives no triangles. A straight corner counts as an ear and keeps its vertex in the index.
    const Case cases[] = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, {1, 0, 2}},
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {1, 0, 3, 2, 1, 3}},
        {"square reversed", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {}},
        {"notch", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {2, 1, 0, 3, 2, 0, 3, 0, 5, 4, 3, 5}},
        {"straight corner", {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, {1, 0, 4, 2, 1, 4, 3, 2, 4}},
        {"star", star, {1, 0, 9, 2, 1, 9, 3, 2, 9, 4, 3, 9, 5, 4, 9, 6, 5, 9, 7, 6, 9, 8, 7, 9}},
    };
    CMeshPolygon* polygon = Make<CMeshPolygon>(u"Mesh:Polygon", u"Field");
    // The point list is made as a child of the polygon, and the polygon's point link is left
    // unset, so the outline comes from the child.
    CF32x2Vector* points = Make<CF32x2Vector>(u"F32x2:Vector", u"0", polygon);
    for (const Case& c : cases)
    {
        points->ValueProperty().Set(c.outline);
        points->Touch();
        EXPECT_EQ(polygon->IndexProperty().Get(), c.index) << c.name;
        // The positions follow the outline even where no triangle was cut, as with the reversed
        // square.
        EXPECT_EQ(polygon->PositionProperty().Get().size(), c.outline.size()) << c.name;
    }
    points->ValueProperty().Set({F32X2{0, 0}, F32X2{1, 0}, F32X2{0, 1}});
    points->Touch();
    ExpectNear3(polygon->PositionProperty().Get()[1], {1, 0, 0});
    ExpectNear3(polygon->NormalProperty().Get()[2], {0, 1, 0});
    EXPECT_FLOAT_EQ(polygon->UVProperty().Get()[2].y, 1.0f);

    // Repeated points and a cut-off straight corner end in finite time.
    points->ValueProperty().Set({F32X2{0, 0}, F32X2{1, 0}, F32X2{1, 0}, F32X2{1, 1}, F32X2{1, 1}, F32X2{0, 1},
                                 F32X2{0, 0}});
    points->Touch();
    // How such outlines are cut is left open; the test asks that the build ends and the index
    // holds whole triangles.
    EXPECT_EQ(polygon->IndexProperty().Get().size() % 3, 0u);
    points->ValueProperty().Set({F32X2{0, 0}, F32X2{1, 0}, F32X2{2, 0}, F32X2{3, 0}, F32X2{3, 1}, F32X2{2, 0.0f},
                                 F32X2{1, 1}, F32X2{0, 1}});
    points->Touch();
    EXPECT_EQ(polygon->IndexProperty().Get().size() % 3, 0u);
}

TEST_F(MeshShapeTest, PolygonSourcesOfOtherKinds)
{
    CMeshPolygon* polygon = Make<CMeshPolygon>(u"Mesh:Polygon", u"Field");
    CF32Vector* floats = Make<CF32Vector>(u"F32:Vector", u"Floats");
    // Seven numbers are read as three pairs, and the left-over 9 is dropped.
    floats->ValueProperty().Set({0, 0, 1, 0, 0, 1, 9});
    polygon->PointProperty().SetNode(floats->GetHandle());
    EXPECT_EQ(polygon->PositionProperty().Get().size(), 3u);
    EXPECT_EQ(polygon->IndexProperty().Get(), (std::vector<uint32_t>{1, 0, 2}));

    CF32x3Vector* raised = Make<CF32x3Vector>(u"F32x3:Vector", u"Raised");
    // Points with three components keep their own height, and the cut is the same as for the flat
    // triangle, since it looks at x and z.
    raised->ValueProperty().Set({F32X3{0, 5, 0}, F32X3{1, 6, 0}, F32X3{0, 7, 1}});
    polygon->PointProperty().SetNode(raised->GetHandle());
    EXPECT_FLOAT_EQ(polygon->PositionProperty().Get()[1].y, 6.0f);
    EXPECT_EQ(polygon->IndexProperty().Get(), (std::vector<uint32_t>{1, 0, 2}));

    CNode* group = Make<CNode>(u"Group", u"Group");
    // A plain node holds no points, so the earlier outline must go too.
    polygon->PointProperty().SetNode(group->GetHandle());
    EXPECT_TRUE(polygon->PositionProperty().Get().empty());
    // Four numbers make two points, one short of a triangle.
    floats->ValueProperty().Set({0, 0, 1, 0});
    polygon->PointProperty().SetNode(floats->GetHandle());
    EXPECT_TRUE(polygon->IndexProperty().Get().empty()) << "two points";
}
/// The cut as the plain scan makes it: the first ear from place 0, every point tested, the scan
/// restarting after each cut, the last place dropped when a pass finds no ear.
std::vector<uint32_t> CutByFullScan(const std::vector<F32X3>& p)
{
    std::vector<uint32_t> corners(p.size()), index;
    for (uint32_t i = 0; i < p.size(); ++i)
        corners[i] = i;
    while (corners.size() > 2)
    {
        const uint32_t m = static_cast<uint32_t>(corners.size());
        for (uint32_t j = 0; j < m; ++j)
        {
            // The neighbours wrap around, so the first and the last place are tested like the
            // others.
            const uint32_t a = corners[j == 0 ? m - 1 : j - 1], b = corners[j], c = corners[j == m - 1 ? 0 : j + 1];
            // The turn at b in the x, z plane, positive for a left turn. For (0, 0), (1, 0), (0,
            // 1) at corner 0 it is 0 * 0 - 1 * (0 - 1) = 1.
            const float turn = (p[c].z - p[b].z) * (p[b].x - p[a].x) - (p[c].x - p[b].x) * (p[b].z - p[a].z);
            // Zero passes, so straight corners may be cut. A turn that is not a number fails the
            // comparison, and the ear test is then not called.
            const bool ear = turn >= 0.0f && IsOutlineEar(p, a, b, c);
            if (ear)
                index.insert(index.end(), {c, b, a});
            // Each pass removes one corner, either the ear just cut or the last place when none
            // was found. The list shrinks by one every time, so the outer loop ends for any input.
            if (ear || j == m - 1)
            {
                corners.erase(corners.begin() + j);
                // Leaves the pass at once, because m and the later places belong to the list
                // before the erase.
                break;
            }
        }
    }
    return index;
}

TEST_F(MeshShapeTest, PolygonCutOfLargeOutlinesIsTheFullScansCut)
{
    const float pi = 3.14159265f;
    // Points in counter-clockwise order in x and z, with a radius chosen per index.
    auto ring = [pi](uint32_t n, auto radius) {
        std::vector<F32X3> p(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const float a = 2.0f * pi * static_cast<float>(i) / static_cast<float>(n), r = radius(i);
            p[i] = {r * std::cos(a), 0.0f, r * std::sin(a)};
        }
        return p;
    };
    std::vector<F32X3> square, comb;
    // Each side runs from t 0 to 49 and leaves its end to the next side, so the 200 points have no
    // repeats. Apart from the 4 real corners, they all lie on straight edges.
    for (int side = 0; side < 4; ++side)
        for (int k = 0; k < 50; ++k)
        {
            const float t = static_cast<float>(k);
            const F32X3 along[4] = {{t, 0, 0}, {50, 0, t}, {50 - t, 0, 50}, {0, 0, 50 - t}};
            square.push_back(along[side]);
        }
    // Teeth along the bottom edge: most convex corners there are no ears.
    for (int k = 0; k < 60; ++k)
    {
        const float x = static_cast<float>(k) * 2.0f;
        // Four points per tooth, 240 in all; the two points added below close the comb along z 12.
        comb.insert(comb.end(), {{x, 0, 10}, {x + 0.5f, 0, 0}, {x + 1.0f, 0, 0}, {x + 1.5f, 0, 10}});
    }
    comb.insert(comb.end(), {{120, 0, 12}, {0, 0, 12}});
    std::vector<F32X3> gappy = ring(300, [](uint32_t i) { return i % 3 == 0 ? 1.0f : 0.8f + 0.001f * (i % 7); });
    // One coordinate that is not a number, one infinite, and one point equal to its neighbour. The
    // fast cut must judge them as the plain scan does.
    gappy[7].x = std::nanf("");
    gappy[11].z = INFINITY;
    gappy[20] = gappy[21];
    const struct
    {
        const char* name;
        std::vector<F32X3> outline;
    } cases[] = {
        {"circle", ring(700, [](uint32_t) { return 1.0f; })},
        {"zigzag star", ring(700, [](uint32_t i) { return i % 2 == 0 ? 1.0f : 0.9f; })},
        {"circle listed clockwise",
         [&] {
             std::vector<F32X3> p = ring(300, [](uint32_t) { return 1.0f; });
             std::reverse(p.begin(), p.end());
             return p;
         }()},
        {"square of straight corners", square},
        {"comb", comb},
        {"missing, infinite and repeated points", gappy},
    };
    for (const auto& c : cases)
    {
        std::vector<uint32_t> index;
        // The index lists are compared in order, so the same ears have to be cut in the same
        // sequence; a different but valid triangulation would fail.
        EXPECT_TRUE(TriangulateOutline(c.outline, index)) << c.name;
        EXPECT_EQ(index, CutByFullScan(c.outline)) << c.name;
    }
}

TEST_F(MeshShapeTest, PolygonOutlinesPastTheLimitsBuildNothing)
{
    std::vector<uint32_t> index;
    EXPECT_FALSE(TriangulateOutline(std::vector<F32X3>(kMaxOutlinePoints + 1, F32X3{}), index));
    EXPECT_TRUE(index.empty());

    // Triangles through a point this far out are judged by the full scan: such outlines stay small.
    std::vector<F32X2> far(kMaxScannedOutlinePoints + 1);
    // Steps of 0.001 radians cover about 4.1 radians, less than a full turn, so the arc does not
    // run over itself.
    for (size_t i = 0; i < far.size(); ++i)
        far[i] = {std::cos(static_cast<float>(i) * 0.001f), std::sin(static_cast<float>(i) * 0.001f)};
    // One point beyond 1e18 is enough to put the whole outline under the smaller limit, which this
    // one passes by a single point.
    far[5] = {1e30f, 0.0f};
    CMeshPolygon* polygon = Make<CMeshPolygon>(u"Mesh:Polygon", u"Field");
    CF32x2Vector* points = Make<CF32x2Vector>(u"F32x2:Vector", u"0", polygon);
    points->ValueProperty().Set(far);
    points->Touch();
    EXPECT_TRUE(polygon->IndexProperty().Get().empty());
    // Past the limit the positions are empty too, unlike an outline that merely has no ears.
    EXPECT_TRUE(polygon->PositionProperty().Get().empty());
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(kLogWarning, u"Mesh /Field builds nothing: its outline passes 1,048,576 points, or "
                                       u"4,096 with a point beyond 1e18"),
              1u);
    m_Log.Clear();
    // Drops one point and keeps the far one at place 5. The limit itself is still accepted, so
    // triangles appear.
    far.resize(kMaxScannedOutlinePoints);
    points->ValueProperty().Set(far);
    points->Touch();
    EXPECT_FALSE(polygon->IndexProperty().Get().empty());
}
} // namespace
